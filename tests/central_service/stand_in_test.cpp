// The central-service stand-in's own behaviour, seen through the real client:
// server assignment, the queue, the return of a server, its state file and
// its options.
#include <chrono>
#include <cmath>
#include <thread>

#include "central_fixture.h"
#include "support/answer_peer.h"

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

// ------------------------------------------------- strict as a real service

const char* kNs = "http://tempuri.org/";
const char* kEnv11 = "http://schemas.xmlsoap.org/soap/envelope/";
const char* kEnv12 = "http://www.w3.org/2003/05/soap-envelope";

std::string envelope(const std::string& env_ns, const std::string& body,
                     const std::string& header = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + env_ns +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
         (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
         "</s:Body></s:Envelope>";
}
std::string op(const std::string& name, const std::string& children = "") {
  return "<" + name + " xmlns=\"" + kNs + "\">" + children + "</" + name + ">";
}

class CentralStrictStandIn : public CentralFixture {
 protected:
  test_support::RawAnswer post(const std::string& body, std::vector<std::string> headers,
                               const std::string& path = central_stub::kServicePath) {
    return test_support::raw_exchange(server_->port(), "POST", path, headers, body);
  }
  static std::vector<std::string> soap11(const std::string& action) {
    return {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"" + action + "\""};
  }
};

// Each request that a real service's framework refuses is refused with its
// fault code, in the SOAP version of the binding that the request came by.
TEST_F(CentralStrictStandIn, RefusesWhatTheFrameworkRefusesWithItsFaultCode) {
  const std::string ver = std::string(kNs) + "GetVorelVersion";
  const std::string sort = std::string(kNs) + "GetSortId";
  const std::string quality = std::string(kNs) + "UpdateQuality";
  const std::string error = std::string(kNs) + "uploadSysncError";
  auto sort_body = [&](const std::string& v) {
    return envelope(kEnv11, op("GetSortId", "<sort_id>" + v + "</sort_id>"));
  };
  auto quality_body = [&](const std::string& v) {
    return envelope(kEnv11, op("UpdateQuality", "<commno>1</commno><quality>" + v + "</quality>"));
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    int status;
    std::string expect;  // in the answer body
  };
  const std::string t12 = "Content-Type: application/soap+xml; charset=utf-8; action=\"" + ver + "\"";
  const std::vector<Case> cases = {
      {"well formed", envelope(kEnv11, op("GetVorelVersion")), soap11(ver), 200,
       "<GetVorelVersionResult>1.0.0</GetVorelVersionResult>"},
      {"no SOAPAction", envelope(kEnv11, op("GetVorelVersion")),
       {"Content-Type: text/xml; charset=utf-8"}, 500,
       "<faultcode>soap:Client</faultcode><faultstring>Server did not recognize the value of "
       "HTTP Header SOAPAction: .</faultstring>"},
      {"empty SOAPAction", envelope(kEnv11, op("GetVorelVersion")), soap11(""), 500,
       "<faultcode>soap:Client</faultcode>"},
      {"unknown SOAPAction", envelope(kEnv11, op("GetVorelVersion")),
       soap11(std::string(kNs) + "getvorelversion"), 500, "<faultcode>soap:Client</faultcode>"},
      {"SOAPAction of another operation", envelope(kEnv11, op("GetVorelVersion")),
       soap11(std::string(kNs) + "GetServerPort"), 500, "<faultcode>soap:Client</faultcode>"},
      {"unknown operation", envelope(kEnv11, op("DropDatabase")),
       soap11(std::string(kNs) + "DropDatabase"), 500, "<faultcode>soap:Client</faultcode>"},
      {"operation in another namespace",
       envelope(kEnv11, "<GetVorelVersion xmlns=\"http://example.org/\" />"), soap11(ver), 500,
       "<faultcode>soap:Client</faultcode>"},
      {"malformed XML", "<s:Envelope xmlns:s=\"" + std::string(kEnv11) + "\"><s:Body><Get", soap11(ver),
       500, "<faultcode>soap:Client</faultcode>"},
      {"no envelope", "<GetVorelVersion xmlns=\"http://tempuri.org/\" />", soap11(ver), 500,
       "<faultcode>soap:Client</faultcode>"},
      {"SOAP 1.2 envelope as SOAP 1.1", envelope(kEnv12, op("GetVorelVersion")), soap11(ver), 500,
       "<faultcode>soap:VersionMismatch</faultcode>"},
      {"SOAP 1.1 envelope as SOAP 1.2", envelope(kEnv11, op("GetVorelVersion")), {t12}, 500,
       "<soap:Value>soap:VersionMismatch</soap:Value>"},
      {"SOAP 1.2", envelope(kEnv12, op("GetVorelVersion")), {t12}, 200,
       "<GetVorelVersionResult>1.0.0</GetVorelVersionResult>"},
      {"SOAP 1.2 without an action", envelope(kEnv12, op("GetVorelVersion")),
       {"Content-Type: application/soap+xml; charset=utf-8"}, 200, "1.0.0</GetVorelVersionResult>"},
      {"SOAP 1.2 bad value", envelope(kEnv12, op("GetSortId", "<sort_id>x</sort_id>")),
       {"Content-Type: application/soap+xml; action=\"" + sort + "\""}, 500,
       "<soap:Value>soap:Sender</soap:Value>"},
      {"header that must be understood",
       envelope(kEnv11, op("GetVorelVersion"),
                "<t:Ticket xmlns:t=\"urn:x\" s:mustUnderstand=\"1\">7</t:Ticket>"),
       soap11(ver), 500,
       "<faultcode>soap:MustUnderstand</faultcode><faultstring>SOAP header Ticket was not "
       "understood.</faultstring>"},
      {"header that must be understood, said with true",
       envelope(kEnv11, op("GetVorelVersion"),
                "<t:Ticket xmlns:t=\"urn:x\" s:mustUnderstand=\"true\">7</t:Ticket>"),
       soap11(ver), 500, "<faultcode>soap:MustUnderstand</faultcode>"},
      {"header that may be ignored",
       envelope(kEnv11, op("GetVorelVersion"),
                "<t:Ticket xmlns:t=\"urn:x\" s:mustUnderstand=\"0\">7</t:Ticket>"),
       soap11(ver), 200, "1.0.0"},
      {"header for another actor",
       envelope(kEnv11, op("GetVorelVersion"),
                "<t:Ticket xmlns:t=\"urn:x\" s:mustUnderstand=\"1\" s:actor=\"urn:other\">7</t:Ticket>"),
       soap11(ver), 200, "1.0.0"},
      {"mustUnderstand of another namespace",
       envelope(kEnv11, op("GetVorelVersion"),
                "<t:Ticket xmlns:t=\"urn:x\" t:mustUnderstand=\"1\">7</t:Ticket>"),
       soap11(ver), 200, "1.0.0"},
      {"int with collapsed white space", sort_body("\r\n\t7\t\r\n"), soap11(sort), 200,
       "<GetSortIdResult>-1</GetSortIdResult>"},
      {"int that is no int", sort_body("seven"), soap11(sort), 500, "<faultcode>soap:Client</faultcode>"},
      {"int with two signs", sort_body("+-7"), soap11(sort), 500, "<faultcode>soap:Client</faultcode>"},
      {"int beyond 32 bits", sort_body("2147483648"), soap11(sort), 500,
       "<faultcode>soap:Client</faultcode>"},
      {"hexadecimal int", sort_body("0x7"), soap11(sort), 500, "<faultcode>soap:Client</faultcode>"},
      {"nil int", envelope(kEnv11, op("GetSortId", "<sort_id xsi:nil=\"true\" />")), soap11(sort), 500,
       "<faultcode>soap:Client</faultcode>"},
      {"double inf", quality_body("inf"), soap11(quality), 500, "<faultcode>soap:Client</faultcode>"},
      {"double nan", quality_body("nan"), soap11(quality), 500, "<faultcode>soap:Client</faultcode>"},
      {"hexadecimal double", quality_body("0x1p3"), soap11(quality), 500,
       "<faultcode>soap:Client</faultcode>"},
      {"double INF", quality_body("INF"), soap11(quality), 200, "<UpdateQualityResult>1"},
      {"double with collapsed white space", quality_body("\t87.25\r\n"), soap11(quality), 200,
       "<UpdateQualityResult>1"},
      {"long that is a fraction",
       envelope(kEnv11, op("uploadSysncError", "<commno>1</commno><code>1.5</code><is_syncerror>x</is_syncerror>")),
       soap11(error), 500, "<faultcode>soap:Client</faultcode>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.expect), std::string::npos) << r.body;
  }
}

// A parameter outside the target namespace is not the parameter: a client
// that stopped qualifying its parameters is not served as if it had.
TEST_F(CentralStrictStandIn, UnqualifiedParameterIsNotTheDeclaredOne) {
  stub().set_servers({{"10.0.0.5", 2439}});
  nvo_webcon w;
  host::gs_commno = "A";
  ASSERT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.5:2439");
  const std::string give_back = std::string(kNs) + "DeleteHostCon";
  for (const std::string& child :
       {std::string("<commno xmlns=\"\">A</commno>"), std::string("<x:commno xmlns:x=\"urn:other\">A</x:commno>")}) {
    SCOPED_TRACE(child);
    auto r = post("<s:Envelope xmlns:s=\"" + std::string(kEnv11) + "\"><s:Body><DeleteHostCon xmlns=\"" +
                      kNs + "\">" + child + "</DeleteHostCon></s:Body></s:Envelope>",
                  soap11(give_back));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stub().servers()[0].assigned_to, "A");  // nothing given back
  }
  // Qualified through a prefix of its own it is the parameter.
  auto r = post("<s:Envelope xmlns:s=\"" + std::string(kEnv11) + "\"><s:Body><t:DeleteHostCon xmlns:t=\"" +
                    kNs + "\"><t:commno>A</t:commno></t:DeleteHostCon></s:Body></s:Envelope>",
                soap11(give_back));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(stub().servers()[0].assigned_to, std::nullopt);

  // An unqualified number reads as 0, an unqualified string as null.
  r = post(envelope(kEnv11, op("uploadSysncError", "<commno xmlns=\"\">A</commno><code xmlns=\"\">248</code>"
                                                   "<is_syncerror>x</is_syncerror>")),
           soap11(std::string(kNs) + "uploadSysncError"));
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(stub().error_reports().size(), 1u);
  EXPECT_EQ(stub().error_reports()[0].commno, std::nullopt);
  EXPECT_EQ(stub().error_reports()[0].code, 0);
  EXPECT_EQ(stub().error_reports()[0].text, "x");
  // The client qualifies every parameter.
  EXPECT_TRUE(w.ue_uploadsyserror(ip, port, 248, "y"));
  auto p = posts();
  for (const auto& f : p.back().fields) EXPECT_EQ(f.ns, kNs) << f.name;
  EXPECT_EQ(stub().error_reports().back().code, 248);
}

// Scores are recorded as they travelled: NaN, the infinities and -0.
TEST_F(CentralStrictStandIn, QualityIsRecordedAsItTravelled) {
  nvo_webcon w;
  for (double q : {std::nan(""), -0.0, HUGE_VAL, -HUGE_VAL, 0.0, 1.0 / 3.0})
    EXPECT_TRUE(w.ue_updatequality(ip, port, q));
  auto r = stub().quality_reports();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_TRUE(r[0].quality && std::isnan(*r[0].quality));
  EXPECT_TRUE(r[1].quality == 0.0 && std::signbit(*r[1].quality));
  EXPECT_EQ(r[2].quality, HUGE_VAL);
  EXPECT_EQ(r[3].quality, -HUGE_VAL);
  EXPECT_TRUE(r[4].quality == 0.0 && !std::signbit(*r[4].quality));
  EXPECT_EQ(r[5].quality, 1.0 / 3.0);
}

// The path and the query in any case; the description with both ports,
// of which the client takes the SOAP 1.1 one and posts SOAP 1.1.
TEST_F(CentralStrictStandIn, PathInAnyCaseAndBothPorts) {
  for (const char* target : {"/syncservice/syncservices.asmx?wsdl", "/SyncService/SyncServices.asmx?WSDL",
                             "/SYNCSERVICE/SYNCSERVICES.ASMX?Wsdl"}) {
    SCOPED_TRACE(target);
    auto r = test_support::raw_exchange(server_->port(), "GET", target, {}, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<wsdl:port name=\"SyncServicesSoap\""), std::string::npos);
    EXPECT_NE(r.body.find("<wsdl:port name=\"SyncServicesSoap12\" binding=\"tns:SyncServicesSoap12\">\n"
                          "      <soap12:address"),
              std::string::npos);
  }
  auto r = post(envelope(kEnv11, op("GetVorelVersion")), soap11(std::string(kNs) + "GetVorelVersion"),
                "/SyncService/SyncServices.asmx");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("1.0.0"), std::string::npos);

  nvo_webcon w;
  stub().clear_requests();
  EXPECT_EQ(w.ue_getvorelversion(ip, port), "1.0.0");
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].content_type, "text/xml; charset=utf-8");
  EXPECT_TRUE(p[0].has_soapaction);
  EXPECT_NE(p[0].body.find(kEnv11), std::string::npos);
  // A description with the SOAP 1.2 port but no SOAP 1.1 one makes no proxy.
  set_scenario("wsdl", ScenarioKind::NoPort);
  expect_box("错误", "连接同步服务器服务时创建网络服务代理失败！");
  EXPECT_TRUE(w.ue_getvorelversion(ip, port).is_null());
  EXPECT_EQ(posts().size(), 1u);
}

// ------------------------------------------------------------ the queue

// A ticket whose office stopped asking about it expires, so that it holds
// nobody up; one that is asked about stays.
TEST_F(CentralStandIn, TicketOfAnOfficeThatWentAwayExpires) {
  stub().set_servers({{"10.0.0.5", 2439}});
  // Long enough that B's polls a tenth of it apart never miss it, however
  // loaded the machine.
  stub().set_ticket_expiry_ms(2000);
  stub().enqueue("~ahead", true);  // another office that the stand-in serves: it never expires
  nvo_webcon w;
  host::gs_commno = "A";
  const pb::String a = w.ue_getsyncinfo(ip, port);  // A waits behind the other office
  host::gs_commno = "B";
  const pb::String b = w.ue_getsyncinfo(ip, port);
  ASSERT_EQ(b.str().substr(b.str().find('@')), "@2");
  // B keeps asking, A does not.
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(w.ue_getsortid(ip, port, std::stoi(b.str())), 1);
  }
  EXPECT_EQ(w.ue_getsortid(ip, port, std::stoi(b.str())), 1);  // only the other office ahead now
  EXPECT_EQ(w.ue_getsortid(ip, port, std::stoi(a.str())), -1);  // A's ticket is gone
  auto q = stub().queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_TRUE(q[0].ghost);
  EXPECT_EQ(q[1].commno, "B");
}

// An office that comes back while it holds a ticket that nobody is ahead
// of gets a free server, not its ticket again.
TEST_F(CentralStandIn, OfficeThatComesBackWithATicketGetsAFreeServer) {
  stub().set_servers({{"10.0.0.5", 2439}});
  nvo_webcon w;
  host::gs_commno = "A";
  ASSERT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.5:2439");
  host::gs_commno = "B";
  const pb::String first = w.ue_getsyncinfo(ip, port);
  ASSERT_EQ(first.str().substr(first.str().find('@')), "@0");
  host::gs_commno = "C";
  const pb::String c = w.ue_getsyncinfo(ip, port);
  // While the server is taken, B asking again keeps its ticket.
  host::gs_commno = "B";
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), first);
  host::gs_commno = "A";
  ASSERT_EQ(w.ue_deletewebcon(ip, port), 0);
  // C is behind B: it keeps waiting; B gets the server.
  host::gs_commno = "C";
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), c.str().substr(0, c.str().find('@')) + "@1");
  host::gs_commno = "B";
  EXPECT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.5:2439");
  ASSERT_EQ(stub().queue().size(), 1u);
  EXPECT_EQ(stub().queue()[0].commno, "C");
}

TEST_F(CentralStandIn, TicketExpiryOption) {
  using central_stub::apply_option;
  EXPECT_EQ(apply_option(stub(), "--ticket-expiry", "0.3"), "");
  for (const char* bad : {"0", "-1", "x", "inf", "86401"})
    EXPECT_NE(apply_option(stub(), "--ticket-expiry", bad), "") << bad;
  stub().set_servers({{"10.0.0.5", 2439}});
  nvo_webcon w;
  host::gs_commno = "A";
  ASSERT_EQ(w.ue_getsyncinfo(ip, port), "@10.0.0.5:2439");
  host::gs_commno = "B";
  ASSERT_FALSE(w.ue_getsyncinfo(ip, port).is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  host::gs_commno = "C";
  EXPECT_EQ(w.ue_getsyncinfo(ip, port).str().substr(1), "@0");  // B's ticket is gone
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

// The answers that are invalid against the stand-in's own description are
// there for tests of a client only, and its help says so.
TEST(CentralStandInProgram, HelpNamesTheTestOnlyAnswers) {
  FILE* p = ::popen((std::string(VOREL_CENTRAL_PROGRAM) + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) help.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  const size_t test_only = help.find("for tests of a client only, answers that are\n"
                                     "                        invalid against the stand-in's own description:");
  ASSERT_NE(test_only, std::string::npos) << help;
  for (const char* kind : {"nil ", "absent ", "empty ", "malformed "})
    EXPECT_GT(help.find(std::string("  ") + kind), test_only) << kind;
  EXPECT_NE(help.find("--ticket-expiry SECONDS"), std::string::npos);
}

}  // namespace
