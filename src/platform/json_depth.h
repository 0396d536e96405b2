// A bound on how deeply a JSON text nests its arrays and objects, checked
// before the text is parsed: the JSON library parses, copies and destroys
// documents recursively, so a text nested deeply enough would exhaust the
// stack. The files the programs read (scripts, the registry) nest a few
// levels; a text beyond the bound is refused with a message instead.
#pragma once

#include <string_view>

namespace pb {

// True when no array or object of `text` lies more than `limit` levels deep
// (counting the outermost as level 1). Brackets inside strings do not count;
// a text that is not JSON is left for the parser to refuse.
bool json_nesting_within(std::string_view text, int limit);

}  // namespace pb
