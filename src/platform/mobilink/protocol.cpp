#include "platform/mobilink/protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

namespace pb::mlwire {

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

std::string encode_result(int64_t rc) { return "rc\t" + std::to_string(rc) + "\n"; }

namespace {

std::optional<int64_t> parse_int(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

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

Message decode_line(std::string_view line) {
  Message m;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> f = split_tabs(line);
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
  if (sig == nullptr || std::string_view(sig).size() != f.size() - 2) return m;
  m.name = std::string(f[1]);
  for (size_t i = 2; i < f.size(); ++i) {
    std::string_view a = f[i];
    char want = sig[i - 2];
    if (a.empty()) return Message{};
    if (want == 'i') {
      if (a[0] != 'i') return Message{};
      auto v = parse_int(a.substr(1));
      if (!v || *v < INT32_MIN || *v > INT32_MAX) return Message{};
      m.args.emplace_back(static_cast<int>(*v));
    } else {
      if (a == std::string_view("n")) {
        m.args.emplace_back(null);
      } else if (a[0] == 's') {
        m.args.emplace_back(unescape(a.substr(1)));
      } else {
        return Message{};
      }
    }
  }
  m.kind = Message::Kind::Event;
  return m;
}

std::string encode_handover(const Handover& h) {
  nlohmann::json j;
  nlohmann::json secrets = nlohmann::json::array();
  for (const auto& [k, v] : h.connect_secrets) {
    secrets.push_back({{"key", k}, {"value", v ? nlohmann::json(*v) : nlohmann::json(nullptr)}});
  }
  j["connect_secrets"] = secrets;
  j["mlpassword"] = h.mlpassword ? nlohmann::json(*h.mlpassword) : nlohmann::json(nullptr);
  nlohmann::json drives = nlohmann::json::object();
  for (const auto& [letter, folder] : h.drives) drives[std::string(1, letter)] = folder;
  j["drives"] = drives;
  j["registry_file"] = h.registry_file;
  j["current_folder"] =
      h.current_folder ? nlohmann::json(*h.current_folder) : nlohmann::json(nullptr);
  // dump() escapes line feeds inside strings, so the hand-over is one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool decode_handover(std::string_view line, Handover& out) {
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  try {
    out = Handover{};
    const nlohmann::json& secrets = j.at("connect_secrets");
    for (size_t i = 0; i < secrets.size(); ++i) {
      const nlohmann::json& s = secrets.at(i);
      const nlohmann::json& v = s.at("value");
      std::optional<std::string> value;
      if (!v.is_null()) value = v.get<std::string>();
      out.connect_secrets.emplace_back(s.at("key").get<std::string>(), value);
    }
    if (j.contains("mlpassword") && !j["mlpassword"].is_null()) {
      out.mlpassword = j["mlpassword"].get<std::string>();
    }
    const nlohmann::json& drives = j.at("drives");
    for (auto it = drives.begin(); it != drives.end(); ++it) {
      const std::string& k = it.key();
      if (k.size() == 1) {
        out.drives[static_cast<char>(std::tolower(static_cast<unsigned char>(k[0])))] =
            it.value().get<std::string>();
      }
    }
    out.registry_file = j.value("registry_file", std::string());
    if (j.contains("current_folder") && !j["current_folder"].is_null()) {
      out.current_folder = j["current_folder"].get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

bool is_secret_connect_key(std::string_view key) {
  std::string k;
  for (char c : key) {
    if (c != ' ') k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return k == "PWD" || k == "PASSWORD" || k == "DBKEY" || k == "DBKY" || k == "ENCRYPTEDPASSWORD" ||
         k == "ENP";
}

}  // namespace pb::mlwire
