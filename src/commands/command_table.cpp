/*
 * Maps a command name sent by a page to the function that serves it, and runs that function
 * through one coroutine interface. A caller looks the name up with find_command and hands the
 * entry to run_command, which calls a synchronous handler directly or awaits an asynchronous one.
 * Handlers with blocking work wrap it in on_blocking_pool, which uses a pool thread or the current
 * one, depending on whether the process has a runtime. The table is constant and has static
 * storage, so its entries can be held by pointer or reference across suspensions.
 */
#include "commands/command.hpp"

#include "commands/config_commands.hpp"
#include "commands/desktop_commands.hpp"
#include "commands/desktop_session_commands.hpp"
#include "commands/dictionary_commands.hpp"
#include "commands/doctor_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/hotkey_commands.hpp"
#include "commands/kept_commands.hpp"
#include "commands/local_whisper_commands.hpp"
#include "commands/misc_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/stt_commands.hpp"
#include "core/runtime.hpp"

#include <array>

namespace sayo::commands {

namespace {

// The handler's signature alone decides how an entry runs: a function that returns CommandResult
// and takes Json const& fits SyncHandler, one that returns an awaitable and takes Json by value
// fits AsyncHandler. Names must be unique, because find_command stops at the first match.
std::array const table {
    Command {"start_recording", start_recording_command},
    Command {"stop_recording", stop_recording_command},
    Command {"abort_recording", abort_recording_command},
    Command {"check_accessibility_permission", check_accessibility_permission_command},
    Command {"request_accessibility_permission", request_accessibility_permission_command},
    Command {"restart_app", restart_app_command},
    Command {"get_config", get_config_command},
    Command {"update_config", update_config_command},
    Command {"test_stt_connection", test_stt_connection_command},
    Command {"bench_stt_connection", bench_stt_connection_command},
    Command {"get_history", get_history_command},
    Command {"clear_history", clear_history_command},
    Command {"get_dictionary", get_dictionary_command},
    Command {"add_dictionary_entry", add_dictionary_entry_command},
    Command {"remove_dictionary_entry", remove_dictionary_entry_command},
    Command {"update_hotkey", update_hotkey_command},
    Command {"pause_hotkey", pause_hotkey_command},
    Command {"resume_hotkey", resume_hotkey_command},
    Command {"refresh_tray_labels", refresh_tray_labels_command},
    Command {"set_auto_start", set_auto_start_command},
    Command {"set_capsule_auto_hide", set_capsule_auto_hide_command},
    Command {"get_own_services", get_own_services_command}, Command {"set_own_services", set_own_services_command},
    Command {"get_own_server_key", get_own_server_key_command}, Command {"set_own_server_key", set_own_server_key_command},
    Command {"get_kept_recordings", get_kept_recordings_command}, Command {"retry_kept_recording", retry_kept_recording_command},
    Command {"delete_kept_recording", delete_kept_recording_command}, Command {"get_kept_recording_limits", get_kept_recording_limits_command},
    Command {"set_kept_recording_limits", set_kept_recording_limits_command},
    Command {"get_vendor_endpoint", get_vendor_endpoint_command},
    Command {"get_local_whisper", get_local_whisper_command}, Command {"set_local_whisper", set_local_whisper_command},
    Command {"load_local_model", load_local_model_command}, Command {"download_local_model", download_local_model_command},
    Command {"cancel_local_model_download", cancel_local_model_download_command},
    Command {"get_desktop", get_desktop_command},
    Command {"get_status", get_status_command},
    Command {"get_latency_stats", get_latency_stats_command},
    Command {"run_doctor", run_doctor_command},
    Command {"check_stt_connection", check_stt_connection_command},
    Command {"get_key_storage", get_key_storage_command},
    Command {"set_main_page_state", set_main_page_state_command},
    Command {"get_main_page_state", get_main_page_state_command},
    Command {"get_capsule_show_words", get_capsule_show_words_command},
    Command {"set_capsule_show_words", set_capsule_show_words_command},
};

}

std::span<Command const> command_table()
{
    return table;
}

Command const* find_command(std::string_view name)
{
    for (auto const& command : table)
        if (command.name == name)
            return &command;
    return nullptr;
}

// Not a coroutine itself: it only chooses which awaitable to return, and either branch takes over
// the work by move.
boost::asio::awaitable<CommandResult> on_blocking_pool(AppHandle& app, std::function<CommandResult()> work)
{
    if (auto const& runtime = app.state().runtime)
        return run_blocking(runtime->blocking_pool(), std::move(work));
    // The lambda captures nothing and takes the work as a parameter, which the coroutine keeps in
    // its own frame. A capture would live in the lambda object, which is gone before the returned
    // awaitable is awaited.
    return [](std::function<CommandResult()> w) -> boost::asio::awaitable<CommandResult> { co_return w(); }(std::move(work));
}

// Holds command and app by reference across a suspension, so both must outlive the coroutine; args
// belongs to its frame.
boost::asio::awaitable<CommandResult> run_command(Command const& command, AppHandle& app, Json args)
{
    if (auto const* sync = std::get_if<SyncHandler>(&command.handler))
        co_return (*sync)(app, args);
    // Asio coroutines start when awaited, so calling such a handler runs none of its body yet.
    // args is moved out here and must not be read afterwards.
    auto task = std::get<AsyncHandler>(command.handler)(app, std::move(args));
    co_return co_await std::move(task);
}

}
