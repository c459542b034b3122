/*
 * Holds JSON settings in memory and on disk. Opening a store parses its file into one object, get,
 * set and remove work on that object under a mutex, and save writes it back whole, so a change
 * reaches the disk only with a later save. StoreService hands out one shared store per name, so
 * callers that open the same name see each other's changes.
 */
#include "storage/settings_store.hpp"

#include "core/log.hpp"
#include "core/path_text.hpp"
#include "storage/atomic_file.hpp"
#include "storage/json_limits.hpp"

#include <chrono>
#include <fmt/format.h>

namespace sayo::storage {

namespace {

// Far above any settings file this application writes (a few kilobytes).
constexpr std::size_t max_settings_bytes = std::size_t {1} << 20;

}

std::expected<std::shared_ptr<SettingsStore>, std::string> SettingsStore::open(std::filesystem::path path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::shared_ptr<SettingsStore>(new SettingsStore(std::move(path), nlohmann::ordered_json::object()));

    // A file that cannot be read ends the open here and stays in place; only content that was read
    // and found damaged is moved aside.
    auto bytes = read_file(path, max_settings_bytes);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto parsed = parse_json_bounded(*bytes);
    // Empty means usable. The text [1] parses but is an array, so it counts as damage too.
    std::string damage = parsed ? (parsed->is_object() ? "" : "not a JSON object") : parsed.error();
    auto data = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::ordered_json::object();
    if (!damage.empty()) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        auto aside = path;
        aside += fmt::format(".corrupt-{}", seconds);
        // The store may start empty only once the rename has worked; otherwise the next save would
        // overwrite the damaged file and its content would be lost.
        std::filesystem::rename(path, aside, ec);
        if (ec)
            return std::unexpected(fmt::format("{} is damaged ({}) and could not be moved aside: {}", utf8_of(path), damage, ec.message()));
        log().warn("Settings file {} is damaged ({}); moved it to {} and started with empty settings", utf8_of(path), damage, utf8_of(aside));
    }
    return std::shared_ptr<SettingsStore>(new SettingsStore(std::move(path), std::move(data)));
}

std::optional<nlohmann::ordered_json> SettingsStore::get(std::string const& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_data.find(key);
    if (it == m_data.end())
        return std::nullopt;
    return *it;
}

void SettingsStore::set(std::string const& key, nlohmann::ordered_json value)
{
    std::lock_guard lock(m_mutex);
    m_data[key] = std::move(value);
}

void SettingsStore::remove(std::string const& key)
{
    std::lock_guard lock(m_mutex);
    m_data.erase(key);
}

std::expected<void, std::string> SettingsStore::save()
{
    // Whole saves are serialised and each one writes the data as it is when its turn comes, so
    // the file always ends with the newest data.
    std::lock_guard write_lock(m_write_mutex);
    std::string bytes;
    {
        // Held only for the dump, so get and set do not wait for the disk write.
        std::lock_guard lock(m_mutex);
        bytes = m_data.dump(2);
    }
    bytes += '\n';
    return write_file_atomically(m_path, bytes, 0600);
}

std::expected<std::shared_ptr<SettingsStore>, std::string> StoreService::open(std::string const& name)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_stores.find(name); it != m_stores.end())
        return it->second;
    // Loading under the lock keeps two first callers from building separate stores for one file. A
    // failure is not kept, so the next call tries again.
    auto store = SettingsStore::open(m_data_dir / name);
    if (!store)
        return store;
    m_stores.emplace(name, *store);
    return store;
}

}
