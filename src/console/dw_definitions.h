// The data-window definitions of the survey form: d_netcondition (the form
// over ts_netcondition) and dddw_netstatus (the drop-down list of access
// types over ts_nettype).
//
// A definition names its retrieval statement, the table it updates with its
// key and updatable columns, its result columns in order (each with its edit
// style, initial properties and place in layout units) and its text objects.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace console {

enum class EditStyle {
  Edit,          // plain edit box
  EditMask,      // edit box with a mask of `mask_digits` "#" positions
  DropDownDW,    // drop-down list from a child definition
  RadioButtons,  // option buttons, one under the other, from `code_table`
};

struct DwColumn {
  std::string name;
  std::string dbname;  // the table column it comes from ("" when computed)
  EditStyle style = EditStyle::Edit;
  bool numeric = false;  // a number column (otherwise text)
  int mask_digits = 0;
  std::string display_format;  // the edit mask's display format
  // DropDownDW: the child definition, its data and display columns.
  std::string dddw_name, dddw_data_column, dddw_display_column;
  // RadioButtons: display text and stored value, in this order.
  std::vector<std::pair<std::string, std::string>> code_table;
  // Initial properties: tag, visible, protect, tabsequence, background.color.
  std::map<std::string, std::string> properties;
  int x = 0, y = 0, width = 0, height = 0;  // layout units, in the row area
};

struct DwText {
  std::string name, text;
  int x = 0, y = 0, width = 0, height = 0;
};

struct DataWindowDefinition {
  std::string name;
  std::string retrieve;  // one statement, no retrieval argument
  std::string update_table;
  std::vector<std::string> key_columns;
  std::vector<std::string> updatable_columns;
  std::vector<DwColumn> columns;  // the result columns, in order
  std::vector<DwText> texts;
  int detail_height = 0;  // the height of one row's area
  // Font of every label and field.
  std::string font_face = "宋体";
  int font_points = 9;
  int font_weight = 400;
  int font_charset = 134;  // GB2312
  // The rows' background (red + 256 * green + 65536 * blue); -1 the
  // window's own.
  long row_background = -1;
  // A list's rows are shown in the order of this column ("" as read).
  std::string sort_column;
};

const DataWindowDefinition& d_netcondition();
const DataWindowDefinition& dddw_netstatus();
// By name; nullptr when there is none.
const DataWindowDefinition* find_definition(const std::string& name);

}  // namespace console
