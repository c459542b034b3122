#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace sayo;

TEST(Text, CountsCodePointsNotBytes)
{
    EXPECT_EQ(text::count_chars(""), 0u);
    EXPECT_EQ(text::count_chars("abc"), 3u);
    EXPECT_EQ(text::count_chars("Привет"), 6u);
    EXPECT_EQ(text::count_chars("é👋"), 2u);
}

TEST(Text, TrimsUnicodeWhiteSpace)
{
    struct Case {
        char const* input;
        char const* expected;
    } const cases[] = {
        {"  word  ", "word"},
        {"\t\n word\r\n", "word"},
        {"\u00a0\u3000слово\u2003", "слово"},
        {"   ", ""},
        {"", ""},
        {"inner  space", "inner  space"},
        {"a", "a"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(text::trim(c.input), c.expected) << c.input;
}
