// What the real application holds at rest: with a sound server answering, dictations record
// through it and the audio library's device scan (every ALSA plugin and the codec libraries they
// bring) is never made; without one, that scan is kept ready for the first dictation; and the
// heap's free pages go back once a dictation is over.
#include "app/desktop_dictation.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::DesktopDictation;

namespace {

// The ALSA plugin modules mapped into the process (they come only with a device scan).
std::vector<std::string> alsa_plugins(int pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(maps, line))
        if (auto at = line.find("libasound_module_"); at != std::string::npos)
            if (auto name = line.substr(at); std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
    return out;
}

std::string joined(std::vector<std::string> const& names)
{
    std::string out;
    for (auto const& n : names)
        out += n + " ";
    return out;
}

TEST(AtRest, WithASoundServerADictationRecordsThroughItAndNoDeviceScanIsLoaded)
{
    DesktopDictation f;
    f.answer_speech("at rest");
    f.start();
    auto const idles = f.times_in_log(test::state_line("idle"));
    f.dictate();
    ASSERT_EQ(f.target->wait_for_text("at rest", 30s), "at rest");
    ASSERT_TRUE(f.wait_for_state("idle", idles + 1));
    // The free heap goes back once the dictation has stayed over a while: by then a scan made
    // at start or after the dictation would long be done.
    auto const idle = f.app->log().rfind(test::state_line("idle"));
    ASSERT_TRUE(test::eventually([&] { return f.app->log().find("At rest:", idle) != std::string::npos; }, 30s)) << f.app->log();
    auto const log = f.app->log();
    EXPECT_NE(log.find("(converted by the sound server)"), std::string::npos) << log;
    EXPECT_EQ(joined(alsa_plugins(f.app->pid())), "");
}

TEST(AtRest, WithoutASoundServerTheDeviceScanIsKeptReady)
{
    DesktopDictation f;
    // No server at this address: the app keeps the audio library's host ready instead.
    f.app_env["PULSE_SERVER"] = "unix:" + (f.dir / "no-server").string();
    f.start();
    ASSERT_TRUE(f.app->wait_for_log("No sound server connection kept ready", 30s)) << f.app->log();
    // The scan opens the devices ALSA lists, the plugins among them (this machine has PulseAudio's
    // ALSA plugin at least, which the virtual microphone's tests need).
    EXPECT_TRUE(test::eventually([&] { return !alsa_plugins(f.app->pid()).empty(); }, 30s));
}

}
