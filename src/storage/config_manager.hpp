#pragma once

#include "storage/app_config.hpp"
#include "storage/refusing_secret_store.hpp"
#include "storage/secret_store.hpp"
#include "storage/settings_store.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace sayo::storage {

inline constexpr char const* settings_file_name = "settings.json";
inline constexpr char const* app_config_key = "app_config";
// Beside "app_config": true when the user brings their own services (absent or not a bool: off).
inline constexpr char const* own_services_key = "own_services";
// Whether the capsule shows the words of a streaming dictation while they are spoken.
inline constexpr char const* capsule_show_words_key = "capsule_show_words";
// Beside "app_config": the local speech provider's model file and when it is unloaded.
inline constexpr char const* local_whisper_key = "local_whisper";

// The longest idle time the local speech settings hold: a week.
inline constexpr std::uint32_t max_idle_unload_seconds = 7 * 24 * 3600;

struct LocalWhisperSettings {
    // The ggml model file; empty while none is chosen.
    std::string model;
    // Seconds without a dictation before the model is unloaded (0: right after each one), at
    // most max_idle_unload_seconds.
    std::uint32_t idle_unload_seconds {300};
    // Load the model when Sayo starts rather than at the first dictation.
    bool load_at_start {false};

    bool operator==(LocalWhisperSettings const&) const = default;
};
nlohmann::ordered_json to_json(LocalWhisperSettings const& settings);
// Strict like the record: a member of the wrong type fails with a message naming it; absent
// members take their defaults.
std::expected<LocalWhisperSettings, std::string> decode_local_whisper_settings(nlohmann::ordered_json const& value);

// The single owner of the settings at run time: loads "app_config" once, keeps it in a memory
// cache, normalises it and writes it back.
class ConfigManager {
public:
    using StoreOpener = std::function<std::expected<std::shared_ptr<SettingsStore>, std::string>()>;

    // With a secret store, the API keys live there and "settings.json" keeps empty texts in
    // their place; where the secret store cannot be reached they stay in the (0600) file until
    // a later load or save can move them.
    // The secret store is asked until it first fails (a locked or missing keyring, a cancelled
    // prompt), then not again in this run: see key_place().
    explicit ConfigManager(StoreOpener open_store, std::shared_ptr<SecretStore> secrets = nullptr)
        : m_open_store(std::move(open_store))
        , m_guard(secrets ? std::make_shared<RefusingSecretStore>(std::move(secrets)) : nullptr)
        , m_secrets(m_guard)
    {
    }

    // Where the API keys are kept in this run: in the secret store, or in the settings file
    // because there is none (`why` empty) or it failed (`why` its first failure's text).
    struct KeyPlace {
        enum class Kind : std::uint8_t { SecretStore, SettingsFile };
        Kind kind {Kind::SettingsFile};
        std::string why;
    };
    KeyPlace key_place() const;

    // The current configuration. Never fails: any load problem gives the first-run
    // configuration, which is then cached like a loaded record.
    AppConfig get();
    // The settings for a thread that must not wait on the secret store (a locked keyring can hold
    // its unlock prompt open for minutes): the cached record when there is one, else the stored
    // record read from the file alone, its keys as the file holds them (usually empty). Not cached.
    AppConfig get_without_secrets();

    // Normalises `config`, makes it current (even when persisting fails) and saves it.
    // Whole updates are serialised, so the cache and the file always end with the same record.
    std::expected<void, std::string> update(AppConfig config);

    // Reads and writes of keys waiting on the secret store (a keyring's unlock prompt) fail at
    // once from now on; for the program's exit.
    void stop_waiting_on_secrets()
    {
        if (m_secrets)
            m_secrets->cancel_pending();
    }

    // The "own_services" switch as stored; off when the store cannot be opened.
    bool own_services();
    // Stores the switch. The stored record is left as it is: the next get() reads it under the
    // new switch, and turning the switch off pins the values again in the file at the next save.
    std::expected<void, std::string> set_own_services(bool enabled);

    // The "capsule_show_words" switch as stored; on when it is absent, not a boolean, or the
    // store cannot be opened.
    bool capsule_show_words();
    // Stores the switch; on failure the store in memory keeps what the file holds.
    std::expected<void, std::string> set_capsule_show_words(bool enabled);

    // The "local_whisper" entry; the defaults when it is absent, unreadable or the store cannot be
    // opened (a broken entry is logged and left in the file until the next set).
    LocalWhisperSettings local_whisper();
    std::expected<void, std::string> set_local_whisper(LocalWhisperSettings const& settings);

    // The key of the user's own Whisper-compatible server ("own_server_api_key" beside
    // "app_config"), apart from "stt_custom_api_key", which is the vendor cloud's key alone. Kept
    // in the secret store like the record's keys; empty when none was stored or it cannot be read.
    std::string own_server_key();
    // Stores the own server's key. Serialised with update(); when saving fails, the key in memory,
    // the file and the secret store stay as they were.
    std::expected<void, std::string> set_own_server_key(std::string key);

private:
    // get() for a caller that holds m_update_mutex.
    AppConfig get_locked();
    enum class Secrets { read, skip };
    AppConfig load(Secrets secrets = Secrets::read);
    AppConfig first_run_with_secrets();
    // Fills empty key fields from the secret store and moves keys found in clear into it;
    // true when a clear key was moved (the file then needs rewriting).
    // Keys in `emptied` are not read: the user emptied them.
    bool load_secrets(AppConfig& config, std::set<std::string> const& emptied = {});
    // The record as the file should hold it: keys the secret store took are blanked. A key is
    // removed from the secret store only when `previous` (the record current until now) held it.
    // `emptied` (the keys emptied while the store refused to delete them) is brought up to date.
    AppConfig store_secrets(AppConfig const& config, AppConfig const& previous, std::set<std::string>& emptied);
    // The emptied keys the settings file remembers, and writing them back (no entry when none).
    static std::set<std::string> removals_in(SettingsStore const& store);
    static void keep_removals(SettingsStore& store, std::set<std::string> const& names);
    // Deletes from the secret store what the user emptied while it refused; a key the file holds
    // again (typed afterwards) ends the removal instead.
    void finish_removals(SettingsStore& store, AppConfig const& stored);
    void warn_secret_store_unavailable(std::string const& why);
    // Once per settings file: a key last typed for the user's own server while both shared
    // "stt_custom_api_key" moves to the own server's key (see own_server_key.cpp).
    void migrate_own_server_key(SettingsStore& store, AppConfig const& as_stored, AppConfig& config);
    // For update(): a key typed into the vendor slot while the move was open is the vendor's and
    // decides it; otherwise a record without the own key's entry gets one, so that the move
    // never runs after this save.
    void settle_own_server_key_on_save(SettingsStore& store, AppConfig const& config, AppConfig const& previous);
    // The own server's key from the file or the secret store (a clear copy is moved into it).
    std::string read_own_server_key();

    StoreOpener m_open_store;
    std::shared_ptr<RefusingSecretStore> m_guard;
    std::shared_ptr<SecretStore> m_secrets;
    std::atomic<bool> m_warned_secrets {false};
    std::mutex m_cache_mutex;
    std::optional<AppConfig> m_cache;
    // The own server's key once read or set; guarded by m_cache_mutex.
    std::optional<std::string> m_own_server_key;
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
