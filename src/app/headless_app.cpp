/*
 * Fills the managed state that the desktop setup and the headless subcommands both start from, and
 * turns database errors into messages the user can act on. The stores and caches build on one
 * another: the settings service feeds the config manager, whose first key-less read seeds the
 * caches. The windowless handle only logs events and hands them to its sink.
 */
#include "app/headless_app.hpp"

#include "core/data_dir.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "platform/secret_store_factory.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"
#include "stt/local_whisper_engine.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <iostream>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sayo::app {

void HeadlessApp::emit(std::string_view event, nlohmann::ordered_json const& payload)
{
    log().debug("event {} {}", event, payload.dump());
    // Calling an empty std::function throws, and the sink is empty unless one was given.
    if (m_sink)
        m_sink(event, payload);
}

namespace {

// What the user can do about a database that does not open.
std::string database_failure(std::filesystem::path const& dir, std::filesystem::path const& db_path, std::string const& error)
{
    // Damage is recognised by the wording of the error alone. Other wording falls through to the
    // permission checks below, and if those find nothing the error is returned unchanged.
    if (error.find("file is not a database") != std::string::npos || error.find("malformed") != std::string::npos)
        return fmt::format("{} ({} is damaged: move it aside, e.g. `mv '{}' '{}.damaged'`, and a new empty one is created on the next start; "
                           "history and dictionary start empty)",
            error, utf8_of(db_path), utf8_of(db_path), utf8_of(db_path));
#ifdef _WIN32
    // Only the read-only attribute shows here; the ACL is the folder's in the user's profile.
    if (::_waccess(dir.c_str(), 2) != 0)
        return fmt::format("{} (the data directory {} is not writable: {})", error, utf8_of(dir), std::strerror(errno));
    // Mode 0 asks whether the file exists and 6 whether it can be read and written, so a file not
    // created yet is not reported as unreadable.
    if (::_waccess(db_path.c_str(), 0) == 0 && ::_waccess(db_path.c_str(), 6) != 0)
#else
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return fmt::format("{} (the data directory {} is not writable: {})", error, utf8_of(dir), std::strerror(errno));
    // Existence is asked first: a database that was never created would fail the read and write
    // test too, and would be reported as a permission problem.
    if (::access(db_path.c_str(), F_OK) == 0 && ::access(db_path.c_str(), R_OK | W_OK) != 0)
#endif
        return fmt::format("{} ({} cannot be read and written: {})", error, utf8_of(db_path), std::strerror(errno));
    return error;
}

// Both stores are opened before either is assigned, so the state ends up with both or neither. If
// history opens and the dictionary fails, the opened history store is closed again on return.
std::expected<void, std::string> open_databases(ManagedState& state, std::filesystem::path const& dir)
{
    auto db_path = dir / "sayo.db";
    auto history = storage::HistoryStore::open(db_path);
    if (!history)
        return std::unexpected(fmt::format("Failed to init history store: {}", database_failure(dir, db_path, history.error())));
    auto dictionary = storage::DictionaryStore::open(db_path);
    if (!dictionary)
        return std::unexpected(fmt::format("Failed to init dictionary store: {}", database_failure(dir, db_path, dictionary.error())));
    state.history = std::move(*history);
    state.dictionary = std::move(*dictionary);
    return {};
}

// Only the default data directory may take over API keys stored before keys were kept per
// data directory: they are the user's, not a test's or a second profile's.
bool is_default_data_dir()
{
    // Unset and empty both count as the default directory; any other value, even one naming the
    // same path, does not.
    char const* dir = std::getenv("SAYO_DATA_DIR");
    return dir == nullptr || *dir == '\0';
}

}

// Both error returns come before the first assignment to the state, so a failed call leaves it as
// it was.
std::expected<void, std::string> init_managed_state(ManagedState& state, DatabaseUse databases)
{
    auto dir = ensure_data_dir();
    if (!dir)
        return std::unexpected(dir.error());
    if (auto opened = open_databases(state, *dir); !opened) {
        // With Optional the start goes on and state.history and state.dictionary stay null, so
        // code running in such a process must check them before use.
        if (databases == DatabaseUse::Required)
            return opened;
        log().warn("{}; going on without history and dictionary", opened.error());
    }
    state.runtime = std::make_shared<Runtime>();
    state.http = std::make_shared<net::HttpClient>();
    state.stores = std::make_shared<storage::StoreService>(*dir);
    // The opener holds its own reference to the store service and runs when the manager asks for
    // the settings, so it does not depend on the state staying alive.
    state.config = std::make_shared<storage::ConfigManager>([stores = state.stores] { return stores->open(storage::settings_file_name); },
        platform::make_secret_store({*dir, is_default_data_dir()}));
    // Keys are not needed here, and a locked keyring must not hold up the start.
    auto config = state.config->get_without_secrets();
    // The caches begin with the values just read, so code that needs only the hotkey mode or
    // close-to-tray can ask them without loading the whole configuration.
    state.hotkey_mode = std::make_shared<storage::HotkeyModeCache>(config.hotkey_mode);
    state.close_to_tray = std::make_shared<storage::CloseToTrayCache>(config.close_to_tray);
    // The setting is a number of seconds: 300 gives the engine an idle time of five minutes.
    state.local_whisper = std::make_shared<stt::LocalWhisperEngine>(std::chrono::seconds(state.config->local_whisper().idle_unload_seconds));
    return {};
}

// Success prints nothing. With Optional a database failure also returns true, since it has only
// been logged as a warning.
bool init_or_report(HeadlessApp& app, DatabaseUse databases)
{
    auto ready = init_managed_state(app.mutable_state(), databases);
    if (!ready)
        std::cerr << ready.error() << '\n';
    return ready.has_value();
}

}
