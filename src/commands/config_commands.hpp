#pragma once

#include "commands/command.hpp"
#include "storage/app_config.hpp"

namespace sayo::commands {

// Saves a whole configuration record the way the settings screen does: caches first, then the
// store, then "config:patch" for the settings the windows mirror and a tray refresh when a tray
// label depends on them.
std::expected<void, std::string> update_config(AppHandle& app, storage::AppConfig config);

// The "config:patch" payload: capsule_auto_hide, max_recording_seconds and ui_language where
// they differ, with the new values, in that order.
Json config_patch(storage::AppConfig const& old_config, storage::AppConfig const& new_config);

boost::asio::awaitable<CommandResult> get_config_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> update_config_command(AppHandle& app, Json args);
// The "own services" switch: no arguments → bool; {"enabled": bool} → null.
boost::asio::awaitable<CommandResult> get_own_services_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> set_own_services_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> get_capsule_show_words_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> set_capsule_show_words_command(AppHandle& app, Json args);
// The own Whisper-compatible server's key, kept apart from the record: no arguments → string;
// {"key": string} → null.
boost::asio::awaitable<CommandResult> get_own_server_key_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> set_own_server_key_command(AppHandle& app, Json args);
// Where the API keys are kept in this run: {"place": "keyring" | "settings_file", "detail": null
// or the secret store's failure, in which case it is not asked again until Sayo restarts}.
boost::asio::awaitable<CommandResult> get_key_storage_command(AppHandle& app, Json args);
// The vendor cloud's speech endpoint as the switched-off record is pinned to it (its base URL
// follows SAYO_CLOUD_BASE_URL): → {"base_url": string, "model": string}.
CommandResult get_vendor_endpoint_command(AppHandle& app, Json const& args);

}
