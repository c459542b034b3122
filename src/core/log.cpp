/*
 * Builds the process-wide logger and derives its level from the SAYO_LOG filter. The first call of
 * log() creates a stdout logger if init_logging has not set one up; init_logging replaces whatever
 * is there. Both hold g_mutex while they touch g_logger, and each new logger reads the environment
 * again.
 */
#include "core/log.hpp"

#include <cstdlib>
#include <mutex>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace sayo {

namespace {

constexpr std::string_view target = "sayo_lib";

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::shared_ptr<spdlog::logger> make_logger(LogSink sink)
{
    std::shared_ptr<spdlog::sinks::sink> s;
    // Stderr output is never coloured; stdout is coloured only when it is a terminal.
    if (sink == LogSink::Stderr)
        s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never);
    else
        s = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    auto logger = std::make_shared<spdlog::logger>(std::string(target), std::move(s));
    // The literal Z is true only because the pattern is given UTC time.
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc);
    char const* filter = std::getenv("SAYO_LOG");
    logger->set_level(level_for_filter(filter ? filter : ""));
    logger->flush_on(spdlog::level::warn);
    return logger;
}

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;

}

// Lower spdlog levels are more verbose, and the result is the lowest of debug, the target's level
// and the default. So "warn" gives debug, and "sayo_lib=trace,warn" gives trace.
spdlog::level::level_enum level_for_filter(std::string_view filter)
{
    // Directives are comma separated: "LEVEL" sets the default, "TARGET=LEVEL" one target.
    auto level = spdlog::level::debug;
    std::optional<spdlog::level::level_enum> for_target;
    std::optional<spdlog::level::level_enum> fallback;
    while (!filter.empty()) {
        auto comma = filter.find(',');
        auto directive = trim(filter.substr(0, comma));
        // Without a comma this was the last directive, and the emptied filter ends the loop.
        filter = comma == std::string_view::npos ? std::string_view {} : filter.substr(comma + 1);
        if (directive.empty())
            continue;
        auto eq = directive.find('=');
        if (eq == std::string_view::npos) {
            auto l = spdlog::level::from_str(std::string(directive));
            // from_str returns off for a name it does not know, so off counts only when it was
            // spelled out; a mistyped default is ignored.
            if (l != spdlog::level::off || directive == "off")
                fallback = l;
        } else if (trim(directive.substr(0, eq)) == target) {
            // An unknown level becomes off here, which is above debug and so cannot change the
            // result.
            for_target = spdlog::level::from_str(std::string(trim(directive.substr(eq + 1))));
        }
    }
    // "sayo_lib=debug" is always part of the filter: it can only make the target more verbose.
    if (for_target && *for_target < level)
        level = *for_target;
    if (fallback && *fallback < level)
        level = *fallback;
    return level;
}

spdlog::logger& log()
{
    std::lock_guard lock(g_mutex);
    if (!g_logger)
        g_logger = make_logger(LogSink::Stdout);
    return *g_logger;
}

void init_logging(LogSink sink)
{
    std::lock_guard lock(g_mutex);
    g_logger = make_logger(sink);
}

}
