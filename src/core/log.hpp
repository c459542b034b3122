#pragma once

#include <spdlog/spdlog.h>

namespace sayo {

// The one line logger of the library, target "sayo_lib". Its level starts from the SAYO_LOG
// filter (spdlog's syntax: "info", "sayo_lib=trace,warn", …) and "sayo_lib=debug" is always added
// unless the filter asks for something finer for sayo_lib itself.
spdlog::logger& log();

enum class LogSink { Stdout, Stderr };

// Sets up the logger once; later calls only change the sink. Subcommands log to stderr so that
// stdout carries only their result.
void init_logging(LogSink sink = LogSink::Stdout);

// The level that a SAYO_LOG filter gives the target "sayo_lib", with "sayo_lib=debug" added.
spdlog::level::level_enum level_for_filter(std::string_view filter);

}
