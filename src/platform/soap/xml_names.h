// Names in SOAP messages: the local part of a prefixed XML name and the
// namespace an element's name is in. Shared by the SOAP client and the
// central-service stand-in, which read the same envelopes.
#pragma once

#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

namespace pb::soapwire {

// The local part of a possibly prefixed XML name.
std::string_view local_name(std::string_view qname);
// The namespace of an element's name, from the declarations in scope ("" when
// none is declared).
std::string namespace_of(const pugi::xml_node& node);

}  // namespace pb::soapwire
