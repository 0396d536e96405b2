// nvo_webcon against the central-service stand-in on loopback: the wire of
// every event, the outcome of every event over the creation results, the
// exceptions and the answers that matter, the 64-bit offset, time-outs and
// the lifetime of the connection and the proxies.
#include <chrono>
#include <climits>
#include <functional>
#include <sstream>

#include "central_fixture.h"

using central_stub::ScenarioKind;
using namespace central_test;

namespace {

// The overloads give every result one printable form, so a table can hold the expected outcome of
// any event as text. Strings are quoted to keep null, empty and blank-padded answers apart: null
// shows as <null>, an empty string as two quotes, " @ " with its blanks visible.
std::string show(const pb::String& s) { return s.is_null() ? "<null>" : "\"" + s.str() + "\""; }
std::string show(const pb::Long& v) { return v.is_null() ? "<null>" : std::to_string(v.value()); }
std::string show(const pb::LongLong& v) {
  return v.is_null() ? "<null>" : std::to_string(v.value());
}
std::string show(bool b) { return b ? "true" : "false"; }

using EventCall = std::function<std::string(nvo_webcon&, const pb::String&, const pb::String&)>;

// Drives any event by its name with only the address and port left open; the remaining arguments
// are fixed here (7, 248 and "x", 0.5). Lookups use at(), which throws on an unknown name, so an
// event added to the outcome tables needs an entry here, and one in operation_of() if its case
// sets a scenario.
const std::map<std::string, EventCall>& events() {
  static const std::map<std::string, EventCall> table = {
      {"ue_deletewebcon", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_deletewebcon(ip, p)); }},
      {"ue_deletesortcon", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_deletesortcon(ip, p)); }},
      {"ue_refreshhostcon", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_refreshhostcon(ip, p)); }},
      {"ue_getsyncinfo", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_getsyncinfo(ip, p)); }},
      {"ue_getsyncserver", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_getsyncserver(ip, p)); }},
      {"ue_getvorelversion", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_getvorelversion(ip, p)); }},
      {"ue_getsortid", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_getsortid(ip, p, 7)); }},
      {"ue_getsyncoffset", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_getsyncoffset(ip, p)); }},
      {"ue_uploadsyserror", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_uploadsyserror(ip, p, 248, "x")); }},
      {"ue_updatequality", [](nvo_webcon& w, auto& ip, auto& p) { return show(w.ue_updatequality(ip, p, 0.5)); }},
  };
  return table;
}

const std::map<std::string, std::string>& operation_of() {
  static const std::map<std::string, std::string> m = {
      {"ue_deletewebcon", "DeleteHostCon"},   {"ue_deletesortcon", "DeleteSortCon"},
      {"ue_refreshhostcon", "RefreshHostCon"}, {"ue_getsyncinfo", "GetServerPort"},
      {"ue_getsyncserver", "GetSyncServer"},   {"ue_getvorelversion", "GetVorelVersion"},
      {"ue_getsortid", "GetSortId"},           {"ue_getsyncoffset", "GetSyncOffset"},
      {"ue_uploadsyserror", "uploadSysncError"}, {"ue_updatequality", "UpdateQuality"},
  };
  return m;
}

// ------------------------------------------------------------------ wire

struct WireCase {
  const char* event;
  // Each case brings its own call instead of using events(), because the arguments matter here:
  // the same event appears with INT32_MIN and INT32_MAX, or with 87.25 and 0.1.
  std::function<void(nvo_webcon&, const pb::String&, const pb::String&)> call;
  const char* operation;
  // Compared by position, so the order of the parameters is checked along with their names and
  // values.
  std::vector<central_stub::RequestField> fields;
};

class CentralWire : public CentralFixture {};

TEST_F(CentralWire, EveryOperationTravelsWithItsActionElementAndValues) {
  // The lowest 32-bit value, -2147483648, has to arrive with its sign and all its digits;
  // INT32_MAX covers the other end.
  const std::string big = std::to_string(INT32_MIN);
  const std::vector<WireCase> cases = {
      {"ue_deletewebcon", [](auto& w, auto& i, auto& p) { w.ue_deletewebcon(i, p); },
       "DeleteHostCon", {{"commno", "3101"}}},
      {"ue_deletesortcon", [](auto& w, auto& i, auto& p) { w.ue_deletesortcon(i, p); },
       "DeleteSortCon", {{"commno", "3101"}}},
      {"ue_getvorelversion", [](auto& w, auto& i, auto& p) { w.ue_getvorelversion(i, p); },
       "GetVorelVersion", {}},
      {"ue_getsyncinfo", [](auto& w, auto& i, auto& p) { w.ue_getsyncinfo(i, p); },
       "GetServerPort", {{"commno", "3101"}}},
      {"ue_getsortid", [](auto& w, auto& i, auto& p) { w.ue_getsortid(i, p, INT32_MIN); },
       "GetSortId", {{"sort_id", big}}},
      {"ue_getsortid", [](auto& w, auto& i, auto& p) { w.ue_getsortid(i, p, INT32_MAX); },
       "GetSortId", {{"sort_id", std::to_string(INT32_MAX)}}},
      {"ue_getsyncoffset", [](auto& w, auto& i, auto& p) { w.ue_getsyncoffset(i, p); },
       "GetSyncOffset", {{"commno", "3101"}}},
      {"ue_getsyncserver", [](auto& w, auto& i, auto& p) { w.ue_getsyncserver(i, p); },
       "GetSyncServer", {{"commno", "3101"}}},
      {"ue_refreshhostcon", [](auto& w, auto& i, auto& p) { w.ue_refreshhostcon(i, p); },
       "RefreshHostCon", {}},
      {"ue_updatequality", [](auto& w, auto& i, auto& p) { w.ue_updatequality(i, p, 87.25); },
       "UpdateQuality", {{"commno", "3101"}, {"quality", "87.25"}}},
      {"ue_updatequality", [](auto& w, auto& i, auto& p) { w.ue_updatequality(i, p, 0.1); },
       "UpdateQuality", {{"commno", "3101"}, {"quality", "0.1"}}},
      {"ue_uploadsyserror",
       [](auto& w, auto& i, auto& p) { w.ue_uploadsyserror(i, p, -1, "连接失败 <a&b>\r\n\"x\""); },
       "uploadSysncError",
       {{"commno", "3101"}, {"code", "-1"}, {"is_syncerror", "连接失败 <a&b>\r\n\"x\""}}},
      {"ue_uploadsyserror", [](auto& w, auto& i, auto& p) { w.ue_uploadsyserror(i, p, 0, ""); },
       "uploadSysncError", {{"commno", "3101"}, {"code", "0"}, {"is_syncerror", ""}}},
  };
  // Some answers would show a box; answer every box here, the outcome of
  // each event is checked elsewhere.
  responder_->accept_any(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // The record is emptied and the client is new in each round, so the two requests found below
    // belong to this case alone and the description is fetched again.
    stub().clear_requests();
    nvo_webcon w;
    c.call(w, ip, port);
    auto all = stub().requests();
    // Fatal on a mismatch, since both entries are indexed below. Two means one description fetch
    // and one call, without a retry.
    ASSERT_EQ(all.size(), 2u);
    // The description is fetched first, at the address with "?wsdl".
    EXPECT_EQ(all[0].method, "GET");
    EXPECT_EQ(all[0].target, "/syncservice/syncservices.asmx?wsdl");
    const auto& r = all[1];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/syncservice/syncservices.asmx");
    EXPECT_EQ(r.soapaction, std::string("http://tempuri.org/") + c.operation);
    EXPECT_EQ(r.operation, c.operation);
    EXPECT_EQ(r.operation_ns, "http://tempuri.org/");
    ASSERT_EQ(r.fields.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(r.fields[i].name, c.fields[i].name);
      EXPECT_EQ(r.fields[i].value, c.fields[i].value);
      EXPECT_EQ(r.fields[i].ns, "http://tempuri.org/");  // qualified, as the schema says
    }
    // An operation without parameters must have an empty element; the empty field list alone would
    // not show other content inside it.
    if (c.fields.empty()) {
      EXPECT_EQ(r.operation_child_nodes, 0) << r.body;
    }
  }
}

TEST_F(CentralWire, ErrorReportAndQualityReachTheServiceWhole) {
  nvo_webcon w;
  EXPECT_TRUE(w.ue_uploadsyserror(ip, port, -1, "第一行\r\n第二行"));
  EXPECT_TRUE(w.ue_updatequality(ip, port, 92.125));
  // 92.125 is exact in binary and short in decimal, so it would survive a rounded number format.
  // One third does not: it needs up to 17 significant digits to read back as the same double,
  // which is why the comparison below is exact and not a tolerance.
  EXPECT_TRUE(w.ue_updatequality(ip, port, 1.0 / 3.0));
  auto errors = stub().error_reports();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].commno, "3101");
  EXPECT_EQ(errors[0].code, -1);  // -1, not 2^32 - 1
  // A conforming XML parser turns a literal CR LF into a single LF, so the CR comes back only if
  // it was sent as a character reference.
  EXPECT_EQ(errors[0].text, "第一行\r\n第二行");
  auto q = stub().quality_reports();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].quality, 92.125);
  EXPECT_EQ(q[1].quality, 1.0 / 3.0);  // the double round-trips exactly
}

// Both calls go through one client while the global changes between them, so a number remembered
// from construction or from the first call would show up in the second request.
TEST_F(CentralWire, CommunityNumberIsReadAtTheMomentOfTheCallAndEscaped) {
  nvo_webcon w;
  host::gs_commno = "31<&>\"'01";
  w.ue_deletewebcon(ip, port);
  host::gs_commno = pb::null;
  w.ue_deletesortcon(ip, port);
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(p[0].fields.size(), 1u);
  EXPECT_EQ(p[0].fields[0].value, "31<&>\"'01");
  // A null community number travels as nil.
  ASSERT_EQ(p[1].fields.size(), 1u);
  // nullopt is not the same as an empty string: an empty argument travels as an element with the
  // value "", as the last uploadSysncError case of the wire table expects. The body is searched as
  // well, to see the nil attribute itself.
  EXPECT_EQ(p[1].fields[0].value, std::nullopt);
  EXPECT_NE(p[1].body.find("xsi:nil=\"true\""), std::string::npos);
}

TEST_F(CentralWire, NullArgumentsTravelAsNil) {
  nvo_webcon w;
  w.ue_uploadsyserror(ip, port, pb::null, pb::null);
  w.ue_updatequality(ip, port, pb::null);
  auto p = posts();
  ASSERT_EQ(p.size(), 2u);
  // A null argument keeps its element, so the count stays at three here and at two for the
  // quality. Field 0 is the community number, which is set and therefore not checked for nil.
  ASSERT_EQ(p[0].fields.size(), 3u);
  EXPECT_EQ(p[0].fields[1].value, std::nullopt);
  EXPECT_EQ(p[0].fields[2].value, std::nullopt);
  ASSERT_EQ(p[1].fields.size(), 2u);
  EXPECT_EQ(p[1].fields[1].value, std::nullopt);
}

// ------------------------------------------------------- the central offset

class CentralOffset : public CentralFixture {};

// An offset of -1 held by the service gives the same result as a failed call, so the result alone
// cannot tell them apart. No box is expected for any value; the fixture's responder would fail the
// test on one.
TEST_F(CentralOffset, StaysSixtyFourBitsEndToEnd) {
  struct Case {
    // nullopt makes the event return null, which is neither the offset 0 nor the failure value -1.
    std::optional<int64_t> central;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "0"},
      {4294967296LL + 7, "4294967303"},  // past 2^32: not narrowed to 7
      {2147483648LL, "2147483648"},      // 2^31: not narrowed to -2^31
      {-2147483649LL, "-2147483649"},
      {4294967295LL, "4294967295"},      // not -1, so not taken for a failure
      {INT64_MAX, std::to_string(INT64_MAX)},
      {INT64_MIN, std::to_string(INT64_MIN)},
      {-1, "-1"},
      {std::nullopt, "<null>"},
  };
  nvo_webcon w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    stub().set_offset("3101", c.central);
    EXPECT_EQ(show(w.ue_getsyncoffset(ip, port)), c.expected);
  }
}

// There are three outcomes: null when the result element is nil or missing, the number when the
// text is a whole 64-bit value with at most XML whitespace around it, and -1 for anything else.
// 9223372036854775808 is one more than INT64_MAX and so gives -1 instead of wrapping or being
// clamped.
TEST_F(CentralOffset, ResultElementForms) {
  struct Case {
    ScenarioKind kind;
    std::optional<std::string> text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ScenarioKind::Nil, std::nullopt, "<null>"},
      {ScenarioKind::Absent, std::nullopt, "<null>"},
      {ScenarioKind::Answer, " 12 ", "12"},          // XML whitespace around a long
      {ScenarioKind::Answer, "\r\n\t12\t\r\n", "12"},  // all of it, CR, LF and TAB included
      {ScenarioKind::Answer, "+-5001", "-1"},        // one sign only
      {ScenarioKind::Answer, "- 5001", "-1"},
      {ScenarioKind::Empty, std::nullopt, "-1"},     // not a long
      {ScenarioKind::Answer, "12abc", "-1"},         // not a long
      {ScenarioKind::Answer, "9223372036854775808", "-1"},  // beyond 64 bits
      {ScenarioKind::Answer, "1.5", "-1"},
  };
  nvo_webcon w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected + " " + central_stub::to_string(c.kind));
    set_scenario("GetSyncOffset", c.kind, c.text);
    EXPECT_EQ(show(w.ue_getsyncoffset(ip, port)), c.expected);
  }
}

// --------------------------------------------- outcome of every event

enum class Creation { Ok, Unreachable, NoPort, NotWsdl, WsdlHttpError };

struct OutcomeCase {
  const char* event;
  Creation creation;
  std::optional<ScenarioKind> kind;  // scenario of the operation
  std::optional<std::string> text;
  // In the form that show() gives, quotes included.
  std::string expected;
  // The full list in order, compared as a whole; an empty list states that the event must stay
  // silent.
  std::vector<Box> boxes;
  bool calls;  // the operation is posted
};

// The box texts are compared whole, so they have to match those shown by nvo_webcon character for
// character. The first two belong to a failed creation in the assignment and version events, the
// next two to a failed call.
const char* kCannot = "无法连接同步服务器服务！";
const char* kProxy = "连接同步服务器服务时创建网络服务代理失败！";
const char* kNet = "调用同步服务器服务时发生错误，请确认网络是否畅通！";
const char* kNoSync = "调用同步服务器服务时发生错误，连接不到同步服务！";
// Shown by ue_getvorelversion only for an answer that is exactly "@", and under the title "提示"
// instead of "错误".
const char* kMarker = "调用同步服务器服务时发生错误，请与市社区服务中心联系！";
// ue_getsortid has its own pair of texts: this one for a creation that failed in either way
// tested, the next for a failed call and also for an answer that is not a number.
const char* kQueueConn = "获得社区队列信息时发生错误，错误原因：不能创建连接服务！";
const char* kQueueCall = "调用同步队列服务时发生错误，不能连接到中心队列服务，请保证网络畅通！";

std::vector<OutcomeCase> outcome_cases() {
  using K = ScenarioKind;
  using C = Creation;
  std::vector<OutcomeCase> v;
  // Assignment events: both share their form, differ in the call-failure text.
  for (auto [ev, callfail] : {std::pair{"ue_getsyncinfo", kNet}, std::pair{"ue_getsyncserver", kNoSync}}) {
    // No description could be had at all, by a refused connection or an HTTP error, and the text
    // says the service cannot be reached. In the NoPort and NotWsdl rows a document does arrive
    // but no proxy can be made from it, which has a text of its own.
    v.push_back({ev, C::Unreachable, {}, {}, "<null>", {{"错误", kCannot}}, false});
    v.push_back({ev, C::WsdlHttpError, {}, {}, "<null>", {{"错误", kCannot}}, false});
    v.push_back({ev, C::NoPort, {}, {}, "<null>", {{"错误", kProxy}}, false});
    v.push_back({ev, C::NotWsdl, {}, {}, "<null>", {{"错误", kProxy}}, false});
    // The fault's own text must not reach the operator; only the fixed text of the event is shown.
    v.push_back({ev, C::Ok, K::Fault, "服务器内部错误", "<null>", {{"错误", callfail}}, true});
    v.push_back({ev, C::Ok, K::HttpError, {}, "<null>", {{"错误", callfail}}, true});
    v.push_back({ev, C::Ok, K::Malformed, {}, "<null>", {{"错误", callfail}}, true});
    // In these rows a text with an "@" in it comes back unchanged, blanks included, without a box.
    // A text without one is taken as a message from the service: it goes into a box and the result
    // is null.
    v.push_back({ev, C::Ok, K::Answer, "@10.0.0.5:2439", "\"@10.0.0.5:2439\"", {}, true});
    v.push_back({ev, C::Ok, K::Answer, "5@3", "\"5@3\"", {}, true});
    v.push_back({ev, C::Ok, K::Answer, "@", "\"@\"", {}, true});
    v.push_back({ev, C::Ok, K::Answer, " @ ", "\" @ \"", {}, true});
    v.push_back({ev, C::Ok, K::Answer, " 5@3", "\" 5@3\"", {}, true});
    // An empty text is still a message, so it shows an empty box. A nil or missing result is not
    // one: the event gives null silently.
    v.push_back({ev, C::Ok, K::Answer, "", "<null>", {{"提示", ""}}, true});
    v.push_back({ev, C::Ok, K::Empty, {}, "<null>", {{"提示", ""}}, true});
    v.push_back({ev, C::Ok, K::Nil, {}, "<null>", {}, true});
    v.push_back({ev, C::Ok, K::Absent, {}, "<null>", {}, true});
    v.push_back({ev, C::Ok, K::Answer, "本社区未登记，请与市社区服务中心联系",
                 "<null>", {{"提示", "本社区未登记，请与市社区服务中心联系"}}, true});
    // Tags and the characters "~r~n" are ordinary text here and must reach the box without being
    // interpreted.
    v.push_back({ev, C::Ok, K::Answer, "<b>粗体</b>~r~n", "<null>", {{"提示", "<b>粗体</b>~r~n"}}, true});
  }
  const char* ver = "ue_getvorelversion";
  v.push_back({ver, C::Unreachable, {}, {}, "<null>", {{"错误", kCannot}}, false});
  v.push_back({ver, C::NoPort, {}, {}, "<null>", {{"错误", kProxy}}, false});
  v.push_back({ver, C::Ok, K::Fault, {}, "<null>", {{"错误", kNet}}, true});
  v.push_back({ver, C::Ok, K::Answer, "5.0.1", "\"5.0.1\"", {}, true});
  v.push_back({ver, C::Ok, K::Answer, " 5.0.1 ", "\" 5.0.1 \"", {}, true});
  // Only the bare "@" is the marker. With blanks around it or a version after it the text is
  // returned as it stands, as are an empty answer and one that is no version at all.
  v.push_back({ver, C::Ok, K::Answer, "@", "<null>", {{"提示", kMarker}}, true});
  v.push_back({ver, C::Ok, K::Answer, " @ ", "\" @ \"", {}, true});
  v.push_back({ver, C::Ok, K::Answer, "@5.0.1", "\"@5.0.1\"", {}, true});
  v.push_back({ver, C::Ok, K::Answer, "", "\"\"", {}, true});
  v.push_back({ver, C::Ok, K::Nil, {}, "<null>", {}, true});
  v.push_back({ver, C::Ok, K::Answer, "版本错误", "\"版本错误\"", {}, true});

  // Since the service may answer -1 itself, only the box separates that answer from a failure. The
  // readable range is that of 32 bits: 2147483647 is returned, 2147483648 fails. In the list of
  // failing answers, "3\v" ends in a vertical tab, which is not XML whitespace although
  // std::isspace accepts it.
  const char* sort = "ue_getsortid";
  v.push_back({sort, C::Unreachable, {}, {}, "-1", {{"错误", kQueueConn}}, false});
  v.push_back({sort, C::NoPort, {}, {}, "-1", {{"错误", kQueueConn}}, false});
  v.push_back({sort, C::Ok, K::Fault, {}, "-1", {{"错误", kQueueCall}}, true});
  v.push_back({sort, C::Ok, K::Malformed, {}, "-1", {{"错误", kQueueCall}}, true});
  // A whole number is the count, "-1" included, without a box.
  for (auto [ans, res] : std::vector<std::pair<const char*, const char*>>{
           {"0", "0"}, {"3", "3"}, {"-1", "-1"}, {" 3 ", "3"}, {"+3", "3"},
           {"\r\n\t3\t\r\n", "3"}, {"\n0\n", "0"},
           {"2147483647", "2147483647"}, {"-2147483648", "-2147483648"}})
    v.push_back({sort, C::Ok, K::Answer, ans, res, {}, true});
  // Any other answer fails as a call does: the box, then -1.
  for (const char* ans : {"2147483648", "-2147483649", "abc", "3a", "3.5", "", " ", "-", "+",
                          "0x10", "@", "错误", "+-3", "-+3", "- 3", "3 4", "3\v"})
    v.push_back({sort, C::Ok, K::Answer, ans, "-1", {{"错误", kQueueCall}}, true});
  // An element without text is not a number and fails with the box, while a nil result is a null
  // count and shows nothing.
  v.push_back({sort, C::Ok, K::Empty, {}, "-1", {{"错误", kQueueCall}}, true});
  v.push_back({sort, C::Ok, K::Nil, {}, "<null>", {}, true});

  // The silent events: no box on any path.
  for (auto [ev, fail, ok] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"ue_deletewebcon", "-1", "0"},
           {"ue_deletesortcon", "-1", "0"},
           {"ue_refreshhostcon", "false", "true"},
           {"ue_uploadsyserror", "false", "true"},
           {"ue_updatequality", "false", "true"},
           {"ue_getsyncoffset", "-1", "0"}}) {
    v.push_back({ev, C::Unreachable, {}, {}, fail, {}, false});
    v.push_back({ev, C::NoPort, {}, {}, fail, {}, false});
    v.push_back({ev, C::Ok, K::Fault, {}, fail, {}, true});
    v.push_back({ev, C::Ok, K::HttpError, {}, fail, {}, true});
    v.push_back({ev, C::Ok, K::Malformed, {}, fail, {}, true});
    v.push_back({ev, C::Ok, {}, {}, ok, {}, true});
  }
  // UpdateQuality gives true whatever text the service answers.
  for (const char* t : {"", "错误", "0"})
    v.push_back({"ue_updatequality", C::Ok, K::Answer, t, "true", {}, true});
  return v;
}

class CentralEvents : public CentralFixture {};

TEST_F(CentralEvents, OutcomeOverCreationResultExceptionAndAnswer) {
  for (const auto& c : outcome_cases()) {
    std::ostringstream name;
    // The creation is printed as its position in the enum: 0 is Ok, 1 Unreachable, 2 NoPort, 3
    // NotWsdl, 4 WsdlHttpError.
    name << c.event << " creation=" << static_cast<int>(c.creation) << " kind="
         << (c.kind ? central_stub::to_string(*c.kind) : "-") << " text=" << c.text.value_or("-");
    SCOPED_TRACE(name.str());
    // Needed before every row: a "wsdl" scenario left from a NoPort row would make the creation
    // fail in the rows after it, which expect a call.
    stub().clear_scenarios();
    stub().clear_requests();
    // A new responder per row starts with no boxes seen, so boxes() holds those of this row only.
    // It accepts any box, and a wrong or surplus one then appears as a difference in the
    // comparison below. TearDown puts back the responder from before the test, whichever one is
    // set by then.
    responder_ = std::make_shared<pb::ScriptedResponder>();
    responder_->accept_any(1);
    pb::set_box_responder(responder_);

    pb::String use_port = port;
    switch (c.creation) {
      case Creation::Ok: break;
      case Creation::Unreachable: use_port = closed_ip_port(); break;
      case Creation::NoPort: set_scenario("wsdl", ScenarioKind::NoPort); break;
      case Creation::NotWsdl: set_scenario("wsdl", ScenarioKind::NotWsdl); break;
      case Creation::WsdlHttpError: set_scenario("wsdl", ScenarioKind::HttpError, {}, 404); break;
    }
    // Set after the creation scenario and under the operation's own name, so the two do not
    // replace each other.
    if (c.kind) set_scenario(operation_of().at(c.event), *c.kind, c.text);

    nvo_webcon w;
    EXPECT_EQ(events().at(c.event)(w, ip, use_port), c.expected);
    EXPECT_EQ(boxes(), c.boxes);
    // Exactly one POST when a call is due, so a failed call is not repeated; none when the
    // creation failed.
    EXPECT_EQ(posts().size(), c.calls ? 1u : 0u);
  }
}

// A connection whose creation result is some other value than 0, 100 and
// 101 (the real connection gives only those): it makes the proxy all the
// same, or none.
class OtherResultConnection : public pb::soapconnection {
 public:
  // result is what a successful creation reports; make_proxy false takes the proxy away again.
  OtherResultConnection(int32_t result, bool make_proxy) : result_(result), make_(make_proxy) {}
  int32_t CreateInstance(std::unique_ptr<pb::syncservicessoap>& proxy, const std::string& port,
                         const std::string& address) override {
    int32_t rc = pb::soapconnection::CreateInstance(proxy, port, address);
    if (!make_) proxy.reset();
    return rc == 0 ? result_ : rc;
  }

 private:
  int32_t result_;
  bool make_;
};

TEST_F(CentralEvents, OtherCreationResults) {
  struct Case {
    const char* event;
    int32_t result;
    bool proxy_made;
    std::string expected;
    std::vector<Box> boxes;
    bool calls;
  };
  const std::vector<Case> cases = {
      // The assignment and version events stop only on 100 and 101.
      {"ue_getsyncinfo", 1, true, "\"@127.0.0.1:2439\"", {}, true},
      {"ue_getsyncserver", -1, true, "\"@127.0.0.1:2439\"", {}, true},
      {"ue_getvorelversion", 1, true, "\"1.0.0\"", {}, true},
      // ... and without a proxy the call fails as an exchange does.
      {"ue_getsyncinfo", 1, false, "<null>", {{"错误", kNet}}, false},
      {"ue_getsyncserver", 1, false, "<null>", {{"错误", kNoSync}}, false},
      {"ue_getvorelversion", -1, false, "<null>", {{"错误", kNet}}, false},
      // Every other event takes any value but 0 as failure.
      {"ue_getsortid", 1, true, "-1", {{"错误", kQueueConn}}, false},
      {"ue_deletewebcon", 1, true, "-1", {}, false},
      {"ue_deletesortcon", -1, true, "-1", {}, false},
      {"ue_refreshhostcon", 1, true, "false", {}, false},
      {"ue_getsyncoffset", 1, true, "-1", {}, false},
      {"ue_uploadsyserror", 1, true, "false", {}, false},
      {"ue_updatequality", 1, true, "false", {}, false},
  };
  // Set once, because the loop clears only the recorded requests. Both assignment rows use the
  // community number 3101 and expect this one server.
  stub().set_servers({{"127.0.0.1", 2439}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.result));
    stub().clear_requests();
    responder_ = std::make_shared<pb::ScriptedResponder>();
    responder_->accept_any(1);
    pb::set_box_responder(responder_);
    // The client takes over the connection, so each row builds a new one with its own result.
    nvo_webcon w(std::make_unique<OtherResultConnection>(c.result, c.proxy_made));
    EXPECT_EQ(events().at(c.event)(w, ip, port), c.expected);
    EXPECT_EQ(boxes(), c.boxes);
    // With a proxy missing, the event shows its call-failure text although nothing was sent.
    EXPECT_EQ(posts().size(), c.calls ? 1u : 0u);
  }
}

TEST_F(CentralEvents, BoxesShowTheServiceTextAsPlainTextUnderItsTitle) {
  // The text has no "@", so it counts as a message. The fixture's responder compares title and
  // text exactly, which would reveal stripped or converted tags.
  set_answer("GetServerPort", "<html>请<b>稍后</b>再试</html>");
  expect_box("提示", "<html>请<b>稍后</b>再试</html>");
  nvo_webcon w;
  EXPECT_EQ(show(w.ue_getsyncinfo(ip, port)), "<null>");
  ASSERT_EQ(responder_->seen().size(), 1u);
  // Nothing pending means that the expected box was really shown; with one box seen, there was no
  // second.
  EXPECT_EQ(responder_->pending(), 0u);
}

TEST_F(CentralEvents, AddressGoesInExactlyAsPassed) {
  struct Case {
    pb::String ip, port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1 ", port}, {" 127.0.0.1", port}, {"", port}, {ip, ""}, {pb::null, port},
      {ip, pb::null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.ip) + ":" + show(c.port));
    stub().clear_requests();
    nvo_webcon w;
    EXPECT_EQ(show(w.ue_deletewebcon(c.ip, c.port)), "-1");
    EXPECT_TRUE(stub().requests().empty());
  }
}

// --------------------------------------------------------------- time-outs

class CentralTimeout : public CentralFixture {};

TEST_F(CentralTimeout, CallPastItsTimeOutGivesTheFailureResultWithinTheBound) {
  // The bound of a whole call also bounds its description fetch, which must
  // still succeed on a loaded machine: twice the shortest time-out.
  pb::SoapSettings s;
  s.connect_timeout_ms = 500;
  s.total_timeout_ms = 2 * pb::kSoapMinTimeoutMs;
  s.wsdl_timeout_ms = 2 * pb::kSoapMinTimeoutMs;
  pb::set_soap_settings(s);
  // Only the two operations are delayed, by 20 seconds each; the description is answered at once,
  // so what runs out is the time of the call and not that of the creation.
  set_scenario("GetSyncOffset", ScenarioKind::Delay, {}, 20000);
  set_scenario("GetSortId", ScenarioKind::Delay, {}, 20000);
  nvo_webcon w;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(show(w.ue_getsyncoffset(ip, port)), "-1");
  // Placed between the two calls on purpose: the offset event is silent, and a box from it would
  // find nothing expected and fail the test.
  expect_box("错误", kQueueCall);
  EXPECT_EQ(show(w.ue_getsortid(ip, port, 1)), "-1");
  auto elapsed = std::chrono::steady_clock::now() - t0;
  // Far below the stand-in's delay: the calls ended at their time-out.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(CentralTimeout, DescriptionPastItsTimeOutIsUnreachable) {
  pb::SoapSettings s;
  // The other values are those of a new SoapSettings, which replaces the fixture's short ones as a
  // whole; TearDown resets them.
  s.wsdl_timeout_ms = pb::kSoapMinTimeoutMs;
  pb::set_soap_settings(s);
  set_scenario("wsdl", ScenarioKind::Delay, {}, 20000);
  // A description that comes too late is reported as an unreachable service, not as a proxy that
  // could not be made.
  expect_box("错误", kCannot);
  nvo_webcon w;
  EXPECT_EQ(show(w.ue_getvorelversion(ip, port)), "<null>");
  EXPECT_TRUE(posts().empty());
}

// --------------------------------------------------------------- lifetime

class CentralLifetime : public CentralFixture {};

TEST_F(CentralLifetime, OneProxyAtATimeReleasedWithTheClient) {
  // The count covers the whole process, so the test compares against its starting value and not
  // against zero.
  const int64_t before = pb::syncservicessoap::live_instances();
  {
    nvo_webcon unused;  // created and destroyed without a call
    EXPECT_EQ(pb::syncservicessoap::live_instances(), before);
  }
  {
    nvo_webcon w;
    EXPECT_EQ(show(w.ue_deletewebcon(ip, port)), "0");
    EXPECT_EQ(pb::syncservicessoap::live_instances(), before + 1);
    EXPECT_EQ(show(w.ue_deletesortcon(ip, port)), "0");
    EXPECT_EQ(pb::syncservicessoap::live_instances(), before + 1);  // the first was released
    // A failed creation leaves no proxy, and the connection stays usable.
    EXPECT_EQ(show(w.ue_deletewebcon(ip, closed_ip_port())), "-1");
    // Back to the starting value: the failed creation has also given up the proxy of the call
    // before it.
    EXPECT_EQ(pb::syncservicessoap::live_instances(), before);
    EXPECT_EQ(show(w.ue_refreshhostcon(ip, port)), "true");
  }
  EXPECT_EQ(pb::syncservicessoap::live_instances(), before);
  // The three successful calls; the attempt on the closed port never got as far as a POST.
  EXPECT_EQ(posts().size(), 3u);
}

TEST_F(CentralLifetime, DiscardingTheClientSendsNothing) {
  stub().set_servers({{"127.0.0.1", 2439}});
  {
    nvo_webcon w;
    // show() puts a quote in front, so the first two characters are that quote and the "@" of an
    // assigned server.
    EXPECT_EQ(show(w.ue_getsyncinfo(ip, port)).substr(0, 2), "\"@");
  }
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);  // no DeleteHostCon on destruction
  EXPECT_EQ(p[0].operation, "GetServerPort");
  // The assignment is still held: giving it back is ue_deletewebcon's.
  ASSERT_EQ(stub().servers().size(), 1u);
  EXPECT_EQ(stub().servers()[0].assigned_to, "3101");
}

}  // namespace
