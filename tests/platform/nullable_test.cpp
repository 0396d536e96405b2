// The null rules of the module's strings and numbers.
#include <gtest/gtest.h>

#include "platform/nullable.h"

using pb::Long;
using pb::null;
using pb::String;

namespace {

// Pins down how null passes through strings and numbers: joining with null gives null, a
// comparison with null is false, and a string function given a null text returns null. A String or
// Long declared without a value is not null but empty or 0. Because == cannot confirm a null, the
// tables are checked through is_null() and the plain text instead of comparing two String values.
struct ConcatCase {
  const char* name;
  String a, b;
  String expected;
};

TEST(NullRules, ConcatenationAbsorbsNull) {
  const ConcatCase cases[] = {
      {"text+text", "ab", "cd", "abcd"},
      {"text+empty", "ab", "", "ab"},
      {"empty+empty", "", "", ""},
      {"text+null", "ab", null, null},
      {"null+text", null, "cd", null},
      {"null+null", null, null, null},
      {"empty+null", "", null, null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    String r = c.a + c.b;
    EXPECT_EQ(r.is_null(), c.expected.is_null());
    if (!c.expected.is_null()) {
      EXPECT_EQ(r.str(), c.expected.str());
    }
    // The in-place form must follow the same rule as +, including turning a text that had a value
    // into null.
    String in_place = c.a;
    in_place += c.b;
    EXPECT_EQ(in_place.is_null(), c.expected.is_null());
  }
  // A whole message line built from a null part is null.
  EXPECT_TRUE(("数据库" + String(null) + "连接失败，需要重新恢复！").is_null());
  // text_or_empty turns the null part into an empty text, so the rest of the message survives.
  EXPECT_EQ("数据库" + pb::text_or_empty(String(null)) + "连接失败", "数据库连接失败");
}

// All six results are listed because none can be derived from another: with a null operand == and
// != are both false.
struct CompareCase {
  const char* name;
  String a, b;
  bool eq, ne, lt, le, gt, ge;
};

TEST(NullRules, ComparisonsWithNullAreNeverTrue) {
  const CompareCase cases[] = {
      {"equal", "a", "a", true, false, false, true, false, true},
      {"less", "a", "b", false, true, true, true, false, false},
      {"greater", "b", "a", false, true, false, false, true, true},
      {"empty vs empty", "", "", true, false, false, true, false, true},
      {"empty vs text", "", "a", false, true, true, true, false, false},
      {"null vs text", null, "a", false, false, false, false, false, false},
      {"text vs null", "a", null, false, false, false, false, false, false},
      {"null vs null", null, null, false, false, false, false, false, false},
      {"null vs empty", null, "", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.eq);
    EXPECT_EQ(c.a != c.b, c.ne);
    EXPECT_EQ(c.a < c.b, c.lt);
    EXPECT_EQ(c.a <= c.b, c.le);
    EXPECT_EQ(c.a > c.b, c.gt);
    EXPECT_EQ(c.a >= c.b, c.ge);
  }
  // A null condition takes the else branch.
  String version = null;
  bool took_then = false;
  // The version is not "1.0", yet the branch is skipped. A condition that should also hold for
  // null has to ask is_null() as well.
  if (version != "1.0") took_then = true;
  EXPECT_FALSE(took_then);
}

TEST(NullRules, NumbersFollowTheSameRules) {
  Long a = 5, b = null, c = 5;
  EXPECT_TRUE(a == c);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(b < 10);
  // Both this and the line above are false, so with null the opposite of < is not >=.
  EXPECT_FALSE(b >= 10);
  EXPECT_TRUE(a > 4);
  EXPECT_EQ(Long().value(), 0);  // a declared number starts at 0
  EXPECT_FALSE(Long().is_null());
}

TEST(NullRules, NullOrEmpty) {
  EXPECT_TRUE(pb::is_null_or_empty(String(null)));
  EXPECT_TRUE(pb::is_null_or_empty(String("")));
  EXPECT_TRUE(pb::is_null_or_empty(String()));  // a declared string is empty
  EXPECT_FALSE(String().is_null());
  EXPECT_FALSE(pb::is_null_or_empty(String(" ")));
  // A null character pointer becomes a null string, not an empty one.
  EXPECT_TRUE(String(static_cast<const char*>(nullptr)).is_null());
}

struct FnCase {
  const char* name;
  String result;
  String expected;
};

TEST(NullRules, StringFunctions) {
  // Positions count from 1: Mid("abcdef", 3, 2) takes the third and fourth characters, "cd". A
  // start past the end gives an empty text, and null comes only from null. Trim removes spaces
  // alone, so the tab and line ends stay.
  const FnCase cases[] = {
      {"Trim", pb::Trim("  2 "), "2"},
      {"Trim keeps tabs and line ends", pb::Trim(" \t2\r\n "), "\t2\r\n"},
      {"Trim blank", pb::Trim("   "), ""},
      {"Trim null", pb::Trim(null), null},
      {"Mid from 3", pb::Mid("abcdef", 3), "cdef"},
      {"Mid 2 of 3", pb::Mid("abcdef", 3, 2), "cd"},
      {"Mid past end", pb::Mid("abc", 5), ""},
      {"Mid null", pb::Mid(null, 1, 2), null},
      {"Left", pb::Left("abc", 2), "ab"},
      {"Left null", pb::Left(null, 2), null},
      {"Right", pb::Right("abc", 2), "bc"},
      {"Right too many", pb::Right("abc", 9), "abc"},
      {"Upper", pb::Upper("aB1"), "AB1"},
      {"Lower null", pb::Lower(null), null},
      {"to_string", pb::to_string(Long(-12)), "-12"},
      {"to_string null", pb::to_string(Long(null)), null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Null and empty are told apart here; the text comparison below cannot be relied on for that.
    EXPECT_EQ(c.result.is_null(), c.expected.is_null());
    EXPECT_EQ(c.result.str(), c.expected.str());
  }
}

// When null_result is set, the expected number is not looked at.
struct PosCase {
  const char* name;
  String s, what;
  int64_t start;
  bool null_result;
  int32_t expected;
};

TEST(NullRules, Pos) {
  const PosCase cases[] = {
      {"found", "5@3", "@", 1, false, 2},
      {"first char", "@h:p", "@", 1, false, 1},
      {"absent", "abc", "@", 1, false, 0},
      {"from start", "a@b@c", "@", 3, false, 4},
      {"start past end", "abc", "a", 10, false, 0},
      {"null text", null, "@", 1, true, 0},
      {"null pattern", "abc", null, 1, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result counts from the beginning of the text, not from the start position: searching
    // "a@b@c" from 3 passes the @ at 2 and gives 4. Absent is 0, which differs from the null
    // returned for a null argument.
    Long r = pb::Pos(c.s, c.what, c.start);
    EXPECT_EQ(r.is_null(), c.null_result);
    if (!c.null_result) {
      EXPECT_EQ(r.value(), c.expected);
    }
  }
  EXPECT_TRUE(pb::Len(null).is_null());
  // Each of the two characters takes three bytes.
  EXPECT_EQ(pb::Len("数据").value(), 6);  // bytes of UTF-8
}

TEST(NullRules, Conversions) {
  EXPECT_EQ(pb::Long_(" 42 ").value(), 42);
  // Long_ is lenient: text that is no number gives 0, and only null gives null. The strict parsers
  // below return no value instead, for trailing characters as for empty text.
  EXPECT_EQ(pb::Long_("x").value(), 0);
  EXPECT_TRUE(pb::Long_(null).is_null());
  EXPECT_FALSE(pb::parse_int64_strict("12a").has_value());
  EXPECT_EQ(pb::parse_int64_strict("+7").value(), 7);
  EXPECT_FALSE(pb::parse_double_strict("").has_value());
  EXPECT_DOUBLE_EQ(pb::parse_double_strict("0.25").value(), 0.25);
}

}  // namespace
