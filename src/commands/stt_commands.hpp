#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// Arguments: apiKey (text), provider (text), customBaseUrl and customModel (text or null).
// Answers true/false, resp. whole milliseconds; errors are the probe's texts.
boost::asio::awaitable<CommandResult> test_stt_connection_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> bench_stt_connection_command(AppHandle& app, Json args);

}
