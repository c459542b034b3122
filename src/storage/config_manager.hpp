#pragma once

#include "storage/app_config.hpp"
#include "storage/secret_store.hpp"
#include "storage/settings_store.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace sayo::storage {

inline constexpr char const* settings_file_name = "settings.json";
inline constexpr char const* app_config_key = "app_config";
// Beside "app_config": true when the user brings their own services (absent or not a bool: off).
inline constexpr char const* own_services_key = "own_services";

// The single owner of the settings at run time: loads "app_config" once, keeps it in a memory
// cache, normalises it and writes it back.
class ConfigManager {
public:
    using StoreOpener = std::function<std::expected<std::shared_ptr<SettingsStore>, std::string>()>;

    // With a secret store, the API keys live there and "settings.json" keeps empty texts in
    // their place; where the secret store cannot be reached they stay in the (0600) file until
    // a later load or save can move them.
    explicit ConfigManager(StoreOpener open_store, std::shared_ptr<SecretStore> secrets = nullptr)
        : m_open_store(std::move(open_store))
        , m_secrets(std::move(secrets))
    {
    }

    // The current configuration. Never fails: any load problem gives the first-run
    // configuration, which is then cached like a loaded record.
    AppConfig get();

    // Normalises `config`, makes it current (even when persisting fails) and saves it.
    // Whole updates are serialised, so the cache and the file always end with the same record.
    std::expected<void, std::string> update(AppConfig config);

    // The "own_services" switch as stored; off when the store cannot be opened.
    bool own_services();
    // Stores the switch. The stored record is left as it is: the next get() reads it under the
    // new switch, and turning the switch off pins the values again in the file at the next save.
    std::expected<void, std::string> set_own_services(bool enabled);

private:
    AppConfig load();
    AppConfig first_run_with_secrets();
    // Fills empty key fields from the secret store and moves keys found in clear into it;
    // true when a clear key was moved (the file then needs rewriting).
    bool load_secrets(AppConfig& config);
    // The record as the file should hold it: keys the secret store took are blanked. A key is
    // removed from the secret store only when `previous` (the record current until now) held it.
    AppConfig store_secrets(AppConfig const& config, AppConfig const& previous);
    void warn_secret_store_unavailable(std::string const& why);

    StoreOpener m_open_store;
    std::shared_ptr<SecretStore> m_secrets;
    std::atomic<bool> m_warned_secrets {false};
    std::mutex m_cache_mutex;
    std::optional<AppConfig> m_cache;
    // Bumped whenever the cache is replaced or dropped, so a load that raced with that change
    // does not cache what it read before it.
    std::uint64_t m_generation {0};
    std::mutex m_update_mutex;
};

// One setting each, for handlers that must not wait on the store.
class HotkeyModeCache {
public:
    explicit HotkeyModeCache(std::string mode = "hold") : m_mode(std::move(mode)) {}
    std::string get() const { std::lock_guard lock(m_mutex); return m_mode; }
    void set(std::string mode) { std::lock_guard lock(m_mutex); m_mode = std::move(mode); }

private:
    mutable std::mutex m_mutex;
    std::string m_mode;
};

class CloseToTrayCache {
public:
    explicit CloseToTrayCache(bool close_to_tray = true) : m_value(close_to_tray) {}
    bool get() const { std::lock_guard lock(m_mutex); return m_value; }
    void set(bool value) { std::lock_guard lock(m_mutex); m_value = value; }

private:
    mutable std::mutex m_mutex;
    bool m_value;
};

}
