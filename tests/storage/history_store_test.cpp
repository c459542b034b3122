/*
 * Exercises the SQLite-backed history store against real database files in temporary directories.
 * The fixture opens a store before each test body; rows go in through append and come back through
 * list, newest id first. Where a test needs a state the store would not produce itself, such as a
 * wrongly typed value, raw bytes or an older table, run_sql writes it over a separate connection.
 * The migration tests do without the fixture, because their file must exist in its old form before
 * the store first opens it.
 */
#include "storage/history_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sqlite3.h>

using namespace sayo;
using namespace sayo::storage;

namespace {

// The polished text is the raw text plus a full stop, so "a" is stored with "a.". The last field,
// the release-to-text time, stays null, which makes these rows untimed for the latency statistics.
NewHistoryRow row(std::string text, std::string created_at = "2024-05-01T14:03:22")
{
    return {std::move(created_at), "Code.exe", "Code", text, text + ".", std::nullopt, 1200, std::nullopt};
}

// Runs SQL on a second, independent connection, as another program would.
void run_sql(std::filesystem::path const& db_path, char const* sql)
{
    // sqlite3_open creates a missing file, which the migration tests rely on to build a database
    // from nothing. ASSERT_EQ returns from this helper only, so the calling test goes on after a
    // failed open.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // The statements run in order up to the first error. The message is allocated for the caller
    // to free and stays null on success, which sqlite3_free accepts.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = HistoryStore::open(db_path());
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use m_store
        // without a null check.
        ASSERT_TRUE(opened) << opened.error();
        m_store = std::move(*opened);
    }
    std::filesystem::path db_path() const { return m_dir / "sayo.db"; }

    // Declared before m_store and so destroyed after it: the store goes before the directory
    // object that its file lives in.
    test::TempDir m_dir;
    std::unique_ptr<HistoryStore> m_store;
};

}

TEST_F(HistoryStoreTest, RoundTripsRowsNewestFirstWithNulls)
{
    // The first row carries the later date, so sorting by created_at would put it on top.
    ASSERT_TRUE(m_store->append(row("first", "2030-01-01T00:00:00")));
    ASSERT_TRUE(m_store->append({"2024-05-01T14:03:22", "", "General", "Привет 👋", "Привет 👋", std::nullopt, std::nullopt, std::nullopt}));

    auto rows = m_store->list(200, 0);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].raw_text, "Привет 👋") << "ordered by id, not by created_at";
    EXPECT_EQ((*rows)[1].raw_text, "first");
    // Comparing the dumped string fixes the key order as well as the values, and shows that
    // missing optionals appear as null instead of being left out.
    EXPECT_EQ(to_json((*rows)[0]).dump(),
        R"({"id":2,"created_at":"2024-05-01T14:03:22","app_name":"","app_type":"General","raw_text":"Привет 👋","polished_text":"Привет 👋","language":null,"duration_ms":null,"release_to_text_ms":null})");
    EXPECT_EQ((*rows)[1].duration_ms, 1200);
}

TEST_F(HistoryStoreTest, LimitAndOffsetPage)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(m_store->append(row(std::to_string(i))));
    EXPECT_TRUE(m_store->list(0, 0)->empty());
    EXPECT_TRUE(m_store->list(10, 5)->empty());
    // Newest first the texts are 4, 3, 2, 1, 0; offset 1 skips 4 and limit 2 takes 3 and 2.
    auto page = *m_store->list(2, 1);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].raw_text, "3");
    EXPECT_EQ(page[1].raw_text, "2");
}

TEST_F(HistoryStoreTest, KeepsTheNewestFiveThousandRows)
{
    for (int i = 0; i < history_retention_limit + 1; ++i)
        ASSERT_TRUE(m_store->append(row(std::to_string(i))));
    // The limit is above the number of rows appended, so the 5000 comes from retention and not
    // from paging. Of ids 1 to 5001 only id 1 is gone.
    auto rows = *m_store->list(10000, 0);
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(rows.back().id, 2);
    EXPECT_EQ(rows.front().id, 5001);
}

TEST_F(HistoryStoreTest, ClearingNeverReusesIds)
{
    ASSERT_TRUE(m_store->append(row("a")));
    ASSERT_TRUE(m_store->append(row("b")));
    ASSERT_TRUE(m_store->clear());
    EXPECT_TRUE(m_store->list(200, 0)->empty());
    // The table is empty here. A plain SQLite integer key would start again at 1, but ids 1 and 2
    // stay used up.
    ASSERT_TRUE(m_store->append(row("c")));
    EXPECT_EQ(m_store->list(200, 0)->front().id, 3);
}

TEST_F(HistoryStoreTest, ARowAnotherProgramBrokeFailsTheListWithTheDatabaseText)
{
    ASSERT_TRUE(m_store->append(row("fine")));
    // A text where the schema expects a whole number: INTEGER affinity cannot convert it.
    run_sql(db_path(), "INSERT INTO history (created_at, duration_ms) VALUES ('2024-01-01T00:00:00', 'long')");
    auto rows = m_store->list(200, 0);
    // One unreadable row fails the whole call; the good row is not returned on its own.
    ASSERT_FALSE(rows);
    // The index counts from zero: id, created_at, app_name, app_type, raw_text, polished_text and
    // language take 0 to 6.
    EXPECT_EQ(rows.error(), "Invalid column type Text at index: 7, name: duration_ms");
    ASSERT_TRUE(m_store->append(row("still works"))) << "a failed read leaves the connection usable";
}

TEST_F(HistoryStoreTest, OpensInWriteAheadLogModeWithOwnerOnlyFile)
{
    ASSERT_TRUE(m_store->append(row("x")));
    // SQLite normally removes the -wal file when the last connection closes, so this is checked
    // while m_store is still open.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "sayo.db-wal"));
    EXPECT_EQ(std::filesystem::status(db_path()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(HistoryStoreTest, ALockedDatabaseFailsTheInsertAfterTheBusyTimeoutAndSkipsTheTrim)
{
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The other connection holds the write lock during this call. The result is asserted only
    // after that connection is rolled back and closed, so a failed assertion does not leave the
    // lock held.
    auto appended = m_store->append(row("blocked"));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), "database is locked");
    ASSERT_TRUE(m_store->append(row("after")));
    EXPECT_EQ(m_store->list(200, 0)->size(), 1u);
}

TEST(HistoryTimestamp, IsLocalTimeWithoutFractionOrZone)
{
    // regex_match has to cover the whole string, so 2024-05-01T14:03:22 passes while a trailing .5
    // or Z fails.
    EXPECT_TRUE(std::regex_match(local_timestamp_now(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
}

TEST(HistoryStoreOpen, FailsWithTheLibraryTextWhenTheFileCannotBeCreated)
{
    // SQLite creates a missing file but not its missing parent directory.
    auto opened = HistoryStore::open("/nonexistent-dir/sayo.db");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "unable to open database file");
}

TEST_F(HistoryStoreTest, TextThatIsNotUtf8IsReadWithReplacementCharacters)
{
    // Another program stored raw bytes: "h", 0xFF, "i" and a cut-off two-byte sequence.
    run_sql(db_path(), "INSERT INTO history (created_at, app_name, raw_text, polished_text) "
                       "VALUES ('2024-01-01T00:00:00', CAST(X'C3' AS TEXT), CAST(X'68FF69' AS TEXT), 'fine')");
    auto rows = m_store->list(200, 0);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    // 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The neighbouring letters
    // survive.
    EXPECT_EQ(rows->at(0).raw_text, "h\xEF\xBF\xBDi");
    EXPECT_EQ(rows->at(0).app_name, "\xEF\xBF\xBD");
    EXPECT_EQ(rows->at(0).polished_text, "fine");
    EXPECT_NO_THROW((void)to_json(rows->at(0)).dump()) << "the row can be sent as JSON";
}

// A database written before the release-to-text time was kept: the table as it was then, made
// by hand on the file's own connection.
TEST(HistoryStoreMigration, ADatabaseFromBeforeKeepsEveryRowAndGainsANullTime)
{
    test::TempDir dir;
    auto const path = dir / "sayo.db";
    run_sql(path, R"(CREATE TABLE history (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                created_at TEXT NOT NULL,
                app_name TEXT NOT NULL DEFAULT '',
                app_type TEXT NOT NULL DEFAULT '',
                raw_text TEXT NOT NULL DEFAULT '',
                polished_text TEXT NOT NULL DEFAULT '',
                language TEXT,
                duration_ms INTEGER
            );
            INSERT INTO history (created_at, app_name, app_type, raw_text, polished_text, language, duration_ms)
                VALUES ('2024-05-01T14:03:22', 'kate', 'General', 'старое', 'Старое.', 'ru', 900),
                       ('2024-05-02T09:00:00', '', 'Code', 'second', 'second', NULL, NULL);
            INSERT INTO history (created_at, raw_text, polished_text) VALUES ('2024-05-03T10:00:00', 'third', 'third');)");

    // The first pass adds the missing column; the second must cope with finding it already there.
    // The store is destroyed at the end of each pass, so the second reads what was saved in the
    // file.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "migrated" : "opened again after the migration");
        auto store = HistoryStore::open(path);
        ASSERT_TRUE(store) << store.error();
        auto rows = (*store)->list(100, 0);
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 3u);
        // This row was inserted without app_name and app_type, so the column defaults give empty
        // strings, whereas the columns without a default are null.
        EXPECT_EQ((*rows)[0], (HistoryEntry {3, "2024-05-03T10:00:00", "", "", "third", "third", std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_EQ((*rows)[1], (HistoryEntry {2, "2024-05-02T09:00:00", "", "Code", "second", "second", std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_EQ((*rows)[2], (HistoryEntry {1, "2024-05-01T14:03:22", "kate", "General", "старое", "Старое.", "ru", 900, std::nullopt}));
        auto stats = (*store)->latency_stats();
        ASSERT_TRUE(stats) << stats.error();
        EXPECT_EQ(*stats, (LatencyStats {0, std::nullopt, std::nullopt})) << "rows from before have no time";
    }

    auto store = std::move(*HistoryStore::open(path));
    ASSERT_TRUE(store->append({"2024-05-04T08:00:00", "kate", "General", "new", "new", std::nullopt, 700, 420}));
    auto rows = *store->list(100, 0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, 4) << "ids keep counting from where the old table was";
    EXPECT_EQ(rows[0].release_to_text_ms, 420);
    EXPECT_EQ(rows[1].release_to_text_ms, std::nullopt);
}

TEST(HistoryStoreMigration, AnOldTableThatCannotBeAlteredFailsTheOpenWithTheDatabaseText)
{
    test::TempDir dir;
    auto const path = dir / "sayo.db";
    // A view by the table's name: the table statement passes it by, and the column cannot be added.
    run_sql(path, "CREATE VIEW history AS SELECT 1 AS id;");
    auto store = HistoryStore::open(path);
    ASSERT_FALSE(store);
    EXPECT_FALSE(store.error().empty());
}

TEST(LatencyPercentiles, NearestRankOverTheValuesInAnyOrder)
{
    // Nearest rank takes the value at position ceil(p * n / 100) of the sorted list, without
    // averaging. For {900, 100} the 50th percentile is position 1, giving 100, and the 95th is
    // ceil(1.9) = 2, giving 900. An empty list has no percentile.
    struct Case {
        std::vector<std::int64_t> values;
        std::optional<std::int64_t> p50;
        std::optional<std::int64_t> p95;
    } const cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{640}, 640, 640},
        {{900, 100}, 100, 900},
        {{300, 100, 200}, 200, 300},
        {{5, 1, 4, 2, 3}, 3, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        auto values = c.values;
        EXPECT_EQ(nearest_rank_percentile(values, 50), c.p50);
        values = c.values;
        EXPECT_EQ(nearest_rank_percentile(values, 95), c.p95);
    }
    std::vector<std::int64_t> hundred;
    // Filled downwards from 1000 to 10. With 100 values the ranks are exactly 50 and 95, where
    // rounding one place too far would give 510 or 960.
    for (std::int64_t v = 100; v >= 1; --v)
        hundred.push_back(v * 10);
    auto copy = hundred;
    EXPECT_EQ(nearest_rank_percentile(copy, 50), 500);
    copy = hundred;
    EXPECT_EQ(nearest_rank_percentile(copy, 95), 950);
}

TEST_F(HistoryStoreTest, LatencyStatsCoverTheNewestHundredRowsThatHaveATime)
{
    // 120 timed rows 1..120 ms with untimed ones between them: only 21..120 are the newest hundred.
    for (std::int64_t ms = 1; ms <= 120; ++ms) {
        ASSERT_TRUE(m_store->append({"2024-05-01T14:03:22", "", "General", "t", "t", std::nullopt, 1000, ms}));
        // Twelve untimed rows are mixed in, the last of them newest of all. Counting them towards
        // the hundred would leave fewer than 100 timed values.
        if (ms % 10 == 0) {
            ASSERT_TRUE(m_store->append(row("failed")));
        }
    }
    auto stats = m_store->latency_stats();
    ASSERT_TRUE(stats) << stats.error();
    // In sorted order 21 is at position 1, so position 50 holds 70 and position 95 holds 115.
    EXPECT_EQ(*stats, (LatencyStats {100, 70, 115}));
    EXPECT_EQ(to_json(*stats).dump(), R"({"count":100,"p50_ms":70,"p95_ms":115})");
    EXPECT_EQ(to_json(LatencyStats {}).dump(), R"({"count":0,"p50_ms":null,"p95_ms":null})");
}
