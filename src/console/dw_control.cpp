#include "console/dw_control.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "host/style.h"
#include "platform/ascii.h"
#include "platform/db/transaction.h"
#include "platform/window.h"

namespace console {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The table column's own name ("ts_netcondition.commno" -> "commno").
std::string table_column(const DwColumn& c) {
  const auto dot = c.dbname.rfind('.');
  return dot == std::string::npos ? c.dbname : c.dbname.substr(dot + 1);
}

void paint(QWidget* w, const QColor& color) {
  QPalette pal = w->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Base, color);
    pal.setColor(group, QPalette::Window, color);
    pal.setColor(group, QPalette::Button, color);
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

bool same_text(const pb::Value& v, const pb::String& data) {
  const pb::String s = v.as_string();
  if (s.is_null() || data.is_null()) return s.is_null() && data.is_null();
  return s.str() == data.str();
}

}  // namespace

DataWindowControl::DataWindowControl(QWidget* parent, const DataWindowDefinition& definition)
    : QWidget(parent), def_(definition) {
  build();
}

DataWindowControl::~DataWindowControl() = default;

// ------------------------------------------------------------------ building

void DataWindowControl::build() {
  area_ = new QWidget(this);
  area_->setObjectName("detail");
  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setObjectName("rows");
  scroll_->hide();
  connect(scroll_, &QScrollBar::actionTriggered, this, [this](int) {
    QPointer<DataWindowControl> self(this);
    pb::run_window_event(this, [this] {
      const long target = scroll_->sliderPosition();
      if (ScrollToRow(target) != 1) scroll_->setValue(current_row_);
    });
  });

  const QFont font = host::style::song_font(def_.font_points, def_.font_weight);
  auto place = [](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(pb::Window::ux(x), pb::Window::uy(y), pb::Window::ux(width),
                   pb::Window::uy(height));
  };

  for (const DwText& t : def_.texts) {
    Object o;
    o.name = pb::lower_ascii(t.name);
    o.props = {{"text", t.text}, {"visible", "1"}, {"type", "text"},
               {"x", std::to_string(t.x)}, {"y", std::to_string(t.y)},
               {"width", std::to_string(t.width)}, {"height", std::to_string(t.height)}};
    objects_.push_back(o);
    auto* label = new QLabel(q(t.text), area_);
    label->setObjectName(q(t.name));
    label->setFont(font);
    place(label, t.x, t.y, t.width, t.height);
    texts_[o.name] = label;
  }

  fields_.resize(def_.columns.size());
  for (size_t i = 0; i < def_.columns.size(); ++i) {
    const DwColumn& c = def_.columns[i];
    Object o;
    o.name = pb::lower_ascii(c.name);
    o.is_column = true;
    o.column_index = static_cast<int>(i);
    o.props = {{"visible", "1"},
               {"protect", "0"},
               {"tag", ""},
               {"tabsequence", std::to_string((i + 1) * 10)},
               {"background.color", "16777215"},
               {"type", "column"},
               {"dbname", c.dbname},
               {"coltype", c.numeric ? "number" : "char"},
               {"x", std::to_string(c.x)},
               {"y", std::to_string(c.y)},
               {"width", std::to_string(c.width)},
               {"height", std::to_string(c.height)}};
    if (c.style == EditStyle::EditMask) o.props["format"] = c.display_format;
    for (const auto& [k, v] : c.properties) o.props[pb::lower_ascii(k)] = v;
    objects_.push_back(o);

    Field& f = fields_[i];
    const int col = static_cast<int>(i);
    switch (c.style) {
      case EditStyle::Edit:
      case EditStyle::EditMask: {
        auto* e = new QLineEdit(area_);
        if (c.style == EditStyle::EditMask) {
          e->setMaxLength(c.mask_digits);
          e->setValidator(new QRegularExpressionValidator(
              QRegularExpression(QStringLiteral("\\d{0,%1}").arg(c.mask_digits)), e));
        }
        connect(e, &QLineEdit::textEdited, this, [this, col](const QString&) {
          fields_[col].pending = true;
          set_current_column(col);
        });
        f.edit = e;
        f.widget = e;
        break;
      }
      case EditStyle::DropDownDW: {
        auto* l = new QComboBox(area_);
        l->setEditable(false);
        connect(l, &QComboBox::activated, this, [this, col](int index) {
          pb::run_window_event(this, [this, col, index] {
            Field& fl = fields_[col];
            if (index < 0 || index >= static_cast<int>(fl.entries.size())) return;
            set_current_column(col);
            choose(def_.columns[col].name, pb::String(fl.entries[index].first));
          });
        });
        f.list = l;
        f.widget = l;
        break;
      }
      case EditStyle::RadioButtons: {
        auto* box = new QWidget(area_);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        f.group = new QButtonGroup(box);
        f.group->setExclusive(true);
        for (size_t k = 0; k < c.code_table.size(); ++k) {
          auto* r = new QRadioButton(q(c.code_table[k].first), box);
          r->setObjectName(q(c.name + "_" + std::to_string(k + 1)));
          r->setFont(font);
          layout->addWidget(r, 1, Qt::AlignLeft | Qt::AlignVCenter);
          f.group->addButton(r, static_cast<int>(k));
          f.options.push_back(r);
          r->installEventFilter(this);
          const std::string value = c.code_table[k].second;
          connect(r, &QRadioButton::clicked, this, [this, col, value](bool) {
            pb::run_window_event(this, [this, col, value] {
              set_current_column(col);
              choose(def_.columns[col].name, pb::String(value));
            });
          });
        }
        f.widget = box;
        break;
      }
    }
    f.widget->setObjectName(q(c.name));
    f.widget->setFont(font);
    f.widget->installEventFilter(this);
    int width = c.width;
    if (c.style == EditStyle::RadioButtons) {
      // The options leave room for the fields that stand on their lines.
      for (const DwColumn& other : def_.columns)
        if (&other != &c && other.x > c.x && other.y >= c.y && other.y < c.y + c.height)
          width = std::min(width, other.x - c.x - 10);
    }
    place(f.widget, c.x, c.y, width, c.height);
  }

  // Tab order of the fields.
  std::vector<int> order;
  for (size_t i = 0; i < fields_.size(); ++i) order.push_back(static_cast<int>(i));
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return std::stol("0" + objects_[def_.texts.size() + a].props["tabsequence"]) <
           std::stol("0" + objects_[def_.texts.size() + b].props["tabsequence"]);
  });
  auto focus_widget = [this](int col) -> QWidget* {
    const Field& f = fields_[col];
    return f.options.empty() ? f.widget : f.options.front();
  };
  for (size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(focus_widget(order[i - 1]), focus_widget(order[i]));

  for (auto& o : objects_)
    for (const char* p : {"visible", "protect", "background.color"})
      if (o.props.count(p)) apply_property(o, p);
  show_row();
}


// ------------------------------------------------------------------ properties

int DataWindowControl::column_index(const std::string& name) const {
  const std::string n = pb::lower_ascii(name);
  for (size_t i = 0; i < def_.columns.size(); ++i)
    if (pb::lower_ascii(def_.columns[i].name) == n) return static_cast<int>(i);
  return -1;
}

DataWindowControl::Object* DataWindowControl::find(const std::string& name) {
  return host::find_object(objects_, name);
}

void DataWindowControl::apply_property(Object& o, const std::string& prop) {
  const std::string& v = o.props[prop];
  if (!o.is_column) {
    QLabel* l = texts_[o.name];
    if (!l) return;
    if (prop == "text") l->setText(q(v));
    return;  // visibility follows the rows (show_row)
  }
  Field& f = fields_[o.column_index];
  if (prop == "protect") {
    const bool locked = v == "1";
    f.widget->setEnabled(!locked);
    if (locked && f.edit) f.pending = false;
  } else if (prop == "background.color") {
    try {
      paint(f.widget, pb::color_from_long(static_cast<int32_t>(std::stoll(v))));
    } catch (...) {
    }
  } else if (prop == "visible") {
    show_row();
  }
}

std::string DataWindowControl::Describe(const std::string& property) {
  const std::string p = pb::lower_ascii(property);
  if (p == "datawindow.table.update") return def_.update_table;
  if (p == "datawindow.table.select") return def_.retrieve;
  return host::describe_objects(objects_, property);
}

std::string DataWindowControl::Modify(const std::string& m) {
  return host::parse_modify(m, [this](const std::string& object, const std::string& property,
                                      const std::string& value) -> std::string {
    Object* o = find(object);
    if (!o) return "unknown object " + object;
    o->props[property] = value;
    apply_property(*o, property);
    return "";
  });
}

// ------------------------------------------------------------------ rows

long DataWindowControl::Retrieve() {
  if (!trans_) return -1;
  for (Field& f : fields_) f.pending = false;
  std::vector<std::vector<pb::Value>> rows;
  trans_->SelectRows(def_.retrieve, {}, rows);
  const bool failed = trans_->SQLCode == -1;
  if (failed) last_error_ = trans_->SQLErrText;
  load_lists();
  rows_.clear();
  for (auto& r : rows) {
    Row row;
    r.resize(def_.columns.size());
    row.values = r;
    row.original = r;
    row.changed.assign(def_.columns.size(), false);
    rows_.push_back(std::move(row));
  }
  current_row_ = 1;
  show_row();
  return failed ? -1 : static_cast<long>(rows_.size());
}

void DataWindowControl::load_lists() {
  for (size_t i = 0; i < def_.columns.size(); ++i) {
    const DwColumn& c = def_.columns[i];
    if (c.style != EditStyle::DropDownDW) continue;
    Field& f = fields_[i];
    f.entries.clear();
    const DataWindowDefinition* child = find_definition(c.dddw_name);
    if (!child || !trans_) continue;
    std::vector<std::vector<pb::Value>> rows;
    std::vector<std::string> names;
    trans_->SelectRows(child->retrieve, {}, rows, &names);
    int data = -1, display = -1, sort = -1;
    for (size_t k = 0; k < child->columns.size(); ++k) {
      if (pb::lower_ascii(child->columns[k].name) == pb::lower_ascii(c.dddw_data_column)) data = static_cast<int>(k);
      if (pb::lower_ascii(child->columns[k].name) == pb::lower_ascii(c.dddw_display_column))
        display = static_cast<int>(k);
      if (pb::lower_ascii(child->columns[k].name) == pb::lower_ascii(child->sort_column)) sort = static_cast<int>(k);
    }
    if (data < 0 || display < 0) continue;
    if (sort >= 0) {
      std::stable_sort(rows.begin(), rows.end(), [sort](const auto& a, const auto& b) {
        return a.at(sort).as_string().str() < b.at(sort).as_string().str();
      });
    }
    for (auto& r : rows) {
      if (static_cast<int>(r.size()) <= std::max(data, display)) continue;
      f.entries.emplace_back(r[data].as_string().str(), r[display].as_string().str());
    }
    f.list->clear();
    for (auto& [value, text] : f.entries) f.list->addItem(q(text), q(value));
    if (child->row_background >= 0) {
      if (auto* view = f.list->view())
        paint(view, pb::color_from_long(static_cast<int32_t>(child->row_background)));
    }
  }
}

void DataWindowControl::show_row() {
  showing_ = true;
  const bool has_row = !rows_.empty();
  // The labels belong to the row area: without a row nothing is shown.
  for (auto& [name, label] : texts_) {
    Object* o = find(name);
    label->setVisible(has_row && o && o->props["visible"] != "0");
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    Object* o = find(pb::lower_ascii(def_.columns[i].name));
    fields_[i].widget->setVisible(has_row && o && o->props["visible"] != "0");
    show_field(static_cast<int>(i));
  }
  scroll_->setVisible(rows_.size() > 1);
  if (rows_.size() > 1) {
    scroll_->setRange(1, static_cast<int>(rows_.size()));
    scroll_->setValue(static_cast<int>(current_row_));
  }
  showing_ = false;
}

void DataWindowControl::show_field(int col) {
  Field& f = fields_[col];
  const bool has_row = current_row_ >= 1 && current_row_ <= RowCount();
  const pb::Value v = has_row ? rows_[current_row_ - 1].values[col] : pb::Value();
  const pb::String text = v.as_string();
  if (f.edit) {
    f.edit->setText(q(text.str()));
    f.pending = false;
  } else if (f.list) {
    int index = -1;
    for (size_t k = 0; k < f.entries.size(); ++k)
      if (!text.is_null() && f.entries[k].first == text.str()) index = static_cast<int>(k);
    f.list->setCurrentIndex(index);
    // A code that the list does not hold is shown as it is.
    f.list->setPlaceholderText(index < 0 ? q(text.str()) : QString());
  } else if (f.group) {
    f.group->setExclusive(false);
    const auto& codes = def_.columns[col].code_table;
    for (size_t k = 0; k < f.options.size(); ++k)
      f.options[k]->setChecked(!text.is_null() && codes[k].second == text.str());
    f.group->setExclusive(true);
  }
}

pb::Value DataWindowControl::value_from_text(int col, const pb::String& text) const {
  if (text.is_null()) return pb::Value();
  if (!def_.columns[col].numeric) return pb::Value(text.str());
  if (text.str().empty()) return pb::Value();
  if (auto n = pb::parse_int64_strict(text.str())) return pb::Value(*n);
  if (auto d = pb::parse_double_strict(text.str())) return pb::Value(*d);
  return pb::Value();
}

int DataWindowControl::SetItem(long row, const std::string& column, const pb::Value& value) {
  const int col = column_index(column);
  if (col < 0 || row < 1 || row > RowCount()) return -1;
  Row& r = rows_[row - 1];
  r.values[col] = value;
  r.changed[col] = true;
  r.modified = true;
  if (row == current_row_) show_field(col);
  return 1;
}

pb::Value DataWindowControl::GetItem(long row, const std::string& column) const {
  const int col = column_index(column);
  if (col < 0 || row < 1 || row > static_cast<long>(rows_.size())) return pb::Value();
  return rows_[row - 1].values[col];
}

pb::String DataWindowControl::GetItemString(long row, const std::string& column) {
  return GetItem(row, column).as_string();
}

bool DataWindowControl::row_modified(long row) const {
  return row >= 1 && row <= static_cast<long>(rows_.size()) && rows_[row - 1].modified;
}

long DataWindowControl::ModifiedCount() const {
  return static_cast<long>(
      std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.modified; }));
}

int DataWindowControl::change_value(int col, const pb::String& data) {
  if (rows_.empty()) return -1;
  const long row = current_row_;
  int32_t answer = 0;
  if (itemchanged) answer = itemchanged(row, def_.columns[col].name, data);
  if (answer != 0) {
    show_field(col);  // the stored value again
    return -1;
  }
  if (row >= 1 && row <= RowCount()) SetItem(row, def_.columns[col].name, value_from_text(col, data));
  return 1;
}

int DataWindowControl::accept_field(int col) {
  if (col < 0 || rows_.empty()) return 1;
  Field& f = fields_[col];
  if (!f.edit || !f.pending) return 1;
  f.pending = false;
  const pb::String data(f.edit->text().toStdString());
  // An entry that gives the stored value back is no change.
  if (same_text(rows_.empty() ? pb::Value() : rows_[current_row_ - 1].values[col], data) ||
      (data.empty() && rows_[current_row_ - 1].values[col].is_null()))
    return 1;
  return change_value(col, data);
}

int DataWindowControl::AcceptText() {
  if (rows_.empty()) return 1;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (accept_field(static_cast<int>(i)) != 1) return -1;
  return 1;
}

bool DataWindowControl::choose(const std::string& column, const pb::String& data) {
  const int col = column_index(column);
  if (col < 0 || rows_.empty()) return false;
  Field& f = fields_[col];
  if (!f.widget->isEnabled()) return false;
  // The focus comes to this field: an entry pending elsewhere completes.
  for (size_t i = 0; i < fields_.size(); ++i)
    if (static_cast<int>(i) != col) accept_field(static_cast<int>(i));
  set_current_column(col);
  if (same_text(rows_[current_row_ - 1].values[col], data)) {
    show_field(col);
    return true;
  }
  return change_value(col, data) == 1;
}

bool DataWindowControl::type_text(const std::string& column, const QString& text) {
  const int col = column_index(column);
  if (col < 0 || rows_.empty()) return false;
  Field& f = fields_[col];
  if (!f.edit || !f.edit->isEnabled() || !f.edit->isVisible()) return false;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (static_cast<int>(i) != col) accept_field(static_cast<int>(i));
  set_current_column(col);
  f.edit->setFocus(Qt::OtherFocusReason);
  f.edit->selectAll();
  f.edit->insert(text);  // as typed: the mask applies
  return true;
}

void DataWindowControl::complete_entry() {
  AcceptText();
}

void DataWindowControl::set_current_column(int col) {
  if (col >= 0) current_column_ = pb::lower_ascii(def_.columns[col].name);
}

pb::String DataWindowControl::GetText() {
  const int col = column_index(current_column_);
  if (col < 0 || rows_.empty()) return pb::null;
  const Field& f = fields_[col];
  if (f.edit) return pb::String(f.edit->text().toStdString());
  return rows_[current_row_ - 1].values[col].as_string();
}

int DataWindowControl::SetColumn(const std::string& column) {
  const int col = column_index(column);
  if (col < 0) return -1;
  const int previous = column_index(current_column_);
  if (previous >= 0 && previous != col && accept_field(previous) != 1) return -1;
  set_current_column(col);
  return 1;
}

int DataWindowControl::SetFocus() {
  const int col = column_index(current_column_);
  if (col >= 0 && !rows_.empty() && fields_[col].widget->isEnabled()) {
    QWidget* w = fields_[col].options.empty() ? fields_[col].widget : fields_[col].options.front();
    w->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
  return 1;
}

int DataWindowControl::ScrollToRow(long row) {
  if (row < 1 || row > RowCount()) return -1;
  if (row == current_row_) return 1;
  if (AcceptText() != 1) return -1;
  current_row_ = row;
  show_row();
  return 1;
}

int DataWindowControl::Update() {
  if (AcceptText() != 1) return -1;
  if (!trans_) return -1;
  for (Row& r : rows_) {
    if (!r.modified) continue;
    std::string set;
    std::vector<pb::Value> params;
    for (const std::string& name : def_.updatable_columns) {
      const int col = column_index(name);
      if (col < 0 || !r.changed[col]) continue;
      if (!set.empty()) set += ", ";
      set += table_column(def_.columns[col]) + " = ?";
      params.push_back(r.values[col]);
    }
    if (set.empty()) continue;  // nothing of the table's own changed
    std::string where;
    for (const std::string& name : def_.key_columns) {
      const int col = column_index(name);
      if (col < 0) return -1;
      if (!where.empty()) where += " AND ";
      where += table_column(def_.columns[col]) + " = ?";
      params.push_back(r.original[col]);
    }
    trans_->Execute("UPDATE " + def_.update_table + " SET " + set + " WHERE " + where, params);
    // A row that is no longer there (no row touched) fails the update too.
    if (trans_->SQLCode != 0) {
      last_error_ = trans_->SQLCode == 100 ? pb::String("Row changed between retrieve and update.")
                                           : trans_->SQLErrText;
      return -1;
    }
  }
  for (Row& r : rows_) {
    r.original = r.values;
    r.changed.assign(def_.columns.size(), false);
    r.modified = false;
  }
  return 1;
}

// ------------------------------------------------------------------ widgets

void DataWindowControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int bar = scroll_->sizeHint().width();
  scroll_->setGeometry(width() - bar, 0, bar, height());
  area_->setGeometry(0, 0, width() - bar, height());
}

bool DataWindowControl::eventFilter(QObject* watched, QEvent* event) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field& f = fields_[i];
    const bool own = watched == f.widget ||
                     std::find(f.options.begin(), f.options.end(), watched) != f.options.end();
    if (!own) continue;
    const int col = static_cast<int>(i);
    if (event->type() == QEvent::FocusIn) {
      const int previous = column_index(current_column_);
      if (previous >= 0 && previous != col) {
        pb::run_window_event(this, [this, previous] { accept_field(previous); });
      }
      set_current_column(col);
    } else if (event->type() == QEvent::FocusOut && f.edit) {
      auto* fe = static_cast<QFocusEvent*>(event);
      if (fe->reason() != Qt::ActiveWindowFocusReason && fe->reason() != Qt::PopupFocusReason)
        pb::run_window_event(this, [this, col] { accept_field(col); });
    } else if (event->type() == QEvent::KeyPress && f.edit) {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
        pb::run_window_event(this, [this, col] { accept_field(col); });
        return true;  // Enter takes the entry in and goes no further
      }
    }
    break;
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* DataWindowControl::field(const std::string& column) const {
  const int col = column_index(column);
  return col < 0 ? nullptr : fields_[col].widget;
}

QLabel* DataWindowControl::text_object(const std::string& name) const {
  auto it = texts_.find(pb::lower_ascii(name));
  return it == texts_.end() ? nullptr : it->second;
}

QComboBox* DataWindowControl::list(const std::string& column) const {
  const int col = column_index(column);
  return col < 0 ? nullptr : fields_[col].list;
}

QLineEdit* DataWindowControl::edit(const std::string& column) const {
  const int col = column_index(column);
  return col < 0 ? nullptr : fields_[col].edit;
}

QRadioButton* DataWindowControl::option(const std::string& column, int index) const {
  const int col = column_index(column);
  if (col < 0 || index < 0 || index >= static_cast<int>(fields_[col].options.size()))
    return nullptr;
  return fields_[col].options[index];
}

std::vector<std::pair<std::string, std::string>> DataWindowControl::list_entries(
    const std::string& column) const {
  const int col = column_index(column);
  return col < 0 ? std::vector<std::pair<std::string, std::string>>{} : fields_[col].entries;
}

}  // namespace console
