// The key of the user's own Whisper-compatible server: stored beside "app_config" under
// "own_server_api_key" and moved to the secret store like the record's keys, so that the vendor
// cloud's key ("stt_custom_api_key") and this one never stand in for each other.
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "storage/config_manager.hpp"
#include "storage/speech_key.hpp"

#include <fmt/format.h>
#include <utility>

namespace sayo::storage {

namespace {

// The text of the stored entry; a value of another type counts as no key.
std::string entry_text(std::optional<nlohmann::ordered_json> const& entry)
{
    return entry && entry->is_string() ? entry->get<std::string>() : std::string();
}

// A move of the vendor slot's key to the own server's is open (see own_server_key_pending_name).
bool move_pending(SettingsStore const& store)
{
    auto const mark = store.get(own_server_key_pending_name);
    return mark && mark->is_boolean() && mark->get<bool>();
}

}

void ConfigManager::migrate_own_server_key(SettingsStore& store, AppConfig const& as_stored, AppConfig& config)
{
    bool const pending = move_pending(store);
    // Any entry means the two keys are already apart: a key in "stt_custom_api_key" is the
    // vendor's from then on, whatever endpoint the record names. Only a move left open before the
    // entry was written (an own key set meanwhile) still has the vendor slot to settle.
    bool const apart = store.get(own_server_key_name).has_value();
    if (apart && !pending)
        return;
    // Before, one field held whichever key was typed last. On the user's own endpoint that was
    // the own server's key: it must never reach the vendor once the switch goes off. A move left
    // open is decided whatever the record names now: a save made meanwhile may have pinned it to
    // the vendor.
    if (!pending && !(as_stored.stt_provider == "custom-whisper" && !is_vendor_cloud_url(as_stored.stt_custom_base_url)))
        return;

    // An empty key may only mean that the secret store holding it cannot be read now: the file
    // says so, and the first load that can read it decides, whatever is saved before.
    if (config.stt_custom_api_key.empty() && m_secrets && !m_secrets->get("stt_custom_api_key")) {
        if (pending)
            return;
        store.set(own_server_key_pending_name, true);
        if (auto saved = store.save(); !saved)
            log().warn("Failed to note that the speech key is to be sorted out later: {}", saved.error());
        log().info("The vendor cloud's key cannot be read now; whether it was typed for the own speech server is decided at a later load");
        return;
    }

    if (config.stt_custom_api_key.empty()) {
        // Nothing to move. Without a pending move the file stays as it is (the next save marks
        // the keys apart); a pending one is closed here.
        if (!pending)
            return;
        store.remove(own_server_key_pending_name);
        if (!apart)
            store.set(own_server_key_name, "");
        if (auto saved = store.save(); !saved)
            log().warn("Failed to store that the speech keys are apart: {}", saved.error());
        return;
    }

    AppConfig previous_keys;
    previous_keys.stt_custom_api_key = std::exchange(config.stt_custom_api_key, std::string());
    std::string own = previous_keys.stt_custom_api_key;
    auto for_file = as_stored;
    for_file.stt_custom_api_key.clear();
    // Every key the store can take leaves the file; the vendor's entry, now empty, is deleted.
    auto emptied = removals_in(store);
    store.set(app_config_key, to_json(store_secrets(for_file, previous_keys, emptied)));
    keep_removals(store, emptied);
    store.remove(own_server_key_pending_name);
    if (apart) {
        // The user set the own server's key while this was open: that one stays, and the key
        // typed in the older version only leaves the vendor's slot.
        if (auto saved = store.save(); !saved)
            log().warn("Failed to store the emptied vendor cloud's key: {}", saved.error());
        log().info("Removed the key typed for the own speech server ({} characters) from the vendor cloud's key; the own server has a newer one", own.size());
        return;
    }
    std::string in_file = own;
    if (m_secrets) {
        if (auto r = m_secrets->set(own_server_key_name, own); r)
            in_file.clear();
        else
            warn_secret_store_unavailable(r.error());
    }
    store.set(own_server_key_name, in_file);
    if (auto saved = store.save(); !saved)
        log().warn("Failed to store the separate key of the own speech server: {}", saved.error());
    log().info("Moved the key typed for the own speech server ({} characters) out of the vendor cloud's key", own.size());
    std::lock_guard lock(m_cache_mutex);
    m_own_server_key = std::move(own);
}

void ConfigManager::settle_own_server_key_on_save(SettingsStore& store, AppConfig const& config, AppConfig const& previous)
{
    if (move_pending(store)) {
        // Typed by the user while the move was open: the vendor's key, which no later load moves.
        if (config.stt_custom_api_key.empty() || config.stt_custom_api_key == previous.stt_custom_api_key)
            return;
        store.remove(own_server_key_pending_name);
        log().info("A new vendor cloud's key was typed; the speech key that could not be read is not moved to the own server");
    }
    // The record as loaded holds no key typed for the own server (its load moved any): from this
    // save on, a key in "stt_custom_api_key" is the vendor's, and the migration never runs again.
    if (!store.get(own_server_key_name))
        store.set(own_server_key_name, "");
}

std::string ConfigManager::read_own_server_key()
{
    auto store = m_open_store();
    if (!store) {
        log().warn("Failed to open settings store, the own speech server's key cannot be read: {}", store.error());
        return {};
    }
    auto const entry = (*store)->get(own_server_key_name);
    if (entry && !entry->is_string())
        log().warn("Stored {} is not a text; taken as no key", own_server_key_name);
    auto key = entry_text(entry);
    if (!key.empty()) {
        // In clear: the secret store was unreachable when it was saved.
        if (!m_secrets)
            return key;
        if (auto r = m_secrets->set(own_server_key_name, key); !r) {
            warn_secret_store_unavailable(r.error());
            return key;
        }
        log().info("Moved {} ({} characters) from the settings file to the secret store", own_server_key_name, key.size());
        (*store)->set(own_server_key_name, "");
        if (auto saved = (*store)->save(); !saved)
            log().warn("Failed to remove the key moved to the secret store from the settings file: {}", saved.error());
        return key;
    }
    if (!m_secrets)
        return {};
    auto secret = m_secrets->get(own_server_key_name);
    if (!secret) {
        warn_secret_store_unavailable(secret.error());
        return {};
    }
    return secret->value_or(std::string());
}

std::string ConfigManager::own_server_key()
{
    {
        std::lock_guard lock(m_cache_mutex);
        if (m_own_server_key)
            return *m_own_server_key;
    }
    // The record is loaded first: its load is where a key typed for the own server leaves the
    // vendor's field.
    (void)get();
    std::lock_guard update_lock(m_update_mutex);
    {
        std::lock_guard lock(m_cache_mutex);
        if (m_own_server_key)
            return *m_own_server_key;
    }
    auto key = read_own_server_key();
    std::lock_guard lock(m_cache_mutex);
    m_own_server_key = key;
    return key;
}

std::expected<void, std::string> ConfigManager::set_own_server_key(std::string key)
{
    // Refused before anything changes: such a text cannot be written as JSON at all.
    if (!text::is_valid_utf8(key))
        return std::unexpected(std::string("Cannot save the own server's key: invalid UTF-8"));
    // The record's load may move a key into the own server's place: it comes first.
    (void)get();
    std::lock_guard update_lock(m_update_mutex);
    auto store = m_open_store();
    if (!store)
        return std::unexpected(fmt::format("Failed to open store: {}", store.error()));

    std::optional<std::string> cached;
    {
        std::lock_guard lock(m_cache_mutex);
        cached = m_own_server_key;
    }
    auto const previous = cached ? *cached : read_own_server_key();
    auto const entry_before = (*store)->get(own_server_key_name);

    // Like the record's keys: an empty key is deleted from the secret store only when there was
    // one; a key the store does not take stays in the (0600) file.
    std::string in_file = key;
    bool secret_changed = false;
    if (m_secrets && !(key.empty() && previous.empty())) {
        auto r = key.empty() ? m_secrets->remove(own_server_key_name) : m_secrets->set(own_server_key_name, key);
        if (r) {
            in_file.clear();
            secret_changed = true;
        } else {
            warn_secret_store_unavailable(r.error());
        }
    }
    (*store)->set(own_server_key_name, in_file);
    if (auto saved = (*store)->save(); !saved) {
        // Back to what the file holds, in memory and in the secret store, so that the next start
        // reads the key this process still uses. No entry stays no entry: an entry says the keys
        // are apart (and, beside an open move, that an own key was set).
        if (entry_before)
            (*store)->set(own_server_key_name, *entry_before);
        else
            (*store)->remove(own_server_key_name);
        if (secret_changed) {
            auto undone = previous.empty() ? m_secrets->remove(own_server_key_name) : m_secrets->set(own_server_key_name, previous);
            if (!undone)
                log().warn("Failed to restore the own speech server's key in the secret store: {}", undone.error());
        }
        return std::unexpected(fmt::format("Failed to save the own server's key: {}", saved.error()));
    }
    log().info("Stored the own speech server's key ({} characters)", key.size());
    std::lock_guard lock(m_cache_mutex);
    m_own_server_key = std::move(key);
    return {};
}

}
