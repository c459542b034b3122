// API keys kept in the secret store rather than in settings.json, with an in-memory store whose
// reachability the test switches.
#include "storage/atomic_file.hpp"
#include "storage/config_manager.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <map>

using namespace sayo;
using namespace sayo::storage;
using Json = nlohmann::ordered_json;

namespace {

class MemorySecretStore final : public SecretStore {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view name) override
    {
        if (!reachable)
            return std::unexpected("no session bus");
        auto it = entries.find(std::string(name));
        return it == entries.end() ? std::optional<std::string> {} : std::optional<std::string> {it->second};
    }
    std::expected<void, std::string> set(std::string_view name, std::string_view secret) override
    {
        if (!reachable)
            return std::unexpected("no session bus");
        entries[std::string(name)] = secret;
        return {};
    }
    std::expected<void, std::string> remove(std::string_view name) override
    {
        if (!reachable)
            return std::unexpected("no session bus");
        entries.erase(std::string(name));
        return {};
    }

    bool reachable {true};
    std::map<std::string, std::string> entries;
};

class ConfigSecretsTest : public ::testing::Test {
protected:
    std::unique_ptr<ConfigManager> fresh_manager()
    {
        m_stores = std::make_shared<StoreService>(m_dir.path());
        return std::make_unique<ConfigManager>([stores = m_stores] { return stores->open(settings_file_name); }, m_secrets);
    }
    Json file_config() const { return Json::parse(*read_file(m_dir / "settings.json"))["app_config"]; }

    test::TempDir m_dir;
    std::shared_ptr<StoreService> m_stores;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
};

AppConfig with_keys(AppConfig config)
{
    config.stt_api_key = "dg-key";
    config.stt_custom_api_key = "cloud-key";
    config.llm_api_key = "or-key";
    return config;
}

}

TEST_F(ConfigSecretsTest, SavedKeysGoToTheSecretStoreAndComeBack)
{
    auto manager = fresh_manager();
    ASSERT_TRUE(manager->update(with_keys(manager->get())));
    EXPECT_EQ(file_config()["stt_api_key"], "");
    EXPECT_EQ(file_config()["stt_custom_api_key"], "");
    EXPECT_EQ(file_config()["llm_api_key"], "");
    EXPECT_EQ(m_secrets->entries, (std::map<std::string, std::string> {{"llm_api_key", "or-key"}, {"stt_api_key", "dg-key"}, {"stt_custom_api_key", "cloud-key"}}));
    EXPECT_EQ(manager->get().stt_custom_api_key, "cloud-key");
    EXPECT_EQ(fresh_manager()->get(), manager->get()) << "a new process reads the keys from the secret store";

    auto cleared = manager->get();
    cleared.llm_api_key = "";
    ASSERT_TRUE(manager->update(cleared));
    EXPECT_FALSE(m_secrets->entries.contains("llm_api_key")) << "a key the user emptied is deleted";
}

TEST_F(ConfigSecretsTest, KeysFoundInClearAreMovedByTheNextLoad)
{
    std::ofstream(m_dir / "settings.json") << R"({"app_config": {"stt_custom_api_key": "old-clear-key", "theme": "dark"}})";
    auto config = fresh_manager()->get();
    EXPECT_EQ(config.stt_custom_api_key, "old-clear-key");
    EXPECT_EQ(m_secrets->entries["stt_custom_api_key"], "old-clear-key");
    EXPECT_EQ(file_config()["stt_custom_api_key"], "") << "the clear copy is removed";
    EXPECT_EQ(file_config()["theme"], "dark");

    // Moving the keys rewrites the file, but not with the pinned values a switched-off record is
    // read with: the user's own provider and features stay for when the switch goes on again.
    std::ofstream(m_dir / "settings.json")
        << R"({"own_services": false, "app_config": {"stt_provider": "deepgram", "stt_api_key": "dg-clear", "polish_enabled": true}})";
    auto pinned = fresh_manager()->get();
    EXPECT_EQ(pinned.stt_provider, "custom-whisper");
    EXPECT_FALSE(pinned.polish_enabled);
    EXPECT_EQ(m_secrets->entries["stt_api_key"], "dg-clear");
    EXPECT_EQ(file_config()["stt_api_key"], "");
    EXPECT_EQ(file_config()["stt_provider"], "deepgram");
    EXPECT_EQ(file_config()["polish_enabled"], true);
}

TEST_F(ConfigSecretsTest, WithoutAReachableStoreKeysStayInTheFileUntilItReturns)
{
    m_secrets->reachable = false;
    auto manager = fresh_manager();
    ASSERT_TRUE(manager->update(with_keys(manager->get())));
    EXPECT_EQ(file_config()["llm_api_key"], "or-key") << "the 0600 file is the fallback";
    EXPECT_EQ(fresh_manager()->get().llm_api_key, "or-key");

    m_secrets->reachable = true;
    EXPECT_EQ(fresh_manager()->get().llm_api_key, "or-key");
    EXPECT_EQ(file_config()["llm_api_key"], "");
    EXPECT_EQ(m_secrets->entries["llm_api_key"], "or-key");
}

TEST_F(ConfigSecretsTest, AKeyThatCouldNotBeReadIsNotDeletedByALaterSave)
{
    auto first = fresh_manager();
    ASSERT_TRUE(first->update(with_keys(first->get())));

    m_secrets->reachable = false;
    auto manager = fresh_manager();
    auto config = manager->get();
    EXPECT_EQ(config.llm_api_key, "") << "unreadable while the keyring is away";
    m_secrets->reachable = true;
    config.theme = "light";
    ASSERT_TRUE(manager->update(config));
    EXPECT_EQ(m_secrets->entries["llm_api_key"], "or-key");
    EXPECT_EQ(fresh_manager()->get().llm_api_key, "or-key");
}

// Whatever became of the settings file, the keys are read from the secret store, and a save of
// what was read keeps them there.
TEST_F(ConfigSecretsTest, KeysSurviveEveryFallbackToTheFirstRunConfiguration)
{
    struct Case {
        char const* name;
        std::function<void(std::filesystem::path const&)> damage;
    } const cases[] = {
        {"no stored record", [](auto const& file) { std::ofstream(file) << R"({"onboarding_completed": true})"; }},
        {"undecodable record", [](auto const& file) { std::ofstream(file) << R"({"app_config": {"max_recording_seconds": -1}})"; }},
        {"corrupt file set aside", [](auto const& file) { std::ofstream(file) << "{not json"; }},
        {"unreadable store", [](auto const& file) { std::filesystem::create_directory(file); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_secrets->entries = {{"llm_api_key", "or-key"}, {"stt_custom_api_key", "cloud-key"}};
        for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            std::filesystem::remove_all(entry.path());
        c.damage(m_dir / "settings.json");

        auto manager = fresh_manager();
        auto config = manager->get();
        EXPECT_EQ(config.llm_api_key, "or-key");
        EXPECT_EQ(config.stt_custom_api_key, "cloud-key");
        EXPECT_TRUE(config.capsule_auto_hide) << "still the first-run configuration";
        config.theme = "dark";
        (void)manager->update(config); // fails for the unreadable store; the keys must stay either way
        EXPECT_EQ(m_secrets->entries, (std::map<std::string, std::string> {{"llm_api_key", "or-key"}, {"stt_custom_api_key", "cloud-key"}}));
    }
}

TEST_F(ConfigSecretsTest, AKeyIsRemovedOnlyWhenTheUserClearsIt)
{
    m_secrets->entries = {{"llm_api_key", "or-key"}};
    auto manager = fresh_manager();
    auto config = manager->get();
    config.llm_api_key = "";
    config.stt_api_key = ""; // was empty already: nothing to remove
    ASSERT_TRUE(manager->update(config));
    EXPECT_TRUE(m_secrets->entries.empty());
}
