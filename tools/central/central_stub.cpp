/*
 * Serves a scripted SOAP service over HTTP from a SQLite state file, so that a client can be
 * driven through versions, server assignment, waiting queues and chosen failures. Server is the
 * control side: its setters write settings and scenarios into the file, and its getters read back
 * what the requests left there. A POST is recorded, checked, matched with a scenario, performed
 * against the tables and wrapped in a SOAP envelope; a GET answers with the service description or
 * a scripted failure. The control calls and the request handlers share one connection under one
 * mutex. start() has to open the state file before it listens, because the handlers use the
 * connection without opening it.
 */
#include "central_stub.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <httplib.h>

#include "platform/soap/xml_names.h"
#include "platform/soap/xml_text.h"

using namespace std::literals;

namespace central_stub {

// These names are stored in central_scenarios and typed in the --scenario option, so a changed
// spelling makes rows in existing state files unreadable. scenario_kind_from must give back the
// same kind for each of them.
const char* to_string(ScenarioKind k) {
  switch (k) {
    case ScenarioKind::Fault: return "fault";
    case ScenarioKind::HttpError: return "http_error";
    case ScenarioKind::Delay: return "delay";
    case ScenarioKind::Malformed: return "malformed";
    case ScenarioKind::Answer: return "answer";
    case ScenarioKind::Nil: return "nil";
    case ScenarioKind::Absent: return "absent";
    case ScenarioKind::Empty: return "empty";
    case ScenarioKind::NoPort: return "noport";
    case ScenarioKind::NotWsdl: return "notwsdl";
  }
  return "fault";
}

// Finds the kind by comparing with to_string, case included. A new kind must be added to this list
// as well as to the switch: otherwise set_scenario stores a name that take_scenario cannot read
// back and passes over.
std::optional<ScenarioKind> scenario_kind_from(const std::string& name) {
  for (ScenarioKind k :
       {ScenarioKind::Fault, ScenarioKind::HttpError, ScenarioKind::Delay, ScenarioKind::Malformed,
        ScenarioKind::Answer, ScenarioKind::Nil, ScenarioKind::Absent, ScenarioKind::Empty,
        ScenarioKind::NoPort, ScenarioKind::NotWsdl})
    if (name == to_string(k)) return k;
  return std::nullopt;
}

namespace {

// ------------------------------------------------------------ SQLite
using Bind = std::variant<std::monostate, int64_t, double, std::string>;

// An absent value becomes monostate, which Db::run binds as SQL NULL. This keeps "null" apart from
// an empty string or a zero all the way into the state file.
Bind opt_bind(const std::optional<std::string>& s) {
  if (!s) return std::monostate{};
  return *s;
}
Bind opt_bind(const std::optional<int64_t>& v) {
  if (!v) return std::monostate{};
  return *v;
}

// Owns one SQLite connection and turns SQLite failures into std::runtime_error. It does no locking
// of its own across calls: a sequence such as an insert followed by last_id() relies on the caller
// holding Impl::mutex.
class Db {
 public:
  void open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                 SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. The message has to be read
      // from it before close() releases it; a null handle means that there was no memory for one.
      std::string e = db_ ? sqlite3_errmsg(db_) : "out of memory";
      close();
      throw std::runtime_error("cannot open the state file " + path + ": " + e);
    }
    // The file may be shared with another program, as the lookup of sync_state in GetSyncOffset
    // shows. A statement that meets a lock waits up to 5000 ms for it before it fails.
    sqlite3_busy_timeout(db_, 5000);
  }
  // Resets the pointer, so that a second close, such as the destructor's after a failed open, does
  // nothing and is_open() tells the truth.
  void close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  ~Db() { close(); }
  bool is_open() const { return db_ != nullptr; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("state file: " + e);
    }
  }

  // Runs a statement; `row` is called for each result row.
  void run(const std::string& sql, const std::vector<Bind>& binds = {},
           const std::function<void(sqlite3_stmt*)>& row = {}) {
    sqlite3_stmt* st = nullptr;
    // Compiles the first statement of the text and ignores what follows it, so a script with
    // several statements belongs in exec().
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error("state file: "s + sqlite3_errmsg(db_));
    for (size_t i = 0; i < binds.size(); ++i) {
      // SQLite numbers parameters from 1, the vector from 0: binds[0] fills the first question
      // mark.
      int n = static_cast<int>(i + 1);
      const Bind& b = binds[i];
      if (std::holds_alternative<int64_t>(b)) sqlite3_bind_int64(st, n, std::get<int64_t>(b));
      else if (std::holds_alternative<double>(b)) sqlite3_bind_double(st, n, std::get<double>(b));
      else if (std::holds_alternative<std::string>(b)) {
        const auto& s = std::get<std::string>(b);
        // The length is passed explicitly, so text with a zero byte is bound whole.
        // SQLITE_TRANSIENT makes SQLite copy the text, so it need not outlive this call.
        sqlite3_bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      } else sqlite3_bind_null(st, n);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      if (row) row(st);
    // The statement is finalized before the result is judged, so a failed step does not leave it
    // open. Anything but SQLITE_DONE at this point is an error, because the loop has consumed all
    // the rows.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("state file: "s + sqlite3_errmsg(db_));
  }

  // The row id of the latest insert on this connection. Another insert in between would change it,
  // so the mutex must be held from the insert up to this call.
  int64_t last_id() { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// NULL gives nullopt; a number is converted to its digits, so the integer 0 that the schema stores
// for advance_per_poll reads as "0". The byte count is asked after the text, because that
// conversion can change the length.
std::optional<std::string> col_text(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
}
// Tells NULL from 0, which plain sqlite3_column_int64 does not: it returns 0 for both.
// GetSyncOffset depends on the difference.
std::optional<int64_t> col_int(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st, i);
}
std::optional<double> col_double(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(st, i);
}

// Runs at each opening of a file, so it must leave existing data alone: IF NOT EXISTS keeps the
// tables, and OR IGNORE keeps a stored setting, even one whose value is NULL. AUTOINCREMENT keeps
// the number of a deleted ticket from being given out again, so an old ticket cannot turn into
// another office's place in the queue.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS central_settings(key TEXT PRIMARY KEY, value);
CREATE TABLE IF NOT EXISTS central_servers(id INTEGER PRIMARY KEY, host TEXT NOT NULL,
  port INTEGER NOT NULL, assigned_to TEXT);
CREATE TABLE IF NOT EXISTS central_queue(ticket INTEGER PRIMARY KEY AUTOINCREMENT,
  commno TEXT NOT NULL, ghost INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS central_offsets(commno TEXT PRIMARY KEY, offset INTEGER);
CREATE TABLE IF NOT EXISTS central_errors(id INTEGER PRIMARY KEY, commno TEXT, code INTEGER,
  text TEXT);
CREATE TABLE IF NOT EXISTS central_quality(id INTEGER PRIMARY KEY, commno TEXT, quality REAL,
  lexical TEXT);
CREATE TABLE IF NOT EXISTS central_scenarios(operation TEXT PRIMARY KEY, kind TEXT NOT NULL,
  text TEXT, number INTEGER NOT NULL DEFAULT 0, times INTEGER NOT NULL DEFAULT -1);
CREATE TABLE IF NOT EXISTS central_requests(id INTEGER PRIMARY KEY, method TEXT, target TEXT,
  soapaction TEXT, operation TEXT, operation_ns TEXT, child_nodes INTEGER, fields TEXT,
  body TEXT);
INSERT OR IGNORE INTO central_settings(key, value) VALUES ('required_version', '1.0.0');
INSERT OR IGNORE INTO central_settings(key, value) VALUES ('advance_per_poll', 0);
)sql";

// Columns that state files of earlier versions lack: the time of each
// ticket's last poll, and the quality as it travelled (a REAL column keeps
// neither NaN nor the sign of a zero).
const char* const kAddedColumns[][3] = {
    {"central_queue", "last_poll_ms", "INTEGER NOT NULL DEFAULT 0"},
    {"central_quality", "lexical", "TEXT"},
    {"central_requests", "has_soapaction", "INTEGER"},
    {"central_requests", "content_type", "TEXT"},
};

// Wall-clock time, because last_poll_ms is kept in the state file and has to stay comparable after
// the process restarts; a steady clock may begin anew.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ------------------------------------------------------------ XML
std::string esc(std::string_view t) {
  // Covers element text and attributes in double quotes. An apostrophe is left as it is, so the
  // result must not be put into an attribute delimited by apostrophes.
  std::string o;
  o.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      // An XML parser turns a bare carriage return into a line feed. Written as a character
      // reference, it reaches the client unchanged.
      case '\r': o += "&#xD;"; break;
      default: o += c;
    }
  }
  return o;
}

using pb::soapwire::local_name;
using pb::soapwire::namespace_of;

constexpr const char* kEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEnv12Ns = "http://www.w3.org/2003/05/soap-envelope";

// The SOAP version of an exchange: the binding that the request's
// Content-Type chose, in which the answer and any fault are written.
enum class Soap { V11, V12 };

const char* env_ns(Soap v) { return v == Soap::V11 ? kEnvNs : kEnv12Ns; }
std::string content_type_of(Soap v) {
  return v == Soap::V11 ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8";
}

// Inserts `inner` as it stands, so callers must have escaped their values. The prefix "soap" is
// bound to the namespace of the chosen version, and the fault bodies use this same prefix in their
// elements and codes.
std::string envelope(const std::string& inner, Soap v = Soap::V11) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"" + std::string(env_ns(v)) + "\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
         inner + "</soap:Body></soap:Envelope>";
}

// The fault codes, by their SOAP 1.1 names; SOAP 1.2 calls Client "Sender"
// and Server "Receiver".
enum class FaultCode { Client, Server, VersionMismatch, MustUnderstand };

// Escapes the text itself, so callers pass it plain. With FaultCode::Client the answer carries
// "soap:Client" in SOAP 1.1 and "soap:Sender" in SOAP 1.2; VersionMismatch and MustUnderstand have
// the same name in both.
std::string fault_body(FaultCode code, const std::string& text, Soap v = Soap::V11) {
  const char* c11 = code == FaultCode::Client           ? "Client"
                    : code == FaultCode::Server         ? "Server"
                    : code == FaultCode::VersionMismatch ? "VersionMismatch"
                                                        : "MustUnderstand";
  if (v == Soap::V11)
    return envelope("<soap:Fault><faultcode>soap:" + std::string(c11) + "</faultcode><faultstring>" +
                    esc(text) + "</faultstring><detail /></soap:Fault>");
  const char* c12 = code == FaultCode::Client ? "Sender"
                    : code == FaultCode::Server ? "Receiver"
                                                : c11;
  return envelope("<soap:Fault><soap:Code><soap:Value>soap:" + std::string(c12) +
                      "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"en\">" +
                      esc(text) + "</soap:Text></soap:Reason><soap:Detail /></soap:Fault>",
                  Soap::V12);
}

// A request refused before the service's own logic runs.
struct Refusal {
  FaultCode code;
  std::string text;
};

// The operations: name, parameters with their XML Schema types, result.
struct OpDesc {
  const char* name;
  // The order is the order of the elements in the service description. read_params knows "string",
  // "int" and "long" by name and reads any other type as a double, so a new type needs a case
  // there.
  std::vector<std::pair<const char*, const char*>> params;
  const char* result_type;  // nullptr: no result
};
// This one table drives the service description, the match of the action, the reading of
// parameters and whether a result element is written. perform() picks its branch by name, so a new
// entry needs a branch there too; without one its calls end in the fault "unknown operation". The
// table is a static that does not change, so pointers to its entries stay valid.
const std::vector<OpDesc>& operations() {
  static const std::vector<OpDesc> ops = {
      {"DeleteHostCon", {{"commno", "string"}}, nullptr},
      {"DeleteSortCon", {{"commno", "string"}}, nullptr},
      {"GetVorelVersion", {}, "string"},
      {"GetServerPort", {{"commno", "string"}}, "string"},
      {"GetSortId", {{"sort_id", "int"}}, "string"},
      {"GetSyncOffset", {{"commno", "string"}}, "long"},
      {"GetSyncServer", {{"commno", "string"}}, "string"},
      {"RefreshHostCon", {}, nullptr},
      {"UpdateQuality", {{"commno", "string"}, {"quality", "double"}}, "string"},
      {"uploadSysncError", {{"commno", "string"}, {"code", "long"}, {"is_syncerror", "string"}},
       nullptr},
  };
  return ops;
}
const OpDesc* find_op(std::string_view name) {
  for (const auto& o : operations())
    if (name == o.name) return &o;
  return nullptr;
}

// Builds the description by concatenation, running through the operations once each for elements,
// messages, port type and the two bindings. The soapAction is the namespace directly followed by
// the operation name, with no separator added; handle_post compares with the same concatenation,
// so both must change together.
std::string wsdl_text(const std::string& ns, const std::string& location, bool with_port) {
  std::string w;
  w += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  w += "<wsdl:definitions xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
       "xmlns:tm=\"http://microsoft.com/wsdl/mime/textMatching/\" "
       "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
       "xmlns:mime=\"http://schemas.xmlsoap.org/wsdl/mime/\" "
       "xmlns:tns=\"" + esc(ns) + "\" xmlns:s=\"http://www.w3.org/2001/XMLSchema\" "
       "xmlns:http=\"http://schemas.xmlsoap.org/wsdl/http/\" "
       "xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\" "
       "targetNamespace=\"" + esc(ns) + "\" xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">\n";
  w += "  <wsdl:types>\n    <s:schema elementFormDefault=\"qualified\" targetNamespace=\"" +
       esc(ns) + "\">\n";
  for (const auto& o : operations()) {
    w += "      <s:element name=\""s + o.name + "\">\n        <s:complexType>";
    if (!o.params.empty()) {
      w += "\n          <s:sequence>\n";
      for (auto [n, t] : o.params) {
        // A string is declared optional and a number required, the schema form of "a string may be
        // null, a number may not". read_params is more lenient with an absent number and reads it
        // as 0.
        bool str = std::string_view(t) == "string";
        w += "            <s:element minOccurs=\""s + (str ? "0" : "1") +
             "\" maxOccurs=\"1\" name=\"" + n + "\" type=\"s:" + t + "\" />\n";
      }
      w += "          </s:sequence>\n        ";
    }
    w += "</s:complexType>\n      </s:element>\n";
    w += "      <s:element name=\""s + o.name + "Response\">\n        <s:complexType>";
    if (o.result_type) {
      bool str = std::string_view(o.result_type) == "string";
      w += "\n          <s:sequence>\n            <s:element minOccurs=\""s + (str ? "0" : "1") +
           "\" maxOccurs=\"1\" name=\"" + o.name + "Result\" type=\"s:" + o.result_type +
           "\" />\n          </s:sequence>\n        ";
    }
    w += "</s:complexType>\n      </s:element>\n";
  }
  w += "    </s:schema>\n  </wsdl:types>\n";
  for (const auto& o : operations()) {
    w += "  <wsdl:message name=\""s + o.name + "SoapIn\">\n    <wsdl:part name=\"parameters\" "
         "element=\"tns:" + o.name + "\" />\n  </wsdl:message>\n";
    w += "  <wsdl:message name=\""s + o.name + "SoapOut\">\n    <wsdl:part name=\"parameters\" "
         "element=\"tns:" + o.name + "Response\" />\n  </wsdl:message>\n";
  }
  w += "  <wsdl:portType name=\"SyncServicesSoap\">\n";
  for (const auto& o : operations())
    w += "    <wsdl:operation name=\""s + o.name + "\">\n      <wsdl:input message=\"tns:" +
         o.name + "SoapIn\" />\n      <wsdl:output message=\"tns:" + o.name +
         "SoapOut\" />\n    </wsdl:operation>\n";
  w += "  </wsdl:portType>\n";
  w += "  <wsdl:binding name=\"SyncServicesSoap\" type=\"tns:SyncServicesSoap\">\n"
       "    <soap:binding transport=\"http://schemas.xmlsoap.org/soap/http\" "
       "style=\"document\" />\n";
  for (const auto& o : operations())
    w += "    <wsdl:operation name=\""s + o.name + "\">\n      <soap:operation soapAction=\"" +
         esc(ns) + o.name +
         "\" style=\"document\" />\n      <wsdl:input>\n        <soap:body use=\"literal\" />\n"
         "      </wsdl:input>\n      <wsdl:output>\n        <soap:body use=\"literal\" />\n"
         "      </wsdl:output>\n    </wsdl:operation>\n";
  w += "  </wsdl:binding>\n";
  w += "  <wsdl:binding name=\"SyncServicesSoap12\" type=\"tns:SyncServicesSoap\">\n"
       "    <soap12:binding transport=\"http://schemas.xmlsoap.org/soap/http\" />\n";
  for (const auto& o : operations())
    w += "    <wsdl:operation name=\""s + o.name + "\">\n      <soap12:operation soapAction=\"" +
         esc(ns) + o.name +
         "\" style=\"document\" />\n      <wsdl:input>\n        <soap12:body use=\"literal\" />\n"
         "      </wsdl:input>\n      <wsdl:output>\n        <soap12:body use=\"literal\" />\n"
         "      </wsdl:output>\n    </wsdl:operation>\n";
  w += "  </wsdl:binding>\n";
  w += "  <wsdl:service name=\"SyncServices\">\n";
  // Without the port, the SOAP 1.1 entry is replaced by one that has an HTTP address instead of a
  // SOAP address. The SOAP 1.2 port below is written in both cases, so a client that looks for a
  // SOAP 1.1 port finds none although the document is a valid description.
  if (with_port)
    w += "    <wsdl:port name=\"SyncServicesSoap\" binding=\"tns:SyncServicesSoap\">\n"
         "      <soap:address location=\"" + esc(location) + "\" />\n    </wsdl:port>\n";
  else
    w += "    <wsdl:port name=\"SyncServicesHttpGet\" binding=\"tns:SyncServicesSoap\">\n"
         "      <http:address location=\"" + esc(location) + "\" />\n    </wsdl:port>\n";
  w += "    <wsdl:port name=\"SyncServicesSoap12\" binding=\"tns:SyncServicesSoap12\">\n"
       "      <soap12:address location=\"" + esc(location) + "\" />\n    </wsdl:port>\n";
  w += "  </wsdl:service>\n</wsdl:definitions>\n";
  return w;
}

// Shuts down this process's accepted connections of the listening port
// `port`, so that a worker of the HTTP library that waits on an idle
// kept-alive connection ends at once: otherwise a stop waits for each until
// the connection's keep-alive time-out (seconds).
void end_accepted_connections(int port) {
  // Each entry of this directory is named after an open descriptor of the process. Where it cannot
  // be read, nothing is shut down and the stop waits for the idle connections to time out.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this very listing uses.
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    // A listening or unconnected socket has no peer, so getpeername fails and the socket is passed
    // over. What remains are connected sockets, accepted ones and this process's own client ones.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;
    int local_port = -1;
    if (local.ss_family == AF_INET)
      local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    else if (local.ss_family == AF_INET6)
      local_port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    // A connected socket whose own port is the listening port was accepted
    // on it; this process's clients of the port have ports of their own.
    if (local_port == port) ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  ::closedir(dir);
}

}  // namespace

// ================================================================= Impl
struct Server::Impl {
  Options options;
  Db db;
  // The handlers run on the HTTP library's worker threads while tests call the setters, so both
  // sides lock this before they touch db. It is not recursive: the helpers below that state no
  // lock expect the caller to hold it, and perform(), record() and take_scenario() take it
  // themselves.
  std::mutex mutex;  // state file and scenario bookkeeping
  httplib::Server http;
  std::thread thread;
  std::atomic<bool> running{false};
  // 0 until start() has tried to bind, then the port really bound, or a value of 0 or less when
  // binding failed.
  int port = 0;
  std::string error;

  // Kept apart from `mutex`, so that a request held back by a Delay scenario does not block other
  // requests or the setters.
  std::mutex wait_mutex;
  std::condition_variable wait_cv;
  // Guarded by wait_mutex. stop() sets it and start() clears it, so that delays work again after a
  // restart.
  bool stopping = false;

  // The client connections (address and port) that brought requests.
  std::mutex peers_mutex;
  // A set, so several requests over one kept-alive connection count once. Server::connections()
  // returns its size, which shows whether a client reuses its connection.
  std::set<std::pair<std::string, int>> peers;
  void seen(const httplib::Request& req) {
    std::lock_guard lock(peers_mutex);
    peers.emplace(req.remote_addr, req.remote_port);
  }

  explicit Impl(Options o) : options(std::move(o)) {}

  // The state file, opened (and its tables made) at the first use.
  Db& opened() {
    // The caller must hold `mutex`. The handlers use db directly, which works because start() has
    // gone through here before the first request can arrive.
    if (!db.is_open()) {
      db.open(options.state_file);
      // With write-ahead logging, another connection to the same file can read while this one
      // writes.
      db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      db.exec(kSchema);
      // ALTER TABLE ADD COLUMN has no "if not exists" form and fails on a column that is there, so
      // each is looked up first. New files pass through here as well: kSchema lacks last_poll_ms,
      // has_soapaction and content_type, which are added by this loop.
      for (const auto& [table, column, type] : kAddedColumns) {
        bool present = false;
        db.run("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column},
               [&](sqlite3_stmt*) { present = true; });
        if (!present)
          db.exec("ALTER TABLE "s + table + " ADD COLUMN " + column + " " + type);
      }
    }
    return db;
  }

  // ---- scenario lookup: the operation's own, else "*"; counts one use.
  std::optional<Scenario> take_scenario(const std::string& op) {
    // The lock is released on return, so the caller can wait out a delay and then call perform(),
    // which takes the same mutex.
    std::lock_guard lock(mutex);
    std::optional<Scenario> found;
    std::string key;
    std::vector<std::string> keys = {op};
    // The wildcard does not apply to the service description. With a fault set for "*", a client
    // can still fetch the description and then sees each of its calls fail.
    if (op != "wsdl") keys.push_back("*");
    for (const std::string& k : keys) {
      db.run("SELECT kind, text, number, times FROM central_scenarios WHERE operation = ?", {k},
             [&](sqlite3_stmt* st) {
               auto kind = scenario_kind_from(col_text(st, 0).value_or(""));
               // A kind that cannot be read counts as no entry, so the search goes on with "*".
               if (!kind) return;
               Scenario s;
               s.kind = *kind;
               s.text = col_text(st, 1);
               s.number = col_int(st, 2).value_or(0);
               s.times = static_cast<int>(col_int(st, 3).value_or(-1));
               found = s;
             });
      if (found) {
        key = k;
        break;
      }
    }
    if (!found) return std::nullopt;
    // An entry of the operation with 0 uses left still ended the search above, so it shields the
    // operation from a wildcard scenario.
    if (found->times == 0) return std::nullopt;
    // With times = 2, the first use lowers the count to 1 and the second deletes the row; the
    // third finds nothing, or a "*" entry if there is one. A negative count is left alone and
    // means no limit.
    if (found->times > 0) {
      if (found->times == 1)
        db.run("DELETE FROM central_scenarios WHERE operation = ?", {key});
      else
        db.run("UPDATE central_scenarios SET times = times - 1 WHERE operation = ?", {key});
    }
    return found;
  }

  // Waits `ms` milliseconds unless the server stops first.
  void pause_ms(int64_t ms) {
    // The wait gives up wait_mutex while it sleeps, so several delayed requests can wait side by
    // side. The condition is checked again at each wake-up, and stop() sets it under the same
    // mutex, so its signal cannot slip in between the check and the sleep.
    std::unique_lock lock(wait_mutex);
    wait_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  void record(const RecordedRequest& r) {
    // The parameters go into one JSON text, built before the lock is taken. A nil parameter is
    // written as null and an empty one as "", and Server::requests() turns them back into an
    // absent and an empty value.
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& f : r.fields) {
      nlohmann::json j;
      j["name"] = f.name;
      j["value"] = f.value ? nlohmann::json(*f.value) : nlohmann::json(nullptr);
      j["ns"] = f.ns;
      fields.push_back(j);
    }
    std::lock_guard lock(mutex);
    db.run(
        "INSERT INTO central_requests(method, target, soapaction, operation, operation_ns, "
        "child_nodes, fields, body, has_soapaction, content_type) VALUES (?,?,?,?,?,?,?,?,?,?)",
        {r.method, r.target, r.soapaction, r.operation, r.operation_ns,
         int64_t{r.operation_child_nodes}, fields.dump(), r.body,
         int64_t{r.has_soapaction ? 1 : 0}, r.content_type});
  }

  // ---- the service's own logic
  std::optional<std::string> assignment_of(const std::string& commno) {
    // Gives "@host:port", for example "@alpha:2000". GetServerPort uses the same shape with a
    // number before the "@" for a waiting office, so an empty first part is what marks an assigned
    // server.
    std::optional<std::string> a;
    db.run("SELECT host, port FROM central_servers WHERE assigned_to = ? ORDER BY id LIMIT 1",
           {commno}, [&](sqlite3_stmt* st) {
             a = "@" + col_text(st, 0).value_or("") + ":" +
                 std::to_string(col_int(st, 1).value_or(0));
           });
    return a;
  }
  std::optional<std::string> assign_free(const std::string& commno) {
    // Takes the free server with the lowest id and removes the office from the queue in the same
    // step, as an office that has a server must not hold others up. Without a free server nothing
    // is changed. Whether it is the office's turn is for the caller to check.
    std::optional<int64_t> id;
    db.run("SELECT id FROM central_servers WHERE assigned_to IS NULL ORDER BY id LIMIT 1", {},
           [&](sqlite3_stmt* st) { id = col_int(st, 0); });
    if (!id) return std::nullopt;
    db.run("UPDATE central_servers SET assigned_to = ? WHERE id = ?", {commno, *id});
    db.run("DELETE FROM central_queue WHERE commno = ? AND ghost = 0", {commno});
    return assignment_of(commno);
  }
  std::optional<int64_t> ticket_of(const std::string& commno) {
    std::optional<int64_t> t;
    db.run("SELECT ticket FROM central_queue WHERE commno = ? AND ghost = 0", {commno},
           [&](sqlite3_stmt* st) { t = col_int(st, 0); });
    return t;
  }
  // Counts smaller ticket numbers, ghosts included. With the tickets 3, 5 and 9 waiting, ticket 9
  // has 2 ahead of it; gaps in the numbers do not matter.
  int64_t ahead_of(int64_t ticket) {
    int64_t n = 0;
    db.run("SELECT COUNT(*) FROM central_queue WHERE ticket < ?", {ticket},
           [&](sqlite3_stmt* st) { n = col_int(st, 0).value_or(0); });
    return n;
  }
  int64_t queue_length() {
    int64_t n = 0;
    db.run("SELECT COUNT(*) FROM central_queue", {},
           [&](sqlite3_stmt* st) { n = col_int(st, 0).value_or(0); });
    return n;
  }
  // The poll time starts at now. With the column's default of 0 the ticket would look long
  // abandoned, and the next expire_tickets() would drop it.
  int64_t enqueue(const std::string& commno, bool ghost) {
    db.run("INSERT INTO central_queue(commno, ghost, last_poll_ms) VALUES (?, ?, ?)",
           {commno, int64_t{ghost ? 1 : 0}, now_ms()});
    return db.last_id();
  }
  // The office of a ticket asked about it now.
  void polled(int64_t ticket) {
    db.run("UPDATE central_queue SET last_poll_ms = ? WHERE ticket = ?", {now_ms(), ticket});
  }
  // Drops the tickets whose office has not asked about them for the ticket
  // expiry: an office that went away without leaving the queue.
  void expire_tickets() {
    int64_t expiry = kDefaultTicketExpiryMs;
    // A missing setting, or one that is not a number, leaves the default in force. The setting is
    // read at each call, so a new expiry also applies to offices that are already waiting.
    if (auto v = setting("ticket_expiry_ms"))
      if (auto n = pb::soapwire::parse_long(*v)) expiry = *n;
    // With an expiry of 1000 ms and the time at 5000, a ticket last polled at 3999 goes and one
    // polled at 4000 stays. Ghosts are exempt, because no office polls for them.
    db.run("DELETE FROM central_queue WHERE ghost = 0 AND last_poll_ms < ?", {now_ms() - expiry});
  }
  // Gives nullopt both for a missing row and for a stored NULL. For required_version this becomes
  // an answer without a result element.
  std::optional<std::string> setting(const std::string& key) {
    std::optional<std::string> v;
    db.run("SELECT value FROM central_settings WHERE key = ?", {key},
           [&](sqlite3_stmt* st) { v = col_text(st, 0); });
    return v;
  }

  // The result text of an operation (nullopt: a null result), or a fault.
  struct Outcome {
    // Both members empty is a success without a result, the plain `return {}` of the operations
    // that only act. handle_post looks at the fault first.
    std::optional<std::string> result;
    std::optional<std::string> fault;
  };

  // The parameters of a request, by name, as read by their schema types: a
  // string's text (nullopt: null), a number's lexical form as it travelled.
  using Params = std::map<std::string, std::optional<std::string>>;

  Outcome perform(const OpDesc& op, const Params& params) {
    auto field = [&](const char* name) -> std::optional<std::string> {
      auto it = params.find(name);
      return it == params.end() ? std::nullopt : it->second;
    };
    // One lock spans the whole operation, so two offices that ask at the same moment cannot be
    // given the same server or both see an empty queue.
    std::lock_guard lock(mutex);
    const std::string name = op.name;
    const std::string commno = field("commno").value_or("");
    // Answered before expire_tickets(), so asking for the version does not alter the queue. The
    // operations below see a queue without abandoned tickets.
    if (name == "GetVorelVersion") return {setting("required_version"), {}};
    expire_tickets();
    if (name == "GetServerPort") {
      // An office that already has a server gets the same one again, so repeating the call neither
      // takes a second server nor opens a ticket.
      if (auto a = assignment_of(commno)) return {a, {}};
      auto t = ticket_of(commno);
      // An office that comes back with a ticket nobody is ahead of, or a new
      // one when nobody waits, gets a free server.
      if (t ? ahead_of(*t) == 0 : queue_length() == 0)
        if (auto a = assign_free(commno)) return {a, {}};
      if (t) polled(*t);
      else t = enqueue(commno, false);
      // The form is "ticket@offices ahead". If the tickets 4 and 5 are waiting and a new office
      // receives 6, the answer is "6@2"; its next call keeps ticket 6 and counts again. "7@0" is
      // possible too: first in line, but no server is free.
      return {std::to_string(*t) + "@" + std::to_string(ahead_of(*t)), {}};
    }
    if (name == "GetSortId") {
      const int64_t ticket = pb::soapwire::parse_int(field("sort_id").value_or("0")).value_or(0);
      bool known = false;
      db.run("SELECT 1 FROM central_queue WHERE ticket = ?", {ticket},
             [&](sqlite3_stmt*) { known = true; });
      // The ticket expired, was withdrawn or was replaced by a server. An absent or null number is
      // read as 0, which ends here too, since ticket numbers start at 1.
      if (!known) return {"-1"s, {}};
      polled(ticket);
      int64_t advance = std::stoll(setting("advance_per_poll").value_or("0"));
      // Lets a queue of ghosts shrink without real offices. With the ghosts 1, 2 and 3 ahead of
      // ticket 4 and an advance of 2, the first poll removes 1 and 2 and answers "1", the second
      // removes 3 and answers "0". Tickets of real offices are not removed here.
      if (advance > 0)
        db.run("DELETE FROM central_queue WHERE ticket IN (SELECT ticket FROM central_queue "
               "WHERE ticket < ? AND ghost = 1 ORDER BY ticket LIMIT ?)",
               {ticket, advance});
      return {std::to_string(ahead_of(ticket)), {}};
    }
    // Unlike GetServerPort, this opens no ticket: an office without one gets a server when the
    // queue is empty, and otherwise a bare "@", which stands for no server yet.
    if (name == "GetSyncServer") {
      if (auto a = assignment_of(commno)) return {a, {}};
      auto t = ticket_of(commno);
      if (t) polled(*t);
      bool turn = t ? ahead_of(*t) == 0 : queue_length() == 0;
      if (turn)
        if (auto a = assign_free(commno)) return {a, {}};
      return {"@"s, {}};
    }
    if (name == "DeleteHostCon") {
      // Frees the server for the next office that asks. The queue is not served from here; a
      // waiting office notices at its next GetServerPort or GetSyncServer call.
      db.run("UPDATE central_servers SET assigned_to = NULL WHERE assigned_to = ?", {commno});
      return {};
    }
    if (name == "DeleteSortCon") {
      db.run("DELETE FROM central_queue WHERE commno = ? AND ghost = 0", {commno});
      return {};
    }
    if (name == "RefreshHostCon") return {};
    if (name == "GetSyncOffset") {
      // Two levels of absence: the outer one is empty when the office has no row, the inner one
      // when its row holds NULL. The first case falls back to the acknowledged progress, the
      // second is a deliberate null answer.
      std::optional<std::optional<int64_t>> v;
      db.run("SELECT offset FROM central_offsets WHERE commno = ?", {commno},
             [&](sqlite3_stmt* st) { v = col_int(st, 0); });
      if (!v) {
        // No offset set for the office: the progress that the
        // synchronisation server acknowledged (same state file), else 0.
        bool shared = false;
        // The table belongs to another program and may not exist yet. Selecting from a missing
        // table would throw, so its presence is checked first.
        db.run("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_state'", {},
               [&](sqlite3_stmt*) { shared = true; });
        if (shared)
          db.run("SELECT progress FROM sync_state WHERE commno = ?", {commno},
                 [&](sqlite3_stmt* st) { v = col_int(st, 0); });
        if (!v || !*v) return {"0"s, {}};
      }
      // Reached with a NULL set by set_offset(commno, nullopt). The response then has no result
      // element, whereas an office without any record gets "0".
      if (!*v) return {};
      return {std::to_string(**v), {}};
    }
    if (name == "UpdateQuality") {
      // Kept as it travelled, so that NaN and -0 are recorded as they came.
      const std::string lexical = pb::soapwire::xs_collapse(field("quality").value_or("0"));
      // SQLite has no NaN, so the number column gets NULL for one. The lexical text beside it is
      // what quality_reports() reads first.
      const double q = pb::soapwire::parse_double(lexical).value_or(0);
      db.run("INSERT INTO central_quality(commno, quality, lexical) VALUES (?, ?, ?)",
             {opt_bind(field("commno")), std::isnan(q) ? Bind{} : Bind{q}, lexical});
      return {"1"s, {}};
    }
    if (name == "uploadSysncError") {
      const int64_t code = pb::soapwire::parse_long(field("code").value_or("0")).value_or(0);
      db.run("INSERT INTO central_errors(commno, code, text) VALUES (?, ?, ?)",
             {opt_bind(field("commno")), code, opt_bind(field("is_syncerror"))});
      return {};
    }
    return {{}, "unknown operation"};
  }

  std::string response_for(const OpDesc& op, const std::optional<std::string>& result,
                           const std::optional<Scenario>& sc, Soap v) {
    // Runs after perform(), so a scripted Nil, Absent, Empty or Answer replaces what the client
    // sees while the operation's effect on the state file remains. These kinds also act on an
    // operation that has no result of its own: Answer then adds a result element that the
    // description does not declare.
    const std::string& ns = options.target_namespace;
    std::string name = op.name;
    std::string inner = "<" + name + "Response xmlns=\"" + esc(ns) + "\">";
    if (sc && sc->kind == ScenarioKind::Absent) {
      // no result element
    } else if (sc && sc->kind == ScenarioKind::Nil) {
      inner += "<" + name + "Result xsi:nil=\"true\" />";
    } else if (sc && sc->kind == ScenarioKind::Empty) {
      inner += "<" + name + "Result />";
    } else if (sc && sc->kind == ScenarioKind::Answer) {
      inner += "<" + name + "Result>" + esc(sc->text.value_or("")) + "</" + name + "Result>";
    } else if (op.result_type && result) {
      inner += "<" + name + "Result>" + esc(*result) + "</" + name + "Result>";
    }
    inner += "</" + name + "Response>";
    return envelope(inner, v);
  }

  // Applies the failure kinds of a scenario; true when it answered.
  bool apply_failure(const std::optional<Scenario>& sc, httplib::Response& res,
                     Soap v = Soap::V11) {
    if (!sc) return false;
    switch (sc->kind) {
      case ScenarioKind::Fault:
        res.status = 500;
        res.set_content(fault_body(FaultCode::Server,
                                   sc->text.value_or("Server was unable to process request."), v),
                        content_type_of(v));
        return true;
      case ScenarioKind::HttpError:
        // The scenario's number is the HTTP status: 503 answers 503, and 0 or less falls back to
        // 500. The body is plain text, not a SOAP fault.
        res.status = sc->number > 0 ? static_cast<int>(sc->number) : 500;
        res.set_content(sc->text.value_or("Service Unavailable"), "text/plain; charset=utf-8");
        return true;
      case ScenarioKind::Malformed:
        res.status = 200;
        // Status 200 with an envelope that breaks off, so the client meets the failure in its XML
        // parser and not in the HTTP status. The scenario's text can supply another body.
        res.set_content(sc->text.value_or("<soap:Envelope xmlns:soap=\"" + std::string(env_ns(v)) +
                                          "\"><soap:Body><Unclosed>"),
                        content_type_of(v));
        return true;
      case ScenarioKind::NotWsdl:
        res.status = 200;
        res.set_content("<?xml version=\"1.0\"?><html><body>SyncServices</body></html>",
                        "text/xml; charset=utf-8");
        return true;
      // The remaining kinds do not replace the whole answer. Delay has already waited in the
      // handler, NoPort alters the description, and the others are applied by response_for.
      default:
        return false;
    }
  }

  void handle_get(const httplib::Request& req, httplib::Response& res) {
    seen(req);
    RecordedRequest r;
    r.method = "GET";
    r.target = req.target;
    record(r);
    // Any GET on the service path uses up one count of the "wsdl" scenario, also one without the
    // wsdl parameter, because the scenario is taken before the query is looked at.
    auto sc = take_scenario("wsdl");
    if (sc && sc->kind == ScenarioKind::Delay) pause_ms(sc->number);
    if (apply_failure(sc, res)) return;
    // "?wsdl" in any case, as the real service's server takes it.
    bool wsdl = false;
    for (const auto& [key, value] : req.params) wsdl = wsdl || iequal(key, "wsdl");
    if (!wsdl) {
      res.status = 200;
      res.set_content("SyncServices", "text/plain; charset=utf-8");
      return;
    }
    // The address in the description repeats the Host header, so a client is sent back to the name
    // and port by which it reached this server, also through a forwarded port. Without the header,
    // the bound address is used.
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = options.bind_host + ":" + std::to_string(port);
    bool with_port = !(sc && sc->kind == ScenarioKind::NoPort);
    res.status = 200;
    res.set_content(wsdl_text(options.target_namespace, "http://" + host + kServicePath, with_port),
                    "text/xml; charset=utf-8");
  }

  // Compares ASCII-style without case. The casts are needed because std::tolower is undefined for
  // a negative char, which bytes above 127 can be.
  static bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }

  // Removes one surrounding pair of quotes, as SOAPAction is normally sent quoted. A single quote
  // character on its own stays, hence the check for two characters.
  static std::string unquoted(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }

  // The media type of a Content-Type, in lower case, and its action
  // parameter (SOAP 1.2); nullopt when it has none.
  static std::string media_type(const std::string& ct) {
    // With no semicolon, find gives npos and substr takes the whole text. "Text/XML ;
    // charset=utf-8" becomes "text/xml".
    std::string m = ct.substr(0, ct.find(';'));
    while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.pop_back();
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return m;
  }
  static std::optional<std::string> action_parameter(const std::string& ct) {
    // Each round looks at the piece between one semicolon and the next. For application/soap+xml;
    // charset=utf-8; action="urn:x" the first piece is named charset and is passed over, the
    // second gives urn:x.
    for (size_t at = ct.find(';'); at != std::string::npos; at = ct.find(';', at + 1)) {
      std::string p = ct.substr(at + 1, ct.find(';', at + 1) - at - 1);
      size_t eq = p.find('=');
      if (eq == std::string::npos) continue;
      std::string name = p.substr(0, eq);
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      if (iequal(name, "action")) {
        std::string v = p.substr(eq + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        v.erase(v.find_last_not_of(" \t") + 1);
        return unquoted(v);
      }
    }
    return std::nullopt;
  }

  // Reads the parameters of `op` from its request element as the service's
  // framework does: a parameter is the child element of its name in the
  // target namespace (any other child is skipped); an absent string is null
  // and an absent number 0; a nil string is null; a nil number, or a value
  // that is not of its type, refuses the request.
  std::variant<Params, Refusal> read_params(const OpDesc& op, const pugi::xml_node& opnode) {
    Params params;
    for (auto [pname, ptype] : op.params) {
      pugi::xml_node el;
      for (auto c : opnode.children())
        if (c.type() == pugi::node_element && local_name(c.name()) == pname &&
            namespace_of(c) == options.target_namespace) {
          el = c;
          break;
        }
      const std::string type = ptype;
      const bool number = type != "string";
      if (!el) {
        params[pname] = number ? std::optional<std::string>("0") : std::nullopt;
        continue;
      }
      // The attribute is recognised by its local name, whatever its prefix. "true" and "1" are the
      // two ways to write a true xs:boolean.
      bool nil = false;
      for (auto a : el.attributes())
        if (local_name(a.name()) == "nil"sv && (a.value() == "true"sv || a.value() == "1"sv))
          nil = true;
      auto text = pb::soapwire::simple_content(el);
      if (!text)
        return Refusal{FaultCode::Client, "Server was unable to read request. ---> There is an "
                                          "error in XML document. ---> The element " +
                                              std::string(pname) + " holds elements."};
      if (!number) {
        params[pname] = nil ? std::nullopt : text;
        continue;
      }
      // The parsers are used here just to check the value. The text itself is passed on, so
      // perform() still has the form in which the number travelled.
      const bool valid = !nil && (type == "int"      ? pb::soapwire::parse_int(*text).has_value()
                                  : type == "long"   ? pb::soapwire::parse_long(*text).has_value()
                                                     : pb::soapwire::parse_double(*text).has_value());
      if (!valid)
        return Refusal{FaultCode::Client,
                       "Server was unable to read request. ---> There is an error in XML "
                       "document. ---> " + std::string(pname) + ": «" + (nil ? "nil" : *text) +
                           "» is not a valid value for xs:" + type + "."};
      params[pname] = *text;
    }
    return params;
  }

  void handle_post(const httplib::Request& req, httplib::Response& res) {
    seen(req);
    RecordedRequest r;
    r.method = "POST";
    r.target = req.target;
    r.body = req.body;
    r.content_type = req.get_header_value("Content-Type");
    // The binding: SOAP 1.2 under application/soap+xml (its action in the
    // Content-Type), SOAP 1.1 otherwise (its action in SOAPAction).
    const Soap version = media_type(r.content_type) == "application/soap+xml" ? Soap::V12 : Soap::V11;
    if (version == Soap::V11) {
      r.has_soapaction = req.has_header("SOAPAction");
      r.soapaction = unquoted(req.get_header_value("SOAPAction"));
    } else if (auto a = action_parameter(r.content_type)) {
      r.has_soapaction = true;
      r.soapaction = *a;
    }

    pugi::xml_document doc;
    pugi::xml_node envelope_node, header_node, opnode;
    // parse_ws_pcdata keeps text made of blanks alone, which pugixml otherwise drops. Without it a
    // parameter holding just spaces would arrive empty, and the child node count below would miss
    // the white space between elements.
    const pugi::xml_parse_result parse = doc.load_buffer(
        req.body.data(), req.body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    const bool parsed = static_cast<bool>(parse);
    if (parsed) {
      envelope_node = doc.document_element();
      for (auto b : envelope_node.children()) {
        if (b.type() != pugi::node_element) continue;
        if (local_name(b.name()) == "Header"sv) header_node = b;
        if (local_name(b.name()) == "Body"sv)
          for (auto o : b.children())
            if (o.type() == pugi::node_element) {
              opnode = o;
              break;
            }
      }
    }
    if (opnode) {
      r.operation = std::string(local_name(opnode.name()));
      r.operation_ns = namespace_of(opnode);
      for (auto c : opnode.children()) {
        // Counts nodes of every type before the filter for elements. An operation with one
        // parameter on a line of its own counts 3: white space, the element, white space.
        ++r.operation_child_nodes;
        if (c.type() != pugi::node_element) continue;
        RequestField f;
        f.name = std::string(local_name(c.name()));
        f.ns = namespace_of(c);
        bool nil = false;
        for (auto a : c.attributes())
          if (local_name(a.name()) == "nil"sv && (a.value() == "true"sv || a.value() == "1"sv))
            nil = true;
        if (!nil) f.value = pb::soapwire::simple_content(c).value_or("");
        r.fields.push_back(std::move(f));
      }
    }
    // Recorded before any check, so refused and unparsable requests can be examined through
    // requests() as well; in those the operation fields may be empty.
    record(r);

    // Refusals are SOAP faults with status 500, written in the version that the Content-Type chose
    // and not in the one the envelope claims.
    auto refuse = [&](FaultCode code, const std::string& text) {
      res.status = 500;
      res.set_content(fault_body(code, text, version), content_type_of(version));
    };
    // The action names the operation (SOAP 1.2 may leave it out: the body
    // element names it then).
    const OpDesc* op = nullptr;
    for (const auto& o : operations())
      if (r.soapaction == options.target_namespace + o.name) op = &o;
    // The body names the operation just when the action is missing. An action that is present but
    // unknown is refused, even if the body element would fit.
    if (!op && version == Soap::V12 && !r.has_soapaction) op = find_op(r.operation);
    if (!op)
      return refuse(FaultCode::Client,
                    "Server did not recognize the value of HTTP Header SOAPAction: " +
                        r.soapaction + ".");
    if (!parsed)
      return refuse(FaultCode::Client,
                    "Server was unable to read request. ---> There is an error in XML "
                    "document (offset " + std::to_string(parse.offset) + "): " +
                        parse.description());
    const std::string env = namespace_of(envelope_node);
    if (local_name(envelope_node.name()) != "Envelope"sv ||
        (env != kEnvNs && env != kEnv12Ns))
      return refuse(FaultCode::Client, "Server was unable to read request. ---> The root element "
                                       "is not a SOAP envelope.");
    // The envelope is one of the two known versions but not the one that the Content-Type
    // announced, for instance a SOAP 1.2 envelope sent as text/xml.
    if (env != env_ns(version))
      return refuse(FaultCode::VersionMismatch,
                    "Possible SOAP version mismatch: Envelope namespace " + env +
                        " was unexpected. Expecting " + env_ns(version) + ".");
    // No header entry is understood: one that must be, for this receiver,
    // refuses the request.
    for (auto h : header_node.children()) {
      if (h.type() != pugi::node_element) continue;
      // An entry that names no actor or role is meant for the final receiver, which is this
      // server, so for_us starts as true and another address clears it.
      bool must = false, for_us = true;
      for (auto a : h.attributes()) {
        std::string_view an = local_name(a.name());
        // The prefix still has its colon: soap:mustUnderstand splits into "soap:" and
        // "mustUnderstand". The colon is cut off below to form the declaration name xmlns:soap,
        // which is then looked up from the header entry outwards, so the nearest declaration
        // counts.
        std::string_view prefix(a.name(), std::string_view(a.name()).size() - an.size());
        pugi::xml_node probe = h;  // the attribute's namespace, from its prefix
        std::string ans;
        if (!prefix.empty()) {
          std::string decl = "xmlns:" + std::string(prefix.substr(0, prefix.size() - 1));
          for (auto n = probe; n; n = n.parent())
            if (auto d = n.attribute(decl.c_str())) {
              ans = d.value();
              break;
            }
        }
        // An attribute without a prefix has no namespace in XML, so it leaves `ans` empty and is
        // skipped here like one from a foreign namespace.
        if (ans != env) continue;
        if (an == "mustUnderstand"sv) must = a.value() == "1"sv || a.value() == "true"sv;
        if ((an == "actor"sv && version == Soap::V11 &&
             a.value() != "http://schemas.xmlsoap.org/soap/actor/next"sv) ||
            (an == "role"sv && version == Soap::V12 &&
             a.value() != "http://www.w3.org/2003/05/soap-envelope/role/next"sv &&
             a.value() != "http://www.w3.org/2003/05/soap-envelope/role/ultimateReceiver"sv))
          for_us = false;
      }
      if (must && for_us)
        return refuse(FaultCode::MustUnderstand,
                      "SOAP header " + std::string(local_name(h.name())) + " was not understood.");
    }
    if (!opnode || r.operation != op->name || r.operation_ns != options.target_namespace)
      return refuse(FaultCode::Client,
                    "Server was unable to read request. ---> There is an error in XML document. "
                    "---> <" + r.operation + " xmlns='" + r.operation_ns + "'> was not expected.");
    auto params = read_params(*op, opnode);
    if (auto* refusal = std::get_if<Refusal>(&params)) return refuse(refusal->code, refusal->text);

    // Taken after all the checks, so a refused request does not use up one of a scenario's limited
    // uses.
    auto sc = take_scenario(op->name);
    if (sc && sc->kind == ScenarioKind::Delay) pause_ms(sc->number);
    if (apply_failure(sc, res, version)) return;
    Outcome out;
    // A failing state file or an unreadable number in a setting throws out of perform(). It
    // becomes a Server fault, so the client still receives a SOAP answer.
    try {
      out = perform(*op, std::get<Params>(params));
    } catch (const std::exception& e) {
      out.fault = e.what();
    }
    if (out.fault) return refuse(FaultCode::Server, "Server was unable to process request. ---> " + *out.fault);
    res.status = 200;
    res.set_content(response_for(*op, out.result, sc, version), content_type_of(version));
  }
};

// ================================================================ Server
Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The listening thread refers to Impl and must have ended before Impl is destroyed. Destroying a
// std::thread that is still joinable would also terminate the process.
Server::~Server() { stop(); }

// Returns true when the server already runs. On failure it returns false and error() holds the
// reason; a failure to open the state file is caught here and does not reach the caller as an
// exception.
bool Server::start() {
  Impl& d = *impl_;
  if (d.running) return true;
  try {
    std::lock_guard lock(d.mutex);
    d.opened();
  } catch (const std::exception& e) {
    d.error = e.what();
    return false;
  }
  // The service's path in any case, as the server of the real service
  // takes it.
  std::string path_pattern;
  // Turns the path into a regular expression, because the library matches routes by pattern: "a.b"
  // becomes [aA]\.[bB]. The dot is escaped so that it does not stand for any character.
  for (char c : std::string_view(kServicePath)) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      path_pattern += "["s + static_cast<char>(std::tolower(c)) + static_cast<char>(std::toupper(c)) + "]";
    else if (c == '.')
      path_pattern += "\\.";
    else
      path_pattern += c;
  }
  d.http.Get(path_pattern, [&d](const httplib::Request& q, httplib::Response& s) {
    d.handle_get(q, s);
  });
  d.http.Post(path_pattern, [&d](const httplib::Request& q, httplib::Response& s) {
    d.handle_post(q, s);
  });
  d.http.set_keep_alive_max_count(100);
  d.http.set_tcp_nodelay(true);
  // Port 0 lets the system choose a free port, so several servers can run at once; port() and
  // service_url() then give the chosen one.
  if (d.options.port == 0) {
    d.port = d.http.bind_to_any_port(d.options.bind_host);
  } else {
    d.port = d.http.bind_to_port(d.options.bind_host, d.options.port) ? d.options.port : -1;
  }
  if (d.port <= 0) {
    d.error = "cannot listen on " + d.options.bind_host + ":" + std::to_string(d.options.port);
    return false;
  }
  {
    std::lock_guard lock(d.wait_mutex);
    d.stopping = false;
  }
  d.running = true;
  d.thread = std::thread([&d] { d.http.listen_after_bind(); });
  // A stop() before the listening loop runs would be lost: wait for it.
  for (int i = 0; i < 5000 && !d.http.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// The order matters. Delayed requests are woken first, then the listener is closed, then the idle
// connections are shut down, and the join comes last, since it returns when the workers have
// finished. Shutting down connections before the listener closed would leave room for a new one to
// arrive and hold up the join.
void Server::stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  {
    std::lock_guard lock(d.wait_mutex);
    d.stopping = true;
  }
  d.wait_cv.notify_all();
  d.http.stop();  // no connection is accepted after this
  end_accepted_connections(d.port);
  if (d.thread.joinable()) d.thread.join();
  d.running = false;
}

bool Server::running() const { return impl_->running; }
int Server::port() const { return impl_->port; }
const std::string& Server::error() const { return impl_->error; }
// Useful after a successful start(): until then the port part is 0.
std::string Server::service_url() const {
  return "http://" + impl_->options.bind_host + ":" + std::to_string(impl_->port) + kServicePath;
}


// nullopt stores NULL, and GetVorelVersion then answers without a result. The row stays in place,
// so reopening the file does not bring back the schema's default version.
void Server::set_required_version(const std::optional<std::string>& v) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("INSERT OR REPLACE INTO central_settings(key, value) VALUES "
                    "('required_version', ?)",
                    {opt_bind(v)});
}

std::optional<std::string> Server::required_version() {
  std::lock_guard lock(impl_->mutex);
  impl_->opened();
  return impl_->setting("required_version");
}

// Replaces the whole list, and the assignments go with it: offices that had a server must ask
// again. Their lowest id is served first, so the order of the argument is the order of assignment.
void Server::set_servers(const std::vector<std::pair<std::string, int>>& servers) {
  std::lock_guard lock(impl_->mutex);
  Db& db = impl_->opened();
  db.run("DELETE FROM central_servers");
  for (const auto& [h, p] : servers)
    db.run("INSERT INTO central_servers(host, port) VALUES (?, ?)", {h, int64_t{p}});
}

void Server::add_server(const std::string& host, int port) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("INSERT INTO central_servers(host, port) VALUES (?, ?)", {host, int64_t{port}});
}

std::vector<SyncServer> Server::servers() {
  std::lock_guard lock(impl_->mutex);
  std::vector<SyncServer> out;
  impl_->opened().run("SELECT host, port, assigned_to FROM central_servers ORDER BY id", {},
                    [&](sqlite3_stmt* st) {
                      out.push_back({col_text(st, 0).value_or(""),
                                     static_cast<int>(col_int(st, 1).value_or(0)),
                                     col_text(st, 2)});
                    });
  return out;
}

// Adds a ticket without looking for an earlier one of the same office, and returns its number. A
// ghost holds a place in the queue but is not found under its office name.
int64_t Server::enqueue(const std::string& commno, bool ghost) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened();
  return impl_->enqueue(commno, ghost);
}

// Shows the table as it stands. Expired tickets are removed by the service calls and not here, so
// one can still be listed after its time has run out.
std::vector<QueueEntry> Server::queue() {
  std::lock_guard lock(impl_->mutex);
  std::vector<QueueEntry> out;
  impl_->opened().run("SELECT ticket, commno, ghost FROM central_queue ORDER BY ticket", {},
                    [&](sqlite3_stmt* st) {
                      out.push_back({col_int(st, 0).value_or(0), col_text(st, 1).value_or(""),
                                     col_int(st, 2).value_or(0) != 0});
                    });
  return out;
}

// The number of ghosts that leave the queue at each GetSortId poll; 0 or less keeps them in place.
void Server::set_queue_advance_per_poll(int n) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("INSERT OR REPLACE INTO central_settings(key, value) VALUES "
                    "('advance_per_poll', ?)",
                    {std::to_string(n)});
}

void Server::set_ticket_expiry_ms(int64_t ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("INSERT OR REPLACE INTO central_settings(key, value) VALUES "
                      "('ticket_expiry_ms', ?)",
                      {std::to_string(ms)});
}

// A nullopt offset makes the service answer null for the office. To return to the acknowledged
// progress, or "0", use clear_offset(), which removes the row.
void Server::set_offset(const std::string& commno, std::optional<int64_t> offset) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("INSERT OR REPLACE INTO central_offsets(commno, offset) VALUES (?, ?)",
                    {commno, opt_bind(offset)});
}

void Server::clear_offset(const std::string& commno) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("DELETE FROM central_offsets WHERE commno = ?", {commno});
}

std::vector<ErrorReport> Server::error_reports() {
  std::lock_guard lock(impl_->mutex);
  std::vector<ErrorReport> out;
  impl_->opened().run("SELECT commno, code, text FROM central_errors ORDER BY id", {},
                    [&](sqlite3_stmt* st) {
                      out.push_back({col_text(st, 0), col_int(st, 1), col_text(st, 2)});
                    });
  return out;
}

std::vector<QualityReport> Server::quality_reports() {
  std::lock_guard lock(impl_->mutex);
  std::vector<QualityReport> out;
  impl_->opened().run("SELECT commno, quality, lexical FROM central_quality ORDER BY id", {},
                    [&](sqlite3_stmt* st) {
                      std::optional<double> q = col_double(st, 1);
                      // The text as it travelled wins over the REAL column, which holds NULL for a
                      // NaN and loses the sign of -0. Rows without that text keep the number from
                      // the column.
                      if (auto lexical = col_text(st, 2)) q = pb::soapwire::parse_double(*lexical);
                      out.push_back({col_text(st, 0), q});
                    });
  return out;
}

// One scenario per key, so a new one replaces the old together with its remaining count. The key
// is an operation name, "wsdl" for GET requests, or "*" for operations without an entry of their
// own.
void Server::set_scenario(const std::string& operation, const Scenario& s) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run(
      "INSERT OR REPLACE INTO central_scenarios(operation, kind, text, number, times) "
      "VALUES (?, ?, ?, ?, ?)",
      {operation, std::string(to_string(s.kind)), opt_bind(s.text), s.number, int64_t{s.times}});
}

void Server::clear_scenario(const std::string& operation) {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("DELETE FROM central_scenarios WHERE operation = ?", {operation});
}

void Server::clear_scenarios() {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("DELETE FROM central_scenarios");
}

std::vector<RecordedRequest> Server::requests() {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  impl_->opened().run(
      "SELECT id, method, target, soapaction, operation, operation_ns, child_nodes, fields, body, "
      "has_soapaction, content_type FROM central_requests ORDER BY id",
      {}, [&](sqlite3_stmt* st) {
        RecordedRequest r;
        r.id = col_int(st, 0).value_or(0);
        r.method = col_text(st, 1).value_or("");
        r.target = col_text(st, 2).value_or("");
        r.soapaction = col_text(st, 3).value_or("");
        r.operation = col_text(st, 4).value_or("");
        r.operation_ns = col_text(st, 5).value_or("");
        r.operation_child_nodes = static_cast<int>(col_int(st, 6).value_or(0));
        // Parses without exceptions: unreadable JSON gives a value that is not an array, and the
        // request is returned without fields instead of failing the whole list.
        auto j = nlohmann::json::parse(col_text(st, 7).value_or("[]"), nullptr, false);
        if (j.is_array())
          for (const auto& f : j) {
            RequestField rf;
            rf.name = f.value("name", "");
            // A stored null leaves the value absent, which is how a nil parameter is told from an
            // empty one.
            if (f.contains("value") && f["value"].is_string()) rf.value = f["value"].get<std::string>();
            rf.ns = f.value("ns", "");
            r.fields.push_back(std::move(rf));
          }
        r.body = col_text(st, 8).value_or("");
        r.has_soapaction = col_int(st, 9).value_or(0) != 0;
        r.content_type = col_text(st, 10).value_or("");
        out.push_back(std::move(r));
      });
  return out;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->opened().run("DELETE FROM central_requests");
}

int64_t Server::connections() {
  std::lock_guard lock(impl_->peers_mutex);
  return static_cast<int64_t>(impl_->peers.size());
}

void Server::clear_connections() {
  std::lock_guard lock(impl_->peers_mutex);
  impl_->peers.clear();
}

// ============================================================ options
std::string apply_option(Server& server, const std::string& name, const std::string& value) {
  // Returns an empty string on success and otherwise a message for the user. The numbers are
  // converted by functions that throw on bad input, and the handler at the end turns that, like a
  // failing state file, into a message with the option and its value.
  try {
    if (name == "--version") {
      if (value == "null") server.set_required_version(std::nullopt);
      else server.set_required_version(value);
    } else if (name == "--server") {
      // Splits at the last colon, so a host that contains colons itself stays whole. A missing
      // colon or an empty host is refused.
      auto c = value.rfind(':');
      if (c == std::string::npos || c == 0) return "--server wants host:port";
      server.add_server(value.substr(0, c), std::stoi(value.substr(c + 1)));
    } else if (name == "--offset") {
      auto e = value.find('=');
      if (e == std::string::npos) return "--offset wants commno=N or commno=null";
      std::string v = value.substr(e + 1);
      server.set_offset(value.substr(0, e),
                        v == "null" ? std::nullopt : std::optional<int64_t>(std::stoll(v)));
    } else if (name == "--queue") {
      server.enqueue(value, false);
    } else if (name == "--ghosts") {
      int n = std::stoi(value);
      // With a value of 3 this queues the ghosts ~1, ~2 and ~3. They stand ahead of offices that
      // ask later and leave through --advance, not by expiry.
      for (int i = 0; i < n; ++i) server.enqueue("~" + std::to_string(i + 1), true);
    } else if (name == "--advance") {
      server.set_queue_advance_per_poll(std::stoi(value));
    } else if (name == "--ticket-expiry") {
      auto seconds = pb::soapwire::parse_double(value);
      // Written as "not above 0" so that NaN, for which every comparison is false, is refused too.
      // A value of 1.5 passes and is stored as 1500 ms.
      if (!seconds || !(*seconds > 0) || *seconds > 86400)
        return "--ticket-expiry wants a number of seconds above 0, up to 86400";
      server.set_ticket_expiry_ms(static_cast<int64_t>(*seconds * 1000));
    } else if (name == "--scenario") {
      // op=kind[:number][:text]
      auto e = value.find('=');
      if (e == std::string::npos) return "--scenario wants op=kind[:number][:text]";
      std::string op = value.substr(0, e), rest = value.substr(e + 1);
      std::string kind = rest.substr(0, rest.find(':'));
      auto k = scenario_kind_from(kind);
      if (!k) return "unknown scenario kind: " + kind;
      Scenario s;
      s.kind = *k;
      // Splits at the first two colons, so the text may contain more of them.
      // "http_error:503:busy" gives number 503 and text "busy"; "answer::-1" leaves the number at
      // its default and gives the text "-1"; "delay:200" sets no text. The number of uses cannot
      // be given here and keeps the default of Scenario.
      if (auto c = rest.find(':'); c != std::string::npos) {
        std::string tail = rest.substr(c + 1);
        auto c2 = tail.find(':');
        std::string num = tail.substr(0, c2);
        if (!num.empty()) s.number = std::stoll(num);
        if (c2 != std::string::npos) s.text = tail.substr(c2 + 1);
      }
      server.set_scenario(op, s);
    } else {
      return "unknown option: " + name;
    }
  } catch (const std::exception& e) {
    return name + " " + value + ": " + e.what();
  }
  return "";
}

}  // namespace central_stub
