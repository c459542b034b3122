#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sayo::storage {

// A JSON key-value file ("settings.json"): one JSON object of keys, loaded once, changed in
// memory, written whole by save(). Shared by native code and the pages; all methods lock.
class SettingsStore {
public:
    // Loads `path`; a missing file is an empty store. A file that is not a JSON object is moved
    // aside to "<name>.corrupt-<unix time>" (and logged) and the store starts empty, so one bad
    // file never makes every later save fail.
    static std::expected<std::shared_ptr<SettingsStore>, std::string> open(std::filesystem::path path);

    std::optional<nlohmann::ordered_json> get(std::string const& key) const;
    void set(std::string const& key, nlohmann::ordered_json value);
    // Drops the key (nothing when it is absent).
    void remove(std::string const& key);
    // Writes the whole object atomically with mode 0600.
    std::expected<void, std::string> save();

    std::filesystem::path const& path() const { return m_path; }

private:
    SettingsStore(std::filesystem::path path, nlohmann::ordered_json data) : m_path(std::move(path)), m_data(std::move(data)) {}

    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    std::mutex m_write_mutex;
    nlohmann::ordered_json m_data;
};

// The store service: one SettingsStore per file name in the data directory, opened on first use.
class StoreService {
public:
    explicit StoreService(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {}

    std::expected<std::shared_ptr<SettingsStore>, std::string> open(std::string const& name);
    std::filesystem::path const& data_dir() const { return m_data_dir; }

private:
    std::filesystem::path m_data_dir;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<SettingsStore>> m_stores;
};

}
