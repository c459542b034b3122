#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// Arguments: apiKey (text), provider (text), customBaseUrl and customModel (text or null).
// Answers true/false, resp. whole milliseconds; errors are the probe's texts.
boost::asio::awaitable<CommandResult> test_stt_connection_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> bench_stt_connection_command(AppHandle& app, Json args);
// The same arguments; answers {"accepted", "code", "details"}: code and details null when the
// key is accepted, else a code of "pipeline:error" (stt_connection_refused, stt_host_not_found,
// stt_tls_failed, stt_timeout, stt_invalid_key, stt_rate_limited, stt_server_error,
// stt_bad_response, stt_network, stt_failed; stt_api_key_missing for an empty key,
// stt_not_configured for a preset problem) and the raw text of what happened.
boost::asio::awaitable<CommandResult> check_stt_connection_command(AppHandle& app, Json args);

}
