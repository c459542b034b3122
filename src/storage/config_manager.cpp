#include "storage/config_manager.hpp"

#include "core/log.hpp"
#include "core/path_text.hpp"
#include "storage/atomic_file.hpp"
#include "storage/speech_key.hpp"

#include <array>
#include <chrono>
#include <fmt/format.h>

namespace sayo::storage {

namespace {

Services services_in(SettingsStore const& store)
{
    auto value = store.get(own_services_key);
    return value && value->is_boolean() && value->get<bool>() ? Services::own : Services::vendor;
}

}

AppConfig ConfigManager::get()
{
    {
        std::lock_guard lock(m_cache_mutex);
        if (m_cache)
            return *m_cache;
    }
    // One load at a time, and never beside a save: a load can write the file (keys found in
    // clear move to the secret store) and must not write back what it read before a save.
    std::lock_guard update_lock(m_update_mutex);
    return get_locked();
}

AppConfig ConfigManager::get_locked()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_cache_mutex);
        if (m_cache)
            return *m_cache;
        generation = m_generation;
    }
    auto config = load();
    std::lock_guard lock(m_cache_mutex);
    if (m_generation == generation)
        m_cache = config;
    return config;
}

AppConfig ConfigManager::get_without_secrets()
{
    {
        std::lock_guard lock(m_cache_mutex);
        if (m_cache)
            return *m_cache;
    }
    return load(Secrets::skip);
}

bool ConfigManager::own_services()
{
    auto store = m_open_store();
    return store && services_in(**store) == Services::own;
}

std::expected<void, std::string> ConfigManager::set_own_services(bool enabled)
{
    std::lock_guard update_lock(m_update_mutex);
    auto store = m_open_store();
    if (!store)
        return std::unexpected(fmt::format("Failed to open store: {}", store.error()));
    auto const before = (*store)->get(own_services_key);
    (*store)->set(own_services_key, enabled);
    if (auto saved = (*store)->save(); !saved) {
        // The store in memory goes back to what the file still holds.
        (*store)->set(own_services_key, before ? *before : nlohmann::ordered_json(false));
        return saved;
    }
    std::lock_guard lock(m_cache_mutex);
    m_cache.reset();
    ++m_generation;
    return {};
}

bool ConfigManager::capsule_show_words()
{
    auto store = m_open_store();
    if (!store)
        return true;
    auto value = (*store)->get(capsule_show_words_key);
    return !value || !value->is_boolean() || value->get<bool>();
}

std::expected<void, std::string> ConfigManager::set_capsule_show_words(bool enabled)
{
    std::lock_guard update_lock(m_update_mutex);
    auto store = m_open_store();
    if (!store)
        return std::unexpected(fmt::format("Failed to open store: {}", store.error()));
    auto const before = (*store)->get(capsule_show_words_key);
    (*store)->set(capsule_show_words_key, enabled);
    if (auto saved = (*store)->save(); !saved) {
        if (before)
            (*store)->set(capsule_show_words_key, *before);
        else
            (*store)->remove(capsule_show_words_key);
        return saved;
    }
    return {};
}

nlohmann::ordered_json to_json(LocalWhisperSettings const& settings)
{
    return {{"model", settings.model}, {"idle_unload_seconds", settings.idle_unload_seconds}, {"load_at_start", settings.load_at_start}};
}

std::expected<LocalWhisperSettings, std::string> decode_local_whisper_settings(nlohmann::ordered_json const& value)
{
    if (!value.is_object())
        return std::unexpected(std::string("`local_whisper` is not an object"));
    LocalWhisperSettings settings;
    if (auto it = value.find("model"); it != value.end()) {
        if (!it->is_string())
            return std::unexpected(std::string("`local_whisper.model` is not a string"));
        settings.model = it->get<std::string>();
    }
    if (auto it = value.find("idle_unload_seconds"); it != value.end()) {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > max_idle_unload_seconds)
            return std::unexpected(std::string("`local_whisper.idle_unload_seconds` is not a number of seconds up to a week"));
        settings.idle_unload_seconds = it->get<std::uint32_t>();
    }
    if (auto it = value.find("load_at_start"); it != value.end()) {
        if (!it->is_boolean())
            return std::unexpected(std::string("`local_whisper.load_at_start` is not a boolean"));
        settings.load_at_start = it->get<bool>();
    }
    return settings;
}

LocalWhisperSettings ConfigManager::local_whisper()
{
    auto store = m_open_store();
    if (!store)
        return {};
    auto value = (*store)->get(local_whisper_key);
    if (!value)
        return {};
    auto decoded = decode_local_whisper_settings(*value);
    if (!decoded) {
        log().warn("Stored local speech settings could not be read ({}); using the defaults", decoded.error());
        return {};
    }
    return *decoded;
}

std::expected<void, std::string> ConfigManager::set_local_whisper(LocalWhisperSettings const& settings)
{
    // Only what the reader takes back is stored: a longer time would drop the whole entry.
    if (settings.idle_unload_seconds > max_idle_unload_seconds)
        return std::unexpected(fmt::format("the idle time before unloading the local model is {} s, more than a week ({} s)",
            settings.idle_unload_seconds, max_idle_unload_seconds));
    std::lock_guard update_lock(m_update_mutex);
    auto store = m_open_store();
    if (!store)
        return std::unexpected(fmt::format("Failed to open store: {}", store.error()));
    auto const before = (*store)->get(local_whisper_key);
    (*store)->set(local_whisper_key, to_json(settings));
    if (auto saved = (*store)->save(); !saved) {
        if (before)
            (*store)->set(local_whisper_key, *before);
        else
            (*store)->remove(local_whisper_key);
        return saved;
    }
    return {};
}

AppConfig ConfigManager::load(Secrets secrets)
{
    auto first_run = [&] { return secrets == Secrets::read ? first_run_with_secrets() : AppConfig::first_run(); };
    auto store = m_open_store();
    if (!store) {
        log().warn("Failed to open settings store, using the first-run configuration: {}", store.error());
        return first_run();
    }
    auto stored = (*store)->get(app_config_key);
    if (!stored)
        return first_run();
    auto decoded = decode_app_config(*stored);
    if (!decoded) {
        log().warn("Stored settings could not be read ({}); using the first-run configuration", decoded.error());
        return first_run();
    }
    if (!stored->contains("capsule_auto_hide"))
        decoded->capsule_auto_hide = false;
    // What the file holds: reading pins nothing in it (that waits for the next save).
    auto const as_stored = *decoded;
    normalize(*decoded, services_in(**store));
    if (secrets == Secrets::read)
        finish_removals(**store, *decoded);
    if (secrets == Secrets::read && load_secrets(*decoded, removals_in(**store))) {
        // Only the keys leave the file; the user's own values stay as they were.
        std::set<std::string> pending = removals_in(**store);
        (*store)->set(app_config_key, to_json(store_secrets(as_stored, {}, pending)));
        keep_removals(**store, pending);
        if (auto saved = (*store)->save(); !saved)
            log().warn("Failed to remove the API keys moved to the secret store from the settings file: {}", saved.error());
    }
    if (secrets == Secrets::read)
        migrate_own_server_key(**store, as_stored, *decoded);
    return *decoded;
}

AppConfig ConfigManager::first_run_with_secrets()
{
    // The keys live in the secret store whatever became of the file: a configuration without
    // them would make the next save look like the user had cleared them.
    auto config = AppConfig::first_run();
    load_secrets(config);
    return config;
}

namespace {

// The settings fields that hold API keys.
constexpr std::array<std::string AppConfig::*, 3> key_fields {&AppConfig::stt_api_key, &AppConfig::stt_custom_api_key, &AppConfig::llm_api_key};
constexpr std::array<char const*, 3> key_names {"stt_api_key", "stt_custom_api_key", "llm_api_key"};

// Beside the record: the keys the user emptied while the secret store refused to delete them.
// Without it the store's old copy would fill the empty field at the next load.
constexpr char const* removals_key = "secret_store_removals";

}

std::set<std::string> ConfigManager::removals_in(SettingsStore const& store)
{
    std::set<std::string> names;
    auto stored = store.get(removals_key);
    if (!stored || !stored->is_array())
        return names;
    for (auto const& name : *stored)
        if (name.is_string() && std::ranges::find(key_names, name.get<std::string>()) != key_names.end())
            names.insert(name.get<std::string>());
    return names;
}

void ConfigManager::keep_removals(SettingsStore& store, std::set<std::string> const& names)
{
    if (names.empty())
        store.remove(removals_key);
    else
        store.set(removals_key, nlohmann::ordered_json(std::vector<std::string>(names.begin(), names.end())));
}

void ConfigManager::finish_removals(SettingsStore& store, AppConfig const& stored)
{
    auto pending = removals_in(store);
    if (pending.empty() || !m_secrets)
        return;
    auto const before = pending;
    for (std::size_t i = 0; i < key_fields.size(); ++i) {
        if (!pending.contains(key_names[i]))
            continue;
        // A key in the file was typed after the clearing: it is the one kept (moved below).
        if (!(stored.*key_fields[i]).empty() || m_secrets->remove(key_names[i]))
            pending.erase(key_names[i]);
    }
    if (pending == before)
        return;
    keep_removals(store, pending);
    if (auto saved = store.save(); !saved)
        log().warn("Failed to save the settings after deleting the keys emptied earlier from the secret store: {}", saved.error());
}

void ConfigManager::warn_secret_store_unavailable(std::string const& why)
{
    if (!m_warned_secrets.exchange(true))
        log().warn("Secret store unavailable ({}); API keys stay in the settings file and the secret store is not asked again until Sayo restarts", why);
}

ConfigManager::KeyPlace ConfigManager::key_place() const
{
    if (!m_guard)
        return {KeyPlace::Kind::SettingsFile, {}};
    if (auto why = m_guard->refusal())
        return {KeyPlace::Kind::SettingsFile, *why};
    return {KeyPlace::Kind::SecretStore, {}};
}

bool ConfigManager::load_secrets(AppConfig& config, std::set<std::string> const& emptied)
{
    if (!m_secrets)
        return false;
    bool moved = false;
    for (std::size_t i = 0; i < key_fields.size(); ++i) {
        auto& value = config.*key_fields[i];
        if (!value.empty()) {
            // Found in clear: an older version wrote it, or the store was unreachable then.
            if (auto r = m_secrets->set(key_names[i], value); r) {
                log().info("Moved {} ({} characters) from the settings file to the secret store", key_names[i], value.size());
                moved = true;
            } else {
                warn_secret_store_unavailable(r.error());
            }
        } else if (emptied.contains(key_names[i])) {
            // Emptied by the user; the store's copy is still to be deleted.
        } else if (auto secret = m_secrets->get(key_names[i]); !secret) {
            warn_secret_store_unavailable(secret.error());
        } else if (*secret) {
            value = std::move(**secret);
        }
    }
    return moved;
}

AppConfig ConfigManager::store_secrets(AppConfig const& config, AppConfig const& previous, std::set<std::string>& emptied)
{
    AppConfig for_file = config;
    if (!m_secrets)
        return for_file;
    for (std::size_t i = 0; i < key_fields.size(); ++i) {
        auto& value = for_file.*key_fields[i];
        // An empty key is deleted only when the user emptied it: when the current record held
        // one. A key that could not be read at load is empty there too and is left alone.
        if (value.empty() && (previous.*key_fields[i]).empty())
            continue;
        bool const removing = value.empty();
        auto r = removing ? m_secrets->remove(key_names[i]) : m_secrets->set(key_names[i], value);
        // A key kept in the file wins over the store's copy at the next load; only an emptied
        // key the store still holds is left to delete.
        if (removing && !r)
            emptied.insert(key_names[i]);
        else
            emptied.erase(key_names[i]);
        if (r)
            value.clear();
        else
            warn_secret_store_unavailable(r.error());
    }
    return for_file;
}

std::expected<void, std::string> ConfigManager::update(AppConfig config)
{
    // Refused before anything changes: such a record cannot be written as JSON at all.
    if (auto valid = check_utf8(config); !valid)
        return std::unexpected(fmt::format("Cannot save the settings: {}", valid.error()));
    std::lock_guard update_lock(m_update_mutex);
    auto store = m_open_store();
    normalize(config, store ? services_in(**store) : Services::vendor);
    auto const previous = get_locked();
    {
        std::lock_guard lock(m_cache_mutex);
        m_cache = config;
        ++m_generation;
    }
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
        log().warn("Kept the unreadable settings in {}", utf8_of(backup));
    }

    settle_own_server_key_on_save(**store, config, previous);
    auto emptied = removals_in(**store);
    (*store)->set(app_config_key, to_json(store_secrets(config, previous, emptied)));
    keep_removals(**store, emptied);
    return (*store)->save();
}

}
