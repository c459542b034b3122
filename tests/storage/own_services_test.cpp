/*
 * Checks how one stored switch decides whether seven settings come from the user's record or from
 * the fixed vendor preset, and which API key a speech request then carries. The fixture puts
 * settings.json in a temporary directory, builds a ConfigManager over a new StoreService, and
 * compares what the manager returns with what the file holds, since the two may differ while the
 * switch is off. The key tests need no file: they fill an AppConfig directly and move the vendor
 * address through the process-wide variable SAYO_CLOUD_BASE_URL.
 */
#include "net/endpoints.hpp"
#include "storage/atomic_file.hpp"
#include "storage/config_manager.hpp"
#include "storage/speech_key.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::storage;
using Json = nlohmann::ordered_json;

namespace {

// A record whose seven pinned values all differ from the vendor preset.
Json users_own_record()
{
    // The eighth member, theme, is not pinned, so a test can tell a record that was read and then
    // pinned from one that was not read at all.
    return Json::parse(R"({
        "stt_provider": "deepgram", "stt_custom_preset": "groq",
        "stt_custom_base_url": "http://127.0.0.1:9000/v1", "stt_custom_model": "whisper-large-v3",
        "polish_enabled": true, "translate_enabled": true, "selected_text_enabled": true,
        "theme": "dark"})");
}

// The base URL is compared with what the endpoints function returns at that moment, the other six
// values with literals. The checks are EXPECT, not ASSERT, so one call reports each value that
// differs.
void expect_pinned(AppConfig const& c)
{
    EXPECT_EQ(c.stt_provider, "custom-whisper");
    EXPECT_EQ(c.stt_custom_preset, "custom");
    EXPECT_EQ(c.stt_custom_base_url, net::endpoints::vendor_cloud_base_url());
    EXPECT_EQ(c.stt_custom_model, "gigaam-v3");
    EXPECT_FALSE(c.polish_enabled);
    EXPECT_FALSE(c.translate_enabled);
    EXPECT_FALSE(c.selected_text_enabled);
}

// These literals repeat users_own_record() by hand, so the two have to be changed together.
void expect_users_own(AppConfig const& c)
{
    EXPECT_EQ(c.stt_provider, "deepgram");
    EXPECT_EQ(c.stt_custom_preset, "groq");
    EXPECT_EQ(c.stt_custom_base_url, "http://127.0.0.1:9000/v1");
    EXPECT_EQ(c.stt_custom_model, "whisper-large-v3");
    EXPECT_TRUE(c.polish_enabled);
    EXPECT_TRUE(c.translate_enabled);
    EXPECT_TRUE(c.selected_text_enabled);
}

class OwnServicesTest : public ::testing::Test {
protected:
    std::filesystem::path settings() const { return m_dir / "settings.json"; }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so a manager made next reads the whole document.
    void write_settings(Json const& whole) { std::ofstream(settings()) << whole.dump(); }
    // Reads the file anew at each call, past the manager, so a check sees what was really saved.
    // The file has to exist by then, as the result is dereferenced without a test.
    Json stored() const { return Json::parse(*read_file(settings())); }

    // A manager on a fresh store service, as a new process would have.
    std::unique_ptr<ConfigManager> fresh_manager()
    {
        m_stores = std::make_shared<StoreService>(m_dir.path());
        // The lambda copies the shared pointer, so an earlier manager keeps its own service when a
        // later call replaces m_stores. The on/off test relies on this: it goes on using its first
        // manager after making a second.
        return std::make_unique<ConfigManager>([stores = m_stores] { return stores->open(settings_file_name); });
    }

    test::TempDir m_dir;
    std::shared_ptr<StoreService> m_stores;
};

}

TEST(OwnServicesNormalisation, KeepsTheSevenValuesButStillMigratesCloud)
{
    auto config = *decode_app_config(users_own_record());
    // The LLM provider is not one of the seven, so "cloud" is rewritten to openrouter, address
    // included, even when the user's own services are kept.
    config.llm_provider = "cloud";
    config.llm_base_url = "https://cloud.example/v1";
    normalize(config, Services::own);
    expect_users_own(config);
    EXPECT_EQ(config.llm_provider, "openrouter");
    EXPECT_EQ(config.llm_base_url, net::endpoints::openrouter_base_url());

    // The same object is normalized a second time, so the vendor choice must pin the very values
    // that Services::own has just let through.
    normalize(config, Services::vendor);
    expect_pinned(config);
}

TEST_F(OwnServicesTest, OnlyAStoredTrueLiftsThePinnedValues)
{
    struct Case {
        char const* what;
        std::optional<Json> switch_value; // nullopt: the key is absent
        bool own;
    } const cases[] = {
        {"absent", std::nullopt, false},
        {"false", Json(false), false},
        {"a text", Json("true"), false},
        {"a number", Json(1), false},
        {"null", Json(nullptr), false},
        {"an object", Json::object({{"enabled", true}}), false},
        {"true", Json(true), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Json whole {{"app_config", users_own_record()}};
        // An absent key and a null one are separate cases: std::nullopt writes no key at all,
        // Json(nullptr) writes the key with null. Both must read as off, like the text "true" and
        // the number 1.
        if (c.switch_value)
            whole["own_services"] = *c.switch_value;
        write_settings(whole);
        auto manager = fresh_manager();
        EXPECT_EQ(manager->own_services(), c.own);
        auto config = manager->get();
        EXPECT_EQ(config.theme, "dark");
        if (c.own)
            expect_users_own(config);
        else
            expect_pinned(config);
        // In the six cases that read as off, this means pinning is applied to what get() returns,
        // while the file still says "deepgram".
        EXPECT_EQ(stored(), whole) << "reading changes nothing in the file";
    }
}

TEST_F(OwnServicesTest, OnKeepsWhatIsSavedAndOffPinsItAgainAtTheNextSave)
{
    // No settings.json has been written yet, so the switch starts off and turning it on has to
    // create the file.
    auto manager = fresh_manager();
    EXPECT_FALSE(manager->own_services());
    ASSERT_TRUE(manager->set_own_services(true));
    EXPECT_EQ(stored()["own_services"], true);

    // The switch must already be on here: a save made while it is off would store the pinned
    // values instead of these.
    ASSERT_TRUE(manager->update(*decode_app_config(users_own_record())));
    expect_users_own(manager->get());
    expect_users_own(*decode_app_config(stored()["app_config"]));
    {
        SCOPED_TRACE("a new process reads the same");
        expect_users_own(fresh_manager()->get());
    }

    // Off: read pinned at once, the file keeps the user's values until the next save.
    ASSERT_TRUE(manager->set_own_services(false));
    EXPECT_EQ(stored()["own_services"], false);
    EXPECT_FALSE(manager->own_services());
    expect_pinned(manager->get());
    expect_users_own(*decode_app_config(stored()["app_config"]));

    // On again before any save: the stored values come back.
    ASSERT_TRUE(manager->set_own_services(true));
    expect_users_own(manager->get());

    ASSERT_TRUE(manager->set_own_services(false));
    // While the switch is off, get() returns pinned values, so saving this copy writes them over
    // the user's: "deepgram" in the file becomes "custom-whisper" although only the theme was
    // edited.
    auto config = manager->get();
    config.theme = "light";
    ASSERT_TRUE(manager->update(config));
    expect_pinned(*decode_app_config(stored()["app_config"]));
    EXPECT_EQ(stored()["app_config"]["theme"], "light");

    ASSERT_TRUE(manager->set_own_services(true));
    SCOPED_TRACE("what was pinned in the file stays pinned");
    expect_pinned(manager->get());
}

TEST_F(OwnServicesTest, SavingTheRecordOrTheSwitchKeepsTheOtherAndForeignKeys)
{
    // "window" belongs neither to the record nor to the switch, so it shows whether a save
    // rewrites the file from what it read or from its own part alone.
    write_settings({{"window", {{"w", 800}}}, {"own_services", true}, {"app_config", users_own_record()}});
    auto manager = fresh_manager();
    auto config = manager->get();
    config.hotkey = "Alt+Q";
    ASSERT_TRUE(manager->update(config));
    EXPECT_EQ(stored()["own_services"], true);
    EXPECT_EQ(stored()["window"]["w"], 800);

    ASSERT_TRUE(manager->set_own_services(false));
    EXPECT_EQ(stored()["app_config"]["hotkey"], "Alt+Q");
    // Had turning the switch off saved the record again, this would now read "custom-whisper".
    EXPECT_EQ(stored()["app_config"]["stt_provider"], "deepgram");
    EXPECT_EQ(stored()["window"]["w"], 800);
}

TEST_F(OwnServicesTest, AStoreThatCannotBeOpenedReadsOffAndRefusesTheSwitch)
{
    // The return type is spelled out because std::unexpected alone does not tell which
    // std::expected the opener gives. Reads hide the failure behind the defaults, but a write has
    // to pass the reason on.
    ConfigManager manager([]() -> std::expected<std::shared_ptr<SettingsStore>, std::string> { return std::unexpected(std::string("disk gone")); });
    EXPECT_FALSE(manager.own_services());
    auto r = manager.set_own_services(true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("disk gone"), std::string::npos) << r.error();
    expect_pinned(manager.get());
}

// The one rule for the key of a speech request: by provider and base URL, whatever the choice
// was called in the settings screen.
TEST(SpeechKey, EachRequestCarriesTheKeyOfItsEndpoint)
{
    // Blanks and trailing slashes do not stop an address from being the vendor's, but
    // ".example.org" added to it does. While an override is set, the public address counts as an
    // own server. For Deepgram and Groq the provider decides alone, even when the custom base URL
    // is the vendor's.
    struct Case {
        char const* name;
        char const* provider;
        char const* base_url;
        char const* vendor_override; // SAYO_CLOUD_BASE_URL, or null
        char const* key;
    } const cases[] = {
        {"vendor cloud", "custom-whisper", "https://api.nolvik.com/v1", nullptr, "vendor"},
        {"vendor URL with blanks and slashes", "custom-whisper", "  https://api.nolvik.com/v1//\t", nullptr, "vendor"},
        {"own server", "custom-whisper", "http://127.0.0.1:9000/v1", nullptr, "own"},
        {"an address extending the vendor's", "custom-whisper", "https://api.nolvik.com/v1.example.org", nullptr, "own"},
        {"no address yet", "custom-whisper", "", nullptr, "own"},
        {"the overridden vendor URL", "custom-whisper", "http://127.0.0.1:7000/v1/", "http://127.0.0.1:7000/v1", "vendor"},
        {"the public URL while overridden", "custom-whisper", "https://api.nolvik.com/v1", "http://127.0.0.1:7000/v1", "own"},
        {"Deepgram", "deepgram", "https://api.nolvik.com/v1", nullptr, "provider"},
        {"Groq", "groq-whisper", "http://127.0.0.1:9000/v1", nullptr, "provider"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vendor_override)
            setenv("SAYO_CLOUD_BASE_URL", c.vendor_override, 1);
        AppConfig config;
        config.stt_provider = c.provider;
        config.stt_custom_base_url = c.base_url;
        // Each possible source holds a different word, so the result shows where the key was taken
        // from; "own" is the argument passed to speech_key.
        config.stt_custom_api_key = "vendor";
        config.stt_api_key = "provider";
        EXPECT_EQ(speech_key(config, "own"), c.key);
        // A case with a null override does not touch the variable on entry, so a value left from
        // the case before would change its vendor address.
        unsetenv("SAYO_CLOUD_BASE_URL");
    }
}

// Spellings of the vendor's base URL are the vendor: the parts of the URL are compared, not its
// text. The same table decides the page's key field (ui/src/config/services.test.ts).
TEST(SpeechKey, EverySpellingOfTheVendorURLCarriesTheVendorKey)
{
    auto const bytes = read_file(SAYO_VENDOR_URL_CASES);
    ASSERT_TRUE(bytes) << bytes.error();
    auto const table = Json::parse(*bytes);
    // Guards against an emptied or cut table, with which the loop would pass while checking little
    // or nothing.
    ASSERT_GE(table["cases"].size(), 40u);
    for (auto const& c : table["cases"]) {
        auto const url = c["url"].get<std::string>();
        SCOPED_TRACE(c["name"].get<std::string>() + ": '" + url + "'");
        // The variable is cleared on entry too, so a value inherited from the shell that started
        // the tests cannot decide a case that names no vendor.
        if (c.contains("vendor"))
            setenv("SAYO_CLOUD_BASE_URL", c["vendor"].get<std::string>().c_str(), 1);
        else
            unsetenv("SAYO_CLOUD_BASE_URL");
        AppConfig config;
        config.stt_provider = "custom-whisper";
        config.stt_custom_base_url = url;
        config.stt_custom_api_key = "vendor";
        EXPECT_EQ(is_vendor_cloud_url(url), c["is_vendor"].get<bool>());
        EXPECT_EQ(speech_key(config, "own"), c["is_vendor"].get<bool>() ? "vendor" : "own");
        unsetenv("SAYO_CLOUD_BASE_URL");
    }
}

