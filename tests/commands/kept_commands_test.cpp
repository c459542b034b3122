// The kept-recording commands through the command table, as the pages and `sayo invoke` call them.
#include "commands/command.hpp"
#include "core/runtime.hpp"
#include "recordings/kept_store.hpp"
#include "storage/settings_store.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace sayo;
using namespace sayo::commands;

namespace {

// The store service and keep() share one temporary directory, so a recording written straight to
// disk by keep() is what the commands find. Each test gets a fresh directory and app, so nothing
// kept in one test is listed in another.
class KeptCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = m_app.mutable_state();
        // The runtime has to be in place before the first call(), which runs every command on this
        // runtime's executor.
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
    }

    // Looks the command up by its public name and drives its coroutine to the end before
    // returning, so a test can check the files or the next command straight away.
    CommandResult call(std::string_view name, Json args = Json::object())
    {
        auto const* command = find_command(name);
        EXPECT_NE(command, nullptr) << name;
        return test::run_coroutine(m_app.state().runtime->executor(), run_command(*command, m_app, std::move(args)));
    }

    // Writes a recording through the store itself, since the tests need kept recordings without a
    // failed dictation. Returns the new id, or an empty string after recording a test failure if
    // the store refused.
    std::string keep(std::string reason)
    {
        // 3200 bytes come back from the list as a duration_ms of 100, which is 32 bytes for a
        // millisecond. Changing the size here changes that expectation.
        std::vector<std::uint8_t> samples(3200, 1);
        auto kept = recordings::KeptStore(m_dir.path()).keep({samples, std::move(reason), "kate", "Code", "deepgram"}, {});
        EXPECT_TRUE(kept);
        // Puts at least 2 ms between two recordings, so that the newest-first order does not hang
        // on two made within the same millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return kept ? kept->id : std::string();
    }

    test::TempDir m_dir;
    test::RecordingApp m_app;
};

}

TEST_F(KeptCommandsTest, TheListIsNewestFirstWithWhatTheHistoryScreenShows)
{
    // With nothing kept the answer is an empty array, not null or an error.
    EXPECT_EQ(call("get_kept_recordings"), Json::array());
    auto older = keep("API error 503: busy");
    auto newer = keep("Auth error: revoked");
    auto listed = call("get_kept_recordings");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["id"], newer);
    EXPECT_EQ((*listed)[1]["id"], older);
    auto const& first = (*listed)[0];
    EXPECT_EQ(first["reason"], "Auth error: revoked");
    // keep() hands over only the reason text, so the code is worked out from it: "Auth error:
    // revoked" gives stt_invalid_key, and "API error 503: busy" gives stt_server_error.
    EXPECT_EQ(first["code"], "stt_invalid_key");
    EXPECT_EQ((*listed)[1]["code"], "stt_server_error");
    EXPECT_EQ(first["duration_ms"], 100);
    // The time comes from the real clock, so only its type can be checked.
    EXPECT_TRUE(first["created_at"].is_string());
    EXPECT_EQ(first["app_name"], "kate");
    EXPECT_EQ(first["provider"], "deepgram");
}

TEST_F(KeptCommandsTest, TheIdArgumentIsCheckedBeforeAnyFileIsTouched)
{
    auto id = keep("x");
    // `error` is the start of the expected message, with CMD standing where the command's name
    // goes, so one table serves both commands.
    struct Case {
        Json args;
        char const* error;
    } const cases[] = {
        {Json::object(), "invalid args `id` for command `CMD`: command CMD missing required key id"},
        {{{"id", 5}}, "invalid args `id` for command `CMD`: invalid type"},
        {{{"id", nullptr}}, "invalid args `id` for command `CMD`: invalid type"},
        {{{"id", "../settings"}}, "invalid args `id` for command `CMD`: not a kept recording id"},
        {{{"id", "../recordings/" + id}}, "invalid args `id` for command `CMD`: not a kept recording id"},
        {{{"id", id + ".json"}}, "invalid args `id` for command `CMD`: not a kept recording id"},
        {{{"id", ""}}, "invalid args `id` for command `CMD`: not a kept recording id"},
    };
    // Both commands take an id from the caller and must refuse the same bad ones. Even a real id
    // is refused once a folder or a file ending is added to it.
    for (std::string command : {"retry_kept_recording", "delete_kept_recording"}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(command + " " + c.args.dump());
            auto result = call(command, c.args);
            ASSERT_FALSE(result);
            std::string expected = c.error;
            // The name can occur more than once, as in the missing key message. Searching again
            // from the start comes to an end because neither command name contains CMD.
            for (auto at = expected.find("CMD"); at != std::string::npos; at = expected.find("CMD"))
                expected.replace(at, 3, command);
            EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
        }
    }
    // The recording kept at the top must have outlived every refused delete, including those whose
    // argument was built from its own id.
    EXPECT_EQ(call("get_kept_recordings")->size(), 1u) << "nothing was deleted";
}

TEST_F(KeptCommandsTest, DeleteRemovesOneRecordingAndAnUnknownIdIsAnError)
{
    auto a = keep("a");
    auto b = keep("b");
    EXPECT_EQ(call("delete_kept_recording", {{"id", a}}), Json(nullptr));
    auto listed = call("get_kept_recordings");
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["id"], b);
    // The id is still well formed, so it passes the argument check and fails only at the lookup,
    // with a different message from that of a malformed id.
    auto again = call("delete_kept_recording", {{"id", a}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No kept recording " + a);
}

TEST_F(KeptCommandsTest, TheBoundIsReadAndSetWithinItsRange)
{
    EXPECT_EQ(call("get_kept_recording_limits"), (Json {{"max_count", 20}, {"max_megabytes", 200}}));
    // Two checks are told apart here. A value that is no u32 (-1, 2.5) fails the conversion, while
    // 0 and 1001 convert and then fail the range of 1 to 1000. The arguments are camelCase,
    // although the limits are read back in snake_case.
    struct Refused {
        Json args;
        char const* error;
    } const refused[] = {
        {{{"maxCount", 0}, {"maxMegabytes", 10}}, "invalid args `maxCount` for command `set_kept_recording_limits`: 0 is not from 1 to 1000"},
        {{{"maxCount", 1001}, {"maxMegabytes", 10}}, "invalid args `maxCount` for command `set_kept_recording_limits`: 1001 is not from 1 to 1000"},
        {{{"maxCount", 5}, {"maxMegabytes", 0}}, "invalid args `maxMegabytes` for command `set_kept_recording_limits`: 0 is not from 1 to 100000"},
        {{{"maxCount", -1}, {"maxMegabytes", 10}}, "invalid args `maxCount` for command `set_kept_recording_limits`: invalid value: -1, expected u32"},
        {{{"maxCount", 2.5}, {"maxMegabytes", 10}}, "invalid args `maxCount` for command `set_kept_recording_limits`: invalid value: 2.5, expected u32"},
        {{{"maxCount", 5}}, "invalid args `maxMegabytes` for command `set_kept_recording_limits`: command set_kept_recording_limits missing required key maxMegabytes"},
    };
    for (auto const& r : refused) {
        SCOPED_TRACE(r.args.dump());
        auto result = call("set_kept_recording_limits", r.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), r.error);
    }
    EXPECT_EQ(call("get_kept_recording_limits"), (Json {{"max_count", 20}, {"max_megabytes", 200}})) << "a refused call changes nothing";

    EXPECT_EQ(call("set_kept_recording_limits", {{"maxCount", 3}, {"maxMegabytes", 50}}), Json(nullptr));
    EXPECT_EQ(call("get_kept_recording_limits"), (Json {{"max_count", 3}, {"max_megabytes", 50}}));
    // Opens the file afresh instead of asking the running service, so a limit held only in memory
    // would fail here.
    auto reopened = storage::SettingsStore::open(m_dir / "settings.json");
    EXPECT_EQ(recordings::read_kept_limits(**reopened), (recordings::KeptLimits {3, 50})) << "saved in settings.json";
}

TEST_F(KeptCommandsTest, WithoutTheStoresTheCommandsSaySo)
{
    // Only the stores are dropped. The runtime stays, because call() still needs its executor to
    // reach the command's own error.
    m_app.mutable_state().stores.reset();
    auto result = call("get_kept_recordings");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "get_kept_recordings needs the settings store, which this process does not run");
}
