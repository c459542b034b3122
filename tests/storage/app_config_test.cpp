/*
 * Checks how the settings record turns into JSON and back, and what normalisation does to it. The
 * field list and its order are compared in full, decoding is tried on good and bad input, and
 * normalize() is compared with the record default. Two starting points matter throughout:
 * first_run() has the capsule hide itself and record_default() does not, and keys absent from
 * stored JSON take their value from the second.
 */
#include "storage/app_config.hpp"

#include <gtest/gtest.h>

using namespace sayo::storage;
using Json = nlohmann::ordered_json;

// Both names and order count, since the keys are collected as they are written and compared as a
// vector. Adding, renaming or moving a field means changing this list too.
TEST(AppConfig, SerialisesTheTwentyFiveFieldsInOrder)
{
    auto j = to_json(AppConfig::first_run());
    std::vector<std::string> keys;
    for (auto const& [key, _] : j.items())
        keys.push_back(key);
    std::vector<std::string> const expected {"stt_provider", "stt_api_key", "stt_custom_api_key", "stt_language",
        "stt_custom_preset", "stt_custom_base_url", "stt_custom_model", "llm_provider", "llm_api_key", "llm_model",
        "llm_base_url", "polish_enabled", "translate_enabled", "target_lang", "hotkey", "hotkey_mode", "output_mode",
        "selected_text_enabled", "theme", "auto_start", "close_to_tray", "start_minimized", "max_recording_seconds",
        "ui_language", "capsule_auto_hide"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["capsule_auto_hide"], true);
    EXPECT_EQ(to_json(AppConfig::record_default())["capsule_auto_hide"], false);
}

TEST(AppConfig, DecodesWhatItEncodes)
{
    auto config = AppConfig::record_default();
    config.hotkey = "Alt+Space";
    // The largest value 32 unsigned bits can hold, so a detour through a signed or narrower type
    // would not survive the round trip.
    config.max_recording_seconds = 4294967295u;
    config.ui_language = "en";
    EXPECT_EQ(decode_app_config(to_json(config)), config);
}

TEST(AppConfig, DecodingIsStrictAboutTypesAndLenientAboutKeys)
{
    // The limit lies between 4294967295, which decodes, and 4294967296, which does not. 30.0 is
    // refused although it is a whole number, because JSON parses it as a float.
    struct Case {
        char const* json;
        bool decodes;
    } const cases[] = {
        {R"({})", true},
        {R"({"unknown_key": [1, 2], "theme": "dark"})", true},
        {R"({"max_recording_seconds": 0})", true},
        {R"({"max_recording_seconds": 4294967295})", true},
        {R"({"max_recording_seconds": 4294967296})", false},
        {R"({"max_recording_seconds": -1})", false},
        {R"({"max_recording_seconds": 2.5})", false},
        {R"({"max_recording_seconds": 30.0})", false},
        {R"({"max_recording_seconds": "30"})", false},
        {R"({"polish_enabled": 1})", false},
        {R"({"hotkey": null})", false},
        {R"({"hotkey": 5})", false},
        {R"([])", false},
        {R"("settings")", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_app_config(Json::parse(c.json)).has_value(), c.decodes) << c.json;

    auto partial = decode_app_config(Json::parse(R"({"theme": "dark"})"));
    ASSERT_TRUE(partial);
    auto expected = AppConfig::record_default();
    expected.theme = "dark";
    EXPECT_EQ(*partial, expected) << "absent keys take the record default, not the first-run one";
}

TEST(AppConfig, NormalisationPinsTheSevenValuesAndMigratesCloud)
{
    // Seven fields are moved off their defaults, and the "cloud" provider comes with its own URL
    // and model. After normalize() all of them must be back at the record default.
    auto config = AppConfig::record_default();
    config.stt_provider = "deepgram";
    config.stt_custom_preset = "groq";
    config.stt_custom_base_url = "http://localhost:9000/v1";
    config.stt_custom_model = "whisper-large-v3";
    config.polish_enabled = true;
    config.translate_enabled = true;
    config.selected_text_enabled = true;
    config.llm_provider = "cloud";
    config.llm_base_url = "https://cloud.example/v1";
    config.llm_model = "house-model";
    normalize(config);

    auto expected = AppConfig::record_default();
    EXPECT_EQ(config, expected);

    // The counterpart: a provider other than "cloud" keeps its model and URL, so normalisation
    // must not reset every language model setting.
    auto groq = AppConfig::record_default();
    groq.llm_provider = "groq";
    groq.llm_model = "llama-3.3-70b";
    groq.llm_base_url = "https://api.groq.com/openai/v1";
    auto kept = groq;
    normalize(kept);
    EXPECT_EQ(kept, groq);
}
