// The data-window helpers of the host (gf_dwcolorinit, gf_setfirstcolumn,
// gf_columnverify) and the small interface through which they reach a data
// window. A form's data-window control implements DataWindowAccess; the
// helpers use nothing else of it.
//
// Column properties are read and written the runtime's way, through
// Describe ("commno.tag", "#1.name", "datawindow.column.count") and Modify
// ("monthhour.background.color='16777215'"). The helpers give a column's tag
// this meaning: "1" marks a field that must be filled in before a save, "2"
// a key field that the operator never enters.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/nullable.h"

namespace host {

class DataWindowAccess {
 public:
  virtual ~DataWindowAccess() = default;
  // The property's value as text; "!" when the object or property does not
  // exist, "?" when it has no value.
  virtual std::string Describe(const std::string& property) = 0;
  // "" when applied, an error text otherwise.
  virtual std::string Modify(const std::string& modification) = 0;
  virtual long RowCount() = 0;
  virtual long GetRow() = 0;  // the current row, 0 when none
  virtual pb::String GetItemString(long row, const std::string& column) = 0;
  // The current column, and the text being entered in it (not yet in the row).
  virtual std::string GetColumnName() = 0;
  virtual pb::String GetText() = 0;
  virtual int SetColumn(const std::string& column) = 0;  // 1 ok, -1 error
  virtual int SetFocus() = 0;
};

// One object of a data window as Describe and Modify reach it: a column or a
// text, its name in lower case and its properties by lower-case name.
struct DwObject {
  std::string name;
  bool is_column = false;
  int column_index = -1;  // a column's place among the columns, from 0
  std::map<std::string, std::string> props;
};

// The object named `name` (in any case); nullptr when there is none.
DwObject* find_object(std::vector<DwObject>& objects, const std::string& name);

// Describe over a data window's objects, the rule every data window keeps:
// "datawindow.column.count" the number of columns; "object.property" and
// "#n.property" (the n-th column, from 1) the property's value, the object's
// own name for "name", "?" for an empty value (tag and text may be empty),
// "!" for an unknown object or property. Names and properties in any case.
std::string describe_objects(std::vector<DwObject>& objects, const std::string& property);

// Reads a Modify text: "name.property='value'" assignments (the value also
// in double quotes or as a bare word), separated by blanks. Calls `apply`
// with the lower-cased object and property names and the value, in order;
// stops at the first error that it finds or that `apply` returns. "" when
// every assignment was applied, the error text otherwise.
std::string parse_modify(
    const std::string& modification,
    const std::function<std::string(const std::string& object, const std::string& property,
                                    const std::string& value)>& apply);

// Background colours that the helpers give to fields (red + 256 * green +
// 65536 * blue): enterable fields white, the others light grey.
inline constexpr long kEnterableColor = 16777215;  // RGB(255,255,255)
inline constexpr long kReadOnlyColor = 15132390;   // RGB(230,230,230)

// Gives every column the background colour of its kind: fields that cannot
// be entered (hidden, protected, without a tab position, or tagged "2") get
// kReadOnlyColor, the others kEnterableColor. 1 ok, -1 no columns.
int gf_dwcolorinit(DataWindowAccess& dw);
// Puts the cursor into the first enterable column in tab order. 1 ok, -1
// when no column can be entered.
int gf_setfirstcolumn(DataWindowAccess& dw);
// Checks every row: a visible, unprotected column tagged "1" must hold a
// value. On the first empty one it shows "提示" / label + "不能为空！", moves
// the cursor there and returns 1 (the caller stops its save); otherwise 0.
int gf_columnverify(DataWindowAccess& dw);

// A data window kept in memory: columns with properties and rows of texts.
// Enough for simple forms and for tests of the helpers.
class SimpleDataWindow : public DataWindowAccess {
 public:
  // Adds a column; properties are e.g. {"tag","1"}, {"visible","0"},
  // {"protect","1"}, {"tabsequence","10"}, {"background.color","..."}.
  void add_column(const std::string& name, std::map<std::string, std::string> properties = {});
  // Adds a text object (a label such as "nettype_t" with its "text").
  void add_text(const std::string& name, const std::string& text);
  long insert_row();  // returns the new row's number
  void set_item(long row, const std::string& column, const pb::String& value);
  void set_pending_text(const pb::String& text) { pending_ = text; }
  bool has_focus() const { return focused_; }

  std::string Describe(const std::string& property) override;
  std::string Modify(const std::string& modification) override;
  long RowCount() override { return static_cast<long>(rows_.size()); }
  long GetRow() override { return rows_.empty() ? 0 : current_row_; }
  pb::String GetItemString(long row, const std::string& column) override;
  std::string GetColumnName() override { return current_column_; }
  pb::String GetText() override { return pending_; }
  int SetColumn(const std::string& column) override;
  int SetFocus() override {
    focused_ = true;
    return 1;
  }

 private:
  std::vector<DwObject> objects_;
  std::vector<std::map<std::string, pb::String>> rows_;
  long current_row_ = 1;
  std::string current_column_;
  pb::String pending_ = pb::null;
  bool focused_ = false;
};

}  // namespace host
