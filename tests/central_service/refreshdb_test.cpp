// ue_refreshdb against real database files made by the installation maker:
// the host's sqlca and photosqlca connected as the host connects them, the
// MobiLink catalog re-pointed by the engine's ALTER SYNCHRONIZATION.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "central_service/nvo_webcon.h"
#include "host/globals.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "installer.h"
#include "platform/db/engine.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "support/boxes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char* kNewAddress = "host=10.1.2.3;port=2440";
const char* kOldAddress = "host=127.0.0.1;port=2439";

class CentralRefreshDb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("vorel-central-refreshdb-");
    vorel_install::Options o;
    o.dir = dir_ / "inst";
    o.commno = "3101";
    auto r = vorel_install::install(o);
    ASSERT_TRUE(r.ok) << r.error;
    std::string error;
    ASSERT_TRUE(host::load_installation(o.dir, error)) << error;
    ASSERT_TRUE(host::connect_transactions(&error)) << error;
    ASSERT_EQ(host::gs_commno, "3101");

    responder_ = test_support::strict_responder();
    previous_ = pb::set_box_responder(responder_);
  }
  void TearDown() override {
    pb::set_box_responder(previous_);
    host::disconnect_transactions();
    pb::set_registry_file({});
    pb::clear_drive_map();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Rows of SYSSYNC whose address is `address`.
  static int64_t rows_at(pb::Transaction& t, const std::string& address) {
    pb::Long n = 0;
    t.SelectInto("SELECT count(*) FROM SYSSYNC WHERE server_connect = ?", {address}, {&n});
    EXPECT_EQ(t.SQLCode, 0) << t.SQLErrText.str();
    return n.value();
  }
  static int64_t all_rows(pb::Transaction& t) {
    pb::Long n = 0;
    t.SelectInto("SELECT count(*) FROM SYSSYNC", {}, {&n});
    return n.value();
  }
  // Removes catalog rows behind the engine's back, so that the statements
  // that name them fail.
  static void remove_rows(pb::Transaction& t, const std::string& where) {
    char* err = nullptr;
    std::string sql = "DELETE FROM SYSSYNC WHERE " + where;
    ASSERT_EQ(sqlite3_exec(t.connection()->handle(), sql.c_str(), nullptr, nullptr, &err),
              SQLITE_OK)
        << (err ? err : "");
  }
  static std::string pub(const std::string& name) {
    return "publication_id = (SELECT publication_id FROM SYSPUBLICATION WHERE publication_name = '" +
           name + "')";
  }

  fs::path dir_;
  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::BoxResponder> previous_;
};

TEST_F(CentralRefreshDb, AllTwentyStatementsRepointBothDatabases) {
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  ASSERT_EQ(all_rows(biz), 13);
  ASSERT_EQ(all_rows(res), 7);
  // Forget the stored client options, so that the statements must set them.
  for (pb::Transaction* t : {&biz, &res})
    ASSERT_EQ(sqlite3_exec(t->connection()->handle(), "UPDATE SYSSYNC SET option = NULL", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  biz.SetAutoCommit(true);
  pb::SetPointer(pb::Pointer::HourGlass);

  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("10.1.2.3", "2440"), 1);
  EXPECT_TRUE(responder_->seen().empty());
  EXPECT_EQ(rows_at(biz, kNewAddress), 13);
  EXPECT_EQ(rows_at(res, kNewAddress), 7);
  // Autocommit is off afterwards, whatever it was; the pointer is the arrow.
  EXPECT_FALSE(biz.AutoCommit());
  EXPECT_FALSE(res.AutoCommit());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);

  // The options of a download-only and an upload-only subscription.
  pb::String opt;
  biz.SelectInto("SELECT option FROM SYSSYNC WHERE " + pub("pub_ts_mobilink") +
                     " AND site_name = '3101'",
                 {}, {&opt});
  for (const char* o : {"sv=ver1", "sa=OFF", "st=ON", "ds=ON"})
    EXPECT_NE(opt.str().find(o), std::string::npos) << opt.str();
  EXPECT_EQ(opt.str().find("uo="), std::string::npos) << opt.str();
  res.SelectInto("SELECT option FROM SYSSYNC WHERE " + pub("pub_vorelres") + " AND site_name IS NULL",
                 {}, {&opt});
  EXPECT_NE(opt.str().find("uo=ON"), std::string::npos) << opt.str();
  pb::String type;
  biz.SelectInto("SELECT server_conn_type FROM SYSSYNC WHERE publication_id IS NULL", {}, {&type});
  EXPECT_EQ(type, "TCPIP");

  // The changes are in the files: a fresh connection sees them.
  host::disconnect_transactions();
  std::string error;
  ASSERT_TRUE(host::connect_transactions(&error)) << error;
  EXPECT_EQ(rows_at(host::sqlca(), kNewAddress), 13);
  EXPECT_EQ(rows_at(host::photosqlca(), kNewAddress), 7);
}

TEST_F(CentralRefreshDb, OnlyTheLastStatementOfTheBusinessBatchDecides) {
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  // Statement 13 (the community's subscription to pub_ts_mobilink) fails.
  remove_rows(biz, pub("pub_ts_mobilink") + " AND site_name IS NOT NULL");
  responder_->expect("系统提示", "修改失败（业务库）!");
  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("10.1.2.3", "2440"), 0);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(rows_at(biz, kNewAddress), 12);  // statements 1 to 12 stay in force
  EXPECT_EQ(rows_at(res, kNewAddress), 0);   // nothing reached the resource database
  EXPECT_EQ(rows_at(res, kOldAddress), 7);
  EXPECT_FALSE(biz.AutoCommit());
}

TEST_F(CentralRefreshDb, FailuresBeforeTheLastStatementDoNotCount) {
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  // Statements 1 to 6 (publication definitions) and 8 to 12 fail; 7 and 13 pass.
  remove_rows(biz, "publication_id IS NOT NULL AND site_name IS NULL");
  remove_rows(biz, "site_name IS NOT NULL AND publication_id IS NOT NULL AND NOT " +
                       pub("pub_ts_mobilink"));
  ASSERT_EQ(all_rows(biz), 2);
  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("10.1.2.3", "2440"), 1);
  EXPECT_TRUE(responder_->seen().empty());
  EXPECT_EQ(rows_at(biz, kNewAddress), 2);
  EXPECT_EQ(rows_at(res, kNewAddress), 7);
}

TEST_F(CentralRefreshDb, FailedResourceBatchKeepsTheBusinessChanges) {
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  // Statement 20 (the subscription to pub_res_mobilink) fails.
  remove_rows(res, pub("pub_res_mobilink") + " AND site_name IS NOT NULL");
  responder_->expect("系统提示", "修改失败（资料库）!");
  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("10.1.2.3", "2440"), 0);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(rows_at(biz, kNewAddress), 13);
  EXPECT_EQ(rows_at(res, kNewAddress), 6);  // statements 14 to 19 took effect
  EXPECT_FALSE(biz.AutoCommit());
  EXPECT_FALSE(res.AutoCommit());
}

// A refused host or port sends nothing and tells the operator, naming the
// host and the port as they were handed over, that the session ends.
TEST_F(CentralRefreshDb, RefusedHostOrPortSendsNothingAndIsTold) {
  struct Case {
    pb::String host, port;
    std::string shown;  // the host and port as the box names them
  };
  const std::vector<Case> cases = {
      {"", "2440", "主机：，端口：2440"},
      {"10.1.2.3 ", "2440", "主机：10.1.2.3 ，端口：2440"},
      {"a b", "2440", "主机：a b，端口：2440"},
      {"a'b", "2440", "主机：a'b，端口：2440"},
      {"a\"b", "2440", "主机：a\"b，端口：2440"},
      {"a;port=1", "2440", "主机：a;port=1，端口：2440"},
      {"x' option sv='evil", "2440", "主机：x' option sv='evil，端口：2440"},
      {pb::null, "2440", "主机：，端口：2440"},
      {"10.1.2.3", "", "主机：10.1.2.3，端口："},
      {"10.1.2.3", "0", "主机：10.1.2.3，端口：0"},
      {"10.1.2.3", "65536", "主机：10.1.2.3，端口：65536"},
      {"10.1.2.3", "24a0", "主机：10.1.2.3，端口：24a0"},
      {"10.1.2.3", "2440'", "主机：10.1.2.3，端口：2440'"},
      {"10.1.2.3", pb::null, "主机：10.1.2.3，端口："},
      // The session's reading of the server text "@" alone.
      {"", "@", "主机：，端口：@"},
  };
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  biz.SetAutoCommit(true);  // left as it was: no batch runs
  for (const auto& c : cases) {
    SCOPED_TRACE((c.host.is_null() ? "<null>" : c.host.str()) + " : " +
                 (c.port.is_null() ? "<null>" : c.port.str()));
    responder_ = test_support::strict_responder();
    pb::set_box_responder(responder_);
    responder_->expect("系统提示", "同步服务器地址不正确（" + c.shown +
                                       "），不能修改同步设置！\r\n"
                                       "本次数据同步结束，请与市社区服务中心联系。");
    nvo_webcon w;
    EXPECT_EQ(w.ue_refreshdb(c.host, c.port), 0);
    EXPECT_EQ(responder_->seen().size(), 1u);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(rows_at(biz, kOldAddress), 13);
    EXPECT_EQ(rows_at(res, kOldAddress), 7);
    EXPECT_TRUE(biz.AutoCommit());
    EXPECT_FALSE(res.AutoCommit());
  }
}

TEST_F(CentralRefreshDb, NullCommunityNumberSendsNothing) {
  // The community number names the MobiLink user in the statements; without
  // one no statement can be written, so nothing is sent and nothing shown.
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  biz.SetAutoCommit(true);
  pb::SetPointer(pb::Pointer::HourGlass);
  host::gs_commno = pb::null;
  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("10.1.2.3", "2440"), 0);
  EXPECT_TRUE(responder_->seen().empty());
  EXPECT_EQ(rows_at(biz, kOldAddress), 13);
  EXPECT_EQ(rows_at(res, kOldAddress), 7);
  EXPECT_TRUE(biz.AutoCommit()) << "no batch ran, so the setting is the caller's";
  EXPECT_FALSE(res.AutoCommit());
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::HourGlass) << "refused before any step";
}

struct FailedBatchCase {
  const char* name;
  bool business_fails;  // else the resource batch fails
  const char* text;
};
void PrintTo(const FailedBatchCase& c, std::ostream* os) { *os << c.name; }

class CentralRefreshDbFailedBatch : public CentralRefreshDb,
                                    public ::testing::WithParamInterface<FailedBatchCase> {};

TEST_P(CentralRefreshDbFailedBatch, LeavesTheArrowAndAutocommitOffOnlyWhereABatchRan) {
  const FailedBatchCase& c = GetParam();
  pb::Transaction& biz = host::sqlca();
  pb::Transaction& res = host::photosqlca();
  if (c.business_fails) {
    remove_rows(biz, pub("pub_ts_mobilink") + " AND site_name IS NOT NULL");
  } else {
    remove_rows(res, pub("pub_res_mobilink") + " AND site_name IS NOT NULL");
  }
  biz.SetAutoCommit(true);
  res.SetAutoCommit(true);
  pb::SetPointer(pb::Pointer::HourGlass);
  responder_->expect("系统提示", c.text);
  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("10.1.2.3", "2440"), 0);
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(responder_->seen().size(), 1u) << "one box only";
  EXPECT_EQ(pb::CurrentPointer(), pb::Pointer::Arrow);
  EXPECT_FALSE(biz.AutoCommit());
  // The resource batch did not run when the business batch failed.
  EXPECT_EQ(res.AutoCommit(), c.business_fails);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CentralRefreshDbFailedBatch,
    ::testing::Values(FailedBatchCase{"business_batch_fails", true, "修改失败（业务库）!"},
                      FailedBatchCase{"resource_batch_fails", false, "修改失败（资料库）!"}),
    [](const ::testing::TestParamInfo<FailedBatchCase>& i) { return std::string(i.param.name); });

TEST_F(CentralRefreshDb, CommunityNumberWithAQuotationMark) {
  // The MobiLink user of both databases is renamed to a name with a '"';
  // the quoted identifier must name it exactly.
  for (pb::Transaction* t : {&host::sqlca(), &host::photosqlca()}) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(t->connection()->handle(),
                           "UPDATE SYSSYNC SET site_name = '31\"01' WHERE site_name = '3101'",
                           nullptr, nullptr, &err),
              SQLITE_OK);
  }
  host::gs_commno = "31\"01";
  nvo_webcon w;
  EXPECT_EQ(w.ue_refreshdb("sync-1.example.org", "2440"), 1);
  EXPECT_EQ(rows_at(host::sqlca(), "host=sync-1.example.org;port=2440"), 13);
  EXPECT_EQ(rows_at(host::photosqlca(), "host=sync-1.example.org;port=2440"), 7);
}

}  // namespace
