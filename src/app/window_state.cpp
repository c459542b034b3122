/*
 * Converts the window geometry to and from JSON and holds the limits for using it. Parsing checks
 * only types and integer ranges, so a record of four zeros parses and it is `is_acceptable` that
 * turns it down.
 */
#include "app/window_state.hpp"

#include <limits>

namespace sayo::app {

namespace {

// Reads a field without narrowing it silently: a missing, fractional or out-of-range value gives
// nullopt.
template<typename T>
std::optional<T> integer_field(nlohmann::ordered_json const& json, char const* name)
{
    auto it = json.find(name);
    if (it == json.end() || !it->is_number_integer())
        return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        // Unsigned values are compared as unsigned first, because reading a huge one as `int64_t`
        // could turn it negative.
        if (it->is_number_unsigned()) {
            auto v = it->get<std::uint64_t>();
            if (v > std::uint64_t(std::numeric_limits<T>::max()))
                return std::nullopt;
            return T(v);
        }
        auto v = it->get<std::int64_t>();
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            return std::nullopt;
        return T(v);
    } else {
        if (!it->is_number_unsigned()) {
            // nlohmann keeps a non-negative literal as unsigned; a signed value here is negative.
            if (it->get<std::int64_t>() < 0)
                return std::nullopt;
        }
        // Negative values have already left, so this cannot wrap; a width of 4294967296 is still
        // refused below.
        auto v = it->get<std::uint64_t>();
        if (v > std::numeric_limits<T>::max())
            return std::nullopt;
        return T(v);
    }
}

}

bool is_acceptable(WindowState const& state)
{
    // The limits are inclusive: x of -999 passes, -1000 fails.
    return state.x >= -999 && state.y >= -999 && state.width >= 720 && state.height >= 480;
}

nlohmann::ordered_json to_json(WindowState const& state)
{
    return {{"x", state.x}, {"y", state.y}, {"width", state.width}, {"height", state.height}};
}

std::optional<WindowState> window_state_from_json(nlohmann::ordered_json const& json)
{
    if (!json.is_object())
        return std::nullopt;
    auto x = integer_field<std::int32_t>(json, "x");
    auto y = integer_field<std::int32_t>(json, "y");
    auto width = integer_field<std::uint32_t>(json, "width");
    auto height = integer_field<std::uint32_t>(json, "height");
    // One bad field discards the whole record.
    if (!x || !y || !width || !height)
        return std::nullopt;
    return WindowState {*x, *y, *width, *height};
}

}
