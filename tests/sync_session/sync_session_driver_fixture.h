// A scratch site for the session driver's tests: drive C: mapped to a fresh
// folder holding the two databases of one community (3201), the stand-in
// MobiLink client as the application folder's dbmlsync.exe, a registry file,
// the synchronisation server stand-in and the central-service stand-in on
// loopback ephemeral ports, a fake clock and a scripted box responder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "central_stub.h"
#include "common/struc_sync_parms.h"
#include "host/globals.h"
#include "platform/datetime.h"
#include "platform/db/engine.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "installer.h"
#include "syncserver.h"
#include "support/temp_dir.h"

namespace driver_test {

namespace fs = std::filesystem;

inline constexpr const char* kCommNo = "3201";

// The installation's publication numbers: the business offset is the
// progress of publication 1 (pub_vorel), the clock is checked against
// publication 6 (pub_ts_mobilink) in the business database and 3
// (pub_res_mobilink) in the resource database.
inline constexpr int kPubVorel = 1;
inline constexpr int kPubTs = 6;
inline constexpr int kPubResTs = 3;

class DriverSite : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path under the application folder.
  fs::path app(const std::string& rel) const { return install_.app_dir / rel; }

  // Raw access to a database file, for setting a scenario up and for
  // reading what the session left behind.
  void exec(const std::string& db, const std::string& sql,
            const std::vector<pb::Value>& params = {});
  std::vector<std::vector<pb::Value>> rows(const std::string& db, const std::string& sql,
                                           const std::vector<pb::Value>& params = {});

  // A session window ready for its driver, as the opening checks leave it:
  // the parameters copied, the service client holding the server
  // assignment, the MobiLink driver created.
  std::unique_ptr<w_dbsync> make_window(const std::string& list, const std::string& label);
  // Runs the posted driver the way the runtime delivers it.
  void run_driver(w_dbsync& w);

  std::vector<pb::TranscriptEntry> transcript_of(const std::string& kind) const;

  fs::path root_;
  vorel_install::Result install_;
  std::shared_ptr<pb::FakeClock> clock_;
  std::shared_ptr<pb::ScriptedResponder> boxes_;
  std::shared_ptr<pb::BoxResponder> previous_boxes_;
  std::unique_ptr<syncserver::SyncServer> sync_;
  std::unique_ptr<central_stub::Server> central_;
  std::vector<std::string> box_failures_;
};


// ------------------------------------------------------------------ set-up

// The fake workstation's clock at the start of every scenario.
inline const pb::DateTime kStart{{2026, 3, 15}, {10, 30, 0, 0}};

inline void DriverSite::SetUp() {
  root_ = test_support::fresh_temp_dir("vorel-driver-");
  boxes_ = std::make_shared<pb::ScriptedResponder>();
  boxes_->set_failure_handler([this](const pb::BoxRequest& box, const std::string& message) {
    box_failures_.push_back(box.title + ": " + box.text);
    ADD_FAILURE() << message;
  });
  previous_boxes_ = pb::set_box_responder(boxes_);

  sync_ = std::make_unique<syncserver::SyncServer>();
  const int sync_port = sync_->start(0, root_ / "syncserver.db");
  ASSERT_GT(sync_port, 0);

  central_stub::Options options;
  options.state_file = (root_ / "central.db").string();
  central_ = std::make_unique<central_stub::Server>(options);
  ASSERT_TRUE(central_->start()) << central_->error();
  central_->set_servers({{"127.0.0.1", sync_port}});
  central_->set_offset(kCommNo, 0);

  vorel_install::Options o;
  o.dir = root_ / "inst";
  o.commno = kCommNo;
  o.centerip = "127.0.0.1";
  o.centerport = std::to_string(central_->port());
  o.sync_host = "127.0.0.1";
  o.sync_port = std::to_string(sync_port);
  o.progress = 100;
  o.last_download_time = "2026-03-15 10:20:00";
  o.dbmlsync_program = VOREL_DBMLSYNC_PROGRAM;
  install_ = vorel_install::install(o);
  ASSERT_TRUE(install_.ok) << install_.error;

  std::string error;
  ASSERT_TRUE(host::load_installation(o.dir, error)) << error;
  ASSERT_TRUE(host::connect_transactions(&error)) << error;
  host::sqlca().Database = "vorel";
  host::photosqlca().Database = "vorelres";
  clock_ = std::make_shared<pb::FakeClock>(kStart);
  pb::set_clock(clock_);
  pb::transcript().clear();
}

inline void DriverSite::TearDown() {
  host::disconnect_transactions();
  if (central_) central_->stop();
  if (sync_) sync_->stop();
  pb::set_box_responder(previous_boxes_);
  pb::set_clock(nullptr);
  pb::SetPointer(pb::Pointer::Arrow);
  pb::set_registry_file({});
  pb::clear_drive_map();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

inline void DriverSite::exec(const std::string& db, const std::string& sql,
                             const std::vector<pb::Value>& params) {
  std::string error;
  auto c = pb::db::DatabaseConnection::open(app("data/" + db + ".db"), "dba", install_.pwd, install_.dbkey,
                                            error);
  ASSERT_TRUE(c) << error;
  pb::db::Outcome o = c->execute(sql, params, true);
  ASSERT_TRUE(o.sqlcode == 0 || o.sqlcode == 100) << sql << ": " << o.text;
}

inline std::vector<std::vector<pb::Value>> DriverSite::rows(const std::string& db,
                                                            const std::string& sql,
                                                            const std::vector<pb::Value>& params) {
  std::string error;
  std::vector<std::vector<pb::Value>> out;
  auto c = pb::db::DatabaseConnection::open(app("data/" + db + ".db"), "dba", install_.pwd, install_.dbkey,
                                            error);
  EXPECT_TRUE(c) << error;
  if (!c) return out;
  pb::db::Outcome o = c->select_rows(sql, params, out);
  EXPECT_EQ(o.sqlcode == -1, false) << sql << ": " << o.text;
  return out;
}

inline std::unique_ptr<w_dbsync> DriverSite::make_window(const std::string& list,
                                                         const std::string& label) {
  auto w = std::make_unique<w_dbsync>();
  w->is_opt = sync_request_parms(list, label);
  w->invo_web = std::make_unique<nvo_webcon>();
  // The opening checks took a server for this office.
  pb::String assigned = w->invo_web->ue_getsyncinfo(host::gs_centerip, host::gs_centerport);
  EXPECT_EQ(pb::Left(assigned, 1).str(), "@") << assigned;
  w->i_uosync = std::make_unique<nvo_sync>();
  return w;
}

inline void DriverSite::run_driver(w_dbsync& w) {
  pb::Window::Dispatch d = w.trigger_event("ue_postopen", {});
  EXPECT_EQ(d, pb::Window::Dispatch::Ran);
}

inline std::vector<pb::TranscriptEntry> DriverSite::transcript_of(const std::string& kind) const {
  std::vector<pb::TranscriptEntry> out;
  for (const auto& e : pb::transcript().entries())
    if (e.kind == kind) out.push_back(e);
  return out;
}

// A field of a transcript entry as text ("" when absent).
inline std::string field(const pb::TranscriptEntry& e, const std::string& name) {
  for (const auto& [k, v] : e.fields)
    if (k == name) return pb::text_or_empty(v.as_string());
  return "";
}

}  // namespace driver_test
