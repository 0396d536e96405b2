// The restore of both databases (shl_6), its replacement phase: the live
// files set aside and the restored ones moved in, every failure putting the
// whole live pair back, and the copies a stopped restore left behind.
#include <functional>

#include "backup_restore_pair_fixture.h"

using namespace backup_test;

// ------------------------------------------------------------ replacement failures

TEST_F(RestorePair, AServiceThatKeepsItsFilesFailsTheSetAsideAndTheLiveFilesStay) {
  // The business database runs as a service that the role value does not
  // name: nothing stops it, so its files cannot be moved.
  backup_restore::DatabaseServiceModel::install(host::gs_apppath);
  backup_restore::DatabaseServiceModel::start(backup_restore::kVorelService);
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  EXPECT_EQ(logins_, 1) << "the login comes before the failure message";
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区")) << "the live data, not the archive's";
  EXPECT_EQ(resource_note(), pb::String("changed"));
  for (const auto& f : kFiles) EXPECT_TRUE(exists(staged(f))) << f << " stays staged";
  EXPECT_FALSE(host::w_mesg_is_open());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
}

TEST_F(RestorePair, OneLiveFileThatCannotMoveLeavesTheOtherThreePutBack) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // Held once the host's connection has let it go, as a stuck engine would.
  hold_at_resource_stop(data("vorelres.log"));
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  EXPECT_EQ(service_commands(), (std::vector<std::string>{
                                    "stop:Adaptive Server Anywhere - vorelres",
                                    "start:Adaptive Server Anywhere - vorelres"}));
  release_holds();
  expect_live_untouched();
  reconnect();
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

// A sqlite3 shell in a read transaction on the live resource database: the
// file cannot be moved, so the set-aside fails and every file stays whole
// with its pair; the shell's view is not replaced under it.
TEST_F(RestorePair, ALiveFileThatAnotherProgramHoldsOpenFailsTheSetAside) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  test_support::HoldingProcess holder(local(data("vorelres.db")), true);
  ASSERT_TRUE(holder.ready());
  w_dbbackup w;
  restore_fails_after_login(w, pair, kSetAsideFailed);
  holder.end();
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

TEST_F(RestorePair, AFailedMoveInPutsTheWholeLivePairBack) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // The third staged file cannot be moved in: the two business files reach
  // the data folder first and must leave it again.
  hold_at_resource_stop(staged("vorelres.db"));
  w_dbbackup w;
  restore_fails_after_login(w, pair, kMoveInFailed);
  EXPECT_EQ(logins_, 1);
  release_holds();
  expect_live_untouched();
  EXPECT_EQ(business_name(), pb::String("改名后的社区")) << "the previous business database";
  EXPECT_EQ(resource_note(), pb::String("changed"));
  for (const auto& f : kFiles) EXPECT_TRUE(exists(staged(f))) << f << " back in the staging folder";
  EXPECT_FALSE(host::w_mesg_is_open());
}

TEST_F(RestorePair, AFailedMoveInOfTheLastFileStillLeavesAWholeLivePair) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  hold_at_resource_stop(staged("vorelres.log"));
  w_dbbackup w;
  restore_fails_after_login(w, pair, kMoveInFailed);
  release_holds();
  expect_live_untouched();
  EXPECT_EQ(resource_note(), pb::String("changed"));
}

// ------------------------------------------------------------ copies left behind

TEST_F(RestorePair, ALeftOverCopyThatIsTheOnlyCopyOfALiveFileGoesBackAndTheRestoreProceeds) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  // Once both connections are closed, the business database file stands
  // only in the application folder, as an earlier restore that could not
  // put it back would have left it: it goes back first, the live pair is
  // whole again and the restore replaces it.
  std::string previous_db;
  at_resource_stop([&] {
    previous_db = read_file(data("vorel.db"));
    ASSERT_EQ(pb::FileMove(pb::String(data("vorel.db")), pb::String(aside("vorel.db"))), 1);
  });
  w_dbbackup w;
  restore_succeeds(w, pair);
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  EXPECT_EQ(resource_note(), pb::String("当前资料库的版本"));
  expect_no_leftovers();
}

TEST_F(RestorePair, CopiesBesideALivePairThatDoesNotOpenAreKeptAndTheRestoreProceeds) {
  const auto pair = write_pair(bak_folder());
  // Once both connections are closed, the data folder holds a restored
  // business database file beside the previous log, and the previous
  // database file stands only in the application folder: what an earlier
  // restore leaves when its put-back meets a second fault.
  std::string previous_db, foreign_db;
  at_resource_stop([&] {
    previous_db = read_file(data("vorel.db"));
    ASSERT_EQ(pb::FileMove(pb::String(data("vorel.db")), pb::String(aside("vorel.db"))), 1);
    ASSERT_TRUE(pb::FileCopy(pb::String(staged("vorel.db")), pb::String(data("vorel.db"))));
    foreign_db = read_file(data("vorel.db"));
  });
  const std::string previous_log = read_file(data("vorel.log"));
  w_dbbackup w;
  choose_archive(pair.business.str());
  expect_question();
  // The previous files are kept under new names, never deleted, and the
  // operator is told where.
  const std::string kept = "以下文件可能是原数据库文件的唯一副本，已改名保存，请不要删除：\r\n【" +
                           aside("vorel.db.kept1") + "】\r\n【" + aside("vorel.db.kept2") +
                           "】\r\n【" + aside("vorel.log.kept1") + "】";
  expect_box("提示", kept);
  expect_box("信息提示", kRestoredSameVersion);
  run_restore(w);
  EXPECT_EQ(responder_->pending(), 0u);
  ASSERT_FALSE(previous_db.empty());
  EXPECT_EQ(read_file(aside("vorel.db.kept1")), previous_db) << "the only copy is kept";
  EXPECT_EQ(read_file(aside("vorel.db.kept2")), foreign_db);
  EXPECT_EQ(read_file(aside("vorel.log.kept1")), previous_log);
  EXPECT_EQ(business_name(), pb::String("梅岭社区"));
  expect_no_leftovers();
}

// The restore of both databases meets four faults: the third move-in fails,
// and the restored business database file that reached the data folder can
// neither go back to the staging folder nor be deleted, so the previous one
// cannot return. The operator is told where each file is before the
// reconnection (which cannot open the mixed business pair and ends the
// application); nothing is deleted, and the next start of the host puts both
// previous pairs back.
TEST_F(RestorePair, AFailedPutBackTellsWhereEachFileIsAndTheNextStartPutsThePairBack) {
  const auto pair = write_pair(bak_folder());
  change_live_databases();
  std::string previous_db = read_file(data("vorel.db"));
  // Moves: 1-4 set-aside, 5-8 move-in, 9 the business file's way back;
  // deletes: 1-4 the staging folder cleared, 5 the business file's delete.
  auto ops = std::make_unique<FileOperationLog>("fail_move=7,9;fail_delete=5");
  w_dbbackup w;
  choose_archive(pair.business.str());
  expect_question();
  responder_->expect({"错误",
                      "原数据库文件未能全部放回原处，请不要删除下列文件，并与系统管理员联系！"
                      "\r\n原系统业务库文件vorel.db：【" + aside("vorel.db") + "】"
                      "\r\n原系统业务库文件vorel.log：【" + data("vorel.log") + "】"
                      "\r\n恢复的系统业务库文件vorel.db：【" + data("vorel.db") + "】"
                      "\r\n恢复的系统业务库文件vorel.log：【" + staged("vorel.log") + "】",
                      false, 1});
  expect_box("系统提示", "数据库" + host::sqlca().Database.str() + "连接失败，需要重新恢复！");
  EXPECT_THROW(run_restore(w), pb::HaltApplication);
  pb::reset_halting_for_tests();
  EXPECT_EQ(responder_->pending(), 0u);
  ops.reset();
  EXPECT_EQ(read_file(aside("vorel.db")), previous_db) << "the previous file is kept";
  EXPECT_TRUE(exists(apppath() + "\\restore.journal"));

  // The next start of the host.
  expect_box("提示",
             "上次数据恢复在替换数据库文件时中断，系统已自动处理，现在使用的数据库为："
             "\r\n系统业务库：恢复前的数据库\r\n系统资料库：恢复前的数据库");
  backup_restore::start_of_host();
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_FALSE(exists(apppath() + "\\restore.journal"));
  EXPECT_EQ(read_file(data("vorel.db")), previous_db);
  reconnect();
  EXPECT_EQ(business_name(), pb::String("改名后的社区"));
  EXPECT_EQ(resource_note(), pb::String("changed"));
  for (const auto& f : kFiles) EXPECT_FALSE(exists(aside(f))) << f;
}
