// The Describe rule that every data window of the module answers with: the
// in-memory data window of the host and the console's data-window control
// both hand their objects to host::describe_objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/datawindow.h"

namespace {

// A text before the columns, as a form lays them out: "#n" counts columns only.
std::vector<host::DwObject> survey_objects() {
  return {
      {"nettype_t", false, -1, {{"text", "上网方式:"}, {"visible", "1"}}},
      {"commno", true, 0, {{"tag", "2"}, {"visible", "0"}, {"format", ""}}},
      {"nettype", true, 1, {{"tag", ""}, {"background.color", "16777215"}}},
      {"empty_t", false, -1, {{"text", ""}}},
  };
}

TEST(DataWindowDescribe, AnswersEveryFormOfProperty) {
  struct Case {
    const char* property;
    const char* answer;
  };
  const Case cases[] = {
      {"datawindow.column.count", "2"},
      {"DataWindow.Column.Count", "2"},
      {"#1.name", "commno"},
      {"#2.name", "nettype"},
      {"#2.background.color", "16777215"},
      {"#0.name", "!"},
      {"#3.name", "!"},
      {"#x.name", "!"},
      {"CommNo.Tag", "2"},
      {"commno.visible", "0"},
      {"nettype_t.text", "上网方式:"},
      {"nettype_t.name", "nettype_t"},
      {"nettype.tag", ""},     // an empty tag is a value
      {"empty_t.text", ""},    // and so is an empty text
      {"commno.format", "?"},  // any other empty property has none
      {"commno.protect", "!"},
      {"other.tag", "!"},
      {"commno", "!"},
  };
  std::vector<host::DwObject> objects = survey_objects();
  for (const Case& c : cases)
    EXPECT_EQ(host::describe_objects(objects, c.property), c.answer) << c.property;
}

TEST(DataWindowDescribe, FindsObjectsInAnyCase) {
  std::vector<host::DwObject> objects = survey_objects();
  ASSERT_NE(host::find_object(objects, "NETTYPE"), nullptr);
  EXPECT_EQ(host::find_object(objects, "NETTYPE")->column_index, 1);
  EXPECT_EQ(host::find_object(objects, "missing"), nullptr);
}

TEST(DataWindowDescribe, SimpleDataWindowAnswersByTheSharedRule) {
  host::SimpleDataWindow dw;
  dw.add_text("nettype_t", "上网方式:");
  dw.add_column("commno", {{"tag", "2"}});
  dw.add_column("nettype");
  EXPECT_EQ(dw.Describe("datawindow.column.count"), "2");
  EXPECT_EQ(dw.Describe("#2.name"), "nettype");
  EXPECT_EQ(dw.Describe("#2.tabsequence"), "20");
  EXPECT_EQ(dw.Describe("nettype.tag"), "");
  EXPECT_EQ(dw.Describe("nettype_t.protect"), "!");
}

}  // namespace
