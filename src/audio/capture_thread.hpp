#pragma once

// The start handshake of a capture thread, apart from PortAudio so that its failure modes can be
// tested: a thread that reports an error, never reports, or ends without reporting.

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <string>

namespace sayo::audio::detail {

using StartReport = std::promise<std::expected<void, std::string>>;

// The thread body gets the report promise (set it once: success or an error text) and the stop
// signal, which becomes ready when the stop sender (the returned promise) is destroyed.
using CaptureThreadBody = std::move_only_function<void(StartReport report, std::future<void> stop)>;

// Runs `body` on a new detached thread and waits at most `timeout` for its report. Success gives
// the stop sender; on any failure the stop sender is released before returning, so a thread that
// reports late still stops.
std::expected<std::promise<void>, std::string> launch_capture_thread(CaptureThreadBody body, std::chrono::milliseconds timeout);

// "10s", "1500ms": how the timeout appears in the timeout message.
std::string format_timeout(std::chrono::milliseconds timeout);

}
