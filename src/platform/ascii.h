// Case rules for the module's names (data sources, registry keys, drive
// letters, file endings, option, column and port names): byte by byte, ASCII
// letters only, whatever the process's locale, so that the bytes of UTF-8
// text are left alone.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace pb {

inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower_ascii(std::string s) {
  for (char& c : s) c = lower_ascii(c);
  return s;
}

// Equal but for case.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace pb
