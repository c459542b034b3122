/*
 * Parses JSON text and gives up as soon as nesting passes a limit, before the deeper value is
 * built.
 */
#include "storage/json_limits.hpp"

#include <fmt/format.h>

namespace sayo::storage {

namespace {

struct TooDeep {};

}

std::expected<nlohmann::ordered_json, std::string> parse_json_bounded(std::string_view text, int max_depth)
{
    using Json = nlohmann::ordered_json;
    // The callback sees every value as it starts; `depth` counts the containers around it.
    auto guard = [max_depth](int depth, Json::parse_event_t event, Json&) {
        // The outermost container starts at depth 0: with a limit of 2, [[1]] passes and the third
        // bracket of [[[1]]] throws. Returning false would merely discard that value and parse on.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= max_depth)
            throw TooDeep {};
        return true;
    };
    try {
        // With exceptions turned off by the last argument, invalid text comes back as a discarded
        // value.
        auto value = Json::parse(text, guard, false);
        if (value.is_discarded())
            return std::unexpected(std::string("not valid JSON"));
        return value;
    } catch (TooDeep const&) {
        return std::unexpected(fmt::format("nested deeper than {} levels", max_depth));
    }
}

}
