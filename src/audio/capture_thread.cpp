/*
 * Starts a detached thread and turns its first report, or its silence, into a result for the
 * caller. Two promises link the threads: the body fulfils one to report, and the caller keeps the
 * other, whose destruction makes the body's stop future ready.
 */
#include "audio/capture_thread.hpp"

#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace sayo::audio::detail {

std::string format_timeout(std::chrono::milliseconds timeout)
{
    auto const ms = timeout.count();
    if (ms % 1000 == 0)
        return fmt::format("{}s", ms / 1000);
    return fmt::format("{}ms", ms);
}

std::expected<std::promise<void>, std::string> launch_capture_thread(CaptureThreadBody body, std::chrono::milliseconds timeout)
{
    StartReport report;
    auto reported = report.get_future();
    std::promise<void> stop_sender;
    auto stop = stop_sender.get_future();

    try {
        // Promises and futures can only be moved, so the closure owns them and must be mutable to
        // pass them on to the body.
        std::thread([body = std::move(body), report = std::move(report), stop = std::move(stop)]() mutable {
            body(std::move(report), std::move(stop));
        }).detach();
    } catch (std::system_error const& e) {
        return std::unexpected(fmt::format("Cannot start the audio capture thread: {}", e.what()));
    }

    // Each error return from here on destroys stop_sender, which is what tells a late body to
    // stop.
    if (reported.wait_for(timeout) != std::future_status::ready)
        return std::unexpected(fmt::format("Audio capture initialization timed out after {}", format_timeout(timeout)));
    try {
        auto result = reported.get();
        if (!result)
            return std::unexpected(std::move(result.error()));
    } catch (std::future_error const&) {
        // The report promise was destroyed unset: the thread ended without a word.
        return std::unexpected(std::string("Audio capture initialization ended before reporting status"));
    }
    return stop_sender;
}

}
