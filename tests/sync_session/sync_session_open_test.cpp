// The session window's opening checks, exit by exit (V1, V2, S1, S2, R1, O1,
// O2 and success), with their boxes, the please-wait box's lines and its
// state at each box, and the server assignment at the central-service
// stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "host/uo_button.h"
#include "platform/files.h"
#include "session_fixture.h"
#include "sync_session/gf_configure_sync.h"
#include "sync_session/w_dbsync.h"
#include "sync_session/w_msg.h"
#include "sync_session/w_syncsort.h"

namespace {

using session_test::Box;
using session_test::SessionFixture;

// Answers through the scripted responder and notes whether the please-wait
// box was open when each box came.
class BoxWatcher : public pb::BoxResponder {
 public:
  // Keeps the scripted responder as its inner one, so expect_box() and boxes() go on working while
  // the watcher is installed.
  explicit BoxWatcher(std::shared_ptr<pb::ScriptedResponder> inner) : inner_(std::move(inner)) {}
  int answer(const pb::BoxRequest& box) override {
    // Noted before the answer is given, so the entries stand in the order of the boxes and show
    // the state at the moment each one came up.
    wait_box_open.push_back(sync_session::w_msg_is_open());
    return inner_->answer(box);
  }
  std::vector<bool> wait_box_open;

 private:
  std::shared_ptr<pb::ScriptedResponder> inner_;
};

class OpenFixture : public SessionFixture {
 public:
  void SetUp() override {
    SessionFixture::SetUp();
    // A fatal failure in the base set-up returns only from the base method, so it has to be tested
    // here before responder_ is used.
    if (HasFatalFailure()) return;
    watcher = std::make_shared<BoxWatcher>(responder_);
    pb::set_box_responder(watcher);
    pb::transcript().clear();
  }
  // Runs the open event as the modal open does, without entering the loop.
  void open(w_dbsync& w) {
    // The request is handed over before the open event, which works from it. With no modal loop
    // entered, the test sees the window just as the checks leave it.
    w.set_parm(pb::object_parm(
        sync_request_parms("pub_ts_mobilink,pub_vorel,pub_vorelvote", "上传全部业务数据")));
    w.open_event();
  }
  // The please-wait box's lines in the order shown, taken from the first field of each "showmsg"
  // entry.
  std::vector<std::string> wait_lines() {
    std::vector<std::string> out;
    for (auto& e : pb::transcript().entries())
      if (e.kind == "showmsg") out.push_back(e.fields.at(0).second.as_string().str());
    return out;
  }
  // Reads the stored server address of publication 1 for this office. It is what the re-pointing
  // changes, so comparing it before and after shows whether a check touched the settings.
  std::string sync_connect() {
    pb::String v;
    host::sqlca().SelectInto(
        "SELECT server_connect FROM syssync WHERE publication_id = 1 AND site_name = ?",
        {pb::Value(host::gs_commno)}, {&v});
    return v.str();
  }
  std::shared_ptr<BoxWatcher> watcher;
};

// The lines follow the checks, so an early exit leaves a shorter list: the version exits show the
// first line, the server exits the first two, and the re-pointing and offset exits all three.
const std::vector<std::string> kAllLines = {"Tollan版本校验......", "获取同步服务器地址......",
                                            "刷新同步服务器地址......"};
// The re-pointing's box for an assigned server that it refuses.
Box refused(const std::string& host, const std::string& port) {
  return {"系统提示", "同步服务器地址不正确（主机：" + host + "，端口：" + port +
                         "），不能修改同步设置！\r\n本次数据同步结束，请与市社区服务中心联系。"};
}
const std::string kOffsetText =
    "本地数据库与同步服务器的同步偏移日志不一致，不允许同步，\r\n请确认本地数据库为最后一次同步数据库。。。";

struct ExitCase {
  const char* name;
  // May be empty, which leaves the fixture's defaults in place; these pass all checks.
  std::function<void(OpenFixture&)> arrange;
  bool passes;
  std::vector<Box> boxes;
  // Has one entry per box, in the same order as boxes.
  std::vector<bool> wait_box_at_boxes;  // was the please-wait box open at each box
  std::vector<std::string> lines;       // the please-wait box's lines
  std::vector<std::string> operations;  // at the central service
  // True also at the offset exits: the server has been assigned by then, and those rows expect no
  // DeleteHostCon. The re-pointing exits do give it back.
  bool assignment_held;                 // the office holds a server afterwards
};

class SyncSessionOpeningChecks : public OpenFixture,
                                 public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SyncSessionOpeningChecks, ExitAsTheTableSays) {
  const ExitCase& c = GetParam();
  // Calling an empty std::function throws, hence the test.
  if (c.arrange) c.arrange(*this);
  for (auto& b : c.boxes) expect_box(b.title, b.text);
  // Read after arrange, so that a row's own database changes belong to the starting state.
  const std::string connect_before = sync_connect();

  w_dbsync w;
  open(w);

  EXPECT_EQ(w.is_closed(), !c.passes);
  EXPECT_EQ(w.i_uosync != nullptr, c.passes);
  // The close event discards the service client; a passed check keeps it.
  EXPECT_EQ(w.invo_web != nullptr, c.passes);
  EXPECT_FALSE(sync_session::w_msg_is_open());
  EXPECT_EQ(boxes(), c.boxes);
  EXPECT_EQ(watcher->wait_box_open, c.wait_box_at_boxes);
  EXPECT_EQ(wait_lines(), c.lines);
  EXPECT_EQ(operations(), c.operations);
  bool held = false;
  // A server without an office counts as an empty text, which does not match the office number.
  for (auto& s : central().servers()) held |= s.assigned_to.value_or("") == session_test::kCommno;
  EXPECT_EQ(held, c.assignment_held);
  if (c.passes) {
    EXPECT_EQ(sync_connect(), "host=127.0.0.1;port=" + std::to_string(sync_port()));
  } else {
    EXPECT_EQ(w.mle_status->text(), "");  // the checks write nothing into the log
  }
  if (!c.passes) {
    // Holds for the offset rows too, although they end after the line about refreshing the
    // address.
    EXPECT_EQ(sync_connect(), connect_before);
  }
}

// The operations reached by the version, server and offset checks. An exit can be told from where
// its list stops.
const std::vector<std::string> kV = {"GetVorelVersion"};
const std::vector<std::string> kVS = {"GetVorelVersion", "GetServerPort"};
const std::vector<std::string> kVSO = {"GetVorelVersion", "GetServerPort", "GetSyncOffset"};

// Versions are compared character by character: the stored "1.0.0" passes against "0.10" because
// "1" sorts after "0", and it fails against "2.0.0" for the same kind of reason.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionOpeningChecks,
    ::testing::Values(
        ExitCase{"success", nullptr, true, {}, {}, kAllLines, kVSO, true},
        ExitCase{"V1_no_required_version",
                 [](OpenFixture& f) { f.answer("GetVorelVersion", std::nullopt); }, false, {}, {},
                 {"Tollan版本校验......"}, kV, false},
        ExitCase{"V1_service_unreachable",
                 [](OpenFixture&) {
                   host::gs_centerport = std::to_string(session_test::closed_port());
                 },
                 false, {{"错误", "无法连接同步服务器服务！"}}, {true}, {"Tollan版本校验......"}, {},
                 false},
        ExitCase{"V2_older_version",
                 [](OpenFixture& f) { f.central().set_required_version("2.0.0"); }, false,
                 {{"信息提示", "本Kestrin的版本号为：1.0.0\r\n版本号必须升级到：2.0.0后才可以进行数据同步！"}},
                 {false}, {"Tollan版本校验......"}, kV, false},
        ExitCase{"version_compared_as_text",
                 [](OpenFixture& f) { f.central().set_required_version("0.10"); }, true, {}, {},
                 kAllLines, kVSO, true},
        // Compared as text from the left, not as version numbers: "9.0" is
        // not lower than "10.0", and "10.0" is lower than "9.0".
        ExitCase{"version_9_0_against_10_0_passes",
                 [](OpenFixture& f) {
                   // "9" sorts after "1", so the first character already decides that 9.0 is not
                   // lower than 10.0.
                   host::sqlca().Execute("UPDATE TS_SysInit SET SystemVersion = '9.0'");
                   host::sqlca().Commit();
                   f.central().set_required_version("10.0");
                 },
                 true, {}, {}, kAllLines, kVSO, true},
        ExitCase{"V2_version_10_0_against_9_0",
                 [](OpenFixture& f) {
                   // The reverse of the row above: "1" sorts before "9", so 10.0 is refused as the
                   // older version.
                   host::sqlca().Execute("UPDATE TS_SysInit SET SystemVersion = '10.0'");
                   host::sqlca().Commit();
                   f.central().set_required_version("9.0");
                 },
                 false,
                 {{"信息提示", "本Kestrin的版本号为：10.0\r\n版本号必须升级到：9.0后才可以进行数据同步！"}},
                 {false}, {"Tollan版本校验......"}, kV, false},
        ExitCase{"empty_required_version_passes",
                 [](OpenFixture& f) { f.answer("GetVorelVersion", ""); }, true, {}, {}, kAllLines,
                 kVSO, true},
        ExitCase{"V2_no_stored_version",
                 [](OpenFixture&) {
                   // With no row the version is an empty text, which sorts before "1.0.0" and is
                   // refused; the box shows nothing after its colon.
                   host::sqlca().Execute("DELETE FROM TS_SysInit");
                   host::sqlca().Commit();
                 },
                 false,
                 {{"信息提示", "本Kestrin的版本号为：\r\n版本号必须升级到：1.0.0后才可以进行数据同步！"}},
                 {false}, {"Tollan版本校验......"}, kV, false},
        ExitCase{"null_stored_version_passes",
                 [](OpenFixture&) {
                   // Unlike a missing row, a null version passes: comparing with null does not
                   // yield "lower", so the refusal is not taken.
                   host::sqlca().Execute("UPDATE TS_SysInit SET SystemVersion = NULL");
                   host::sqlca().Commit();
                 },
                 true, {}, {}, kAllLines, kVSO, true},
        ExitCase{"S1_no_answer",
                 [](OpenFixture& f) {
                   f.central().set_servers({});
                   f.answer("GetServerPort", std::nullopt);
                 },
                 false, {}, {}, {"Tollan版本校验......", "获取同步服务器地址......"}, kVS, false},
        ExitCase{"S1_answer_without_at",
                 [](OpenFixture& f) {
                   f.central().set_servers({});
                   // Without an "@" the answer is taken as a message for the operator and shown
                   // unchanged in a box.
                   f.answer("GetServerPort", "服务器维护中");
                 },
                 false,
                 {{"提示", "服务器维护中"}}, {true},
                 {"Tollan版本校验......", "获取同步服务器地址......"}, kVS, false},
        ExitCase{"R1_host_refused",
                 [](OpenFixture& f) { f.answer("GetServerPort", "@:2439"); }, false,
                 {refused("", "2439")}, {true}, kAllLines,
                 {"GetVorelVersion", "GetServerPort", "DeleteHostCon"}, false},
        ExitCase{"R1_port_out_of_range",
                 [](OpenFixture& f) { f.answer("GetServerPort", "@127.0.0.1:65536"); }, false,
                 {refused("127.0.0.1", "65536")}, {true}, kAllLines,
                 {"GetVorelVersion", "GetServerPort", "DeleteHostCon"}, false},
        ExitCase{"R1_at_alone",
                 [](OpenFixture& f) { f.answer("GetServerPort", "@"); }, false,
                 {refused("", "@")}, {true}, kAllLines,
                 {"GetVorelVersion", "GetServerPort", "DeleteHostCon"}, false},
        ExitCase{"R1_no_colon",
                 [](OpenFixture& f) { f.answer("GetServerPort", "@127.0.0.1"); }, false,
                 {refused("", "@127.0.0.1")}, {true}, kAllLines,
                 {"GetVorelVersion", "GetServerPort", "DeleteHostCon"}, false},
        ExitCase{"O1_no_central_offset",
                 [](OpenFixture& f) { f.central().set_offset(session_test::kCommno, std::nullopt); },
                 false, {}, {}, kAllLines, kVSO, true},
        ExitCase{"O1_central_offset_failed",
                 [](OpenFixture& f) {
                   // A fault at the service ends like a missing offset: the window closes without
                   // a box, and the assigned server stays held.
                   central_stub::Scenario s;
                   s.kind = central_stub::ScenarioKind::Fault;
                   s.text = "offset store down";
                   f.central().set_scenario("GetSyncOffset", s);
                 },
                 false, {}, {}, kAllLines, kVSO, true},
        ExitCase{"O2_central_offset_above",
                 [](OpenFixture& f) {
                   f.set_local_offset(4000);
                   // One above the local offset is the smallest difference that is refused.
                   f.central().set_offset(session_test::kCommno, 4001);
                 },
                 false, {{"", kOffsetText}}, {true}, kAllLines, kVSO, true},
        ExitCase{"O2_compares_64_bits",
                 [](OpenFixture& f) {
                   f.set_local_offset(4000);
                   // The low 32 bits of this value are again 4000, so a comparison cut to 32 bits
                   // would see equal offsets and let the session pass.
                   f.central().set_offset(session_test::kCommno, 4000 + (int64_t{1} << 32));
                 },
                 false, {{"", kOffsetText}}, {true}, kAllLines, kVSO, true},
        ExitCase{"equal_offsets_pass",
                 [](OpenFixture& f) {
                   f.set_local_offset(4000);
                   // Equality passes, so the refusal needs a central offset strictly above the
                   // local one.
                   f.central().set_offset(session_test::kCommno, 4000);
                 },
                 true, {}, {}, kAllLines, kVSO, true},
        ExitCase{"lower_central_offset_passes",
                 [](OpenFixture& f) {
                   f.set_local_offset(4000);
                   f.central().set_offset(session_test::kCommno, 3999);
                 },
                 true, {}, {}, kAllLines, kVSO, true},
        ExitCase{"no_local_offset_passes",
                 [](OpenFixture& f) {
                   // A null local offset cannot be exceeded, so even a central offset of 99999 is
                   // accepted.
                   host::sqlca().Execute("UPDATE syssync SET progress = NULL");
                   host::sqlca().Commit();
                   f.central().set_offset(session_test::kCommno, 99999);
                 },
                 true, {}, {}, kAllLines, kVSO, true}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

TEST_F(OpenFixture, LogFilesOfTheClientAreDeletedEvenWhenACheckFails) {
  for (const char* f : {"c:\\dbmlsync.txt", "c:\\downsync.txt"}) {
    // The files are created through the same path mapping that FileExists applies to the "c:\"
    // names, so both look at one place.
    std::ofstream(pb::to_local(f)) << "old log";
    ASSERT_TRUE(pb::FileExists(f));
  }
  // This makes the very first check fail, so the deletion cannot depend on any check having
  // passed.
  answer("GetVorelVersion", std::nullopt);
  w_dbsync w;
  open(w);
  EXPECT_TRUE(w.is_closed());
  EXPECT_FALSE(pb::FileExists("c:\\dbmlsync.txt"));
  EXPECT_FALSE(pb::FileExists("c:\\downsync.txt"));
}

TEST_F(OpenFixture, QueueTicketWaitsInTheQueueWindowAndGetsItsServer) {
  // Another office holds the only server: this office is queued.
  central().set_servers({{"127.0.0.1", sync_port()}});
  central().enqueue("~ahead", true);
  // One place per poll, so the one timer event fired below ends the waiting.
  central().set_queue_advance_per_poll(1);
  std::vector<bool> wait_box_during_queue;
  // Set before open(), because the queue window appears inside the open event and holds it until
  // the queue is left.
  session_test::when([] { return pb::find_open_window("w_syncsort") != nullptr; },
                     [&] {
                       wait_box_during_queue.push_back(sync_session::w_msg_is_open());
                       pb::find_open_window("w_syncsort")->fire_timer();
                     });
  w_dbsync w;
  open(w);
  EXPECT_FALSE(w.is_closed());
  // The single element says two things: the action ran once, and the please-wait box was closed
  // while the queue window stood open.
  EXPECT_EQ(wait_box_during_queue, std::vector<bool>{false});
  EXPECT_EQ(wait_lines(), kAllLines);
  // The timer's poll asks for the place, then the server is fetched and the ticket given back;
  // only after that does the offset check follow.
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"GetVorelVersion", "GetServerPort", "GetSortId",
                                      "GetSyncServer", "DeleteSortCon", "GetSyncOffset"}));
  EXPECT_EQ(sync_connect(), "host=127.0.0.1;port=" + std::to_string(sync_port()));
  EXPECT_FALSE(sync_session::w_msg_is_open());
}

TEST_F(OpenFixture, S2QueueLeftWithoutAServer) {
  central().enqueue("~ahead", true);
  session_test::when([] { return pb::find_open_window("w_syncsort") != nullptr; },
                     [] {
                       auto* q = dynamic_cast<w_syncsort*>(pb::find_open_window("w_syncsort"));
                       // Leaves the queue as the operator would, before any timer event has fired.
                       q->cb_roll->click();
                     });
  w_dbsync w;
  open(w);
  EXPECT_TRUE(w.is_closed());
  EXPECT_EQ(w.invo_web, nullptr);
  EXPECT_FALSE(sync_session::w_msg_is_open());
  // The third line is missing because there is no address to refresh.
  EXPECT_EQ(wait_lines(),
            (std::vector<std::string>{"Tollan版本校验......", "获取同步服务器地址......"}));
  // Only the queue ticket is given back. DeleteHostCon does not appear, since no server was
  // assigned.
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"GetVorelVersion", "GetServerPort", "DeleteSortCon"}));
  EXPECT_TRUE(central().queue().size() == 1);  // only the other office is left
}

TEST_F(OpenFixture, ServerTextFromTheQueueIsParsedUnchanged) {
  // This answer leads to the queue window; place "0" then lets the first timer event fetch the
  // server.
  answer("GetServerPort", "5@0");
  answer("GetSortId", "0");
  // The blanks are the point of the test: those after the port have to survive the way from the
  // queue window to the address check, while those before the "@" do not end up in the host.
  answer("GetSyncServer", "  @x:1  ");
  expect_box(refused("x", "1  ").title, refused("x", "1  ").text);
  // The queue window hands back what the service gave, blanks included.
  session_test::when([] { return pb::find_open_window("w_syncsort") != nullptr; },
                     [] { pb::find_open_window("w_syncsort")->fire_timer(); });
  w_dbsync w;
  open(w);
  // The host between "@" and ":" is "x", the port "1  ": refused as a port.
  EXPECT_TRUE(w.is_closed());
  // The refused address is given back once, although it came by way of the queue.
  EXPECT_EQ(count_operation("DeleteHostCon"), 1);
}

TEST_F(OpenFixture, SuccessPostsTheSessionDriverOnce) {
  w_dbsync w;
  open(w);
  // Fatal, because a closed window has already discarded what the next lines look for.
  ASSERT_FALSE(w.is_closed());
  EXPECT_NE(w.i_uosync, nullptr);
  EXPECT_NE(w.invo_web, nullptr);
  EXPECT_FALSE(sync_session::w_msg_is_open());
}

}  // namespace
