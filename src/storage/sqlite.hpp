#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sayo::storage::sqlite {

class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt, bool owned = true) : m_stmt(stmt), m_owned(owned) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Positional parameters count from 1.
    std::expected<void, std::string> bind(int index, std::int64_t value);
    std::expected<void, std::string> bind(int index, std::string_view value);
    std::expected<void, std::string> bind(int index, std::nullopt_t);
    std::expected<void, std::string> bind(int index, std::optional<std::string> const& value);
    std::expected<void, std::string> bind(int index, std::optional<std::int64_t> value);

    // true while a row is available, false when done.
    std::expected<bool, std::string> step();
    // Runs the statement to its end.
    std::expected<void, std::string> run();
    // Ready for another run with new bindings.
    void reset();

    // Column readers check the stored type: a NULL where text is expected is an error.
    std::expected<std::int64_t, std::string> column_int64(int index) const;
    std::expected<std::optional<std::int64_t>, std::string> column_optional_int64(int index) const;
    std::expected<std::string, std::string> column_text(int index) const;
    std::expected<std::optional<std::string>, std::string> column_optional_text(int index) const;

private:
    std::string error() const;
    std::string type_error(int index) const;

    sqlite3_stmt* m_stmt;
    bool m_owned;
};

class Database {
public:
    // Opens or creates `path` read-write, with URI file names allowed and without SQLite's own
    // per-connection mutex (the owner serialises use), with a busy timeout of `busy_timeout_ms`.
    static std::expected<Database, std::string> open(std::filesystem::path const& path, int busy_timeout_ms = 5000);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    std::expected<void, std::string> exec(std::string_view sql);
    std::expected<Statement, std::string> prepare(std::string_view sql);
    // A statement prepared once and kept for the life of the connection. The returned statement
    // is reset and its bindings cleared.
    std::expected<Statement*, std::string> prepare_cached(std::string const& sql);

    sqlite3* handle() const { return m_db; }
    std::string error() const;

private:
    explicit Database(sqlite3* db) : m_db(db) {}
    void close();

    sqlite3* m_db;
    std::map<std::string, std::unique_ptr<Statement>> m_cache;
};

}
