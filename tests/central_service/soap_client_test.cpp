// The SOAP client by itself: lexical forms and escaping, CreateInstance's
// results, and soapexception for every kind of failed exchange.
#include <cmath>
#include <cstring>
#include <limits>

#include "central_fixture.h"
#include "support/answer_peer.h"

using central_stub::ScenarioKind;
using namespace central_test;
using pb::soapwire::lexical_double;

namespace {

TEST(CentralSoapWire, DoublesRoundTripExactly) {
  // The values sit where a careless conversion loses something: the sign of zero, fractions with
  // no exact decimal form, both ends of the exponent range and the smallest subnormal.
  const double values[] = {0.0,    -0.0,   0.1,    87.25,  1.0 / 3.0, -2.5e-300, 1e300,
                           123456789.123456789, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
  for (double v : values) {
    std::string t = lexical_double(v);
    SCOPED_TRACE(t);
    auto back = pb::soapwire::parse_double(t);
    ASSERT_TRUE(back.has_value());
    // Bytes are compared because 0.0 == -0.0 holds, so an ordinary comparison would miss a lost
    // sign.
    EXPECT_EQ(std::memcmp(&*back, &v, sizeof v), 0);
    // XML Schema lexical form: digits, sign, point and an exponent mark only.
    for (char c : t) EXPECT_NE(std::string("0123456789+-.E").find(c), std::string::npos);
  }
  EXPECT_EQ(lexical_double(0.5), "0.5");
  // XML Schema spells these values exactly so; the C library's usual "nan" and "inf" would not be
  // valid in a request.
  EXPECT_EQ(lexical_double(std::nan("")), "NaN");
  EXPECT_EQ(lexical_double(HUGE_VAL), "INF");
  EXPECT_EQ(lexical_double(-HUGE_VAL), "-INF");
}

// One rule for every number of the service: the XML Schema lexical form of
// its type after the whitespace collapse.
TEST(CentralSoapWire, NumbersByTheirXmlSchemaRule) {
  // Each text is read by both parsers. The two expectations differ only where a value fits 64 bits
  // but not 32: 2147483648 is one above INT32_MAX, so parse_long returns it and parse_int refuses
  // it.
  struct Case {
    const char* text;
    std::optional<int64_t> as_long;
    std::optional<int32_t> as_int;
  };
  // Out-of-range numbers are refused, neither wrapped nor clamped: 9223372036854775807 is accepted
  // as INT64_MAX, and one more gives nullopt. Surrounding XML white space is dropped, but white
  // space inside the number, as in "- 5", makes it invalid.
  const Case cases[] = {
      {"0", 0, 0},
      {" 42\n", 42, 42},
      {"\r\n\t5001\t\r\n", 5001, 5001},
      {"\t-7 ", -7, -7},
      {"+7", 7, 7},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"2147483648", 2147483648LL, std::nullopt},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"", std::nullopt, std::nullopt},
      {" \t\r\n", std::nullopt, std::nullopt},
      {"+-5001", std::nullopt, std::nullopt},
      {"-+5001", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"- 5", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"1\t2", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"１２", std::nullopt, std::nullopt},  // full-width digits are no digits
      {"5\v", std::nullopt, std::nullopt},   // vertical tab is no XML white space
      {"5\xC2\xA0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pb::soapwire::parse_long(c.text), c.as_long);
    EXPECT_EQ(pb::soapwire::parse_int(c.text), c.as_int);
  }

  struct DoubleCase {
    const char* text;
    std::optional<double> value;  // NaN compared as NaN
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Unlike the integers, doubles out of range are not refused: 1e400 becomes infinity and 1e-400
  // becomes 0. The special names are case-sensitive, so "INF" is read and "inf" is not, and a sign
  // may precede INF but not NaN.
  const DoubleCase doubles[] = {
      {"87.25", 87.25},     {" \t87.25\r\n", 87.25}, {"-0", -0.0},        {"+0.5", 0.5},
      {"1.", 1.0},          {".5", 0.5},             {"1E3", 1000.0},     {"1e-3", 0.001},
      {"-1.5E+2", -150.0},  {"INF", inf},            {"+INF", inf},       {"-INF", -inf},
      {"NaN", std::nan("")}, {" NaN\n", std::nan("")}, {"1e400", inf},    {"-1e400", -inf},
      {"1e-400", 0.0},      {"inf", std::nullopt},   {"nan", std::nullopt}, {"NAN", std::nullopt},
      {"Infinity", std::nullopt}, {"-NaN", std::nullopt}, {"0x1p3", std::nullopt},
      {"1,5", std::nullopt}, {"1.5e", std::nullopt},  {"e5", std::nullopt},  {".", std::nullopt},
      {"+", std::nullopt},  {"", std::nullopt},      {"+-1", std::nullopt}, {"1 .5", std::nullopt},
      {"1.5f", std::nullopt},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.text);
    auto v = pb::soapwire::parse_double(c.text);
    // This has to be a fatal assertion: once it passes, both optionals are filled or both are
    // empty, so the single check of v below also covers dereferencing c.value.
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (!v) continue;
    // NaN compares unequal even to itself, so it needs a test of its own.
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*v));
    } else {
      EXPECT_EQ(*v, *c.value);
      // The sign is checked apart because "-0" must give -0.0, which equals 0.0 in the comparison
      // above.
      EXPECT_EQ(std::signbit(*v), std::signbit(*c.value));
    }
  }
}

// The encoding a document is read in: the byte-order mark, then the
// Content-Type's charset, then the declaration, else UTF-8.
TEST(CentralSoapWire, DocumentsAreDecodedFromTheirEncoding) {
  using test_support::encode;
  // The "@" marks where with() puts the declared encoding name. The Chinese characters and the
  // accented letter are there because plain ASCII would read the same in UTF-8 and the GB
  // encodings, hiding a wrong choice.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"@\"?><r>社区 é</r>";
  auto with = [&](const std::string& declared) {
    std::string d = doc;
    d.replace(d.find('@'), 1, declared);
    return d;
  };
  const std::string plain = "<?xml version=\"1.0\"?><r>社区 é</r>";
  struct Case {
    const char* name;
    std::string bytes;
    std::string content_type;
    bool read;  // into the text below, declaration as it stands
  };
  // The conflicting cases settle the order of precedence: GB18030 bytes declared as ISO-8859-1 are
  // still read when the charset says GB2312, and a UTF-16 mark beats charset=utf-8. A declaration
  // that cannot fit the bytes, such as UTF-16 in a single-byte document, is refused. The UTF-32
  // mark is given a length of 4 because it starts with zero bytes, which would end a C string. In
  // the truncated case, 7 bytes hold "<r>" in 6 and then half of the next code unit.
  const std::vector<Case> cases = {
      {"UTF-8 declared", with("utf-8"), "", true},
      {"no declaration", "<r>社区 é</r>", "", true},
      {"UTF-8 mark", "\xEF\xBB\xBF" + with("UTF-8"), "", true},
      {"UTF-16LE mark", "\xFF\xFE" + encode(with("UTF-16"), "UTF-16LE"), "", true},
      {"UTF-16BE mark", "\xFE\xFF" + encode(with("UTF-16"), "UTF-16BE"), "", true},
      {"UTF-16LE without mark", encode(with("UTF-16"), "UTF-16LE"), "", true},
      {"UTF-16BE without mark", encode(with("utf-16"), "UTF-16BE"), "", true},
      {"UTF-16 without declaration", encode("<r>社区 é</r>", "UTF-16LE"), "", true},
      {"UTF-32BE mark", std::string("\0\0\xFE\xFF", 4) + encode(with("UTF-32"), "UTF-32BE"), "", true},
      {"GB2312 declared", encode(with("GB2312"), "GB18030"), "", true},
      {"gbk declared", encode(with("gbk"), "GBK"), "", true},
      {"GB18030 declared", encode(with("GB18030"), "GB18030"), "", true},
      {"charset over the declaration", encode(with("ISO-8859-1"), "GB18030"),
       "text/xml; charset=GB2312", true},
      {"quoted charset", encode(plain, "GB18030"), "text/xml; Charset=\"gb18030\"", true},
      {"mark over the charset", "\xFF\xFE" + encode(with("UTF-16"), "UTF-16LE"),
       "text/xml; charset=utf-8", true},
      {"unknown encoding", with("x-no-such-encoding"), "", false},
      {"unknown charset", plain, "text/xml; charset=x-no-such", false},
      {"UTF-16 declared in single bytes", with("UTF-16"), "", false},
      {"UTF-8 declared in UTF-16", encode(with("UTF-8"), "UTF-16LE"), "", false},
      {"invalid UTF-8", "<r>\xC3\x28</r>", "", false},
      {"invalid GB18030", with("GB18030") + "\x81\x20", "", false},
      {"GB bytes under charset=utf-8", encode(with("GB2312"), "GB18030"), "text/xml; charset=utf-8",
       false},
      {"UTF-16 bytes under charset=utf-8", encode(plain, "UTF-16LE"), "text/xml; charset=utf-8",
       false},
      {"truncated UTF-16", encode("<r>社区 é</r>", "UTF-16LE").substr(0, 7), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = pb::soapwire::decode_xml(c.bytes, c.content_type);
    ASSERT_EQ(d.text.has_value(), c.read) << d.error;
    if (!d.text) {
      // A refused document must come with a reason, since the missing text alone does not say what
      // was wrong.
      EXPECT_FALSE(d.error.empty());
      continue;
    }
    // Only the element is looked for, as the declaration in front of it keeps whatever encoding
    // name the case wrote there.
    EXPECT_NE(d.text->find("<r>社区 é</r>"), std::string::npos) << *d.text;
    EXPECT_EQ(d.text->rfind("\xEF\xBB\xBF", 0), std::string::npos);  // no mark left
  }
}

// A result is every text and CDATA piece of its element.
TEST(CentralSoapWire, ResultIsAllOfItsCharacterData) {
  // The head and tail form a valid envelope around each case, so a refusal can only come from what
  // stands inside the result element.
  const std::string head =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<GetVorelVersionResponse xmlns=\"http://tempuri.org/\"><GetVorelVersionResult>";
  const std::string tail = "</GetVorelVersionResult></GetVorelVersionResponse></soap:Body></soap:Envelope>";
  struct Case {
    std::string written;
    std::optional<std::string> read;  // nullopt: refused
  };
  // Comments and processing instructions vanish and the text on either side is joined, so "
  // <!--x--> " yields two spaces. An empty CDATA section gives an empty string, not a missing
  // result. A child element is not skipped in the same way: it makes the whole answer fail.
  const std::vector<Case> cases = {
      {"5.0.1", "5.0.1"},
      {"5.<!--x-->0.1", "5.0.1"},
      {"5.<?pi x?>0.1", "5.0.1"},
      {"5.<![CDATA[0]]>.1", "5.0.1"},
      {"<![CDATA[]]>", ""},
      {" <!--x--> ", "  "},
      {"a<![CDATA[ & ]]>b", "a & b"},
      {"5.<x/>0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string body = head + c.written + tail;
    if (!c.read) {
      EXPECT_THROW(pb::soapwire::read_answer("GetVorelVersion", 200, body, true), pb::soapexception);
      continue;
    }
    EXPECT_EQ(pb::soapwire::read_answer("GetVorelVersion", 200, body, true), c.read);
  }
}

TEST(CentralSoapWire, EscapingKeepsTextAndRefusesWhatXmlCannotCarry) {
  // The carriage return is written as a character reference because an XML parser turns a literal
  // CR LF into a single LF, which would lose it. Line feed and tab pass unchanged.
  EXPECT_EQ(pb::soapwire::xml_escape("a<b>&\"c'\r\n\t中"),
            "a&lt;b&gt;&amp;&quot;c&apos;&#xD;\n\t中");
  // XML 1.0 cannot carry U+0001 even as a character reference, so the text is refused. The literal
  // is split because "\x01b" would be read as one longer hex escape.
  EXPECT_THROW(pb::soapwire::xml_escape(std::string("a\x01") + "b"), pb::soapexception);
  // The explicit length of 3 keeps the zero byte and the "b" after it in the string; without it
  // the string would end at "a" and nothing would throw.
  EXPECT_THROW(pb::soapwire::xml_escape(std::string("a\0b", 3)), pb::soapexception);
}

// A null parameter is sent as an element marked xsi:nil, which sets it apart from an empty string.
// The searches match the exact text, including the space before "/>".
TEST(CentralSoapWire, EmptyOperationElementAndNilParameter) {
  std::string e = pb::soapwire::request_envelope("http://tempuri.org/", "GetVorelVersion", {});
  EXPECT_NE(e.find("<GetVorelVersion xmlns=\"http://tempuri.org/\" />"), std::string::npos) << e;
  e = pb::soapwire::request_envelope("http://tempuri.org/", "DeleteHostCon",
                                     {{"commno", std::nullopt}});
  EXPECT_NE(e.find("<commno xsi:nil=\"true\" />"), std::string::npos) << e;
}

class CentralSoapClient : public CentralFixture {
 protected:
  // The "?wsdl" query asks for the description; the calls themselves go to the same path without
  // it, as CreationResults checks through url().
  std::string address() const {
    return "http://127.0.0.1:" + port.str() + "/syncservice/syncservices.asmx?wsdl";
  }
  // The connection object is local and gone when this returns, so every test that calls through a
  // proxy made here also relies on the proxy outliving it.
  int32_t create(std::unique_ptr<pb::syncservicessoap>& p, const std::string& port_name,
                 const std::string& addr) {
    pb::soapconnection c;
    return c.CreateInstance(p, port_name, addr);
  }
};

// The results separate two stages: 100 means that no description could be fetched, which includes
// an HTTP error status, and 101 means that something was fetched but the requested port could not
// be found in it, even when the document was not XML at all.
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
    // The pointer starts out holding a proxy for another address, so the checks below prove that a
    // failed creation clears it and that a successful one replaces it, not merely that null stays
    // null.
    auto p = std::make_unique<pb::syncservicessoap>("http://old", pb::soap_settings());
    EXPECT_EQ(create(p, c.port_name, addr), c.expected);
    EXPECT_EQ(p != nullptr, c.expected == 0);
    if (p) {
      // The proxy must end up with the endpoint for calls, so neither the old address nor the
      // "?wsdl" query may remain.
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
  // Names one character short, with a trailing space or with "12" added show that the whole name
  // is compared, not a prefix. The bytes C5 BF are U+017F, which Unicode case folding would turn
  // into "s", so that case fails only while folding stays limited to ASCII letters.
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
  // Empty, unparsable and non-HTTP addresses all end in the same result as a host that does not
  // answer, with no exception and no proxy, so a caller needs only one check.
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
  // Each level takes 7 bytes, 3 for the opening tag and 4 for the closing one, and 200 covers the
  // result and the tail. At a depth of 2,000,000 that is about 14 MB, reserved once instead of
  // regrown.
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
  // These cases fail at different stages: the HTTP status, the XML, the envelope and its
  // namespace, the result's conversion, and the limits on size and depth. 17u << 20 is 17,825,792
  // digits, which exceeds the size limit, while the answer 2,000,000 levels deep stays within it
  // at about 14 MB and so must be stopped by its depth. In the last case the wrappers alone number
  // kMaxAnswerDepth, and the envelope, body, response and result elements add to that.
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
    // The scenario is tied to one operation and set once the proxy exists, so creation succeeds
    // and only the call can raise.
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
  // A result marked nil and one left out altogether both read as null, while an empty element
  // further down is an empty string. Callers can therefore tell "no value" from "empty value", but
  // not nil from absent.
  set_scenario("GetVorelVersion", ScenarioKind::Nil);
  EXPECT_TRUE(p->getvorelversion().is_null());
  set_scenario("GetVorelVersion", ScenarioKind::Absent);
  EXPECT_TRUE(p->getvorelversion().is_null());
  set_scenario("GetVorelVersion", ScenarioKind::Empty);
  EXPECT_EQ(p->getvorelversion(), "");
  EXPECT_FALSE(p->getvorelversion().is_null());
  // A string result keeps its outer spaces and line break, unlike a number, whose surrounding
  // white space is dropped before it is parsed.
  set_scenario("GetVorelVersion", ScenarioKind::Answer, "  a&b<c>\r\n中文  ");
  EXPECT_EQ(p->getvorelversion(), "  a&b<c>\r\n中文  ");
  // The result is found in document order past other nested content, and
  // an answer nested as deep as allowed is still read.
  set_scenario("GetSyncOffset", ScenarioKind::Malformed,
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
               "<GetSyncOffsetResponse xmlns=\"http://tempuri.org/\"><x><y><z/></y>text</x>"
               "<w><GetSyncOffsetResult>42</GetSyncOffsetResult></w><GetSyncOffsetResult>7"
               "</GetSyncOffsetResult></GetSyncOffsetResponse></soap:Body></soap:Envelope>");
  // The response holds two result elements, 42 inside <w> and 7 directly below the response. The
  // first in document order wins although it lies deeper, so the answer is 42.
  EXPECT_EQ(p->getsyncoffset("3101"), pb::LongLong(42));
  // The envelope, body, response and result elements add four levels to the wrappers, so this
  // answer nests kMaxAnswerDepth - 1 elements and must still be read.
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
  // The namespace is changed before the proxy is made, and it must then show up in three places:
  // the proxy's s0, the SOAPAction header and the namespace of the operation element.
  s.target_namespace = "http://example.org/sync/";
  pb::set_soap_settings(s);
  std::unique_ptr<pb::syncservicessoap> p;
  ASSERT_EQ(create(p, "SyncServicessoap", address()), 0);
  EXPECT_EQ(p->s0, "http://example.org/sync/");
  EXPECT_THROW(p->refreshhostcon(), pb::soapexception);
  auto r = posts();
  // Only POST requests are listed, so the description fetch does not count and the refused call
  // appears exactly once.
  ASSERT_EQ(r.size(), 1u);
  // The action is the namespace directly followed by the operation name, so the slash that ends
  // the setting is what separates the two.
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
  // The proxy keeps the parameters of a call in a request member for that operation, where they
  // can still be read after the call has returned.
  p->uploadsysncerror("3101", int64_t{-1}, "e");
  EXPECT_EQ(p->uploadsysncerror_request.code, int64_t{-1});
  p->updatequality("3101", 0.75);
  EXPECT_EQ(p->updatequality_request.quality, 0.75);
}

}  // namespace
