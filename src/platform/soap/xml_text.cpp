#include "platform/soap/xml_text.h"

#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <pugixml.hpp>

namespace pb::soapwire {

// ------------------------------------------------------------ numbers

namespace {
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// strtod in the C locale, whatever locale the program runs in, so that the
// point is always the decimal separator.
locale_t c_locale() {
  static const locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return l;
}
}  // namespace

std::string xs_collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (char c : text) {
    if (xml_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += c;
  }
  return out;
}

std::optional<int64_t> parse_long(std::string_view text) {
  const std::string t = xs_collapse(text);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (!digit(t[k])) return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  const char* b = t.data() + (t[0] == '+' ? 1 : 0);
  int64_t v = 0;
  auto r = std::from_chars(b, t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<int32_t> parse_int(std::string_view text) {
  auto v = parse_long(text);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<double> parse_double(std::string_view text) {
  const std::string t = xs_collapse(text);
  if (t == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (t == "INF" || t == "+INF") return std::numeric_limits<double>::infinity();
  if (t == "-INF") return -std::numeric_limits<double>::infinity();
  const size_t n = t.size();
  size_t i = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mantissa_digits = 0;
  while (i < n && digit(t[i])) ++i, ++mantissa_digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && digit(t[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < n && digit(t[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // The form is checked; strtod rounds it to the nearest double, and gives
  // an infinity or a zero of the sign beyond the double's range.
  char* end = nullptr;
  const double v = strtod_l(t.c_str(), &end, c_locale());
  if (end != t.c_str() + n) return std::nullopt;
  return v;
}

// ------------------------------------------------------ character data

std::optional<std::string> simple_content(const pugi::xml_node& element) {
  std::string out;
  for (pugi::xml_node c : element.children()) {
    switch (c.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        out += c.value();
        break;
      case pugi::node_element:
        return std::nullopt;
      default:  // comments, processing instructions
        break;
    }
  }
  return out;
}

// ------------------------------------------------------------ decoding

namespace {

std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

// The charset parameter of a Content-Type (media-type *(";" name "=" value),
// the value a token or a quoted string); "" when it has none.
std::string charset_parameter(std::string_view ct) {
  auto ows = [](std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  };
  for (size_t semi = ct.find(';'); semi != std::string_view::npos; semi = ct.find(';')) {
    ct.remove_prefix(semi + 1);
    ows(ct);
    size_t eq = ct.find_first_of("=;");
    if (eq == std::string_view::npos || ct[eq] == ';') continue;
    std::string_view name = ct.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    ct.remove_prefix(eq + 1);
    ows(ct);
    std::string value;
    if (!ct.empty() && ct.front() == '"') {
      size_t k = 1;
      for (; k < ct.size() && ct[k] != '"'; ++k) {
        if (ct[k] == '\\' && k + 1 < ct.size()) ++k;
        value += ct[k];
      }
      ct.remove_prefix(std::min(k + 1, ct.size()));
    } else {
      size_t k = 0;
      while (k < ct.size() && ct[k] != ';' && ct[k] != ' ' && ct[k] != '\t') value += ct[k++];
      ct.remove_prefix(k);
    }
    if (lower(name) == "charset") return value;
  }
  return "";
}

enum class Family { Ascii, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

int unit_size(Family f) {
  switch (f) {
    case Family::Ascii: return 1;
    case Family::Utf16LE:
    case Family::Utf16BE: return 2;
    default: return 4;
  }
}
const char* family_name(Family f) {
  switch (f) {
    case Family::Utf16LE: return "UTF-16LE";
    case Family::Utf16BE: return "UTF-16BE";
    case Family::Utf32LE: return "UTF-32LE";
    case Family::Utf32BE: return "UTF-32BE";
    default: return "UTF-8";
  }
}

// The family that the first bytes of a document without a byte-order mark
// show (XML 1.0, appendix F): "<" or white space in UTF-32 or UTF-16.
Family family_of(std::string_view b) {
  auto u = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0xFFu; };
  auto start = [](unsigned c) { return c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (b.size() >= 4 && u(0) == 0 && u(1) == 0 && u(2) == 0 && start(u(3))) return Family::Utf32BE;
  if (b.size() >= 4 && start(u(0)) && u(1) == 0 && u(2) == 0 && u(3) == 0) return Family::Utf32LE;
  if (b.size() >= 2 && u(0) == 0 && start(u(1))) return Family::Utf16BE;
  if (b.size() >= 2 && start(u(0)) && u(1) == 0) return Family::Utf16LE;
  return Family::Ascii;
}

// The encoding name of the XML declaration at the start of `b` (read in
// `family`); "" when there is no declaration or it names no encoding.
std::string declared_encoding(std::string_view b, Family family) {
  const int w = unit_size(family);
  const bool little = family == Family::Utf16LE || family == Family::Utf32LE;
  // The declaration is ASCII: take one character per code unit while the
  // unit holds one, up to the end of the declaration.
  std::string head;
  for (size_t at = 0; at + static_cast<size_t>(w) <= b.size() && head.size() < 512;
       at += static_cast<size_t>(w)) {
    unsigned ch = 0;
    for (int k = 0; k < w; ++k) {
      unsigned byte = static_cast<unsigned char>(b[at + static_cast<size_t>(little ? w - 1 - k : k)]);
      ch = (ch << 8) | byte;
    }
    if (ch == 0 || ch > 0x7E) break;
    head += static_cast<char>(ch);
    if (ch == '>') break;
  }
  if (head.rfind("<?xml", 0) != 0 || head.size() < 6 || !xml_space(head[5])) return "";
  size_t end = head.find("?>");
  if (end == std::string::npos) return "";
  std::string_view d(head.data(), end);
  for (size_t p = d.find("encoding"); p != std::string_view::npos; p = d.find("encoding", p + 1)) {
    if (!xml_space(d[p - 1])) continue;
    size_t k = p + 8;
    while (k < d.size() && xml_space(d[k])) ++k;
    if (k >= d.size() || d[k] != '=') continue;
    ++k;
    while (k < d.size() && xml_space(d[k])) ++k;
    if (k >= d.size() || (d[k] != '"' && d[k] != '\'')) return "";
    const char quote = d[k++];
    size_t close = d.find(quote, k);
    if (close == std::string_view::npos) return "";
    return std::string(d.substr(k, close - k));
  }
  return "";
}

// An encoding name as XML writes one ([A-Za-z] ([A-Za-z0-9._] | '-')*).
bool encoding_name(std::string_view n) {
  if (n.empty() || n.size() > 40 || !((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
    return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit(c) || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The family that an encoding name belongs to: UTF-16 or UTF-32 (either
// byte order), or the ASCII-compatible rest.
bool is_utf16_name(const std::string& l) {
  return l == "utf-16" || l == "utf-16le" || l == "utf-16be" || l == "utf16" || l == "ucs-2" ||
         l == "iso-10646-ucs-2" || l == "unicode" || l == "unicodefffe";
}
bool is_utf32_name(const std::string& l) {
  return l == "utf-32" || l == "utf-32le" || l == "utf-32be" || l == "utf32" || l == "ucs-4" ||
         l == "iso-10646-ucs-4";
}

// Converts `b` from `from` to UTF-8.
Decoded convert(std::string_view b, const std::string& from, const std::string& shown) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return {std::nullopt, "the encoding " + shown + " is not known"};
  std::string out(b.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(b.data());
  size_t in_left = b.size();
  size_t used = 0;
  Decoded d;
  while (true) {
    char* o = out.data() + used;
    size_t o_left = out.size() - used;
    size_t r = iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &o, &o_left);
    used = out.size() - o_left;
    if (r != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    d.error = "the document holds bytes that are not valid " + shown;
    break;
  }
  iconv_close(cd);
  if (!d.error.empty()) return d;
  out.resize(used);
  if (out.find('\0') != std::string::npos)
    return {std::nullopt, "the document read as " + shown + " holds a NUL character"};
  d.text = std::move(out);
  return d;
}

}  // namespace

Decoded decode_xml(std::string_view b, std::string_view content_type) {
  auto u = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  // 1. A byte-order mark decides.
  struct Bom {
    unsigned bytes[4];
    size_t size;
    Family family;
  };
  static const Bom boms[] = {
      {{0xEF, 0xBB, 0xBF, 0}, 3, Family::Ascii},   {{0x00, 0x00, 0xFE, 0xFF}, 4, Family::Utf32BE},
      {{0xFF, 0xFE, 0x00, 0x00}, 4, Family::Utf32LE}, {{0xFE, 0xFF, 0, 0}, 2, Family::Utf16BE},
      {{0xFF, 0xFE, 0, 0}, 2, Family::Utf16LE},
  };
  for (const Bom& m : boms) {
    bool hit = b.size() >= m.size;
    for (size_t i = 0; hit && i < m.size; ++i) hit = u(i) == m.bytes[i];
    if (hit) return convert(b.substr(m.size), family_name(m.family), family_name(m.family));
  }
  // 2. The Content-Type's charset, 3. the declaration, 4. the family's own.
  const Family family = family_of(b);
  std::string name = charset_parameter(content_type);
  const bool from_header = !name.empty();
  if (name.empty()) name = declared_encoding(b, family);
  if (name.empty()) return convert(b, family_name(family), family_name(family));
  if (!encoding_name(name)) return {std::nullopt, "the encoding name «" + name + "» is not one"};
  const std::string l = lower(name);
  const bool wide16 = is_utf16_name(l), wide32 = is_utf32_name(l);
  const bool family16 = family == Family::Utf16LE || family == Family::Utf16BE;
  const bool family32 = family == Family::Utf32LE || family == Family::Utf32BE;
  // The declaration is read in the family that the first bytes show; a name
  // of another family contradicts them. (A header may name any encoding: it
  // is taken as it says.)
  if (!from_header && (wide16 != family16 || wide32 != family32))
    return {std::nullopt, "the document declares " + name + " but its first bytes are not " + name};
  std::string from = name;
  if ((l == "utf-16" || l == "utf16" || l == "ucs-2" || l == "iso-10646-ucs-2" || l == "unicode") &&
      family16)
    from = family_name(family);
  else if ((l == "utf-16" || l == "utf16") && !family16)
    from = "UTF-16BE";  // no mark and no sign of the order: big-endian (RFC 2781)
  else if ((l == "utf-32" || l == "utf32" || l == "ucs-4" || l == "iso-10646-ucs-4") && family32)
    from = family_name(family);
  else if (l == "gb2312" || l == "gbk" || l == "x-gbk" || l == "cp936" || l == "ms936" ||
           l == "windows-936" || l == "csgb2312" || l == "euc-cn")
    from = "GB18030";
  return convert(b, from, name);
}

}  // namespace pb::soapwire
