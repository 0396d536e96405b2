/*
 * Moves an installation's configuration between its INI files, a Settings value and the running
 * process. Reading goes from text through parse_ini and lookup into a local Settings, which
 * reaches the caller only when both the settings file and the secrets file were accepted; applying
 * it then fills the globals and the platform's drive map, registry file, clock and SOAP settings.
 * load_installation runs these in order and remembers the folder last. Writing produces the same
 * two files, with the password and the key kept apart in the secrets file.
 */
#include "host/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/globals.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/registry.h"
#include "platform/runtime.h"

namespace host {

namespace {

using pb::lower_ascii;

// Strips blanks, tabs and line ends from both ends only, so " a b \r" gives "a b". Removing "\r"
// is what lets files with CRLF line ends parse, since getline leaves it on the line. Text made of
// whitespace alone gives an empty string.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Holds the folder of the last successful load and is empty before that. Being a local static, it
// is constructed on first use and does not depend on the initialization order of other files.
std::filesystem::path& current_installation() {
  static std::filesystem::path dir;
  return dir;
}

// An absolute path is taken as it stands; anything else is placed under base, not under the
// process's working directory.
std::filesystem::path relative_to(const std::filesystem::path& base, const std::string& p) {
  std::filesystem::path path(p);
  return path.is_absolute() ? path : base / path;
}

// Null means that the section or key is missing, while "key =" gives an empty, non-null string.
// Callers rely on the difference to choose between a default and a value. Section and key must be
// passed in lower case, because parse_ini stores them that way.
pb::String lookup(const IniData& ini, const std::string& section, const std::string& key) {
  auto s = ini.find(section);
  if (s == ini.end()) return pb::null;
  auto k = s->second.find(key);
  if (k == s->second.end()) return pb::null;
  return pb::String(k->second);
}

// The settings and secrets files hold a few dozen short lines.
constexpr size_t kMaxSettingsBytes = 1u << 20;

// One "key = value" line; values must stay on their line.
bool append_line(std::string& text, const char* key, const pb::String& value, std::string& error) {
  if (value.is_null()) return true;  // a missing key reads back as null
  // The parser works line by line, so a break inside a value would turn its remainder into a
  // separate line, possibly another key or a section header. Nothing has been appended to text at
  // this point.
  if (value.str().find_first_of("\r\n") != std::string::npos) {
    error = std::string("setting ") + key + " holds a line break";
    return false;
  }
  text += key;
  text += " = ";
  text += value.str();
  text += "\n";
  return true;
}

// The [soap] section: each key that is present replaces its default.
bool read_soap_section(const IniData& ini, pb::SoapSettings& soap, std::string& error) {
  pb::String ns = lookup(ini, "soap", "namespace");
  if (!ns.is_null()) {
    // It goes into every request and, before the operation's name, into the
    // SOAPAction header: one token that ends with the separating "/".
    const std::string& t = ns.str();
    // The whole value must pass: "urn:a/" is accepted, while "urn:a", an empty value or one with a
    // blank inside is refused. A key that is absent never gets here and keeps the default.
    bool plain = !t.empty() && t.back() == '/';
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would compare as
    // negative, fall under the 0x20 test and be refused.
    for (unsigned char c : t)
      if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\') plain = false;
    if (!plain) {
      error = "the settings file's [soap] namespace \"" + t +
              "\" is not a namespace URI ending with \"/\"";
      return false;
    }
    soap.target_namespace = t;
  }
  // Pairs a key with a reference to the field it sets, so that one loop can check and store all
  // the timeouts. The table is const, but assigning through value still changes soap.
  struct Timeout {
    const char* key;
    long& value;
  };
  const Timeout timeouts[] = {{"connect_timeout_ms", soap.connect_timeout_ms},
                              {"call_timeout_ms", soap.total_timeout_ms},
                              {"description_timeout_ms", soap.wsdl_timeout_ms}};
  for (const auto& [key, value] : timeouts) {
    pb::String text = lookup(ini, "soap", key);
    if (text.is_null()) continue;
    auto ms = pb::parse_int64_strict(text.str());
    // Text that does not parse and numbers outside the limits share one message. The range check
    // has to precede the cast to long below.
    if (!ms || *ms < pb::kSoapMinTimeoutMs || *ms > pb::kSoapMaxTimeoutMs) {
      error = std::string("the settings file's [soap] ") + key + " \"" + text.str() +
              "\" is not a whole number of milliseconds from " +
              std::to_string(pb::kSoapMinTimeoutMs) + " to " +
              std::to_string(pb::kSoapMaxTimeoutMs);
      return false;
    }
    value = static_cast<long>(*ms);
  }
  return true;
}

}  // namespace

// Lenient parser: a line that is neither a header nor "key = value" is skipped without an error.
// Section and key names are lower-cased, values keep their case. Repeated sections merge, a
// repeated key keeps its last value, and keys before the first header land in the section with the
// empty name.
IniData parse_ini(const std::string& text) {
  IniData data;
  std::string section;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      // Left in place, the mark would become part of the first line, and a "[settings]" there
      // would no longer be recognized as a header.
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte-order mark
    }
    std::string t = trim(line);
    // Comments are recognized only at the start of a line; a ";" or "#" further on belongs to the
    // value.
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = lower_ascii(trim(t.substr(1, t.size() - 2)));
      // Creates the section even if no key follows. read_settings tells an empty [drives] section
      // from a missing one by this.
      data[section];
      continue;
    }
    // Splits at the first "=", so "k = a=b" yields the value "a=b".
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = lower_ascii(trim(t.substr(0, eq)));
    if (key.empty()) continue;
    data[section][key] = trim(t.substr(eq + 1));
  }
  return data;
}

// Succeeds only when the file was read; a secret whose key is absent comes back as null and is not
// an error. On failure pwd and dbkey are left untouched.
bool read_secrets(const std::filesystem::path& file, pb::String& pwd, pb::String& dbkey,
                  std::string& error) {
  // Examined on the opened file, so that it cannot be swapped between the
  // check and the read.
  auto private_file = [&](const pb::OpenedFileFacts& st) -> std::string {
    // The check reports through its return value: an empty string accepts the file, other text is
    // the reason for refusing it.
    if (!st.owned_by_user)
      return "the secrets file " + file.string() + " is not owned by the user running the host";
    // For example, 0640 & 077 leaves 040 and is refused, while 0600 & 077 is 0 and passes.
    if ((st.mode & 077) != 0) {  // any bit for the group or the others
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", st.mode & 07777);
      return "the secrets file " + file.string() + " is accessible to other users (mode " + mode +
             "); make it 0600";
    }
    return "";
  };
  std::string text;
  if (pb::read_small_file(file, "the secrets file", kMaxSettingsBytes, text, error,
                          /*follow_links*/ false, private_file) != pb::SmallFileRead::kRead)
    return false;
  IniData ini = parse_ini(text);
  pwd = lookup(ini, "secrets", "gs_pwd");
  dbkey = lookup(ini, "secrets", "gs_dbkey");
  // Do not leave a copy of the secrets in freed memory longer than needed.
  std::fill(text.begin(), text.end(), '\0');
  return true;
}

// Builds the result in a local Settings and moves it to out at the very end, so a failure at any
// step leaves the caller's value as it was. Relative paths in the file are resolved against the
// installation folder.
bool read_settings(const std::filesystem::path& install_dir, Settings& out, std::string& error) {
  std::filesystem::path dir = std::filesystem::absolute(install_dir).lexically_normal();
  std::filesystem::path file = dir / "vorel.ini";
  std::string text, why;
  switch (pb::read_small_file(file, "the settings file", kMaxSettingsBytes, text, why)) {
    case pb::SmallFileRead::kRead:
      break;
    case pb::SmallFileRead::kMissing:
      error = "cannot read the settings file " + file.string();
      return false;
    case pb::SmallFileRead::kRefused:
      // "cannot read the settings file …: reason" when it cannot be opened.
      error = why.rfind("cannot open ", 0) == 0 ? "cannot read " + why.substr(12) : why;
      return false;
  }
  IniData ini = parse_ini(text);
  Settings s;
  s.commno = lookup(ini, "settings", "gs_commno");
  s.commname = lookup(ini, "settings", "gs_commname");
  s.district = lookup(ini, "settings", "gs_district");
  s.street = lookup(ini, "settings", "gs_street");
  s.centerip = lookup(ini, "settings", "gs_centerip");
  s.centerport = lookup(ini, "settings", "gs_centerport");
  s.apppath = lookup(ini, "settings", "gs_apppath");
  s.dbbakpath = lookup(ini, "settings", "gs_dbbakpath");
  s.uid = lookup(ini, "settings", "gs_uid");
  s.userno = lookup(ini, "settings", "gs_userno");
  // Unlike the keys above, a missing gs_adminno keeps the default that Settings gives it instead
  // of becoming null.
  if (pb::String admin = lookup(ini, "settings", "gs_adminno"); !admin.is_null()) s.adminno = admin;

  auto drives = ini.find("drives");
  if (drives != ini.end()) {
    for (const auto& [key, value] : drives->second) {
      std::string letter = key;
      // Both "c" and "c:" name drive C. The key is already lower case, so the map is keyed by
      // lower-case letters.
      if (!letter.empty() && letter.back() == ':') letter.pop_back();
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
        error = "the settings file names an unknown drive \"" + key + "\"";
        return false;
      }
      if (letter[0] == 'z') continue;  // Z: is always the root
      s.drives[letter[0]] = relative_to(dir, value).lexically_normal();
    }
  } else {
    // Without a [drives] section the installation folder itself serves as drive C. A section that
    // is present but empty gets no such default.
    s.drives['c'] = dir;
  }

  pb::String reg = lookup(ini, "files", "registry");
  s.registry_file = relative_to(dir, reg.is_null() || reg.empty() ? "registry.dat" : reg.str());
  pb::String sec = lookup(ini, "files", "secrets");
  s.secrets_file = relative_to(dir, sec.is_null() || sec.empty() ? "secrets.ini" : sec.str());
  pb::String real = lookup(ini, "runtime", "real_clock");
  s.real_clock = real == "1" || real == "yes" || real == "true";
  pb::String tests = lookup(ini, "test", "facilities");
  s.test_facilities = tests == "1" || tests == "yes" || tests == "true";
  if (!read_soap_section(ini, s.soap, error)) return false;

  if (!read_secrets(s.secrets_file, s.pwd, s.dbkey, error)) return false;
  out = std::move(s);
  return true;
}

// Publishes the settings to the whole process. Every global is assigned, null values included, so
// nothing from an earlier installation shows through.
void apply_settings(const Settings& s) {
  gs_commno = s.commno;
  gs_commname = s.commname;
  gs_district = s.district;
  gs_street = s.street;
  gs_centerip = s.centerip;
  gs_centerport = s.centerport;
  gs_apppath = s.apppath;
  gs_dbbakpath = s.dbbakpath;
  gs_uid = s.uid;
  gs_pwd = s.pwd;
  gs_dbkey = s.dbkey;
  gs_userno = s.userno;
  gs_adminno = s.adminno;

  // The map is emptied first, since a drive that only the previous settings named would otherwise
  // stay mapped.
  pb::clear_drive_map();
  for (const auto& [letter, folder] : s.drives) pb::map_drive(letter, folder);
  const char* env = std::getenv("VOREL_REGISTRY");
  // A non-empty VOREL_REGISTRY takes precedence over the path from the settings file; an empty one
  // counts as unset.
  if (!(env && *env) && !s.registry_file.empty()) pb::set_registry_file(s.registry_file);
  // The real_clock choice concerns only the system clock. If another kind of clock is installed,
  // the cast gives null and the setting is passed over.
  if (auto* sys = dynamic_cast<pb::SystemClock*>(&pb::clock())) sys->allow_real_clock(s.real_clock);
  pb::set_soap_settings(s.soap);
  pb::set_test_facilities(s.test_facilities);
}

bool load_installation(const std::filesystem::path& install_dir, std::string& error) {
  Settings s;
  if (!read_settings(install_dir, s, error)) return false;
  apply_settings(s);
  // A registry file that cannot be read stops the host here rather than
  // failing every later registry call (none of which writes it).
  if (!pb::check_registry_file(error)) return false;
  current_installation() = std::filesystem::absolute(install_dir).lexically_normal();
  return true;
}

const std::filesystem::path& installation_dir() { return current_installation(); }

bool secret_fits_settings(const char* name, const pb::String& value, std::string& error) {
  if (value.is_null()) return true;
  const std::string& v = value.str();
  // A value is read back trimmed and up to its line's end: a secret that
  // would lose a byte on the way is refused rather than silently changed.
  if (v.find_first_of("\r\n") != std::string::npos) {
    error = std::string(name) + " holds a line break, which the secrets file cannot keep";
    return false;
  }
  // Only the ends matter because trim leaves the inside alone: "a b" is accepted, " ab" is
  // refused. An empty secret passes and reads back as empty, not as null.
  if (!v.empty() && (std::string(" \t").find(v.front()) != std::string::npos ||
                     std::string(" \t").find(v.back()) != std::string::npos)) {
    error = std::string(name) +
            " begins or ends with a blank or a tab, which the secrets file cannot keep";
    return false;
  }
  return true;
}

// Writes the two files in the form that read_settings expects. All text is composed and the
// secrets are checked before the first write, so a value refused here leaves existing files
// unchanged.
bool write_installation_settings(const std::filesystem::path& install_dir, const Settings& s,
                                 std::string& error) {
  std::filesystem::path dir = std::filesystem::absolute(install_dir).lexically_normal();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string text =
      "; Settings of the host application. Values are taken as written (no escapes);\n"
      "; a missing key leaves its setting null. The password and key are in the\n"
      "; secrets file, which must stay readable by its owner alone.\n"
      "[settings]\n";
  if (!append_line(text, "gs_commno", s.commno, error) ||
      !append_line(text, "gs_commname", s.commname, error) ||
      !append_line(text, "gs_district", s.district, error) ||
      !append_line(text, "gs_street", s.street, error) ||
      !append_line(text, "gs_centerip", s.centerip, error) ||
      !append_line(text, "gs_centerport", s.centerport, error) ||
      !append_line(text, "gs_apppath", s.apppath, error) ||
      !append_line(text, "gs_dbbakpath", s.dbbakpath, error) ||
      !append_line(text, "gs_uid", s.uid, error) ||
      !append_line(text, "gs_userno", s.userno, error) ||
      !append_line(text, "gs_adminno", s.adminno, error))
    return false;
  // With no drives the section is left out altogether, which makes the reader fall back to the
  // installation folder as drive C; a bare header would suppress that.
  if (!s.drives.empty()) {
    text += "\n[drives]\n";
    for (const auto& [letter, folder] : s.drives) {
      text += std::string(1, letter) + " = " + folder.string() + "\n";
    }
  }
  // The path goes into the file as given, and the write below resolves it with relative_to, just
  // as read_settings does, so both sides arrive at the same secrets file.
  std::filesystem::path secrets = s.secrets_file.empty() ? "secrets.ini" : s.secrets_file;
  text += "\n[files]\n";
  text += "registry = " + (s.registry_file.empty() ? std::string("registry.dat")
                                                    : s.registry_file.string()) + "\n";
  text += "secrets = " + secrets.string() + "\n";
  text += "\n[runtime]\nreal_clock = ";
  text += s.real_clock ? "1\n" : "0\n";
  // Written only when switched on, as a missing key reads back as off.
  if (s.test_facilities)
    text += "\n; An installation for tests: the test facilities of the programs act in it.\n"
            "[test]\nfacilities = 1\n";
  text += "\n[soap]\nnamespace = " + s.soap.target_namespace +
          "\nconnect_timeout_ms = " + std::to_string(s.soap.connect_timeout_ms) +
          "\ncall_timeout_ms = " + std::to_string(s.soap.total_timeout_ms) +
          "\ndescription_timeout_ms = " + std::to_string(s.soap.wsdl_timeout_ms) + "\n";

  std::string secret_text = "[secrets]\n";
  if (!secret_fits_settings("gs_pwd", s.pwd, error) ||
      !secret_fits_settings("gs_dbkey", s.dbkey, error))
    return false;
  // The results can be ignored: a line break is the one thing append_line refuses, and the checks
  // above have ruled it out.
  append_line(secret_text, "gs_pwd", s.pwd, error);
  append_line(secret_text, "gs_dbkey", s.dbkey, error);
  // The settings file goes first, and if that write fails the secrets file is not attempted.
  bool ok = pb::write_file_durably(dir / "vorel.ini", text, 0600, error) &&
            pb::write_file_durably(relative_to(dir, secrets.string()), secret_text, 0600, error);
  std::fill(secret_text.begin(), secret_text.end(), '\0');
  return ok;
}

}  // namespace host
