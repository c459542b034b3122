/*
 * Runs the configuration manager against a real settings file in a temp directory. A manager opens
 * its store through a function it is given, loads the record on first use, and from then on
 * answers get() from memory, while update() normalises the record, makes it current and saves it.
 * The tests therefore look at two places, the manager's answer and the file, and build a new
 * manager on a new store service wherever a restart has to be shown.
 */
#include "storage/atomic_file.hpp"
#include "storage/config_manager.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace sayo;
using namespace sayo::storage;
using Json = nlohmann::ordered_json;

namespace {

class ConfigManagerTest : public ::testing::Test {
protected:
    std::filesystem::path settings() const { return m_dir / "settings.json"; }

    void write_settings(std::string const& text)
    {
        std::ofstream(settings()) << text;
    }

    // Reads the file itself, past any manager or store cache. The file must exist, because the
    // result of read_file() is dereferenced unchecked.
    Json stored_config() const
    {
        return Json::parse(*read_file(settings()))["app_config"];
    }

    // A manager on a fresh store service, as a new process would have.
    std::unique_ptr<ConfigManager> fresh_manager()
    {
        // The opener captures its own shared pointer, so an earlier manager keeps its store
        // service when a later call replaces m_stores.
        m_stores = std::make_shared<StoreService>(m_dir.path());
        return std::make_unique<ConfigManager>([stores = m_stores] { return stores->open(settings_file_name); });
    }

    test::TempDir m_dir;
    std::shared_ptr<StoreService> m_stores;
};

}

TEST_F(ConfigManagerTest, FreshInstallationGetsTheFirstRunConfigurationWithoutWritingIt)
{
    auto manager = fresh_manager();
    EXPECT_EQ(manager->get(), AppConfig::first_run());
    EXPECT_FALSE(std::filesystem::exists(settings())) << "reading never writes the store";

    // Saving the unchanged record is enough to create the file, and the first-run value of
    // capsule_auto_hide goes into it.
    ASSERT_TRUE(manager->update(manager->get()));
    EXPECT_EQ(stored_config()["capsule_auto_hide"], true);
    // Masked to the permission and mode bits, the file must be readable and writable by its owner
    // and by nobody else, 0600.
    EXPECT_EQ(std::filesystem::status(settings()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConfigManagerTest, StoredRecordsAreNormalisedAndMissingKeysDefaulted)
{
    // Each case pairs stored JSON with its own check. A missing key falls back to the record
    // default, while a record that cannot be decoded falls back as a whole to the first-run one;
    // capsule_auto_hide, false in the one and true in the other, tells them apart.
    struct Case {
        char const* stored;
        void (*check)(AppConfig const&);
    } const cases[] = {
        {R"({"theme": "dark"})", [](AppConfig const& c) {
             EXPECT_EQ(c.theme, "dark");
             EXPECT_FALSE(c.capsule_auto_hide) << "an absent capsule_auto_hide loads as false";
         }},
        {R"({"capsule_auto_hide": true, "hotkey": "Alt+Q"})", [](AppConfig const& c) {
             EXPECT_TRUE(c.capsule_auto_hide);
             EXPECT_EQ(c.hotkey, "Alt+Q");
         }},
        {R"({"stt_provider": "deepgram", "polish_enabled": true})", [](AppConfig const& c) {
             EXPECT_EQ(c.stt_provider, "custom-whisper");
             EXPECT_FALSE(c.polish_enabled);
         }},
        {R"({"llm_provider": "cloud", "llm_model": "x", "llm_base_url": "https://old"})", [](AppConfig const& c) {
             EXPECT_EQ(c.llm_provider, "openrouter");
             EXPECT_EQ(c.llm_model, "google/gemini-2.5-flash");
             EXPECT_EQ(c.llm_base_url, "https://openrouter.ai/api/v1");
         }},
        {R"({"max_recording_seconds": -1, "hotkey": "Alt+Q", "capsule_auto_hide": false})", [](AppConfig const& c) {
             EXPECT_EQ(c, AppConfig::first_run()) << "one bad key makes the whole record unusable";
         }},
        {R"({"max_recording_seconds": "30"})", [](AppConfig const& c) { EXPECT_EQ(c, AppConfig::first_run()); }},
        {R"([1, 2, 3])", [](AppConfig const& c) { EXPECT_EQ(c, AppConfig::first_run()); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        // The case text is spliced in as raw JSON, so a record that is not an object at all, such
        // as the array, can be tried too.
        write_settings(std::string(R"({"app_config": )") + c.stored + "}");
        c.check(fresh_manager()->get());
    }
}

TEST_F(ConfigManagerTest, GetIsServedFromMemoryAfterTheFirstLoad)
{
    write_settings(R"({"app_config": {"theme": "light"}})");
    auto manager = fresh_manager();
    EXPECT_EQ(manager->get().theme, "light");
    write_settings(R"({"app_config": {"theme": "dark"}})");
    EXPECT_EQ(manager->get().theme, "light") << "external edits are not seen while the process runs";
}

TEST_F(ConfigManagerTest, UpdateSavesTheNormalisedRecordAndKeepsOtherKeys)
{
    write_settings(R"({"onboarding_completed": true, "window_state": {"width": 900}})");
    auto manager = fresh_manager();
    auto config = manager->get();
    config.stt_provider = "assemblyai";
    config.selected_text_enabled = true;
    config.ui_language = "en";
    ASSERT_TRUE(manager->update(config));

    auto file = Json::parse(*read_file(settings()));
    EXPECT_EQ(file["onboarding_completed"], true);
    EXPECT_EQ(file["window_state"]["width"], 900);
    EXPECT_EQ(file["app_config"]["stt_provider"], "custom-whisper");
    EXPECT_EQ(file["app_config"]["selected_text_enabled"], false);
    EXPECT_EQ(file["app_config"]["ui_language"], "en");
    // The old manager answers from memory and the new one from the file, so equality shows that
    // normalisation gave both the same record.
    EXPECT_EQ(fresh_manager()->get(), manager->get()) << "a new process reads back what was saved";
}

TEST_F(ConfigManagerTest, AFailedSaveStillMakesTheRecordCurrent)
{
    // An opener that always fails. get() must still give a usable record, and update() must report
    // the failure with the opener's reason at the end.
    auto manager = std::make_unique<ConfigManager>([]() -> std::expected<std::shared_ptr<SettingsStore>, std::string> {
        return std::unexpected("permission denied");
    });
    auto config = manager->get();
    config.theme = "dark";
    auto saved = manager->update(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to open store: permission denied");
    EXPECT_EQ(manager->get().theme, "dark");
}

TEST_F(ConfigManagerTest, ConcurrentUpdatesLeaveCacheAndFileWithTheSameRecord)
{
    auto manager = fresh_manager();
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto config = manager->get();
                // Every writer has its own range, 0 to 24, 100 to 124, 200 to 224 and 300 to 324,
                // so no two updates store the same number and a stale cache or file cannot match
                // by chance.
                config.max_recording_seconds = static_cast<std::uint32_t>(t * 100 + i);
                ASSERT_TRUE(manager->update(config));
            }
        });
    // Destroying the threads joins them, so the comparison runs after the last update. Which
    // writer came last is open; the file and memory must only agree on it.
    writers.clear();
    EXPECT_EQ(stored_config()["max_recording_seconds"], manager->get().max_recording_seconds);
}
