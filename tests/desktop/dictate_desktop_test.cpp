// `sayo dictate` end to end on a real X display: a WAV file in place of the microphone, a local
// Whisper-compatible server in place of the cloud, and the text typed into a real window.
#include "audio/wav.hpp"
#include "desktop/x_session.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace sayo;
using Json = nlohmann::ordered_json;

namespace {

void write_tone(std::filesystem::path const& path, int milliseconds)
{
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 16 * milliseconds; ++i) {
        auto v = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 300 * i / 16000.0));
        samples.push_back(static_cast<std::uint8_t>(v & 0xff));
        samples.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    }
    auto wav = audio::encode_wav(samples, 16000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(wav.data()), static_cast<std::streamsize>(wav.size()));
}

}

TEST(DictateOnTheDesktop, TypesTheTranscriptIntoTheFocusedWindowAndRecordsItsProgram)
{
    test::XDisplay display(test::XDisplay::WindowManager::Openbox);
    test::TempDir dir;
    test::HttpServer speech;
    write_tone(dir / "speech.wav", 500);
    std::string const spoken = "Привет 👋 from Sayo";
    speech.enqueue(test::ScriptedResponse::text(200, Json {{"text", spoken}}.dump(), "application/json"));

    auto env = display.environment();
    env["SAYO_DATA_DIR"] = (dir / "data").string();
    env["SAYO_CLOUD_BASE_URL"] = speech.url("/v1");
    auto sayo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), SAYO_BINARY);
        return test::run_process(args, env);
    };
    ASSERT_EQ(sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key"}})"}).exit_code, 0);

    test::TextWindow window(display, {});
    auto r = sayo({"dictate", "--audio", (dir / "speech.wav").string(), "--output", "keyboard"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(window.wait_for_text(spoken), spoken);
    EXPECT_NE(r.err.find(R"({"event":"pipeline:target_app","payload":"sayo_text_window"})"), std::string::npos) << r.err;

    auto history = Json::parse(sayo({"invoke", "get_history", R"({"limit":1,"offset":0})"}).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["app_name"], "sayo_text_window");
    EXPECT_EQ(history[0]["polished_text"], spoken);
}
