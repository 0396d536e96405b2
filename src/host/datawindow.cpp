/*
 * Turns the text answers of Describe into decisions about columns. The gf_ helpers first take a
 * snapshot of the columns through columns_of, then act on it through Modify, SetColumn and
 * SetFocus, so they work with whatever implements DataWindowAccess. SimpleDataWindow is such an
 * implementation in memory: its Describe and Modify go through describe_objects and parse_modify,
 * and both reach the objects through find_object. Object names are stored in lower case, and rows
 * and columns are numbered from 1 at the interface.
 */
#include "host/datawindow.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii.h"
#include "platform/runtime.h"

namespace host {

namespace {

using pb::lower_ascii;

// Snapshot of one column as columns_of read it; later changes made through Modify do not show in
// it.
struct ColumnInfo {
  std::string name;
  bool enterable = false;
  long tab = 0;
  std::string tag;
};

// Text that does not start with a number, such as "!" or "?", and numbers out of range make stol
// throw and count as 0. Trailing text is ignored: "12a" gives 12.
long to_long(const std::string& s) {
  try {
    return std::stol(s);
  } catch (...) {
    return 0;
  }
}

std::vector<ColumnInfo> columns_of(DataWindowAccess& dw) {
  std::vector<ColumnInfo> out;
  // An answer of "!" becomes 0 here, so a data window without columns gives an empty list.
  long count = to_long(dw.Describe("datawindow.column.count"));
  for (long i = 1; i <= count; ++i) {
    ColumnInfo c;
    c.name = dw.Describe("#" + std::to_string(i) + ".name");
    if (c.name.empty() || c.name == "!" || c.name == "?") continue;
    std::string visible = dw.Describe(c.name + ".visible");
    std::string protect = dw.Describe(c.name + ".protect");
    std::string tab = dw.Describe(c.name + ".tabsequence");
    c.tag = dw.Describe(c.name + ".tag");
    if (c.tag == "!" || c.tag == "?") c.tag.clear();
    c.tab = (tab == "!" || tab == "?") ? 0 : to_long(tab);
    // Visible and protect are compared with the one value that blocks entry, so "!" or "?" does
    // not block it. A tab sequence of 0 does, as does the tag "2".
    c.enterable = visible != "0" && protect != "1" && c.tab > 0 && c.tag != "2";
    out.push_back(std::move(c));
  }
  return out;
}

std::string label_of(DataWindowAccess& dw, const std::string& column) {
  std::string label = dw.Describe(column + "_t.text");
  if (label == "!" || label == "?" || label.empty()) return column;
  // Each ending is tested once, the plain colon first, so "Name:" becomes "Name" and the message
  // text can follow directly.
  for (const std::string& colon : {std::string(":"), std::string("\xEF\xBC\x9A")}) {
    if (label.size() >= colon.size() &&
        label.compare(label.size() - colon.size(), colon.size(), colon) == 0) {
      label.erase(label.size() - colon.size());
    }
  }
  return label;
}

bool blank(const pb::String& s) {
  return s.is_null() || s.str().find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int gf_dwcolorinit(DataWindowAccess& dw) {
  auto cols = columns_of(dw);
  if (cols.empty()) return -1;
  for (const auto& c : cols) {
    long color = c.enterable ? kEnterableColor : kReadOnlyColor;
    // For a column commno this builds "commno.background.color='16777215'"; parse_modify splits at
    // the first dot, leaving "background.color" as the property.
    dw.Modify(c.name + ".background.color='" + std::to_string(color) + "'");
  }
  return 1;
}

int gf_setfirstcolumn(DataWindowAccess& dw) {
  auto cols = columns_of(dw);
  const ColumnInfo* first = nullptr;
  for (const auto& c : cols) {
    // The strict comparison keeps the earlier column when two share a tab value. With tabs 30, 10,
    // 20 the second column wins. The pointer stays valid because cols is not changed after this
    // loop.
    if (c.enterable && (!first || c.tab < first->tab)) first = &c;
  }
  if (!first) return -1;
  dw.SetColumn(first->name);
  dw.SetFocus();
  return 1;
}

// Returns 1 when a field is blank and 0 when all is filled, unlike the neighbouring helpers, where
// 1 means success. The scan goes row by row, then column by column, and stops at the first blank
// field.
int gf_columnverify(DataWindowAccess& dw) {
  auto cols = columns_of(dw);
  long rows = dw.RowCount();
  long current = dw.GetRow();
  std::string current_col = dw.GetColumnName();
  for (long r = 1; r <= rows; ++r) {
    for (const auto& c : cols) {
      if (c.tag != "1") continue;
      // The enterable flag is not used here because it also depends on the tab sequence: a
      // required column without a tab position is still checked.
      if (dw.Describe(c.name + ".visible") == "0" || dw.Describe(c.name + ".protect") == "1")
        continue;
      pb::String value = dw.GetItemString(r, c.name);
      // What the operator is still typing in the current field counts.
      if (r == current && lower_ascii(c.name) == lower_ascii(current_col)) {
        // Null means nothing is being typed, and the row's value stands. Empty text that is not
        // null replaces it, so a field just cleared counts as blank even if the row still holds a
        // value.
        pb::String pending = dw.GetText();
        if (!pending.is_null()) value = pending;
      }
      if (blank(value)) {
        pb::MessageBox("提示", label_of(dw, c.name) + "不能为空！");
        dw.SetColumn(c.name);
        dw.SetFocus();
        return 1;
      }
    }
  }
  return 0;
}

// ------------------------------------------------------------ objects

DwObject* find_object(std::vector<DwObject>& objects, const std::string& name) {
  // Only the searched name is lowered, so stored names must already be in lower case, as
  // add_column and add_text make them. The returned pointer goes into the vector and is invalid
  // once an object is added that makes it grow.
  const std::string n = lower_ascii(name);
  for (auto& o : objects)
    if (o.name == n) return &o;
  return nullptr;
}

std::string describe_objects(std::vector<DwObject>& objects, const std::string& property) {
  const std::string p = lower_ascii(property);
  if (p == "datawindow.column.count") {
    return std::to_string(
        std::count_if(objects.begin(), objects.end(), [](auto& x) { return x.is_column; }));
  }
  auto dot = p.find('.');
  if (dot == std::string::npos) return "!";
  // The split is at the first dot, since property names may contain dots themselves:
  // "commno.background.color" gives "commno" and "background.color".
  std::string obj = p.substr(0, dot), prop = p.substr(dot + 1);
  if (!obj.empty() && obj[0] == '#') {
    // Counts columns only, passing over text objects. "#2.tag" on the objects a, a_t, b therefore
    // means b.
    long n = to_long(obj.substr(1)), i = 0;
    for (auto& o : objects) {
      if (o.is_column && ++i == n) {
        obj = o.name;
        break;
      }
    }
    // No column matched, as with "#0" or a number above the column count, so the '#' is still
    // there.
    if (obj[0] == '#') return "!";
  }
  DwObject* o = find_object(objects, obj);
  if (!o) return "!";
  if (prop == "name") return o->name;
  auto it = o->props.find(prop);
  if (it == o->props.end()) return "!";
  // An empty tag or text is returned as it is, which lets label_of and columns_of see "" rather
  // than "?".
  return it->second.empty() && prop != "tag" && prop != "text" ? "?" : it->second;
}

// ------------------------------------------------------------ SimpleDataWindow

void SimpleDataWindow::add_column(const std::string& name,
                                  std::map<std::string, std::string> properties) {
  DwObject o;
  o.name = lower_ascii(name);
  o.is_column = true;
  o.props = {{"visible", "1"}, {"protect", "0"}, {"tag", ""}, {"background.color", "0"}};
  // Counted before the new column is stored, so the first gets index 0 and tab sequence 10, the
  // second index 1 and 20.
  long n = std::count_if(objects_.begin(), objects_.end(), [](auto& x) { return x.is_column; });
  o.column_index = static_cast<int>(n);
  o.props["tabsequence"] = std::to_string((n + 1) * 10);
  // Applied last so that the caller's properties override the defaults; without any, the column is
  // visible, unprotected and enterable.
  for (auto& [k, v] : properties) o.props[lower_ascii(k)] = v;
  objects_.push_back(std::move(o));
}

void SimpleDataWindow::add_text(const std::string& name, const std::string& text) {
  DwObject o;
  o.name = lower_ascii(name);
  // is_column stays false, which keeps texts out of the column count, the "#n" numbering and
  // SetColumn.
  o.props = {{"text", text}, {"visible", "1"}};
  objects_.push_back(std::move(o));
}

long SimpleDataWindow::insert_row() {
  rows_.emplace_back();
  // The size after appending is the new row's number, counted from 1.
  return static_cast<long>(rows_.size());
}

void SimpleDataWindow::set_item(long row, const std::string& column, const pb::String& value) {
  // Rows outside 1 to RowCount() are ignored, which also protects the row - 1 index below.
  if (row < 1 || row > RowCount()) return;
  rows_[row - 1][lower_ascii(column)] = value;
}

pb::String SimpleDataWindow::GetItemString(long row, const std::string& column) {
  if (row < 1 || row > RowCount() || !find_object(objects_, column)) return pb::null;
  auto& r = rows_[row - 1];
  auto it = r.find(lower_ascii(column));
  // A cell never set reads as null, which the blank check treats like an empty one.
  return it == r.end() ? pb::String(pb::null) : it->second;
}

int SimpleDataWindow::SetColumn(const std::string& column) {
  DwObject* o = find_object(objects_, column);
  if (!o || !o->is_column) return -1;
  current_column_ = o->name;
  // Pending text belongs to the column being left, so set_pending_text has to be called after
  // SetColumn, not before.
  pending_ = pb::null;
  return 1;
}

std::string SimpleDataWindow::Describe(const std::string& property) {
  return describe_objects(objects_, property);
}

std::string parse_modify(
    const std::string& m,
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>&
        apply) {
  // i marks the start of the next assignment. For "a.color='5'" eq is 7, the opening quote is at 8
  // and the closing one at 10, so the value is the one character at 9 and i moves on to 11.
  size_t i = 0;
  while (i < m.size()) {
    while (i < m.size() && std::isspace(static_cast<unsigned char>(m[i]))) ++i;
    if (i >= m.size()) break;
    const size_t eq = m.find('=', i);
    if (eq == std::string::npos) return "Line 1 Column " + std::to_string(i + 1) + ": syntax error";
    const std::string lhs = lower_ascii(m.substr(i, eq - i));
    const size_t v = eq + 1;
    std::string value;
    // Inside quotes blanks and '=' belong to the value, which ends at the next quote of the same
    // kind; there is no escape for that quote.
    if (v < m.size() && (m[v] == '\'' || m[v] == '"')) {
      const char quote = m[v];
      const size_t end = m.find(quote, v + 1);
      if (end == std::string::npos) return "unterminated string";
      value = m.substr(v + 1, end - v - 1);
      i = end + 1;
    } else {
      size_t end = v;
      while (end < m.size() && !std::isspace(static_cast<unsigned char>(m[end]))) ++end;
      value = m.substr(v, end - v);
      i = end;
    }
    const auto dot = lhs.find('.');
    if (dot == std::string::npos) return "unknown property " + lhs;
    // Assignments are applied as they are read, so those before a failing one stay in effect.
    const std::string error = apply(lhs.substr(0, dot), lhs.substr(dot + 1), value);
    if (!error.empty()) return error;
  }
  return "";
}

std::string SimpleDataWindow::Modify(const std::string& modification) {
  return parse_modify(modification, [this](const std::string& object, const std::string& property,
                                           const std::string& value) -> std::string {
    DwObject* o = find_object(objects_, object);
    if (!o) return "unknown object " + object;
    // Creates the property when the object does not have it yet; only an unknown object is an
    // error.
    o->props[property] = value;
    return "";
  });
}

}  // namespace host
