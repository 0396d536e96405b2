// The journal of the replacement when it cannot be trusted: random bytes,
// nothing, its first line alone, a genuine journal cut in half, one of the
// earlier format, and journals written by hand that name files outside the
// installation, cross the two databases' roles, bring a foreign database or
// file in, or name files that are nowhere. None of them moves a file on its
// word: the next start tells the operator once, in a box that names the
// journal's new name beside it, and later restores work. A database whose
// data folder holds no whole pair gets the whole pair that stands in the
// installation's places. And the folders are flushed after their moves,
// before the steps that rely on them.
#include <xxhash.h>

#include <cstdio>
#include <map>
#include <random>

#include "backup_operations_fixture.h"
#include "backup_restore/file_replacement.h"
#include "backup_restore/routines.h"
#include "backup_restore/temporary_data_source.h"
#include "host/transactions.h"
#include "platform/db/engine.h"
#include "support/database_pair.h"

using namespace backup_test;

namespace {

const std::vector<std::string> kFiles = {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"};
const char* kChangedName = "改名后的社区";
const char* kArchivedName = "梅岭社区";

// A journal of the current format around `body`, with its checksum.
std::string checked_journal(const std::string& body) {
  const std::string text = "vorel replacement journal 2\n" + body;
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016llx",
                static_cast<unsigned long long>(XXH64(text.data(), text.size(), 0)));
  return text + "checksum\t" + sum + "\n";
}

class RestoreJournal : public OperationsFixture {
 public:
  void SetUp() override {
    OperationsFixture::SetUp();
    pair_ = write_pair(bak_folder());
    exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value(kChangedName)});
    exec(host::photosqlca(), "UPDATE TS_ResSysInit SET DataBaseNote = ?", {pb::Value("changed")});
  }

  std::string journal() const { return apppath() + "\\restore.journal"; }
  std::string kept_journal() const { return apppath() + "\\restore.journal.bad1"; }
  std::string untrusted_text() const {
    return "上次数据恢复留下的替换记录无法识别或与现有的数据库文件不符，系统没有按它移动任何文件，"
           "该记录已改名保存为【" + kept_journal() + "】。";
  }
  static std::string fp(const std::string& windows) {
    return backup_restore::file_fingerprint(pb::String(windows));
  }
  std::map<std::string, std::string> live_bytes() const {
    std::map<std::string, std::string> out;
    for (const auto& f : kFiles) out[f] = read_file(data(f));
    return out;
  }

  // The host lets go of the databases, as before its start.
  void let_go() {
    host::sqlca().Disconnect();
    host::photosqlca().Disconnect();
    host::set_photosqlca(std::make_shared<pb::Transaction>());
    host::reap_retired_transactions();
  }
  void reconnect() {
    connect(host::sqlca(), "vorel");
    host::set_photosqlca(std::make_shared<pb::Transaction>());
    connect(host::photosqlca(), "vorelres");
  }
  static pb::String business_name() {
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit", {}, {&v});
    return v;
  }

  // The archive pair restored into the staging folder, as the restore does.
  void stage() {
    ASSERT_TRUE(common::restore_archive(host::photosqlca(), common::kResourceProcedure,
                                        common::procedure_form(pb::String(staged("vorel.db"))),
                                        common::restore_root_procedure_form(pair_.business)));
    ASSERT_TRUE(common::restore_archive(host::sqlca(), common::kBusinessProcedure,
                                        common::procedure_form(pb::String(staged("vorelres.db"))),
                                        common::restore_root_procedure_form(pair_.resource)));
  }

  // The replacement of both databases, stopped before its move `n` as a
  // killed process stops: what it did until then stays, its journal too.
  void interrupted_replacement(int n) {
    ASSERT_NO_FATAL_FAILURE(stage());
    let_go();
    struct Killed {};
    auto steps = backup_restore::runtime_file_steps();
    steps.whole_pair = backup_restore::opens_with_installation_login;
    steps.journal = pb::String(journal());
    int moves = 0;
    auto move = steps.move;
    steps.move = [&](const pb::String& from, const pb::String& to) {
      if (++moves == n) throw Killed{};
      return move(from, to);
    };
    try {
      backup_restore::replace_database_files(
          {backup_restore::DatabaseFiles::under(pb::String(apppath()), "vorel"),
           backup_restore::DatabaseFiles::under(pb::String(apppath()), "vorelres")},
          steps);
      FAIL() << "the replacement was not stopped";
    } catch (const Killed&) {
    }
  }

  // A restore of both databases from the pair, to its end.
  void restore_succeeds() {
    w_dbbackup w;
    choose_archive(pair_.business.str());
    expect_box("提示", kRestoreQuestion);
    expect_box("信息提示", kRestoredSameVersion);
    w.shl_6_clicked();
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(business_name(), pb::String(kArchivedName));
    for (const auto& f : kFiles) {
      EXPECT_TRUE(exists(data(f))) << f;
      EXPECT_FALSE(exists(aside(f))) << f;
      EXPECT_FALSE(exists(staged(f))) << f;
    }
    EXPECT_FALSE(exists(journal()));
  }

  common::ArchivePair pair_;
};

// One journal that cannot be trusted: what the test lays out on the disk
// and the journal's bytes; the repair the start makes, if any.
struct UntrustedCase {
  const char* name;
  std::string (*prepare)(RestoreJournal& t);
  // The data folder is left without whole pairs, and the start puts the
  // set-aside copies back.
  bool repaired = false;
  // A file outside the application folder that the journal names, which
  // must stay where it is.
  bool outside = false;
};

std::string outside_file(RestoreJournal& t) {
  const std::string file = t.apppath().substr(0, t.apppath().rfind('\\')) + "\\outside.db";
  t.write_file(file, "a file of the office, outside the installation");
  return file;
}

const UntrustedCase kUntrusted[] = {
    {"RandomBytes",
     [](RestoreJournal&) {
       std::mt19937 random(18);
       std::string bytes(300, '\0');
       for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
       return bytes;
     }},
    {"Empty", [](RestoreJournal&) { return std::string(); }},
    {"HeaderOnly", [](RestoreJournal&) { return std::string("vorel replacement journal 2\n"); }},
    {"GenuineJournalCutInHalf",
     [](RestoreJournal& t) {
       // Killed after the four set-aside moves: the data folder is empty.
       t.interrupted_replacement(5);
       const std::string whole = t.read_file(t.journal());
       return whole.substr(0, whole.size() / 2);
     },
     true},
    {"ChecksumOfAnotherText",
     [](RestoreJournal& t) {
       std::string j = checked_journal(
           "database\tvorel\t1\nfile\tvorel.db\t" + t.fp(t.data("vorel.db")) + "\t-\nfile\tvorel.log\t" +
           t.fp(t.data("vorel.log")) + "\t-\n");
       j[j.find("\tvorel\t1") + 7] = '0';
       return j;
     }},
    {"EarlierFormatNamingFilesOutsideTheInstallation",
     [](RestoreJournal& t) {
       // As the earlier code wrote and trusted it: places and device:inode.
       const std::string file = outside_file(t);
       const std::string id = pb::FileIdentity(pb::String(file));
       const std::string moved = file + ".moved";
       return "vorel replacement journal 1\ndatabase\t系统业务库\t1\nfile\t" + file + "\t" + moved +
              "\t" + moved + "\t" + id + "\t" + id + "\nfile\t" + file + "\t" + moved + "\t" + moved +
              "\t" + id + "\t" + id + "\n";
     },
     false, true},
    {"FileNameOutsideTheInstallation",
     [](RestoreJournal& t) {
       const std::string file = outside_file(t);
       return checked_journal("database\tvorel\t0\nfile\t..\\outside.db\t" + t.fp(file) +
                              "\t-\nfile\tvorel.log\t-\t-\n");
     },
     false, true},
    {"CrossedRoles",
     [](RestoreJournal& t) {
       // The other database's pair staged under this one's names, and a
       // journal that would swap the two.
       std::filesystem::copy_file(t.local(t.data("vorelres.db")), t.local(t.staged("vorel.db")));
       std::filesystem::copy_file(t.local(t.data("vorelres.log")), t.local(t.staged("vorel.log")));
       std::filesystem::copy_file(t.local(t.data("vorel.db")), t.local(t.staged("vorelres.db")));
       std::filesystem::copy_file(t.local(t.data("vorel.log")), t.local(t.staged("vorelres.log")));
       return checked_journal(
           "database\tvorel\t1\nfile\tvorel.db\t" + t.fp(t.data("vorelres.db")) + "\t" +
           t.fp(t.staged("vorel.db")) + "\nfile\tvorel.log\t" + t.fp(t.data("vorelres.log")) + "\t" +
           t.fp(t.staged("vorel.log")) + "\ndatabase\tvorelres\t1\nfile\tvorelres.db\t" +
           t.fp(t.data("vorel.db")) + "\t" + t.fp(t.staged("vorelres.db")) + "\nfile\tvorelres.log\t" +
           t.fp(t.data("vorel.log")) + "\t" + t.fp(t.staged("vorelres.log")) + "\n");
     }},
    {"ForeignDatabaseStaged",
     [](RestoreJournal& t) {
       EXPECT_EQ(test_support::create_database_pair(
                     t.local(t.staged("vorel.db")),
                     {host::gs_uid.str(), host::gs_pwd.str(), host::gs_dbkey.str()}, {},
                     "CREATE TABLE TS_SysInit (CommNo TEXT, CommName TEXT, BackupFlag INTEGER);")
                     .sqlcode,
                 0);
       return checked_journal("database\tvorel\t0\nfile\tvorel.db\t-\t" + t.fp(t.staged("vorel.db")) +
                              "\nfile\tvorel.log\t-\t" + t.fp(t.staged("vorel.log")) + "\n");
     }},
    {"ForeignFileStaged",
     [](RestoreJournal& t) {
       t.write_file(t.staged("vorel.db"), "no database");
       t.write_file(t.staged("vorel.log"), "no log");
       return checked_journal("database\tvorel\t1\nfile\tvorel.db\t" + t.fp(t.data("vorel.db")) +
                              "\t" + t.fp(t.staged("vorel.db")) + "\nfile\tvorel.log\t" +
                              t.fp(t.data("vorel.log")) + "\t" + t.fp(t.staged("vorel.log")) + "\n");
     }},
    {"NamingFilesThatAreNowhere",
     [](RestoreJournal&) {
       const std::string g(32, 'a'), h(32, 'b');
       return checked_journal("database\tvorel\t1\nfile\tvorel.db\tdb:" + g + ":4096:1\tdb:" + h +
                              ":4096:1\nfile\tvorel.log\tlog:" + g + ":56\tlog:" + h + ":56\n");
     }},
};

void PrintTo(const UntrustedCase& c, std::ostream* os) { *os << c.name; }

class UntrustedJournal : public RestoreJournal,
                         public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedJournal, MovesNothingOnItsWordIsToldOnceAndKeptAndLaterRestoresWork) {
  const UntrustedCase& c = GetParam();
  const auto before = live_bytes();
  const std::string text = c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  write_file(journal(), text);
  const auto staged_before = [&] {
    std::map<std::string, std::string> out;
    for (const auto& f : kFiles)
      if (exists(staged(f))) out[f] = read_file(staged(f));
    return out;
  }();
  let_go();

  std::string box = untrusted_text();
  if (c.repaired) {
    for (const auto& [label, base] : {std::pair{"系统业务库", "vorel"}, std::pair{"系统资料库", "vorelres"}})
      box += std::string("\r\n") + label + "：数据目录中没有完整的数据库文件，已将下列文件移回数据目录：\r\n【" +
             aside(std::string(base) + ".db") + "】\r\n【" + aside(std::string(base) + ".log") + "】";
  }
  expect_box("警告", box);
  backup_restore::start_of_host();
  EXPECT_EQ(responder_->pending(), 0u);

  // The journal kept beside its place under a name of its own.
  EXPECT_FALSE(exists(journal()));
  EXPECT_TRUE(read_file(kept_journal()) == text);
  // Nothing moved: the live pairs are the ones before, whole; the staged
  // files where they were; a file outside the installation untouched.
  EXPECT_TRUE(live_bytes() == before);
  for (const auto& f : kFiles) EXPECT_FALSE(exists(aside(f))) << f;
  for (const auto& [f, bytes] : staged_before)
    EXPECT_TRUE(read_file(staged(f)) == bytes) << f << " stays in the staging folder";
  if (c.outside) {
    const std::string file = apppath().substr(0, apppath().rfind('\\')) + "\\outside.db";
    EXPECT_TRUE(exists(file));
    EXPECT_FALSE(exists(file + ".moved"));
  }

  // Told once: the next start shows nothing (an unexpected box fails).
  backup_restore::start_of_host();
  reconnect();
  EXPECT_EQ(business_name(), pb::String(kChangedName));
  EXPECT_TRUE(usable("vorelres"));

  restore_succeeds();
  EXPECT_TRUE(read_file(kept_journal()) == text) << "kept through later restores";
}

INSTANTIATE_TEST_SUITE_P(Journals, UntrustedJournal, ::testing::ValuesIn(kUntrusted),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal that cannot be trusted, met by a restore before any start: told
// there, set aside, and the restore goes on.
TEST_F(RestoreJournal, AnUntrustedJournalMetByARestoreIsToldAndTheRestoreGoesOn) {
  write_file(journal(), "vorel replacement journal 2\n");
  w_dbbackup w;
  choose_archive(pair_.business.str());
  expect_box("提示", kRestoreQuestion);
  expect_box("警告", untrusted_text());
  expect_box("信息提示", kRestoredSameVersion);
  w.shl_6_clicked();
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(business_name(), pb::String(kArchivedName));
  EXPECT_EQ(read_file(kept_journal()), "vorel replacement journal 2\n");
  EXPECT_FALSE(exists(journal()));
}

// A journal left by a replacement killed before its first move-in, in a
// copy of the installation: a genuine journal, whole, decides by the files
// and not by where the file system keeps them.
TEST_F(RestoreJournal, AGenuineJournalIsTrustedInACopyOfTheInstallation) {
  interrupted_replacement(5);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path copy = dir_ / "copy";
  std::filesystem::copy(options.dir, copy, std::filesystem::copy_options::recursive);
  std::string error;
  ASSERT_TRUE(host::load_installation(copy, error)) << error;
  expect_box("提示",
             "上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为："
             "\r\n系统业务库：恢复前的数据库\r\n系统资料库：恢复前的数据库");
  backup_restore::start_of_host();
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(exists(journal()));
  reconnect();
  EXPECT_EQ(business_name(), pb::String(kChangedName));
  for (const auto& f : kFiles) EXPECT_FALSE(exists(aside(f))) << f;
}

// The order of the file work of a restore, as the file stand-in records it:
// each folder is flushed after its moves and before the step that relies on
// them (the move-in on the set-aside, the deletes of the set-aside copies
// and the journal's removal on the move-in), on the success path and on
// both failure paths.
TEST_F(RestoreJournal, EachFolderIsFlushedAfterItsMovesAndBeforeWhatReliesOnThem) {
  struct Case {
    const char* name;
    const char* faults;
    std::vector<std::string> expected;  // from the first move on; "move FROM TO" without results
  };
  const std::string app = apppath(), d = app + "\\data", b = app + "\\backup";
  auto set_aside = [&](std::vector<std::string>& out) {
    for (const auto& f : kFiles) out.push_back("move " + d + "\\" + f + " " + app + "\\" + f);
  };
  auto move_in = [&](std::vector<std::string>& out) {
    for (const auto& f : kFiles) out.push_back("move " + b + "\\" + f + " " + d + "\\" + f);
  };
  std::vector<Case> cases;
  {
    Case c{"success", "", {}};
    set_aside(c.expected);
    c.expected.insert(c.expected.end(), {"sync " + d, "sync " + app});
    move_in(c.expected);
    c.expected.insert(c.expected.end(), {"sync " + b, "sync " + d});
    for (const auto& f : kFiles) c.expected.push_back("delete " + app + "\\" + f);
    c.expected.push_back("sync " + app);
    cases.push_back(c);
  }
  {
    // The fourth set-aside move fails: the three others come back.
    Case c{"set-aside failed", "fail_move=4", {}};
    set_aside(c.expected);
    c.expected.insert(c.expected.end(), {"sync " + d, "sync " + app});
    for (int i = 0; i < 3; ++i)
      c.expected.push_back("move " + app + "\\" + kFiles[i] + " " + d + "\\" + kFiles[i]);
    c.expected.insert(c.expected.end(), {"sync " + d, "sync " + app});
    cases.push_back(c);
  }
  {
    // The fourth move-in fails: the three restored files go back to the
    // staging folder and the set-aside copies to the data folder.
    Case c{"move-in failed", "fail_move=8", {}};
    set_aside(c.expected);
    c.expected.insert(c.expected.end(), {"sync " + d, "sync " + app});
    move_in(c.expected);
    c.expected.insert(c.expected.end(), {"sync " + b, "sync " + d});
    for (size_t i = 0; i < 4; ++i) {
      if (i < 3) c.expected.push_back("move " + d + "\\" + kFiles[i] + " " + b + "\\" + kFiles[i]);
      c.expected.push_back("move " + app + "\\" + kFiles[i] + " " + d + "\\" + kFiles[i]);
    }
    c.expected.insert(c.expected.end(), {"sync " + d, "sync " + b, "sync " + app});
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    {
      FileOperationLog ops(c.faults);
      w_dbbackup w;
      choose_archive(pair_.business.str());
      expect_box("提示", kRestoreQuestion);
      if (std::string(c.faults).empty()) {
        expect_box("信息提示", kRestoredSameVersion);
      } else {
        expect_box("错误", std::string(c.faults) == "fail_move=4"
                               ? "删除现有数据库文件失败！"
                               : "恢复的数据库文件在替换现有数据库文件时发生了错误，数据恢复失败！");
      }
      w.shl_6_clicked();
      EXPECT_EQ(responder_->pending(), 0u);
      bool moving = false;
      for (const auto& line : ops.lines()) {
        moving = moving || line.rfind("move ", 0) == 0;
        if (!moving) continue;
        // Without the result of each operation.
        seen.push_back(line.substr(0, line.rfind(' ')));
      }
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(exists(journal()));
    reconnect();
  }
}

}  // namespace
