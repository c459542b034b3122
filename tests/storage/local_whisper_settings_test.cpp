// The local speech provider's settings beside "app_config": decoded strictly, stored and read
// back through the manager, and a broken entry read as the defaults without touching the record.

#include "storage/atomic_file.hpp"
#include "storage/config_manager.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::storage;
using Json = nlohmann::ordered_json;

TEST(LocalWhisperSettings, DecodesStrictlyWithDefaultsForAbsentMembers)
{
    struct Case {
        char const* json;
        // Empty when decoding must fail, in which case error holds the exact message. For accepted
        // input the error text is not looked at.
        std::optional<LocalWhisperSettings> settings;
        char const* error;
    };
    // A week is 7 * 24 * 3600 = 604800 seconds, so 604801 is the first value refused, while 0 is
    // accepted. The row with only a model shows the defaults for absent members, 300 seconds and
    // no load at start, and that an unknown member is ignored.
    Case const cases[] {
        {R"({})", LocalWhisperSettings {}, ""},
        {R"({"model":"/m/ggml-base.bin","idle_unload_seconds":0,"load_at_start":true})", LocalWhisperSettings {"/m/ggml-base.bin", 0, true}, ""},
        {R"({"model":"/m/a.bin","extra":1})", LocalWhisperSettings {"/m/a.bin", 300, false}, ""},
        {R"([])", std::nullopt, "`local_whisper` is not an object"},
        {R"({"model":7})", std::nullopt, "`local_whisper.model` is not a string"},
        {R"({"idle_unload_seconds":-1})", std::nullopt, "`local_whisper.idle_unload_seconds` is not a number of seconds up to a week"},
        {R"({"idle_unload_seconds":1.5})", std::nullopt, "`local_whisper.idle_unload_seconds` is not a number of seconds up to a week"},
        {R"({"idle_unload_seconds":604801})", std::nullopt, "`local_whisper.idle_unload_seconds` is not a number of seconds up to a week"},
        {R"({"load_at_start":"yes"})", std::nullopt, "`local_whisper.load_at_start` is not a boolean"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = decode_local_whisper_settings(Json::parse(c.json));
        if (c.settings) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(*decoded, *c.settings);
            // Encoding the result and decoding it again must give the same settings, which ties
            // to_json to the member names and types the decoder accepts.
            EXPECT_EQ(decode_local_whisper_settings(to_json(*decoded)), *decoded);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(LocalWhisperSettings, AreStoredBesideTheRecordAndABrokenEntryReadsAsTheDefaults)
{
    test::TempDir dir;
    auto const settings = dir / "settings.json";
    auto stores = std::make_shared<StoreService>(dir.path());
    // The manager gets its store through this callback. The lambda holds its own shared_ptr, so
    // the service lives at least as long as the callback does.
    ConfigManager manager([stores] { return stores->open(settings_file_name); });
    // Nothing has been written yet, so a missing entry also reads as the defaults.
    EXPECT_EQ(manager.local_whisper(), LocalWhisperSettings {});

    LocalWhisperSettings const chosen {"/models/ggml-small.en.bin", 60, true};
    ASSERT_TRUE(manager.set_local_whisper(chosen).has_value());
    auto stored = Json::parse(*read_file(settings));
    EXPECT_EQ(stored["local_whisper"], to_json(chosen));
    EXPECT_FALSE(stored.contains("app_config")) << "the record is not written for it";

    // What the reader would refuse is not stored: the chosen model stays.
    auto const too_long = manager.set_local_whisper({"/models/ggml-base.bin", max_idle_unload_seconds + 1, true});
    ASSERT_FALSE(too_long.has_value());
    EXPECT_NE(too_long.error().find("more than a week"), std::string::npos) << too_long.error();
    EXPECT_EQ(Json::parse(*read_file(settings))["local_whisper"], to_json(chosen));

    // A new process reads it back; a broken entry gives the defaults and stays in the file.
    auto fresh = std::make_shared<StoreService>(dir.path());
    EXPECT_EQ(ConfigManager([fresh] { return fresh->open(settings_file_name); }).local_whisper(), chosen);
    // Replaces the whole file. The temporary stream is destroyed at the end of the statement,
    // which flushes and closes it before the next service opens the file.
    std::ofstream(settings) << R"({"local_whisper":{"model":false}})";
    auto broken = std::make_shared<StoreService>(dir.path());
    ConfigManager reader([broken] { return broken->open(settings_file_name); });
    EXPECT_EQ(reader.local_whisper(), LocalWhisperSettings {});
    // The read fell back to the defaults without writing them, so the wrong-typed model is still
    // on disk.
    EXPECT_EQ(Json::parse(*read_file(settings))["local_whisper"]["model"], false);
}
