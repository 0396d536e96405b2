// The private protocol between the runtime's run function and the stand-in
// MobiLink client, over one socket that the client finds as the descriptor
// named by the environment variable VOREL_DBMLSYNC_FD.
//
// Runtime to client: first one line of JSON, the hand-over (the secrets that
// are kept off the command line, the drive map, the registry file, the
// current folder); later "stop" lines that ask the client to stop.
//
// Client to runtime: one line per progress event and, last, the result:
//   ev<TAB>ue_name[<TAB>arg]...     arg: i<decimal> | s<escaped text> | n (null text)
//   rc<TAB><decimal>
// In escaped text a backslash, TAB, LF and CR are written \\ \t \n \r.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace pb::mlwire {

inline constexpr const char* kFdVariable = "VOREL_DBMLSYNC_FD";
inline constexpr int kClientFd = 3;
inline constexpr const char* kStopLine = "stop\n";

std::string escape(std::string_view text);
std::string unescape(std::string_view text);

std::string encode_event(std::string_view name, const Args& args);
std::string encode_result(int64_t rc);

struct Message {
  enum class Kind { Event, Result, Invalid };
  Kind kind = Kind::Invalid;
  std::string name;  // event name
  Args args;         // texts as strings (or null), numbers as integers
  int64_t rc = 0;
};
// One line without its line feed.
Message decode_line(std::string_view line);

// The argument kinds of the seventeen progress events: 's' text, 'i' number.
// nullptr for a name that is not a progress event.
const char* event_signature(std::string_view name);

// The hand-over.
struct Handover {
  // Connection parameters kept off the command line ("PWD", "DBKEY", ...),
  // in the order they stood; a null value stays null.
  std::vector<std::pair<std::string, std::optional<std::string>>> connect_secrets;
  std::optional<std::string> mlpassword;  // the MobiLink password (null: none)
  std::map<char, std::string> drives;     // drive letter -> local folder
  std::string registry_file;
  std::optional<std::string> current_folder;  // Windows form
};
std::string encode_handover(const Handover& h);  // one line, with its line feed
bool decode_handover(std::string_view line, Handover& out);

// Names of connection parameters that are secrets (case-insensitive).
bool is_secret_connect_key(std::string_view key);

}  // namespace pb::mlwire
