# Fails when a source file outside the platform layer includes a POSIX or
# Linux system header: the system is reached through src/platform alone
# (the stand-in programs under tools/ are programs of their own, and the
# tests, benchmarks and fuzz targets may set up processes and file systems
# themselves).
#
#   cmake -DSOURCE_DIR=<repository> -P posix_headers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(posix_header
    "(unistd|fcntl|signal|dirent|poll|pwd|grp|termios|spawn|dlfcn|pthread|sched|syslog|utime|utmp|netdb|semaphore|mqueue|glob|fnmatch|wordexp|libgen|strings|aio|ifaddrs|err|ftw|sysexits)\\.h|(sys|arpa|netinet|net|linux|asm|bits)/[A-Za-z0-9_/]+\\.h")
set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"](${posix_header})[>\"]")

file(GLOB_RECURSE sources LIST_DIRECTORIES false
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.c"
     "${SOURCE_DIR}/src/*.cc" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/app/*.h"
     "${SOURCE_DIR}/app/*.hpp" "${SOURCE_DIR}/app/*.c" "${SOURCE_DIR}/app/*.cc"
     "${SOURCE_DIR}/app/*.cpp")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" root_pattern "${SOURCE_DIR}")
list(FILTER sources EXCLUDE REGEX "^${root_pattern}/src/platform/")
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}/src and ${SOURCE_DIR}/app")
endif()

set(found "")
foreach(file IN LISTS sources)
  file(STRINGS "${file}" lines REGEX "${include_line}")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    string(STRIP "${line}" line)
    string(APPEND found "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR
          "system headers outside src/platform (reach the system through a platform function):"
          "${found}")
endif()
message(STATUS "${count} files outside src/platform include no POSIX header")
