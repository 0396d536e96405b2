// The engine's MobiLink catalog statements and its archive procedures.
#include "db_fixture.h"

namespace dbtest {
namespace {

// Runs SQL statements and procedure calls through real connections to scratch databases, then
// reads back catalog rows, files and result codes. Two fixtures share this catalog: one alters its
// synchronization rows, the other archives a business database and restores it through a second
// connection. SYSSYNC starts with four rows told apart by which key is null: a user row without
// publication, a definition without site for each of the two publications, and one subscription
// with both. The site name contains a double quote, so statements must quote it. BackupFlag starts
// at 4, which lets a later value show that a change travelled.
const char* kCatalog =
    "INSERT INTO SYSPUBLICATION (publication_id, publication_name) VALUES (1, 'pub_vorel');"
    "INSERT INTO SYSPUBLICATION (publication_id, publication_name) VALUES (2, 'pub_down');"
    "INSERT INTO SYSSYNC (publication_id, site_name, server_conn_type, server_connect) "
    "  VALUES (NULL, '32\"01', 'TCPIP', 'host=old;port=1');"
    "INSERT INTO SYSSYNC (publication_id, site_name, option) VALUES (1, NULL, 'sv=ver0;xx=1');"
    "INSERT INTO SYSSYNC (publication_id, site_name) VALUES (2, NULL);"
    "INSERT INTO SYSSYNC (publication_id, site_name, progress) VALUES (1, '32\"01', 5);"
    "CREATE TABLE TS_SysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);"
    "INSERT INTO TS_SysInit VALUES ('3201', 4);";

// Holds one connection in autocommit mode, so a statement that wrongly succeeded would be stored
// at once and show up in the later reads. The pending-change test switches autocommit off for
// itself.
class dbAlterSynchronization : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    // The catalog replaces the default schema, so table T does not exist here. This call also
    // registers the data source, so it has to come before connect.
    make_db("vorel", "vorel", {pb::db::kProcBackup}, kCatalog);
    t_ = connect("vorel");
    ASSERT_EQ(t_->SQLCode, 0);
    t_->SetAutoCommit(true);
  }
  // Gives the first matching row as type, address and options in that order, or an empty vector
  // when nothing matches. The query has no ordering, so the condition must single out one row;
  // callers that index the result directly rely on a match.
  std::vector<pb::Value> row(const std::string& where) {
    std::vector<std::vector<pb::Value>> rows;
    t_->SelectRows("SELECT server_conn_type, server_connect, option FROM SYSSYNC WHERE " + where,
                   {}, rows);
    return rows.empty() ? std::vector<pb::Value>{} : rows.front();
  }
  std::unique_ptr<pb::Transaction> t_;
};

TEST_F(dbAlterSynchronization, PublicationStatementRepointsThePublicationDefinition) {
  // The definition starts with options sv=ver0;xx=1 and no type or address. The statement
  // separates options with commas and quotes their values, while the stored text uses semicolons
  // and no quotes. So sv becomes ver1 in first place, xx=1 keeps second place, and sa, st and uo
  // are appended in statement order.
  t_->Execute("ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorel TYPE 'TCPIP' ADDRESS "
              "'host=10.1.2.3;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'");
  ASSERT_EQ(t_->SQLCode, 0) << t_->SQLErrText;
  // The null test on site_name is needed because the user's subscription also has publication_id
  // 1.
  auto r = row("publication_id = 1 AND site_name IS NULL");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].as_string(), "TCPIP");
  EXPECT_EQ(r[1].as_string(), "host=10.1.2.3;port=2439");
  // Options merge: a named option changes in place, the others stay.
  EXPECT_EQ(r[2].as_string(), "sv=ver1;xx=1;sa=OFF;st=ON;uo=ON");
}

TEST_F(dbAlterSynchronization, UserStatementWithQuotedIdentifier) {
  // Inside a quoted identifier a doubled quote stands for one quote, so this names the site 32"01
  // of the catalog.
  t_->Execute("ALTER SYNCHRONIZATION USER \"32\"\"01\" TYPE 'TCPIP' ADDRESS 'host=h.example;port=99'");
  ASSERT_EQ(t_->SQLCode, 0) << t_->SQLErrText;
  auto r = row("publication_id IS NULL");
  EXPECT_EQ(r[1].as_string(), "host=h.example;port=99");
  EXPECT_TRUE(r[2].is_null()) << "the user statement sets no options";
}

TEST_F(dbAlterSynchronization, UserSubscriptionStatement) {
  // FOR narrows the statement to the row that has both this publication and this user. That row
  // starts without options, so the result is just the four named here, with no xx taken over from
  // the publication's definition.
  t_->Execute("ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorel FOR \"32\"\"01\" TYPE 'TCPIP' "
              "ADDRESS 'host=1.2.3.4;port=80' option sv='ver1',sa='OFF',st='ON',ds='ON'");
  ASSERT_EQ(t_->SQLCode, 0) << t_->SQLErrText;
  auto r = row("publication_id = 1 AND site_name IS NOT NULL");
  EXPECT_EQ(r[0].as_string(), "TCPIP");
  EXPECT_EQ(r[1].as_string(), "host=1.2.3.4;port=80");
  EXPECT_EQ(r[2].as_string(), "sv=ver1;sa=OFF;st=ON;ds=ON");
  // The publication's own definition is a different row and is untouched.
  EXPECT_EQ(row("publication_id = 1 AND site_name IS NULL")[2].as_string(), "sv=ver0;xx=1");
}

TEST_F(dbAlterSynchronization, RefusedStatementsFailAndChangeNothing) {
  // Names that don't exist, pairs that don't exist and malformed text are all covered. In the
  // pub_down case both the publication and the user are known, but no row joins them. Several
  // malformed statements begin with a valid user and address, so applying clauses before the whole
  // text is parsed would be noticed below.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown publication",
       "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_nosuch TYPE 'TCPIP' ADDRESS 'host=a;port=1'"},
      {"unknown user", "ALTER SYNCHRONIZATION USER \"9999\" TYPE 'TCPIP' ADDRESS 'host=a;port=1'"},
      {"unknown subscription (user without it)",
       "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_down FOR \"32\"\"01\" TYPE 'TCPIP' ADDRESS "
       "'host=a;port=1'"},
      {"subscription for an unknown user",
       "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorel FOR \"3202\" ADDRESS 'host=a;port=1'"},
      {"unterminated text", "ALTER SYNCHRONIZATION USER \"32\"\"01\" ADDRESS 'host=a;port=1"},
      {"unknown clause", "ALTER SYNCHRONIZATION USER \"32\"\"01\" SERVER 'x'"},
      {"no clause", "ALTER SYNCHRONIZATION USER \"32\"\"01\""},
      {"clause twice",
       "ALTER SYNCHRONIZATION USER \"32\"\"01\" ADDRESS 'host=a;port=1' ADDRESS 'host=b;port=2'"},
      {"unknown type", "ALTER SYNCHRONIZATION USER \"32\"\"01\" TYPE 'CARRIERPIGEON'"},
      {"trailing garbage",
       "ALTER SYNCHRONIZATION USER \"32\"\"01\" ADDRESS 'host=a;port=1'; DELETE FROM SYSSYNC"},
      {"bad option list",
       "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorel OPTION sv='ver1',"},
      {"not a form at all", "ALTER SYNCHRONIZATION PUBLICATION pub_vorel"},
  };
  for (const auto& [name, sql] : cases) {
    SCOPED_TRACE(name);
    t_->Execute(sql);
    EXPECT_LT(t_->SQLCode, 0);
    EXPECT_FALSE(t_->SQLErrText.empty());
  }
  // The user row is the target of most malformed cases, so a partly applied one would leave host=a
  // here. The row count catches a subscription created on the fly or the trailing DELETE being
  // run.
  EXPECT_EQ(row("publication_id IS NULL")[1].as_string(), "host=old;port=1");
  pb::Long n;
  t_->SelectInto("SELECT count(*) FROM SYSSYNC", {}, {&n});
  EXPECT_EQ(n, 4);
}

TEST_F(dbAlterSynchronization, WithoutAutoCommitTheChangeStaysPending) {
  // With autocommit off the catalog change belongs to the open transaction like any other update,
  // so the rollback brings the old address back.
  t_->SetAutoCommit(false);
  t_->Execute("ALTER SYNCHRONIZATION USER \"32\"\"01\" ADDRESS 'host=new;port=2'");
  ASSERT_EQ(t_->SQLCode, 0);
  t_->Rollback();
  EXPECT_EQ(row("publication_id IS NULL")[1].as_string(), "host=old;port=1");
}

// ---------------------------------------------------------------- archives

class dbArchive : public DbFixture {
 protected:
  // Each database gets a different archive procedure, so a call must go through the connection
  // whose database carries it. Restores can therefore run on one connection while the files belong
  // to the other database.
  void SetUp() override {
    DbFixture::SetUp();
    make_db("vorel", "vorel", {pb::db::kProcBackup}, kCatalog);
    make_db("vorelres", "vorelres", {pb::db::kProcResBackup},
            "CREATE TABLE TS_ResSysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);"
            "INSERT INTO TS_ResSysInit VALUES ('3201', 4);");
    biz_ = connect("vorel");
    res_ = connect("vorelres");
    ASSERT_EQ(biz_->SQLCode, 0);
    ASSERT_EQ(res_->SQLCode, 0);
  }
  // Puts a path into the form the procedures expect, with each backslash written twice: C:\bak
  // becomes C:\\bak.
  static std::string doubled(std::string s) {
    std::string out;
    for (char c : s) {
      out += c;
      if (c == '\\') out += '\\';
    }
    return out;
  }
  // The meaning of the two paths depends on the flag. With 1, filepath is the archive root and
  // filename stays empty; with 2, filepath is the database file to create and filename is the
  // archive root. The root is given without the .1 that the archive file carries. Paths are passed
  // on unchanged, so the caller does the doubling.
  void call(pb::Transaction& t, const char* proc, int flag, const std::string& filepath,
            const std::string& filename) {
    t.CallProcedure(proc, {{"flag", flag}, {"filepath", filepath}, {"filename", filename}});
  }
  std::unique_ptr<pb::Transaction> biz_, res_;
};

TEST_F(dbArchive, PendingPairingMarkTravelsThroughBackupAndRestore) {
  // The pairing mark is written without a commit, then the archive is made.
  biz_->Execute("UPDATE TS_SysInit SET BackupFlag = ?", {5});
  ASSERT_EQ(biz_->SQLCode, 0);
  // Without an open transaction at this point, the later check that the backup ended it would
  // prove nothing.
  ASSERT_TRUE(biz_->connection()->in_transaction());
  const std::string root = "C:\\bak\\mbak_3201_2026122001";
  call(*biz_, "dp_dbbackup", 1, doubled(root), "");
  ASSERT_NE(biz_->SQLCode, -1) << biz_->SQLErrText;
  EXPECT_TRUE(fs::exists(local("bak/mbak_3201_2026122001.1")));
  EXPECT_FALSE(biz_->connection()->in_transaction()) << "the backup committed the mark";

  // Restored through the other database's connection into the staging folder.
  call(*res_, "dp_res_dbbackup", 2, doubled("C:\\app\\backup\\vorel.db"), doubled(root));
  ASSERT_NE(res_->SQLCode, -1) << res_->SQLErrText;
  EXPECT_TRUE(fs::exists(local("app/backup/vorel.db")));
  EXPECT_TRUE(fs::exists(local("app/backup/vorel.log")));

  // The restored file keeps the credentials of its source, so the default ones of connect open it
  // once a data source points there.
  register_dsn("vrbackup", "C:\\app\\backup\\vorel.db");
  auto copy = connect("vrbackup");
  ASSERT_EQ(copy->SQLCode, 0) << copy->SQLErrText;
  pb::Long mark = 0;
  // The catalog wrote 4 and the uncommitted update wrote 5, so reading 5 shows that the pending
  // value reached the archive.
  copy->SelectInto("SELECT backupflag FROM ts_sysinit WHERE commno = ?", {"3201"}, {&mark});
  EXPECT_EQ(copy->SQLCode, 0);
  EXPECT_EQ(mark, 5);
  // The copy is a database of its own: it does not pair with the live log.
  EXPECT_NE(copy->connection()->generation(), biz_->connection()->generation());
  // The copy is closed before its log is swapped. The restored log must also be removed first,
  // because copy_file without options fails on an existing target.
  copy->Disconnect();
  fs::remove(local("app/backup/vorel.log"));
  fs::copy_file(local("app/data/vorel.log"), local("app/backup/vorel.log"));
  EXPECT_EQ(connect("vrbackup")->SQLCode, -1) << "a mixed pair never opens";
}

// Here the archive file itself is put in the database's place, without a restore, next to the log
// of the database it came from.
TEST_F(dbArchive, AnArchiveNeverOpensAsADatabaseBesideALiveLog) {
  call(*biz_, "dp_dbbackup", 1, doubled("C:\\bak\\mbak_3201_2026122001"), "");
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  fs::copy_file(local("bak/mbak_3201_2026122001.1"), local("app/backup/vorel.db"));
  fs::copy_file(local("app/data/vorel.log"), local("app/backup/vorel.log"));
  register_dsn("vrbackup", "C:\\app\\backup\\vorel.db");
  EXPECT_EQ(connect("vrbackup")->SQLCode, -1);
}

TEST_F(dbArchive, BackupRefusesToOverwriteAnArchive) {
  const std::string root = "C:\\bak\\mbak_3201_2026122001";
  // Any file under the archive's final name blocks the backup, whatever it contains. Reading the
  // text back shows that it was neither truncated nor replaced.
  std::ofstream(local("bak/mbak_3201_2026122001.1")) << "earlier archive";
  call(*biz_, "dp_dbbackup", 1, doubled(root), "");
  EXPECT_EQ(biz_->SQLCode, -1);
  std::ifstream in(local("bak/mbak_3201_2026122001.1"));
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "earlier archive");
}

TEST_F(dbArchive, RestoreRefusesAnExistingTargetAndLeavesIt) {
  const std::string root = "C:\\bak\\rbak_3201_2026122001";
  call(*res_, "dp_res_dbbackup", 1, doubled(root), "");
  ASSERT_EQ(res_->SQLCode, 0) << res_->SQLErrText;
  // Only the log of the target pair exists, not the database file. That alone must stop the
  // restore, since a new database beside a foreign log would be a mixed pair.
  std::ofstream(local("app/backup/vorelres.log")) << "stale";
  call(*biz_, "dp_dbbackup", 2, doubled("C:\\app\\backup\\vorelres.db"), doubled(root));
  EXPECT_EQ(biz_->SQLCode, -1);
  EXPECT_FALSE(fs::exists(local("app/backup/vorelres.db")));
  EXPECT_TRUE(fs::exists(local("app/backup/vorelres.log")));
}

TEST_F(dbArchive, FailuresGiveMinusOne) {
  const std::string ok_root = doubled("C:\\bak\\mbak_3201_2026122002");
  struct Case {
    const char* name;
    const char* proc;
    int flag;
    std::string filepath, filename;
  };
  // Paths are already in doubled form. The wrong procedure and the bad flag use ok_root, a
  // writable place, so the path gives no reason for those calls to fail.
  const std::vector<Case> cases = {
      {"procedure of the other database", "dp_res_dbbackup", 1, ok_root, ""},
      {"unknown procedure", "dp_nosuch", 1, ok_root, ""},
      {"missing folder", "dp_dbbackup", 1, doubled("C:\\nosuch\\mbak_3201_2026122001"), ""},
      {"unmapped drive", "dp_dbbackup", 1, doubled("Q:\\bak\\mbak_3201_2026122001"), ""},
      {"network path", "dp_dbbackup", 1, doubled("\\\\server\\share\\mbak"), ""},
      {"flag 3", "dp_dbbackup", 3, ok_root, ""},
      {"restore of a missing archive", "dp_dbbackup", 2, doubled("C:\\app\\backup\\x.db"),
       doubled("C:\\bak\\nosuch")},
      {"restore into a missing folder", "dp_dbbackup", 2, doubled("C:\\nosuch\\x.db"), ok_root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    call(*biz_, c.proc, c.flag, c.filepath, c.filename);
    EXPECT_EQ(biz_->SQLCode, -1);
  }
  // No call in the table may leave a file behind: ok_root would have produced the .1 archive, and
  // the restore of the missing archive would have produced x.db.
  EXPECT_FALSE(fs::exists(local("bak/mbak_3201_2026122002.1")));
  EXPECT_FALSE(fs::exists(local("app/backup/x.db")));
}

TEST_F(dbArchive, RestoreOfSomethingThatIsNoArchiveFailsAndCleansUp) {
  // The file exists under the name the restore looks for, so the refusal has to come from its
  // content and not from a missing archive.
  std::ofstream(local("bak/mbak_3201_2026122009.1")) << std::string(8192, 'x');
  call(*res_, "dp_res_dbbackup", 2, doubled("C:\\app\\backup\\vorel.db"),
       doubled("C:\\bak\\mbak_3201_2026122009"));
  EXPECT_EQ(res_->SQLCode, -1);
  EXPECT_FALSE(fs::exists(local("app/backup/vorel.db")));
  EXPECT_FALSE(fs::exists(local("app/backup/vorel.log")));
}

TEST_F(dbArchive, SingleBackslashesAreTakenAsTheyAre) {
  // The path is un-doubled once only: "\\\\" (two in procedure form) is one
  // backslash, a lone one stays. Both name the same folder here.
  call(*biz_, "dp_dbbackup", 1, "C:\\bak\\\\mbak_single", "");
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  EXPECT_TRUE(fs::exists(local("bak/mbak_single.1")));
  // Four backslashes become two and the lone one stays. Repeating the step until nothing changed
  // would leave a single one and damage paths that begin with two.
  EXPECT_EQ(pb::db::undouble_backslashes("a\\\\\\\\b\\c"), "a\\\\b\\c");
}

TEST_F(dbArchive, ArchiveLeavesNoSideFiles) {
  call(*biz_, "dp_dbbackup", 1, doubled("C:\\bak\\mbak_x"), "");
  ASSERT_EQ(biz_->SQLCode, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(local("bak"))) names.push_back(e.path().filename());
  // The folder starts empty, so comparing the full listing catches any journal or temporary file,
  // whatever its name.
  EXPECT_EQ(names, (std::vector<std::string>{"mbak_x.1"}));
}

}  // namespace
}  // namespace dbtest
