// A raw HTTP peer on loopback that stands between the SOAP client and the
// central-service stand-in: it passes each request on to the stand-in and
// hands its answer back in one of the forms that other SOAP stacks legally
// use (other prefixes, a default-namespace envelope, xsi:type, results in
// pieces, other encodings with or without a byte-order mark, HTTP/1.0,
// chunked framing, Content-Type forms), so that the real client is tried
// against those forms through whole operations and sessions.
#pragma once

#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

enum class Framing { Length11, Close10, Chunked };

struct AnswerForm {
  std::string name;
  // Rewrites the stand-in's SOAP answer (UTF-8 text); not applied to the
  // service description.
  std::function<std::string(const std::string&)> rewrite = {};
  // The encoding of the body ("" or "UTF-8": as the stand-in wrote it), and
  // the name that replaces the declaration's "utf-8" ("" keeps it; "-" drops
  // the declaration's encoding).
  std::string encoding = "";
  std::string declared = "";
  bool bom = false;
  Framing framing = Framing::Length11;
  std::optional<std::string> content_type = "text/xml; charset=utf-8";  // nullopt: no header
  bool description_too = true;  // encoding and framing also for the description
};

// Encodes UTF-8 text with iconv; throws on failure.
inline std::string encode(const std::string& utf8, const std::string& to) {
  if (to.empty() || to == "UTF-8") return utf8;
  iconv_t cd = iconv_open(to.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: " + to);
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t o_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("not representable in " + to);
  out.resize(out.size() - o_left);
  return out;
}

inline std::string bom_of(const std::string& encoding) {
  if (encoding == "UTF-16LE") return std::string("\xFF\xFE", 2);
  if (encoding == "UTF-16BE") return std::string("\xFE\xFF", 2);
  if (encoding == "UTF-32LE") return std::string("\xFF\xFE\0\0", 4);
  if (encoding == "UTF-32BE") return std::string("\0\0\xFE\xFF", 4);
  return "\xEF\xBB\xBF";
}

// Applies `fn` to the content of every ...Result element of an answer:
// fn(result element name, content as written).
inline std::string map_results(const std::string& xml,
                               const std::function<std::string(const std::string&, const std::string&)>& fn) {
  static const std::regex result(R"(<(\w+Result)>([\s\S]*?)</\1>)");
  std::string out;
  auto begin = std::sregex_iterator(xml.begin(), xml.end(), result);
  size_t at = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out += xml.substr(at, static_cast<size_t>(m.position(0)) - at);
    out += "<" + m[1].str() + ">" + fn(m[1].str(), m[2].str()) + "</" + m[1].str() + ">";
    at = static_cast<size_t>(m.position(0) + m.length(0));
  }
  return out + xml.substr(at);
}

// A place in the middle of written content that splits neither a character
// nor an entity reference.
inline size_t middle(const std::string& t) {
  size_t p = t.size() / 2;
  auto inside_ref = [&](size_t q) {
    size_t amp = t.rfind('&', q == 0 ? 0 : q - 1);
    return amp != std::string::npos && q > amp && t.find(';', amp) >= q;
  };
  while (p > 0 && ((static_cast<unsigned char>(t[p]) & 0xC0) == 0x80 || inside_ref(p))) --p;
  return p;
}

// Splits every result in two around `piece` (a comment, a processing
// instruction ...).
inline std::string split_results(const std::string& xml, const std::string& piece) {
  return map_results(xml, [&](const std::string&, const std::string& t) {
    size_t m = middle(t);
    return t.substr(0, m) + piece + t.substr(m);
  });
}

// Puts the second half of every result (up to any reference in it) in a
// CDATA section.
inline std::string cdata_results(const std::string& xml) {
  return map_results(xml, [&](const std::string&, const std::string& t) {
    size_t m = middle(t);
    std::string tail = t.substr(m);
    size_t amp = tail.find('&');
    std::string raw = tail.substr(0, amp);
    std::string rest = amp == std::string::npos ? "" : tail.substr(amp);
    return t.substr(0, m) + "<![CDATA[" + raw + "]]>" + rest;
  });
}

// White space that the schema collapses (TAB, LF, a CR by reference and a
// CR that the parser turns into LF) around every number.
inline std::string spaced_numbers(const std::string& xml) {
  return map_results(xml, [&](const std::string& name, const std::string& t) {
    if (name != "GetSyncOffsetResult" && name != "GetSortIdResult") return t;
    return "&#xD;\n\t " + t + "\t\r\n&#13;";
  });
}

// The answer with the envelope under another prefix and the response and
// result elements under a prefix of their own.
inline std::string other_prefixes(const std::string& xml) {
  std::string x = std::regex_replace(xml, std::regex("soap:"), "SOAP-ENV:");
  x = std::regex_replace(x, std::regex("xmlns:soap="), "xmlns:SOAP-ENV=");
  x = std::regex_replace(x, std::regex(R"(<(\w+Response) xmlns=)"), "<m:$1 xmlns:m=");
  x = std::regex_replace(x, std::regex(R"(<(/?)(\w+Response|\w+Result)\b)"), "<$1m:$2");
  return x;
}

// The answer with the SOAP envelope in the default namespace.
inline std::string default_namespace(const std::string& xml) {
  std::string x = std::regex_replace(xml, std::regex("xmlns:soap="), "xmlns=");
  return std::regex_replace(x, std::regex(R"(<(/?)soap:)"), "<$1");
}

inline std::string with_xsi_type(const std::string& xml) {
  std::string x = std::regex_replace(xml, std::regex("<GetSyncOffsetResult>"),
                                     "<GetSyncOffsetResult xsi:type=\"xsd:long\">");
  return std::regex_replace(x, std::regex(R"(<(\w+Result)>)"), "<$1 xsi:type=\"xsd:string\">");
}

// Line breaks, indentation, comments and an empty header between the
// elements, as a pretty-printing stack writes them.
inline std::string pretty(const std::string& xml) {
  std::string x = std::regex_replace(xml, std::regex(R"(><soap:Body>)"),
                                     ">\r\n  <!-- answer -->\r\n  <soap:Header />\r\n  <soap:Body>\r\n    ");
  x = std::regex_replace(x, std::regex(R"(Response>(</soap:Body>))"), "Response>\r\n  $1\r\n");
  return std::regex_replace(x, std::regex(R"((<\w+Response[^>]*>))"), "$1\n      ");
}

// The forms, each read by the client as the plain answer.
inline std::vector<AnswerForm> legal_answer_forms() {
  auto same = [](const std::string& x) { return x; };
  std::vector<AnswerForm> f;
  f.push_back({"plain", same});
  f.push_back({"other prefixes", other_prefixes});
  f.push_back({"default-namespace envelope", default_namespace});
  f.push_back({"xsi:type on the result", with_xsi_type});
  f.push_back({"pretty-printed with comments and a header", pretty});
  f.push_back({"results split by a comment", [](auto& x) { return split_results(x, "<!--x-->"); }});
  f.push_back({"results split by a processing instruction",
               [](auto& x) { return split_results(x, "<?piece of text?>"); }});
  f.push_back({"results half in CDATA", cdata_results});
  f.push_back({"results split by CDATA and comments", [](auto& x) {
                 return test_support::map_results(x, [](const std::string&, const std::string& t) {
                   const size_t m = middle(t);
                   const std::string tail = t.substr(m);
                   const size_t amp = tail.find('&');
                   return "<!--a-->" + t.substr(0, m) + "<!--b--><![CDATA[]]><![CDATA[" +
                          tail.substr(0, amp) + "]]><!--c-->" +
                          (amp == std::string::npos ? "" : tail.substr(amp));
                 });
               }});
  f.push_back({"numbers among TAB, CR and LF", spaced_numbers});
  f.push_back({"UTF-8 with a byte-order mark", same, "", "", true});
  {
    AnswerForm a{"UTF-16LE with a byte-order mark, under a charset=utf-8 header", same, "UTF-16LE",
                 "utf-16", true};
    f.push_back(a);
    AnswerForm b{"UTF-16BE with a byte-order mark", same, "UTF-16BE", "UTF-16", true};
    b.content_type = "text/xml";
    f.push_back(b);
    AnswerForm c{"UTF-16LE without a byte-order mark", same, "UTF-16LE", "utf-16"};
    c.content_type = "text/xml";
    f.push_back(c);
    AnswerForm d{"UTF-16BE without a byte-order mark", same, "UTF-16BE", "UTF-16"};
    d.content_type = "text/xml";
    f.push_back(d);
    AnswerForm e{"UTF-16 named by the header only", same, "UTF-16LE", "-"};
    e.content_type = "text/xml; charset=utf-16le";
    f.push_back(e);
    AnswerForm g{"ISO-8859-1 declared", same, "ISO-8859-1", "ISO-8859-1"};
    g.content_type = "text/xml";
    f.push_back(g);
    AnswerForm h{"GB2312 declared", same, "GB18030", "GB2312"};
    h.content_type = "text/xml";
    f.push_back(h);
    AnswerForm i{"GBK named by a quoted header charset", same, "GBK", "-"};
    i.content_type = "text/xml; charset=\"GBK\"";
    f.push_back(i);
    AnswerForm j{"GB18030 declared, header charset of the same", same, "GB18030", "GB18030"};
    j.content_type = "text/xml; charset=gb18030";
    f.push_back(j);
  }
  for (auto [name, framing] : {std::pair{"HTTP/1.0 ended by closing", Framing::Close10},
                               std::pair{"chunked", Framing::Chunked}}) {
    AnswerForm a{name, same};
    a.framing = framing;
    f.push_back(a);
  }
  for (const char* ct : {"text/xml", "text/xml;charset=UTF-8", "TEXT/XML; Charset=\"utf-8\"",
                         "application/soap+xml; charset=utf-8", "application/xml",
                         "text/html; charset=utf-8"}) {
    AnswerForm a{std::string("Content-Type ") + ct, same};
    a.content_type = ct;
    f.push_back(a);
  }
  {
    AnswerForm a{"no Content-Type", same};
    a.content_type = std::nullopt;
    f.push_back(a);
  }
  return f;
}

class AnswerPeer {
 public:
  // Passes requests on to the stand-in on loopback port `upstream`.
  explicit AnswerPeer(int upstream) : upstream_(upstream) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~AnswerPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  AnswerPeer(const AnswerPeer&) = delete;
  AnswerPeer& operator=(const AnswerPeer&) = delete;

  int port() const { return port_; }
  void set_form(AnswerForm f) {
    std::lock_guard l(mutex_);
    form_ = std::move(f);
  }
  // Answers every request with these raw bytes instead (nullopt: pass on).
  void set_raw_body(std::optional<std::string> body) {
    std::lock_guard l(mutex_);
    raw_body_ = std::move(body);
  }

 private:
  static bool read_until_headers(int fd, std::string& data) {
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  static std::string header(const std::string& head, const std::string& name) {
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    size_t at = lower_head.find(key);
    if (at == std::string::npos) return "";
    size_t b = at + key.size(), e = head.find("\r\n", b);
    std::string v = head.substr(b, e - b);
    v.erase(0, v.find_first_not_of(' '));
    return v;
  }
  static bool has_header(const std::string& head, const std::string& name) {
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower_head.find("\r\n" + name + ":") != std::string::npos;
  }
  // A request without Content-Length has no body; an answer without one
  // ends when the connection closes.
  static bool read_message(int fd, std::string& head, std::string& body, bool request) {
    std::string data;
    if (!read_until_headers(fd, data)) return false;
    size_t end = data.find("\r\n\r\n");
    head = data.substr(0, end);
    body = data.substr(end + 4);
    const std::string cl = header(head, "content-length");
    size_t want = !cl.empty() ? std::stoul(cl) : request ? 0 : std::string::npos;
    char buf[4096];
    while (want == std::string::npos || body.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return want == std::string::npos;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return want == std::string::npos;
      body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  static void send_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  // The stand-in's answer to one request: status, Content-Type and body.
  bool pass_on(const std::string& head, const std::string& body, int& status, std::string& ct,
               std::string& answer) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return false;
    }
    const std::string request_line = head.substr(0, head.find("\r\n"));
    std::string out = request_line.substr(0, request_line.rfind(' ')) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(upstream_) + "\r\n";
    for (const char* h : {"SOAPAction", "Content-Type"}) {
      std::string lower(h);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (has_header(head, lower)) out += std::string(h) + ": " + header(head, lower) + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, out);
    std::string rhead;
    bool ok = read_message(fd, rhead, answer, false);
    ::close(fd);
    if (!ok) return false;
    status = std::stoi(rhead.substr(rhead.find(' ') + 1, 3));
    ct = header(rhead, "content-type");
    return true;
  }

  void answer(int fd) {
    std::string head, body;
    if (!read_message(fd, head, body, true)) return;
    const bool is_post = head.rfind("POST ", 0) == 0;
    int status = 0;
    std::string ct, xml;
    AnswerForm form;
    std::optional<std::string> raw;
    {
      std::lock_guard l(mutex_);
      form = form_;
      raw = raw_body_;
    }
    if (!pass_on(head, body, status, ct, xml)) return;
    const bool soap = is_post && ct.find("xml") != std::string::npos;
    const bool shaped = soap || form.description_too;
    if (raw && is_post) {
      xml = *raw;
      if (form.content_type) ct = *form.content_type;
    } else if (shaped) {
      if (soap && form.rewrite) xml = form.rewrite(xml);
      if (!form.declared.empty()) {
        const std::string decl = form.declared == "-" ? "" : " encoding=\"" + form.declared + "\"";
        xml = std::regex_replace(xml, std::regex(" encoding=\"utf-8\""), decl,
                                 std::regex_constants::format_first_only);
      }
      xml = encode(xml, form.encoding);
      if (form.bom) xml = bom_of(form.encoding) + xml;
      if (form.content_type) ct = *form.content_type;
    }
    const Framing framing = shaped ? form.framing : Framing::Length11;
    const bool with_ct = !shaped || form.content_type.has_value();
    std::string reason = status == 200 ? "OK" : "Internal Server Error";
    std::string out = std::string(framing == Framing::Close10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
                      std::to_string(status) + " " + reason + "\r\n";
    if (with_ct) out += "Content-Type: " + ct + "\r\n";
    if (framing == Framing::Length11)
      out += "Content-Length: " + std::to_string(xml.size()) + "\r\nConnection: close\r\n\r\n" + xml;
    else if (framing == Framing::Close10)
      out += "\r\n" + xml;
    else {
      out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      bool ext = true;
      for (size_t at = 0; at < xml.size(); at += 7) {
        std::string piece = xml.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + (ext ? ";piece=1" : "") + "\r\n" + piece + "\r\n";
        ext = false;
      }
      out += "0\r\n\r\n";
    }
    send_all(fd, out);
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      answer(c);
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  int upstream_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  AnswerForm form_{"plain", nullptr};
  std::optional<std::string> raw_body_;
};

}  // namespace test_support

namespace test_support {

struct RawAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// One HTTP exchange on loopback with the request written as given
// (Connection: close is added); the answer read to its end.
inline RawAnswer raw_exchange(int port, const std::string& method, const std::string& target,
                              const std::vector<std::string>& headers, const std::string& body) {
  RawAnswer r;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (size_t at = 0; at < out.size();) {
    ssize_t n = ::send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  std::string data;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = data.substr(0, end);
  r.body = data.substr(end + 4);
  r.status = std::stoi(r.head.substr(r.head.find(' ') + 1, 3));
  return r;
}

}  // namespace test_support
