// Transaction objects over the engine: connect, reads, writes, autocommit,
// locks.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db_fixture.h"
#include "platform/db/engine_internal.h"

namespace dbtest {
namespace {

// ---------------------------------------------------------------- DBParm

struct DbParmCase {
  const char* name;
  std::string text;
  bool ok;
  // Compared only when ok is true; rows for refused texts leave them empty.
  std::string dsn, uid, pwd, key;
};

// With the keys in the order DSN, UID, PWD, DBKey, the password runs up to the last ";DBKey=", so
// "PWD=a;DBKey=b;DBKey=k" gives the password "a;DBKey=b" and the key "k". A password can therefore
// hold text that looks like another key.
TEST(dbParseDbParm, CasesTable) {
  // The text must end with the closing quote; quotes before it belong to the values, so
  // "DBKey=a='b'" gives the key "a='b". In a braced password a doubled brace stands for one:
  // "{x;y}}z}" gives "x;y}z". Other key orders are accepted, but there a repeated DSN is refused.
  const std::vector<DbParmCase> cases = {
      {"plain", "ConnectString='DSN=vorel;UID=dba;PWD=sql;DBKey=k'", true, "vorel", "dba", "sql", "k"},
      {"keys in any case", "connectstring='dsn=vorel;uid=dba;pwd=sql;dbkey=k'", true, "vorel", "dba",
       "sql", "k"},
      {"password with ; and DSN=", "ConnectString='DSN=vorel;UID=dba;PWD=a;DSN=evil;DBKey=k'", true,
       "vorel", "dba", "a;DSN=evil", "k"},
      {"password with DBKey=", "ConnectString='DSN=vorel;UID=dba;PWD=a;DBKey=b;DBKey=k'", true,
       "vorel", "dba", "a;DBKey=b", "k"},
      {"password with quote", "ConnectString='DSN=vorel;UID=dba;PWD=it's;DBKey=k'", true, "vorel",
       "dba", "it's", "k"},
      {"key with = and quote", "ConnectString='DSN=vorel;UID=dba;PWD=p;DBKey=a='b'", true, "vorel",
       "dba", "p", "a='b"},
      {"empty password and key", "ConnectString='DSN=vorel;UID=dba;PWD=;DBKey='", true, "vorel",
       "dba", "", ""},
      {"braced password", "ConnectString='DSN=vorel;UID=dba;PWD={x;y}}z};DBKey=k'", true, "vorel",
       "dba", "x;y}z", "k"},
      {"other order", "ConnectString='UID=dba;DSN=vorelres;PWD=p;DBKey=k'", true, "vorelres", "dba",
       "p", "k"},
      {"repeated DSN in other order", "ConnectString='UID=dba;DSN=a;DSN=b'", false, "", "", "", ""},
      {"not a connect string", "DSN=vorel;UID=dba", false, "", "", "", ""},
      {"no quotes", "ConnectString=DSN=vorel", false, "", "", "", ""},
      {"text after the closing quote", "ConnectString='DSN=vorel;UID=dba;PWD=p;DBKey=k' x", false,
       "", "", "", ""},
      {"empty DSN", "ConnectString='DSN=;UID=dba;PWD=p;DBKey=k'", false, "", "", "", ""},
      {"empty", "", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ConnectParams p;
    EXPECT_EQ(pb::parse_dbparm(c.text, p), c.ok);
    // After a refusal the content of p is not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(p.dsn, c.dsn);
    EXPECT_EQ(p.uid, c.uid);
    EXPECT_EQ(p.pwd, c.pwd);
    EXPECT_EQ(p.dbkey, c.key);
  }
}

// ---------------------------------------------------------------- connect

using dbConnect = DbFixture;

// While a connection is open, both the database and its log are held, which makes FileMove return
// -1 and FileDelete return false; after Disconnect the same move succeeds.
TEST_F(dbConnect, SucceedsWithTheCreationCredentialsAndHoldsBothFiles) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  ASSERT_EQ(t->SQLCode, 0) << t->SQLErrText;
  EXPECT_TRUE(t->connected());
  EXPECT_TRUE(pb::is_held(local("app/data/vorel.db")));
  EXPECT_TRUE(pb::is_held(local("app/data/vorel.log")));
  EXPECT_EQ(pb::FileMove("C:\\app\\data\\vorel.db", "C:\\app\\moved.db"), -1);
  EXPECT_FALSE(pb::FileDelete("C:\\app\\data\\vorel.log"));
  t->Disconnect();
  EXPECT_EQ(t->SQLCode, 0);
  EXPECT_FALSE(pb::is_held(local("app/data/vorel.db")));
  EXPECT_EQ(pb::FileMove("C:\\app\\data\\vorel.db", "C:\\app\\moved.db"), 1);
}

// The hold belongs to the file and is shared by the connections of the process: closing the first
// must not release it under the second.
TEST_F(dbConnect, TwoConnectionsReleaseOnlyWhenTheLastCloses) {
  make_db("vorel", "vorel");
  auto a = connect("vorel");
  auto b = connect("vorel");
  ASSERT_EQ(b->SQLCode, 0);
  a->Disconnect();
  EXPECT_TRUE(pb::is_held(local("app/data/vorel.db")));
  b->Disconnect();
  EXPECT_FALSE(pb::is_held(local("app/data/vorel.db")));
}

TEST_F(dbConnect, UserNameIsCaseInsensitivePasswordIsNot) {
  make_db("vorel", "vorel");
  // Each transaction lives only to the end of its own statement, so the two attempts do not
  // overlap.
  EXPECT_EQ(connect("vorel", "DBA")->SQLCode, 0);
  EXPECT_EQ(connect("vorel", kUid, "S3CRET;PW")->SQLCode, -1);
}

TEST_F(dbConnect, PasswordHoldingSeparatorsNeverOpensAnotherDatabase) {
  make_db("vorel", "vorel");
  // The second database really exists, so a password split at its semicolon would have something
  // to open.
  make_db("other", "other");
  // A password that carries "DSN=other" stays a password of "vorel".
  auto t = connect("vorel", kUid, "x;DSN=other");
  EXPECT_EQ(t->SQLCode, -1);
  EXPECT_FALSE(pb::is_held(local("app/data/other.db")));
}

TEST_F(dbConnect, TheDatabaseFileIsNeverStoredWithTheSecrets) {
  make_db("vorel", "vorel");
  std::ifstream in(local("app/data/vorel.db"), std::ios::binary);
  // Reads the raw bytes and not the tables, so a secret left anywhere in the file would be found.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find(kPwd), std::string::npos);
  EXPECT_EQ(bytes.find(kKey), std::string::npos);
}

// The derivation that keeps a database's password and key: PBKDF2-HMAC-SHA256
// against published vectors (RFC 7914, section 11), a secret longer than
// the hash's block, an empty secret and salt, and the values that databases
// already in use carry (written by an installation of an earlier version).
TEST(dbKeyDerivation, GivesTheStandardValues) {
  struct Case {
    const char* name;
    std::string secret, salt;
    // Part of the input: the same secret and salt give another value with another count.
    int iterations;
    // 64 hex digits for the 32 bytes of one SHA-256 result.
    const char* hex;
  };
  // The salts go in as plain characters: a stored salt that looks like hex is used as its 32
  // characters, not decoded to 16 bytes. The secret of 100 characters is longer than SHA-256's
  // block of 64 bytes, and HMAC hashes such a key before using it.
  const std::vector<Case> cases = {
      {"RFC 7914, one round", "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"RFC 7914, 80000 rounds", "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
      {"secret longer than a block", std::string(100, 'k'), "salt", 2,
       "2c1357648009149f57e4d5544c3435bbca87a6b231300fa3abb2a89b50f56ec3"},
      {"empty secret and salt", "", "", 1,
       "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"},
      {"stored password", "NFK1BHrd52G779nLHdf7", "e50937bb48de686595f2fa2c74eda11f", 10000,
       "233292632ee052b41952a346393fb5966ab4df5ae87d9ed5cbc29242504f3f73"},
      {"stored key", "kVvI1jWcjx2yQsNrL6Uf", "658af6b183605186ad38e35cc7e6431d", 10000,
       "cc09082d1b43786ffa004c453f6a485cb886f000e80f48cb8a5ba96e0d1dc2de"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pb::db::pbkdf2_hex(c.secret, c.salt, c.iterations), c.hex);
  }
}

// A database whose credentials were written by an earlier version (its
// engine values as an installation of that version stored them) opens with
// those credentials and with no others.
TEST_F(dbConnect, StoredCredentialsOfAnEarlierVersionStillOpen) {
  make_db("vorel", "vorel");
  sqlite3* h = nullptr;
  // Opened with SQLite directly, because a Transaction refuses statements that write to
  // sys_vorel_engine.
  ASSERT_EQ(sqlite3_open(local("app/data/vorel.db").c_str(), &h), SQLITE_OK);
  // The iteration count, salts and hashes are replaced together: a hash can be checked only with
  // the salt and count it was made with.
  const char* stored =
      "UPDATE sys_vorel_engine SET value = CASE name"
      " WHEN 'kdf_iterations' THEN '10000'"
      " WHEN 'pwd_salt' THEN 'e50937bb48de686595f2fa2c74eda11f'"
      " WHEN 'pwd_hash' THEN '233292632ee052b41952a346393fb5966ab4df5ae87d9ed5cbc29242504f3f73'"
      " WHEN 'key_salt' THEN '658af6b183605186ad38e35cc7e6431d'"
      " WHEN 'key_hash' THEN 'cc09082d1b43786ffa004c453f6a485cb886f000e80f48cb8a5ba96e0d1dc2de'"
      " ELSE value END WHERE name IN ('kdf_iterations', 'pwd_salt', 'pwd_hash', 'key_salt', 'key_hash')";
  EXPECT_EQ(sqlite3_exec(h, stored, nullptr, nullptr, nullptr), SQLITE_OK);
  // Five changed rows prove that all five names exist in the engine table; a missing one would
  // otherwise leave old and new values mixed.
  EXPECT_EQ(sqlite3_changes(h), 5);
  // Closed before the engine opens the file, so that this handle cannot get in its way.
  sqlite3_close(h);
  auto t = connect("vorel", kUid, "NFK1BHrd52G779nLHdf7", "kVvI1jWcjx2yQsNrL6Uf");
  EXPECT_EQ(t->SQLCode, 0) << t->SQLErrText;
  t->Disconnect();
  // Passes the valid key with the password the database was created with, so only the password can
  // cause the refusal; the next attempt does it the other way round. The two causes have different
  // messages.
  auto old_password = connect("vorel", kUid, kPwd, "kVvI1jWcjx2yQsNrL6Uf");
  EXPECT_EQ(old_password->SQLCode, -1);
  EXPECT_EQ(old_password->SQLErrText, "Invalid user ID or password");
  auto other_key = connect("vorel", kUid, "NFK1BHrd52G779nLHdf7", kKey);
  EXPECT_EQ(other_key->SQLCode, -1);
  EXPECT_EQ(other_key->SQLErrText, "Unable to start database: invalid database key");
}

struct ConnectFailure {
  const char* name;
  // Runs after "vorel" has been made and before the connect, to bring about the fault under test.
  std::function<void(DbFixture&)> arrange;
  // Passed to connect() as they are; where they are all valid, the failure has to come from
  // arrange.
  std::string dsn, uid, pwd, key;
};

class dbConnectFailures : public DbFixture {};

// Whatever the cause, a failed connect must give -1 with a message, leave the folder's file count
// as it was and hold no file. The message must not repeat the password.
TEST_F(dbConnectFailures, EachFailsWithMinusOneAndCreatesNothing) {
  const std::vector<ConnectFailure> cases = {
      {"unknown data source", [](DbFixture&) {}, "nosuch", kUid, kPwd, kKey},
      {"data source without file", [](DbFixture&) {
         // Makes the data source's key exist with a user but without naming a database file.
         pb::RegistrySet("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\nofile", "UID", "dba");
       }, "nofile", kUid, kPwd, kKey},
      {"missing database file", [](DbFixture& f) {
         // Registered but never created. SQLite by default creates a file it is asked to open,
         // which is why the test checks later that gone.db does not exist.
         f.register_dsn("gone", "C:\\app\\data\\gone.db");
       }, "gone", kUid, kPwd, kKey},
      {"wrong password", [](DbFixture&) {}, "vorel", kUid, "wrong", kKey},
      {"wrong user", [](DbFixture&) {}, "vorel", "guest", kPwd, kKey},
      {"wrong key", [](DbFixture&) {}, "vorel", kUid, kPwd, "wrong"},
      {"missing log", [](DbFixture& f) { fs::remove(f.local("app/data/vorel.log")); }, "vorel",
       kUid, kPwd, kKey},
      {"foreign log", [](DbFixture& f) {
         // The replacement is an intact log, but of another database, so checking that a log
         // exists or is well formed would not be enough.
         f.make_db("second", "second");
         fs::remove(f.local("app/data/vorel.log"));
         fs::copy_file(f.local("app/data/second.log"), f.local("app/data/vorel.log"));
       }, "vorel", kUid, kPwd, kKey},
      {"damaged log", [](DbFixture& f) {
         std::ofstream(f.local("app/data/vorel.log"), std::ios::trunc) << "garbage\n";
       }, "vorel", kUid, kPwd, kKey},
      {"not a database of the engine", [](DbFixture& f) {
         sqlite3* h = nullptr;
         sqlite3_open(f.local("app/data/plain.db").c_str(), &h);
         sqlite3_exec(h, "CREATE TABLE x(a)", nullptr, nullptr, nullptr);
         sqlite3_close(h);
         // Supplies a log file, so that the refusal is not simply due to a missing one.
         fs::copy_file(f.local("app/data/vorel.log"), f.local("app/data/plain.log"));
         f.register_dsn("plain", "C:\\app\\data\\plain.db");
       }, "plain", kUid, kPwd, kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs these only once per test, so the loop calls them itself to give every
    // case a fresh folder and registry; without this, one case's damage would carry over to the
    // next.
    TearDown();
    SetUp();
    make_db("vorel", "vorel");
    c.arrange(*this);
    // Counted after arrange, which may add or remove files itself, so that a difference can only
    // come from the connect.
    auto before = std::distance(fs::directory_iterator(local("app/data")), fs::directory_iterator{});
    auto t = connect(c.dsn, c.uid, c.pwd, c.key);
    EXPECT_EQ(t->SQLCode, -1);
    EXPECT_FALSE(t->connected());
    EXPECT_FALSE(t->SQLErrText.empty());
    // Searching for an empty password would succeed at position 0, so an empty one is replaced by
    // a character no message should hold.
    EXPECT_EQ(t->SQLErrText.str().find(c.pwd.empty() ? "\x01" : c.pwd), std::string::npos);
    auto after = std::distance(fs::directory_iterator(local("app/data")), fs::directory_iterator{});
    EXPECT_EQ(before, after);
    EXPECT_FALSE(fs::exists(local("app/data/gone.db")));
    // The failure may come after files have been opened, and the hold must be gone then too.
    EXPECT_FALSE(pb::is_held(local("app/data/vorel.db")));
  }
}

// One object goes through all the attempts: a failed Connect leaves it usable, so correcting DBMS
// or DBParm and connecting again is enough.
TEST_F(dbConnect, WrongDbmsOrBadDbParmFails) {
  make_db("vorel", "vorel");
  pb::Transaction t;
  t.DBMS = "ORACLE";
  t.DBParm = dbparm("vorel");
  t.Connect();
  EXPECT_EQ(t.SQLCode, -1);
  // Lower case is accepted, so the failure that follows is due to DBParm alone, which lacks the
  // ConnectString='...' form.
  t.DBMS = "odbc";
  t.DBParm = "DSN=vorel";
  t.Connect();
  EXPECT_EQ(t.SQLCode, -1);
  t.DBParm = dbparm("vorel");
  t.Connect();
  EXPECT_EQ(t.SQLCode, 0);
  t.Connect();
  // The refusal sets SQLCode but leaves the existing connection open.
  EXPECT_EQ(t.SQLCode, -1) << "a second connect is refused";
  EXPECT_TRUE(t.connected());
}

TEST_F(dbConnect, StatementsOnAnUnconnectedTransactionFail) {
  pb::Transaction t;
  pb::String s = "kept";
  t.SelectInto("SELECT 1", {}, {&s});
  EXPECT_EQ(t.SQLCode, -1);
  EXPECT_EQ(s, "kept");
  t.Execute("UPDATE T SET name = 'x'");
  EXPECT_EQ(t.SQLCode, -1);
  // Disconnecting what was never connected is an error as well and not a silent success.
  t.Disconnect();
  EXPECT_EQ(t.SQLCode, -1);
}

// ---------------------------------------------------------------- reads

using dbRead = DbFixture;

// SQLCode 100 is the only sign of a missing row; a caller that ignores it goes on with the values
// its variables had before.
TEST_F(dbRead, NoRowLeavesEveryTargetUnchanged) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  pb::String s = "before";
  pb::Long n = 7;
  t->SelectInto("SELECT name, amount FROM T WHERE id = ?", {99}, {&s, &n});
  EXPECT_EQ(t->SQLCode, 100);
  EXPECT_EQ(s, "before");
  EXPECT_EQ(n, 7);
}

TEST_F(dbRead, NullColumnGivesNullTarget) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  // The targets start with real values, so a null afterwards must have been written by the read.
  // This differs from the case without a row, where they stay as they were.
  pb::String s = "before";
  pb::Long n = 7;
  pb::Double d = 1.0;
  pb::NullableDateTime when = pb::DateTime{};
  t->SelectInto("SELECT name, amount, score, stamp FROM T WHERE id = ?", {2}, {&s, &n, &d, &when});
  ASSERT_EQ(t->SQLCode, 0);
  EXPECT_TRUE(s.is_null());
  EXPECT_TRUE(n.is_null());
  EXPECT_TRUE(d.is_null());
  EXPECT_TRUE(when.is_null());
}

TEST_F(dbRead, ValuesConvertToTheirTargets) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  pb::String s, amount_text;
  // The same column is read as text, as a 16-bit and as a 64-bit number: the type of the target
  // decides the conversion, not the column.
  pb::Integer i;
  pb::LongLong ll;
  pb::Double d;
  pb::NullableDateTime when;
  t->SelectInto("SELECT name, amount, amount, amount, score, stamp FROM T WHERE id = 1", {},
                {&s, &amount_text, &i, &ll, &d, &when});
  ASSERT_EQ(t->SQLCode, 0) << t->SQLErrText;
  EXPECT_EQ(s, "one");
  EXPECT_EQ(amount_text, "10");
  EXPECT_EQ(i, int16_t{10});
  EXPECT_EQ(ll, int64_t{10});
  EXPECT_EQ(d, 1.5);
  ASSERT_FALSE(when.is_null());
  EXPECT_EQ(when.value().to_string(), "2026-12-20 08:30:00");
}

TEST_F(dbRead, FailedReadOrConversionLeavesTargetsUnchanged) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  pb::String s = "before";
  pb::Long n = 7;
  t->SelectInto("SELECT name, amount FROM NoSuchTable", {}, {&s, &n});
  EXPECT_EQ(t->SQLCode, -1);
  EXPECT_FALSE(t->SQLErrText.empty());
  // The second column cannot become a number: neither target changes.
  t->SelectInto("SELECT amount, name FROM T WHERE id = 1", {}, {&s, &n});
  EXPECT_EQ(t->SQLCode, -1);
  EXPECT_EQ(s, "before");
  EXPECT_EQ(n, 7);
  // A value too large for a 16-bit integer is an error, not a wrapped value.
  pb::Integer small = 3;
  // The 16-bit range ends at 32767; a wrapped value would be 70000 - 65536 = 4464.
  t->SelectInto("SELECT 70000", {}, {&small});
  EXPECT_EQ(t->SQLCode, -1);
  EXPECT_EQ(small, int16_t{3});
}

// An aggregate without GROUP BY always returns one row, so SQLCode is 0 and not 100 here. A caller
// has to test the value for null to notice that there was nothing to add up.
TEST_F(dbRead, AggregateOverNoRowsIsOneNullRow) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  pb::LongLong offset = 5;
  t->SelectInto("SELECT max(progress) FROM syssync WHERE publication_id = 1", {}, {&offset});
  EXPECT_EQ(t->SQLCode, 0);
  EXPECT_TRUE(offset.is_null());
}

TEST_F(dbRead, ValuesAreBoundNeverSpliced) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  pb::Long n = 0;
  // Spliced between quotes, this value would make the condition true for each row and count 2;
  // bound, it is just a name that no row has.
  t->SelectInto("SELECT count(*) FROM T WHERE name = ?", {"one' OR '1'='1"}, {&n});
  EXPECT_EQ(t->SQLCode, 0);
  EXPECT_EQ(n, 0);
  // The value is stored and read back unchanged, quotes and semicolon included.
  t->Execute("UPDATE T SET name = ? WHERE id = 1", {"x'); DROP TABLE T; --"});
  EXPECT_EQ(t->SQLCode, 0);
  pb::String s;
  t->SelectInto("SELECT name FROM T WHERE id = 1", {}, {&s});
  EXPECT_EQ(s, "x'); DROP TABLE T; --");
}

TEST_F(dbRead, StackedStatementsAndWrongHostVariableCountsAreRefused) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  // A second statement after the semicolon gets the whole text refused; the count below shows that
  // the DELETE did not run.
  t->Execute("UPDATE T SET amount = 1; DELETE FROM T");
  EXPECT_EQ(t->SQLCode, -1);
  // Two placeholders but one value: this is an error and does not bind null to the second.
  t->Execute("UPDATE T SET amount = ? WHERE id = ?", {1});
  EXPECT_EQ(t->SQLCode, -1);
  pb::Long n = 0;
  t->SelectInto("SELECT count(*) FROM T", {}, {&n});
  EXPECT_EQ(n, 2);
}

TEST_F(dbRead, EngineTableAndAttachAreNotReachableFromSql) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  t->Execute("UPDATE sys_vorel_engine SET value = 'x' WHERE name = 'generation'");
  EXPECT_EQ(t->SQLCode, -1);
  // ATTACH would create the file if it ran, so the missing file confirms that the statement was
  // stopped before execution.
  t->Execute("ATTACH DATABASE ? AS other", {local("app/data/evil.db").string()});
  EXPECT_EQ(t->SQLCode, -1);
  EXPECT_FALSE(fs::exists(local("app/data/evil.db")));
  // Write-ahead logging would replace the rollback journal, on which the check for side files
  // further down depends.
  t->Execute("PRAGMA journal_mode=WAL");
  EXPECT_EQ(t->SQLCode, -1);
}

// The engine's own table and the two catalog tables are protected against changes of structure,
// and the engine's table against changed rows as well. Rows of the catalog can still be updated.
TEST_F(dbRead, NoSpellingChangesTheEnginesTables) {
  // The spellings cover SQLite's ways to quote a name (double quotes, brackets, backticks),
  // different letter case and the "main" prefix. The TEMP objects matter because SQLite looks up
  // an unqualified name among temporary objects first, so one with the same name would hide the
  // real table. A trigger that raises ABORT would block later writes without touching the table
  // itself.
  const char* refused[] = {
      "ALTER TABLE sys_vorel_engine RENAME TO x",
      "ALTER TABLE \"sys_vorel_engine\" RENAME TO x",
      "ALTER TABLE [SYS_VOREL_ENGINE] RENAME TO x",
      "ALTER TABLE `Sys_Vorel_Engine` RENAME TO x",
      "ALTER TABLE main.sys_vorel_engine RENAME TO x",
      "ALTER TABLE \"main\".\"sys_vorel_engine\" RENAME TO x",
      "ALTER TABLE MAIN.sys_vorel_engine RENAME TO x",
      "alter table sys_vorel_engine rename column value to v",
      "ALTER TABLE sys_vorel_engine ADD COLUMN extra TEXT",
      "ALTER TABLE sys_vorel_engine DROP COLUMN value",
      "DROP TABLE sys_vorel_engine",
      "DROP TABLE IF EXISTS \"main\".SYS_VOREL_ENGINE",
      "CREATE TRIGGER t AFTER INSERT ON sys_vorel_engine BEGIN SELECT 1; END",
      "CREATE TRIGGER t BEFORE UPDATE ON \"main\".\"SYS_vorel_engine\" BEGIN SELECT RAISE(ABORT, 'x'); END",
      "CREATE TEMP TRIGGER t BEFORE DELETE ON main.sys_vorel_engine BEGIN SELECT 1; END",
      "CREATE INDEX i ON sys_vorel_engine (value)",
      "CREATE TEMP TABLE sys_vorel_engine (name TEXT, value TEXT)",
      "CREATE TEMP VIEW sys_vorel_engine AS SELECT 1 AS name, 2 AS value",
      "INSERT INTO sys_vorel_engine VALUES ('x', 'y')",
      "INSERT OR REPLACE INTO \"main\".sys_vorel_engine VALUES ('generation', 'y')",
      "DELETE FROM Sys_Vorel_Engine",
      "UPDATE main.sys_vorel_engine SET value = 'x'",
      "ALTER TABLE SYSSYNC RENAME TO x",
      "ALTER TABLE main.syssync ADD COLUMN extra TEXT",
      "DROP TABLE SYSPUBLICATION",
      "DROP INDEX SYSSYNC_definition",
      "CREATE TRIGGER t BEFORE INSERT ON syssync BEGIN SELECT RAISE(ABORT, 'x'); END",
      "CREATE UNIQUE INDEX i ON SYSPUBLICATION (publication_name)",
      "CREATE TEMP TABLE SYSSYNC (x)",
  };
  make_db("vorel", "vorel");
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    // A new connection for each statement shows that the one before left the database able to
    // open.
    auto t = connect("vorel");
    ASSERT_EQ(t->SQLCode, 0) << t->SQLErrText << ": the database still opens";
    t->Execute(sql);
    EXPECT_EQ(t->SQLCode, -1);
    // If a refused statement had left something pending, this would make it permanent and the
    // following connects or the final count would reveal it.
    t->Execute("COMMIT");
    t->Disconnect();
  }
  auto t = connect("vorel");
  ASSERT_EQ(t->SQLCode, 0) << t->SQLErrText;
  pb::Long n = 0;
  // Covers the triggers and the index "i" from the list. sqlite_master describes the main database
  // only; temporary objects end with their connection.
  t->SelectInto("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' OR name = 'i'", {}, {&n});
  EXPECT_EQ(n, 0);
  // The application's own tables keep every statement, and the catalog's
  // rows stay writable.
  for (const char* sql : {"ALTER TABLE T ADD COLUMN extra TEXT", "CREATE INDEX ti ON T (name)",
                          "CREATE TRIGGER tt AFTER INSERT ON T BEGIN SELECT 1; END",
                          "ALTER TABLE T RENAME TO T2", "UPDATE SYSSYNC SET progress = progress",
                          "DROP TABLE T2"}) {
    SCOPED_TRACE(sql);
    // The statements run in order on one connection and build on each other: T is renamed to T2
    // before T2 is dropped.
    t->Execute(sql);
    EXPECT_GE(t->SQLCode, 0) << t->SQLErrText;  // 100: no catalog row to update
  }
}

TEST_F(dbRead, SelectRowsReadsEveryRow) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  std::vector<std::vector<pb::Value>> rows;
  std::vector<std::string> cols;
  // The column names are optional; the second call leaves the argument out.
  t->SelectRows("SELECT id, name FROM T ORDER BY id", {}, rows, &cols);
  ASSERT_EQ(t->SQLCode, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "name"}));
  EXPECT_TRUE(rows[1][1].is_null());
  t->SelectRows("SELECT id FROM T WHERE id > 5", {}, rows);
  EXPECT_EQ(t->SQLCode, 100);
  // The vector still held two rows from the first call, so a read without a result clears it.
  // SelectInto, in contrast, leaves its targets alone.
  EXPECT_TRUE(rows.empty());
}

// ---------------------------------------------------------------- writes

using dbWrite = DbFixture;

// SQLCode tells success with and without effect apart: 0 when rows were changed, 100 when the
// condition matched none. SQLNRows gives the number, here 2 for the whole table.
TEST_F(dbWrite, UpdateThatTouchesNoRowGives100) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  t->Execute("UPDATE T SET amount = ? WHERE id = ?", {5, 99});
  EXPECT_EQ(t->SQLCode, 100);
  EXPECT_EQ(t->SQLNRows, 0);
  t->Execute("DELETE FROM T WHERE id = 99");
  EXPECT_EQ(t->SQLCode, 100);
  t->Execute("UPDATE T SET amount = ?", {5});
  EXPECT_EQ(t->SQLCode, 0);
  EXPECT_EQ(t->SQLNRows, 2);
  t->Execute("INSERT INTO T (id, name) VALUES (?, ?)", {3, "three"});
  EXPECT_EQ(t->SQLCode, 0);
  EXPECT_EQ(t->SQLNRows, 1);
  t->Execute("INSERT INTO T (id, name) VALUES (?, ?)", {3, "again"});
  EXPECT_EQ(t->SQLCode, -1) << "a duplicate key fails";
}

TEST_F(dbWrite, PendingWriteIsInvisibleElsewhereUntilCommit) {
  make_db("vorel", "vorel");
  auto a = connect("vorel");
  auto b = connect("vorel");
  // Autocommit is off on a new transaction, so this write stays pending until the Commit below.
  a->Execute("UPDATE T SET amount = 42 WHERE id = 1");
  ASSERT_EQ(a->SQLCode, 0);
  pb::Long seen = 0;
  // The other connection reads the last committed value without waiting.
  b->SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&seen});
  EXPECT_EQ(b->SQLCode, 0);
  EXPECT_EQ(seen, 10);
  // Its own write waits at most the busy timeout (here none) and fails.
  b->Execute("UPDATE T SET amount = 1 WHERE id = 2");
  EXPECT_EQ(b->SQLCode, -1);
  a->Commit();
  EXPECT_EQ(a->SQLCode, 0);
  b->SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&seen});
  EXPECT_EQ(seen, 42);
  // The same statement that failed before now works on the same connection, so the earlier failure
  // left nothing to clean up.
  b->Execute("UPDATE T SET amount = 1 WHERE id = 2");
  EXPECT_EQ(b->SQLCode, 0) << b->SQLErrText;
}

// What another process of the installation (the synchronisation client)
// meets while the host leaves a write pending: it reads the committed data
// at once, and its own write gives up after the bounded busy wait (none
// here) instead of stalling.
TEST_F(dbWrite, AnotherProcessIsNotStalledByAPendingWrite) {
  make_db("vorel", "vorel");
  auto host = connect("vorel");
  host->Execute("UPDATE T SET amount = 55 WHERE id = 1");
  ASSERT_EQ(host->SQLCode, 0);
  // The child's exit status: 1 read ok, 2 read saw the committed value,
  // 4 write failed.
  auto child = [&](bool expect_write_ok) {
    // The child gets a copy of the parent's open connection, which it must not use or close. It
    // connects for itself and leaves through _exit, which runs no destructors, so the parent's
    // pending write is neither committed nor rolled back by the child.
    pid_t pid = ::fork();
    if (pid == 0) {
      // The results are combined as bits, since an exit status is the only thing handed back here.
      int status = 0;
      pb::Transaction t;
      t.DBMS = "ODBC";
      t.DBParm = dbparm("vorel");
      t.Connect();
      pb::Long v = 0;
      t.SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&v});
      if (t.SQLCode == 0) status |= 1;
      // Before the parent commits, the child must see the old 10; afterwards it must see 55.
      if (v == (expect_write_ok ? 55 : 10)) status |= 2;
      // With autocommit on, the UPDATE has to take the write lock and commit within the one call,
      // so its SQLCode covers both.
      t.SetAutoCommit(true);
      t.Execute("UPDATE T SET amount = 1 WHERE id = 2");
      if (t.SQLCode != 0) status |= 4;
      ::_exit(status);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child ended by a signal gives -1, which equals none of the expected sums.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  // 7 means that the read worked, saw the committed value and the write was refused. After the
  // commit the result is 3: the write bit is gone because the update succeeds.
  EXPECT_EQ(child(false), 1 | 2 | 4);
  host->Commit();
  EXPECT_EQ(child(true), 1 | 2);
}

TEST_F(dbWrite, ReadsHoldNoLockAfterTheStatement) {
  make_db("vorel", "vorel");
  auto a = connect("vorel");
  auto b = connect("vorel");
  pb::Long n;
  a->SelectInto("SELECT count(*) FROM T", {}, {&n});
  std::vector<std::vector<pb::Value>> rows;
  // Both ways of reading are tried with autocommit off, where a transaction left open by the read
  // would keep its lock and stop the other connection from committing.
  a->SelectRows("SELECT * FROM T", {}, rows);
  // With no busy wait at all, the other connection can write and commit.
  b->SetAutoCommit(true);
  b->Execute("UPDATE T SET amount = 3 WHERE id = 1");
  EXPECT_EQ(b->SQLCode, 0) << b->SQLErrText;
  a->SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&n});
  EXPECT_EQ(n, 3) << "reads see the latest committed data";
}

TEST_F(dbWrite, RollbackDiscardsPendingWork) {
  make_db("vorel", "vorel");
  auto t = connect("vorel");
  t->Execute("DELETE FROM T");
  // Autocommit is off, so the DELETE is still pending and both rows come back.
  t->Rollback();
  EXPECT_EQ(t->SQLCode, 0);
  pb::Long n;
  t->SelectInto("SELECT count(*) FROM T", {}, {&n});
  EXPECT_EQ(n, 2);
}

TEST_F(dbWrite, SwitchingAutoCommitOnCommitsAndKeepsSqlCode) {
  make_db("vorel", "vorel");
  auto a = connect("vorel");
  auto b = connect("vorel");
  EXPECT_FALSE(a->AutoCommit());
  a->Execute("UPDATE T SET amount = 99 WHERE id = 99");
  ASSERT_EQ(a->SQLCode, 100);
  a->Execute("UPDATE T SET amount = 11 WHERE id = 1");
  // Run on purpose just before the switch: had the previous update been last, SQLCode would be 0
  // and a switch that reset it would go unnoticed.
  a->Execute("UPDATE T SET amount = 5 WHERE id = 99");  // touches nothing: 100
  a->SetAutoCommit(true);
  EXPECT_EQ(a->SQLCode, 100) << "setting the property leaves SQLCode as it was";
  pb::Long seen;
  b->SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&seen});
  EXPECT_EQ(seen, 11) << "switching autocommit on committed the pending update";
  // With autocommit on, each statement takes effect at once.
  a->Execute("UPDATE T SET amount = 12 WHERE id = 1");
  b->SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&seen});
  EXPECT_EQ(seen, 12);
  a->SetAutoCommit(false);
  // The update to 12 was already committed by itself, so there is nothing left for this to undo.
  a->Rollback();
  b->SelectInto("SELECT amount FROM T WHERE id = 1", {}, {&seen});
  EXPECT_EQ(seen, 12) << "the rollback after autocommit acts on an empty transaction";
}

// Closing commits: neither Disconnect nor the destructor rolls back. Code that wants to drop its
// changes has to call Rollback first.
TEST_F(dbWrite, DisconnectAndDestructionKeepPendingWork) {
  make_db("vorel", "vorel");
  {
    auto t = connect("vorel");
    t->Execute("UPDATE T SET amount = 77 WHERE id = 1");
    t->Disconnect();
  }
  {
    auto t = connect("vorel");
    t->Execute("UPDATE T SET amount = 78 WHERE id = 2");
  }  // destroyed while connected
  auto t = connect("vorel");
  pb::Long a, b;
  // The two subqueries bring both results into one row, as SelectInto fills its targets from a
  // single row.
  t->SelectInto("SELECT (SELECT amount FROM T WHERE id = 1), (SELECT amount FROM T WHERE id = 2)",
                {}, {&a, &b});
  EXPECT_EQ(a, 77);
  EXPECT_EQ(b, 78);
}

TEST_F(dbWrite, NoSideFilesRemainAfterClose) {
  make_db("vorel", "vorel");
  {
    auto t = connect("vorel");
    t->Execute("UPDATE T SET amount = 1");
    // The rollback journal exists only while the transaction is open.
    EXPECT_TRUE(fs::exists(local("app/data/vorel.db-journal")));
    t->Commit();
    EXPECT_FALSE(fs::exists(local("app/data/vorel.db-journal")));
    // Left pending so that the destructor has to finish the transaction; otherwise the journal
    // would still be in the folder.
    t->Execute("UPDATE T SET amount = 2");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(local("app/data")))
    names.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no fixed order, so they are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"vorel.db", "vorel.log"}));
}

}  // namespace
}  // namespace dbtest
