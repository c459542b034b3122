// Speak, release, read: the real application end to end, as a user meets it. The hotkey is held
// on a private X display while the virtual microphone speaks; the speech and chat services are
// local servers behind TLS with the test's own certificate authority; the text lands in another
// program's window. Each scenario checks what the user sees: the text in that window, the
// capsule, the history, the clipboard.
#include "app/desktop_dictation.hpp"
#include "support/ws_server.hpp"

#include <future>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::DesktopDictation;
using test::Json;
using test::state_line;

namespace {

// The order the states came in, without repeats of the same state one after another.
bool in_order(std::vector<std::string> const& seen, std::vector<std::string> const& wanted)
{
    auto at = seen.begin();
    for (auto const& state : wanted) {
        at = std::find(at, seen.end(), state);
        if (at == seen.end())
            return false;
    }
    return true;
}

std::string joined(std::vector<std::string> const& states)
{
    std::string out;
    for (auto const& s : states)
        out += s + " ";
    return out;
}

// The chat completions asked for (the connection pre-warm at start is not one).
std::vector<test::RecordedRequest> completions(DesktopDictation const& f)
{
    std::vector<test::RecordedRequest> out;
    for (auto& r : f.chat.requests())
        if (r.method == "POST")
            out.push_back(r);
    return out;
}

Json history(DesktopDictation const& f)
{
    return test::invoke(f.env(), "get_history", {{"limit", 10}, {"offset", 0}});
}

std::string clipboard(DesktopDictation const& f)
{
    return test::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, f.x.env(), 20s).out;
}

bool capsule_mapped(DesktopDictation const& f, bool want)
{
    auto capsule = f.x.find_window("Sayo от Nolvik Capsule");
    return capsule && test::eventually([&] { return f.x.info(*capsule)->mapped == want; });
}

std::string sse_content(std::string const& text)
{
    return "data: " + Json {{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

std::string deepgram_result(std::string const& transcript, bool is_final)
{
    return Json {{"type", "Results"}, {"is_final", is_final}, {"channel", {{"alternatives", {{{"transcript", transcript}, {"confidence", 0.9}}}}}}}.dump();
}

}

TEST(EndToEnd, HoldSpeakReleaseTypesTheTranscriptAndTheHistoryNamesTheProgram)
{
    DesktopDictation f({.tls = true, .compositor = true});
    f.start({{"capsule_auto_hide", true}});
    f.answer_speech("Встреча в пятницу в десять");

    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("Встреча в пятницу в десять", 30s), "Встреча в пятницу в десять");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_TRUE(in_order(f.states(), {"recording", "transcribing", "outputting", "idle"})) << joined(f.states());
    EXPECT_TRUE(capsule_mapped(f, false)) << "the capsule stayed after the dictation";

    auto rows = history(f);
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["raw_text"], "Встреча в пятницу в десять");
    EXPECT_EQ(rows[0]["app_name"], test::text_window_program().filename().string()) << rows[0].dump();
    // The upload was a real WAV of the spoken audio, with the key the user gave.
    auto upload = f.speech.requests().back();
    EXPECT_EQ(upload.header("Authorization").value_or(""), "Bearer cloud-key");
    EXPECT_NE(upload.body.find("RIFF"), std::string::npos);
}

// Sentence after sentence into one window: each later dictation starts with a space where it
// would otherwise run into the one before, and none where its punctuation belongs to the word
// before. The window's text is read back from the program itself.
TEST(EndToEnd, DictationsOneAfterAnotherIntoOneWindowAreNotGlued)
{
    DesktopDictation f({.tls = true});
    f.start();
    struct Step {
        std::string said;
        std::string window_holds;
    } const steps[] = {
        {"Let it be", "Let it be"},
        {"that's fine", "Let it be that's fine"},
        {", and more.", "Let it be that's fine, and more."},
        {"Привет", "Let it be that's fine, and more. Привет"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.said);
        f.answer_speech(step.said);
        auto const idle = f.times_in_log(test::state_line("idle"));
        f.dictate();
        EXPECT_EQ(f.target->wait_for_text(step.window_holds, 30s), step.window_holds);
        ASSERT_TRUE(f.wait_for_state("idle", idle + 1)) << f.app->log();
    }
    // The history keeps each dictation as said, without the space put in front of it.
    auto rows = history(f);
    ASSERT_EQ(rows.size(), std::size(steps)) << rows.dump();
    EXPECT_EQ(rows[0]["raw_text"], "Привет");
    EXPECT_EQ(rows[2]["raw_text"], "that's fine");
}

// The dictated text stays on the clipboard afterwards. Putting the user's previous text back was
// tried and taken out: a clipboard manager's or a slow target's fetch cannot be told from the
// paste, and the target then pasted the user's old clipboard in place of the dictation.
TEST(EndToEnd, PasteModeDeliversTheTextThroughTheClipboard)
{
    DesktopDictation f({.tls = true});
    // The user's clipboard holds something of their own (xclip keeps serving it).
    test::BackgroundProcess owner({"/usr/bin/xclip", "-quiet", "-selection", "clipboard"}, f.display.environment(), "мой буфер");
    f.start({{"output_mode", "clipboard"}});
    ASSERT_TRUE(test::eventually([&] { return clipboard(f) == "мой буфер"; }));
    f.answer_speech("вставлено через буфер");

    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("вставлено через буфер", 30s), "вставлено через буфер");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(clipboard(f), "вставлено через буфер");
}

TEST(EndToEnd, ToggleModeTypesWhatWasSaidBetweenTwoPresses)
{
    DesktopDictation f({.tls = true});
    f.start({{"hotkey_mode", "toggle"}});
    f.answer_speech("two presses");

    f.press_hotkey();
    f.release_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    f.speak();
    f.press_hotkey();
    f.release_hotkey();
    EXPECT_EQ(f.target->wait_for_text("two presses", 30s), "two presses");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
}

TEST(EndToEnd, WithPolishingTheChatServersStreamedAnswerIsWhatGetsTyped)
{
    DesktopDictation f({.tls = true});
    f.chat.set_handler([](test::RecordedRequest const&) {
        return test::ScriptedResponse(200)
            .header("Content-Type", "text/event-stream")
            .framing(test::Framing::Chunked)
            .chunk(sse_content("Встреча в "))
            .chunk(sse_content("пятницу."), 30ms)
            .chunk("data: [DONE]\n\n");
    });
    f.start({{"polish_enabled", true}, {"llm_api_key", "chat-key"}, {"llm_base_url", f.chat_url("/api/v1")}}, true);
    f.answer_speech("ну встреча типа в пятницу");

    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("Встреча в пятницу.", 30s), "Встреча в пятницу.");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_TRUE(in_order(f.states(), {"recording", "transcribing", "polishing", "outputting", "idle"})) << joined(f.states());
    ASSERT_EQ(completions(f).size(), 1u);
    EXPECT_NE(completions(f)[0].body.find("ну встреча типа в пятницу"), std::string::npos) << completions(f)[0].body;
    auto rows = history(f);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["polished_text"], "Встреча в пятницу.");
}

TEST(EndToEnd, AStreamingServiceShowsPartialTextWhileSpeakingAndTypesTheFinalText)
{
    DesktopDictation f({.tls = true});
    test::WsServer deepgram(*f.tls, [](test::WsSession& s) {
        for (int i = 0; i < 5; ++i)
            s.receive();
        s.send_text(deepgram_result("стрим", false));
        s.send_text(deepgram_result("стриминг работает", true));
        s.receive_until_close();
    });
    // The streaming origin comes from the environment, like the other services.
    f.app_env["SAYO_DEEPGRAM_WS_ORIGIN"] = deepgram.origin();
    f.start({{"stt_provider", "deepgram"}, {"stt_api_key", "dg-key"}}, true);

    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("стриминг работает", 30s), "стриминг работает");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    auto log = f.app->log();
    // The pages got the partial text ("стрим", 10 bytes) while the key was held; the log keeps
    // only its size, not the words.
    EXPECT_NE(log.find("event stt:partial (10 bytes)"), std::string::npos) << log;
    EXPECT_LT(log.find("event stt:partial"), log.find(state_line("transcribing"))) << log;
    EXPECT_EQ(log.find("стриминг"), std::string::npos) << "dictated words reached the log";
    ASSERT_FALSE(deepgram.handshakes().empty());
    EXPECT_EQ(deepgram.handshakes()[0].header("Authorization").value_or(""), "Token dg-key");
}

// The words of a streaming dictation in the capsule while the key is still held: the capsule
// widens for them around its centre (the recording look alone is 224 px wide), and comes back to
// its idle size afterwards; with the setting off it stays at the recording look's size.
TEST(EndToEnd, AStreamingDictationWidensTheCapsuleForItsWordsWhileTheKeyIsHeld)
{
    for (bool const shown : {true, false}) {
        SCOPED_TRACE(shown ? "words shown" : "the setting off");
        DesktopDictation f({.tls = true, .compositor = true});
        test::WsServer deepgram(*f.tls, [](test::WsSession& s) {
            for (int i = 0; i < 5; ++i)
                s.receive();
            s.send_text(deepgram_result("встреча в пятницу", false));
            s.send_text(deepgram_result("встреча в пятницу перенесём на десять утра", true));
            s.receive_until_close();
        });
        f.app_env["SAYO_DEEPGRAM_WS_ORIGIN"] = deepgram.origin();
        f.setup.emplace_back("set_capsule_show_words", nlohmann::ordered_json {{"enabled", shown}});
        f.start({{"stt_provider", "deepgram"}, {"stt_api_key", "dg-key"}, {"capsule_auto_hide", false}}, true);
        auto capsule = f.x.find_window("Sayo от Nolvik Capsule").value();
        ASSERT_TRUE(test::eventually([&] { auto i = f.x.info(capsule); return i && i->mapped && i->width == 60; }));
        auto const idle = f.x.info(capsule).value();

        f.press_hotkey();
        ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
        auto player = f.mic.speak(f.mic.make_speech("one two three four five six"));
        ASSERT_TRUE(test::eventually([&] { return f.times_in_log("event stt:final") >= 1; }, 20s)) << f.app->log();
        if (shown) {
            ASSERT_TRUE(test::eventually([&] { return f.x.info(capsule)->width > 224; })) << f.x.info(capsule)->width;
        } else {
            std::this_thread::sleep_for(700ms);
            EXPECT_EQ(f.x.info(capsule)->width, 224);
        }
        std::this_thread::sleep_for(300ms);
        auto const speaking = f.x.info(capsule).value();
        EXPECT_NEAR(speaking.x + speaking.width / 2, idle.x + idle.width / 2, 1);
        EXPECT_EQ(f.times_in_log(state_line("transcribing")), 0u) << "the words came only after the release";
        f.x.screenshot(std::string("/tmp/shots/capsule-words-real-app-") + (shown ? "on" : "off") + ".png");
        f.release_hotkey();
        EXPECT_EQ(f.target->wait_for_text("встреча в пятницу перенесём на десять утра", 30s), "встреча в пятницу перенесём на десять утра");
        ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
        EXPECT_TRUE(test::eventually([&] { return f.x.info(capsule)->width == 60; }));
    }
}

// The capsule's menu holds the keyboard while open; the hotkey pressed then closes it and gives
// the focus back to the window in use, so the words are typed there and not refused as going
// into Sayo's own window.
TEST(EndToEnd, TheHotkeyPressedWithTheCapsuleMenuOpenTypesIntoTheWindowInUse)
{
    DesktopDictation f({.tls = true, .compositor = true});
    f.start({{"capsule_auto_hide", false}});
    auto const notes = f.x.find_window("Notes").value();
    auto capsule = f.x.find_window("Sayo от Nolvik Capsule").value();
    ASSERT_TRUE(test::eventually([&] { auto i = f.x.info(capsule); return i && i->mapped && i->width == 60; }));
    auto const idle = f.x.info(capsule).value();
    f.keys({"mousemove", std::to_string(idle.x + idle.width / 2), std::to_string(idle.y + idle.height / 2), "click", "3"});
    ASSERT_TRUE(test::eventually([&] { return f.x.info(capsule)->width > 200 && f.x.active_window() == capsule; }))
        << f.x.info(capsule)->width << " " << f.x.active_window().value_or(0) << "\n" << f.app->log();

    f.answer_speech("Меню было открыто");
    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("Меню было открыто", 30s), "Меню было открыто") << f.app->log();
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(f.x.active_window(), notes);
    EXPECT_EQ(f.times_in_log("output_own_window"), 0u) << f.app->log();
    EXPECT_TRUE(test::eventually([&] { return f.x.info(capsule)->width == 60; }));
}

// The menu opened while the words are still being transcribed leaves the keyboard with the
// window in use: the words go there when they come.
TEST(EndToEnd, TheCapsuleMenuOpenedDuringADictationLeavesTheWordsTheirWindow)
{
    DesktopDictation f({.tls = true, .compositor = true});
    f.start({{"capsule_auto_hide", false}});
    // The transcript is held back until the menu is open.
    std::promise<void> open_menu;
    auto menu_is_open = open_menu.get_future().share();
    f.speech.set_handler([menu_is_open](test::RecordedRequest const& r) {
        if (r.method != "POST")
            return test::ScriptedResponse::text(200, "");
        menu_is_open.wait_for(30s);
        return test::ScriptedResponse::text(200, nlohmann::json {{"text", "Пока меню открыто"}}.dump(), "application/json");
    });
    auto const notes = f.x.find_window("Notes").value();
    auto capsule = f.x.find_window("Sayo от Nolvik Capsule").value();
    ASSERT_TRUE(test::eventually([&] { auto i = f.x.info(capsule); return i && i->mapped && i->width == 60; }));

    f.dictate();
    ASSERT_TRUE(f.wait_for_state("transcribing")) << f.app->log();
    auto const busy = f.x.info(capsule).value();
    f.keys({"mousemove", std::to_string(busy.x + busy.width / 2), std::to_string(busy.y + busy.height / 2), "click", "3"});
    bool const opened = test::eventually([&] { return f.x.info(capsule)->width > 200; });
    open_menu.set_value();
    ASSERT_TRUE(opened) << f.app->log();
    EXPECT_EQ(f.target->wait_for_text("Пока меню открыто", 30s), "Пока меню открыто") << f.app->log();
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(f.x.active_window(), notes);
    EXPECT_EQ(f.times_in_log("output_own_window"), 0u) << f.app->log();
}

TEST(EndToEnd, ARefusedKeyShowsTheErrorTypesNothingAndTheNextDictationWorks)
{
    DesktopDictation f({.tls = true, .compositor = true});
    f.start({{"capsule_auto_hide", true}});
    f.speech.set_handler([](test::RecordedRequest const& r) {
        if (r.method != "POST")
            return test::ScriptedResponse::text(200, "");
        return test::ScriptedResponse::text(401, R"({"error":"invalid api key"})", "application/json");
    });

    f.dictate();
    ASSERT_TRUE(test::eventually([&] { return f.times_in_log("event pipeline:error") >= 1; }, 30s)) << f.app->log();
    // The capsule shows the error although auto-hide is on.
    EXPECT_TRUE(capsule_mapped(f, true));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(f.target->text(), "");
    EXPECT_TRUE(history(f).empty());
    // What was said is not lost: the recording waits in the history screen's list.
    auto kept = test::invoke(f.env(), "get_kept_recordings");
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_TRUE(kept[0]["reason"].get<std::string>().starts_with("API error 401")) << kept.dump();
    EXPECT_GT(kept[0]["duration_ms"].get<int>(), 500) << kept.dump();

    f.answer_speech("теперь работает");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("теперь работает", 30s), "теперь работает");
    // The row is written just after the text is delivered.
    EXPECT_TRUE(test::eventually([&] { return history(f).size() == 1u; }, 10s)) << history(f).dump();
}

TEST(EndToEnd, ASilentMicrophoneIsToldAsSuchAndNothingIsSentTypedOrKept)
{
    DesktopDictation f({.tls = true});
    f.start();
    f.answer_speech("what a muted microphone must never bring");

    // Hold without speaking.
    auto const before = f.times_in_log(state_line("recording"));
    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording", before + 1)) << f.app->log();
    std::this_thread::sleep_for(1200ms);
    f.release_hotkey();
    ASSERT_TRUE(test::eventually([&] { return f.times_in_log("event pipeline:error") >= 1; }, 30s)) << f.app->log();
    EXPECT_NE(f.app->log().find("audio_silent"), std::string::npos) << f.app->log();
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(f.uploads(), 0u) << "the silent recording reached the speech service";
    EXPECT_EQ(f.target->text(), "");
    EXPECT_TRUE(history(f).empty());
}

namespace {

// The frequency of the tone in the WAV file an upload carries (16-bit mono at 16 kHz), from the
// zero crossings of the stretches that carry sound; 0 when there is none.
double tone_of_upload(std::string const& body)
{
    auto const wave = body.find("WAVE");
    auto const data = wave == std::string::npos ? std::string::npos : body.find("data", wave);
    if (data == std::string::npos || data + 8 > body.size())
        return 0;
    auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(body[i])); };
    std::size_t const length = byte(data + 4) | byte(data + 5) << 8 | byte(data + 6) << 16 | byte(data + 7) << 24;
    std::size_t const begin = data + 8;
    std::size_t const end = std::min(body.size(), begin + length);
    auto sample = [&](std::size_t i) { return int(std::int16_t(std::uint16_t(byte(i) | byte(i + 1) << 8))); };
    std::size_t crossings = 0;
    std::size_t counted = 0;
    // 20 ms windows: only those with sound in them count.
    for (std::size_t window = begin; window + 640 <= end; window += 640) {
        int peak = 0;
        for (std::size_t i = window; i < window + 640; i += 2)
            peak = std::max(peak, std::abs(sample(i)));
        if (peak < 1000)
            continue;
        for (std::size_t i = window + 2; i < window + 640; i += 2)
            crossings += (sample(i) >= 0) != (sample(i - 2) >= 0);
        counted += 320;
    }
    return counted ? double(crossings) / 2.0 / (double(counted) / 16000.0) : 0.0;
}

std::vector<test::RecordedRequest> upload_requests(DesktopDictation const& f)
{
    std::vector<test::RecordedRequest> out;
    for (auto& r : f.speech.requests())
        if (r.method == "POST")
            out.push_back(r);
    return out;
}

// Holds the hotkey while each microphone plays its own tone.
void dictate_with_tones(DesktopDictation& f, std::vector<std::pair<std::string, std::filesystem::path>> const& tones)
{
    auto const before = f.times_in_log(state_line("recording"));
    f.press_hotkey();
    if (!f.wait_for_state("recording", before + 1))
        throw std::runtime_error("the hotkey did not start a recording: " + f.app->log());
    std::vector<std::unique_ptr<test::ChildProcess>> players;
    for (auto const& [source, wav] : tones)
        players.push_back(f.mic.speak_into(source, wav));
    std::this_thread::sleep_for(1500ms);
    f.release_hotkey();
}

}

// A headset plugged in while Sayo runs and made the default: the next dictation records from it,
// with no restart. Each microphone plays its own tone, so the upload tells which one was heard.
TEST(EndToEnd, TheDefaultMicrophoneSwitchedBetweenTwoDictationsIsUsedByTheSecond)
{
    DesktopDictation f;
    f.start();
    f.answer_speech("heard");
    f.mic.add_source("headset");
    std::vector<std::pair<std::string, std::filesystem::path>> const tones {
        {test::VirtualMic::first_source, f.mic.make_tone(440, 4.0)}, {"headset", f.mic.make_tone(1500, 4.0)}};

    dictate_with_tones(f, tones);
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    f.mic.set_default_source("headset");
    dictate_with_tones(f, tones);
    ASSERT_TRUE(f.wait_for_state("idle", 2)) << f.app->log();

    auto const uploads = upload_requests(f);
    ASSERT_EQ(uploads.size(), 2u) << f.app->log();
    auto const first = tone_of_upload(uploads[0].body);
    auto const second = tone_of_upload(uploads[1].body);
    EXPECT_NEAR(first, 440, 40) << "the first dictation did not record the first microphone";
    EXPECT_NEAR(second, 1500, 100) << "the dictation after the switch did not record the new default\n" << f.app->log();
    // The second is set apart from the first, as for any two dictations into one window.
    EXPECT_EQ(f.target->wait_for_text("heard heard", 10s), "heard heard");
}

// The microphone unplugged while the key is held: the dictation ends at once with the
// microphone's failure, what it recorded is kept for a retry, and nothing goes to the service.
TEST(EndToEnd, AMicrophoneUnpluggedDuringADictationEndsItAsFailedAndKeepsTheRecording)
{
    DesktopDictation f;
    f.start();
    f.answer_speech("never asked");
    f.mic.add_source("usb");
    f.mic.set_default_source("usb");
    auto const tone = f.mic.make_tone(700, 5.0);

    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    auto player = f.mic.speak_into("usb", tone);
    std::this_thread::sleep_for(1500ms);
    f.mic.remove_source("usb");

    // Told and ended while the key is still held.
    ASSERT_TRUE(test::eventually([&] { return f.times_in_log("event pipeline:error") >= 1; }, 30s)) << f.app->log();
    auto const log = f.app->log();
    EXPECT_NE(log.find("event pipeline:error \"Audio capture failed: the microphone went away during the recording"), std::string::npos) << log;
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(f.times_in_log(state_line("transcribing")), 0u) << "the dictation waited for the key";
    EXPECT_TRUE(test::eventually([&] { return f.times_in_log("event pipeline:recording_kept") == 1; }, 10s)) << f.app->log();
    f.release_hotkey();

    auto kept = test::invoke(f.env(), "get_kept_recordings");
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_TRUE(kept[0]["reason"].get<std::string>().starts_with("Audio capture failed: the microphone went away")) << kept.dump();
    EXPECT_GT(kept[0]["duration_ms"].get<int>(), 1000) << kept.dump();
    EXPECT_EQ(f.uploads(), 0u) << "the cut-off recording went to the speech service";
    EXPECT_EQ(f.target->text(), "");
    EXPECT_TRUE(history(f).empty());

    // Sayo is not stuck on the lost device: with the first microphone the default again, the
    // next dictation works.
    f.mic.set_default_source(test::VirtualMic::first_source);
    f.answer_speech("back on the first");
    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("back on the first", 30s), "back on the first");
}

TEST(EndToEnd, AStalledServiceIsAbortedFromTheCapsuleAndNothingIsTyped)
{
    DesktopDictation f({.tls = true, .compositor = true});
    f.start();
    f.speech.set_handler([](test::RecordedRequest const& r) {
        if (r.method != "POST")
            return test::ScriptedResponse::text(200, "");
        return test::ScriptedResponse::text(200, R"({"text":"too late"})", "application/json").delay_headers(60s);
    });

    f.dictate();
    ASSERT_TRUE(f.wait_for_state("transcribing")) << f.app->log();
    ASSERT_TRUE(f.speech.wait_for_requests(2, 20s));
    // The user clicks the cancel button at the right end of the capsule once it shows the
    // transcribing look. The capsule is on the screen since the recording began, at the recording
    // look's size; the page takes the new state in after the native side has logged it, then
    // widens the window to 220 × 36 plus the 12-pixel margin. A click placed by the earlier width
    // lands beside the button. The pill's own width eases over 0.15 s, carrying the button with it.
    auto capsule = f.x.find_window("Sayo от Nolvik Capsule").value();
    ASSERT_TRUE(capsule_mapped(f, true)) << f.app->log();
    ASSERT_TRUE(test::eventually([&] {
        auto i = f.x.info(capsule);
        return i && i->mapped && i->width == 244 && i->height == 60;
    })) << f.x.info(capsule)->width << "x" << f.x.info(capsule)->height << "\n" << f.app->log();
    std::this_thread::sleep_for(300ms);
    auto info = f.x.info(capsule).value();
    f.keys({"mousemove", "--window", std::to_string(capsule), std::to_string(info.width - 30), std::to_string(info.height / 2), "click", "1"});
    // Well before the stalled answer would come (60 s).
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_NE(f.app->log().find("Pipeline abort requested"), std::string::npos) << f.app->log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(f.target->text(), "");
    EXPECT_TRUE(history(f).empty());
}

TEST(EndToEnd, ASelectedWordIsReplacedByThePolishedAnswer)
{
    DesktopDictation f({.tls = true, .target = {.title = "Notes", .text = "Встреча в среду", .selection = std::pair {10, 15}}});
    f.chat.set_handler([](test::RecordedRequest const&) {
        return test::ScriptedResponse(200)
            .header("Content-Type", "text/event-stream")
            .framing(test::Framing::Chunked)
            .chunk(sse_content("пятницу"))
            .chunk("data: [DONE]\n\n");
    });
    f.start({{"polish_enabled", true}, {"selected_text_enabled", true}, {"llm_api_key", "chat-key"}, {"llm_base_url", f.chat_url("/api/v1")}}, true);
    f.answer_speech("замени на пятницу");

    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("Встреча в пятницу", 30s), "Встреча в пятницу");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    ASSERT_EQ(completions(f).size(), 1u);
    EXPECT_NE(completions(f)[0].body.find("среду"), std::string::npos) << "the selection went to the chat model as context";
}
