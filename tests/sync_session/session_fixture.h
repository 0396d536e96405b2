// Shared set-up of the session's integration tests: an installation made by
// the installation maker (SQLite databases, registry, settings, the stand-in
// MobiLink client as the application folder's dbmlsync.exe), the central
// service stand-in and the synchronisation server stand-in on ephemeral
// loopback ports, both host transactions connected, a scripted responder
// that fails the test on a box it did not expect, and a fake clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "central_stub.h"
#include "host/globals.h"
#include "host/settings.h"
#include "installer.h"
#include "platform/guard.h"
#include "platform/files.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "platform/soap/soap.h"
#include "support/boxes.h"
#include "support/installation.h"
#include "support/network.h"
#include "syncserver.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"
#include "sync_session/w_msg.h"

namespace session_test {

using test_support::Box;
using test_support::closed_port;

inline const char* kCommno = "3201";
inline const char* kDownloadTime = "2026-03-15 10:00:00";
inline pb::DateTime fake_now() { return pb::DateTime{{2026, 3, 15}, {10, 5, 0, 0}}; }

class SessionFixture : public ::testing::Test {
 public:
  // Installation options a test may change before calling install().
  vorel_install::Options options;
  // Whether SetUp installs right away.
  virtual bool install_in_setup() const { return true; }

  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("sync-session-test-");

    central_stub::Options o;
    o.state_file = (dir_ / "central.db").string();
    central_ = std::make_unique<central_stub::Server>(o);
    ASSERT_TRUE(central_->start()) << central_->error();

    sync_ = std::make_unique<syncserver::SyncServer>();
    sync_port_ = sync_->start(0, dir_ / "syncserver.db");
    ASSERT_GT(sync_port_, 0);
    sync_->set_clock([] { return std::string(kDownloadTime); });

    central_->set_servers({{"127.0.0.1", sync_port_}});
    central_->set_required_version("1.0.0");
    central_->set_offset(kCommno, 0);

    test_support::use_short_soap_timeouts();

    responder_ = test_support::strict_responder();
    previous_responder_ = pb::set_box_responder(responder_);

    clock_ = std::make_shared<pb::FakeClock>(fake_now());
    pb::set_clock(clock_);

    options.dir = dir_ / "inst";
    options.commno = kCommno;
    options.centerip = "127.0.0.1";
    options.centerport = std::to_string(central_->port());
    options.sync_host = "127.0.0.1";
    options.sync_port = std::to_string(sync_port_);
    options.last_download_time = kDownloadTime;
    options.pwd = "sql";
    options.dbkey = "kestrin";
    // The runs use the client's test options.
    options.test_facilities = true;
    options.dbmlsync_program = VOREL_DBMLSYNC_PROGRAM;
    if (install_in_setup()) install();
  }

  void install() {
    test_support::install_and_connect(options, installed_);
    // Loading the installation set its own SOAP time-outs.
    test_support::use_short_soap_timeouts();
  }

  void connect(pb::Transaction& t, const std::string& dsn) {
    test_support::connect_installed(t, dsn, options, installed_);
  }

  void TearDown() override {
    sync_session::close_w_msg();
    if (host::sqlca().connected()) host::sqlca().Disconnect();
    host::set_photosqlca(std::make_shared<pb::Transaction>());
    pb::set_box_responder(previous_responder_);
    pb::set_clock(nullptr);
    pb::reset_soap_settings();
    pb::set_test_facilities(false);
    if (sync_) sync_->stop();
    if (central_) central_->stop();
    sync_.reset();
    central_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The business database's offset, as the session reads it.
  int64_t local_offset() {
    pb::LongLong v = int64_t{0};
    host::sqlca().SelectInto("SELECT max(progress) FROM syssync WHERE publication_id = 1", {},
                             {&v});
    return v.value_or(0);
  }
  void set_local_offset(int64_t v) {
    host::sqlca().Execute("UPDATE syssync SET progress = ?", {pb::Value(v)});
    host::sqlca().Commit();
  }

  void expect_box(const std::string& title, const std::string& text, int answer = 1) {
    responder_->expect(title, text, answer);
  }
  std::vector<Box> boxes() const { return test_support::boxes_seen(*responder_); }
  // The operations the central service received, in order.
  std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (auto& r : central_->requests())
      if (r.method == "POST") out.push_back(r.operation);
    return out;
  }
  // The central service answers `op` with `text`, or with nil for nullopt.
  void answer(const std::string& op, std::optional<std::string> text) {
    central_stub::Scenario s;
    s.kind = text ? central_stub::ScenarioKind::Answer : central_stub::ScenarioKind::Nil;
    s.text = std::move(text);
    central_->set_scenario(op, s);
  }
  int count_operation(const std::string& op) {
    int n = 0;
    for (auto& o : operations()) n += (o == op);
    return n;
  }

  central_stub::Server& central() { return *central_; }
  syncserver::SyncServer& syncserver() { return *sync_; }
  int sync_port() const { return sync_port_; }
  const std::filesystem::path& dir() const { return dir_; }
  const vorel_install::Result& installed() const { return installed_; }

  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::FakeClock> clock_;

 public:
  std::filesystem::path dir_;
  std::unique_ptr<central_stub::Server> central_;
  std::unique_ptr<syncserver::SyncServer> sync_;
  int sync_port_ = 0;
  std::shared_ptr<pb::BoxResponder> previous_responder_;
  vorel_install::Result installed_;
};

// A session window over the business lists with its service client, as the
// opening checks leave it; a test gives it its MobiLink driver.
class SessionWindowFixture : public SessionFixture {
 public:
  void SetUp() override {
    SessionFixture::SetUp();
    if (HasFatalFailure()) return;
    w = std::make_unique<w_dbsync>();
    w->is_opt = sync_request_parms("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据");
    w->invo_web = std::make_unique<nvo_webcon>();
  }
  void TearDown() override {
    w.reset();
    SessionFixture::TearDown();
  }
  std::unique_ptr<w_dbsync> w;
};

// Runs `action` once, from the event loop, as soon as `ready` holds (a
// modal window has opened, a button became enabled ...). Polls the event
// loop; nothing waits on the clock.
inline void when(std::function<bool()> ready, std::function<void()> action) {
  auto* t = new QTimer(qApp);
  t->setInterval(1);
  QObject::connect(t, &QTimer::timeout, [t, ready = std::move(ready), action = std::move(action)] {
    if (!ready()) return;
    t->stop();
    t->deleteLater();
    action();
  });
  t->start();
}

}  // namespace session_test
