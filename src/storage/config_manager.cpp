#include "storage/config_manager.hpp"

#include "core/log.hpp"
#include "storage/atomic_file.hpp"

#include <chrono>
#include <fmt/format.h>

namespace sayo::storage {

AppConfig ConfigManager::get()
{
    {
        std::lock_guard lock(m_cache_mutex);
        if (m_cache)
            return *m_cache;
    }
    auto config = load();
    std::lock_guard lock(m_cache_mutex);
    m_cache = config;
    return config;
}

AppConfig ConfigManager::load()
{
    auto store = m_open_store();
    if (!store) {
        log().warn("Failed to open settings store, using the first-run configuration: {}", store.error());
        return AppConfig::first_run();
    }
    auto stored = (*store)->get(app_config_key);
    if (!stored)
        return AppConfig::first_run();
    auto decoded = decode_app_config(*stored);
    if (!decoded) {
        log().warn("Stored settings could not be read ({}); using the first-run configuration", decoded.error());
        return AppConfig::first_run();
    }
    if (!stored->contains("capsule_auto_hide"))
        decoded->capsule_auto_hide = false;
    normalize(*decoded);
    return *decoded;
}

std::expected<void, std::string> ConfigManager::update(AppConfig config)
{
    std::lock_guard update_lock(m_update_mutex);
    normalize(config);
    {
        std::lock_guard lock(m_cache_mutex);
        m_cache = config;
    }
    auto store = m_open_store();
    if (!store)
        return std::unexpected(fmt::format("Failed to open store: {}", store.error()));

    // A stored record that does not decode still holds the user's keys: keep a copy of the file
    // before this save replaces it.
    if (auto stored = (*store)->get(app_config_key); stored && !decode_app_config(*stored)) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        auto backup = (*store)->path();
        backup += fmt::format(".bak-{}", seconds);
        auto bytes = read_file((*store)->path());
        auto saved = write_file_atomically(backup, bytes ? *bytes : stored->dump(2), 0600);
        if (!saved)
            return std::unexpected(fmt::format("Failed to back up the unreadable settings before replacing them: {}", saved.error()));
        log().warn("Kept the unreadable settings in {}", backup.string());
    }

    (*store)->set(app_config_key, to_json(config));
    return (*store)->save();
}

}
