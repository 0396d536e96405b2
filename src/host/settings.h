// The host's settings file and its secrets file.
//
// An installation is a folder that holds the host's settings file
// "vorel.ini" and, beside it, the secrets file named there ("secrets.ini" by
// default). Both are plain UTF-8 text in sections of "key = value" lines;
// values are taken verbatim (no escapes, so "c:\vorel" stays as written);
// lines that start with ";" or "#" are comments. A key that is missing leaves
// its setting null; "key =" makes it empty.
//
//   [settings]            the host's strings: gs_commno, gs_commname,
//                         gs_district, gs_street, gs_centerip, gs_centerport,
//                         gs_apppath, gs_dbbakpath, gs_uid, gs_userno, and
//                         gs_adminno (the administrator's user number,
//                         "qorvu" when the key is missing)
//   [drives]              c = <folder>: the local folder behind each drive
//                         letter; a relative folder is taken from the
//                         installation folder. Without this section drive C:
//                         is the installation folder itself.
//   [files]               registry = <file> (default "registry.dat"),
//                         secrets = <file> (default "secrets.ini"); relative
//                         to the installation folder
//   [runtime]             real_clock = 1 lets a clock correction set the
//                         machine's clock (off by default)
//   [test]                facilities = 1 marks an installation made for tests
//                         (vorel-install --test-facilities): only there do
//                         the programs' test facilities act (platform/guard.h)
//   [soap]                the central-service client: namespace = the
//                         service's target namespace, ending with "/"
//                         ("http://tempuri.org/"); connect_timeout_ms (5000),
//                         call_timeout_ms (30000) and description_timeout_ms
//                         (5000), whole milliseconds from 50 to 600000. A
//                         missing key keeps its default; a bad value is
//                         refused with a message.
//
// Both files are read without blocking and refused unless they are regular
// files (a FIFO or a device is named in the message, nothing is read).
// The secrets file holds gs_pwd and gs_dbkey in a [secrets] section. It must
// be a regular file owned by the user running the host and readable by
// nobody else (mode 0600 or stricter); otherwise it is refused and nothing
// of it is read. Its values are never logged, shown or written elsewhere.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/nullable.h"
#include "platform/soap/soap.h"

namespace host {

// A parsed INI text: section -> key -> value. Section and key names are
// compared case-insensitively (stored in lower case).
using IniData = std::map<std::string, std::map<std::string, std::string>>;
IniData parse_ini(const std::string& text);

struct Settings {
  pb::String commno = pb::null, commname = pb::null, district = pb::null, street = pb::null,
             centerip = pb::null, centerport = pb::null, apppath = pb::null,
             dbbakpath = pb::null, uid = pb::null, userno = pb::null;
  pb::String adminno = pb::String("qorvu");
  pb::String pwd = pb::null, dbkey = pb::null;  // from the secrets file
  std::map<char, std::filesystem::path> drives;  // lower-case letter -> folder
  std::filesystem::path registry_file;
  std::filesystem::path secrets_file;
  bool real_clock = false;
  bool test_facilities = false;  // [test] facilities = 1
  pb::SoapSettings soap;  // [soap]
};

// Reads the installation's settings and secrets. Returns false with a
// message in `error` (which never contains a secret) when the settings file
// cannot be read or the secrets file is missing, unreadable or not private.
bool read_settings(const std::filesystem::path& install_dir, Settings& out, std::string& error);

// Reads a secrets file after checking that it is a regular file of ours
// with no access for group or others (checked on the opened file, so it
// cannot be swapped between the check and the read).
bool read_secrets(const std::filesystem::path& file, pb::String& pwd, pb::String& dbkey,
                  std::string& error);

// Puts the settings into the host's globals (gs_*), maps the drives, sets
// the registry file (unless $VOREL_REGISTRY names one), the clock policy,
// the central-service client's settings and the test facilities.
void apply_settings(const Settings& s);

// read_settings + apply_settings.
bool load_installation(const std::filesystem::path& install_dir, std::string& error);

// The installation in use (set by load_installation); empty before.
const std::filesystem::path& installation_dir();

// Whether the secrets file can keep a secret byte for byte: no line break,
// no blank or tab at either end (values are read back trimmed). False with
// a message naming `name` otherwise.
bool secret_fits_settings(const char* name, const pb::String& value, std::string& error);

// For the installation maker: writes "vorel.ini" and the secrets file (both
// created with mode 0600 whatever the umask, replaced atomically). Returns false with a
// message on failure.
bool write_installation_settings(const std::filesystem::path& install_dir, const Settings& s,
                                 std::string& error);

}  // namespace host
