#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// Restarts the whole process; answers only when this process cannot restart.
CommandResult restart_app_command(AppHandle& app, Json const& args);
// Relabels the tray menu from the stored settings and the pipeline state.
CommandResult refresh_tray_labels_command(AppHandle& app, Json const& args);
// Changes the start-at-login entry, then stores `auto_start` (no "config:patch").
boost::asio::awaitable<CommandResult> set_auto_start_command(AppHandle& app, Json args);
// Stores `capsule_auto_hide`; a change is announced with "config:patch" and relabels the tray.
boost::asio::awaitable<CommandResult> set_capsule_auto_hide_command(AppHandle& app, Json args);

// The operations behind the last two commands, for the tray and for tests.
std::expected<void, std::string> set_auto_start(AppHandle& app, bool enabled);
std::expected<void, std::string> set_capsule_auto_hide(AppHandle& app, bool enabled);

}
