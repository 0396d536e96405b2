// The line format between the runtime and the stand-in client.
#include <gtest/gtest.h>

#include "platform/mobilink/protocol.h"

namespace wire = pb::mlwire;

namespace {

// Encodes an event, strips the closing newline, decodes the rest and compares name, argument
// count, null flag, kind and text. The newline is the end mark of a message, so it may stand only
// at the very end of what encode_event returns.
TEST(MobilinkProtocol, EventsRoundTripWithTheirArgumentKinds) {
  struct Case {
    const char* name;
    pb::Args args;
  };
  // The two ue_begin_sync cases keep null apart from an empty text. In the display text a real
  // tab, newline, carriage return and backslash need escaping, while the literal backslash
  // followed by "t" must not come back as a tab. The number cases reach both ends of the 32-bit
  // range; the minimum is written as a subtraction because 2147483648 does not fit an int.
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
    // decode_line expects the line without its newline, so the last character is cut off here and
    // in the tests below.
    wire::Message m = wire::decode_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(m.kind, wire::Message::Kind::Event) << line;
    EXPECT_EQ(m.name, c.name);
    // The counts must agree before the loop indexes both lists.
    ASSERT_EQ(m.args.size(), c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(m.args[i].is_null(), c.args[i].is_null()) << c.name << " arg " << i;
      // Values are compared below through their text, which would not tell the number 5 from the
      // text "5", so the kind is checked on its own.
      EXPECT_EQ(m.args[i].is_int(), c.args[i].is_int());
      if (!c.args[i].is_null()) {
        EXPECT_EQ(m.args[i].as_string().str(), c.args[i].as_string().str());
      }
    }
  }
}

// A process exit status keeps only the low eight bits: 256 and 65536 would arrive as 0, and -300
// as 212. The result line therefore has to carry the number itself, sign included.
TEST(MobilinkProtocol, ResultsCarryCodesThatAnExitStatusCannot) {
  for (int64_t rc : {0, 1, 6, 248, 256, -1, 65536, -300}) {
    std::string line = wire::encode_result(rc);
    wire::Message m = wire::decode_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(m.kind, wire::Message::Kind::Result);
    EXPECT_EQ(m.rc, rc);
  }
}

// Anything that does not fit the format exactly must decode to Invalid instead of being partly
// accepted: "rc\t12x" is not 12, and a stop answer with an extra field is not an acceptance. An
// argument's first letter gives its kind, "s" for text and "i" for a number, and has to match what
// the named event takes.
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
      "stop",
      "stop\tmaybe",
      "stop\tok\textra",
      "garbage",
  };
  for (const char* l : lines) {
    EXPECT_EQ(wire::decode_line(l).kind, wire::Message::Kind::Invalid) << l;
  }
}

TEST(MobilinkProtocol, StopAnswersRoundTrip) {
  for (bool accepted : {true, false}) {
    std::string line = wire::encode_stop_answer(accepted);
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    wire::Message m = wire::decode_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_EQ(m.kind, wire::Message::Kind::StopAnswer);
    EXPECT_EQ(m.stop_accepted, accepted);
  }
}

// Every byte value, valid UTF-8 or not, comes back unchanged.
TEST(MobilinkProtocol, HandoverCarriesSecretsByteForByte) {
  // The string starts with a NUL byte, so it is built by appending characters, which counts the
  // NUL instead of ending there. The counter is an int because an unsigned char could never reach
  // 256.
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // Besides the full byte range: bytes that never occur in UTF-8, a lead byte without its
  // continuation, an encoded surrogate, and a text made of the escape sign itself, which must not
  // come back as "A%".
  for (const std::string& secret :
       {all, std::string("\xff\xfe"), std::string("\xc3("), std::string("\xed\xa0\x80"),
        std::string("%41%"), std::string("密码")}) {
    wire::Handover h;
    // The key differs from the password by one letter, so exchanged values would show up.
    h.connect_secrets = {{"PWD", secret}, {"DBKEY", secret + "k"}};
    h.mlpassword = secret;
    h.drives = {{'c', "/tmp/\xe9t\xe9"}};
    h.registry_file = secret;
    h.current_folder = secret;
    std::string line = wire::encode_handover(h);
    // Holds even though the first secret contains a newline byte.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    wire::Handover back;
    ASSERT_TRUE(wire::decode_handover(line.substr(0, line.size() - 1), back));
    EXPECT_EQ(back.connect_secrets, h.connect_secrets);
    EXPECT_EQ(back.mlpassword, h.mlpassword);
    EXPECT_EQ(back.drives, h.drives);
    EXPECT_EQ(back.registry_file, h.registry_file);
    EXPECT_EQ(back.current_folder, h.current_folder);
  }
  // A percent sign must be followed by two hexadecimal digits, a secret must be a text, and the
  // secrets must form a list. A handover that breaks one of these rules is refused as a whole.
  wire::Handover back;
  EXPECT_FALSE(wire::decode_handover(R"({"connect_secrets":[{"key":"PWD","value":"%4"}],"drives":{}})", back))
      << "a cut escape";
  EXPECT_FALSE(wire::decode_handover(R"({"connect_secrets":[{"key":"PWD","value":"%zz"}],"drives":{}})", back));
  EXPECT_FALSE(wire::decode_handover(R"({"connect_secrets":[{"key":"PWD","value":5}],"drives":{}})", back));
  EXPECT_FALSE(wire::decode_handover(R"({"connect_secrets":{},"drives":{}})", back));
}

// The driver writes each value so that the runtime reads it back exactly.
TEST(MobilinkConnectSwitch, ValuesComeBackExactlyWhateverTheyHold) {
  const std::string values[] = {"plain",      "a;b",         "a;DBKEY=b",  "{x}",     "}{",
                                "{",          "}",           "x}}y",       " lead ",  "q\"uote",
                                "it's",       "back\\",     "密码",       "\xff\xfe", "",
                                "=",          ";",           "{a;b}}c",    "a=b=c"};
  for (const std::string& pwd : values) {
    // The second key holds a false PWD parameter, which must stay part of the key's value and not
    // replace the password parsed before it.
    for (const std::string& key : {std::string("k"), std::string("k;PWD=x"), std::string("{k}")}) {
      const std::string arg = " -c \"dsn=vorel;UID=dba;PWD=" + wire::connect_value(pwd) +
                              ";DBKEY=" + wire::connect_value(key) + "\"";
      std::string body, rest;
      ASSERT_TRUE(wire::split_connect_switch(arg, body, rest)) << arg;
      EXPECT_EQ(rest, "");
      auto params = wire::parse_connect_parameters(body);
      ASSERT_EQ(params.size(), 4u) << arg;
      EXPECT_EQ(params[0].text, "dsn=vorel");
      EXPECT_EQ(params[1].text, "UID=dba");
      EXPECT_EQ(params[2].key, "PWD");
      EXPECT_EQ(params[2].value, pwd) << arg;
      EXPECT_EQ(params[3].key, "DBKEY");
      EXPECT_EQ(params[3].value, key) << arg;
    }
  }
  // Braces appear only where the value needs them. Inside them a closing brace is doubled and an
  // opening one is not: "{x}" becomes "{", "{x", "}}" and "}", which together give "{{x}}}".
  EXPECT_EQ(wire::connect_value("plain"), "plain") << "nothing added where nothing is needed";
  EXPECT_EQ(wire::connect_value("a;b"), "{a;b}");
  EXPECT_EQ(wire::connect_value("{x}"), "{{x}}}");
}

TEST(MobilinkConnectSwitch, TheSwitchEndsOnlyAtTheArgumentsLastQuote) {
  std::string body, rest;
  // An unquoted quote in a password cannot end the switch or add another.
  ASSERT_TRUE(wire::split_connect_switch(" -c \"dsn=v;PWD=x\" -o c:\\leak.txt \"y;DBKEY=k\"", body, rest));
  // The body runs from the first quote to the last one, so the inner quotes and the "-o" between
  // them remain plain text of the password.
  EXPECT_EQ(body, "dsn=v;PWD=x\" -o c:\\leak.txt \"y;DBKEY=k");
  EXPECT_EQ(rest, "");
  auto params = wire::parse_connect_parameters(body);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1].value, "x\" -o c:\\leak.txt \"y");
  // An unbraced ";" inside a secret stays in it.
  params = wire::parse_connect_parameters("dsn=v;PWD=a;b;c;DBKEY=k");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1].value, "a;b;c");
  // The password runs on over "b" and "c" until "DBKEY=" begins a parameter of its own.
  EXPECT_EQ(params[2].value, "k");
  // Not a connection switch.
  EXPECT_FALSE(wire::split_connect_switch("", body, rest));
  EXPECT_FALSE(wire::split_connect_switch(" -cx", body, rest));
  // The connection switch has to lead the argument; one that follows another switch is not looked
  // for.
  EXPECT_FALSE(wire::split_connect_switch(" -Q -c \"dsn=v\"", body, rest));
  // Without quotes the value ends at the next blank, and the remainder keeps that blank.
  ASSERT_TRUE(wire::split_connect_switch("-c dsn=v -k", body, rest));
  EXPECT_EQ(body, "dsn=v");
  EXPECT_EQ(rest, " -k");
}

TEST(MobilinkProtocol, HandoverRoundTripsSecretsAndNulls) {
  wire::Handover h;
  // The null key and the null password must come back as null, not as empty texts. The password
  // here mixes a separator, a newline and a quote.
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
