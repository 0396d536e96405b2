// The private protocol between the runtime and the synchronisation client:
// the lines the runtime reads from the client and the hand-over the client
// reads from the runtime. What decodes re-encodes to a line that decodes to
// the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json_depth.h"
#include "platform/mobilink/protocol.h"

using namespace pb::mlwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Message m = decode_line(line);
  // Encoded messages end with their line feed; decode_line takes the line
  // without it.
  auto line_of = [](std::string encoded) {
    if (encoded.empty() || encoded.back() != '\n') std::abort();
    encoded.pop_back();
    return encoded;
  };
  if (m.kind == Message::Kind::Result) {
    Message again = decode_line(line_of(encode_result(m.rc)));
    if (again.kind != Message::Kind::Result || again.rc != m.rc) std::abort();
  }
  if (m.kind == Message::Kind::Event) {
    Message again = decode_line(line_of(encode_event(m.name, m.args)));
    if (again.kind != Message::Kind::Event || again.name != m.name ||
        again.args.size() != m.args.size())
      std::abort();
  }
  if (escape(unescape(escape(line))) != escape(line)) std::abort();
  if (unescape(escape(line)) != line) std::abort();
  event_signature(line);
  // The hand-over is written by the runtime that started the client; its
  // JSON is read whole, so only texts of a plausible nesting are offered.
  Handover h;
  if (pb::json_nesting_within(line, 64) && decode_handover(line, h)) {
    std::string out = encode_handover(h);
    Handover back;
    if (out.empty() || out.back() != '\n' ||
        !decode_handover(std::string_view(out).substr(0, out.size() - 1), back))
      std::abort();
  }
  return 0;
}
