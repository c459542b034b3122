#pragma once

#include "storage/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sayo::storage {

struct DictionaryEntry {
    std::int64_t id {0};
    std::string word;
    std::optional<std::string> pronunciation;

    bool operator==(DictionaryEntry const&) const = default;
};

nlohmann::ordered_json to_json(DictionaryEntry const& entry);

// Words whose spelling the language model must respect; a second connection to "sayo.db".
class DictionaryStore {
public:
    static std::expected<std::unique_ptr<DictionaryStore>, std::string> open(std::filesystem::path const& path);

    // The words in row order (insertion order in practice), duplicates included.
    std::expected<std::vector<std::string>, std::string> words();
    std::expected<std::vector<DictionaryEntry>, std::string> list();
    // Trims the word, validates it (counted in characters), then inserts. Nothing is written on
    // a validation failure.
    std::expected<void, std::string> add(std::string_view word, std::optional<std::string> const& pronunciation);
    // Succeeds whether or not a row had that id.
    std::expected<void, std::string> remove(std::int64_t id);

private:
    explicit DictionaryStore(sqlite::Database db) : m_db(std::move(db)) {}

    std::mutex m_mutex;
    sqlite::Database m_db;
};

}
