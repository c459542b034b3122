#pragma once

#include "platform/foreground_query.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sayo::platform::linux_x11 {

// One request over sway's IPC socket (the i3-ipc protocol: "i3-ipc", payload length and message
// type as native 32-bit integers, then the payload) and its reply's payload. Bounded by
// `deadline` in all; a reply larger than 64 MiB is refused.
std::expected<std::string, std::string> sway_ipc_request(std::filesystem::path const& socket, std::uint32_t type,
    std::string_view payload, std::chrono::milliseconds deadline = std::chrono::milliseconds(500));

constexpr std::uint32_t sway_ipc_run_command = 0;
constexpr std::uint32_t sway_ipc_get_tree = 4;

// The focused window in a reply to GET_TREE: its Wayland app_id (for an XWayland window, the
// image of its process, as on X11, or else its X11 class) and its title. Empty fields when no
// window has the focus or the reply says nothing usable.
ForegroundWindow focused_window_of_tree(std::string_view tree_json);

// The foreground window as sway tells it through the socket in SWAYSOCK (read at each query).
// Empty when the socket does not answer: never a guess.
class SwayForegroundQuery final : public ForegroundQuery {
public:
    ForegroundWindow foreground_window() override;
};

}
