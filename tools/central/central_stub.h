// The central-service stand-in: serves SyncServices at
// "/syncservice/syncservices.asmx", path and query matched without regard to
// case as the server of the real service does (GET ?wsdl: the WSDL 1.1
// description with the ports SyncServicesSoap (SOAP 1.1) and
// SyncServicesSoap12 (SOAP 1.2), named as the framework that hosts the real
// service names them; POST: the ten operations, document/literal, SOAP 1.1
// under text/xml and SOAP 1.2 under application/soap+xml), keeps its state in
// one SQLite file and records every request it receives so that tests can
// check the wire.
//
// It refuses what that framework refuses, with its fault codes: a missing or
// unknown SOAPAction, a body element that is not the action's operation,
// malformed XML and parameter values that are not of their XML Schema type
// are Client faults (Sender in SOAP 1.2); an envelope of the other SOAP
// version is a VersionMismatch, and a header entry that must be understood a
// MustUnderstand fault (it understands none). A parameter element that is not
// in the target namespace is not the parameter: it is skipped, and the
// parameter counts as absent (a string reads as null, a number as 0).
//
// State (all in the state file, tables central_*):
//   required version (GetVorelVersion), the synchronisation servers and the
//   office each is assigned to (given back by DeleteHostCon), the queue
//   (tickets in order; the number of offices ahead of a ticket falls as
//   offices leave or are served), each office's central offset
//   (GetSyncOffset), the error reports and quality scores received, the
//   scenarios and the request record.
//
// The queue: a ticket whose office has not asked about it (GetServerPort,
// GetSortId, GetSyncServer) for the ticket expiry (a setting, one minute
// unless set) is dropped, so that an office that went away without leaving
// the queue holds nobody up; an office that comes back while it holds a
// ticket gets a free server when nobody is ahead of it.
//
// A scenario makes one operation ("wsdl" for the description, "*" for every
// operation) answer otherwise than normally; it applies `times` times (or
// always when times < 0). Some of them (nil, absent or empty where the
// description forbids it, malformed) are answers that are invalid against
// the stand-in's own description, for tests of the client only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace central_stub {

inline constexpr const char* kServicePath = "/syncservice/syncservices.asmx";

enum class ScenarioKind {
  Fault,       // a SOAP fault (HTTP 500) with `text` as its faultstring
  HttpError,   // HTTP status `number` (default 500) with a plain-text body
  Delay,       // answer normally after `number` milliseconds
  Malformed,   // a body that is not well-formed XML (`text` when given)
  Answer,      // the result element holds `text` (written escaped)
  Nil,         // the result element is xsi:nil (test only: no result is nillable)
  Absent,      // the response element holds no result element (test only for a long)
  Empty,       // the result element is empty (test only for a long)
  NoPort,      // wsdl only: a description whose ports are SOAP 1.2 and HTTP GET only
  NotWsdl,     // wsdl only: well-formed XML that is no WSDL description
};
// "fault", "http_error", "delay", "malformed", "answer", "nil", "absent",
// "empty", "noport", "notwsdl".
const char* to_string(ScenarioKind k);
std::optional<ScenarioKind> scenario_kind_from(const std::string& name);

struct Scenario {
  ScenarioKind kind = ScenarioKind::Fault;
  std::optional<std::string> text;
  int64_t number = 0;
  int times = -1;  // < 0: always
};

struct RequestField {
  std::string name;                  // local name
  std::optional<std::string> value;  // nullopt: xsi:nil
  std::string ns = {};               // the namespace of its name
};
struct RecordedRequest {
  int64_t id = 0;
  std::string method;      // "GET" / "POST"
  std::string target;      // path and query
  std::string soapaction;  // SOAPAction (or SOAP 1.2 action) without its quotes; "" when none
  bool has_soapaction = false;  // whether the request named one at all
  std::string content_type;
  std::string operation;   // local name of the body's element ("" for GET)
  std::string operation_ns;  // its namespace
  int operation_child_nodes = 0;  // child nodes of the operation element
  std::vector<RequestField> fields;
  std::string body;
};

struct ErrorReport {
  std::optional<std::string> commno;
  std::optional<int64_t> code;
  std::optional<std::string> text;
};
struct QualityReport {
  std::optional<std::string> commno;
  std::optional<double> quality;  // as received: NaN, infinities and -0.0 included
};
struct SyncServer {
  std::string host;
  int port = 0;
  std::optional<std::string> assigned_to;
};
struct QueueEntry {
  int64_t ticket = 0;
  std::string commno;
  bool ghost = false;  // another office, served by the stand-in itself
};

inline constexpr int64_t kDefaultTicketExpiryMs = 60000;

struct Options {
  std::string state_file;           // required
  std::string bind_host = "127.0.0.1";
  int port = 0;                     // 0: an ephemeral port
  std::string target_namespace = "http://tempuri.org/";
};

class State;  // the state file

class Server {
 public:
  explicit Server(Options options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening in a thread of its own. Returns false (with error())
  // when the state file cannot be opened or the port cannot be bound.
  bool start();
  void stop();
  bool running() const;
  int port() const;
  const std::string& error() const;
  // "http://127.0.0.1:PORT/syncservice/syncservices.asmx"
  std::string service_url() const;

  // ---- state, also settable while the server runs
  void set_required_version(const std::optional<std::string>& v);
  std::optional<std::string> required_version();
  // Replaces the list of synchronisation servers (all free).
  void set_servers(const std::vector<std::pair<std::string, int>>& servers);
  void add_server(const std::string& host, int port);
  std::vector<SyncServer> servers();
  // Puts an office (or, with ghost, another office that the stand-in
  // serves itself) at the end of the queue; returns its ticket.
  int64_t enqueue(const std::string& commno, bool ghost = false);
  std::vector<QueueEntry> queue();
  // Ghost offices ahead of a ticket that one GetSortId call serves (0: the
  // queue only moves when offices leave or are served by a server).
  void set_queue_advance_per_poll(int n);
  // How long a ticket lasts after its office last asked about it (ghost
  // offices' tickets do not expire).
  void set_ticket_expiry_ms(int64_t ms);
  // The central offset of an office; nullopt: the service answers nil. An
  // office without one answers the progress that the synchronisation server
  // stand-in acknowledged for it (its table sync_state in the same state
  // file), or 0.
  void set_offset(const std::string& commno, std::optional<int64_t> offset);
  void clear_offset(const std::string& commno);
  std::vector<ErrorReport> error_reports();
  std::vector<QualityReport> quality_reports();

  // ---- scenarios
  void set_scenario(const std::string& operation, const Scenario& s);
  void clear_scenario(const std::string& operation);
  void clear_scenarios();

  // ---- the request record
  std::vector<RecordedRequest> requests();
  void clear_requests();
  // How many client connections (told apart by the client's address and
  // port) have brought requests since the start or the last
  // clear_connections(), whether or not they are still open.
  int64_t connections();
  void clear_connections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Applies command-line style settings to a server ("--version V",
// "--server host:port", "--offset commno=N|null", "--queue commno",
// "--ghosts N", "--advance N", "--ticket-expiry SECONDS",
// "--scenario op=kind[:number][:text]").
// Returns an error text, or "" when every option was understood.
std::string apply_option(Server& server, const std::string& name, const std::string& value);

}  // namespace central_stub
