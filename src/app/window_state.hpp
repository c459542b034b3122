#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace sayo::app {

inline constexpr char const* window_state_key = "window_state";

// The main window's outer geometry in physical pixels, kept in "settings.json" under
// "window_state" when the window is closed to the tray and applied at the next start.
struct WindowState {
    std::int32_t x {0};
    std::int32_t y {0};
    std::uint32_t width {0};
    std::uint32_t height {0};

    bool operator==(WindowState const&) const = default;
};

// One rule decides both whether a record is written and whether it is applied: a window pushed
// far off screen or smaller than the main window's minimum is never restored.
bool is_acceptable(WindowState const& state);

nlohmann::ordered_json to_json(WindowState const& state);
// The record when `json` is an object with the four integer fields in their ranges; nullopt for
// anything else (missing fields, fractions, negative sizes, texts).
std::optional<WindowState> window_state_from_json(nlohmann::ordered_json const& json);

}
