// The central-service stand-in's own behaviour, seen through the real client:
// server assignment, the queue, the return of a server, its state file and
// its options.
#include "central_fixture.h"

using central_stub::ScenarioKind;
using namespace central_test;

namespace {

class CentralStandIn : public CentralFixture {};

TEST_F(CentralStandIn, AssignmentQueueAndReturnOfTheServer) {
  stub().set_servers({{"10.0.0.5", 2439}});
  nvo_webcon w;
  host::gs_commno = "A";
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.5:2439");
  // The same office asking again keeps its assignment.
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.5:2439");

  // The only server is taken: B and C queue behind nobody / behind B.
  host::gs_commno = "B";
  pb::String b = w.ue_getsyncinfo(ip, port);
  host::gs_commno = "C";
  pb::String c = w.ue_getsyncinfo(ip, port);
  ASSERT_FALSE(b.is_null());
  ASSERT_FALSE(c.is_null());
  auto ticket = [](const pb::String& t) {
    return static_cast<int32_t>(std::stol(t.str().substr(0, t.str().find('@'))));
  };
  EXPECT_EQ(b.str().substr(b.str().find('@')), "@0");
  EXPECT_EQ(c.str().substr(c.str().find('@')), "@1");
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket(c)), 1);
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket(b)), 0);
  // B's turn, but no server is free yet.
  host::gs_commno = "B";
  EXPECT_EQ(w.ue_getsyncserver(ip, port), "@");

  // A gives its server back; B gets it and leaves the queue, C moves up.
  host::gs_commno = "A";
  EXPECT_EQ(w.ue_deletewebcon(ip, port), 0);
  host::gs_commno = "B";
  EXPECT_EQ(w.ue_getsyncserver(ip, port), "@10.0.0.5:2439");
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket(c)), 0);
  // C leaves the queue: its ticket is no longer known.
  host::gs_commno = "C";
  EXPECT_EQ(w.ue_deletesortcon(ip, port), 0);
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket(c)), -1);
  EXPECT_TRUE(stub().queue().empty());
  ASSERT_EQ(stub().servers().size(), 1u);
  EXPECT_EQ(stub().servers()[0].assigned_to, "B");
}

TEST_F(CentralStandIn, GhostOfficesAheadAreServedPollByPoll) {
  stub().set_servers({{"10.0.0.5", 2439}});
  for (int i = 0; i < 3; ++i) stub().enqueue("~" + std::to_string(i), true);
  stub().set_queue_advance_per_poll(1);
  nvo_webcon w;
  pb::String t = w.ue_getsyncinfo(ip, port);
  ASSERT_EQ(t.str().substr(t.str().find('@')), "@3");
  int32_t ticket = std::stoi(t.str());
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket), 2);
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket), 1);
  EXPECT_EQ(w.ue_getsortid(ip, port, ticket), 0);
  EXPECT_EQ(w.ue_getsyncserver(ip, port), "@10.0.0.5:2439");
}

TEST_F(CentralStandIn, ScenarioAppliesTheGivenNumberOfTimes) {
  central_stub::Scenario s;
  s.kind = ScenarioKind::Fault;
  s.times = 2;
  stub().set_scenario("RefreshHostCon", s);
  nvo_webcon w;
  EXPECT_FALSE(w.ue_refreshhostcon(ip, port));
  EXPECT_FALSE(w.ue_refreshhostcon(ip, port));
  EXPECT_TRUE(w.ue_refreshhostcon(ip, port));
  // "*" makes every operation fail, but not the description.
  set_scenario("*", ScenarioKind::HttpError, {}, 503);
  EXPECT_EQ(w.ue_deletesortcon(ip, port), -1);
  EXPECT_FALSE(w.ue_updatequality(ip, port, 1.5));
  EXPECT_EQ(posts().size(), 5u);
}

TEST_F(CentralStandIn, OptionsAsOnTheCommandLine) {
  using central_stub::apply_option;
  EXPECT_EQ(apply_option(stub(), "--version", "6.1.0"), "");
  EXPECT_EQ(apply_option(stub(), "--server", "sync.example.org:2440"), "");
  EXPECT_EQ(apply_option(stub(), "--offset", "3101=4294967303"), "");
  EXPECT_EQ(apply_option(stub(), "--offset", "3102=null"), "");
  EXPECT_EQ(apply_option(stub(), "--scenario", "GetSortId=answer::5@3"), "");
  EXPECT_EQ(apply_option(stub(), "--scenario", "wsdl=delay:10"), "");
  EXPECT_NE(apply_option(stub(), "--scenario", "GetSortId=explode"), "");
  EXPECT_NE(apply_option(stub(), "--server", "nohostport"), "");
  EXPECT_NE(apply_option(stub(), "--bogus", "1"), "");

  nvo_webcon w;
  EXPECT_EQ(w.ue_getvorelversion(ip, port), "6.1.0");
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), "@sync.example.org:2440");
  EXPECT_EQ(w.ue_getsyncoffset(ip, port), int64_t{4294967303LL});
  host::gs_commno = "3102";
  EXPECT_TRUE(w.ue_getsyncoffset(ip, port).is_null());
  expect_box("错误", "调用同步队列服务时发生错误，不能连接到中心队列服务，请保证网络畅通！");
  EXPECT_EQ(w.ue_getsortid(ip, port, 1), -1);  // "5@3" is no number
}

TEST_F(CentralStandIn, StateSurvivesARestartOnTheSameFile) {
  stub().set_servers({{"10.0.0.9", 2439}});
  nvo_webcon w;
  EXPECT_TRUE(w.ue_uploadsyserror(ip, port, 6, "上传失败"));
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.9:2439");
  stub().stop();
  central_stub::Options o;
  o.state_file = (dir_ / "central.db").string();
  central_stub::Server again(o);
  ASSERT_TRUE(again.start()) << again.error();
  ASSERT_EQ(again.error_reports().size(), 1u);
  EXPECT_EQ(again.error_reports()[0].code, 6);
  EXPECT_EQ(again.servers()[0].assigned_to, "3101");
  EXPECT_EQ(w.ue_getsyncinfo(ip, std::to_string(again.port())), "@10.0.0.9:2439");
}

}  // namespace

#include "syncserver.h"

namespace {

// The central offset of an office is the progress that the synchronisation
// server acknowledged, read from the state file that both share.
TEST_F(CentralStandIn, OffsetIsTheProgressTheSyncServerAcknowledged) {
  syncserver::SyncServer sync;
  ASSERT_GT(sync.start(0, dir_ / "central.db"), 0);
  sync.set_state("3101", {4294967303LL, "2026-12-21 10:00:00"});
  nvo_webcon w;
  EXPECT_EQ(w.ue_getsyncoffset(ip, port), int64_t{4294967303LL});
  // An offset that a scenario sets takes its place.
  stub().set_offset("3101", 12);
  EXPECT_EQ(w.ue_getsyncoffset(ip, port), int64_t{12});
  stub().clear_offset("3101");
  EXPECT_EQ(w.ue_getsyncoffset(ip, port), int64_t{4294967303LL});
  host::gs_commno = "9999";  // never synchronised
  EXPECT_EQ(w.ue_getsyncoffset(ip, port), int64_t{0});
  sync.stop();
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>

namespace {

// The program vorel-central: started with its options, it prints the
// service address, serves it, and ends on SIGTERM.
TEST_F(CentralStandIn, ProgramServesWithItsOptions) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string state = (dir_ / "program.db").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(VOREL_CENTRAL_PROGRAM, VOREL_CENTRAL_PROGRAM, "--state", state.c_str(), "--port", "0",
            "--version", "7.0.1", "--server", "10.9.8.7:2450", "--offset", "3101=-5",
            "--scenario", "GetSyncServer=answer::@", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const std::string mark = "SyncServices at http://127.0.0.1:";
  auto at = line.find(mark);
  ASSERT_NE(at, std::string::npos) << line;
  std::string prog_port = line.substr(at + mark.size());
  prog_port = prog_port.substr(0, prog_port.find('/'));

  nvo_webcon w;
  EXPECT_EQ(w.ue_getvorelversion(ip, prog_port), "7.0.1");
  EXPECT_EQ(w.ue_getsyncinfo(ip, prog_port), "@10.9.8.7:2450");
  EXPECT_EQ(w.ue_getsyncoffset(ip, prog_port), int64_t{-5});
  EXPECT_EQ(w.ue_getsyncserver(ip, prog_port), "@");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

}  // namespace
