#include "commands/status_commands.hpp"

#include "hotkey/hotkey_status.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "platform/desktop.hpp"
#include "storage/config_manager.hpp"

namespace sayo::commands {

Json status_json(ManagedState const& state)
{
    auto const pipeline_state = state.pipeline ? state.pipeline->state() : pipeline::PipelineState::Idle;
    hotkey::HotkeyStatus hotkey;
    if (state.hotkey_status)
        hotkey = state.hotkey_status->get();
    std::string mode = state.hotkey_mode ? state.hotkey_mode->get() : std::string();
    // Without a registration (headless) the shortcut is the configured one; the mode too where no
    // cache holds it. The cached record, never a wait on the keyring.
    if ((hotkey.shortcut.empty() || mode.empty()) && state.config) {
        auto config = state.config->get_without_secrets();
        if (hotkey.shortcut.empty())
            hotkey.shortcut = config.hotkey;
        if (mode.empty())
            mode = config.hotkey_mode;
    }
    return Json {
        {"state", pipeline::wire_name(pipeline_state)},
        {"session", platform::to_string(platform::session_kind())},
        {"hotkey",
            {
                {"shortcut", hotkey.shortcut},
                {"mode", mode},
                {"backend", hotkey::to_string(hotkey.backend)},
                {"active", hotkey.active},
                {"error", hotkey.error ? Json(*hotkey.error) : Json(nullptr)},
            }},
        {"typing", platform::to_string(platform::typing_path())},
    };
}

CommandResult get_status_command(AppHandle& app, Json const&)
{
    return status_json(app.state());
}

}
