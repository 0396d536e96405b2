/*
 * Splits prefixed XML names and finds the namespace of an element by walking up the pugixml tree.
 */
#include "platform/soap/xml_names.h"

#include <pugixml.hpp>

namespace pb::soapwire {

std::string_view local_name(std::string_view qname) {
  auto p = qname.find(':');
  return p == std::string_view::npos ? qname : qname.substr(p + 1);
}

std::string namespace_of(const pugi::xml_node& node) {
  std::string_view qn = node.name();
  auto colon = qn.find(':');
  std::string attr =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(qn.substr(0, colon));
  // The nearest declaration wins; an empty xmlns="" also ends the walk, since the attribute's
  // presence is tested, not its value.
  for (auto n = node; n; n = n.parent())
    if (auto a = n.attribute(attr.c_str())) return a.value();
  return std::string();
}

}  // namespace pb::soapwire
