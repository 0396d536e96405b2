#include "platform/soap/soap.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>

#include "platform/ascii.h"
#include "platform/blocking.h"

using namespace std::literals;

namespace pb {

// --------------------------------------------------------------- settings
namespace {

std::mutex settings_mutex;
SoapSettings current_settings;

long bounded(long ms) { return std::clamp(ms, kSoapMinTimeoutMs, kSoapMaxTimeoutMs); }

// libcurl, loaded at the first exchange rather than with the program: it
// brings some thirty libraries of its own (TLS, LDAP, Kerberos, SSH ...),
// whose loading every start of the host would otherwise pay, also when it
// makes no call to the service.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why it could not be loaded; "" when it is
};

template <class F>
bool bind_symbol(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

Curl load_curl() {
  Curl c;
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    c.error = std::string("the HTTP library cannot be loaded: ") + (why ? why : "libcurl.so.4");
    return c;
  }
  // Never unloaded: the kept connections live until the program ends.
  const bool bound = bind_symbol(lib, "curl_global_init", c.global_init) &&
                     bind_symbol(lib, "curl_easy_init", c.easy_init) &&
                     bind_symbol(lib, "curl_easy_cleanup", c.easy_cleanup) &&
                     bind_symbol(lib, "curl_easy_setopt", c.setopt) &&
                     bind_symbol(lib, "curl_easy_perform", c.perform) &&
                     bind_symbol(lib, "curl_easy_getinfo", c.getinfo) &&
                     bind_symbol(lib, "curl_easy_strerror", c.strerror) &&
                     bind_symbol(lib, "curl_slist_append", c.slist_append) &&
                     bind_symbol(lib, "curl_slist_free_all", c.slist_free_all);
  if (!bound) {
    c.error = "the HTTP library libcurl.so.4 lacks a function of its interface";
    return c;
  }
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c.error = "the HTTP library cannot start";
  return c;
}

// libcurl, loaded and started once; check error before use.
const Curl& curl() {
  static const Curl c = load_curl();
  return c;
}

// No answer of the service comes near this; a larger one is refused rather
// than held in memory.
constexpr size_t kMaxAnswerBytes = 16u << 20;

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxAnswerBytes) return 0;  // ends the transfer
  body->append(data, size * n);
  return size * n;
}

// Kept-alive connections. Each easy handle keeps the connections of its
// exchanges open for the next one (libcurl's connection cache of the
// handle), so the handles outlive the exchanges: an exchange takes an idle
// one (or a new one when none is idle) and gives it back when it is done.
// A handle serves one exchange at a time, whatever thread runs it; two
// exchanges at once each have their own. The description fetch of an event,
// its call and the events after it thus share one TCP connection while the
// peer keeps it open.
//
// When the peer has closed a kept connection (its idle time-out, or an
// answer with "Connection: close"), libcurl notices before it sends and
// opens a new connection. Should a reused connection fail after the request
// went out but before any byte of the answer came back, libcurl sends the
// request once more on a new connection, taking it for a connection that the
// peer closed as idle while the request was on its way. A request whose
// answer had begun, or one on a new connection, is never sent again; the
// exchange fails as it did before. (A peer that read a request and then
// dropped the kept connection without a byte of answer would get it twice:
// harmless for the reads and the releases of the service, a second report
// for UpdateQuality and uploadSysncError.) A connection idle longer than
// kMaxIdleSeconds is not reused, well inside the idle time-out of the usual
// servers, so that the race with a peer closing it as idle stays rare.
constexpr long kMaxIdleSeconds = 4;
constexpr size_t kMaxIdleHandles = 4;

class HandlePool {
 public:
  ~HandlePool() {
    for (CURL* h : idle_) curl().easy_cleanup(h);
  }
  // A handle with the options that every exchange shares set; nullptr when
  // libcurl cannot make one. libcurl is loaded.
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    CURL* h = curl().easy_init();
    if (h) {
      const Curl& api = curl();
      // Only http and https, no redirects, no proxy.
      api.setopt(h, CURLOPT_NOSIGNAL, 1L);
      api.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
      api.setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
      api.setopt(h, CURLOPT_PROXY, "");
      api.setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
      api.setopt(h, CURLOPT_WRITEFUNCTION, collect);
    }
    return h;
  }
  void give_back(CURL* h) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(h);
      return;
    }
    curl().easy_cleanup(h);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

HandlePool& handle_pool() {
  static HandlePool pool;
  return pool;
}

// A handle of the pool for one exchange; libcurl is loaded.
struct PooledHandle {
  CURL* h = handle_pool().take();
  curl_slist* headers = nullptr;
  PooledHandle() = default;
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (h) {
      // The handle keeps the options that every exchange sets again, but
      // must not point at this exchange's headers, body, answer buffer or
      // error buffer once they are gone.
      curl().setopt(h, CURLOPT_HTTPHEADER, nullptr);
      curl().setopt(h, CURLOPT_POSTFIELDS, nullptr);
      curl().setopt(h, CURLOPT_WRITEDATA, nullptr);
      curl().setopt(h, CURLOPT_ERRORBUFFER, nullptr);
      handle_pool().give_back(h);
    }
    if (headers) curl().slist_free_all(headers);
  }
};

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string content_type;  // of the answer; "" when it named none
  std::string error;
};

// One blocking HTTP exchange: GET when `post_body` is null, POST otherwise,
// on a handle of the pool (only http and https, no redirects, no proxy).
HttpResult perform_exchange(const std::string& url, const std::string* post_body,
                           const std::vector<std::string>& headers, long connect_ms,
                           long total_ms) {
  HttpResult r;
  const Curl& api = curl();
  if (!api.error.empty()) {
    r.code = CURLE_FAILED_INIT;
    r.error = api.error;
    return r;
  }
  PooledHandle c;
  if (!c.h) {
    r.code = CURLE_FAILED_INIT;
    r.error = "curl_easy_init failed";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  api.setopt(c.h, CURLOPT_URL, url.c_str());
  api.setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
  api.setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, bounded(connect_ms));
  api.setopt(c.h, CURLOPT_TIMEOUT_MS, bounded(total_ms));
  api.setopt(c.h, CURLOPT_WRITEDATA, &r.body);
  for (const auto& h : headers) c.headers = api.slist_append(c.headers, h.c_str());
  if (post_body) {
    api.setopt(c.h, CURLOPT_POST, 1L);
    api.setopt(c.h, CURLOPT_POSTFIELDS, post_body->data());
    api.setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    api.setopt(c.h, CURLOPT_HTTPGET, 1L);
  }
  if (c.headers) api.setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  r.code = api.perform(c.h);
  if (r.code != CURLE_OK) {
    r.error = errbuf[0] ? errbuf : api.strerror(r.code);
    return r;
  }
  api.getinfo(c.h, CURLINFO_RESPONSE_CODE, &r.status);
  char* content_type = nullptr;
  api.getinfo(c.h, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type) r.content_type = content_type;
  return r;
}

// The exchange as a blocking call: the caller waits for it while the windows
// on screen keep repainting (platform/blocking.h).
HttpResult http_exchange(const std::string& url, const std::string* post_body,
                         const std::vector<std::string>& headers, long connect_ms, long total_ms) {
  return pb::blocking([&] { return perform_exchange(url, post_body, headers, connect_ms, total_ms); });
}

// White space that stands alone between two pieces of a result (a comment
// or a CDATA section around it) belongs to the result, so it is kept.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

bool name_is(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && soapwire::local_name(n.name()) == local;
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view local) {
  for (auto c : parent.children())
    if (name_is(c, local)) return c;
  return {};
}

// The first element below `parent`, in document order, with that local name.
// Walks the tree without recursion, so that no answer can exhaust the stack.
pugi::xml_node descendant_named(const pugi::xml_node& parent, std::string_view local) {
  pugi::xml_node n = parent.first_child();
  while (n && n != parent) {
    if (n.type() == pugi::node_element) {
      if (name_is(n, local)) return n;
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
    }
    while (n != parent && !n.next_sibling()) n = n.parent();
    if (n != parent) n = n.next_sibling();
  }
  return {};
}

// Whether some element of the document lies deeper than `limit` levels.
bool nested_deeper_than(const pugi::xml_document& doc, int limit) {
  int depth = 0;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.first_child()) {
      if (++depth > limit) return true;
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
      if (n == doc) return false;
    }
    if (n) n = n.next_sibling();
  }
  return false;
}

bool is_nil(const pugi::xml_node& n) {
  for (auto a : n.attributes()) {
    if (soapwire::local_name(a.name()) != "nil"sv) continue;
    std::string_view v = a.value();
    if (v == "true"sv || v == "1"sv) return true;
  }
  return false;
}

}  // namespace

SoapSettings soap_settings() {
  std::lock_guard lock(settings_mutex);
  return current_settings;
}

void set_soap_settings(const SoapSettings& s) {
  std::lock_guard lock(settings_mutex);
  current_settings = s;
}

void reset_soap_settings() { set_soap_settings(SoapSettings{}); }

// ------------------------------------------------------ wire helpers
namespace soapwire {

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#xD;"; break;
      case '\t':
      case '\n': out += ch; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          if (c == 0x7F) {
            out += "&#x7F;";
            break;
          }
          throw soapexception("a control character cannot travel in an XML message");
        }
        out += ch;
    }
  }
  return out;
}

std::string lexical_int(int64_t v) { return std::to_string(v); }

std::string lexical_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // "1e+20" is a valid xsd:double; write the exponent mark in upper case as
  // the schema's canonical form does.
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

std::string request_envelope(const std::string& target_namespace, const std::string& operation,
                             const std::vector<Field>& fields) {
  std::string x;
  x.reserve(512);
  x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  x += "<soap:Envelope xmlns:xsi=\"";
  x += kXsiNs;
  x += "\" xmlns:xsd=\"";
  x += kXsdNs;
  x += "\" xmlns:soap=\"";
  x += kEnvelopeNs;
  x += "\"><soap:Body><";
  x += operation;
  x += " xmlns=\"";
  x += xml_escape(target_namespace);
  x += "\"";
  if (fields.empty()) {
    x += " />";
  } else {
    x += ">";
    for (const auto& f : fields) {
      x += "<";
      x += f.name;
      if (!f.lexical) {
        x += " xsi:nil=\"true\" />";
        continue;
      }
      x += ">";
      x += xml_escape(*f.lexical);
      x += "</";
      x += f.name;
      x += ">";
    }
    x += "</";
    x += operation;
    x += ">";
  }
  x += "</soap:Body></soap:Envelope>";
  return x;
}

}  // namespace soapwire

// ------------------------------------------------------------ the proxy

namespace {
std::atomic<int64_t> live_proxies{0};
}

int64_t syncservicessoap::live_instances() { return live_proxies.load(); }

syncservicessoap::syncservicessoap(std::string url, SoapSettings settings)
    : url_(std::move(url)), settings_(std::move(settings)) {
  ++live_proxies;
  s0 = settings_.target_namespace;
  target_namespace = settings_.target_namespace;
}

syncservicessoap::~syncservicessoap() { --live_proxies; }

std::optional<std::string> syncservicessoap::call(const std::string& operation,
                                                  const std::vector<Param>& params,
                                                  bool has_result) {
  std::vector<soapwire::Field> fields;
  fields.reserve(params.size());
  for (const auto& p : params) fields.push_back({p.name, p.lexical});
  const std::string body = soapwire::request_envelope(target_namespace, operation, fields);
  const std::string action = target_namespace + operation;
  std::vector<std::string> headers = {
      "Content-Type: text/xml; charset=utf-8",
      "SOAPAction: \"" + action + "\"",
      "Expect:",
  };
  HttpResult r = http_exchange(url_, &body, headers, settings_.connect_timeout_ms,
                               settings_.total_timeout_ms);
  if (r.code != CURLE_OK)
    throw soapexception(operation + ": no answer from the service: " + r.error);
  return soapwire::read_answer(operation, r.status, r.body, has_result, r.content_type);
}

std::optional<std::string> soapwire::read_answer(const std::string& operation, long http_status,
                                                 std::string_view answer, bool has_result,
                                                 std::string_view content_type) {
  soapwire::Decoded text = soapwire::decode_xml(answer, content_type);
  pugi::xml_document doc;
  pugi::xml_parse_result parsed;
  if (text.text)
    parsed = doc.load_buffer(text.text->data(), text.text->size(), kParseOptions,
                             pugi::encoding_utf8);
  if (parsed && nested_deeper_than(doc, kMaxAnswerDepth))
    throw soapexception(operation + ": the answer is nested more than " +
                        std::to_string(kMaxAnswerDepth) + " levels deep");
  pugi::xml_node envelope = doc.document_element();
  bool is_envelope = parsed && name_is(envelope, "Envelope") &&
                     soapwire::namespace_of(envelope) == soapwire::kEnvelopeNs;
  pugi::xml_node body_node = is_envelope ? child_named(envelope, "Body") : pugi::xml_node();
  if (body_node) {
    if (auto fault = child_named(body_node, "Fault")) {
      std::string t = soapwire::simple_content(child_named(fault, "faultstring")).value_or("");
      throw soapexception(operation + ": the service answered with a fault: " + t);
    }
  }
  if (http_status < 200 || http_status >= 300)
    throw soapexception(operation + ": HTTP status " + std::to_string(http_status));
  if (!text.text) throw soapexception(operation + ": the answer cannot be read: " + text.error);
  if (!parsed) throw soapexception(operation + ": the answer is not well-formed XML");
  if (!body_node) throw soapexception(operation + ": the answer is not a SOAP 1.1 envelope");
  pugi::xml_node response = child_named(body_node, operation + "Response");
  if (!response) throw soapexception(operation + ": the answer holds no " + operation + "Response");
  if (!has_result) return std::nullopt;
  pugi::xml_node result = descendant_named(response, operation + "Result");
  if (!result || is_nil(result)) return std::nullopt;
  std::optional<std::string> value = soapwire::simple_content(result);
  if (!value) throw soapexception(operation + ": the result element is not a simple value");
  return value;
}

namespace {
std::optional<std::string> lex(const String& s) { return s.opt(); }
std::optional<std::string> lex(const Long& v) {
  if (v.is_null()) return std::nullopt;
  return soapwire::lexical_int(v.value());
}
std::optional<std::string> lex(const LongLong& v) {
  if (v.is_null()) return std::nullopt;
  return soapwire::lexical_int(v.value());
}
std::optional<std::string> lex(const Double& v) {
  if (v.is_null()) return std::nullopt;
  return soapwire::lexical_double(v.value());
}
}  // namespace

void syncservicessoap::deletehostcon(const String& commno) {
  call("DeleteHostCon", {{"commno", lex(commno)}}, false);
}

void syncservicessoap::deletesortcon(const String& commno) {
  call("DeleteSortCon", {{"commno", lex(commno)}}, false);
}

String syncservicessoap::getvorelversion() { return String(call("GetVorelVersion", {}, true)); }

String syncservicessoap::getserverport(const String& commno) {
  return String(call("GetServerPort", {{"commno", lex(commno)}}, true));
}

String syncservicessoap::getsortid(const Long& sort_id) {
  return String(call("GetSortId", {{"sort_id", lex(sort_id)}}, true));
}

LongLong syncservicessoap::getsyncoffset(const String& commno) {
  auto text = call("GetSyncOffset", {{"commno", lex(commno)}}, true);
  if (!text) return null;
  auto v = soapwire::parse_long(*text);
  if (!v) throw soapexception("GetSyncOffset: the result is not an xsd:long: " + *text);
  return LongLong(*v);
}

String syncservicessoap::getsyncserver(const String& commno) {
  return String(call("GetSyncServer", {{"commno", lex(commno)}}, true));
}

void syncservicessoap::refreshhostcon() { call("RefreshHostCon", {}, false); }

String syncservicessoap::updatequality(const String& commno, const Double& quality) {
  updatequality_request = {commno, quality};
  return String(
      call("UpdateQuality", {{"commno", lex(commno)}, {"quality", lex(quality)}}, true));
}

void syncservicessoap::uploadsysncerror(const String& commno, const LongLong& code,
                                        const String& is_syncerror) {
  uploadsysncerror_request = {commno, code, is_syncerror};
  call("uploadSysncError",
       {{"commno", lex(commno)}, {"code", lex(code)}, {"is_syncerror", lex(is_syncerror)}},
       false);
}

// -------------------------------------------------------- the connection

soapconnection::soapconnection() = default;
soapconnection::~soapconnection() = default;

int32_t soapconnection::CreateInstance(std::unique_ptr<syncservicessoap>& proxy,
                                       const std::string& port_name, const std::string& address) {
  proxy.reset();
  const SoapSettings settings = soap_settings();
  HttpResult r = http_exchange(address, nullptr, {}, settings.connect_timeout_ms,
                               std::min(settings.wsdl_timeout_ms, settings.total_timeout_ms));
  if (r.code != CURLE_OK || r.status < 200 || r.status >= 300) return kUnreachable;

  // A description that cannot be decoded from its encoding makes no proxy.
  soapwire::Decoded text = soapwire::decode_xml(r.body, r.content_type);
  if (!text.text) return kNoProxy;
  pugi::xml_document doc;
  if (!doc.load_buffer(text.text->data(), text.text->size(), kParseOptions, pugi::encoding_utf8))
    return kNoProxy;
  pugi::xml_node defs = doc.document_element();
  const char* kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";
  const char* kSoap11BindingNs = "http://schemas.xmlsoap.org/wsdl/soap/";
  if (!name_is(defs, "definitions") || soapwire::namespace_of(defs) != kWsdlNs) return kNoProxy;
  // The port must be offered by a service and bound with the SOAP 1.1
  // binding: its soap:address names the SOAP 1.1 binding namespace. Its
  // name is matched without regard to ASCII case: the framework that hosts
  // the service publishes "SyncServicesSoap" for the "SyncServicessoap" that
  // the client asks for.
  bool offered = false;
  for (auto service : defs.children()) {
    if (!name_is(service, "service") || soapwire::namespace_of(service) != kWsdlNs) continue;
    for (auto port : service.children()) {
      if (!name_is(port, "port") || !iequals(port_name, port.attribute("name").value())) continue;
      for (auto a : port.children())
        if (name_is(a, "address") && soapwire::namespace_of(a) == kSoap11BindingNs) offered = true;
    }
  }
  if (!offered) return kNoProxy;

  // Requests go to the address without its query ("?wsdl").
  std::string url = address.substr(0, address.find('?'));
  proxy = std::make_unique<syncservicessoap>(std::move(url), settings);
  return 0;
}

}  // namespace pb
