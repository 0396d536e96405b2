// The SOAP client by itself: lexical forms and escaping, CreateInstance's
// results, and soapexception for every kind of failed exchange.
#include <cmath>
#include <cstring>
#include <limits>

#include "central_fixture.h"

using central_stub::ScenarioKind;
using namespace central_test;
using pb::soapwire::lexical_double;

namespace {

TEST(CentralSoapWire, DoublesRoundTripExactly) {
  const double values[] = {0.0,    -0.0,   0.1,    87.25,  1.0 / 3.0, -2.5e-300, 1e300,
                           123456789.123456789, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
  for (double v : values) {
    std::string t = lexical_double(v);
    SCOPED_TRACE(t);
    auto back = pb::soapwire::parse_double(t);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::memcmp(&*back, &v, sizeof v), 0);
    // XML Schema lexical form: digits, sign, point and an exponent mark only.
    for (char c : t) EXPECT_NE(std::string("0123456789+-.E").find(c), std::string::npos);
  }
  EXPECT_EQ(lexical_double(0.5), "0.5");
  EXPECT_EQ(lexical_double(std::nan("")), "NaN");
  EXPECT_EQ(lexical_double(HUGE_VAL), "INF");
  EXPECT_EQ(lexical_double(-HUGE_VAL), "-INF");
}

TEST(CentralSoapWire, LongAndIntReading) {
  struct Case {
    const char* text;
    std::optional<int64_t> as_long;
    std::optional<int32_t> as_int;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {" 42\n", 42, 42},
      {"+7", 7, 7},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"2147483648", 2147483648LL, std::nullopt},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pb::soapwire::parse_long(c.text), c.as_long);
    EXPECT_EQ(pb::soapwire::parse_int(c.text), c.as_int);
  }
}

TEST(CentralSoapWire, EscapingKeepsTextAndRefusesWhatXmlCannotCarry) {
  EXPECT_EQ(pb::soapwire::xml_escape("a<b>&\"c'\r\n\t中"),
            "a&lt;b&gt;&amp;&quot;c&apos;&#xD;\n\t中");
  EXPECT_THROW(pb::soapwire::xml_escape(std::string("a\x01") + "b"), pb::soapexception);
  EXPECT_THROW(pb::soapwire::xml_escape(std::string("a\0b", 3)), pb::soapexception);
}

TEST(CentralSoapWire, EmptyOperationElementAndNilParameter) {
  std::string e = pb::soapwire::request_envelope("http://tempuri.org/", "GetVorelVersion", {});
  EXPECT_NE(e.find("<GetVorelVersion xmlns=\"http://tempuri.org/\" />"), std::string::npos) << e;
  e = pb::soapwire::request_envelope("http://tempuri.org/", "DeleteHostCon",
                                     {{"commno", std::nullopt}});
  EXPECT_NE(e.find("<commno xsi:nil=\"true\" />"), std::string::npos) << e;
}

class CentralSoapClient : public CentralFixture {
 protected:
  std::string address() const {
    return "http://127.0.0.1:" + port.str() + "/syncservice/syncservices.asmx?wsdl";
  }
  int32_t create(std::unique_ptr<pb::syncservicessoap>& p, const std::string& port_name,
                 const std::string& addr) {
    pb::soapconnection c;
    return c.CreateInstance(p, port_name, addr);
  }
};

TEST_F(CentralSoapClient, CreationResults) {
  struct Case {
    const char* name;
    std::optional<ScenarioKind> wsdl;
    int64_t number;
    std::string port_name;
    bool closed;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"made", {}, 0, "SyncServicessoap", false, 0},
      {"nothing listens", {}, 0, "SyncServicessoap", true, 100},
      {"HTTP 404", ScenarioKind::HttpError, 404, "SyncServicessoap", false, 100},
      {"HTTP 500", ScenarioKind::HttpError, 500, "SyncServicessoap", false, 100},
      {"port not offered", ScenarioKind::NoPort, 0, "SyncServicessoap", false, 101},
      {"other port name", {}, 0, "SyncServicesSoap12", false, 101},
      {"no description", ScenarioKind::NotWsdl, 0, "SyncServicessoap", false, 101},
      {"not XML", ScenarioKind::Malformed, 0, "SyncServicessoap", false, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub().clear_scenarios();
    if (c.wsdl) set_scenario("wsdl", *c.wsdl, {}, c.number);
    std::string addr =
        c.closed ? "http://127.0.0.1:" + closed_ip_port() + "/syncservice/syncservices.asmx?wsdl"
                 : address();
    auto p = std::make_unique<pb::syncservicessoap>("http://old", pb::soap_settings());
    EXPECT_EQ(create(p, c.port_name, addr), c.expected);
    EXPECT_EQ(p != nullptr, c.expected == 0);
    if (p) {
      EXPECT_EQ(p->url(), "http://127.0.0.1:" + port.str() + "/syncservice/syncservices.asmx");
    }
  }
}

// The stand-in publishes its port as the hosting framework does,
// "SyncServicesSoap"; the port asked for is found whatever the ASCII case of
// its letters, and nothing else passes for it.
TEST_F(CentralSoapClient, PortNameIsMatchedWithoutRegardToAsciiCase) {
  struct Case {
    const char* port_name;
    bool offered;  // the description offers the port at all
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"SyncServicesSoap", true, 0},    // exactly as published
      {"SyncServicessoap", true, 0},    // what the client asks for
      {"syncservicessoap", true, 0},
      {"SYNCSERVICESSOAP", true, 0},
      {"sYNCsERVICESsOAP", true, 0},
      {"SyncServicesSoap12", true, 101},
      {"SyncServicesSoa", true, 101},
      {"SyncServicesSoap ", true, 101},
      {"SyncServices", true, 101},
      {"", true, 101},
      {"SyncServices\xC5\xBFoap", true, 101},  // LATIN SMALL LETTER LONG S is not an "s"
      {"SyncServicessoap", false, 101},      // a description without the port
      {"SyncServicesSoap", false, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port_name) + (c.offered ? "" : " (not offered)"));
    stub().clear_scenarios();
    if (!c.offered) set_scenario("wsdl", ScenarioKind::NoPort);
    std::unique_ptr<pb::syncservicessoap> p;
    EXPECT_EQ(create(p, c.port_name, address()), c.expected);
    EXPECT_EQ(p != nullptr, c.expected == 0);
  }
  // A proxy made through a name of another case calls the service as usual.
  stub().clear_scenarios();
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
  EXPECT_EQ(p->getvorelversion(), "1.0.0");
}

TEST_F(CentralSoapClient, BadAddressesAreUnreachable) {
  for (std::string addr : {"", "http://", "ftp://127.0.0.1/x", "file:///etc/passwd",
                           "http://127.0.0.1 :1/x", "no scheme"}) {
    SCOPED_TRACE(addr);
    std::unique_ptr<pb::syncservicessoap> p;
    EXPECT_EQ(create(p, "SyncServicessoap", addr), 100);
    EXPECT_EQ(p, nullptr);
  }
}

namespace {
// A GetSyncOffset answer whose response holds `depth` nested elements, the
// result element innermost.
std::string nested_answer(int depth) {
  std::string x =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<GetSyncOffsetResponse xmlns=\"http://tempuri.org/\">";
  x.reserve(x.size() + 7u * depth + 200);
  for (int i = 0; i < depth; ++i) x += "<a>";
  x += "<GetSyncOffsetResult>1</GetSyncOffsetResult>";
  for (int i = 0; i < depth; ++i) x += "</a>";
  x += "</GetSyncOffsetResponse></soap:Body></soap:Envelope>";
  return x;
}
}  // namespace

TEST_F(CentralSoapClient, EveryFailedExchangeRaisesSoapException) {
  struct Case {
    const char* name;
    ScenarioKind kind;
    std::optional<std::string> text;
    int64_t number;
  };
  const std::vector<Case> cases = {
      {"fault", ScenarioKind::Fault, "Server was unable", 0},
      {"HTTP 503", ScenarioKind::HttpError, {}, 503},
      {"HTTP 404", ScenarioKind::HttpError, {}, 404},
      {"malformed", ScenarioKind::Malformed, {}, 0},
      {"no envelope", ScenarioKind::Malformed, "<?xml version=\"1.0\"?><answer>1</answer>", 0},
      {"empty body", ScenarioKind::Malformed, "", 0},
      {"envelope without the response",
       ScenarioKind::Malformed,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<Other xmlns=\"http://tempuri.org/\" /></soap:Body></soap:Envelope>",
       0},
      {"SOAP 1.2 envelope",
       ScenarioKind::Malformed,
       "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
       "<GetSyncOffsetResponse xmlns=\"http://tempuri.org/\"><GetSyncOffsetResult>1"
       "</GetSyncOffsetResult></GetSyncOffsetResponse></env:Body></env:Envelope>",
       0},
      {"unconvertible long", ScenarioKind::Answer, "twelve", 0},
      {"answer too large to hold", ScenarioKind::Answer, std::string(17u << 20, '7'), 0},
      {"nested 60,000 deep", ScenarioKind::Malformed, nested_answer(60000), 0},
      {"nested 2,000,000 deep, within the size bound", ScenarioKind::Malformed,
       nested_answer(2000000), 0},
      {"nested one level too deep", ScenarioKind::Malformed,
       nested_answer(pb::soapwire::kMaxAnswerDepth), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub().clear_scenarios();
    std::unique_ptr<pb::syncservicessoap> p;
    ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
    set_scenario("GetSyncOffset", c.kind, c.text, c.number);
    EXPECT_THROW(p->getsyncoffset("3101"), pb::soapexception);
  }
  // Refused connection: the service went away after the proxy was made.
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
  stub().stop();
  EXPECT_THROW(p->deletehostcon("3101"), pb::soapexception);
}

TEST_F(CentralSoapClient, ResultElementForms) {
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
  set_scenario("GetVorelVersion", ScenarioKind::Nil);
  EXPECT_TRUE(p->getvorelversion().is_null());
  set_scenario("GetVorelVersion", ScenarioKind::Absent);
  EXPECT_TRUE(p->getvorelversion().is_null());
  set_scenario("GetVorelVersion", ScenarioKind::Empty);
  EXPECT_EQ(p->getvorelversion(), "");
  EXPECT_FALSE(p->getvorelversion().is_null());
  set_scenario("GetVorelVersion", ScenarioKind::Answer, "  a&b<c>\r\n中文  ");
  EXPECT_EQ(p->getvorelversion(), "  a&b<c>\r\n中文  ");
  // The result is found in document order past other nested content, and
  // an answer nested as deep as allowed is still read.
  set_scenario("GetSyncOffset", ScenarioKind::Malformed,
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
               "<GetSyncOffsetResponse xmlns=\"http://tempuri.org/\"><x><y><z/></y>text</x>"
               "<w><GetSyncOffsetResult>42</GetSyncOffsetResult></w><GetSyncOffsetResult>7"
               "</GetSyncOffsetResult></GetSyncOffsetResponse></soap:Body></soap:Envelope>");
  EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(42));
  set_scenario("GetSyncOffset", ScenarioKind::Malformed,
               nested_answer(pb::soapwire::kMaxAnswerDepth - 5));
  EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(1));
  stub().clear_scenarios();
  stub().set_required_version(std::nullopt);  // the service's own null
  EXPECT_TRUE(p->getvorelversion().is_null());
  stub().set_required_version("5.0.1");
  EXPECT_EQ(p->getvorelversion(), "5.0.1");
}

TEST_F(CentralSoapClient, TargetNamespaceIsASetting) {
  // A proxy for another namespace: the stand-in does not recognise its
  // SOAPAction and answers with a fault.
  pb::SoapSettings s = pb::soap_settings();
  s.target_namespace = "http://example.org/sync/";
  pb::set_soap_settings(s);
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
  EXPECT_EQ(p->s0, "http://example.org/sync/");
  EXPECT_THROW(p->refreshhostcon(), pb::soapexception);
  auto r = posts();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].soapaction, "http://example.org/sync/RefreshHostCon");
  EXPECT_EQ(r[0].operation_ns, "http://example.org/sync/");
}

TEST_F(CentralSoapClient, ProxyRecordsTheDescription) {
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
  EXPECT_EQ(p->bindingstyle, "document");
  EXPECT_EQ(p->s0, "http://tempuri.org/");
  EXPECT_EQ(p->s, "http://www.w3.org/2001/XMLSchema");
  EXPECT_EQ(p->soap, "http://schemas.xmlsoap.org/wsdl/soap/");
  p->uploadsysncerror("3101", int64_t{-1}, "e");
  EXPECT_EQ(p->uploadsysncerror_request.code, int64_t{-1});
  p->updatequality("3101", 0.75);
  EXPECT_EQ(p->updatequality_request.quality, 0.75);
}

}  // namespace
