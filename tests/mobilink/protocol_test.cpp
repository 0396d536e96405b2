// The line format between the runtime and the stand-in client.
#include <gtest/gtest.h>

#include "platform/mobilink/protocol.h"

namespace wire = pb::mlwire;

namespace {

TEST(MobilinkProtocol, EventsRoundTripWithTheirArgumentKinds) {
  struct Case {
    const char* name;
    pb::Args args;
  };
  const Case cases[] = {
      {"ue_begin_sync", {pb::Value("C001"), pb::Value("pub_a,pub_b")}},
      {"ue_begin_sync", {pb::Value(pb::null), pb::Value("")}},
      {"ue_display_msg", {pb::Value("tab\there\nline\r\nback\\slash \\t literal")}},
      {"ue_display_msg", {pb::Value("同步开始：上传数据")}},
      {"ue_error_msg", {pb::Value(pb::null)}},
      {"ue_progress_info", {pb::Value(-2147483647 - 1), pb::Value(2147483647)}},
      {"ue_end_download", {pb::Value(0), pb::Value(-5)}},
      {"ue_begin_download", {}},
  };
  for (const Case& c : cases) {
    std::string line = wire::encode_event(c.name, c.args);
    ASSERT_EQ(line.back(), '\n');
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one event, one line";
    wire::Message m = wire::decode_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(m.kind, wire::Message::Kind::Event) << line;
    EXPECT_EQ(m.name, c.name);
    ASSERT_EQ(m.args.size(), c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(m.args[i].is_null(), c.args[i].is_null()) << c.name << " arg " << i;
      EXPECT_EQ(m.args[i].is_int(), c.args[i].is_int());
      if (!c.args[i].is_null()) {
        EXPECT_EQ(m.args[i].as_string().str(), c.args[i].as_string().str());
      }
    }
  }
}

TEST(MobilinkProtocol, ResultsCarryCodesThatAnExitStatusCannot) {
  for (int64_t rc : {0, 1, 6, 248, 256, -1, 65536, -300}) {
    std::string line = wire::encode_result(rc);
    wire::Message m = wire::decode_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(m.kind, wire::Message::Kind::Result);
    EXPECT_EQ(m.rc, rc);
  }
}

TEST(MobilinkProtocol, MalformedLinesAreRejected) {
  const char* lines[] = {
      "",
      "ev",
      "ev\tue_unknown_event",
      "ev\tue_begin_sync\tsonly-one",          // wrong arity
      "ev\tue_progress_info\ti1\tsx",          // text where a number belongs
      "ev\tue_end_sync\ti99999999999",         // beyond 32 bits
      "ev\tue_display_msg\ti5",                // number where a text belongs
      "ev\tue_display_msg\tqfoo",              // unknown argument kind
      "rc\t",
      "rc\t12x",
      "garbage",
  };
  for (const char* l : lines) {
    EXPECT_EQ(wire::decode_line(l).kind, wire::Message::Kind::Invalid) << l;
  }
}

TEST(MobilinkProtocol, HandoverRoundTripsSecretsAndNulls) {
  wire::Handover h;
  h.connect_secrets = {{"PWD", std::string("a;b\nc\"d")}, {"DBKEY", std::nullopt}};
  h.mlpassword = std::nullopt;
  h.drives = {{'c', "/tmp/x y"}, {'d', "/mnt/d"}};
  h.registry_file = "/tmp/reg.dat";
  h.current_folder = "c:\\app";
  std::string line = wire::encode_handover(h);
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  wire::Handover back;
  ASSERT_TRUE(wire::decode_handover(line.substr(0, line.size() - 1), back));
  EXPECT_EQ(back.connect_secrets, h.connect_secrets);
  EXPECT_FALSE(back.mlpassword.has_value());
  EXPECT_EQ(back.drives, h.drives);
  EXPECT_EQ(back.registry_file, h.registry_file);
  EXPECT_EQ(back.current_folder, h.current_folder);
  EXPECT_FALSE(wire::decode_handover("not json", back));
}

}  // namespace
