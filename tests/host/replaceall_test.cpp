/*
 * Runs host::gf_replaceall over a table of sources, old texts, new texts and expected results,
 * then doubles and halves the backslashes of a path to see that nothing is lost.
 */
#include <gtest/gtest.h>

#include "host/globals.h"

namespace {

struct Case {
  const char* name;
  pb::String source, old_text, new_text, expected;
};

TEST(HostReplaceAll, Table) {
  // "aaa" with "aa" replaced by "b" shows the scan: the first two letters become "b", the search
  // goes on behind them, and the single "a" left over stays, giving "ba".
  const Case cases[] = {
      {"every occurrence", "a-b-c", "-", "+", "a+b+c"},
      {"doubles every backslash", "C:\\Kestrin\\DBBak\\mbak_3201_2024010101",
       "\\", "\\\\", "C:\\\\Kestrin\\\\DBBak\\\\mbak_3201_2024010101"},
      {"undoes the doubling", "C:\\\\Kestrin\\\\DBBak", "\\\\", "\\", "C:\\Kestrin\\DBBak"},
      {"inserted text not searched again", "aaa", "a", "aa", "aaaaaa"},
      {"left to right, no overlap", "aaa", "aa", "b", "ba"},
      {"replacement that rebuilds the old text", "xab", "ab", "aab", "xaab"},
      {"nothing found", "abc", "x", "y", "abc"},
      {"deletion", "a, b, c", ", ", "", "abc"},
      {"whole text", "abc", "abc", "", ""},
      {"empty source", "", "a", "b", ""},
      {"empty old text leaves the source", "abc", "", "x", "abc"},
      {"Chinese text", "梅岭社区梅岭街道", "梅岭", "东山", "东山社区东山街道"},
      {"null source", pb::null, "a", "b", pb::null},
      {"null old text", "abc", pb::null, "b", pb::null},
      {"null new text", "abc", "a", pb::null, pb::null},
  };
  for (const Case& c : cases) {
    pb::String got = host::gf_replaceall(c.source, c.old_text, c.new_text);
    // Nullness is compared apart from the text, so a null result cannot pass for the empty string.
    EXPECT_EQ(got.is_null(), c.expected.is_null()) << c.name;
    EXPECT_EQ(got.str(), c.expected.str()) << c.name;
  }
}

TEST(HostReplaceAll, DoublingRoundTripGivesThePathBack) {
  const pb::String path = "C:\\Kestrin\\backup\\vorel.db";
  pb::String doubled = host::gf_replaceall(path, "\\", "\\\\");
  EXPECT_EQ(host::gf_replaceall(doubled, "\\\\", "\\").str(), path.str());
}

}  // namespace
