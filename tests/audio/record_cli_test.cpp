// `sayo record` as a user runs it: the real executable against the virtual microphone.

#include "child_process.hpp"
#include "support/temp_dir.hpp"
#include "virtual_mic.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Reads a little-endian number: the bytes 80 3e 00 00 give 0x3e80 = 16000. Going through uint8_t
// keeps a byte above 0x7f from being sign-extended where char is signed. There is no bounds check,
// so the caller first makes sure that four bytes exist at the offset.
std::uint32_t u32_at(std::string const& b, std::size_t at)
{
    auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(b[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

}

TEST(AudioRecordCli, RecordsTheMicrophoneIntoAWavFileShowingTheLevel)
{
    // Declared before the processes that use it, so it is destroyed after them: the daemon and its
    // directory outlive the recorder and the player.
    sayo::test::VirtualMic mic;
    auto const speech = mic.make_speech("Checking the microphone: one, two, three, four.");
    auto const wav = mic.dir() / "out.wav";
    auto const output = mic.dir() / "record.out";

    sayo::test::ChildProcess sayo({SAYO_BINARY, "record", wav.string(), "--seconds", "2"}, mic.client_env(), output);
    // Speak once the microphone is open.
    auto const deadline = std::chrono::steady_clock::now() + 15s;
    // The recorder writes straight to the file, so its progress can be polled there. Speech played
    // before this message could be missed by the two-second recording.
    while (sayo::test::read_file(output).find("Audio capture started") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sayo::test::read_file(output);
        // An early exit fails at once with the program's output, instead of after the 15 s
        // deadline.
        ASSERT_FALSE(sayo.wait_for(0ms)) << sayo::test::read_file(output);
        std::this_thread::sleep_for(20ms);
    }
    // The handle must stay in scope, because destroying it would stop the playback.
    auto player = mic.speak(speech);

    auto const exit_code = sayo.wait_for(30s);
    auto const log = sayo::test::read_file(output);
    ASSERT_TRUE(exit_code) << "sayo record did not finish: " << log;
    EXPECT_EQ(*exit_code, 0) << log;
    EXPECT_NE(log.find("level ["), std::string::npos) << log;
    EXPECT_NE(log.find("Recorded 2.00 s"), std::string::npos) << log;

    auto const bytes = sayo::test::read_file(wav);
    // The 64000 bytes are 2 s * 16000 samples * 2 bytes, after a 44-byte header. Asserting the
    // size first also keeps the reads below in range.
    ASSERT_EQ(bytes.size(), 44u + 64000u) << log; // exactly two seconds of 16 kHz 16-bit mono
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // In a 44-byte WAV header the sample rate is at offset 24 and the size of the sample data at
    // offset 40.
    EXPECT_EQ(u32_at(bytes, 24), 16000u);
    EXPECT_EQ(u32_at(bytes, 40), 64000u);
    // Samples start after the header, low byte first. The cast to int16_t restores the sign, and
    // widening to int before abs lets -32768 become 32768.
    int peak = 0;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(std::int16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8))));
    EXPECT_GT(peak, 1000) << "the recording carries no speech";
}

TEST(AudioRecordCli, SaysSoWhenThereIsNoMicrophone)
{
    sayo::test::TempDir dir;
    // Both ways to a device are closed off: the ALSA default names a card that is not expected to
    // exist, and PULSE_SERVER names a socket nobody created. The result then does not depend on
    // the microphones of the machine.
    auto const alsa_conf = dir / "alsa.conf";
    std::ofstream(alsa_conf) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    auto const wav = dir / "out.wav";
    auto const result = sayo::test::run_to_end({SAYO_BINARY, "record", wav.string(), "--seconds", "1"},
        {
            {"PULSE_SERVER", "unix:" + (dir / "no-such-socket").string()},
            {"XDG_RUNTIME_DIR", dir.path().string()},
            {"ALSA_CONFIG_PATH", alsa_conf.string()},
        },
        dir.path(), 30000ms);
    ASSERT_TRUE(result.exit_code) << result.output;
    EXPECT_EQ(*result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Audio capture failed: No input device available"), std::string::npos) << result.output;
    // A failed start must not leave an output file behind.
    EXPECT_FALSE(fs::exists(wav));
}

TEST(AudioRecordCli, RejectsBadArguments)
{
    sayo::test::TempDir dir;
    // In order: no file name, an option without its value, a zero duration, a duration that is not
    // a number, and a second file name.
    std::vector<std::vector<std::string>> const cases {
        {},
        {"a.wav", "--seconds"},
        {"a.wav", "--seconds", "0"},
        {"a.wav", "--seconds", "two"},
        {"a.wav", "b.wav"},
    };
    for (auto const& extra : cases) {
        std::vector<std::string> argv {SAYO_BINARY, "record"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto const result = sayo::test::run_to_end(argv, {}, dir.path(), 10000ms);
        // An empty exit code means the program was killed at the deadline, for example because it
        // began to record instead of refusing.
        ASSERT_TRUE(result.exit_code);
        EXPECT_EQ(*result.exit_code, 1) << result.output;
        EXPECT_NE(result.output.find("usage: sayo record FILE.wav [--seconds N]"), std::string::npos) << result.output;
    }
}
