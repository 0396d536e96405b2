// Shared set-up of the console's tests: an installation made by the
// installation maker (SQLite databases, registry, settings), both host
// transactions connected, a scripted responder that fails the test on a box
// it did not expect, a fake clock, and a help opener that opens nothing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "console/uo_editmask.h"
#include "console/w_halvoryhro.h"
#include "host/globals.h"
#include "host/settings.h"
#include "installer.h"
#include "platform/db/transaction.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/responder.h"
#include "platform/runtime.h"
#include "support/boxes.h"
#include "support/installation.h"

namespace console_test {

using test_support::Box;

inline const char* kCommno = "3201";
inline pb::DateTime fake_now() { return pb::DateTime{{2026, 3, 15}, {10, 5, 0, 0}}; }

class ConsoleFixture : public ::testing::Test {
 public:
  vorel_install::Options options;
  virtual bool install_in_setup() const { return true; }

  void SetUp() override {
    dir_ = test_support::fresh_temp_dir("console-test-");
    responder_ = test_support::strict_responder();
    previous_responder_ = pb::set_box_responder(responder_);
    clock_ = std::make_shared<pb::FakeClock>(fake_now());
    pb::set_clock(clock_);
    pb::set_help_opener([](const pb::HelpRequest&) { return true; });
    pb::transcript().clear();

    options.dir = dir_ / "inst";
    options.commno = kCommno;
    options.centerip = "192.168.1.10";
    options.centerport = "8080";
    options.pwd = "sql";
    options.dbkey = "kestrin";
    if (install_in_setup()) install();
  }

  void install() { test_support::install_and_connect(options, installed_); }

  void connect(pb::Transaction& t, const std::string& dsn) {
    test_support::connect_installed(t, dsn, options, installed_);
  }

  void TearDown() override {
    if (host::sqlca().connected()) host::sqlca().Disconnect();
    host::set_photosqlca(std::make_shared<pb::Transaction>());
    pb::set_box_responder(previous_responder_);
    pb::set_clock(nullptr);
    pb::set_help_opener(nullptr);
    pb::SetPointer(pb::Pointer::Arrow);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A statement on a database, committed; fails the test when it fails.
  static void exec(pb::Transaction& t, const std::string& sql,
                   const std::vector<pb::Value>& params = {}) {
    t.Execute(sql, params);
    EXPECT_NE(t.SQLCode, -1) << sql << ": " << t.SQLErrText;
    t.Commit();
  }
  static pb::String text(pb::Transaction& t, const std::string& sql,
                         const std::vector<pb::Value>& params = {}) {
    pb::String v = pb::null;
    t.SelectInto(sql, params, {&v});
    return v;
  }
  static int64_t count(pb::Transaction& t, const std::string& sql) {
    pb::LongLong n = int64_t{-1};
    t.SelectInto(sql, {}, {&n});
    return n.value_or(-1);
  }

  void set_role(const char* name, const pb::String& value) {
    if (value.is_null())
      pb::RegistryDelete("HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel", name);
    else
      pb::RegistrySet("HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel", name, value);
  }

  void expect_box(const std::string& title, const std::string& text, int answer = 1) {
    responder_->expect(title, text, answer);
  }
  std::vector<Box> boxes() const {
    std::vector<Box> out;
    for (const auto& b : responder_->seen()) out.push_back({b.title, b.text});
    return out;
  }
  // Entries of one kind in the transcript.
  static std::vector<pb::TranscriptEntry> entries(const std::string& kind) {
    std::vector<pb::TranscriptEntry> out;
    for (const auto& e : pb::transcript().entries())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  static std::string field(const pb::TranscriptEntry& e, const std::string& name) {
    for (const auto& [k, v] : e.fields)
      if (k == name) return v.as_string().str();
    return "<none>";
  }

  // Opens the console without blocking (its open event runs); the test
  // then drives it and closes it.
  std::unique_ptr<console::w_halvoryhro> open_console() {
    auto w = std::make_unique<console::w_halvoryhro>();
    pb::run_modeless(*w);
    if (!w->is_closed()) {
      w->activateWindow();
      QApplication::processEvents();
    }
    return w;
  }

  const std::filesystem::path& dir() const { return dir_; }
  const vorel_install::Result& installed() const { return installed_; }

  std::shared_ptr<pb::ScriptedResponder> responder_;
  std::shared_ptr<pb::FakeClock> clock_;
  std::filesystem::path dir_;
  std::shared_ptr<pb::BoxResponder> previous_responder_;
  vorel_install::Result installed_;
};

// Key presses as the keyboard sends them to the control with the focus.
inline void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &up);
}

// What the operator types into a box: it gets the focus, and the text
// replaces what it holds.
inline void type_into(console::uo_editmask* e, const QString& text) {
  e->setFocus(Qt::OtherFocusReason);
  e->selectAll();
  if (text.isEmpty())
    e->del();
  else
    e->insert(text);
}

// Runs `action` once, from the event loop, as soon as `ready` holds (a
// modal window has opened ...).
inline void when(std::function<bool()> ready, std::function<void()> action) {
  auto* t = new QTimer(qApp);
  t->setInterval(1);
  QObject::connect(t, &QTimer::timeout, [t, ready = std::move(ready), action = std::move(action)] {
    if (!ready()) return;
    t->stop();
    t->deleteLater();
    action();
  });
  t->start();
}

}  // namespace console_test
