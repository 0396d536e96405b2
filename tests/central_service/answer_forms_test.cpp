// The real client against answers in every legal form that other SOAP
// stacks use, through every operation: a raw peer on loopback passes the
// requests on to the stand-in and rewrites its answers (prefixes, default
// namespace, xsi:type, results in pieces, encodings and byte-order marks,
// framing, Content-Type forms). Each form must read as the plain answer.
#include <sstream>

#include "central_fixture.h"
#include "support/answer_peer.h"

using central_stub::ScenarioKind;
using namespace central_test;
using test_support::AnswerForm;
using test_support::AnswerPeer;

namespace {

class CentralAnswerForms : public CentralFixture {
 protected:
  void SetUp() override {
    CentralFixture::SetUp();
    if (HasFatalFailure()) return;
    peer_ = std::make_unique<AnswerPeer>(server_->port());
    via = std::to_string(peer_->port());
  }
  void TearDown() override {
    peer_.reset();
    CentralFixture::TearDown();
  }
  std::unique_ptr<AnswerPeer> peer_;
  pb::String via;  // the peer's port
};

// Every operation of a queue round through the peer: the version, a server
// for one office, a ticket for the next, its place, the server's return,
// the offset beyond 32 bits and the three reports.
TEST_F(CentralAnswerForms, EveryOperationReadsAsThePlainAnswer) {
  stub().set_required_version("5.0.1");
  int round = 0;
  for (const AnswerForm& form : test_support::legal_answer_forms()) {
    SCOPED_TRACE(form.name);
    peer_->set_form(form);
    const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
    ++round;
    stub().set_servers({{"sync-" + std::to_string(round) + ".example.org", 2439}});
    nvo_webcon w;
    EXPECT_EQ(w.ue_getvorelversion(ip, via), "5.0.1");
    host::gs_commno = a;
    EXPECT_EQ(w.ue_getsyncinfo(ip, via), "@sync-" + std::to_string(round) + ".example.org:2439");
    host::gs_commno = b;
    pb::String ticket = w.ue_getsyncinfo(ip, via);
    ASSERT_FALSE(ticket.is_null());
    ASSERT_NE(ticket.str().find("@0"), std::string::npos) << ticket.str();
    const int32_t t = std::stoi(ticket.str());
    EXPECT_EQ(w.ue_getsortid(ip, via, t), 0);
    EXPECT_EQ(w.ue_getsyncserver(ip, via), "@");
    host::gs_commno = a;
    EXPECT_EQ(w.ue_deletewebcon(ip, via), 0);
    host::gs_commno = b;
    EXPECT_EQ(w.ue_getsyncserver(ip, via), "@sync-" + std::to_string(round) + ".example.org:2439");
    EXPECT_EQ(w.ue_deletesortcon(ip, via), 0);
    EXPECT_EQ(w.ue_deletewebcon(ip, via), 0);
    stub().set_offset(b, 4294967303LL);
    EXPECT_EQ(w.ue_getsyncoffset(ip, via), int64_t{4294967303LL});
    stub().set_offset(b, -5001);
    EXPECT_EQ(w.ue_getsyncoffset(ip, via), int64_t{-5001});
    EXPECT_TRUE(w.ue_uploadsyserror(ip, via, -1, "连接失败"));
    EXPECT_TRUE(w.ue_updatequality(ip, via, 87.25));
    EXPECT_TRUE(w.ue_refreshhostcon(ip, via));
    EXPECT_TRUE(boxes().empty());
  }
}

// Texts of the service in the encodings that a service here may declare
// reach the operator's box as written, in every script they carry.
TEST_F(CentralAnswerForms, ServiceTextsInTheirDeclaredEncoding) {
  struct Case {
    const char* encoding;  // of the body
    const char* declared;  // in the declaration ("-": none)
    std::optional<std::string> content_type;
    bool bom;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-1", "ISO-8859-1", "text/xml", false, "Communauté non enregistrée, contactez «SyncServices»"},
      {"ISO-8859-1", "latin1", "text/xml", false, "Grüße ÿ"},
      {"GB18030", "GB2312", "text/xml", false, "本社区未登记，请与市社区服务中心联系"},
      // 镕 and 堃 are GBK, not GB2312: a service that declares GB2312 writes
      // them all the same, as the GBK code page does.
      {"GBK", "GB2312", "text/xml", false, "朱镕基 王堃 社区"},
      {"GBK", "gbk", "text/xml", false, "社区编号错误"},
      {"GB18030", "GB18030", "text/xml; charset=GB18030", false, "𠀀 four bytes in GB18030 €"},
      {"GB18030", "-", "text/xml; charset=gb2312", false, "服务暂停"},
      {"UTF-16LE", "utf-16", "text/xml", false, "社区𝄞未登记"},
      {"UTF-16BE", "utf-16", "text/xml; charset=utf-8", true, "社区𝄞未登记"},
      {"UTF-32LE", "UTF-32", "text/xml", true, "社区未登记"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " / " + c.declared);
    AnswerForm f{"text", [](const std::string& x) { return x; }, c.encoding, c.declared, c.bom};
    f.content_type = c.content_type;
    f.description_too = false;
    peer_->set_form(f);
    set_answer("GetServerPort", c.text);
    expect_box("提示", c.text);
    nvo_webcon w;
    EXPECT_TRUE(w.ue_getsyncinfo(ip, via).is_null());
  }
}

// What cannot be read as its encoding says fails the call with the event's
// usual box, and the description that cannot be read makes no proxy; no
// text is ever shown garbled.
TEST_F(CentralAnswerForms, UnreadableEncodingsFailTheCall) {
  struct Case {
    const char* name;
    std::string body;  // answer bytes after the declaration's start
    std::optional<std::string> content_type;
  };
  const std::string answer =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<GetServerPortResponse xmlns=\"http://tempuri.org/\"><GetServerPortResult>";
  const std::string end = "</GetServerPortResult></GetServerPortResponse></soap:Body></soap:Envelope>";
  const std::vector<Case> cases = {
      {"unknown declared encoding",
       "<?xml version=\"1.0\" encoding=\"x-vorel-unknown\"?>" + answer + "abc" + end, "text/xml"},
      {"unknown header charset", "<?xml version=\"1.0\"?>" + answer + "abc" + end,
       "text/xml; charset=x-unknown"},
      {"bytes not valid UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + answer + "\xC3\x28" + end,
       "text/xml"},
      {"bytes not valid GB2312/GBK", "<?xml version=\"1.0\" encoding=\"GB2312\"?>" + answer + "\x81\x20" + end,
       "text/xml"},
      {"GB2312 bytes under a header that says utf-8",
       "<?xml version=\"1.0\" encoding=\"GB2312\"?>" + answer + "\xC9\xE7\xC7\xF8" + end,
       "text/xml; charset=utf-8"},
      {"declared UTF-16 in single bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + answer + "abc" + end,
       "text/xml"},
      {"UTF-16 bytes under a header that says utf-8",
       test_support::encode("<?xml version=\"1.0\"?>" + answer + "abc" + end, "UTF-16LE"),
       "text/xml; charset=utf-8"},
      {"an encoding name that is no name", "<?xml version=\"1.0\" encoding=\"utf 8\"?>" + answer + "abc" + end,
       "text/xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerForm f{"raw", nullptr};
    f.content_type = c.content_type;
    f.description_too = false;
    peer_->set_form(f);
    peer_->set_raw_body(c.body);
    expect_box("错误", "调用同步服务器服务时发生错误，请确认网络是否畅通！");
    nvo_webcon w;
    EXPECT_TRUE(w.ue_getsyncinfo(ip, via).is_null());
  }
  peer_->set_raw_body(std::nullopt);
  // The description in an encoding that cannot be read: no proxy.
  for (const char* declared : {"x-vorel-unknown", "UTF-16"}) {
    SCOPED_TRACE(declared);
    AnswerForm f{"description", nullptr, "", declared};
    f.content_type = "text/xml";
    peer_->set_form(f);
    expect_box("错误", "连接同步服务器服务时创建网络服务代理失败！");
    nvo_webcon w;
    EXPECT_TRUE(w.ue_getsyncinfo(ip, via).is_null());
  }
  EXPECT_EQ(posts().size(), 8u);  // no call after a description that was not read
}

// A result in pieces is read whole in every operation: the offset, the
// assignment and the count of offices ahead, split by a comment, a
// processing instruction or a CDATA section.
TEST_F(CentralAnswerForms, ResultInPiecesIsReadWhole) {
  struct Case {
    const char* op;
    std::string written;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"GetSyncOffset", "50<!--x-->01", "5001"},
      {"GetSyncOffset", "50<![CDATA[0]]>1", "5001"},
      {"GetSyncOffset", "<?pi?>-50<!---->01<!---->", "-5001"},
      {"GetSyncOffset", " 50<!--x--> 01", "-1"},  // the blank is part of it: no xsd:long
      {"GetSyncOffset", "&#x35;0<![CDATA[01]]>", "5001"},
      {"GetServerPort", "@10.0.0.5<!--x-->:24<![CDATA[39]]>", "\"@10.0.0.5:2439\""},
      {"GetServerPort", "<![CDATA[@10.0.0.5:2439]]>", "\"@10.0.0.5:2439\""},
      {"GetServerPort", "<![CDATA[ 5@3 ]]>", "\" 5@3 \""},
      {"GetSyncServer", "<![CDATA[@]]><!--x--> ", "\"@ \""},
      {"GetVorelVersion", "5.<!-- minor -->0<?x?>.1", "\"5.0.1\""},
      {"GetVorelVersion", "<![CDATA[<5&0>]]>", "\"<5&0>\""},
      {"GetSortId", "<!--a-->1<!--b-->2", "12"},
      {"GetSortId", "+<![CDATA[-]]>3", "-1"},  // two signs, however written
  };
  responder_->accept_any(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.written);
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
        std::string(c.op) + "Response xmlns=\"http://tempuri.org/\"><" + c.op + "Result>" +
        c.written + "</" + c.op + "Result></" + c.op + "Response></soap:Body></soap:Envelope>";
    peer_->set_raw_body(body);
    nvo_webcon w;
    std::string got;
    const std::string op = c.op;
    if (op == "GetSyncOffset") got = std::to_string(w.ue_getsyncoffset(ip, via).value());
    if (op == "GetServerPort") got = "\"" + w.ue_getsyncinfo(ip, via).str() + "\"";
    if (op == "GetSyncServer") got = "\"" + w.ue_getsyncserver(ip, via).str() + "\"";
    if (op == "GetVorelVersion") got = "\"" + w.ue_getvorelversion(ip, via).str() + "\"";
    if (op == "GetSortId") got = std::to_string(w.ue_getsortid(ip, via, 1).value());
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
