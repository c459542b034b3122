/*
 * Runs the sayo executable against a real keyring on a private session bus and checks where API
 * keys end up. The fixture starts the bus, then the keyring on it, and waits until the secrets
 * service answers. The tests then call sayo's commands in separate processes, so whatever one run
 * hands to the next has passed through the settings file or the keyring. They compare three views:
 * what get_config returns, what the file holds and what secret-tool finds. After each test the
 * collected log is searched for the keys.
 */
#include "support/background_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

using namespace sayo;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Both keys begin with "sk-test", so one search of the settings file can rule out either of them.
constexpr char const* cloud_key = "sk-test-cloud-7f3a9c";
constexpr char const* llm_key = "sk-test-llm-b81e44";

// A file that cannot be opened reads as an empty string, which the JSON parser in stored_config
// then refuses with an exception.
std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private session bus with an unlocked gnome-keyring on it, and the sayo executable run
// against it.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "run");
        // A runtime directory is meant to be open to its owner alone, so the permissions do not
        // depend on the umask.
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        // Home, runtime and data directories all lie in the temporary directory, which keeps the
        // user's own settings and keyring out of the tests. The later programs get this map too,
        // once the bus address is added.
        m_base_env = {{"HOME", (m_dir / "home").string()}, {"XDG_RUNTIME_DIR", (m_dir / "run").string()},
            {"XDG_DATA_HOME", (m_dir / "home" / "share").string()}, {"SAYO_DATA_DIR", (m_dir / "data").string()}, {"DISPLAY", ""}};

        // With --nofork the daemon stays the process started here, and it prints its address on
        // standard output, where read_line picks it up. The address must be in the environment
        // before the keyring starts, or the keyring would not join this bus.
        m_bus.emplace(std::vector<std::string> {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, m_base_env);
        m_bus_address = m_bus->read_line();
        ASSERT_FALSE(m_bus_address.empty()) << "dbus-daemon printed no address";
        m_base_env["DBUS_SESSION_BUS_ADDRESS"] = m_bus_address;

        // --unlock takes the password from standard input, so the keyring opens without a prompt.
        m_keyring.emplace(std::vector<std::string> {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, m_base_env, "test-password");
        auto until = std::chrono::steady_clock::now() + 15s;
        // A started process has not yet claimed its name on the bus. Without this wait the first
        // test command could find no secret store and fall back to the file.
        while (!secrets_service_up()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "gnome-keyring did not come up";
            std::this_thread::sleep_for(100ms);
        }
    }

    bool secrets_service_up()
    {
        // The question goes to the bus itself, not to the secrets service, so asking does not
        // start one. A successful call can still answer false, so the printed reply is checked as
        // well as the exit code.
        auto r = test::run_process({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
            m_base_env, 5s);
        return r.exit_code == 0 && r.out.find("boolean true") != std::string::npos;
    }

    test::ProcessResult sayo(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        auto env = m_base_env;
        for (auto const& [k, v] : extra)
            env[k] = v;
        args.insert(args.begin(), SAYO_BINARY);
        auto r = test::run_process(args, env);
        // Collected over all runs of a test, for the search in TearDown.
        m_all_log += r.err;
        return r;
    }

    std::string keyring_lookup(std::string const& field)
    {
        // The data directory is not among the attributes asked for, so an entry of any directory
        // matches. When nothing is found the output is empty, which tests compare with "".
        auto r = test::run_process({"/usr/bin/secret-tool", "lookup", "application", "com.nolvik.sayo", "key", field}, m_base_env, 10s);
        return r.out;
    }

    // What is on disk, as opposed to get_config, which also fills in keys from the keyring.
    Json stored_config() { return Json::parse(read_text(m_dir / "data" / "settings.json"))["app_config"]; }

    void TearDown() override
    {
        for (auto key : {cloud_key, llm_key})
            EXPECT_EQ(m_all_log.find(key), std::string::npos) << "an API key reached a log line";
    }

    test::TempDir m_dir;
    std::map<std::string, std::string> m_base_env;
    // Started in SetUp, when the environment is ready. Members are destroyed in reverse, so the
    // keyring goes before the bus it is connected to, and the temporary directory goes after both.
    std::optional<test::BackgroundProcess> m_bus;
    std::optional<test::BackgroundProcess> m_keyring;
    std::string m_bus_address;
    std::string m_all_log; // every log line sayo wrote (stderr)
};

Json config_with_keys()
{
    return {{"config", {{"stt_custom_api_key", cloud_key}, {"llm_api_key", llm_key}, {"theme", "dark"}}}};
}

}

TEST_F(SecretServiceTest, KeysAreSavedInTheKeyringAndReadBack)
{
    auto saved = sayo({"invoke", "update_config", config_with_keys().dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(stored_config()["stt_custom_api_key"], "");
    EXPECT_EQ(stored_config()["llm_api_key"], "");
    // Looks through the whole file, so a key written under some other field would be found too.
    EXPECT_EQ(read_text(m_dir / "data" / "settings.json").find("sk-test"), std::string::npos);
    EXPECT_EQ(keyring_lookup("stt_custom_api_key"), cloud_key);
    EXPECT_EQ(keyring_lookup("llm_api_key"), llm_key);

    // A new process, and the file holds empty fields by now, so these values can only come from
    // the keyring.
    auto config = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(config["stt_custom_api_key"], cloud_key);
    EXPECT_EQ(config["llm_api_key"], llm_key);
}

TEST_F(SecretServiceTest, AClearKeyFromAnOlderFileIsMovedIntoTheKeyring)
{
    std::filesystem::create_directories(m_dir / "data");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // sayo reads it.
    std::ofstream(m_dir / "data" / "settings.json") << Json {{"app_config", {{"stt_custom_api_key", cloud_key}, {"capsule_auto_hide", true}}}}.dump();
    // Reading is enough to move the key; no update_config is sent in this test.
    auto config = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(config["stt_custom_api_key"], cloud_key);
    EXPECT_EQ(stored_config()["stt_custom_api_key"], "");
    EXPECT_EQ(keyring_lookup("stt_custom_api_key"), cloud_key);
}

TEST_F(SecretServiceTest, WithoutASessionBusKeysFallBackToTheFileAndMoveLater)
{
    // Only this run gets the dead bus address. The save must still succeed, with the keys in the
    // file and a message in the log, while the lookup below uses the working bus to show that the
    // keyring got nothing.
    auto saved = sayo({"invoke", "update_config", config_with_keys().dump()}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(stored_config()["llm_api_key"], llm_key);
    EXPECT_NE(saved.err.find("Secret store unavailable"), std::string::npos) << saved.err;
    EXPECT_EQ(keyring_lookup("llm_api_key"), "");

    // The first run with the bus back returns the key and also moves it: the file's field is
    // emptied and the keyring has the entry.
    auto config = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(config["llm_api_key"], llm_key);
    EXPECT_EQ(stored_config()["llm_api_key"], "");
    EXPECT_EQ(keyring_lookup("llm_api_key"), llm_key);
}

namespace {

// What secret-tool finds for a field, with each entry's attributes.
std::string keyring_search(test::ProcessResult const& r) { return r.out + r.err; }

}

// A fall-back to the first-run configuration (a damaged or missing record) still reads the keys,
// so saving what get_config returned keeps them in the keyring.
TEST_F(SecretServiceTest, KeysSurviveADamagedSettingsFile)
{
    ASSERT_EQ(sayo({"invoke", "update_config", config_with_keys().dump()}).exit_code, 0);
    // The three contents fail at different stages: the first is not JSON, the second is JSON
    // without app_config, and the third has the text "30" for max_recording_seconds.
    struct Case {
        char const* name;
        char const* content;
    } const cases[] = {
        {"corrupt file", "{not json"},
        {"no record", R"({"onboarding_completed": true})"},
        {"undecodable record", R"({"app_config": {"max_recording_seconds": "30"}})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_dir / "data" / "settings.json", std::ios::trunc) << c.content;
        auto config = Json::parse(sayo({"invoke", "get_config"}).out);
        EXPECT_EQ(config["llm_api_key"], llm_key);
        config["theme"] = "light";
        // The whole returned configuration is sent back with only the theme changed. Had
        // get_config lost the keys, this save would carry empty ones and the lookups below would
        // show it.
        auto saved = sayo({"invoke", "update_config", Json {{"config", config}}.dump()});
        ASSERT_EQ(saved.exit_code, 0) << saved.err;
        EXPECT_EQ(keyring_lookup("llm_api_key"), llm_key);
        EXPECT_EQ(keyring_lookup("stt_custom_api_key"), cloud_key);
    }
}

// Keys belong to one data directory: another one (a test, a second profile) neither reads nor
// erases them.
TEST_F(SecretServiceTest, AnotherDataDirectoryNeitherSeesNorErasesTheKeys)
{
    ASSERT_EQ(sayo({"invoke", "update_config", config_with_keys().dump()}).exit_code, 0);
    auto const other = std::map<std::string, std::string> {{"SAYO_DATA_DIR", (m_dir / "other").string()}};

    auto config = Json::parse(sayo({"invoke", "get_config"}, other).out);
    EXPECT_EQ(config["llm_api_key"], "");
    EXPECT_EQ(config["stt_custom_api_key"], "");
    config["theme"] = "light";
    config["stt_api_key"] = "dg-other";
    // Saves empty values for the two keys the first directory owns, plus a key of its own. The
    // reads below check both directions: the first directory's keys are intact, and the new one is
    // visible only from the other directory.
    ASSERT_EQ(sayo({"invoke", "update_config", Json {{"config", config}}.dump()}, other).exit_code, 0);

    auto mine = Json::parse(sayo({"invoke", "get_config"}).out);
    EXPECT_EQ(mine["llm_api_key"], llm_key);
    EXPECT_EQ(mine["stt_custom_api_key"], cloud_key);
    EXPECT_EQ(mine["stt_api_key"], "") << "the other directory's key stays with it";
    EXPECT_EQ(Json::parse(sayo({"invoke", "get_config"}, other).out)["stt_api_key"], "dg-other");
}

// Entries written before keys were scoped carry no data directory: the default data directory
// takes them over, no other one sees them.
TEST_F(SecretServiceTest, UnscopedEntriesMoveToTheDefaultDataDirectoryOnly)
{
    auto store_unscoped = [&](std::string const& field, std::string const& secret) {
        // The secret travels in the environment and through a pipe, not in the command's
        // arguments. printf adds no newline, which would otherwise become part of the stored
        // secret.
        auto r = test::run_process({"/bin/sh", "-c", "printf %s \"$SECRET\" | secret-tool store --label=old application com.nolvik.sayo key " + field},
            [&] {
                auto env = m_base_env;
                env["SECRET"] = secret;
                return env;
            }(),
            10s);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    store_unscoped("llm_api_key", llm_key);

    auto other = Json::parse(sayo({"invoke", "get_config"}).out); // SAYO_DATA_DIR is set: not the default
    EXPECT_EQ(other["llm_api_key"], "");
    other["theme"] = "light";
    // This save carries an empty llm_api_key from a directory that does not own the entry, and the
    // entry must outlive it.
    ASSERT_EQ(sayo({"invoke", "update_config", Json {{"config", other}}.dump()}).exit_code, 0);
    EXPECT_EQ(keyring_lookup("llm_api_key"), llm_key) << "an unscoped entry is not another directory's to erase";

    // Brings the run to the default data directory, which the search below expects under the
    // fixture's XDG_DATA_HOME and so still inside the temporary directory.
    auto const default_dir = std::map<std::string, std::string> {{"SAYO_DATA_DIR", ""}};
    auto config = Json::parse(sayo({"invoke", "get_config"}, default_dir).out);
    EXPECT_EQ(config["llm_api_key"], llm_key);
    auto found = test::run_process({"/usr/bin/secret-tool", "search", "--all", "application", "com.nolvik.sayo", "key", "llm_api_key"}, m_base_env, 10s);
    auto text = keyring_search(found);
    // The entry must now name its directory, and the old label must be gone, which shows that it
    // was moved and not merely copied.
    EXPECT_NE(text.find("attribute.data_dir = " + (m_dir / "home" / "share" / "com.nolvik.sayo").string()), std::string::npos) << text;
    EXPECT_EQ(text.find("label = old"), std::string::npos) << "the unscoped entry is gone once copied: " << text;
    EXPECT_EQ(Json::parse(sayo({"invoke", "get_config"}).out)["llm_api_key"], "") << "still not the other directory's";
}
