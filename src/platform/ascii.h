// Case rules for the module's names (data sources, registry keys, drive
// letters, file endings, option and column names): byte by byte, with the
// C library's tolower, which leaves the bytes of UTF-8 text alone.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace pb {

inline char lower_ascii(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
