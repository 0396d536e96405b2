// The installation maker's output, opened the way the host opens it, and the
// host's transaction slots.
#include <sys/stat.h>

#include <fstream>

#include "db_fixture.h"
#include "host/globals.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "installer.h"
#include "platform/guard.h"
#include "support/temp_dir.h"

namespace dbtest {
namespace {

// Registry key whose VorelNet and VrresNet values hold what the installer got in
// Options::vorel_net and vrres_net; a default installation has "0" in both.
const char* kRoleKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel";

// Each test works in a temporary folder of its own, but the host's transaction slots, the registry
// file, the drive map and the busy timeout belong to the process, so TearDown has to put them
// back.
class dbInstaller : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("vorel-insttest-");
    // With no busy wait, a statement that meets a lock fails at once instead of holding up the
    // test run.
    pb::db::set_busy_timeout_ms(0);
  }
  void TearDown() override {
    // The slots are emptied first, so that the database files are closed before their folder is
    // removed below.
    host::disconnect_transactions();
    // Loading an installation leaves the registry file and drive map in place for the whole
    // process; cleared here, they cannot lead the next test into the removed folder.
    pb::set_registry_file({});
    pb::clear_drive_map();
    pb::db::set_busy_timeout_ms(pb::db::kDefaultBusyTimeoutMs);
    std::error_code ec;
    // The overload with an error code does not throw, so a leftover file cannot turn a passed test
    // into a failed one.
    fs::remove_all(dir_, ec);
  }

  // Takes the options by value, so setting dir does not reach the caller's copy. It expects
  // success; tests of a refusal therefore call vorel_install::install directly.
  vorel_install::Result install(vorel_install::Options o, const std::string& sub = "inst") {
    o.dir = dir_ / sub;
    auto r = vorel_install::install(o);
    EXPECT_TRUE(r.ok) << r.error;
    return r;
  }

  // Loads the installation's settings and connects sqlca and photosqlca.
  void open(const std::string& sub = "inst") {
    // Loading comes first because connecting uses the settings it fills in, such as gs_pwd. A
    // failed ASSERT leaves only this helper: the test records the failure and goes on after the
    // call.
    std::string error;
    ASSERT_TRUE(host::load_installation(dir_ / sub, error)) << error;
    ASSERT_TRUE(host::connect_transactions(&error)) << error;
  }

  // The console's definition check: exactly one SYSSYNC row without a
  // publication, at least one publication, and as many rows with a
  // publication and a site name as there are publications.
  static bool definition_complete(pb::Transaction& t) {
    // In a default business database this finds one user row, six publications and six
    // subscription rows that name both a publication and a site, so 6 == 6 passes.
    pb::Long users = 0, pubs = 0, subs = 0;
    t.SelectInto("SELECT count(*) FROM SYSSYNC WHERE publication_id IS NULL", {}, {&users});
    if (t.SQLCode < 0 || !(users == 1)) return false;
    t.SelectInto("SELECT count(*) FROM SYSPUBLICATION", {}, {&pubs});
    // Without this check a database with no publications and no subscriptions would pass the last
    // comparison as 0 == 0.
    if (t.SQLCode < 0 || pubs == 0) return false;
    t.SelectInto(
        "SELECT count(*) FROM SYSSYNC WHERE publication_id IS NOT NULL AND site_name IS NOT NULL",
        {}, {&subs});
    return t.SQLCode >= 0 && subs == pubs.value();
  }

  // Reads in binary so that secrets are compared byte for byte; a file that cannot be opened gives
  // an empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Parent of all the installations a test makes, each in its own subfolder; TearDown removes the
  // whole tree.
  fs::path dir_;
};

TEST_F(dbInstaller, OutputOpensAndPassesTheDefinitionCheck) {
  auto r = install({});
  open();
  EXPECT_EQ(host::gs_apppath, "C:\\Kestrin");
  EXPECT_EQ(host::gs_commno, "3201");
  EXPECT_TRUE(definition_complete(host::sqlca()));
  EXPECT_TRUE(definition_complete(host::photosqlca()));

  pb::String ip, port, version;
  // Starts at a value the row does not hold: a read that finds nothing leaves its targets alone,
  // so the 0 expected below can only come from the database.
  pb::Long mark = -1;
  host::sqlca().SelectInto(
      "SELECT CenterIp, CenterPort, SystemVersion, BackupFlag FROM TS_SysInit WHERE CommNo = ?",
      {host::gs_commno}, {&ip, &port, &version, &mark});
  ASSERT_EQ(host::sqlca().SQLCode, 0) << host::sqlca().SQLErrText;
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, "8080");
  EXPECT_EQ(version, "1.0.0");
  EXPECT_EQ(mark, 0);
  pb::String folder;
  host::sqlca().SelectInto("SELECT ParmValue FROM TS_GlobalParm WHERE ParmId = 4", {}, {&folder});
  EXPECT_EQ(folder, "C:\\Kestrin\\DBBak");
  // The parameter holds a drive path, which can be looked up only after open() has loaded the
  // installation.
  EXPECT_TRUE(pb::DirectoryExists(folder));
  // Every table the module reads is there with its demo row.
  for (const char* sql : {"SELECT DownFlag FROM TS_Mobilink", "SELECT GainScore FROM TS_DataQuality",
                          "SELECT nettype FROM ts_netcondition", "SELECT netstatus FROM ts_nettype"}) {
    pb::String v;
    host::sqlca().SelectInto(sql, {}, {&v});
    // 0 means that a row was read; an empty table would give 100 and a missing table -1.
    EXPECT_EQ(host::sqlca().SQLCode, 0) << sql;
  }
  pb::String note;
  host::photosqlca().SelectInto("SELECT DataBaseNote FROM TS_ResSysInit WHERE CommNo = ?",
                                {host::gs_commno}, {&note});
  EXPECT_EQ(note, "当前资料库的版本");
  pb::Long down = 0;
  host::photosqlca().SelectInto("SELECT DownFlag FROM TS_ResMobiLink", {}, {&down});
  EXPECT_EQ(down, 1);
  // The clock check's reads find the community's last download time.
  pb::NullableDateTime last;
  host::sqlca().SelectInto(
      "SELECT last_download_time FROM SYSSYNC WHERE publication_id = 6 AND site_name = ?",
      {host::gs_commno}, {&last});
  EXPECT_EQ(host::sqlca().SQLCode, 0);
  // SQLCode 0 would also result from a row whose time is null, so the value is checked separately.
  EXPECT_FALSE(last.is_null());

  // Files and registry as the module finds them.
  for (const char* f : {"data\\vorel.db", "data\\vorel.log", "data\\vorelres.db",
                        "data\\vorelres.log", "Kestrin.chm", "logo.ico", "BMP\\cb_sync.bmp",
                        "bmp\\cb_netcondition.bmp", "bmp\\dbbackup.jpg", "bmp\\coffee01.gif"})
    EXPECT_TRUE(pb::FileExists(host::gs_apppath + "\\" + f)) << f;
  pb::String v;
  EXPECT_EQ(pb::RegistryGet(kRoleKey, "VorelNet", v), 1);
  EXPECT_EQ(v, "0");
  EXPECT_EQ(pb::RegistryGet("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources",
                            "vorelres", v), 1);
  EXPECT_EQ(v, "Adaptive Server Anywhere 9.0");
  EXPECT_EQ(pb::RegistryGet("HKEY_LOCAL_MACHINE\\SOFTWARE\\Sybase\\Adaptive Server Anywhere\\9.0",
                            "Location", v), 1);

  // The secrets are in the private secrets file only.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "inst" / "secrets.ini").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* f : {"vorel.ini", "registry.dat"}) {
    const std::string text = slurp(dir_ / "inst" / f);
    // The test chose no secrets itself, so it searches for those reported in the Result. An empty
    // one would be found at position 0 and fail here as well.
    EXPECT_EQ(text.find(r.pwd), std::string::npos) << f;
    EXPECT_EQ(text.find(r.dbkey), std::string::npos) << f;
  }
}

TEST_F(dbInstaller, TheRepointingBatchOfBothDatabasesSucceeds) {
  install({});
  open();
  // Runs the batch in three steps: each publication without a user, then the user, then each
  // publication again for that user. The second member of a pair is the option that differs
  // between publications, uo or ds.
  auto run = [](pb::Transaction& t, const std::vector<std::pair<const char*, const char*>>& pubs) {
    // The quote around the address is left open on purpose; each statement closes it before adding
    // its own options.
    const std::string addr = " TYPE 'TCPIP' ADDRESS 'host=10.0.0.5;port=2439";
    // A name made of digits is not a plain SQL identifier, so it needs the double quotes.
    const std::string user = "\"3201\"";
    // With autocommit on, each ALTER takes effect by itself, so the Commit at the end has nothing
    // pending.
    t.SetAutoCommit(true);
    for (const auto& [pub, dir] : pubs) {
      t.Execute("ALTER SYNCHRONIZATION SUBSCRIPTION TO " + std::string(pub) + addr +
                "' option sv='ver1',sa='OFF',st='ON'," + dir);
      EXPECT_EQ(t.SQLCode, 0) << pub << ": " << t.SQLErrText;
    }
    t.Execute("ALTER SYNCHRONIZATION USER " + user + addr + "'");
    EXPECT_EQ(t.SQLCode, 0) << t.SQLErrText;
    for (const auto& [pub, dir] : pubs) {
      t.Execute("ALTER SYNCHRONIZATION SUBSCRIPTION TO " + std::string(pub) + " FOR " + user + addr +
                "' option sv='ver1',sa='OFF',st='ON'," + dir);
      EXPECT_EQ(t.SQLCode, 0) << pub << ": " << t.SQLErrText;
    }
    t.SetAutoCommit(false);
    t.Commit();
  };
  run(host::sqlca(), {{"pub_vorel", "uo='ON'"},
                      {"pub_down", "ds='ON'"},
                      {"pub_report_upload", "uo='ON'"},
                      {"pub_report_download", "ds='ON'"},
                      {"pub_vorelvote", "uo='ON'"},
                      {"pub_ts_mobilink", "ds='ON'"}});
  run(host::photosqlca(),
      {{"pub_vorelres", "uo='ON'"}, {"pub_resdown", "ds='ON'"}, {"pub_res_mobilink", "ds='ON'"}});
  pb::Long n = 0;
  host::sqlca().SelectInto("SELECT count(*) FROM SYSSYNC WHERE server_connect = ?",
                           {"host=10.0.0.5;port=2439"}, {&n});
  // Six rows from the statements without a user, one for the user and six for the user's
  // subscriptions: 6 + 1 + 6 = 13.
  EXPECT_EQ(n, 13);
  host::photosqlca().SelectInto("SELECT count(*) FROM SYSSYNC WHERE server_connect = ?",
                                {"host=10.0.0.5;port=2439"}, {&n});
  // The same sum with three publications: 3 + 1 + 3 = 7.
  EXPECT_EQ(n, 7);
}

TEST_F(dbInstaller, ScenarioOptions) {
  struct Case {
    const char* name;
    // Changes default options in place, so a case names only what differs from a plain
    // installation.
    std::function<void(vorel_install::Options&)> set;
    const char* vorelnet;
    const char* vrresnet;
    // What definition_complete must return for sqlca and for photosqlca; the two definitions can
    // be left out independently.
    bool business_defined, resource_defined;
    const char* commno;
    const char* version;
  };
  const std::vector<Case> cases = {
      {"network client", [](auto& o) { o.vorel_net = o.vrres_net = "2"; }, "2", "2", true, true,
       "3201", "1.0.0"},
      {"service workstation", [](auto& o) { o.vorel_net = o.vrres_net = "1"; }, "1", "1", true,
       true, "3201", "1.0.0"},
      {"no definition in the resource database",
       [](auto& o) { o.sync_definition_vorelres = false; }, "0", "0", true, false, "3201", "1.0.0"},
      {"no definition at all",
       [](auto& o) { o.sync_definition_vorel = o.sync_definition_vorelres = false; }, "0", "0",
       false, false, "3201", "1.0.0"},
      {"another community", [](auto& o) { o.commno = "4405"; }, "0", "0", true, true, "4405",
       "1.0.0"},
      {"older product version", [](auto& o) { o.system_version = "0.9.0"; }, "0", "0", true, true,
       "3201", "0.9.0"},
  };
  // Every case needs a new subfolder, since the installer refuses a folder that already holds an
  // installation.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorel_install::Options o;
    c.set(o);
    const std::string sub = "inst" + std::to_string(n++);
    install(o, sub);
    open(sub);
    pb::String v;
    pb::RegistryGet(kRoleKey, "VorelNet", v);
    EXPECT_EQ(v, c.vorelnet);
    pb::RegistryGet(kRoleKey, "VrresNet", v);
    EXPECT_EQ(v, c.vrresnet);
    EXPECT_EQ(definition_complete(host::sqlca()), c.business_defined);
    EXPECT_EQ(definition_complete(host::photosqlca()), c.resource_defined);
    pb::String version;
    host::sqlca().SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?", {c.commno},
                             {&version});
    EXPECT_EQ(version, c.version);
    // The rows for the site come with the definition, so they are counted only where the case
    // keeps it.
    if (c.business_defined) {
      pb::Long subs = 0;
      host::sqlca().SelectInto("SELECT count(*) FROM SYSSYNC WHERE site_name = ?", {c.commno},
                               {&subs});
      EXPECT_EQ(subs, 7) << "the user and its six subscriptions";
    }
    // Frees both slots before the next case connects them to another installation.
    host::disconnect_transactions();
  }
}

TEST_F(dbInstaller, NeverOverwritesAnInstallation) {
  install({});
  vorel_install::Options o;
  o.dir = dir_ / "inst";
  // Calls the installer directly, because the fixture's install() would report the expected
  // refusal as a failure.
  auto again = vorel_install::install(o);
  EXPECT_FALSE(again.ok);
  EXPECT_FALSE(again.error.empty());
}

// A password or key goes into the secrets file and must come back byte for
// byte, or the host's connect fails on every start: what the file can keep
// connects with exactly that secret; what it cannot keep (a blank or tab at
// either end, a line break) is refused before anything is laid out.
TEST_F(dbInstaller, SecretsAreKeptByteForByteOrRefusedBeforeAnythingIsLaidOut) {
  struct Case {
    // Also used as the name of the case's subfolder, hence the underscores.
    const char* name;
    std::string pwd, key;
    std::string error;  // empty: the installation opens with these secrets
  };
  // The kept secrets hold characters with a meaning in a connect string, such as ; = ' and braces,
  // or bytes that are not valid UTF-8: 0xff never occurs there, and 0xc3 may not be followed by
  // 0x28.
  const std::vector<Case> cases = {
      {"inner_blanks_and_signs", "a b;c=d'e\"f", "{k}} \\x", ""},
      {"not_utf8", std::string("p\xff\xfe\x80w"), std::string("\xc3\x28key"), ""},
      {"leading_blank", " pw", "key", "the database password begins or ends with a blank or a tab, which the secrets file cannot keep"},
      {"trailing_tab", "pw", "key\t", "the database key begins or ends with a blank or a tab, which the secrets file cannot keep"},
      {"line_break", "p\nw", "key", "the database password holds a line break, which the secrets file cannot keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorel_install::Options o;
    o.dir = dir_ / c.name;
    o.pwd = c.pwd;
    o.dbkey = c.key;
    auto r = vorel_install::install(o);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
      EXPECT_FALSE(fs::exists(o.dir)) << "nothing is laid out";
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    open(c.name);
    EXPECT_EQ(host::gs_pwd.str(), c.pwd);
    EXPECT_EQ(host::gs_dbkey.str(), c.key);
    // Being connected shows that the secrets also got through the connect string unchanged, beyond
    // merely being read back from the file.
    EXPECT_TRUE(host::sqlca().connected());
    host::disconnect_transactions();
  }
}

TEST_F(dbInstaller, LinksTheStandInClientWhenGiven) {
  const fs::path prog = dir_ / "dbmlsync";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // installer looks for it.
  std::ofstream(prog) << "#!/bin/sh\n";
  vorel_install::Options o;
  o.dbmlsync_program = prog;
  auto r = install(o);
  // fs::exists follows links, so a link to a missing target would fail here.
  EXPECT_TRUE(fs::exists(r.app_dir / "dbmlsync.exe"));
  o.dbmlsync_program = dir_ / "missing";
  // A new folder, so that the missing program is the reason for the refusal and not an
  // installation already there.
  o.dir = dir_ / "other";
  EXPECT_FALSE(vorel_install::install(o).ok);
}

TEST_F(dbInstaller, ReplacedPhotosqlcaIsDisconnectedOnceUnused) {
  install({});
  open();
  // A second owner besides the slot; as long as it lives, the replaced transaction counts as in
  // use.
  auto old = host::photosqlca_ptr();
  ASSERT_TRUE(old->connected());
  auto fresh = std::make_shared<pb::Transaction>();
  fresh->DBMS = "ODBC";
  fresh->DBParm = host::make_dbparm("vorelres");
  fresh->Connect();
  ASSERT_EQ(fresh->SQLCode, 0) << fresh->SQLErrText;
  host::set_photosqlca(fresh);
  EXPECT_EQ(&host::photosqlca(), fresh.get());
  // This pass must skip the old transaction, because the test still holds it.
  host::reap_retired_transactions();
  EXPECT_TRUE(old->connected()) << "still used by someone";
  // After the reset only this plain pointer is left, so the last check relies on reaping to
  // disconnect the transaction without destroying it.
  pb::Transaction* raw = old.get();
  old.reset();
  host::reap_retired_transactions();
  EXPECT_FALSE(raw->connected()) << "disconnected, but the object stays valid";
}

TEST_F(dbInstaller, ConnectFailureNamesTheDataSourceButNoSecret) {
  auto r = install({});
  std::string error;
  ASSERT_TRUE(host::load_installation(dir_ / "inst", error)) << error;
  // Set after loading, which would overwrite it with the stored password, and before connecting,
  // which uses it.
  host::gs_pwd = "wrong-password";
  EXPECT_FALSE(host::connect_transactions(&error));
  EXPECT_NE(error.find("vorel"), std::string::npos);
  EXPECT_EQ(error.find("wrong-password"), std::string::npos);
  EXPECT_FALSE(host::sqlca().connected());
}

// The library alone (no program's guard in this process) under umask 000:
// every folder it makes is 0700 and every file 0600; a folder that was
// there before is left as it was; the installation marked for tests says
// so in its settings, and loading it switches the test facilities on.
TEST_F(dbInstaller, ModesOfTheirOwnWhateverTheUmask) {
  fs::create_directories(dir_ / "given");
  // Set explicitly, because the mode create_directories gives depends on the umask in force.
  fs::permissions(dir_ / "given", fs::perms::all, fs::perm_options::replace);
  // A umask of 0 takes no bits away, so a file made without an explicit mode would show up as too
  // open. It applies to the whole process and is put back before the first ASSERT that could leave
  // the test.
  const mode_t previous = ::umask(0);
  vorel_install::Options o;
  o.test_facilities = true;
  vorel_install::Result fresh = install(o, "fresh");
  vorel_install::Result given = install({}, "given");
  ::umask(previous);
  ASSERT_TRUE(fresh.ok && given.ok);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself and not at a link's target. If it fails, the result is
    // 07777, which matches none of the expected modes.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  EXPECT_EQ(mode(dir_ / "given"), 0777u) << "the caller's folder is the caller's";
  EXPECT_EQ(mode(dir_ / "fresh"), 0700u);
  for (const char* top : {"fresh", "given"}) {
    for (auto it = fs::recursive_directory_iterator(dir_ / top); it != fs::end(it); ++it) {
      // A link's own mode says nothing about access to its target.
      if (it->is_symlink()) continue;
      EXPECT_EQ(mode(it->path()), it->is_directory() ? 0700u : 0600u) << it->path();
    }
  }
  EXPECT_NE(slurp(dir_ / "fresh" / "vorel.ini").find("\n[test]\nfacilities = 1\n"),
            std::string::npos);
  EXPECT_EQ(slurp(dir_ / "given" / "vorel.ini").find("[test]"), std::string::npos);
  open("fresh");
  EXPECT_TRUE(pb::test_facilities_enabled());
  host::disconnect_transactions();
  // Loading the second installation must also switch off what the first one switched on, as the
  // setting outlives the disconnect.
  open("given");
  EXPECT_FALSE(pb::test_facilities_enabled());
}

}  // namespace
}  // namespace dbtest
