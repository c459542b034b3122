// The capture against a real (virtual) microphone: a private PulseAudio daemon started here,
// reached through the sound server's protocol and through PortAudio's ALSA default device, the
// two ways a desktop is recorded.

#include "audio/capture.hpp"
#include "audio/warm_host.hpp"
#include "child_process.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "virtual_mic.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <thread>

using namespace sayo::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The log lines of the library, kept for assertions.
class LogTap {
public:
    LogTap() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500))
    {
        sayo::log().sinks().push_back(m_sink);
    }
    ~LogTap()
    {
        auto& sinks = sayo::log().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    std::string text() const
    {
        std::string all;
        for (auto const& line : m_sink->last_formatted())
            all += line;
        return all;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

int peak(Chunk const& chunk)
{
    int p = 0;
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2)
        p = std::max(p, std::abs(int(std::int16_t(chunk[i] | chunk[i + 1] << 8))));
    return p;
}

}

// The parameter: through the sound server's protocol (true) or the audio library (false).
class AudioCaptureMic : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        s_mic = std::make_unique<sayo::test::VirtualMic>();
        s_mic->use_in_this_process();
    }
    static void TearDownTestSuite() { s_mic.reset(); }
    static inline std::unique_ptr<sayo::test::VirtualMic> s_mic;

    static CaptureConfig config()
    {
        CaptureConfig c;
        c.through_sound_server = GetParam();
        return c;
    }
};

INSTANTIATE_TEST_SUITE_P(Hosts, AudioCaptureMic, ::testing::Bool(),
    [](auto const& info) { return info.param ? "SoundServer" : "AudioLibrary"; });

TEST_P(AudioCaptureMic, DeliversRealTimeChunksAndALevelWhileSpeechPlays)
{
    auto const speech = s_mic->make_speech("Hello. This is the virtual microphone of the Sayo tests, speaking for a few seconds.");
    LogTap tap;

    auto started = sayo::audio::AudioCapture::start(config());
    ASSERT_TRUE(started) << started.error();
    auto& [capture, chunks] = *started;
    EXPECT_TRUE(capture.is_running());

    auto const log = tap.text();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(Using input device: \S+)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(Device default config: \d+Hz, [12] channels, format: f32)"))) << log;
    EXPECT_EQ(log.find("converted by the sound server") != std::string::npos, GetParam()) << "recorded the other way: " << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(Audio capture started \(device: \d+Hz [12]ch -> target: 16000Hz 1ch\))"))) << log;

    auto player = s_mic->speak(speech);

    // Three seconds of wall clock, counted from the first chunk.
    std::size_t count = 0;
    std::size_t wrong_size = 0;
    int loudest = 0;
    float max_level = 0.0f;
    auto first = chunks.receive_for(5s);
    ASSERT_TRUE(first) << "no audio arrived";
    auto const t0 = Clock::now();
    while (Clock::now() - t0 < 3s) {
        auto chunk = chunks.receive_for(1s);
        ASSERT_TRUE(chunk) << "the stream stalled";
        ++count;
        wrong_size += chunk->size() != 640;
        loudest = std::max(loudest, peak(*chunk));
        max_level = std::max(max_level, capture.level());
    }
    auto const seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double const per_second = double(count) / seconds;

    std::cout << "[ virtual mic ] " << count << " chunks in " << seconds << " s, max level " << max_level << ", peak sample "
              << loudest << "\n";
    EXPECT_EQ(wrong_size, 0u);
    // 20 ms chunks: 50 per second of audio, delivered at the pace of the microphone.
    EXPECT_GT(per_second, 40.0) << count << " chunks in " << seconds << " s";
    EXPECT_LT(per_second, 60.0) << count << " chunks in " << seconds << " s";
    EXPECT_GT(max_level, 0.01f) << "the level stayed at silence while speech played";
    EXPECT_GT(loudest, 1000) << "the chunks carried no speech";

    capture.stop();
    EXPECT_FALSE(capture.is_running());
    EXPECT_EQ(capture.level(), 0.0f);
    capture.stop(); // a second stop is harmless

    // What was queued still arrives, then the end of the stream.
    auto const deadline = Clock::now() + 10s;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        auto next = chunks.receive_for(1s);
        ended = !next && next.error() == NoChunk::Closed;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(capture.wait_until_closed(5s));
    EXPECT_EQ(capture.level(), 0.0f);
    EXPECT_NE(tap.text().find("Audio capture stopped"), std::string::npos);
}

TEST_P(AudioCaptureMic, ReceiverGetsTheQueuedChunksThenTheEndAfterStop)
{
    LogTap tap;
    std::optional<sayo::audio::AudioCapture> capture;
    std::optional<ChunkReceiver> chunks;
    {
        auto started = sayo::audio::AudioCapture::start(config());
        ASSERT_TRUE(started) << started.error();
        capture.emplace(std::move(started->first));
        chunks.emplace(std::move(started->second));
    }
    // Let about a second of audio queue up unread.
    std::this_thread::sleep_for(1200ms);
    capture.reset(); // dropping the handle stops the capture

    std::size_t queued = 0;
    auto const deadline = Clock::now() + 10s;
    for (;;) {
        auto next = chunks->receive_for(2s);
        if (next) {
            ++queued;
            continue;
        }
        ASSERT_EQ(next.error(), NoChunk::Closed) << "no end of stream after " << queued << " chunks";
        break;
    }
    EXPECT_LT(Clock::now(), deadline);
    // The thread is not joined by stop; it still closes the device soon after.
    while (tap.text().find("Audio capture stopped") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(tap.text().find("Audio capture stopped"), std::string::npos);
    EXPECT_GE(queued, 25u) << "the chunks queued before stop were lost";
    EXPECT_FALSE(chunks->failure()) << "a stopped capture told a failure: " << *chunks->failure();
    EXPECT_LE(queued, chunk_channel_capacity);
}

namespace {

// The tone's frequency, from the zero crossings of the chunks that carry sound.
double frequency_of(std::vector<Chunk> const& chunks)
{
    std::size_t crossings = 0;
    std::size_t samples = 0;
    for (auto const& chunk : chunks) {
        if (peak(chunk) < 1000)
            continue;
        int previous = 0;
        for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
            int const s = std::int16_t(chunk[i] | chunk[i + 1] << 8);
            if (previous != 0 && s != 0 && (s > 0) != (previous > 0))
                ++crossings;
            if (s != 0)
                previous = s;
            ++samples;
        }
    }
    return samples ? double(crossings) / 2.0 / (double(samples) / 16000.0) : 0.0;
}

// About `duration` of audio from a capture started now, while each microphone plays its tone.
std::vector<Chunk> record_while_playing(CaptureConfig const& config, sayo::test::VirtualMic const& mic,
    std::vector<std::pair<std::string, std::filesystem::path>> const& tones, std::chrono::milliseconds duration)
{
    auto started = AudioCapture::start(config);
    if (!started)
        throw std::runtime_error("the capture did not start: " + started.error());
    auto& [capture, chunks] = *started;
    std::vector<std::unique_ptr<sayo::test::ChildProcess>> players;
    for (auto const& [source, wav] : tones)
        players.push_back(mic.speak_into(source, wav));
    std::vector<Chunk> got;
    auto const t0 = Clock::now();
    while (Clock::now() - t0 < duration) {
        auto chunk = chunks.receive_for(1s);
        if (!chunk)
            break;
        got.push_back(std::move(*chunk));
    }
    capture.stop();
    capture.wait_until_closed(5s);
    return got;
}

}

// A headset plugged in, or the default switched in the sound settings, while the program runs:
// the next capture records from the new default, with the audio host set up as the app sets it up
// (the kept connection to the sound server, and the audio library's host where one is kept).
TEST_P(AudioCaptureMic, TheNextCaptureRecordsFromTheDefaultSwitchedMeanwhile)
{
    keep_audio_host_warm();
    std::string const headset = std::string("headset_") + (GetParam() ? "server" : "library");
    s_mic->add_source(headset);
    auto const low = s_mic->make_tone(440, 4.0);
    auto const high = s_mic->make_tone(1500, 4.0);
    std::vector<std::pair<std::string, std::filesystem::path>> const tones {{sayo::test::VirtualMic::first_source, low}, {headset, high}};

    auto const before = record_while_playing(config(), *s_mic, tones, 1500ms);
    s_mic->set_default_source(headset);
    auto const after = record_while_playing(config(), *s_mic, tones, 1500ms);
    s_mic->set_default_source(sayo::test::VirtualMic::first_source);
    auto const back = record_while_playing(config(), *s_mic, tones, 1500ms);
    s_mic->remove_source(headset);

    auto const f_before = frequency_of(before);
    auto const f_after = frequency_of(after);
    auto const f_back = frequency_of(back);
    std::cout << "[ virtual mic ] " << f_before << " Hz, then " << f_after << " Hz, then " << f_back << " Hz\n";
    EXPECT_NEAR(f_before, 440, 40) << "the first capture did not record the first microphone";
    EXPECT_NEAR(f_after, 1500, 100) << "the capture after the switch did not record the new default";
    EXPECT_NEAR(f_back, 440, 40) << "the capture after switching back did not record the first microphone";
}

// The microphone unplugged during a capture: the chunk stream ends at once with the failure told,
// after the audio that came before.
TEST_P(AudioCaptureMic, AMicrophoneThatGoesAwayEndsTheStreamAsFailed)
{
    // ALSA's PulseAudio plugin lets the server move its stream to another source (and the
    // capture goes on from there); only a stream of our own can stay on its device.
    if (!GetParam())
        GTEST_SKIP() << "through the audio library the sound server moves the stream elsewhere";
    std::string const usb = "usb";
    s_mic->add_source(usb);
    s_mic->set_default_source(usb);
    LogTap tap;
    auto started = AudioCapture::start(config());
    ASSERT_TRUE(started) << started.error();
    auto& [capture, chunks] = *started;
    auto const tone = s_mic->make_tone(700, 5.0);
    auto player = s_mic->speak_into(usb, tone);

    std::vector<Chunk> before;
    auto const t0 = Clock::now();
    while (Clock::now() - t0 < 1s) {
        auto chunk = chunks.receive_for(1s);
        ASSERT_TRUE(chunk) << "no audio before the microphone went away";
        before.push_back(std::move(*chunk));
    }
    EXPECT_GT(frequency_of(before), 600) << "recorded another microphone than the one to unplug";
    s_mic->remove_source(usb);
    s_mic->set_default_source(sayo::test::VirtualMic::first_source);

    // What was queued still arrives, then the end, well before the user would stop.
    bool ended = false;
    auto const deadline = Clock::now() + 10s;
    while (!ended && Clock::now() < deadline) {
        auto next = chunks.receive_for(1s);
        ended = !next && next.error() == NoChunk::Closed;
    }
    ASSERT_TRUE(ended) << "the stream went on after its microphone went away\n" << tap.text();
    ASSERT_TRUE(chunks.failure());
    EXPECT_NE(chunks.failure()->find("microphone went away"), std::string::npos) << *chunks.failure();
    EXPECT_FALSE(capture.is_running());
    EXPECT_TRUE(capture.wait_until_closed(5s));
    EXPECT_NE(tap.text().find("Audio capture error: the stream stopped delivering audio"), std::string::npos) << tap.text();
}

TEST(AudioCaptureNoDevice, StartFailsWithNoInputDeviceAvailable)
{
    sayo::test::TempDir dir;
    auto const alsa_conf = dir / "alsa.conf";
    // ALSA's whole configuration: a default device on a card that does not exist, nothing else.
    std::ofstream(alsa_conf) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    std::map<std::string, std::string> const no_sound_server {
        {"PULSE_SERVER", "unix:" + (dir / "no-such-socket").string()},
        {"XDG_RUNTIME_DIR", dir.path().string()},
        {"JACK_NO_START_SERVER", "1"},
    };
    auto no_device_at_all = no_sound_server;
    no_device_at_all["ALSA_CONFIG_PATH"] = alsa_conf.string();

    struct Case {
        char const* name;
        std::map<std::string, std::string> env;
    };
    std::vector<Case> cases {{"no device in the ALSA configuration", no_device_at_all}};
    // Without a sound server, ALSA's default device (the PulseAudio hook) fails; on a machine
    // without a sound card that leaves nothing. Machines with a card would still find it.
    if (!std::filesystem::exists("/dev/snd"))
        cases.push_back({"no sound server, no sound card", no_sound_server});

    for (auto const& c : cases) {
        auto const result = sayo::test::run_to_end({SAYO_AUDIO_START_PROBE}, c.env, dir.path(), 30000ms);
        ASSERT_TRUE(result.exit_code) << c.name << ": the probe hung: " << result.output;
        EXPECT_EQ(*result.exit_code, 1) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find("error: No input device available"), std::string::npos) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find("Audio capture thread error: No input device available"), std::string::npos)
            << c.name << ": " << result.output;
    }
}
