// A data-window control: shows the rows that a definition retrieves, one row
// at a time (a scroll bar moves between rows when there are several), lets
// the operator change the fields, raises itemchanged before a changed value
// is stored, and writes the changed rows back to the definition's table.
//
// Column properties are read and written the runtime's way through Describe
// and Modify ("monthhour.protect='1'", "CommNo.background.color"); the
// host's data-window helpers reach the control through DataWindowAccess.
// protect 1 locks a field, visible 0 hides it, background.color paints it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/dw_definitions.h"
#include "host/datawindow.h"
#include "platform/nullable.h"
#include "platform/value.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollBar;

namespace pb {
class Transaction;
}

namespace console {

class DataWindowControl : public QWidget, public host::DataWindowAccess {
 public:
  DataWindowControl(QWidget* parent, const DataWindowDefinition& definition);
  ~DataWindowControl() override;

  const DataWindowDefinition& definition() const { return def_; }

  // ----- data
  void SetTransObject(pb::Transaction* trans) { trans_ = trans; }
  // Reads every row of the retrieval (and the drop-down lists); the rows
  // count as unchanged. Returns the number of rows, -1 on error.
  long Retrieve();
  // Takes a pending entry of the current field into the row (raising
  // itemchanged), then writes every changed row. 1 ok (the rows count as
  // unchanged again), -1 error (the rows keep their changes).
  int Update();
  // Takes a pending entry of the current field into the row: 1 ok, -1 the
  // value was refused.
  int AcceptText();
  // Stores a value without raising itemchanged. 1 ok, -1 no such row or
  // column.
  int SetItem(long row, const std::string& column, const pb::Value& value);
  pb::Value GetItem(long row, const std::string& column) const;
  bool row_modified(long row) const;
  long ModifiedCount() const;
  // What the last failed statement reported.
  const pb::String& last_error() const { return last_error_; }

  // itemchanged(row, column, data): 0 accepts the value, 1 refuses it (the
  // field shows the stored value again), 2 refuses it silently.
  std::function<int32_t(long row, const std::string& column, const pb::String& data)>
      itemchanged;

  // ----- what the operator does (the widgets do the same)
  // Chooses a list entry or an option by its stored value.
  bool choose(const std::string& column, const pb::String& data);
  // Types a text into an edit field; the change completes when the field
  // is left or Enter is pressed (complete_entry()).
  bool type_text(const std::string& column, const QString& text);
  void complete_entry();

  // ----- the widgets
  QWidget* field(const std::string& column) const;
  QLabel* text_object(const std::string& name) const;
  QComboBox* list(const std::string& column) const;
  QLineEdit* edit(const std::string& column) const;
  QRadioButton* option(const std::string& column, int index) const;
  QScrollBar* scroll_bar() const { return scroll_; }
  // The entries of a drop-down list: stored value, shown text.
  std::vector<std::pair<std::string, std::string>> list_entries(const std::string& column) const;

  // ----- DataWindowAccess
  std::string Describe(const std::string& property) override;
  std::string Modify(const std::string& modification) override;
  long RowCount() override { return static_cast<long>(rows_.size()); }
  long GetRow() override { return rows_.empty() ? 0 : current_row_; }
  pb::String GetItemString(long row, const std::string& column) override;
  std::string GetColumnName() override { return current_column_; }
  pb::String GetText() override;
  int SetColumn(const std::string& column) override;
  int SetFocus() override;

  // Moves to a row (1-based); a pending entry is taken in first.
  int ScrollToRow(long row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Object = host::DwObject;
  struct Field {
    QWidget* widget = nullptr;  // what is shown for the column
    QLineEdit* edit = nullptr;
    QComboBox* list = nullptr;
    QButtonGroup* group = nullptr;
    std::vector<QRadioButton*> options;
    bool pending = false;  // the operator has typed into the edit
    std::vector<std::pair<std::string, std::string>> entries;  // lists
  };
  struct Row {
    std::vector<pb::Value> values, original;
    std::vector<bool> changed;
    bool modified = false;
  };

  int column_index(const std::string& name) const;
  Object* find(const std::string& name);
  void build();
  void apply_property(Object& o, const std::string& prop);
  void show_row();
  void show_field(int col);
  void load_lists();
  // Raises itemchanged and stores the value when it is accepted.
  int change_value(int col, const pb::String& data);
  int accept_field(int col);
  pb::Value value_from_text(int col, const pb::String& text) const;
  void set_current_column(int col);

  const DataWindowDefinition& def_;
  pb::Transaction* trans_ = nullptr;
  std::vector<Object> objects_;
  std::vector<Field> fields_;
  std::map<std::string, QLabel*> texts_;
  QWidget* area_ = nullptr;
  QScrollBar* scroll_ = nullptr;
  std::vector<Row> rows_;
  long current_row_ = 1;
  std::string current_column_;
  bool showing_ = false;
  pb::String last_error_;
};

}  // namespace console
