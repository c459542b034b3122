/*
 * Runs the history and dictionary commands against real stores in a temporary database and checks
 * what comes back as JSON. Rows are put in either through the store or through the commands, and
 * then read back through the commands, so argument checks, storage and the JSON form are covered
 * together. Bad arguments have to be refused whether or not a store is there.
 */
#include "commands/command.hpp"
#include "core/runtime.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::commands;

namespace {

// The history and the dictionary open the same sayo.db, so each must manage with the other's
// tables in the file.
class StoreCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = m_app.mutable_state();
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.history = std::move(*storage::HistoryStore::open(m_dir / "sayo.db"));
        s.dictionary = std::move(*storage::DictionaryStore::open(m_dir / "sayo.db"));
    }

    // Blocks until the command's coroutine has finished, so the calls in a test take effect in the
    // order they are written.
    CommandResult call(std::string_view name, Json args = Json::object())
    {
        return test::run_coroutine(m_app.state().runtime->executor(), run_command(*find_command(name), m_app, std::move(args)));
    }

    test::TempDir m_dir;
    test::RecordingApp m_app;
};

}

TEST_F(StoreCommandsTest, HistoryListsAndClears)
{
    // Both rows carry the same timestamp, so "two" coming first below shows that the later
    // insertion wins when the times are equal.
    for (auto text : {"one", "two"})
        ASSERT_TRUE(m_app.state().history->append({"2024-05-01T14:03:22", "kate", "General", text, text, std::nullopt, 10, std::nullopt}));
    auto rows = call("get_history", {{"limit", 200}, {"offset", 0}});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["raw_text"], "two");
    // A limit of zero is valid and gives no rows; it does not mean unlimited.
    EXPECT_EQ(*call("get_history", {{"limit", 0}, {"offset", 0}}), Json::array());

    // Three ways to fail: a negative number, a fraction, and a missing offset, which has no
    // default.
    EXPECT_FALSE(call("get_history", {{"limit", -1}, {"offset", 0}}));
    EXPECT_FALSE(call("get_history", {{"limit", 2.5}, {"offset", 0}}));
    EXPECT_FALSE(call("get_history", {{"limit", 10}}));

    EXPECT_EQ(call("clear_history"), Json(nullptr));
    EXPECT_EQ(*call("get_history", {{"limit", 200}, {"offset", 0}}), Json::array());
}

TEST_F(StoreCommandsTest, LatencyStatsAndTheHistoryCarryTheReleaseToTextTime)
{
    EXPECT_EQ(call("get_latency_stats")->dump(), R"({"count":0,"p50_ms":null,"p95_ms":null})");
    auto& history = *m_app.state().history;
    ASSERT_TRUE(history.append({"2024-05-01T14:03:22", "kate", "General", "a", "a", std::nullopt, 10, 800}));
    ASSERT_TRUE(history.append({"2024-05-01T14:03:23", "kate", "General", "b", "b", std::nullopt, 10, std::nullopt}));
    ASSERT_TRUE(history.append({"2024-05-01T14:03:24", "kate", "General", "c", "c", std::nullopt, 10, 200}));
    // The row without a time is left out, so the count is 2 and not 3. Of the sorted times 200 and
    // 800, the median is the lower one and the 95th percentile the upper one; nothing is averaged
    // to 500.
    EXPECT_EQ(call("get_latency_stats")->dump(), R"({"count":2,"p50_ms":200,"p95_ms":800})");
    EXPECT_EQ(call("get_latency_stats", {{"ignored", 1}})->dump(), R"({"count":2,"p50_ms":200,"p95_ms":800})");

    auto rows = *call("get_history", {{"limit", 10}, {"offset", 0}});
    ASSERT_EQ(rows.size(), 3u);
    // Rows come newest first, so the last one appended, with 200 ms, leads. A missing time stays
    // in the row as null.
    EXPECT_EQ(rows[0]["release_to_text_ms"], 200);
    EXPECT_EQ(rows[1]["release_to_text_ms"], nullptr);
    EXPECT_EQ(rows[2]["release_to_text_ms"], 800);
}

TEST_F(StoreCommandsTest, DictionaryAddsValidatesAndRemoves)
{
    // The spaces around the word are trimmed before it is stored, as the list below shows.
    EXPECT_EQ(call("add_dictionary_entry", {{"word", " Sayo "}}), Json(nullptr));
    EXPECT_EQ(call("add_dictionary_entry", {{"word", "Nolvik"}, {"pronunciation", "nol-vik"}}), Json(nullptr));
    auto empty = call("add_dictionary_entry", {{"word", ""}, {"pronunciation", nullptr}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Word cannot be empty");

    auto list = *call("get_dictionary");
    EXPECT_EQ(list.dump(), R"([{"id":1,"word":"Sayo","pronunciation":null},{"id":2,"word":"Nolvik","pronunciation":"nol-vik"}])");

    EXPECT_EQ(call("remove_dictionary_entry", {{"id", 1}}), Json(nullptr));
    // Removing an id that is already gone succeeds again. An id of the wrong type, the string "1",
    // is an error.
    EXPECT_EQ(call("remove_dictionary_entry", {{"id", 1}}), Json(nullptr));
    EXPECT_FALSE(call("remove_dictionary_entry", {{"id", "1"}}));
    EXPECT_EQ(call("get_dictionary")->size(), 1u);
}

TEST_F(StoreCommandsTest, LimitIsRefusedBeforeTheStoreIsEvenNeeded)
{
    // With the history store gone, a complaint about the limit shows that the arguments are
    // checked before the store is looked for.
    m_app.mutable_state().history.reset();
    auto refused = call("get_history", {{"limit", -1}, {"offset", 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `limit` for command `get_history`: invalid value: -1, expected u32");
}
