// Text in SOAP messages as XML and XML Schema define it: the decoding of a
// document's bytes from its declared encoding, the character data of a
// simple element, and the lexical rules of the numeric types. Shared by the
// SOAP client and the central-service stand-in, so that both read the same
// message the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

namespace pb::soapwire {

// The XML Schema whitespace facet "collapse": TAB, LF and CR become blanks,
// runs of blanks become one, blanks at both ends go.
std::string xs_collapse(std::string_view text);

// xsd:long, xsd:int and xsd:double read by their lexical rule after the
// whitespace collapse. The integers: one optional sign and decimal digits,
// within the type's range. The double: one optional sign, digits with an
// optional fraction (or a fraction alone) and an optional exponent, or INF,
// +INF, -INF, NaN; a magnitude beyond the double's range reads as an
// infinity, one below it as a zero, each of its sign. nullopt for anything
// else: hexadecimal forms, "inf", "nan", two signs, inner blanks, an empty
// text.
std::optional<int64_t> parse_long(std::string_view text);
std::optional<int32_t> parse_int(std::string_view text);
std::optional<double> parse_double(std::string_view text);

// The character data of an element: every text and CDATA piece in order,
// with comments and processing instructions skipped. nullopt when the
// element has an element child (it holds no simple value).
std::optional<std::string> simple_content(const pugi::xml_node& element);

// The characters of an XML document as UTF-8, from its bytes and the
// Content-Type they came with ("" when none). The encoding is, in this order:
// the byte-order mark; the charset parameter of the Content-Type; the
// document's encoding declaration, read in the family that its first bytes
// show (UTF-16 or UTF-32 of either byte order, or an ASCII-compatible one);
// else UTF-8 (UTF-16 or UTF-32 for a document whose first bytes show that
// family). GB2312 and GBK are read as GB18030, of which both are subsets.
// The byte-order mark is dropped; the declaration is left as it is.
struct Decoded {
  std::optional<std::string> text;  // nullopt: not decoded, see error
  std::string error;
};
Decoded decode_xml(std::string_view bytes, std::string_view content_type);

}  // namespace pb::soapwire
