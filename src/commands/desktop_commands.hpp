#pragma once

#include "commands/command.hpp"

#include <cstddef>

namespace sayo::commands {

// Restarts the whole process; answers only when this process cannot restart.
CommandResult restart_app_command(AppHandle& app, Json const& args);
// Relabels the tray menu from the stored settings and the pipeline state.
CommandResult refresh_tray_labels_command(AppHandle& app, Json const& args);
// Holds `state` (an object, or null to forget) for the next page of the main window: the page
// hands its screen, language and unsaved edits over as they change, and a page made after the
// window's page was given up reads them back with get_main_page_state. Memory only.
CommandResult set_main_page_state_command(AppHandle& app, Json const& args);
// What set_main_page_state last held; null when nothing was handed over.
CommandResult get_main_page_state_command(AppHandle& app, Json const& args);
// Changes the start-at-login entry, then stores `auto_start` (no "config:patch").
boost::asio::awaitable<CommandResult> set_auto_start_command(AppHandle& app, Json args);
// Stores `capsule_auto_hide`; a change is announced with "config:patch" and relabels the tray.
boost::asio::awaitable<CommandResult> set_capsule_auto_hide_command(AppHandle& app, Json args);

// The largest state set_main_page_state takes, as JSON text.
inline constexpr std::size_t max_main_page_state_bytes = 1 << 20;

// The operations behind the last two commands, for the tray and for tests.
std::expected<void, std::string> set_auto_start(AppHandle& app, bool enabled);
std::expected<void, std::string> set_capsule_auto_hide(AppHandle& app, bool enabled);

}
