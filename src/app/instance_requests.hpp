#pragma once

#include "core/app_handle.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::app {

// What another process may ask the running instance, one line each ("status\n"), answered with
// one line: "shown" for show, the status JSON for status, "ok" once a dictation request is on its
// way, "error: <why>" otherwise. The platform carries the lines (a Unix socket on Linux).
enum class InstanceRequest : std::uint8_t { Show, Status, Toggle, Start, Stop };

// The request a line names (with or without its line feed); nullopt for anything else.
std::optional<InstanceRequest> parse_instance_request(std::string_view line);

// The line a client sends for `request`, line feed included.
std::string_view request_line(InstanceRequest request);

inline constexpr std::string_view shown_answer = "shown";
inline constexpr std::string_view ok_answer = "ok";
inline constexpr std::string_view error_prefix = "error: ";

// Answers every request but Show (which needs the windows, and the platform's own UI thread).
// Toggle, start and stop take the hotkey's own path: toggle is a press in toggle mode (start when
// idle, stop in any other state), start and stop a press and a release in hold mode; each is a
// task on the runtime that the pipeline orders, so nothing here waits for a dictation.
// Thread-safe once the application's setup is complete.
class InstanceRequests {
public:
    explicit InstanceRequests(AppHandle const& app);
    ~InstanceRequests();
    InstanceRequests(InstanceRequests const&) = delete;
    InstanceRequests& operator=(InstanceRequests const&) = delete;

    // The answer line for `line` (no line feed).
    std::string answer(std::string_view line) const;

private:
    struct Modes;
    AppHandle const& m_app;
    std::unique_ptr<Modes> m_modes;
};

}
