#pragma once

#include "core/app_handle.hpp"

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

namespace sayo::recordings {

struct RetryResult {
    // The text as it would have been delivered: polished when polishing is on and worked.
    std::string text;
    // False when the history row could not be written; the recording is then kept as well.
    bool saved_to_history {false};
};

// Transcribes a kept recording again with the settings as they are now, polishes the transcript
// as configured, writes the history row and deletes the recording. Nothing is typed or pasted:
// the program that had the focus then is long gone. On any failure the recording stays and the
// error says what went wrong. Needs the runtime, the store service and the configuration manager
// of `app`; runs its file and database work on the blocking pool.
boost::asio::awaitable<std::expected<RetryResult, std::string>> retry_kept_recording(AppHandle& app, std::string id);

}
