/*
 * Describes the structure of a JSON document in one short line: keys, nesting and kinds of value,
 * with a string's length in place of its content. A recursive function appends to a single output
 * string and stops descending once that string passes the size cap. The entry point then trims the
 * text and marks the cut.
 */
#include "llm/json_shape.hpp"

#include "core/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sayo::llm {

namespace {

constexpr std::size_t max_key_bytes = 40;
constexpr std::size_t max_elements = 3;
constexpr int max_depth = 6;
constexpr std::size_t max_shape_bytes = 400;

// Appends the shape of `value`: {"a":[1,2,3,4,5],"b":"xyz"} gives
// {"a":[number,number,number,…(+2)],"b":string(3)}.
void describe(nlohmann::json const& value, int depth, std::string& out)
{
    // Past the cap nothing more is written; the caller marks the cut.
    if (out.size() > max_shape_bytes)
        return;
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        // The root has depth 0, so six nested levels are opened and a container on the seventh is
        // only hinted at. This also bounds the recursion.
        if (depth >= max_depth) {
            out += "{…}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto const& [key, member] : value.items()) {
            if (!std::exchange(first, false))
                out += ',';
            // Quoted as JSON would, so that a name with a quote or a line break cannot forge the
            // rest of the line.
            auto name = key.size() > max_key_bytes ? text::utf8_prefix(key, max_key_bytes) + "…" : text::valid_utf8(key);
            // dump throws on invalid UTF-8 by default, so the name has to be made valid in both
            // cases above.
            out += nlohmann::json(name).dump();
            out += ':';
            describe(member, depth + 1, out);
            // The closing brace can be left out, as the caller cuts the text before this point
            // anyway.
            if (out.size() > max_shape_bytes)
                return;
        }
        out += '}';
        return;
    }
    case nlohmann::json::value_t::array: {
        if (depth >= max_depth) {
            out += "[…]";
            return;
        }
        out += '[';
        std::size_t shown = 0;
        for (auto const& element : value) {
            if (shown == max_elements)
                break;
            if (shown++ > 0)
                out += ',';
            describe(element, depth + 1, out);
            if (out.size() > max_shape_bytes)
                return;
        }
        // With five elements three are shown and ",…(+2)" stands for the rest.
        if (value.size() > shown)
            out += fmt::format(",…(+{})", value.size() - shown);
        out += ']';
        return;
    }
    // The length is in bytes, not characters.
    case nlohmann::json::value_t::string: out += fmt::format("string({})", value.get_ref<std::string const&>().size()); return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: out += "number"; return;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: out += "?"; return;
    }
}

}

std::string json_shape(nlohmann::json const& document)
{
    std::string out;
    describe(document, 0, out);
    // This must be the same test as in describe: a text of exactly 400 bytes is complete and gets
    // no mark. Cutting by character keeps a multi-byte "…" whole.
    if (out.size() > max_shape_bytes)
        out = text::utf8_prefix(out, max_shape_bytes) + "…";
    return out;
}

}
