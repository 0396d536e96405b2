// What the backup and restore operations' tests add to the window fixture:
// every box is seen with the state in which it was shown (please-wait box
// open or not, the pointer), and the archive names of the fake day.
#pragma once

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "backup_window_fixture.h"
#include "host/w_mesg.h"
#include "platform/runtime.h"

namespace backup_test {

inline const char* kToday = "20260315";  // the fake clock's date

// One box as the operator saw it.
struct SeenBox {
  std::string title, text;
  pb::Icon icon;
  pb::Buttons buttons;
  int default_button;
  bool wait_box_open;
  pb::Pointer pointer;
};

// Records each box with the state around it, then lets the fixture's
// scripted responder answer it.
class StateRecorder : public pb::BoxResponder {
 public:
  explicit StateRecorder(std::shared_ptr<pb::BoxResponder> answering)
      : answering_(std::move(answering)) {}
  int answer(const pb::BoxRequest& box) override {
    seen.push_back({box.title, box.text, box.icon, box.buttons, box.default_button,
                    host::w_mesg_is_open(), pb::CurrentPointer()});
    return answering_->answer(box);
  }
  std::vector<SeenBox> seen;

 private:
  std::shared_ptr<pb::BoxResponder> answering_;
};

class OperationsFixture : public BackupWindowFixture {
 public:
  void SetUp() override {
    BackupWindowFixture::SetUp();
    recorder_ = std::make_shared<StateRecorder>(responder_);
    pb::set_box_responder(recorder_);
  }

  // The archive name of today in a folder: "mbak_", "01" -> folder +
  // "mbak_3201_2026031501.1".
  static std::string archive(const std::string& folder, const std::string& prefix,
                             const std::string& sequence) {
    return folder + prefix + kCommno + "_" + kToday + sequence + ".1";
  }
  static std::string root(const std::string& archive_name) {
    return archive_name.substr(0, archive_name.size() - 2);
  }

  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

  // The BackupFlag a database file holds, read from its archive restored
  // into a scratch file through the other database's connection.
  int64_t mark_in_archive(const std::string& archive_name, bool business) {
    const std::string target = apppath() + "\\scratch" + std::to_string(scratch_++) + ".db";
    pb::Transaction& other = business ? host::photosqlca() : host::sqlca();
    EXPECT_TRUE(common::restore_archive(
        other, business ? common::kResourceProcedure : common::kBusinessProcedure,
        common::procedure_form(pb::String(target)),
        common::root_procedure_form(pb::String(archive_name))))
        << other.SQLErrText;
    const std::string dsn = "scratch" + std::to_string(scratch_);
    pb::RegistrySet(std::string(kOdbcIni) + "\\" + dsn, "DatabaseFile", pb::String(target));
    pb::Transaction t;
    t.DBMS = "ODBC";
    t.DBParm = host::make_dbparm(dsn);
    t.Connect();
    EXPECT_EQ(t.SQLCode, 0) << t.SQLErrText;
    pb::LongLong mark = int64_t{-1};
    t.SelectInto(business ? "SELECT BackupFlag FROM TS_SysInit WHERE CommNo = ?"
                          : "SELECT BackupFlag FROM TS_ResSysInit WHERE CommNo = ?",
                 {pb::Value(kCommno)}, {&mark});
    t.Disconnect();
    return mark.value_or(-2);
  }

  static pb::LongLong mark_of(pb::Transaction& t, const std::string& table,
                              const std::string& commno = kCommno) {
    pb::LongLong v = int64_t{-1};
    t.SelectInto("SELECT BackupFlag FROM " + table + " WHERE CommNo = ?", {pb::Value(commno)},
                 {&v});
    return v;
  }

  std::vector<std::string> transcript_kinds(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& e : pb::transcript().entries())
      if (e.kind == kind) out.push_back(e.kind);
    return out;
  }

  std::shared_ptr<StateRecorder> recorder_;
  int scratch_ = 0;
};

}  // namespace backup_test
