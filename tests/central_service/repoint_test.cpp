// The re-pointing statements as golden text, and the checks of host and port
// that stand before any statement is built.
#include <gtest/gtest.h>

#include "central_service/repoint.h"

namespace {

using central_service::business_repoint_statements;
using central_service::resource_repoint_statements;

TEST(CentralRepointText, TheTwentyStatements) {
  // Order matters: six publication definitions, then the MobiLink user, then the same six
  // publications in the same order for that user. ue_refreshdb judges this batch by its last
  // statement alone, so moving the pub_ts_mobilink subscription from the end would change which
  // failure is reported. Each subscription carries either uo='ON' or ds='ON', not both, and the
  // user statement has no option clause.
  const std::vector<std::string> business = {
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorel TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_down TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_report_upload TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_report_download TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorelvote TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_ts_mobilink TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION USER \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorel FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_down FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_report_upload FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_report_download FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorelvote FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_ts_mobilink FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
  };
  // The same three-part pattern with three publications: 3 + 1 + 3 = 7 statements, which with the
  // 13 above makes twenty.
  const std::vector<std::string> resource = {
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorelres TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_resdown TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_res_mobilink TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION USER \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_vorelres FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',uo='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_resdown FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
      "ALTER SYNCHRONIZATION SUBSCRIPTION TO pub_res_mobilink FOR \"3101\" TYPE 'TCPIP' ADDRESS 'host=10.20.30.40;port=2439' option sv='ver1',sa='OFF',st='ON',ds='ON'",
  };
  // Vector equality checks the count and the order as well as each text.
  EXPECT_EQ(business_repoint_statements("10.20.30.40", "2439", "3101"), business);
  EXPECT_EQ(resource_repoint_statements("10.20.30.40", "2439", "3101"), resource);
}

TEST(CentralRepointText, CommunityNumberIsAQuotedIdentifier) {
  // The argument is the text 31"0""1. Each quotation mark is doubled inside the identifier, so the
  // single one becomes two and the pair becomes four.
  auto b = business_repoint_statements("sync1", "1", "31\"0\"\"1");
  // ASSERT rather than EXPECT, because the lines below index up to b[12] and a shorter vector
  // would be read past its end.
  ASSERT_EQ(b.size(), 13u);
  EXPECT_EQ(b[6], "ALTER SYNCHRONIZATION USER \"31\"\"0\"\"\"\"1\" TYPE 'TCPIP' ADDRESS 'host=sync1;port=1'");
  // The spaces around the pattern pin the whole identifier, so extra text before the closing
  // quotation mark would not match.
  for (size_t i = 7; i < 13; ++i) EXPECT_NE(b[i].find(" FOR \"31\"\"0\"\"\"\"1\" "), std::string::npos);
  // The publication definitions name no user, so the community number must not reach them.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(b[i].find("FOR"), std::string::npos);
  auto r = resource_repoint_statements("sync1", "1", "a\"b");
  EXPECT_EQ(r[3], "ALTER SYNCHRONIZATION USER \"a\"\"b\" TYPE 'TCPIP' ADDRESS 'host=sync1;port=1'");
}

TEST(CentralRepointText, HostAndPortChecks) {
  struct Case {
    pb::String value;
    // The two checks are independent: every value goes through both, so "2439" passes as a host
    // too, while "24.39" passes only as a host.
    bool host_ok;
    bool port_ok;
  };
  // The edges come in pairs: port 65535 passes and 65536 fails, and a host label of 63 characters
  // passes where 64 fails. Zero is refused however many digits spell it. The last entry gives its
  // length explicitly, since otherwise the string would stop at the NUL and become "a", a valid
  // host.
  const std::vector<Case> cases = {
      {"10.20.30.40", true, false},
      {"sync-1.example.org", true, false},
      {"localhost", true, false},
      {"SYNC01", true, false},
      {"2439", true, true},
      {"1", true, true},
      {"65535", true, true},
      {"65536", true, false},
      {"0", true, false},
      {"00000", true, false},
      {"099999", true, false},
      {"", false, false},
      {pb::null, false, false},
      {"sync 1", false, false},
      {"sync1 ", false, false},
      {" 2439", false, false},
      {"2439 ", false, false},
      {"+2439", false, false},
      {"-1", false, false},
      {"24.39", true, false},
      {"a'b", false, false},
      {"a\"b", false, false},
      {"a;port=1", false, false},
      {"a'; DROP TABLE x; --", false, false},
      {"host=a", false, false},
      {"a:1", false, false},
      {"::1", false, false},
      {"-sync", false, false},
      {"sync-", false, false},
      {"a..b", false, false},
      {".a", false, false},
      {"a.", false, false},
      {"同步", false, false},
      {std::string(63, 'a'), true, false},
      {std::string(64, 'a'), false, false},
      {std::string("a\0b", 3), false, false},
  };
  for (const auto& c : cases) {
    // Null is tested before str() is called, and the quotes make leading or trailing spaces
    // visible in a failure message.
    SCOPED_TRACE(c.value.is_null() ? "<null>" : "'" + c.value.str() + "'");
    EXPECT_EQ(central_service::valid_sync_host(c.value), c.host_ok);
    EXPECT_EQ(central_service::valid_sync_port(c.value), c.port_ok);
  }
}

}  // namespace
