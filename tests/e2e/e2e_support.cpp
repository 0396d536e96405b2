/*
 * Runs the programs under test as child processes and reads back what they leave. A Central
 * started first yields the service port that install writes into an installation, and run_script
 * then drives the host program there and returns its exit result with the parsed transcript. The
 * transcript helpers reduce that JSON to plain lines or texts a scenario can compare, while
 * read_text and restore_pair work on database files and archives from within the test process.
 * Failures come back as values or error texts, so the caller has to check them.
 */
#include "e2e_support.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/archive.h"
#include "host/globals.h"
#include "host/settings.h"
#include "host/transactions.h"
#include "platform/db/transaction.h"

namespace e2e {

std::string local_time_text(int64_t seconds_from_now) {
  std::time_t t = std::time(nullptr) + seconds_from_now;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Picks the digits by position, so "2024-03-07 10:15:00" gives "20240307". A text shorter than
// eight characters makes substr throw std::out_of_range.
std::string compact_date(const std::string& date_time_text) {
  return date_time_text.substr(0, 4) + date_time_text.substr(5, 2) + date_time_text.substr(8, 2);
}

// ------------------------------------------------------------------ Central

Central::~Central() { stop(); }

// After a failure process_ stays set, so stop() or the destructor still ends a program that
// started but never named its ports.
bool Central::start(const fs::path& state_file, const QStringList& extra, bool with_sync_server,
                    std::string& error) {
  state_file_ = state_file;
  service_port_ = sync_port_ = 0;  // a program started again names its new ports
  process_ = std::make_unique<QProcess>();
  QStringList args{"--state", QString::fromStdString(state_file.string()), "--host", "127.0.0.1",
                   "--port", "0"};
  if (with_sync_server) args << "--sync-port" << "0";
  args << extra;
  process_->setProgram(E2E_CENTRAL);
  process_->setArguments(args);
  // Standard output is searched for the ports, while standard error is kept apart and only quoted
  // in the error message.
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  process_->start();
  if (!process_->waitForStarted(kStartTimeoutMs)) {
    error = "vorel-central did not start";
    return false;
  }
  // The program names its bound ports on standard output.
  static const std::regex service_line(R"(SyncServices at http://127\.0\.0\.1:(\d+)/)");
  static const std::regex sync_line(R"(synchronisation server at 127\.0\.0\.1:(\d+))");
  std::string out;
  QElapsedTimer timer;
  timer.start();
  // Without the synchronisation server only the service port is awaited, and sync_port_ stays 0.
  // An early exit of the program ends the wait at once instead of using up the time limit.
  while (service_port_ == 0 || (with_sync_server && sync_port_ == 0)) {
    if (timer.elapsed() > kStartTimeoutMs || process_->state() == QProcess::NotRunning) {
      error = "vorel-central did not come up: " + out +
              process_->readAllStandardError().toStdString();
      return false;
    }
    // The short wait lets QProcess take in output and notice an exit without a running event loop,
    // and brings the loop back to its limit check. Output is gathered in `out` because the two
    // port lines may arrive in different reads.
    process_->waitForReadyRead(200);
    out += process_->readAllStandardOutput().toStdString();
    std::smatch m;
    if (service_port_ == 0 && std::regex_search(out, m, service_line))
      service_port_ = std::stoi(m[1].str());
    if (sync_port_ == 0 && std::regex_search(out, m, sync_line)) sync_port_ = std::stoi(m[1].str());
  }
  return true;
}

// Can be called repeatedly: with no process left it only drops the reader. The program is first
// asked to end and gets ten seconds for it before it is killed. The state file's path is kept, so
// record() can open it again afterwards.
void Central::stop() {
  reader_.reset();
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }
  process_.reset();
}

// The reader is created on first use and kept until stop(), which invalidates the returned
// reference. start() must have run before, since it sets the state file's path.
central_stub::Server& Central::record() {
  if (!reader_) {
    central_stub::Options o;
    o.state_file = state_file_.string();
    reader_ = std::make_unique<central_stub::Server>(o);
  }
  return *reader_;
}

// ------------------------------------------------------------------ programs

ProgramResult run_program(const std::string& program, const QStringList& args, int timeout_ms) {
  QProcess p;
  p.setProgram(QString::fromStdString(program));
  p.setArguments(args);
  p.start();
  ProgramResult r;
  if (!p.waitForStarted(kStartTimeoutMs)) {
    r.err = program + " did not start";
    return r;
  }
  // A program that overruns its time is killed, but the output it had written until then is still
  // collected below.
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished(5000);
    r.err = program + " did not end in time\n";
  }
  // The message set on a timeout keeps the code at -1, even if the process managed to end normally
  // in the meantime.
  if (p.exitStatus() == QProcess::NormalExit && r.err.empty()) r.code = p.exitCode();
  r.out = p.readAllStandardOutput().toStdString();
  r.err += p.readAllStandardError().toStdString();
  return r;
}

ProgramResult install(const fs::path& dir, int central_port, const QStringList& extra,
                      bool for_tests) {
  QStringList args{QString::fromStdString(dir.string()), "--center",
                   QString("127.0.0.1:%1").arg(central_port)};
  if (for_tests) args << "--test-facilities";
  args << extra;
  return run_program(E2E_INSTALL, args);
}

ScriptResult run_script(const fs::path& install_dir, const std::string& script_text,
                        const fs::path& work_dir, const std::string& name) {
  const fs::path script = work_dir / (name + ".json");
  const fs::path transcript = work_dir / (name + "-transcript.json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before the program is started to read it.
  std::ofstream(script, std::ios::binary) << script_text;
  std::error_code ec;
  // A second run under the same name would otherwise read the first run's transcript if it wrote
  // none itself.
  fs::remove(transcript, ec);
  ScriptResult r;
  r.program = run_program(E2E_VOREL, {"--install", QString::fromStdString(install_dir.string()),
                                      "--script", QString::fromStdString(script.string()),
                                      "--transcript", QString::fromStdString(transcript.string())});
  std::ifstream in(transcript, std::ios::binary);
  // Parsing without exceptions turns a broken or half-written transcript into a discarded value,
  // which becomes null on the next line; entries() and summary() answer null with an empty list.
  if (in) r.transcript = json::parse(in, nullptr, false);
  if (r.transcript.is_discarded()) r.transcript = json();
  return r;
}

std::string script_file_text(const std::string& file_name, const std::string& clock) {
  std::ifstream in(fs::path(E2E_SCRIPTS) / file_name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const std::string mark = "@NOW@";
  // The search resumes at the start of the inserted text, so `clock` must not contain the mark
  // itself or the loop would not end. A script that can't be opened gives an empty text.
  for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p))
    text.replace(p, mark.size(), clock);
  return text;
}

// ------------------------------------------------------------------ transcript

std::vector<json> entries(const json& transcript, const std::string& kind) {
  std::vector<json> out;
  if (!transcript.is_array()) return out;
  for (const auto& e : transcript)
    if (e.value("kind", "") == kind) out.push_back(e);
  return out;
}

std::vector<std::string> summary(const json& transcript) {
  std::vector<std::string> out;
  if (!transcript.is_array()) return out;
  // Strings are written without quotes and other values as JSON, so the number 2 becomes "2" and a
  // missing field becomes "null".
  auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  for (const auto& e : transcript) {
    const std::string kind = e.value("kind", "");
    std::string line = kind;
    // The fields follow in this fixed order, as in "box|title|text|Question|YesNo|2|1"; expected
    // lines must use the same order.
    if (kind == "box") {
      for (const char* k : {"title", "text", "icon", "buttons", "default", "answer"})
        line += "|" + text(e.value(k, json()));
    } else if (kind == "open" || kind == "close") {
      line += " " + e.value("class", "");
      if (e.contains("value")) line += " = " + text(e["value"]);
    } else if (kind == "showmsg") {
      line += " " + text(e.value("text", json()));
    } else if (kind == "synclog") {
      line += " " + text(e.value("outcome", json())) + " " + text(e.value("duration", json())) +
              " " + text(e.value("database", json()));
    } else if (kind == "clock_set") {
      line += " " + text(e.value("utc", json())) + " " + text(e.value("set", json()));
    } else if (kind == "halt") {
    } else if (kind == "script_error") {
      line += " " + text(e.value("message", json()));
    } else {
      // Entries of other kinds, such as "log", give no line, while a halt gives its bare kind.
      continue;
    }
    out.push_back(line);
  }
  return out;
}

// Later matching entries overwrite earlier ones, so the last one recorded wins.
std::string log_text(const json& transcript, const std::string& window,
                     const std::string& control) {
  std::string out;
  for (const auto& e : entries(transcript, "log"))
    if (e.value("window", "") == window && e.value("control", "") == control)
      out = e.value("text", "");
  return out;
}

// ------------------------------------------------------------------ files

fs::path app_folder(const fs::path& install_dir) { return install_dir / "c" / "Kestrin"; }
fs::path backup_folder(const fs::path& install_dir) { return app_folder(install_dir) / "DBBak"; }

// A missing folder gives an empty list, because the error code keeps the iterator from throwing.
// Sorting is needed since directory order is unspecified.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first column of the first row as text, so an integer 3000 comes back as "3000". A
// failed open or a faulty statement also gives null, just like a missing row. An aggregate such as
// max() over no rows yields a row holding NULL, which the type check turns into null too.
std::optional<std::string> read_text(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Waits up to five seconds for a lock held by another connection before the read fails.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Both restores are attempted before either result is judged, so a failed business restore doesn't
// prevent the resource one; if both fail, only the business error is reported.
std::string restore_pair(const fs::path& install_dir, const std::string& business_archive,
                         const std::string& resource_archive) {
  std::string error;
  if (!host::load_installation(install_dir, error)) return "settings: " + error;
  if (!host::connect_transactions(&error)) return "connect: " + error;
  const std::string staging = "C:\\Kestrin\\backup\\";
  // Each archive is restored by the other database's procedure.
  const bool business_ok = common::restore_archive(
      host::photosqlca(), "dp_res_dbbackup", common::procedure_form(staging + "vorel.db"),
      common::restore_root_procedure_form(business_archive));
  // Each error text is copied before the transactions are disconnected, because the results are
  // reported only afterwards.
  const std::string business_error = pb::text_or_empty(host::photosqlca().SQLErrText);
  const bool resource_ok = common::restore_archive(
      host::sqlca(), "dp_dbbackup", common::procedure_form(staging + "vorelres.db"),
      common::restore_root_procedure_form(resource_archive));
  const std::string resource_error = pb::text_or_empty(host::sqlca().SQLErrText);
  host::disconnect_transactions();
  if (!business_ok) return "business restore: " + business_error;
  if (!resource_ok) return "resource restore: " + resource_error;
  return "";
}

}  // namespace e2e
