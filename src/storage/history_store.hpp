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
    // From the hotkey's release to the first character delivered (or the text on the clipboard);
    // absent for rows from before it was measured and for dictations that delivered nothing.
    std::optional<std::int64_t> release_to_text_ms;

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
    std::optional<std::int64_t> release_to_text_ms;
};

// The release-to-text times of the newest rows that have one.
inline constexpr std::uint32_t latency_stats_window = 100;

struct LatencyStats {
    std::int64_t count {0};
    // Nearest-rank percentiles; absent when no row has a time.
    std::optional<std::int64_t> p50_ms;
    std::optional<std::int64_t> p95_ms;

    bool operator==(LatencyStats const&) const = default;
};

nlohmann::ordered_json to_json(LatencyStats const& stats);

// The nearest-rank percentile `percent` (1..100) of `values`, which it sorts; absent when empty.
std::optional<std::int64_t> nearest_rank_percentile(std::vector<std::int64_t>& values, int percent);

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
    // Over the newest `latency_stats_window` rows that carry a release-to-text time.
    std::expected<LatencyStats, std::string> latency_stats();

private:
    explicit HistoryStore(sqlite::Database db) : m_db(std::move(db)) {}

    std::mutex m_mutex;
    sqlite::Database m_db;
};

// Opens a store's connection the way both stores do: read-write-create, URI names, no library
// mutex, 5000 ms busy timeout, write-ahead log, then the table statement.
std::expected<sqlite::Database, std::string> open_store_database(std::filesystem::path const& path, std::string_view create_table);

}
