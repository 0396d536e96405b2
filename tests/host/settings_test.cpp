/*
 * Checks how an installation's settings are written, read back and put in force, working on real
 * files in a temporary folder. A test writes vorel.ini and secrets.ini by hand or has
 * write_installation_settings produce them from sample(), then calls read_settings and compares
 * the fields or the error text. Tests of the effect on the running program go on to apply_settings
 * or load_installation, which change process-wide state. TearDown clears the drive map and removes
 * the folder, while the administrator's number and the SOAP settings are put back inside the tests
 * that change them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/globals.h"
#include "host/settings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class HostSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("host_settings_");
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, so the drive map below
    // is still cleared.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    // The map outlives the test object. Left in place, it would keep pointing C: into the folder
    // just removed.
    pb::clear_drive_map();
  }
  // The stream is a temporary, closed and flushed at the end of its statement, before chmod runs.
  // The explicit chmod makes the mode independent of the umask. A failed ASSERT here leaves only
  // this helper, so the calling test still goes on.
  static void write(const fs::path& f, const std::string& text, mode_t mode) {
    std::ofstream(f, std::ios::binary) << text;
    ASSERT_EQ(::chmod(f.c_str(), mode), 0);
  }
  // The values are chosen to be awkward: a null beside an empty string, Chinese text, backslashes,
  // and secrets holding ; ' = # and a space, which an ini reader could take for syntax. Tests
  // search for pieces of pwd and dbkey, so a change to either must be made there too.
  host::Settings sample() const {
    host::Settings s;
    s.commno = "3201";
    s.commname = "梅岭社区";
    s.district = pb::null;  // stays null
    s.street = "";          // stays empty
    s.centerip = "127.0.0.1";
    s.centerport = "8080";
    s.apppath = "C:\\Kestrin";
    s.dbbakpath = "C:\\Kestrin\\DBBak";
    s.uid = "dba";
    s.userno = "0001";
    s.pwd = "pw;'=x";
    s.dbkey = "k#ey value";
    // A relative target. It reads back joined to the installation folder, so "c" becomes dir_/c.
    s.drives['c'] = "c";
    return s;
  }
  fs::path dir_;
};

TEST_F(HostSettings, WrittenSettingsReadBackWithNullAndEmptyKept) {
  std::string error;
  ASSERT_TRUE(host::write_installation_settings(dir_, sample(), error)) << error;
  host::Settings s;
  ASSERT_TRUE(host::read_settings(dir_, s, error)) << error;
  EXPECT_EQ(s.commno.str(), "3201");
  EXPECT_EQ(s.commname.str(), "梅岭社区");
  // Null and empty have to come back as different values. The district must be null, while the
  // street needs two checks: not null, and empty.
  EXPECT_TRUE(s.district.is_null());
  EXPECT_FALSE(s.street.is_null());
  EXPECT_TRUE(s.street.empty());
  EXPECT_EQ(s.apppath.str(), "C:\\Kestrin");
  EXPECT_EQ(s.dbbakpath.str(), "C:\\Kestrin\\DBBak");
  EXPECT_EQ(s.pwd.str(), "pw;'=x");
  EXPECT_EQ(s.dbkey.str(), "k#ey value");
  EXPECT_EQ(s.drives.at('c'), dir_ / "c");
  // sample() does not set the registry file, so this path is supplied by the writing and reading,
  // not copied from the input.
  EXPECT_EQ(s.registry_file, dir_ / "registry.dat");
  EXPECT_FALSE(s.real_clock);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "secrets.ini").c_str(), &st), 0);
  // st_mode also carries the file type, and the mask leaves only the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The secrets are in the secrets file only.
  std::ifstream in(dir_ / "vorel.ini");
  // The whole file is searched as raw text, so a secret would be found under any key or in a
  // comment.
  std::string ini((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(ini.find("pw;'=x"), std::string::npos);
  EXPECT_EQ(ini.find("k#ey"), std::string::npos);
}

TEST_F(HostSettings, SecretsFileIsPrivateEvenUnderAPermissiveUmask) {
  // With a umask of 0 the system removes no permission bits from new files, so the 0600 has to
  // come from the writer itself.
  mode_t old = ::umask(0);
  std::string error;
  // The result is kept and asserted only after the umask is restored. An ASSERT here could leave
  // the test early and keep the whole process at umask 0.
  bool ok = host::write_installation_settings(dir_, sample(), error);
  ::umask(old);
  ASSERT_TRUE(ok) << error;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "secrets.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostSettings, SecretsFileModeIsChecked) {
  std::string error;
  ASSERT_TRUE(host::write_installation_settings(dir_, sample(), error)) << error;
  struct Case {
    mode_t mode;
    bool accepted;
    // The mode as the message prints it, in octal with a leading zero. It is unused for accepted
    // modes.
    const char* shown;
  };
  // Bits for group or others decide the outcome: 0640 has 040 set and is refused, while 0400 and
  // 0700 concern the owner alone and pass. Read and write access are each tried for both group and
  // others.
  const Case cases[] = {{0600, true, ""},       {0400, true, ""},       {0640, false, "0640"},
                        {0604, false, "0604"},  {0644, false, "0644"},  {0660, false, "0660"},
                        {0602, false, "0602"},  {0700, true, ""}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((dir_ / "secrets.ini").c_str(), c.mode), 0);
    // A new object for each case, so a password read in an accepted case cannot be mistaken for
    // one read from a refused file.
    host::Settings s;
    error.clear();
    EXPECT_EQ(host::read_settings(dir_, s, error), c.accepted) << std::oct << c.mode;
    if (!c.accepted) {
      EXPECT_EQ(error, "the secrets file " + (dir_ / "secrets.ini").string() +
                           " is accessible to other users (mode " + c.shown + "); make it 0600");
      EXPECT_TRUE(s.pwd.is_null() || s.pwd.empty()) << "nothing of a refused file is read";
    }
    // Checked for accepted and refused modes alike: an error text must not carry the secrets.
    EXPECT_EQ(error.find("pw;'=x"), std::string::npos);
    EXPECT_EQ(error.find("k#ey"), std::string::npos);
  }
}

TEST_F(HostSettings, SecretsFileMustBeARegularFileOfItsOwn) {
  // The secrets key under [files] names the secrets file, here relative to the folder. Its target
  // is a private regular file, so the link itself is the only ground for refusal.
  write(dir_ / "vorel.ini", "[settings]\ngs_commno = 1\n[files]\nsecrets = link.ini\n", 0644);
  write(dir_ / "real.ini", "[secrets]\ngs_pwd = p\n", 0600);
  fs::create_symlink(dir_ / "real.ini", dir_ / "link.ini");
  host::Settings s;
  std::string error;
  EXPECT_FALSE(host::read_settings(dir_, s, error));
  EXPECT_NE(error.find("cannot open the secrets file"), std::string::npos) << error;

  // Removes the link and leaves real.ini, so the name now leads nowhere.
  fs::remove(dir_ / "link.ini");
  error.clear();
  EXPECT_FALSE(host::read_settings(dir_, s, error)) << "a missing secrets file is refused";
  EXPECT_NE(error.find("link.ini"), std::string::npos) << error;

  // The directory gets mode 0700 so that the permission rule is met and the file type is what the
  // message reports.
  fs::create_directory(dir_ / "link.ini");
  ::chmod((dir_ / "link.ini").c_str(), 0700);
  error.clear();
  EXPECT_FALSE(host::read_settings(dir_, s, error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

TEST_F(HostSettings, ValuesAreTakenVerbatim) {
  // One file covers several rules: a byte order mark before the first comment, section and key
  // names in another case, spaces trimmed around a value, and backslashes kept, so \n, \v and \t
  // in the path stay two characters each.
  write(dir_ / "vorel.ini",
        "\xEF\xBB\xBF; comment\n[Settings]\nGS_APPPATH = C:\\new\\vorel\\t\n"
        "gs_centerip=  10.0.0.1  \ngs_street =\n# gs_commno = 9\n",
        0644);
  // The line splits at its first equals sign and a semicolon inside a value starts no comment, so
  // the password is a=b;c in full.
  write(dir_ / "secrets.ini", "[secrets]\ngs_pwd = a=b;c\n", 0600);
  host::Settings s;
  std::string error;
  ASSERT_TRUE(host::read_settings(dir_, s, error)) << error;
  EXPECT_EQ(s.apppath.str(), "C:\\new\\vorel\\t");
  EXPECT_EQ(s.centerip.str(), "10.0.0.1");
  EXPECT_TRUE(s.street.empty());
  EXPECT_TRUE(s.commno.is_null()) << "a commented key is missing";
  EXPECT_EQ(s.pwd.str(), "a=b;c");
  // A key that does not appear reads as null, unlike gs_street above, which is present with
  // nothing after the equals sign.
  EXPECT_TRUE(s.dbkey.is_null());
  EXPECT_EQ(s.drives.at('c'), dir_) << "without [drives] C: is the installation folder";
}

// The administrator's user number is a setting whose default is the
// built-in "qorvu".
TEST_F(HostSettings, TheAdministratorsNumberIsASettingWithTheBuiltInDefault) {
  write(dir_ / "secrets.ini", "[secrets]\ngs_pwd = p\n", 0600);
  struct Case {
    const char* line;
    // A missing key gives the default, a given value replaces it, and a key present but empty
    // stays empty instead of falling back to the default.
    const char* expected;
  } cases[] = {{"", "qorvu"}, {"gs_adminno = Verwalter\n", "Verwalter"}, {"gs_adminno =\n", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write(dir_ / "vorel.ini", std::string("[settings]\ngs_commno = 1\n") + c.line, 0644);
    host::Settings s;
    std::string error;
    ASSERT_TRUE(host::read_settings(dir_, s, error)) << error;
    EXPECT_EQ(s.adminno.str(), c.expected);
    EXPECT_FALSE(s.adminno.is_null());
    // The copy folder does not exist on the first pass, so the writer has to create it. Later
    // passes write over the earlier copy.
    ASSERT_TRUE(host::write_installation_settings(dir_ / "copy", s, error)) << error;
    host::Settings back;
    ASSERT_TRUE(host::read_settings(dir_ / "copy", back, error)) << error;
    EXPECT_EQ(back.adminno.str(), c.expected) << "written and read back";
    host::apply_settings(s);
    EXPECT_EQ(host::gs_adminno.str(), c.expected);
  }
  // The last case leaves the global empty, so the default is put back for tests that run later in
  // this process.
  host::gs_adminno = pb::String("qorvu");
}

TEST_F(HostSettings, UnknownDriveIsRefused) {
  write(dir_ / "vorel.ini", "[drives]\ncc = x\n", 0644);
  write(dir_ / "secrets.ini", "[secrets]\n", 0600);
  host::Settings s;
  std::string error;
  EXPECT_FALSE(host::read_settings(dir_, s, error));
  EXPECT_EQ(error, "the settings file names an unknown drive \"cc\"");
}

TEST_F(HostSettings, LoadingSetsTheGlobalsAndMapsTheDrives) {
  std::string error;
  ASSERT_TRUE(host::write_installation_settings(dir_, sample(), error)) << error;
  ASSERT_TRUE(host::load_installation(dir_, error)) << error;
  EXPECT_EQ(host::gs_commno.str(), "3201");
  EXPECT_TRUE(host::gs_district.is_null());
  EXPECT_EQ(host::gs_pwd.str(), "pw;'=x");
  EXPECT_EQ(host::installation_dir(), dir_);
  // C: maps to dir_/c and each backslash becomes a path separator, so C:\Kestrin\data\vorel.db
  // ends up below dir_/c/Kestrin/data.
  EXPECT_EQ(pb::to_local("C:\\Kestrin\\data\\vorel.db"), dir_ / "c" / "Kestrin" / "data" / "vorel.db");
  if (!std::getenv("VOREL_REGISTRY")) {
    EXPECT_EQ(pb::registry_file(), dir_ / "registry.dat");
  }
}

// The central-service client's settings: written with their defaults by the
// installation maker's writer, read from [soap] key by key, put in force by
// loading the installation, and refused with a message when bad.
TEST_F(HostSettings, SoapSettingsComeFromTheSettingsFile) {
  std::string error;
  ASSERT_TRUE(host::write_installation_settings(dir_, sample(), error)) << error;
  host::Settings s;
  ASSERT_TRUE(host::read_settings(dir_, s, error)) << error;
  // The expected values come from a default-constructed object, so the test follows a change of
  // the defaults.
  const pb::SoapSettings defaults;
  EXPECT_EQ(s.soap.target_namespace, defaults.target_namespace);
  EXPECT_EQ(s.soap.connect_timeout_ms, defaults.connect_timeout_ms);
  EXPECT_EQ(s.soap.total_timeout_ms, defaults.total_timeout_ms);
  EXPECT_EQ(s.soap.wsdl_timeout_ms, defaults.wsdl_timeout_ms);

  // Only vorel.ini is replaced; the secrets file written above still serves. Two keys differ from
  // their fields: call_timeout_ms fills total_timeout_ms and description_timeout_ms fills
  // wsdl_timeout_ms. The values 600000 and 50 are the two ends of the accepted range.
  write(dir_ / "vorel.ini",
        "[SOAP]\nnamespace = http://sync.example.org/services/\nconnect_timeout_ms = 1500\n"
        "call_timeout_ms = 600000\ndescription_timeout_ms = 50\n",
        0644);
  ASSERT_TRUE(host::load_installation(dir_, error)) << error;
  // Copied before the reset, so the process is back on its defaults before any of the comparisons
  // below runs.
  const pb::SoapSettings now = pb::soap_settings();
  pb::reset_soap_settings();
  EXPECT_EQ(now.target_namespace, "http://sync.example.org/services/");
  EXPECT_EQ(now.connect_timeout_ms, 1500);
  EXPECT_EQ(now.total_timeout_ms, 600000);
  EXPECT_EQ(now.wsdl_timeout_ms, 50);

  // A key left out keeps its default.
  write(dir_ / "vorel.ini", "[soap]\ncall_timeout_ms = 1000\n", 0644);
  ASSERT_TRUE(host::read_settings(dir_, s, error)) << error;
  EXPECT_EQ(s.soap.target_namespace, defaults.target_namespace);
  EXPECT_EQ(s.soap.connect_timeout_ms, defaults.connect_timeout_ms);
  EXPECT_EQ(s.soap.total_timeout_ms, 1000);
}

TEST_F(HostSettings, BadSoapSettingsAreRefused) {
  write(dir_ / "secrets.ini", "[secrets]\n", 0600);
  // The tail shared by the time-out messages. It opens with the closing quote, so "49" in a case
  // is completed by it.
  const std::string ms = "\" is not a whole number of milliseconds from 50 to 600000";
  const std::string ns = "\" is not a namespace URI ending with \"/\"";
  struct Case {
    std::string line, error;
  };
  // 49 and 600001 lie just outside the range of 50 to 600000. An empty value is an error, not a
  // request for the default. The namespaces fail for a missing final slash, for being empty, for a
  // space and for a quotation mark.
  const std::vector<Case> cases = {
      {"connect_timeout_ms = 49", "the settings file's [soap] connect_timeout_ms \"49" + ms},
      {"call_timeout_ms = 600001", "the settings file's [soap] call_timeout_ms \"600001" + ms},
      {"description_timeout_ms = 5s", "the settings file's [soap] description_timeout_ms \"5s" + ms},
      {"call_timeout_ms = -5000", "the settings file's [soap] call_timeout_ms \"-5000" + ms},
      {"call_timeout_ms =", "the settings file's [soap] call_timeout_ms \"" + ms},
      {"namespace = http://tempuri.org", "the settings file's [soap] namespace \"http://tempuri.org" + ns},
      {"namespace =", "the settings file's [soap] namespace \"" + ns},
      {"namespace = http://a b/", "the settings file's [soap] namespace \"http://a b/" + ns},
      {"namespace = http://a\"b/", "the settings file's [soap] namespace \"http://a\"b/" + ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write(dir_ / "vorel.ini", "[soap]\n" + c.line + "\n", 0644);
    host::Settings s;
    std::string error;
    EXPECT_FALSE(host::read_settings(dir_, s, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(HostSettings, OversizedFilesAreRefused) {
  std::string error;
  ASSERT_TRUE(host::write_installation_settings(dir_, sample(), error)) << error;
  // A comment line of 1048576 x characters plus three more, which takes any file over 1 MB by
  // itself. Being a comment, it leaves size as the only ground for refusal.
  const std::string filler = "; " + std::string(1u << 20, 'x') + "\n";
  {
    // Appending keeps the file's 0600 mode, so the permission check does not get in first.
    std::ofstream(dir_ / "secrets.ini", std::ios::app) << filler;
    host::Settings s;
    EXPECT_FALSE(host::read_settings(dir_, s, error));
    EXPECT_EQ(error, "the secrets file " + (dir_ / "secrets.ini").string() + " is larger than 1 MB");
  }
  {
    // The secrets file is still too large here, so getting the settings file's message shows that
    // the settings file is checked first.
    std::ofstream(dir_ / "vorel.ini", std::ios::app) << filler;
    host::Settings s;
    EXPECT_FALSE(host::read_settings(dir_, s, error));
    EXPECT_EQ(error, "the settings file " + (dir_ / "vorel.ini").string() + " is larger than 1 MB");
  }
}

TEST_F(HostSettings, MissingSettingsFile) {
  host::Settings s;
  std::string error;
  EXPECT_FALSE(host::read_settings(dir_, s, error));
  EXPECT_EQ(error, "cannot read the settings file " + (dir_ / "vorel.ini").string());
}

}  // namespace
