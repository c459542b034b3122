/*
 * Keeps the dictation history in a SQLite table and derives release-to-text percentiles from it.
 * Opening runs in a fixed order: open_store_database creates the file and the table, then an older
 * table gains its missing column, and only then is the store built, since its statements name that
 * column. append inserts a row and trims the oldest, while list and latency_stats read from the
 * newest id down. These methods and clear share one connection and its cached statements, so they
 * hold m_mutex from preparing a statement to its last step. Failures come back as error strings in
 * std::expected.
 */
#include "storage/history_store.hpp"

#include "core/try.hpp"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace sayo::storage {

namespace {

// AUTOINCREMENT keeps ids from being reused, even after the rows are deleted. The trim and the
// newest-first queries rely on this: a higher id means a later insert, whatever created_at says
// after a clock change.
constexpr char const* create_table = R"(CREATE TABLE IF NOT EXISTS history (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                created_at TEXT NOT NULL,
                app_name TEXT NOT NULL DEFAULT '',
                app_type TEXT NOT NULL DEFAULT '',
                raw_text TEXT NOT NULL DEFAULT '',
                polished_text TEXT NOT NULL DEFAULT '',
                language TEXT,
                duration_ms INTEGER,
                release_to_text_ms INTEGER
            );)";

// Databases made before the release-to-text time was measured lack its column; it is added
// with every existing row keeping its values and a null time.
constexpr char const* has_latency_column = "SELECT 1 FROM pragma_table_info('history') WHERE name = 'release_to_text_ms'";
constexpr char const* add_latency_column = "ALTER TABLE history ADD COLUMN release_to_text_ms INTEGER";

// Rows without a time are dropped before LIMIT applies, so the window counts measured rows, not
// the latest rows of the history.
constexpr char const* select_latencies = R"(SELECT release_to_text_ms FROM history WHERE release_to_text_ms IS NOT NULL
             ORDER BY id DESC LIMIT ?1)";

constexpr char const* insert_row = R"(INSERT INTO history (created_at, app_name, app_type, raw_text, polished_text, language, duration_ms, release_to_text_ms)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8))";

constexpr char const* trim_rows = "DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY id DESC LIMIT ?1)";

constexpr char const* select_rows = R"(SELECT id, created_at, app_name, app_type, raw_text, polished_text, language, duration_ms, release_to_text_ms
             FROM history ORDER BY id DESC LIMIT ?1 OFFSET ?2)";


// Columns are read by position, from 0, in the order select_rows names them. A column added there
// must go in at the same place here.
std::expected<HistoryEntry, std::string> read_entry(sqlite::Statement const& s)
{
    HistoryEntry e;
    SAYO_TRY_ASSIGN(e.id, s.column_int64(0));
    SAYO_TRY_ASSIGN(e.created_at, s.column_text(1));
    SAYO_TRY_ASSIGN(e.app_name, s.column_text(2));
    SAYO_TRY_ASSIGN(e.app_type, s.column_text(3));
    SAYO_TRY_ASSIGN(e.raw_text, s.column_text(4));
    SAYO_TRY_ASSIGN(e.polished_text, s.column_text(5));
    SAYO_TRY_ASSIGN(e.language, s.column_optional_text(6));
    SAYO_TRY_ASSIGN(e.duration_ms, s.column_optional_int64(7));
    SAYO_TRY_ASSIGN(e.release_to_text_ms, s.column_optional_int64(8));
    return e;
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an older one needs this step.
// The probe yields a row only when the column exists; a new table already has it, and adding it
// twice would be an SQL error.
std::expected<void, std::string> add_missing_columns(sqlite::Database& db)
{
    auto probe = db.prepare(has_latency_column);
    if (!probe)
        return std::unexpected(probe.error());
    auto found = probe->step();
    if (!found)
        return std::unexpected(found.error());
    if (*found)
        return {};
    return db.exec(add_latency_column);
}

// An absent value becomes JSON null, so the member is still present in the object and differs from
// a measured 0.
nlohmann::ordered_json optional_json(std::optional<std::int64_t> value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}

std::expected<sqlite::Database, std::string> open_store_database(std::filesystem::path const& path, std::string_view create_table_sql)
{
    // Must be asked before opening, which can create the file. Only a new file gets its mode set
    // below; an existing one keeps the mode it has.
    bool existed = std::filesystem::exists(path);
    auto db = sqlite::Database::open(path);
    if (!db)
        return db;
#ifndef _WIN32
    // Done before WAL mode is switched on, because SQLite gives the -wal and -shm files the
    // permissions of the database file.
    if (!existed)
        ::chmod(path.c_str(), 0600);
#else
    (void)existed; // the file inherits the ACL of the data directory in the user's profile
#endif
    // The pragma answers with a row ("wal"), so it is stepped, not just executed.
    auto wal = db->prepare("PRAGMA journal_mode=WAL;");
    if (!wal)
        return std::unexpected(wal.error());
    auto mode = wal->step();
    if (!mode)
        return std::unexpected(mode.error());
    // Runs at each open, so the caller's SQL has to accept a table that already exists.
    SAYO_TRY(db->exec(create_table_sql));
    return db;
}

nlohmann::ordered_json to_json(HistoryEntry const& e)
{
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["created_at"] = e.created_at;
    j["app_name"] = e.app_name;
    j["app_type"] = e.app_type;
    j["raw_text"] = e.raw_text;
    j["polished_text"] = e.polished_text;
    j["language"] = e.language ? nlohmann::ordered_json(*e.language) : nlohmann::ordered_json(nullptr);
    j["duration_ms"] = optional_json(e.duration_ms);
    j["release_to_text_ms"] = optional_json(e.release_to_text_ms);
    return j;
}

nlohmann::ordered_json to_json(LatencyStats const& stats)
{
    nlohmann::ordered_json j;
    j["count"] = stats.count;
    j["p50_ms"] = optional_json(stats.p50_ms);
    j["p95_ms"] = optional_json(stats.p95_ms);
    return j;
}

// Sorts the caller's vector in place and returns one of its values, without interpolating; an
// empty vector gives no value.
std::optional<std::int64_t> nearest_rank_percentile(std::vector<std::int64_t>& values, int percent)
{
    if (values.empty())
        return std::nullopt;
    std::ranges::sort(values);
    // The smallest value with at least `percent` percent of the values at or below it.
    auto const n = values.size();
    // Adding 99 rounds the division up. For 4 values, 50 percent gives (200 + 99) / 100 = 2, the
    // second smallest, and 95 percent gives (380 + 99) / 100 = 4, the largest.
    auto rank = (static_cast<std::size_t>(percent) * n + 99) / 100;
    // A percent of 0 gives rank 0, which would make the index below wrap around.
    rank = std::clamp<std::size_t>(rank, 1, n);
    return values[rank - 1];
}

// Local time without a zone offset, to the second.
std::string local_timestamp_now()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

std::expected<std::unique_ptr<HistoryStore>, std::string> HistoryStore::open(std::filesystem::path const& path)
{
    auto db = open_store_database(path, create_table);
    if (!db)
        return std::unexpected(db.error());
    if (auto added = add_missing_columns(*db); !added)
        return std::unexpected(added.error());
    return std::unique_ptr<HistoryStore>(new HistoryStore(std::move(*db)));
}

std::expected<void, std::string> HistoryStore::append(NewHistoryRow const& row)
{
    std::lock_guard lock(m_mutex);
    auto insert = m_db.prepare_cached(insert_row);
    if (!insert)
        return std::unexpected(insert.error());
    auto& s = **insert;
    SAYO_TRY(s.bind(1, std::string_view(row.created_at)));
    SAYO_TRY(s.bind(2, std::string_view(row.app_name)));
    SAYO_TRY(s.bind(3, std::string_view(row.app_type)));
    SAYO_TRY(s.bind(4, std::string_view(row.raw_text)));
    SAYO_TRY(s.bind(5, std::string_view(row.polished_text)));
    SAYO_TRY(s.bind(6, row.language));
    SAYO_TRY(s.bind(7, row.duration_ms));
    SAYO_TRY(s.bind(8, row.release_to_text_ms));
    SAYO_TRY(s.run());

    // Trimming follows the insert, so the new row counts among those kept: at the limit, one
    // insert pushes out the one oldest row. An error from here on is returned although the insert
    // has already run.
    auto trim = m_db.prepare_cached(trim_rows);
    if (!trim)
        return std::unexpected(trim.error());
    SAYO_TRY((*trim)->bind(1, std::int64_t {history_retention_limit}));
    SAYO_TRY((*trim)->run());
    return {};
}

// Newest first. The offset counts from the newest row at the time of the call, so a row appended
// between two pages shifts the next page by one and repeats an entry.
std::expected<std::vector<HistoryEntry>, std::string> HistoryStore::list(std::uint32_t limit, std::uint32_t offset)
{
    std::lock_guard lock(m_mutex);
    auto select = m_db.prepare_cached(select_rows);
    if (!select)
        return std::unexpected(select.error());
    auto& s = **select;
    // Widening from 32 unsigned bits keeps the value from turning negative, which SQLite would
    // take as no limit.
    SAYO_TRY(s.bind(1, std::int64_t {limit}));
    SAYO_TRY(s.bind(2, std::int64_t {offset}));
    std::vector<HistoryEntry> entries;
    while (true) {
        auto row = s.step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            break;
        auto entry = read_entry(s);
        if (!entry) {
            // The query is stopped midway here; until it is reset, SQLite keeps its read
            // transaction open.
            s.reset();
            return std::unexpected(entry.error());
        }
        entries.push_back(std::move(*entry));
    }
    s.reset();
    return entries;
}

std::expected<void, std::string> HistoryStore::clear()
{
    std::lock_guard lock(m_mutex);
    auto del = m_db.prepare_cached("DELETE FROM history");
    if (!del)
        return std::unexpected(del.error());
    return (*del)->run();
}

}

namespace sayo::storage {

std::expected<LatencyStats, std::string> HistoryStore::latency_stats()
{
    std::lock_guard lock(m_mutex);
    auto select = m_db.prepare_cached(select_latencies);
    if (!select)
        return std::unexpected(select.error());
    auto& s = **select;
    SAYO_TRY(s.bind(1, std::int64_t {latency_stats_window}));
    std::vector<std::int64_t> times;
    while (true) {
        auto row = s.step();
        if (!row) {
            s.reset();
            return std::unexpected(row.error());
        }
        if (!*row)
            break;
        auto value = s.column_int64(0);
        if (!value) {
            s.reset();
            return std::unexpected(value.error());
        }
        times.push_back(*value);
    }
    s.reset();
    LatencyStats stats;
    // With no measured rows the count is 0 and both percentiles stay empty.
    stats.count = static_cast<std::int64_t>(times.size());
    stats.p50_ms = nearest_rank_percentile(times, 50);
    stats.p95_ms = nearest_rank_percentile(times, 95);
    return stats;
}

}
