/*
 * Turns events, results and settings into single lines of text and back, and takes connection
 * switches apart. Events, the result code and the stop answer are tab-separated fields, and
 * decode_line gives a message its kind only after the line has passed its checks. The hand-over,
 * which carries passwords, is one line of JSON holding ASCII alone. On the connection side,
 * split_connect_switch isolates the switch's body, parse_connect_parameters cuts that into
 * parameters, and the key decides whether an unbraced value may run on past a semicolon. The
 * functions share no changing state, only constant tables.
 */
#include "platform/mobilink/protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/braces.h"

namespace pb::mlwire {

// Tabs separate fields and a line feed ends a message, so neither may appear raw in a text. The
// backslash is doubled as well; otherwise a text holding a backslash followed by "t" would come
// back as a tab.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escape. An unknown escape yields its second character, which is also how a doubled
// backslash becomes one; a lone backslash at the very end is kept.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      switch (n) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: out += n;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// Each argument starts with a type letter: "n" for null, "i" for a number, "s" for text. An empty
// text is thus a bare "s" and stays distinct from null. An event ue_end_download with 3 and 0
// becomes the fields ev, ue_end_download, i3, i0.
std::string encode_event(std::string_view name, const Args& args) {
  std::string line = "ev\t";
  line += name;
  for (const Value& v : args) {
    line += '\t';
    if (v.is_null()) {
      line += 'n';
    } else if (v.is_int()) {
      line += 'i';
      line += std::to_string(std::get<int64_t>(v.storage()));
    } else {
      line += 's';
      line += escape(text_or_empty(v.as_string()));
    }
  }
  line += '\n';
  return line;
}

// The code is written at its full 64-bit width, and decode_line reads it back without narrowing,
// unlike event numbers, which must fit 32 bits.
std::string encode_result(int64_t rc) { return "rc\t" + std::to_string(rc) + "\n"; }

std::string encode_stop_answer(bool accepted) {
  return accepted ? "stop\tok\n" : "stop\trefused\n";
}

namespace {

// Accepts a decimal number only if it fills the whole field: "12x", "+5", an empty field and a
// value beyond 64 bits all give nullopt.
std::optional<int64_t> parse_int(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns at least one field, even for an empty line, so callers may read the first one unchecked.
// Neighbouring tabs give an empty field. The views point into the given line and are valid only as
// long as its characters are.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t t = line.find('\t', start);
    if (t == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, t - start));
    start = t + 1;
  }
}

}  // namespace

// The signature has one letter per argument, "i" for a number and "s" for a text. An empty
// signature means a known event without arguments; nullptr means an unknown name. An event missing
// from this table is rejected by decode_line, so a new one must be added here.
const char* event_signature(std::string_view name) {
  static const std::map<std::string_view, const char*> kEvents = {
      {"ue_begin_sync", "ss"},       {"ue_begin_download", ""},   {"ue_end_download", "ii"},
      {"ue_begin_upload", ""},       {"ue_begin_logscan", "i"},   {"ue_end_logscan", ""},
      {"ue_connect_mobilink", ""},   {"ue_disconnect_mobilink", ""},
      {"ue_end_sync", "i"},          {"ue_end_upload", ""},       {"ue_progress_info", "ii"},
      {"ue_upload_ack", "i"},        {"ue_wait_for_upload_ack", ""},
      {"ue_error_msg", "s"},         {"ue_warning_msg", "s"},     {"ue_display_msg", "s"},
      {"ue_file_msg", "s"},
  };
  auto it = kEvents.find(name);
  return it == kEvents.end() ? nullptr : it->second;
}

// Expects the line without its line feed. A line that fails a check comes back with the kind a new
// Message has.
Message decode_line(std::string_view line) {
  Message m;
  // A carriage return inside a text travels escaped, so a raw one at the end can only belong to
  // the line ending.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> f = split_tabs(line);
  if (f[0] == std::string_view("stop") && f.size() == 2) {
    if (f[1] == std::string_view("ok") || f[1] == std::string_view("refused")) {
      m.kind = Message::Kind::StopAnswer;
      m.stop_accepted = f[1] == std::string_view("ok");
    }
    return m;
  }
  if (f[0] == std::string_view("rc") && f.size() == 2) {
    auto v = parse_int(f[1]);
    if (v) {
      m.kind = Message::Kind::Result;
      m.rc = *v;
    }
    return m;
  }
  if (f[0] != std::string_view("ev") || f.size() < 2) return m;
  const char* sig = event_signature(f[1]);
  // The first two fields are "ev" and the name, so the rest must match the signature's length:
  // "ii" needs four fields in all. The size check above keeps this subtraction from wrapping.
  if (sig == nullptr || std::string_view(sig).size() != f.size() - 2) return m;
  m.name = std::string(f[1]);
  for (size_t i = 2; i < f.size(); ++i) {
    std::string_view a = f[i];
    char want = sig[i - 2];
    // From here on failures return a new Message, because m may already hold the name and some
    // arguments.
    if (a.empty()) return Message{};
    if (want == 'i') {
      if (a[0] != 'i') return Message{};
      auto v = parse_int(a.substr(1));
      // The range check must come before the cast to int, which could otherwise change the value
      // silently.
      if (!v || *v < INT32_MIN || *v > INT32_MAX) return Message{};
      m.args.emplace_back(static_cast<int>(*v));
    } else {
      if (a == std::string_view("n")) {
        m.args.emplace_back(null);
      } else if (a[0] == 's') {
        // Unescaping happens only after the split, so a tab inside a text is not taken for a
        // separator.
        m.args.emplace_back(unescape(a.substr(1)));
      } else {
        return Message{};
      }
    }
  }
  m.kind = Message::Kind::Event;
  return m;
}

namespace {

// JSON strings must be UTF-8; the hand-over's texts are bytes. Every byte
// outside printable ASCII, and "%" itself, is written as "%" and two hex
// digits, so the JSON holds ASCII alone and each text comes back unchanged.
std::string to_ascii(std::string_view bytes) {
  // For example, "%" (hex 25) becomes "%25" and the byte C3 becomes "%C3". The unsigned copy
  // matters: a negative char would index the digit table out of bounds.
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses to_ascii. A value that is not a string, a "%" without two characters after it, or a
// non-hex digit gives nullopt rather than a damaged text.
std::optional<std::string> from_ascii(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// A missing text becomes JSON null, so it stays distinct from an empty one.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(to_ascii(*v)) : nlohmann::json(nullptr);
}

}  // namespace

std::string encode_handover(const Handover& h) {
  nlohmann::json j;
  nlohmann::json secrets = nlohmann::json::array();
  // An array of pairs, not an object, keeps the order of the secrets and any repeated key.
  for (const auto& [k, v] : h.connect_secrets) {
    secrets.push_back({{"key", to_ascii(k)}, {"value", optional_text(v)}});
  }
  j["connect_secrets"] = secrets;
  j["mlpassword"] = optional_text(h.mlpassword);
  nlohmann::json drives = nlohmann::json::object();
  for (const auto& [letter, folder] : h.drives) drives[to_ascii(std::string(1, letter))] = to_ascii(folder);
  j["drives"] = drives;
  j["registry_file"] = to_ascii(h.registry_file);
  j["current_folder"] = optional_text(h.current_folder);
  j["test_facilities"] = h.test_facilities;
  // dump() escapes line feeds inside strings, so the hand-over is one line.
  return j.dump() + "\n";
}

// Everything is read into a local Handover and moved to out only at the end, so out is unchanged
// when this returns false. The secrets and the drives must be present; the other fields may be
// absent.
bool decode_handover(std::string_view line, Handover& out) {
  // With exceptions turned off, a malformed line yields a discarded value, which the next check
  // catches.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  Handover h;
  // Absent and null both count as success and leave the target empty; only a value that is present
  // but cannot be decoded fails.
  auto optional_field = [&](const char* name, std::optional<std::string>& target) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return true;
    target = from_ascii(*it);
    return target.has_value();
  };
  auto secrets = j.find("connect_secrets");
  if (secrets == j.end() || !secrets->is_array()) return false;
  for (const nlohmann::json& item : *secrets) {
    if (!item.is_object()) return false;
    auto key = item.find("key");
    auto value = item.find("value");
    if (key == item.end() || value == item.end()) return false;
    std::optional<std::string> k = from_ascii(*key);
    if (!k) return false;
    std::optional<std::string> v;
    if (!value->is_null()) {
      v = from_ascii(*value);
      if (!v) return false;
    }
    h.connect_secrets.emplace_back(*k, v);
  }
  if (!optional_field("mlpassword", h.mlpassword)) return false;
  auto drives = j.find("drives");
  if (drives == j.end() || !drives->is_object()) return false;
  for (auto it = drives->begin(); it != drives->end(); ++it) {
    std::optional<std::string> folder = from_ascii(it.value());
    if (!folder) return false;
    const std::string& k = it.key();
    // Drive letters are stored in lower case, so lookups must use that. An entry whose key is not
    // a single letter is skipped, though its folder must still decode.
    if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0]))) {
      h.drives[static_cast<char>(std::tolower(static_cast<unsigned char>(k[0])))] = *folder;
    }
  }
  if (auto reg = j.find("registry_file"); reg != j.end()) {
    std::optional<std::string> r = from_ascii(*reg);
    if (!r) return false;
    h.registry_file = *r;
  }
  if (!optional_field("current_folder", h.current_folder)) return false;
  if (auto t = j.find("test_facilities"); t != j.end()) {
    if (!t->is_boolean()) return false;
    h.test_facilities = t->get<bool>();
  }
  out = std::move(h);
  return true;
}

// Case and spaces are ignored, so "Encrypted Password" matches too.
bool is_secret_connect_key(std::string_view key) {
  std::string k;
  for (char c : key) {
    if (c != ' ') k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return k == "PWD" || k == "PASSWORD" || k == "DBKEY" || k == "DBKY" || k == "ENCRYPTEDPASSWORD" ||
         k == "ENP";
}

}  // namespace pb::mlwire

namespace pb::mlwire {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim_blanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Parameter names of a connection string that end an unbraced secret.
bool is_connect_key(std::string_view key) {
  std::string k;
  for (char c : key) {
    if (c != ' ') k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static const char* const kKeys[] = {"dsn",  "uid",     "userid", "pwd",  "password", "dbkey",
                                      "dbky", "dbn",     "eng",    "dbf",  "links",    "cs",
                                      "enp",  "encryptedpassword", "servername", "databasename",
                                      "databasefile", "charset", "autostart", "integrated",
                                      "databasekey"};
  for (const char* known : kKeys) {
    if (k == known) return true;
  }
  return false;
}

}  // namespace

// Braces are needed only where plain text would be misread: a semicolon could end the value, and a
// leading "{" would look like the start of a braced one.
std::string connect_value(std::string_view value) {
  if (value.find(';') == std::string_view::npos && (value.empty() || value.front() != '{')) {
    return std::string(value);
  }
  return braced(value);
}

// Keys are trimmed but values keep their blanks. The text member holds the item as written,
// including any braces, without the semicolon that ended it.
std::vector<ConnectParameter> parse_connect_parameters(std::string_view body) {
  std::vector<ConnectParameter> out;
  size_t pos = 0;
  // A position equal to the size is allowed: after a final semicolon one more pass finds a blank
  // item and ends the loop.
  while (pos <= body.size()) {
    size_t eq = body.find('=', pos);
    size_t semi = body.find(';', pos);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // An item without "=".
      size_t end = semi == std::string_view::npos ? body.size() : semi;
      std::string text(body.substr(pos, end - pos));
      if (!trim_blanks(text).empty()) out.push_back({trim_blanks(text), "", text});
      if (semi == std::string_view::npos) break;
      pos = semi + 1;
      continue;
    }
    ConnectParameter p;
    p.key = trim_blanks(body.substr(pos, eq - pos));
    size_t vpos = eq + 1;
    size_t end = 0;
    std::string inside;
    // The braced reading counts only if the value is followed by a semicolon or the end. Otherwise
    // the value is read as plain text, braces included.
    if (brace_value(body, vpos, inside, end) && (end == body.size() || body[end] == ';')) {
      p.value = inside;
    } else {
      end = body.find(';', vpos);
      if (end == std::string_view::npos) end = body.size();
      // An unbraced password may itself hold semicolons. In "PWD=a;b;UID=x" the item "b" has no
      // "=" before the next semicolon, so the value grows to "a;b"; "UID" is a known key and stops
      // it there.
      if (is_secret_connect_key(p.key)) {
        // The secret runs on over items that do not start a known parameter.
        while (end < body.size()) {
          size_t next = end + 1;
          size_t neq = body.find('=', next);
          size_t nsemi = body.find(';', next);
          if (neq != std::string_view::npos && (nsemi == std::string_view::npos || neq < nsemi) &&
              is_connect_key(body.substr(next, neq - next))) {
            break;
          }
          end = nsemi == std::string_view::npos ? body.size() : nsemi;
        }
      }
      p.value = std::string(body.substr(vpos, end - vpos));
    }
    p.text = std::string(body.substr(pos, end - pos));
    out.push_back(std::move(p));
    if (end >= body.size()) break;
    pos = end + 1;
  }
  return out;
}

// Returns false, with body and rest untouched, unless the argument starts with "-c" followed by a
// blank or the end. After a quoted body, rest keeps its leading blank.
bool split_connect_switch(std::string_view argument, std::string& body, std::string& rest) {
  size_t i = 0;
  while (i < argument.size() && is_blank(argument[i])) ++i;
  if (argument.substr(i, 2) != std::string_view("-c") ||
      (i + 2 < argument.size() && !is_blank(argument[i + 2]))) {
    return false;
  }
  i += 2;
  while (i < argument.size() && is_blank(argument[i])) ++i;
  body.clear();
  rest.clear();
  if (i < argument.size() && argument[i] == '"') {
    // Searching from the end keeps quotes inside the body as part of it: with "dsn=a;PWD=x"y" the
    // body is dsn=a;PWD=x"y. If the last quote is the opening one, everything after it becomes the
    // body.
    size_t close = argument.rfind('"');
    if (close == i) {
      body = std::string(argument.substr(i + 1));  // no closing quote
    } else {
      body = std::string(argument.substr(i + 1, close - i - 1));
      rest = std::string(argument.substr(close + 1));
    }
  } else {
    size_t end = i;
    while (end < argument.size() && !is_blank(argument[end])) ++end;
    body = std::string(argument.substr(i, end - i));
    rest = std::string(argument.substr(end));
  }
  return true;
}

}  // namespace pb::mlwire
