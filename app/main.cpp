// vorel: the host application of the synchronisation and database-care
// module. Interactive, it shows the main window with a menu entry for each
// of the module's windows; with --script it runs a script of operator steps
// and writes what the program showed to a transcript (docs/scripting.md).

#include <QApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "host/dialogs.h"
#include "host/globals.h"
#include "host/help_window.h"
#include "host/host_routines.h"
#include "host/host_runtime.h"
#include "host/routines.h"
#include "host/script.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "host/w_main.h"
#include "host/window_classes.h"
#include "platform/guard.h"
#include "platform/files.h"
#include "platform/runtime.h"

#include "backup_restore/routines.h"
#include "central_service/routines.h"
#include "console/routines.h"
#include "sync_client/routines.h"
#include "sync_session/routines.h"

namespace {

const char* kUsage =
    "usage: vorel [--install DIR] [--script FILE [--transcript FILE]]\n"
    "\n"
    "The host application of the synchronisation and database-care module.\n"
    "\n"
    "  --install DIR      the installation to use (its vorel.ini, secrets file,\n"
    "                     registry and drive folders); default $VOREL_HOME\n"
    "  --script FILE      scripted mode: run the steps of FILE instead of waiting\n"
    "                     for an operator (see docs/scripting.md); no display needed\n"
    "  --transcript FILE  where the scripted mode writes its transcript (JSON);\n"
    "                     default: standard output\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 success; 1 the script did not match what the program showed,\n"
    "or the program could not start; 2 wrong arguments or settings.\n";

// The box that an installation the host cannot use shows before it ends.
const char* kCannotStart = "系统设置无法读取，系统不能启动！";

void register_subsystems() {
  host::register_host_routines();
  register_sync_client_routines();
  register_central_service_routines();
  register_sync_session_routines();
  register_console_routines();
  register_backup_restore_routines();
}

// Menu entries for the module's windows.
void register_menu() {
  auto open = [](const std::string& cls) {
    return [cls] { host::open_window_class(cls); };
  };
  host::register_menu_entry({"数据同步", "数据同步", open("w_halvoryhro")});
  host::register_menu_entry({"数据同步", "网络状况调查", open("w_netcondition")});
  host::register_menu_entry({"系统维护", "备份与恢复", open("w_dbbackup")});
  host::register_menu_entry({"报表", "打开报表", [] {
                               if (host::w_main* m = host::main_window()) m->open_report("报表");
                             }});
  host::register_menu_entry({"系统", "重新登录", open("w_login")});
}

// The offscreen platform's notes on what it cannot do say nothing about
// the program; the scripted mode keeps them off its error output.
void quiet_platform_notes(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (msg.startsWith("This plugin does not support") || msg.startsWith("QStandardPaths:")) return;
  (void)ctx;
  std::cerr << msg.toStdString() << std::endl;
}

// With VOREL_PAINTED_FD=N in the environment the program writes "painted\n"
// to descriptor N once its main window has been painted for the first time
// (the start-up benchmark in bench/host waits for it), then closes it.
class PaintedReport : public QObject {
 public:
  static void watch(QWidget& window) {
    const char* fd = std::getenv("VOREL_PAINTED_FD");
    if (!fd || !*fd) return;
    window.installEventFilter(new PaintedReport(std::atoi(fd), &window));
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Reported after the paint has reached the screen, once this event is done.
    if (event->type() == QEvent::Paint && fd_ >= 0)
      QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }

 private:
  PaintedReport(int fd, QObject* parent) : QObject(parent), fd_(fd) {}
  void report() {
    if (fd_ < 0) return;
    pb::report_to_descriptor(fd_, "painted\n");
    fd_ = -1;
  }
  int fd_;
};

bool has_display() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the secrets that the host will hold stay out of
  // core files and out of other processes' reach, and what it creates is
  // the operator's alone whatever the umask.
  pb::guard_process();
  std::string install, script, transcript;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::cerr << "vorel: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      out = argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--install") {
      value(install);
    } else if (a == "--script") {
      value(script);
    } else if (a == "--transcript") {
      value(transcript);
    } else {
      std::cerr << "vorel: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  const bool scripted = !script.empty();
  // The working folder changes to the application folder below.
  if (!transcript.empty()) transcript = std::filesystem::absolute(transcript).string();
  if (!transcript.empty() && !scripted) {
    std::cerr << "vorel: --transcript belongs to --script\n";
    return 2;
  }
  if (install.empty()) {
    const char* home = std::getenv("VOREL_HOME");
    if (home && *home) install = home;
  }
  if (scripted) {
    // The scripted mode needs no screen.
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_platform_notes);
  } else if (!has_display()) {
    std::cerr << "vorel: no display; run with --script FILE for the scripted mode\n";
    return 2;
  }

  host::ScriptRunner runner;
  if (scripted) {
    std::string error;
    if (!runner.load_file(script, error)) {
      std::cerr << "vorel: " << error << "\n";
      return 2;
    }
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  host::install_host_handlers();
  host::install_help_viewer();  // help opens in the host's help window
  host::install_translations();  // Qt's own texts (the dialogs) in Chinese

  if (!install.empty()) {
    std::string error;
    if (!host::load_installation(install, error)) {
      std::cerr << "vorel: " << error << "\n";
      // On a display the operator reads the reason before the host ends.
      if (!scripted) pb::MessageBox("错误", std::string(kCannotStart) + "\r\n" + error, pb::Icon::StopSign);
      return 2;
    }
    // As when started from its shortcut: the application folder is the
    // working folder, where relative names (the help file) are found.
    if (!host::enter_application_folder())
      std::cerr << "vorel: the application folder " << host::gs_apppath.str()
                << " does not exist\n";
  } else if (!scripted) {
    std::cerr << "vorel: no installation; give --install DIR or set VOREL_HOME\n";
    return 2;
  }

  register_subsystems();
  register_menu();
  if (scripted) runner.prepare();  // from here on boxes are the script's

  if (!install.empty()) {
    // One host per set of databases, keyed on the data folder that the
    // host opens them from: a second one says so and ends; a folder that
    // cannot be locked is told as it is.
    std::string lock_error;
    if (!host::lock_data_folder(pb::to_local(host::gs_apppath + "\\data"), lock_error)) {
      std::cerr << "vorel: " << lock_error << "\n";
      if (!scripted) pb::MessageBox("提示", lock_error);
      return 1;
    }
    // Before the databases are opened (an interrupted restore is finished).
    try {
      host::run_start_hooks();
    } catch (const pb::HaltApplication&) {
      // A scripted run that did not expect what the start showed.
      std::cerr << "vorel: the script did not match: " << runner.error() << "\n";
      return 1;
    }
  }

  if (!install.empty()) {
    host::add_close_hook([] { host::disconnect_transactions(); });
    std::string error;
    if (!host::connect_transactions(&error)) {
      if (scripted) {
        std::cerr << "vorel: " << error << "\n";
        return 1;
      }
      pb::MessageBox("错误", "数据库连接失败！\r\n" + error, pb::Icon::StopSign);
      return 1;
    }
  }

  auto main = std::make_unique<host::w_main>();
  int rc = 0;
  if (scripted) {
    pb::run_modeless(*main);
    bool ok = runner.run();
    std::string error;
    if (transcript.empty()) {
      std::cout << pb::transcript().to_json() << "\n";
    } else if (!host::write_transcript(transcript, error)) {
      std::cerr << "vorel: " << error << "\n";
      rc = 1;
    }
    if (!ok) {
      std::cerr << "vorel: the script did not match: " << runner.error() << "\n";
      rc = 1;
    }
  } else {
    // The main loop ends once the frame has closed (its close box, or
    // 系统 -> 退出). exit() leaves the loop at once; quit() would first ask
    // every window to close, and module windows close only their own way.
    main->on_closed = [] { QCoreApplication::exit(0); };
    PaintedReport::watch(*main);
    pb::run_modeless(*main);
    app.exec();
    host::end_application();
  }
  main.reset();
  return rc;
}
