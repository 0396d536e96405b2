// Values of connection strings written in braces: "{...}" with "}}" for a
// closing brace, so that a value may hold ";", "=", quotes and braces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pb {

// Reads a braced value that begins at `pos`. Returns false when `s` has none
// there (or it is not closed); `end` is the position after it.
inline bool brace_value(std::string_view s, size_t pos, std::string& out, size_t& end) {
  if (pos >= s.size() || s[pos] != '{') return false;
  out.clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '}') {
      if (i + 1 < s.size() && s[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      end = i + 1;
      return true;
    }
    out += s[i];
  }
  return false;
}

// `value` in braces.
inline std::string braced(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace pb
