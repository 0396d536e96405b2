// The restore of both databases (shl_6), its staging phase: the archives
// restored beside the live pair, the temporary data sources, and the pairing
// check of the two restored copies. A failure stops before any live file is
// touched.
#include <functional>

#include "backup_restore_pair_fixture.h"

using namespace backup_test;

// ------------------------------------------------------------ staging failures

TEST_F(RestorePair, ABrokenBusinessArchiveStopsBeforeAnyLiveFileIsTouched) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // Broken only after the pair was written: the name and the partner are still right, so the
  // restore gets past the request checks and fails on the content.
  write_file(pair.business.str(), "broken");
  w_dbbackup w;
  restore_showing(w, pair, "错误", kBusinessRestoreFailed);
  expect_stopped_with_box_closed();
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_TRUE(host::photosqlca().connected());
  // The changed name shows that the host still reads the live database and not the archive, which
  // holds the former name.
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  EXPECT_TRUE(key_exists(std::string(kOdbcIni) + "\\vrbackup")) << "left for the next restore";
  // The resource key exists although its archive was never reached: both data sources are
  // registered before the first archive is restored.
  EXPECT_TRUE(key_exists(std::string(kOdbcIni) + "\\vrresbackup"));
  EXPECT_FALSE(w.is_closed());
  expect_live_untouched();

  // The next restore deletes the keys first and then succeeds.
  const auto good = write_pair(bak_folder());
  // This pair was archived after the change, so the run shows only that leftover keys and staged
  // files do not block a new restore. It says nothing about which data came back.
  choose_archive(good.business.str());
  expect_question();
  expect_box("信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
  expect_no_leftovers();
}

// The business archive is restored first, so its staged copy already exists when the resource
// archive fails. The copy may stay, but the temporary connection to it must not.
TEST_F(RestorePair, ABrokenResourceArchiveStopsWithTheStagedBusinessCopyClosed) {
  const auto pair = write_pair(bak_folder());
  write_file(pair.resource.str(), "broken");
  w_dbbackup w;
  restore_showing(w, pair, "错误", kResourceRestoreFailed);
  expect_stopped_with_box_closed();
  EXPECT_TRUE(exists(staged("vorel.db")));
  EXPECT_FALSE(pb::is_held(local(staged("vorel.db")))) << "the temporary connection is closed";
  // A delete that succeeds shows the same from the outside: nothing holds the copy, so the next
  // restore can clear the staging folder.
  EXPECT_TRUE(pb::FileDelete(pb::String(staged("vorel.db"))));
  EXPECT_TRUE(host::sqlca().connected());
  expect_live_untouched();
}

TEST_F(RestorePair, AnUnlistableDataSourceKeyStopsBeforeAnyKeyIsWritten) {
  const auto pair = write_pair(bak_folder());
  // Removes the whole key under which the data sources are listed. The host's open connections
  // live on without it, which is why the checks below can still read the business database.
  pb::RegistryDelete(kOdbcIni, "");  // the connections are open already
  w_dbbackup w;
  restore_showing(w, pair, "错误", "创建业务库数据恢复连接失败！");
  expect_stopped_with_box_closed();
  EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
  // The stop comes before any archive is restored, so the staging folder has no business copy.
  EXPECT_FALSE(exists(staged("vorel.db")));
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_TRUE(host::sqlca().connected());
  EXPECT_TRUE(host::photosqlca().connected());
  for (const auto& f : kFiles) EXPECT_TRUE(exists(data(f))) << f;
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
}

TEST_F(RestorePair, TheTemporaryDataSourcesHoldTheirValuesWhileTheRestoreRuns) {
  const auto pair = write_pair(bak_folder());
  write_file(pair.resource.str(), "broken");  // stops after both are registered
  w_dbbackup w;
  script_restore(pair, "错误", kResourceRestoreFailed);
  run_restore(w);
  // The order of this table counts, because the names are compared with the registry listing as a
  // sequence. Only DatabaseFile differs between the two sources; EngineName is expected to be
  // vrbackup under both keys.
  const std::vector<std::pair<const char*, std::string>> business = {
      {"Driver", apppath() + "\\dbodbc9.dll"},
      {"UID", "dba"},
      {"PWD", ""},
      {"DatabaseFile", apppath() + "\\backup\\vorel.db"},
      {"EngineName", "vrbackup"},
      {"AutoStop", "Yes"},
      {"Integrated", "No"},
      {"Debug", "No"},
      {"DisableMultiRowFetch", "No"},
      {"DatabaseKey", ""},
      {"Compress", "NO"},
  };
  for (const char* dsn : {"vrbackup", "vrresbackup"}) {
    SCOPED_TRACE(dsn);
    const std::string key = std::string(kOdbcIni) + "\\" + dsn;
    std::vector<pb::String> names;
    ASSERT_EQ(pb::RegistryValues(key, names), 1);
    std::vector<std::string> listed;
    for (const auto& n : names) listed.push_back(n.str());
    std::vector<std::string> expected;
    for (const auto& [name, value] : business) expected.push_back(name);
    EXPECT_EQ(listed, expected) << "eleven values in order";
    // Taken by value, so that the path put in for vrresbackup does not change the shared table.
    for (auto [name, value] : business) {
      if (std::string(name) == "DatabaseFile" && std::string(dsn) == "vrresbackup")
        value = apppath() + "\\backup\\vorelres.db";
      pb::String v;
      EXPECT_EQ(pb::RegistryGet(key, name, v), 1) << name;
      EXPECT_EQ(v, pb::String(value)) << name;
    }
  }
}

// ------------------------------------------------------------ pairing marks

namespace {
// One pair of marks and its outcome. A null mark is unknown and matches anything, while a missing
// row counts as mark 0: 4 against no row is refused, 0 against no row passes.
struct MarkCase {
  const char* name;
  std::optional<int> business, resource;  // nullopt: a null mark
  bool business_row = true, resource_row = true;
  bool refused;
};
}  // namespace

TEST_F(RestorePair, MarksThatAreBothKnownAndDifferRefuseThePair) {
  const MarkCase cases[] = {
      {"12 and 12", 12, 12, true, true, false},
      {"12 and 11", 12, 11, true, true, true},
      {"null and 12", std::nullopt, 12, true, true, false},
      {"12 and null", 12, std::nullopt, true, true, false},
      {"null and null", std::nullopt, std::nullopt, true, true, false},
      {"4 against no resource row", 4, 0, true, false, true},
      {"0 against no resource row", 0, 0, true, false, false},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The marks go into the live databases before the pair is written, since the check reads them
    // from the restored copies.
    set_marks(c.business ? pb::Long(*c.business) : pb::Long(pb::null),
              c.resource ? pb::Long(*c.resource) : pb::Long(pb::null));
    // Every round ends with a live name that may be the changed one, as after a refusal. It is set
    // back before archiving, or the check for the restored name at the end would fail.
    exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value("梅岭社区")});
    // The row is missing only while the pair is written. It is put back afterwards because
    // change_live_databases updates that row, and an UPDATE without a row would change nothing.
    if (!c.resource_row) exec(host::photosqlca(), "DELETE FROM TS_ResSysInit");
    const auto pair = write_pair(bak_folder());
    if (!c.resource_row)
      exec(host::photosqlca(), "INSERT INTO TS_ResSysInit (CommNo, ResDataVersion, DataBaseNote, BackupFlag) VALUES (?, '5.0.0', '当前资料库的版本', 0)",
           {pb::Value(kCommno)});
    change_live_databases();
    w_dbbackup w;
    choose_archive(pair.business.str());
    expect_question();
    if (c.refused)
      expect_box("提示", "所要恢复的系统业务库文件和系统资源库文件不匹配！\r\n请确认文件【" +
                             common::restore_root_procedure_form(pair.business).str() +
                             "】和文件【" +
                             common::restore_root_procedure_form(pair.resource).str() +
                             "】 为同一次备份的文件！");
    else
      expect_box("信息提示", kRestoredSameVersion);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    // A pair that was restored and compared leaves no keys, whether it is refused or accepted.
    // This differs from a broken archive, after which the keys stay for the next restore to
    // delete.
    EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrbackup"));
    EXPECT_FALSE(key_exists(std::string(kOdbcIni) + "\\vrresbackup"));
    EXPECT_FALSE(pb::is_held(local(staged("vorel.db")))) << "no temporary connection open";
    EXPECT_FALSE(host::w_mesg_is_open());
    if (c.refused) {
      // The marks can be compared only after both archives are staged, so the please-wait box is
      // already open at a refusal and has to be closed before the message.
      expect_stopped_with_box_closed();
      EXPECT_EQ(business_name(), pb::String("改名后的社区")) << "live databases untouched";
      EXPECT_FALSE(w.is_closed());
      expect_live_untouched();
    } else {
      EXPECT_EQ(business_name(), pb::String("梅岭社区"));
      expect_no_leftovers();
    }
  }
}

// A pair of another community passes the pairing check (neither copy has
// this community's row, so both marks count as 0), and the operator is asked
// before anything is replaced, No being the default.
TEST_F(RestorePair, ArchivesOfAnotherCommunityAreRestoredOnlyWhenTheOperatorSaysYes) {
  const char* kOtherCommunity =
      "所要恢复的备份文件属于编号为3201的社区，本系统的社区编号为9999！\r\n"
      "恢复后本系统的数据将被替换为该社区的数据，确定要恢复吗？";
  // 1 is yes and 2 is no. The yes round leaves the restored data and community number 3201 behind,
  // so the no round sets up its marks, pair, changes and foreign number again.
  for (int answer : {1, 2}) {
    SCOPED_TRACE(answer == 1 ? "yes" : "no");
    // Marks 5 and 6 would refuse the pair if they were read. They are looked up under number 9999,
    // which neither copy has, so 0 is compared with 0 and the pair passes.
    set_marks(5, 6);
    const auto pair = write_pair(bak_folder());
    change_live_databases();
    // Changed after the pair was written, so that the archives belong to 3201 and only the host
    // believes it is 9999.
    host::gs_commno = "9999";
    // The recorder keeps the boxes of the earlier round. Without the clearing, seen[1] would not
    // be this round's community question.
    recorder_->seen.clear();
    const int logins_before = logins_;
    w_dbbackup w;
    choose_archive(pair.business.str());
    expect_question();
    expect_box("提示", kOtherCommunity, answer);
    if (answer == 1) expect_box("信息提示", kRestoredSameVersion);
    run_restore(w);
    EXPECT_EQ(responder_->pending(), 0u);
    // Yes shows the restore question, the community question and the success message; no ends
    // after the second.
    ASSERT_EQ(recorder_->seen.size(), answer == 1 ? 3u : 2u);
    EXPECT_EQ(recorder_->seen[1].icon, pb::Icon::Question);
    EXPECT_EQ(recorder_->seen[1].buttons, pb::Buttons::YesNo);
    EXPECT_EQ(recorder_->seen[1].default_button, 2);
    if (answer == 2) {
      // Nothing changed: the live databases still connected and as they
      // were, the box closed and the arrow back.
      EXPECT_FALSE(host::w_mesg_is_open());
      EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
      EXPECT_TRUE(host::sqlca().connected());
      EXPECT_EQ(business_name(), pb::String("改名后的社区"));
      EXPECT_EQ(resource_note(), pb::String("changed"));
      EXPECT_EQ(logins_, logins_before);
      // The host's number is read again only after a replacement, so a refusal must leave 9999 in
      // place.
      EXPECT_EQ(host::gs_commno, pb::String("9999"));
      expect_live_untouched();
    } else {
      EXPECT_EQ(host::gs_commno, pb::String(kCommno)) << "re-read from the restored database";
      EXPECT_EQ(business_name(), pb::String("梅岭社区"));
    }
  }
}

// The counterpart of the test above: the host's number is the one in the archives, so no community
// question comes between the two boxes.
TEST_F(RestorePair, APairOfThisCommunityAsksNothingMore) {
  const auto pair = write_pair(bak_folder());
  w_dbbackup w;
  restore_succeeds(w, pair);
  EXPECT_EQ(recorder_->seen.size(), 2u) << "the question and the success message only";
}
