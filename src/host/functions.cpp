// The host's global functions that need no database.
#include "host/globals.h"
#include "platform/runtime.h"

namespace host {

pb::String gf_replaceall(const pb::String& source, const pb::String& old_text,
                         const pb::String& new_text) {
  if (source.is_null() || old_text.is_null() || new_text.is_null()) return pb::null;
  const std::string& src = source.str();
  const std::string& from = old_text.str();
  if (from.empty()) return source;  // nothing to look for; never loops
  const std::string& to = new_text.str();
  std::string out;
  out.reserve(src.size());
  size_t at = 0;
  for (;;) {
    size_t hit = src.find(from, at);
    if (hit == std::string::npos) break;
    out.append(src, at, hit - at);
    out += to;  // the inserted text is not searched again
    at = hit + from.size();
  }
  out.append(src, at, std::string::npos);
  return pb::String(std::move(out));
}

int gf_backupdb() {
  pb::transcript().record("host", {{"function", "gf_backupdb"}});
  return 1;
}

}  // namespace host
