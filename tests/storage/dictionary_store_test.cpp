/*
 * Exercises the word dictionary against a real SQLite file in a temporary directory. The fixture
 * opens a new store for each test, and the tests add entries, then read them back through the full
 * list and through the plain word list, so both read paths are checked against the same rows. Ids
 * are expected to count up from 1 in a new database, which some tests rely on when they name a
 * row. Two tests also reach the same file from outside the store, through the history store and
 * through a raw SQLite connection.
 */
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace sayo;
using namespace sayo::storage;

namespace {

// Appends whole strings, so n counts copies rather than bytes: repeat("ж", 100) is 100 characters
// but 200 bytes in UTF-8. The limit cases need this to tell a character count from a byte count.
std::string repeat(std::string const& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

class DictionaryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = DictionaryStore::open(m_dir / "sayo.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // m_store without a null check.
        ASSERT_TRUE(opened) << opened.error();
        m_store = std::move(*opened);
    }

    // Declared before m_store because members are destroyed in reverse order: the store goes
    // first, while its directory object still exists.
    test::TempDir m_dir;
    std::unique_ptr<DictionaryStore> m_store;
};

}

TEST_F(DictionaryStoreTest, ValidatesInOrderCountingCharacters)
{
    // Rows that break two rules at once pin the order of the checks: an empty word wins over a
    // 101-character pronunciation, and so does a word that is too long.
    struct Case {
        std::string word;
        std::optional<std::string> pronunciation;
        char const* error; // null: accepted
    } const cases[] = {
        {"", std::nullopt, "Word cannot be empty"},
        {" \t\u3000 ", std::nullopt, "Word cannot be empty"},
        {"", repeat("p", 101), "Word cannot be empty"},
        {repeat("a", 100), std::nullopt, nullptr},
        {repeat("a", 101), std::nullopt, "Word is too long (max 100 characters)"},
        {"  " + repeat("a", 100) + "  ", std::nullopt, nullptr},
        {repeat("ж", 100), std::nullopt, nullptr},
        {repeat("ж", 101), std::nullopt, "Word is too long (max 100 characters)"},
        {repeat("a", 101), repeat("p", 101), "Word is too long (max 100 characters)"},
        {"word", repeat("é", 100), nullptr},
        {"word", repeat("é", 101), "Pronunciation is too long (max 100 characters)"},
    };
    for (auto const& c : cases) {
        auto added = m_store->add(c.word, c.pronunciation);
        if (c.error) {
            ASSERT_FALSE(added) << c.word;
            EXPECT_EQ(added.error(), c.error) << c.word;
        } else {
            EXPECT_TRUE(added) << c.word << ": " << (added ? "" : added.error());
        }
    }
    // The four are 100 "a", the same padded with spaces, 100 "ж", and "word" with 100 "é". The
    // padded one trims to a duplicate of the first and still counts.
    EXPECT_EQ(m_store->list()->size(), 4u) << "only the accepted entries were written";
}

TEST_F(DictionaryStoreTest, StoresTrimmedWordsAndPronunciationsAsReceived)
{
    ASSERT_TRUE(m_store->add("  Nolvik  ", std::nullopt));
    ASSERT_TRUE(m_store->add("Nolvik", std::string {" nol-vik "}));
    ASSERT_TRUE(m_store->add("Sayo", std::string {}));

    auto entries = *m_store->list();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(to_json(entries[0]).dump(), R"({"id":1,"word":"Nolvik","pronunciation":null})");
    EXPECT_EQ(entries[1].pronunciation, " nol-vik ");
    EXPECT_EQ(entries[2].pronunciation, "") << "an empty pronunciation stays an empty text";
    EXPECT_EQ(*m_store->words(), (std::vector<std::string> {"Nolvik", "Nolvik", "Sayo"})) << "duplicates are kept";
}

TEST_F(DictionaryStoreTest, RemovingIsIdempotent)
{
    ASSERT_TRUE(m_store->add("one", std::nullopt));
    ASSERT_TRUE(m_store->add("two", std::nullopt));
    EXPECT_TRUE(m_store->remove(1));
    EXPECT_TRUE(m_store->remove(1));
    EXPECT_TRUE(m_store->remove(999));
    EXPECT_EQ(*m_store->words(), std::vector<std::string> {"two"});
}

TEST_F(DictionaryStoreTest, SharesTheDatabaseFileWithTheHistory)
{
    auto history = HistoryStore::open(m_dir / "sayo.db");
    ASSERT_TRUE(history);
    ASSERT_TRUE((*history)->append({"2024-05-01T14:03:22", "", "General", "raw", "raw", std::nullopt, std::nullopt}));
    ASSERT_TRUE(m_store->add("term", std::nullopt));
    EXPECT_EQ((*history)->list(10, 0)->size(), 1u);
    EXPECT_EQ(m_store->list()->size(), 1u);
}

TEST_F(DictionaryStoreTest, TheWordListAndTheScreenListSkipAnUnreadableRowAndRepairInvalidText)
{
    ASSERT_TRUE(m_store->add("Nolvik", std::nullopt));
    {
        // Rows another program wrote: a blob where a text belongs, and bytes that are not UTF-8.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((m_dir / "sayo.db").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // The first value has no cast and stays a blob. The second is "K", "a" and the byte 0xFF
        // stored as text, so its type is right but its encoding is not.
        EXPECT_EQ(sqlite3_exec(db, "INSERT INTO dictionary (word) VALUES (X'00FF'); INSERT INTO dictionary (word) VALUES (CAST(X'4B61FF' AS TEXT));",
                      nullptr, nullptr, &error),
            SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    ASSERT_TRUE(m_store->add("Sayo", std::nullopt));
    auto words = m_store->words();
    ASSERT_TRUE(words) << words.error();
    // EF BF BD is U+FFFD in UTF-8, standing in for the 0xFF byte. The blob row between "Nolvik"
    // and "Ka" is left out without failing the read.
    EXPECT_EQ(*words, (std::vector<std::string> {"Nolvik", "Ka\xEF\xBF\xBD", "Sayo"}));

    // The dictionary screen's list skips the same row instead of failing whole.
    auto entries = m_store->list();
    ASSERT_TRUE(entries) << entries.error();
    std::vector<std::string> listed;
    for (auto const& e : *entries)
        listed.push_back(e.word);
    EXPECT_EQ(listed, (std::vector<std::string> {"Nolvik", "Ka\xEF\xBF\xBD", "Sayo"}));
}
