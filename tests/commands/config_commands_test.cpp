/*
 * Runs configuration commands by name, as the page would, and checks what they return, store and
 * announce. call() looks the command up in the command table and runs its coroutine on the
 * runtime's executor against an application object that records events and tray refreshes. That
 * object's state holds the runtime, the stores, the configuration manager and two caches, and has
 * to be filled before the first call. Settings are written to a temporary directory, so a second
 * manager over the same stores can show what was saved. The tests also cover refused arguments, a
 * store that cannot be opened and the values pinned while the user's own services are off.
 */
#include "commands/command.hpp"
#include "commands/config_commands.hpp"
#include "core/runtime.hpp"
#include "storage/config_manager.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::commands;
using storage::AppConfig;

namespace {

class ConfigCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = m_app.mutable_state();
        // The state gets no dictation pipeline. The test of commands without their state depends
        // on that, so adding one here would break it.
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        // The lambda holds its own reference to the store service, so the service lives at least
        // as long as the manager, even if a test replaces s.stores.
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
        // These starting values are the opposite of what the failed-save test writes, "toggle" and
        // false, so a cache that did not follow the record would show.
        s.hotkey_mode = std::make_shared<storage::HotkeyModeCache>("hold");
        s.close_to_tray = std::make_shared<storage::CloseToTrayCache>(true);
    }

    // Waits for the coroutine to finish, so when this returns its effects on the state and the
    // recorded events can be examined. The result holds either the command's JSON value or an
    // error text.
    CommandResult call(std::string_view name, Json args = Json::object())
    {
        auto const* command = find_command(name);
        EXPECT_NE(command, nullptr) << name;
        return test::run_coroutine(m_app.state().runtime->executor(), run_command(*command, m_app, std::move(args)));
    }

    // Declared before the application, so it is destroyed after it and the directory outlasts the
    // state that stores into it.
    test::TempDir m_dir;
    test::RecordingApp m_app;
};

}

TEST_F(ConfigCommandsTest, PatchHoldsOnlyTheMirroredKeysThatChanged)
{
    // The cases run in order on one configuration and each changes what the previous one left: the
    // limit goes up by 10 in "limit" and by 10 again in "all three". The patches therefore carry
    // the placeholders LANG, LIMIT and HIDE, filled in from the record actually sent.
    struct Case {
        char const* what;
        void (*change)(AppConfig&);
        char const* patch; // null: no event
        int tray_refreshes;
    } const cases[] = {
        {"theme only", [](AppConfig& c) { c.theme = "dark"; }, nullptr, 0},
        {"hotkey and auto start only store", [](AppConfig& c) { c.hotkey = "Alt+Q"; c.auto_start = true; }, nullptr, 0},
        {"language", [](AppConfig& c) { c.ui_language = c.ui_language == "ru" ? "en" : "ru"; }, R"({"ui_language":"LANG"})", 1},
        {"limit", [](AppConfig& c) { c.max_recording_seconds += 10; }, R"({"max_recording_seconds":LIMIT})", 0},
        {"all three", [](AppConfig& c) { c.capsule_auto_hide = !c.capsule_auto_hide; c.max_recording_seconds += 10; c.ui_language = c.ui_language == "ru" ? "en" : "ru"; },
            R"({"capsule_auto_hide":HIDE,"max_recording_seconds":LIMIT,"ui_language":"LANG"})", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the events and tray refreshes of the previous case, so the counts below belong
        // to this one.
        m_app.clear();
        auto config = m_app.state().config->get();
        c.change(config);
        // A command with nothing to return answers null, so this comparison also fails when the
        // call ends in an error.
        ASSERT_EQ(call("update_config", {{"config", storage::to_json(config)}}), Json(nullptr));
        auto patches = m_app.events_named("config:patch");
        if (!c.patch) {
            EXPECT_TRUE(patches.empty());
        } else {
            std::string expected = c.patch;
            // A placeholder that does not occur is skipped, so all three replacements can be run
            // on each pattern. With a limit of 70, {"max_recording_seconds":LIMIT} becomes
            // {"max_recording_seconds":70} and the other two calls change nothing.
            auto replace = [&](std::string const& key, std::string const& value) {
                if (auto at = expected.find(key); at != std::string::npos)
                    expected.replace(at, key.size(), value);
            };
            replace("LANG", config.ui_language);
            replace("LIMIT", std::to_string(config.max_recording_seconds));
            replace("HIDE", config.capsule_auto_hide ? "true" : "false");
            ASSERT_EQ(patches.size(), 1u);
            // Comparing the text fixes the order of the keys and shows that no unchanged key came
            // along.
            EXPECT_EQ(patches[0].payload.dump(), expected);
        }
        // The tray is refreshed only in the two cases that change the language.
        EXPECT_EQ(m_app.tray_refreshes(), c.tray_refreshes);
        EXPECT_EQ(m_app.state().config->get(), config);
    }
}

// The words-while-speaking switch lives beside the record: the record keeps its keys, the
// switch survives a save of the record, and the windows hear of a change once.
TEST_F(ConfigCommandsTest, TheCapsuleWordsSwitchIsKeptBesideTheRecordAndAnnouncedWhenItChanges)
{
    EXPECT_EQ(call("get_capsule_show_words"), Json(true)) << "on until turned off";
    // Counted before the switch is touched and compared after the saves below, to show that the
    // record gains no key from it.
    auto const keys = call("get_config")->size();

    ASSERT_EQ(call("set_capsule_show_words", {{"enabled", false}}), Json(nullptr));
    EXPECT_EQ(call("get_capsule_show_words"), Json(false));
    ASSERT_EQ(call("set_capsule_show_words", {{"enabled", false}}), Json(nullptr));
    auto events = m_app.events_named("capsule:show_words");
    ASSERT_EQ(events.size(), 1u) << "the same value again is no change";
    EXPECT_EQ(events[0].payload.dump(), R"({"enabled":false})");
    EXPECT_TRUE(m_app.events_named("config:patch").empty());

    // A provider the record keeps is not one of the keys the windows mirror either.
    ASSERT_EQ(call("set_own_services", {{"enabled", true}}), Json(nullptr));
    // Read after own services were switched on. With them off, the provider would be pinned to the
    // vendor's and "deepgram" would not be kept.
    auto config = m_app.state().config->get();
    config.theme = "dark";
    config.stt_provider = "deepgram";
    ASSERT_EQ(call("update_config", {{"config", storage::to_json(config)}}), Json(nullptr));
    EXPECT_EQ(m_app.state().config->get().stt_provider, "deepgram");
    EXPECT_TRUE(m_app.events_named("config:patch").empty());
    EXPECT_EQ(call("get_config")->size(), keys);
    EXPECT_FALSE(call("get_config")->contains("capsule_show_words"));
    // A new manager has no memory of the earlier calls, so it has to read the switch from the
    // store.
    storage::ConfigManager other_process([stores = m_app.state().stores] { return stores->open("settings.json"); });
    EXPECT_FALSE(other_process.capsule_show_words()) << "saving the record keeps the switch";

    auto refused = call("set_capsule_show_words", {{"enabled", "no"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("set_capsule_show_words"), std::string::npos) << refused.error();
    EXPECT_EQ(call("get_capsule_show_words"), Json(false));
}

TEST_F(ConfigCommandsTest, TheCapsuleWordsSwitchIsOnWhenTheStoredValueIsUnusableAndAFailedSaveChangesNothing)
{
    // A string, null and a number: none is converted, so 0 does not mean off. Only a real boolean
    // can turn the words off.
    for (char const* stored : {R"({"capsule_show_words": "off"})", R"({"capsule_show_words": null})", R"({"capsule_show_words": 0})"}) {
        SCOPED_TRACE(stored);
        test::TempDir dir;
        std::ofstream(dir / "settings.json") << stored;
        storage::StoreService stores(dir.path());
        storage::ConfigManager manager([&stores] { return stores.open("settings.json"); });
        EXPECT_TRUE(manager.capsule_show_words());
    }
    // The return type is spelled out because the body returns only an error, from which the
    // compiler would not deduce the expected type that the manager needs.
    storage::ConfigManager unreachable([]() -> std::expected<std::shared_ptr<storage::SettingsStore>, std::string> {
        return std::unexpected("disk gone");
    });
    // Reading falls back to the default when the store cannot be opened, while saving has to
    // report the error.
    EXPECT_TRUE(unreachable.capsule_show_words());
    auto saved = unreachable.set_capsule_show_words(false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to open store: disk gone");
}

TEST_F(ConfigCommandsTest, CachesFollowTheNewRecordEvenWhenSavingFails)
{
    auto& s = m_app.mutable_state();
    // Replaces the manager from SetUp with one whose store cannot be opened. get() still gives a
    // record to start from.
    s.config = std::make_shared<storage::ConfigManager>([]() -> std::expected<std::shared_ptr<storage::SettingsStore>, std::string> {
        return std::unexpected("disk gone");
    });
    auto config = s.config->get();
    config.hotkey_mode = "toggle";
    config.close_to_tray = false;
    config.ui_language = "en";
    auto result = call("update_config", {{"config", storage::to_json(config)}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to open store: disk gone");
    // The caches and the record in memory already hold the new values although the call returned
    // an error; only the announcement is held back. Code that relies on the event alone would miss
    // this change.
    EXPECT_EQ(s.hotkey_mode->get(), "toggle");
    EXPECT_FALSE(s.close_to_tray->get());
    EXPECT_EQ(s.config->get().ui_language, "en");
    EXPECT_TRUE(m_app.events_named("config:patch").empty()) << "nothing is announced for a failed save";
}

TEST_F(ConfigCommandsTest, PartialAndMistypedRecordsFromThePage)
{
    // A partial record is completed from the defaults and not merged with what was stored before,
    // so a page that sends a single key resets the others.
    auto partial = call("update_config", {{"config", {{"theme", "dark"}}}});
    ASSERT_TRUE(partial) << partial.error();
    auto stored = *call("get_config");
    EXPECT_EQ(stored["theme"], "dark");
    EXPECT_EQ(stored["hotkey"], "Ctrl+/") << "missing keys take the record defaults";
    EXPECT_EQ(stored["capsule_auto_hide"], false);

    // A number sent as text is refused and the error names the key. The record is checked before
    // anything is applied, so the theme from the first call survives.
    auto mistyped = call("update_config", {{"config", {{"max_recording_seconds", "60"}}}});
    ASSERT_FALSE(mistyped);
    EXPECT_NE(mistyped.error().find("max_recording_seconds"), std::string::npos) << mistyped.error();
    EXPECT_EQ((*call("get_config"))["theme"], "dark") << "a refused call changes nothing";
}

TEST_F(ConfigCommandsTest, AccessibilityIsAlwaysGrantedHere)
{
    // Asked twice to show that the first question does not change the answer.
    EXPECT_EQ(call("check_accessibility_permission"), Json(true));
    EXPECT_EQ(call("check_accessibility_permission"), Json(true));
    EXPECT_EQ(call("request_accessibility_permission"), Json(true));
}

TEST_F(ConfigCommandsTest, CommandsWithoutTheirStateSaySo)
{
    // The command is in the table, but this state has no pipeline. It has to answer with an error
    // that names what is needed.
    auto result = call("start_recording");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "start_recording needs the dictation pipeline, which this process does not run");
}

TEST_F(ConfigCommandsTest, OwnServicesSwitchIsReadAndSetAndLiftsThePinnedValues)
{
    auto const& table = command_table();
    // The size and the positions, counted from 0, are fixed here. Adding, removing or moving a
    // command means changing these numbers and those in the test of the own server key.
    ASSERT_EQ(table.size(), 46u);
    EXPECT_EQ(table[21].name, "get_own_services");
    EXPECT_EQ(table[22].name, "set_own_services");

    EXPECT_EQ(call("get_own_services"), Json(false)) << "off by default";

    // Values are not converted: the text "true" and the number 1 are refused just like null. Each
    // message names the argument, the command and the type received.
    struct Refused {
        Json args;
        char const* error;
    } const refused[] = {
        {Json::object(), "invalid args `enabled` for command `set_own_services`: command set_own_services missing required key enabled"},
        {{{"enabled", "true"}}, "invalid args `enabled` for command `set_own_services`: invalid type: string, expected a boolean"},
        {{{"enabled", 1}}, "invalid args `enabled` for command `set_own_services`: invalid type: number, expected a boolean"},
        {{{"enabled", nullptr}}, "invalid args `enabled` for command `set_own_services`: invalid type: null, expected a boolean"},
    };
    for (auto const& r : refused) {
        SCOPED_TRACE(r.args.dump());
        auto result = call("set_own_services", r.args);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(r.error), std::string::npos) << result.error();
        EXPECT_EQ(call("get_own_services"), Json(false)) << "a refused call changes nothing";
    }

    // The same record is saved twice, once with the switch off and once with it on. The first save
    // succeeds, yet the provider reads back as "custom-whisper"; the second keeps "assemblyai" and
    // polishing.
    auto config = storage::to_json(m_app.state().config->get());
    config["stt_provider"] = "assemblyai";
    config["polish_enabled"] = true;
    ASSERT_EQ(call("update_config", {{"config", config}}), Json(nullptr));
    EXPECT_EQ((*call("get_config"))["stt_provider"], "custom-whisper") << "pinned while off";

    ASSERT_EQ(call("set_own_services", {{"enabled", true}}), Json(nullptr));
    EXPECT_EQ(call("get_own_services"), Json(true));
    ASSERT_EQ(call("update_config", {{"config", config}}), Json(nullptr));
    auto kept = *call("get_config");
    EXPECT_EQ(kept["stt_provider"], "assemblyai");
    EXPECT_EQ(kept["polish_enabled"], true);

    // No record is saved after this, so switching off is enough by itself to pin the provider and
    // turn polishing off.
    ASSERT_EQ(call("set_own_services", {{"enabled", false}}), Json(nullptr));
    EXPECT_EQ(call("get_own_services"), Json(false));
    auto pinned = *call("get_config");
    EXPECT_EQ(pinned["stt_provider"], "custom-whisper");
    EXPECT_EQ(pinned["polish_enabled"], false);
}

TEST_F(ConfigCommandsTest, TheOwnServerKeyIsReadAndSetApartFromTheRecord)
{
    auto const& table = command_table();
    EXPECT_EQ(table[23].name, "get_own_server_key");
    EXPECT_EQ(table[24].name, "set_own_server_key");

    auto config = storage::to_json(m_app.state().config->get());
    // The vendor key is saved first, so mixing up the two keys would show in the next reading of
    // the own server key.
    config["stt_custom_api_key"] = "vendor-key";
    ASSERT_EQ(call("update_config", {{"config", config}}), Json(nullptr));
    EXPECT_EQ(call("get_own_server_key"), Json("")) << "none until one is set";

    struct Refused {
        Json args;
        char const* error;
    } const refused[] = {
        {Json::object(), "invalid args `key` for command `set_own_server_key`: command set_own_server_key missing required key key"},
        {{{"key", 7}}, "invalid args `key` for command `set_own_server_key`: invalid type: number, expected a string"},
        {{{"key", nullptr}}, "invalid args `key` for command `set_own_server_key`: invalid type: null, expected a string"},
    };
    for (auto const& r : refused) {
        SCOPED_TRACE(r.args.dump());
        auto result = call("set_own_server_key", r.args);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(r.error), std::string::npos) << result.error();
        EXPECT_EQ(call("get_own_server_key"), Json(""));
    }

    ASSERT_EQ(call("set_own_server_key", {{"key", "own-key"}}), Json(nullptr));
    EXPECT_EQ(call("get_own_server_key"), Json("own-key"));
    EXPECT_EQ((*call("get_config"))["stt_custom_api_key"], "vendor-key") << "the vendor key is another value";
    // Shows that the key reached the store and is not just held by the first manager.
    storage::ConfigManager other_process([stores = m_app.state().stores] { return stores->open("settings.json"); });
    EXPECT_EQ(other_process.own_server_key(), "own-key");
}

// The page learns the endpoint the switched-off record is pinned to from here, so a
// SAYO_CLOUD_BASE_URL override is the vendor for the page too.
TEST_F(ConfigCommandsTest, TheVendorEndpointIsTheOneThePinnedRecordNames)
{
    // The second case also shows that a slash at the end of the override is dropped: /v1/ is
    // reported as /v1.
    struct Case {
        char const* override_url; // null: unset
        char const* base_url;
    } const cases[] = {
        {nullptr, "https://api.nolvik.com/v1"},
        {"http://127.0.0.1:9000/v1/", "http://127.0.0.1:9000/v1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base_url);
        // The environment belongs to the whole process, so each case sets or clears the variable
        // itself and does not rely on what was there before.
        if (c.override_url)
            ::setenv("SAYO_CLOUD_BASE_URL", c.override_url, 1);
        else
            ::unsetenv("SAYO_CLOUD_BASE_URL");
        auto endpoint = call("get_vendor_endpoint");
        // What a load pins the switched-off record to under the same environment.
        storage::ConfigManager loading([stores = m_app.state().stores] { return stores->open("settings.json"); });
        // The record is read while the variable is still set. The variable is cleared before the
        // first fatal assertion, because an early return would otherwise leave the override in
        // place for later tests.
        auto const pinned = loading.get();
        ::unsetenv("SAYO_CLOUD_BASE_URL");
        ASSERT_TRUE(endpoint) << endpoint.error();
        EXPECT_EQ(*endpoint, (Json {{"base_url", c.base_url}, {"model", "gigaam-v3"}}));
        // Both sides must agree: the endpoint the page is told and the one the pinned record uses.
        EXPECT_EQ((*endpoint)["base_url"], pinned.stt_custom_base_url);
        EXPECT_EQ((*endpoint)["model"], pinned.stt_custom_model);
    }
}
