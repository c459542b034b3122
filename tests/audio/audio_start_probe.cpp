// Starts one capture of the default microphone and reports the outcome on stdout: "started" or
// "error: TEXT". Used by the tests to run a capture in an environment of its own (no device).
#include "audio/capture.hpp"
#include "core/log.hpp"

#include <cstdio>

int main()
{
    sayo::init_logging(sayo::LogSink::Stderr);
    auto started = sayo::audio::AudioCapture::start();
    if (!started) {
        std::printf("error: %s\n", started.error().c_str());
        return 1;
    }
    started->first.stop();
    started->first.wait_until_closed(std::chrono::seconds(5));
    std::puts("started");
    return 0;
}
