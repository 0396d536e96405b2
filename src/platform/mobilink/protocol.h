// The private protocol between the runtime's run function and the stand-in
// MobiLink client, over one socket that the client finds as the descriptor
// named by the environment variable VOREL_DBMLSYNC_FD.
//
// Runtime to client: first one line of JSON, the hand-over (the secrets that
// are kept off the command line, the drive map, the registry file, the
// current folder); later "stop" lines that ask the client to stop.
//
// Client to runtime: one line per progress event, the answer to a stop
// request and, last, the result:
//   ev<TAB>ue_name[<TAB>arg]...     arg: i<decimal> | s<escaped text> | n (null text)
//   stop<TAB>ok | stop<TAB>refused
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
// The client's answer to a stop request: it stops, or it cannot stop now.
std::string encode_stop_answer(bool accepted);

struct Message {
  enum class Kind { Event, Result, StopAnswer, Invalid };
  Kind kind = Kind::Invalid;
  std::string name;  // event name
  Args args;         // texts as strings (or null), numbers as integers
  int64_t rc = 0;
  bool stop_accepted = false;  // StopAnswer: the client stops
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
  // The installation is marked for tests: only then does the client obey
  // its test options (platform/guard.h).
  bool test_facilities = false;
};
// One line, with its line feed. Every text travels byte for byte, whether or
// not it is valid UTF-8.
std::string encode_handover(const Handover& h);
bool decode_handover(std::string_view line, Handover& out);

// The longest hand-over line that a client reads.
inline constexpr size_t kMaxHandoverLine = 1 << 20;

// Names of connection parameters that are secrets (case-insensitive).
bool is_secret_connect_key(std::string_view key);

// ---------------------------------------------------------------- the -c switch
//
// The connection switch that the driver builds is " -c \"dsn=...;PWD=...\"".
// Its parameters are "key=value" items separated by ";"; a value that holds
// ";" or begins with "{" is written in braces, "{...}" with "}}" for "}", and
// then read back exactly.

// A value in the form that parse_connect_parameters gives back exactly.
std::string connect_value(std::string_view value);

struct ConnectParameter {
  std::string key;    // as written, blanks around it removed
  std::string value;  // the value itself (braces taken off)
  std::string text;   // the whole item as written, for the command line
};
// The items of a connection string. An unbraced secret value also takes the
// items after it up to the next one that starts with a known parameter name,
// so that a ";" inside a secret never leaves part of it behind.
std::vector<ConnectParameter> parse_connect_parameters(std::string_view body);

// Takes the connection switch apart: the whole argument is one switch,
// "-c" and its value. A quoted value runs to the argument's last quote, so
// nothing inside it can end the switch or add another. Returns false when
// the argument does not begin with "-c" (blanks before it allowed); `body`
// is the value without its quotes, `rest` what follows the closing quote.
bool split_connect_switch(std::string_view argument, std::string& body, std::string& rest);

}  // namespace pb::mlwire
