// The archive files of the engine: the checksum over every byte, damaged
// archives refused, archives of the earlier format, writers during a
// backup, and failures that leave nothing behind.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "db_fixture.h"
#include "platform/db/checksum.h"
#include "support/archive_damage.h"

namespace dbtest {
namespace {

// ---------------------------------------------------------------- checksum

TEST(dbArchiveChecksum, GivesTheReferenceValuesWholeAndInPieces) {
  std::vector<unsigned char> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  // Reference values of XXH64 with seed 0 over the first n bytes.
  const std::vector<std::pair<size_t, uint64_t>> cases = {
      {0, 0xef46db3751d8e999ULL},   {1, 0xa96c7f0ce858bbb7ULL},  {4, 0xfa212ae44b3bb23dULL},
      {8, 0x994b676b71ce94ddULL},   {31, 0x6711d55e306b5d8fULL}, {32, 0x07f7b8e3bc5d6e25ULL},
      {33, 0x09f85eeb4e1cbe9fULL},  {63, 0xb7c9968c066cb6a5ULL}, {100, 0x9ddada11d3dc2d8fULL},
      {1000, 0x0bf0bdbcc82eb373ULL},
  };
  for (const auto& [n, expected] : cases) {
    SCOPED_TRACE(n);
    pb::db::Xxh64 whole;
    whole.update(data.data(), n);
    EXPECT_EQ(whole.digest(), expected);
    pb::db::Xxh64 pieces;
    for (size_t i = 0, k = 1; i < n; i += k, k = k % 37 + 1) pieces.update(data.data() + i, std::min(k, n - i));
    EXPECT_EQ(pieces.digest(), expected);
  }
}

// ---------------------------------------------------------------- fixture

// A business database with a table of photos spread over many pages, the
// resource database whose connection restores business archives, and the
// archive C:\bak\mbak_3201_2026122001.1 of the business database.
class ArchiveFixture : public DbFixture {
 protected:
  static constexpr const char* kRoot = "C:\\bak\\mbak_3201_2026122001";
  static constexpr const char* kStaged = "C:\\app\\backup\\vorel.db";

  void SetUp() override {
    DbFixture::SetUp();
    make_db("vorel", "vorel", {pb::db::kProcBackup},
            "CREATE TABLE TS_SysInit (CommNo TEXT PRIMARY KEY, BackupFlag INTEGER);"
            "INSERT INTO TS_SysInit VALUES ('3201', 7);"
            "CREATE TABLE Photo (id INTEGER PRIMARY KEY, data BLOB);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
            "INSERT INTO Photo (data) SELECT randomblob(3000) FROM n;");
    make_db("vorelres", "vorelres", {pb::db::kProcResBackup}, "");
    biz_ = connect("vorel");
    res_ = connect("vorelres");
    ASSERT_EQ(biz_->SQLCode, 0);
    ASSERT_EQ(res_->SQLCode, 0);
  }
  static std::string doubled(const std::string& s) {
    std::string out;
    for (char c : s) {
      out += c;
      if (c == '\\') out += '\\';
    }
    return out;
  }
  fs::path archive_file() const { return local("bak/mbak_3201_2026122001.1"); }
  void backup(const std::string& root = kRoot) {
    biz_->CallProcedure("dp_dbbackup", {{"flag", 1}, {"filepath", doubled(root)}, {"filename", ""}});
  }
  void restore(const std::string& root = kRoot, const std::string& target = kStaged) {
    res_->CallProcedure("dp_res_dbbackup",
                        {{"flag", 2}, {"filepath", doubled(target)}, {"filename", doubled(root)}});
  }
  // The staged copy, opened through a data source: its mark and photo sum.
  std::pair<int64_t, int64_t> staged_content(const std::string& target = kStaged) {
    register_dsn("vrbackup", target);
    auto copy = connect("vrbackup");
    EXPECT_EQ(copy->SQLCode, 0) << copy->SQLErrText;
    pb::LongLong mark = int64_t{-1}, photos = int64_t{-1};
    copy->SelectInto("SELECT BackupFlag FROM TS_SysInit", {}, {&mark});
    copy->SelectInto("SELECT sum(length(data)) FROM Photo", {}, {&photos});
    copy->Disconnect();
    return {mark.value_or(-2), photos.value_or(-2)};
  }
  std::vector<std::string> names_in(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(local(folder))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::unique_ptr<pb::Transaction> biz_, res_;
};

// ---------------------------------------------------------------- damage

class dbArchiveDamage : public ArchiveFixture,
                        public ::testing::WithParamInterface<test_support::ArchiveDamage> {};

TEST_P(dbArchiveDamage, IsRefusedAndLeavesNothingInTheTargetFolder) {
  backup();
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  GetParam().apply(archive_file());
  restore();
  EXPECT_EQ(res_->SQLCode, -1);
  EXPECT_TRUE(names_in("app/backup").empty()) << "no restored file, no log, no partial file";
  EXPECT_TRUE(res_->connected());
}

INSTANTIATE_TEST_SUITE_P(Table, dbArchiveDamage,
                         ::testing::ValuesIn(test_support::archive_damages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveFixture, AnUndamagedArchiveGivesBackEveryByteOfTheDatabase) {
  backup();
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  // The archive is the database file framed by its header and checksum.
  EXPECT_EQ(fs::file_size(archive_file()), fs::file_size(local("app/data/vorel.db")) + 32 + 8);
  restore();
  ASSERT_EQ(res_->SQLCode, 0) << res_->SQLErrText;
  EXPECT_EQ(staged_content(), std::make_pair(int64_t{7}, int64_t{60 * 3000}));
  EXPECT_EQ(names_in("app/backup"), (std::vector<std::string>{"vorel.db", "vorel.log"}));
  EXPECT_EQ(names_in("bak"), (std::vector<std::string>{"mbak_3201_2026122001.1"}));
}

// ---------------------------------------------------------------- earlier format

// An archive as the earlier version wrote it: the database copied through
// the engine's backup interface, with a generation that no log names.
void write_earlier_archive(const fs::path& db_file, const fs::path& archive) {
  sqlite3* src = nullptr;
  sqlite3* dest = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_file.c_str(), &src, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(archive.c_str(), &dest), SQLITE_OK);
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
  sqlite3_backup_finish(b);
  EXPECT_EQ(sqlite3_exec(dest,
                         "UPDATE sys_vorel_engine SET value = '0123456789abcdef0123456789abcdef' "
                         "WHERE name = 'generation'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(dest);
  sqlite3_close(src);
}

TEST_F(ArchiveFixture, AnArchiveOfTheEarlierFormatStillRestores) {
  write_earlier_archive(local("app/data/vorel.db"), archive_file());
  restore();
  ASSERT_EQ(res_->SQLCode, 0) << res_->SQLErrText;
  EXPECT_EQ(staged_content(), std::make_pair(int64_t{7}, int64_t{60 * 3000}));
}

TEST_F(ArchiveFixture, AnArchiveOfTheEarlierFormatWithABrokenStructureIsRefused) {
  write_earlier_archive(local("app/data/vorel.db"), archive_file());
  fs::resize_file(archive_file(), fs::file_size(archive_file()) / 2);
  restore();
  EXPECT_EQ(res_->SQLCode, -1);
  EXPECT_TRUE(names_in("app/backup").empty());
}

// The engine's own check of a database file ("ok" when it passes).
std::string check_of(const fs::path& file, const char* pragma) {
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out = t ? t : "";
    } else {
      out = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// An archive of the earlier format carries no checksum: one-byte changes
// that the quick structural check lets pass (a name changed in a table row
// or in its index entry, so that the two no longer agree) are refused all
// the same, because such an archive gets the engine's full integrity check.
TEST_F(ArchiveFixture, OneByteChangesOfAnEarlierFormatArchiveThatTheQuickCheckPassesAreRefused) {
  biz_->Execute("CREATE TABLE Names (id INTEGER PRIMARY KEY, name TEXT)");
  for (int i = 0; i < 200; ++i)
    biz_->Execute("INSERT INTO Names (name) VALUES (?)", {pb::Value("name-" + std::to_string(1000 + i))});
  biz_->Execute("CREATE INDEX NamesByName ON Names (name)");
  biz_->Commit();
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  const fs::path original = local("bak/original.db");
  write_earlier_archive(local("app/data/vorel.db"), original);
  std::string bytes;
  {
    std::ifstream in(original, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<size_t> offsets;
  for (size_t at = bytes.find("name-1"); at != std::string::npos && offsets.size() < 60;
       at = bytes.find("name-1", at + 1))
    offsets.push_back(at + 5);  // the first digit of the number
  ASSERT_GE(offsets.size(), 40u);

  int passed_quick_only = 0;
  for (size_t k = 0; k < offsets.size(); ++k) {
    SCOPED_TRACE(offsets[k]);
    std::string changed = bytes;
    changed[offsets[k]] = '7';  // "1" -> "7": another name of the same length
    std::ofstream(archive_file(), std::ios::binary | std::ios::trunc) << changed;
    if (check_of(archive_file(), "PRAGMA quick_check") != "ok" ||
        check_of(archive_file(), "PRAGMA integrity_check") == "ok")
      continue;
    ++passed_quick_only;
    restore();
    EXPECT_EQ(res_->SQLCode, -1) << "a changed archive restored";
    EXPECT_TRUE(names_in("app/backup").empty());
  }
  EXPECT_GE(passed_quick_only, 20) << "changes that only the full check finds";
  fs::remove(original);
}

// ---------------------------------------------------------------- writers

// Another connection commits, again and again, one transaction that raises
// a counter at the start of the file and one at its end. Every archive
// written meanwhile holds the two counters equal: the writer waited while
// the archive was copied, and no commit of it is half in the archive.
TEST_F(ArchiveFixture, WritersWaitAndNothingTheyCommitIsHalfInAnArchive) {
  // Both sides wait for each other's locks here, as connections normally do.
  pb::db::set_busy_timeout_ms(10000);
  biz_ = connect("vorel");
  ASSERT_EQ(biz_->SQLCode, 0);
  biz_->Execute("CREATE TABLE First (n INTEGER)");
  biz_->Execute("INSERT INTO First VALUES (0)");
  biz_->Execute("CREATE TABLE Filler (data BLOB)");
  biz_->Execute(
      "INSERT INTO Filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < 4000) SELECT randomblob(4000) FROM n");
  biz_->Execute("CREATE TABLE Last (n INTEGER)");
  biz_->Execute("INSERT INTO Last VALUES (0)");
  biz_->Commit();
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;

  std::string error;
  auto writer = pb::db::DatabaseConnection::open(local("app/data/vorel.db"), kUid, kPwd, kKey, error);
  ASSERT_TRUE(writer) << error;
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread t([&] {
    while (!stop) {
      bool ok = writer->execute("UPDATE First SET n = n + 1", {}, false).sqlcode == 0 &&
                writer->execute("UPDATE Last SET n = n + 1", {}, false).sqlcode == 0 &&
                writer->commit().sqlcode == 0;
      if (ok)
        ++commits;
      else
        writer->rollback();
      // A breath between transactions, as a working host takes, so that
      // the backup's read is not starved of its lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 1; i <= 4; ++i) {
    while (commits.load() < i * 3) std::this_thread::yield();
    const std::string root = "C:\\bak\\mbak_w" + std::to_string(i);
    backup(root);
    EXPECT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  }
  stop = true;
  t.join();
  writer.reset();

  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const std::string target = "C:\\app\\backup\\w" + std::to_string(i) + ".db";
    restore("C:\\bak\\mbak_w" + std::to_string(i), target);
    ASSERT_EQ(res_->SQLCode, 0) << res_->SQLErrText;
    register_dsn("vrw", target);
    auto copy = connect("vrw");
    ASSERT_EQ(copy->SQLCode, 0) << copy->SQLErrText;
    pb::LongLong first = int64_t{-1}, last = int64_t{-2};
    copy->SelectInto("SELECT n FROM First", {}, {&first});
    copy->SelectInto("SELECT n FROM Last", {}, {&last});
    EXPECT_EQ(first.value_or(-1), last.value_or(-2));
    EXPECT_GE(first.value_or(0), i * 3) << "what was committed before the backup is in it";
    copy->Disconnect();
  }
}

// ---------------------------------------------------------------- failures

// A file-size limit of the process stands in for a full disk: every write
// past it fails, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previous_handler_;
};

TEST_F(ArchiveFixture, AFullDiskLeavesNoPartialArchiveAndReportsAFailure) {
  const auto size = fs::file_size(local("app/data/vorel.db"));
  {
    FileSizeLimit limit(size / 2);
    backup();
  }
  EXPECT_EQ(biz_->SQLCode, -1);
  EXPECT_TRUE(names_in("bak").empty()) << "no archive, no partial file";
  backup();
  EXPECT_EQ(biz_->SQLCode, 0) << "the same archive is written once there is room";
}

TEST_F(ArchiveFixture, AFullDiskLeavesNoPartialRestoredFileAndReportsAFailure) {
  backup();
  ASSERT_EQ(biz_->SQLCode, 0) << biz_->SQLErrText;
  {
    FileSizeLimit limit(fs::file_size(archive_file()) / 2);
    restore();
  }
  EXPECT_EQ(res_->SQLCode, -1);
  EXPECT_TRUE(names_in("app/backup").empty());
  restore();
  EXPECT_EQ(res_->SQLCode, 0) << res_->SQLErrText;
}

}  // namespace
}  // namespace dbtest
