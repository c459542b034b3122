/*
 * Wraps SQLite's C interface in move-only owners whose calls return std::expected instead of
 * result codes. A Database owns the connection and prepares statements; a Statement is bound,
 * stepped, read column by column, and reset before its next use. Statements from prepare_cached
 * stay owned by the Database, while those from prepare belong to the caller and must be destroyed
 * before the connection closes.
 */
#include "storage/sqlite.hpp"

#include "core/utf8.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <utility>

namespace sayo::storage::sqlite {

namespace {

char const* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

}

// The source is left with a null handle, so its destructor finalizes nothing and the statement
// keeps a single owner.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_owned(other.m_owned)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The handle held so far has to be finalized before it is replaced, or it would leak and
        // keep its connection from closing.
        if (m_owned && m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_owned = other.m_owned;
    }
    return *this;
}

Statement::~Statement()
{
    if (m_owned && m_stmt)
        sqlite3_finalize(m_stmt);
}

std::string Statement::error() const
{
    // SQLite keeps the message per connection, not per statement, so it must be read before
    // another call on that connection replaces it.
    return sqlite3_errmsg(sqlite3_db_handle(m_stmt));
}

// Columns count from 0, unlike parameters. A NULL in column 2, named title, gives "Invalid column
// type Null at index: 2, name: title".
std::string Statement::type_error(int index) const
{
    return fmt::format("Invalid column type {} at index: {}, name: {}",
        type_name(sqlite3_column_type(m_stmt, index)), index, sqlite3_column_name(m_stmt, index));
}

// Expands to the whole body of a bind: both outcomes return, so nothing placed after it would run.
#define SAYO_CHECK_BIND(call) \
    do { \
        if ((call) != SQLITE_OK) \
            return std::unexpected(error()); \
        return {}; \
    } while (0)

std::expected<void, std::string> Statement::bind(int index, std::int64_t value)
{
    SAYO_CHECK_BIND(sqlite3_bind_int64(m_stmt, index, value));
}

std::expected<void, std::string> Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive
    // it.
    SAYO_CHECK_BIND(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, std::string> Statement::bind(int index, std::nullopt_t)
{
    SAYO_CHECK_BIND(sqlite3_bind_null(m_stmt, index));
}

#undef SAYO_CHECK_BIND

std::expected<void, std::string> Statement::bind(int index, std::optional<std::string> const& value)
{
    // The explicit string_view selects the text overload; a plain std::string would convert to the
    // optional overload just as well.
    return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}

std::expected<void, std::string> Statement::bind(int index, std::optional<std::int64_t> value)
{
    return value ? bind(index, *value) : bind(index, std::nullopt);
}

std::expected<bool, std::string> Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(error());
}

std::expected<void, std::string> Statement::run()
{
    // Rows are stepped over and dropped, so a statement that returns some still runs to
    // completion.
    while (true) {
        auto more = step();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return {};
    }
}

void Statement::reset()
{
    // sqlite3_reset keeps the bindings, so they are cleared separately; a parameter left unbound
    // in the next run is then NULL, not the previous value. The result can be ignored because it
    // only repeats a failure step has already reported.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

std::expected<std::int64_t, std::string> Statement::column_int64(int index) const
{
    // Checked first because sqlite3_column_int64 converts silently: the text "12" would read as 12
    // and a NULL as 0.
    if (sqlite3_column_type(m_stmt, index) != SQLITE_INTEGER)
        return std::unexpected(type_error(index));
    return sqlite3_column_int64(m_stmt, index);
}

std::expected<std::optional<std::int64_t>, std::string> Statement::column_optional_int64(int index) const
{
    if (sqlite3_column_type(m_stmt, index) == SQLITE_NULL)
        return std::optional<std::int64_t> {};
    return column_int64(index);
}

std::expected<std::string, std::string> Statement::column_text(int index) const
{
    if (sqlite3_column_type(m_stmt, index) != SQLITE_TEXT)
        return std::unexpected(type_error(index));
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(m_stmt, index));
    // The explicit length keeps embedded NUL bytes. SQLite owns this memory and may release it at
    // the next step or reset, so the function returns a copy.
    std::string_view bytes(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
    // Another program may have stored bytes that are not UTF-8; they are read as U+FFFD, so the
    // row can still be shown and sent as JSON.
    if (!text::is_valid_utf8(bytes))
        return text::valid_utf8(bytes);
    return std::string(bytes);
}

std::expected<std::optional<std::string>, std::string> Statement::column_optional_text(int index) const
{
    if (sqlite3_column_type(m_stmt, index) == SQLITE_NULL)
        return std::optional<std::string> {};
    return column_text(index);
}

std::expected<Database, std::string> Database::open(std::filesystem::path const& path, int busy_timeout_ms)
{
    sqlite3* db = nullptr;
    std::u8string const name = path.u8string(); // SQLite takes UTF-8 file names everywhere
    int rc = sqlite3_open_v2(reinterpret_cast<char const*>(name.c_str()), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and must be
        // closed. The text is copied before that, and closing a null handle does nothing.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return std::unexpected(std::move(message));
    }
    // From here the object owns the handle, so the error return below closes the connection too.
    Database database(db);
    if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK)
        return std::unexpected(database.error());
    return database;
}

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_cache(std::move(other.m_cache))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_cache = std::move(other.m_cache);
    }
    return *this;
}

Database::~Database()
{
    close();
}

void Database::close()
{
    // Cached statements must be finalized first: sqlite3_close refuses with SQLITE_BUSY while any
    // statement is left.
    m_cache.clear();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

std::string Database::error() const
{
    return sqlite3_errmsg(m_db);
}

std::expected<void, std::string> Database::exec(std::string_view sql)
{
    char* message = nullptr;
    // The copy supplies the terminating NUL that sqlite3_exec needs and a string_view may lack.
    if (sqlite3_exec(m_db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : error();
        sqlite3_free(message);
        return std::unexpected(std::move(text));
    }
    return {};
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` needs no terminating NUL. Only the first statement in the
    // text is compiled.
    if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return std::unexpected(error());
    return Statement(stmt);
}

std::expected<Statement*, std::string> Database::prepare_cached(std::string const& sql)
{
    if (auto it = m_cache.find(sql); it != m_cache.end()) {
        // The same SQL text gives the same Statement, so finish one use before asking for it
        // again: this reset ends a run still in progress.
        it->second->reset();
        return it->second.get();
    }
    auto stmt = prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    // The map holds pointers, so a returned Statement keeps its address when the cache grows or
    // the Database is moved.
    auto [it, _] = m_cache.emplace(sql, std::make_unique<Statement>(std::move(*stmt)));
    return it->second.get();
}

}
