// The SOAP client: the connection that makes service proxies, the proxy of
// the central synchronisation web service SyncServices and the exception of
// every failed exchange.
//
// Wire form (SOAP 1.1, document/literal, HTTP POST): the body holds one
// element named after the operation in the target namespace, with one child
// per parameter (qualified by the same default namespace) holding the value
// in its XML Schema lexical form; a null parameter travels as
// xsi:nil="true". SOAPAction is the target namespace followed directly by
// the operation name. In the answer a nil or absent result element reads as
// null and an empty one as "" (for a string); a result is the whole of its
// character data (every text and CDATA piece, comments and processing
// instructions skipped).
//
// Answers and the service description are decoded from the encoding they
// declare (decode_xml): UTF-8, UTF-16 and UTF-32 (with or without a byte-order
// mark), ISO-8859-1, GB2312/GBK/GB18030 and whatever else the system's
// converter (iconv) knows; an encoding it does not know, or bytes that are
// not valid in the declared encoding, fail the call (or the creation).
//
// A call blocks its caller until the answer has arrived or the call has
// failed. The exchange runs as a blocking call (platform/blocking.h): the
// windows keep repainting meanwhile, but no timer tick, posted event or click
// reaches the module inside it. Connect and total time-outs are bounded and
// come from the settings below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nullable.h"
#include "platform/soap/xml_names.h"
#include "platform/soap/xml_text.h"

namespace pb {

// --------------------------------------------------------------- settings
// The installation's settings of the client (the host reads them from the
// [soap] section of its settings file and sets them at start); a program
// that sets none runs with these defaults.
struct SoapSettings {
  // The target namespace of the service, ending with "/".
  std::string target_namespace = "http://tempuri.org/";
  long connect_timeout_ms = 5000;  // connect time-out of every exchange
  long total_timeout_ms = 30000;   // total time-out of one call
  long wsdl_timeout_ms = 5000;     // total time-out of the description fetch of CreateInstance
};
// The settings in force; a proxy takes them when it is made.
SoapSettings soap_settings();
void set_soap_settings(const SoapSettings& s);
// Back to the defaults.
void reset_soap_settings();

// Every time-out is kept within these bounds, whatever a setting says.
inline constexpr long kSoapMinTimeoutMs = 50;
inline constexpr long kSoapMaxTimeoutMs = 600000;

// -------------------------------------------------------------- exception
class soapexception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------ the proxy
// The proxy of SyncServices, port SyncServicessoap. Made by
// soapconnection::CreateInstance, bound to the address it was given; every
// method makes one exchange and returns its result or throws soapexception.
class syncservicessoap {
 public:
  // Namespace prefixes of the service description.
  std::string tm = "http://microsoft.com/wsdl/mime/textMatching/";
  std::string soapenc = "http://schemas.xmlsoap.org/soap/encoding/";
  std::string xmlns = "http://schemas.xmlsoap.org/wsdl/";
  std::string http = "http://schemas.xmlsoap.org/wsdl/http/";
  std::string mime = "http://schemas.xmlsoap.org/wsdl/mime/";
  std::string soap = "http://schemas.xmlsoap.org/wsdl/soap/";
  std::string s0;  // the target namespace
  std::string s = "http://www.w3.org/2001/XMLSchema";
  std::string target_namespace;
  std::string bindingstyle = "document";
  // The fixed default address of the service description; never used, the
  // proxy posts to the address that it was created for.
  std::string endpoint = "http://localhost/syncservice/syncservices.asmx";

  struct s0__updatequality {
    String commno;
    Double quality;
  };
  struct s0__uploadsysncerror {
    String commno;
    LongLong code;
    String is_syncerror;
  };
  s0__updatequality updatequality_request;
  s0__uploadsysncerror uploadsysncerror_request;

  // `url` is where the requests are posted (the service address without
  // its query); `settings` are taken when the proxy is made.
  syncservicessoap(std::string url, SoapSettings settings);
  virtual ~syncservicessoap();
  syncservicessoap(const syncservicessoap&) = delete;
  syncservicessoap& operator=(const syncservicessoap&) = delete;

  void deletehostcon(const String& commno);
  void deletesortcon(const String& commno);
  String getvorelversion();
  String getserverport(const String& commno);
  String getsortid(const Long& sort_id);
  LongLong getsyncoffset(const String& commno);
  String getsyncserver(const String& commno);
  void refreshhostcon();
  String updatequality(const String& commno, const Double& quality);
  void uploadsysncerror(const String& commno, const LongLong& code, const String& is_syncerror);

  const std::string& url() const { return url_; }
  // How many proxies exist at the moment (for checks of their lifetime).
  static int64_t live_instances();

 private:
  struct Param {
    std::string name;
    std::optional<std::string> lexical;  // nullopt: nil
  };
  // One exchange; returns the result element's text (nullopt for nil or
  // absent) when `result_element` is not empty.
  std::optional<std::string> call(const std::string& operation, const std::vector<Param>& params,
                                  bool has_result);

  std::string url_;
  SoapSettings settings_;
};

// -------------------------------------------------------- the connection
class soapconnection {
 public:
  soapconnection();
  virtual ~soapconnection();
  soapconnection(const soapconnection&) = delete;
  soapconnection& operator=(const soapconnection&) = delete;

  static constexpr int32_t kUnreachable = 100;
  static constexpr int32_t kNoProxy = 101;

  // Fetches the service description at `address` (a short time-out) and
  // makes a proxy for `port_name` (matched without regard to ASCII case)
  // bound to that address. 0: the new proxy
  // stands in `proxy` (the previous one is released); 100: the service
  // cannot be reached (refused, time-out, HTTP error status, bad address);
  // 101: the answer is not a WSDL 1.1 description offering that port with a
  // SOAP 1.1 binding. On any failure `proxy` is left empty.
  virtual int32_t CreateInstance(std::unique_ptr<syncservicessoap>& proxy,
                                 const std::string& port_name, const std::string& address);
};

// ------------------------------------------------------ wire helpers
// Exposed for the central-service stand-in and the tests.
namespace soapwire {
inline constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";

// Escapes text for element content or a quoted attribute: & < > " ' and
// CR (as &#xD;, so that it survives the parser's line-end normalisation).
// Throws soapexception for a character that XML 1.0 cannot carry.
std::string xml_escape(std::string_view text);
// XML Schema lexical forms. A double round-trips exactly (shortest form);
// NaN and the infinities are "NaN", "INF", "-INF".
std::string lexical_int(int64_t v);
std::string lexical_double(double v);
// The number rules (parse_long, parse_int, parse_double) and the decoding of
// a document's bytes are in platform/soap/xml_text.h.
// The request envelope of one operation.
struct Field {
  std::string name;
  std::optional<std::string> lexical;  // nullopt: nil
};
std::string request_envelope(const std::string& target_namespace, const std::string& operation,
                             const std::vector<Field>& fields);
// No answer of the service nests its elements anywhere near this deep; a
// deeper one is refused before it is searched.
inline constexpr int kMaxAnswerDepth = 256;
// Reads the answer of one operation from its HTTP status, body and
// Content-Type: the text of the result element (nullopt when `has_result` is
// false, or the result is absent or nil). Throws soapexception for a fault,
// an HTTP error status, a body that cannot be decoded, malformed XML, no
// SOAP 1.1 envelope, no response element, a result that is not a simple
// value, or elements nested deeper than kMaxAnswerDepth.
std::optional<std::string> read_answer(const std::string& operation, long http_status,
                                       std::string_view body, bool has_result,
                                       std::string_view content_type = {});
}  // namespace soapwire

}  // namespace pb
