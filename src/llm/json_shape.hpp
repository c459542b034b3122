#pragma once

// The structure of a JSON document without its words, for log lines about answers that may
// carry text taken from the user's dictation (a polish answer is the user's text, rewritten).
//
//     {"choices":[{"message":{"content":string(0),"reasoning_content":string(812)}}],"id":string(9)}
//
// Member names are kept (they are the service's schema, and what shows where an answer went
// astray), cut to 40 bytes; every string becomes its size in bytes, every number "number";
// booleans and null stay. Arrays show their first three elements and how many follow; levels
// below the sixth become "…", and the whole text stops at about 400 bytes.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sayo::llm {

std::string json_shape(nlohmann::json const& document);

}
