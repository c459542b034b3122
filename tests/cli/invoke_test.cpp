/*
 * Runs `sayo invoke` as separate processes that share nothing but a data directory, so a value
 * read back by a later call must have been stored on disk. Results are expected on stdout as one
 * line of JSON, with "null" for commands that return nothing, and failures on stderr with exit
 * code 1. The tests start from a fresh directory and cover settings, the switch that decides
 * whether certain settings are pinned, bad arguments, and the dictionary and history.
 */
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace sayo;
using Json = nlohmann::ordered_json;

namespace {

class InvokeTest : public ::testing::Test {
protected:
    // The "data" directory is not created here; the first call has to make it.
    test::ProcessResult sayo(std::vector<std::string> args)
    {
        args.insert(args.begin(), SAYO_BINARY);
        return test::run_process(args, {{"SAYO_DATA_DIR", (m_dir / "data").string()}, {"SAYO_LOG", ""}});
    }

    test::TempDir m_dir;
};

}

TEST_F(InvokeTest, GetConfigOnAFreshDataDirectoryPrintsTheFirstRunRecordAndWritesNoSettings)
{
    auto r = sayo({"invoke", "get_config"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "the result is one line";
    auto config = Json::parse(r.out);
    EXPECT_EQ(config.size(), 25u);
    // ordered_json keeps the keys as they were printed, so begin() is the first key of the output
    // and not the first in the alphabet.
    EXPECT_EQ(config.begin().key(), "stt_provider");
    EXPECT_EQ(config["capsule_auto_hide"], true);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data" / "settings.json"));
    // The mask keeps all the permission bits, so the directory must be exactly 0700: open to its
    // owner and nobody else.
    EXPECT_EQ(std::filesystem::status(m_dir / "data").permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(InvokeTest, UpdateThenGetRoundTripsWithPinnedValuesForced)
{
    auto config = Json::parse(sayo({"invoke", "get_config"}).out);
    config["ui_language"] = "en";
    config["polish_enabled"] = true;
    config["hotkey"] = "Alt+Space";
    auto update = sayo({"invoke", "update_config", Json {{"config", config}}.dump()});
    ASSERT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.out, "null\n");
    // The closing brace is part of the expected text, so the patch holds the language alone. The
    // hotkey and the requested polish_enabled, which reads back as false below, must not appear in
    // it.
    EXPECT_NE(update.err.find(R"(config:patch {"ui_language":"en"})"), std::string::npos) << update.err;

    auto read_back = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(read_back["ui_language"], "en");
    EXPECT_EQ(read_back["hotkey"], "Alt+Space");
    EXPECT_EQ(read_back["polish_enabled"], false);
}

TEST_F(InvokeTest, OwnServicesSwitchReachesEveryLaterProcess)
{
    EXPECT_EQ(sayo({"invoke", "get_own_services"}).out, "false\n");
    // The string "yes" is not converted to a boolean; the error names both the argument and the
    // command.
    auto refused = sayo({"invoke", "set_own_services", R"({"enabled":"yes"})"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("invalid args `enabled` for command `set_own_services`"), std::string::npos) << refused.err;

    auto on = sayo({"invoke", "set_own_services", R"({"enabled":true})"});
    ASSERT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, "null\n");
    EXPECT_EQ(sayo({"invoke", "get_own_services"}).out, "true\n");

    auto config = Json::parse(sayo({"invoke", "get_config"}).out);
    config["stt_provider"] = "deepgram";
    config["translate_enabled"] = true;
    ASSERT_EQ(sayo({"invoke", "update_config", Json {{"config", config}}.dump()}).exit_code, 0);
    // With the switch on, both values come back as sent. The same two are checked again after it
    // is turned off.
    auto kept = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(kept["stt_provider"], "deepgram");
    EXPECT_EQ(kept["translate_enabled"], true);

    ASSERT_EQ(sayo({"invoke", "set_own_services", R"({"enabled":false})"}).exit_code, 0);
    // No update_config call lies between, so turning the switch off is enough by itself to make
    // reads return the pinned values.
    auto pinned = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(pinned["stt_provider"], "custom-whisper");
    EXPECT_EQ(pinned["translate_enabled"], false);
}

TEST_F(InvokeTest, FailuresGoToStderrWithExitCodeOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } const cases[] = {
        {{"invoke", "get_history", R"({"limit":-1,"offset":0})"}, "invalid args `limit` for command `get_history`"},
        {{"invoke", "add_dictionary_entry", R"({"word":"   "})"}, "Word cannot be empty"},
        {{"invoke", "get_configx"}, "unknown command: get_configx"},
        {{"invoke", "get_history", "{not json"}, "invalid JSON arguments"},
        {{"invoke", "start_recording"}, "needs the dictation pipeline"},
    };
    // args[1], the command name, labels a failure, so a new case needs at least two arguments.
    for (auto const& c : cases) {
        auto r = sayo(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST_F(InvokeTest, DictionaryAndHistoryPersistAcrossProcesses)
{
    ASSERT_EQ(sayo({"invoke", "add_dictionary_entry", R"({"word":"Nolvik"})"}).exit_code, 0);
    // The whole line is compared: the first row of a new database gets id 1, and a pronunciation
    // that was not given is printed as null, not left out.
    EXPECT_EQ(sayo({"invoke", "get_dictionary"}).out, "[{\"id\":1,\"word\":\"Nolvik\",\"pronunciation\":null}]\n");
    EXPECT_EQ(sayo({"invoke", "get_history", R"({"limit":200,"offset":0})"}).out, "[]\n");
}
