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

// The history keeps the newest this many rows.
inline constexpr std::int32_t history_retention_limit = 5000;

struct HistoryEntry {
    std::int64_t id {0};
    std::string created_at;
    std::string app_name;
    std::string app_type;
    std::string raw_text;
    std::string polished_text;
    std::optional<std::string> language;
    std::optional<std::int64_t> duration_ms;

    bool operator==(HistoryEntry const&) const = default;
};

nlohmann::ordered_json to_json(HistoryEntry const& entry);

struct NewHistoryRow {
    std::string created_at;
    std::string app_name;
    std::string app_type;
    std::string raw_text;
    std::string polished_text;
    std::optional<std::string> language;
    std::optional<std::int64_t> duration_ms;
};

// The local wall-clock time as the history stores it, e.g. "2024-05-01T14:03:22".
std::string local_timestamp_now();

// One connection to "sayo.db" for the `history` table; every operation holds the mutex.
class HistoryStore {
public:
    static std::expected<std::unique_ptr<HistoryStore>, std::string> open(std::filesystem::path const& path);

    // Inserts the row, then trims the table to the newest rows. A failed insert skips the trim.
    std::expected<void, std::string> append(NewHistoryRow const& row);
    // Newest first (by id, whatever the clock said).
    std::expected<std::vector<HistoryEntry>, std::string> list(std::uint32_t limit, std::uint32_t offset);
    std::expected<void, std::string> clear();

private:
    explicit HistoryStore(sqlite::Database db) : m_db(std::move(db)) {}

    std::mutex m_mutex;
    sqlite::Database m_db;
};

// Opens a store's connection the way both stores do: read-write-create, URI names, no library
// mutex, 5000 ms busy timeout, write-ahead log, then the table statement.
std::expected<sqlite::Database, std::string> open_store_database(std::filesystem::path const& path, std::string_view create_table);

}
