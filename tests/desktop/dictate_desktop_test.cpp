// `sayo dictate` end to end on a real X display: a WAV file in place of the microphone, a local
// Whisper-compatible server in place of the cloud, and the text typed into a real window.
#include "support/tone_wav.hpp"
#include "desktop/x_session.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace sayo;
using Json = nlohmann::ordered_json;

TEST(DictateOnTheDesktop, TypesTheTranscriptIntoTheFocusedWindowAndRecordsItsProgram)
{
    test::XDisplay display(test::XDisplay::WindowManager::Openbox);
    test::TempDir dir;
    test::HttpServer speech;
    test::write_tone_wav(dir / "speech.wav", 500);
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
