# The layer check: the core libraries (files, registry, engine, SOAP, client
# protocol, clock, settings, archive format) must build without the
# graphical libraries, so that they can be built and tested without them.
# vorel_check_core_layer() walks each core target's link libraries, direct and
# transitive, and stops the configuration when one of them is Qt Gui or Qt
# Widgets.

# Appends to `out` the targets and libraries that `target` links, for its
# own build and for its users, without generator expressions.
function(_vorel_direct_links target out)
  set(links)
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(values ${target} ${prop})
    if(values)
      list(APPEND links ${values})
    endif()
  endforeach()
  set(result)
  foreach(lib IN LISTS links)
    # $<LINK_ONLY:lib> is still linked; other expressions are not followed.
    if(lib MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(lib "${CMAKE_MATCH_1}")
    elseif(lib MATCHES "\\$<")
      continue()
    endif()
    list(APPEND result "${lib}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vorel_check_core_layer)
  foreach(core IN LISTS ARGN)
    if(NOT TARGET ${core})
      message(FATAL_ERROR "layer check: ${core} is not a target")
    endif()
    set(seen)
    set(queue ${core})
    while(queue)
      list(POP_FRONT queue current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      if(current MATCHES "^Qt[0-9]*::(Gui|Widgets)(Private)?$")
        message(FATAL_ERROR
          "layer check: the core library ${core} links ${current}; "
          "the core layer may use Qt Core at most")
      endif()
      if(TARGET ${current})
        get_target_property(aliased ${current} ALIASED_TARGET)
        if(aliased)
          list(APPEND queue ${aliased})
        endif()
        _vorel_direct_links(${current} links)
        list(APPEND queue ${links})
      endif()
    endwhile()
  endforeach()
endfunction()
