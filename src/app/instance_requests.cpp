/*
 * Maps one-line text requests to answers, with a single table serving both parsing and sending so
 * the two directions cannot drift apart. Status is read from the managed state. A dictation
 * request becomes a made-up key event, passed to a hotkey handler built for that one call on the
 * shared pipeline and runtime.
 */
#include "app/instance_requests.hpp"

#include "commands/status_commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "hotkey/hotkey_handler.hpp"
#include "storage/config_manager.hpp"

#include <array>
#include <fmt/format.h>

namespace sayo::app {

namespace {

struct Name {
    InstanceRequest request;
    std::string_view line;
};

// Each line must end in a line feed: the parser and the log message cut the last character unseen.
constexpr std::array names {
    Name {InstanceRequest::Show, "show\n"},
    Name {InstanceRequest::Status, "status\n"},
    Name {InstanceRequest::Toggle, "toggle\n"},
    Name {InstanceRequest::Start, "start\n"},
    Name {InstanceRequest::Stop, "stop\n"},
};

std::string error_answer(std::string_view why)
{
    return fmt::format("{}{}", error_prefix, why);
}

}

// The hotkey handler reads its mode from a cache; these two never change, so a request means the
// same whatever the configured mode.
struct InstanceRequests::Modes {
    std::shared_ptr<storage::HotkeyModeCache> toggle = std::make_shared<storage::HotkeyModeCache>("toggle");
    std::shared_ptr<storage::HotkeyModeCache> hold = std::make_shared<storage::HotkeyModeCache>("hold");
};

std::optional<InstanceRequest> parse_instance_request(std::string_view line)
{
    // One line feed at most is dropped and the rest must match exactly, so "stop\n" gives "stop",
    // while "stop\r\n" leaves "stop\r" and is refused.
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    for (auto const& name : names)
        if (name.line.substr(0, name.line.size() - 1) == line)
            return name.request;
    return std::nullopt;
}

std::string_view request_line(InstanceRequest request)
{
    for (auto const& name : names)
        if (name.request == request)
            return name.line;
    return {};
}

InstanceRequests::InstanceRequests(AppHandle const& app) : m_app(app), m_modes(std::make_unique<Modes>()) {}

// Defined here because the unique_ptr needs the complete Modes type to delete it.
InstanceRequests::~InstanceRequests() = default;

std::string InstanceRequests::answer(std::string_view line) const
{
    auto request = parse_instance_request(line);
    if (!request)
        return error_answer("unknown request; known are show, status, toggle, start and stop");
    auto const& state = m_app.state();
    switch (*request) {
    case InstanceRequest::Show:
        return error_answer("this instance cannot show its windows on request");
    case InstanceRequest::Status:
        // Without an indent argument dump() writes no line breaks, which keeps the answer to one
        // line.
        return commands::status_json(state).dump();
    case InstanceRequest::Toggle:
    case InstanceRequest::Start:
    case InstanceRequest::Stop:
        break;
    }
    // Checked after the switch, so status is answered even without a pipeline.
    if (!state.pipeline || !state.runtime)
        return error_answer("the dictation pipeline is not running in this process");
    bool const toggle = *request == InstanceRequest::Toggle;
    hotkey::HotkeyHandler handler(toggle ? m_modes->toggle : m_modes->hold, hotkey::pipeline_control(state.pipeline), state.runtime->executor());
    auto const event = *request == InstanceRequest::Stop ? hotkey::KeyEvent::Released : hotkey::KeyEvent::Pressed;
    // The request came from the table, so its line is not empty and the size minus one cannot
    // wrap.
    log().info("Asked from the command line to {}", request_line(*request).substr(0, request_line(*request).size() - 1));
    handler(hotkey::Shortcut {}, event);
    return std::string(ok_answer);
}

}
