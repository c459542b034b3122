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

TEST(Text, PrefixBytesNeverSplitsACharacter)
{
    EXPECT_EQ(text::prefix_bytes("hello", 200), "hello");
    EXPECT_EQ(text::prefix_bytes("hello", 3), "hel");
    // "Ж" is two bytes: a cut at byte 3 of "ЖЖ" keeps only the first one.
    EXPECT_EQ(text::prefix_bytes("ЖЖ", 3), "Ж");
    EXPECT_EQ(text::prefix_bytes("ЖЖ", 4), "ЖЖ");
    // An emoji (4 bytes) that begins before the cut but ends after it is dropped whole.
    EXPECT_EQ(text::prefix_bytes("ab👋", 5), "ab");
    EXPECT_EQ(text::prefix_bytes("ab👋", 6), "ab👋");
}
