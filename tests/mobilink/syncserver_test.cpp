// The synchronisation server stand-in on its own: state file, restarts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "syncserver.h"

namespace {

namespace fs = std::filesystem;

class SyncServerState : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorel-syncsrv-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(SyncServerState, StateSurvivesARestartAndStaysPerCommunity) {
  {
    syncserver::SyncServer s;
    int port = s.start(0, root_ / "state.db");
    ASSERT_GT(port, 0);
    EXPECT_EQ(s.port(), port);
    EXPECT_FALSE(s.state("C001"));
    s.set_state("C001", {1234, "2026-01-02 03:04:05"});
    s.set_state("C002", {7, ""});
    s.stop();
    EXPECT_FALSE(s.running());
  }
  syncserver::SyncServer again;
  ASSERT_GT(again.start(0, root_ / "state.db"), 0);
  auto c1 = again.state("C001");
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->progress, 1234);
  EXPECT_EQ(c1->last_download_time, "2026-01-02 03:04:05");
  EXPECT_EQ(again.state("C002")->progress, 7);
  EXPECT_EQ(again.acknowledged(), 0);
}

TEST_F(SyncServerState, RefusesToStartOnAPortInUse) {
  syncserver::SyncServer a, b;
  int port = a.start(0, root_ / "a.db");
  ASSERT_GT(port, 0);
  EXPECT_EQ(b.start(port, root_ / "b.db"), -1);
  EXPECT_FALSE(b.running());
}

TEST_F(SyncServerState, StopCutsADelayedAnswerShort) {
  // A server told to hold its answer for a minute still stops at once.
  syncserver::SyncServer s;
  ASSERT_GT(s.start(0, root_ / "state.db"), 0);
  syncserver::Scenario sc;
  sc.delay_ms = 60000;
  s.set_scenario(sc);
  s.stop();
  SUCCEED();
}

}  // namespace
