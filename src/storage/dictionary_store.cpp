/*
 * Reads and edits the `dictionary` table through the one connection that open() sets up with the
 * history store's open_store_database(). Every call after that holds m_mutex from preparing its
 * statement to its last step, because the cached statements belong to the connection and are
 * shared between calls. Database failures travel back as error texts, while a single row that
 * cannot be read is logged and passed over.
 */
#include "storage/dictionary_store.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "storage/history_store.hpp"

namespace sayo::storage {

namespace {

// AUTOINCREMENT never hands out an id twice, so a stale id given to remove() cannot hit a later
// word. Nothing makes `word` unique: adding one twice gives two rows.
constexpr char const* create_table = R"(CREATE TABLE IF NOT EXISTS dictionary (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                word TEXT NOT NULL,
                pronunciation TEXT
            );)";

// Both error texts in add() spell this number out and have to change with it.
constexpr std::size_t max_chars = 100;

}

nlohmann::ordered_json to_json(DictionaryEntry const& e)
{
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["word"] = e.word;
    j["pronunciation"] = e.pronunciation ? nlohmann::ordered_json(*e.pronunciation) : nlohmann::ordered_json(nullptr);
    return j;
}

std::expected<std::unique_ptr<DictionaryStore>, std::string> DictionaryStore::open(std::filesystem::path const& path)
{
    auto db = open_store_database(path, create_table);
    if (!db)
        return std::unexpected(db.error());
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<DictionaryStore>(new DictionaryStore(std::move(*db)));
}

std::expected<std::vector<std::string>, std::string> DictionaryStore::words()
{
    std::lock_guard lock(m_mutex);
    SAYO_TRY_ASSIGN(auto* select, m_db.prepare_cached("SELECT word FROM dictionary"));
    std::vector<std::string> words;
    while (true) {
        // A failed step ends the call and drops the words gathered so far; only a failed column
        // read is skipped.
        SAYO_TRY_ASSIGN(bool row, select->step());
        if (!row)
            break;
        // One unreadable row (a NULL or a number another program stored) loses that word, not
        // the whole list.
        auto word = select->column_text(0);
        if (!word) {
            log().warn("Skipped an unreadable dictionary word: {}", word.error());
            continue;
        }
        words.push_back(std::move(*word));
    }
    return words;
}

std::expected<std::vector<DictionaryEntry>, std::string> DictionaryStore::list()
{
    std::lock_guard lock(m_mutex);
    SAYO_TRY_ASSIGN(auto* select, m_db.prepare_cached("SELECT id, word, pronunciation FROM dictionary"));
    // A lambda of its own, so that a failed column read returns from here and not from list(); the
    // loop can then skip that row.
    auto read = [](sqlite::Statement const& s) -> std::expected<DictionaryEntry, std::string> {
        DictionaryEntry e;
        SAYO_TRY_ASSIGN(e.id, s.column_int64(0));
        SAYO_TRY_ASSIGN(e.word, s.column_text(1));
        SAYO_TRY_ASSIGN(e.pronunciation, s.column_optional_text(2));
        return e;
    };
    std::vector<DictionaryEntry> entries;
    while (true) {
        SAYO_TRY_ASSIGN(bool row, select->step());
        if (!row)
            break;
        // As with the word list: an unreadable row is left in the table and out of the list.
        auto entry = read(*select);
        if (!entry) {
            log().warn("Skipped an unreadable dictionary entry: {}", entry.error());
            continue;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<void, std::string> DictionaryStore::add(std::string_view word, std::optional<std::string> const& pronunciation)
{
    auto trimmed = text::trim(word);
    if (trimmed.empty())
        return std::unexpected("Word cannot be empty");
    // Exactly 100 characters pass, 101 are refused. The count is taken after trimming, so
    // surrounding blanks don't use it up; the pronunciation is counted and stored untrimmed.
    if (text::count_chars(trimmed) > max_chars)
        return std::unexpected("Word is too long (max 100 characters)");
    if (pronunciation && text::count_chars(*pronunciation) > max_chars)
        return std::unexpected("Pronunciation is too long (max 100 characters)");

    std::lock_guard lock(m_mutex);
    SAYO_TRY_ASSIGN(auto* insert, m_db.prepare_cached("INSERT INTO dictionary (word, pronunciation) VALUES (?1, ?2)"));
    SAYO_TRY(insert->bind(1, trimmed));
    SAYO_TRY(insert->bind(2, pronunciation));
    return insert->run();
}

std::expected<void, std::string> DictionaryStore::remove(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    SAYO_TRY_ASSIGN(auto* del, m_db.prepare_cached("DELETE FROM dictionary WHERE id = ?1"));
    SAYO_TRY(del->bind(1, id));
    return del->run();
}

}
