#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> get_history_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> clear_history_command(AppHandle& app, Json args);
// {"count": N, "p50_ms": X, "p95_ms": Y} over the newest dictations with a release-to-text time.
boost::asio::awaitable<CommandResult> get_latency_stats_command(AppHandle& app, Json args);

}
