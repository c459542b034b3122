#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sayo::storage {

// Deeper nesting than any settings record or command argument has; past it, parsing stops (the
// value's destruction and serialisation recurse once per level, so 50 000 levels overflow the
// stack, and 5 000 indented levels make a 50 MB file).
inline constexpr int max_json_depth = 256;

// Parses `text` as JSON, refusing invalid text and nesting deeper than `max_depth` with a
// message saying which.
std::expected<nlohmann::ordered_json, std::string> parse_json_bounded(std::string_view text, int max_depth = max_json_depth);

}
