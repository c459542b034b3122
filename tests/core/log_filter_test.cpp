/*
 * Checks that a filter string can make the level more verbose than debug but never quieter.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

using namespace sayo;
namespace level = spdlog::level;

TEST(LogFilter, SayoLibIsAlwaysAtLeastDebug)
{
    struct Case {
        char const* filter;
        level::level_enum expected;
    } const cases[] = {
        {"", level::debug},
        {"warn", level::debug},
        {"off", level::debug},
        {"trace", level::trace},
        {"sayo_lib=trace", level::trace},
        {"info,sayo_lib=trace", level::trace},
        {"other=trace,error", level::debug},
        {" sayo_lib = trace , warn ", level::trace},
        {"garbage", level::debug},
    };
    // For example, "other=trace,error" gives debug: the trace belongs to another target, and error
    // is raised to debug.
    for (auto const& c : cases)
        EXPECT_EQ(level_for_filter(c.filter), c.expected) << '"' << c.filter << '"';
}
