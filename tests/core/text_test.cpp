/*
 * Covers the text helpers on plain, multilingual and malformed input. Counting and decoding work
 * in code points, while the limits of utf8_prefix and quote_for_message are in bytes, so many
 * cases place a character across a limit. Malformed bytes become U+FFFD when decoded or quoted,
 * but trim leaves them as they are.
 */
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

using namespace sayo;

TEST(Text, CountsCodePointsNotBytes)
{
    EXPECT_EQ(text::count_chars(""), 0u);
    EXPECT_EQ(text::count_chars("abc"), 3u);
    // Six Cyrillic letters take twelve bytes in UTF-8.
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

TEST(Utf8, DecodesCodePointsAndReplacesMalformedBytesOneByOne)
{
    struct Case {
        char const* what;
        std::string input;
        std::u32string code_points;
    };
    // Each bad byte yields its own U+FFFD: the two bytes of the cut sequence give two, and the
    // three of the surrogate give three.
    Case const cases[] {
        {"ASCII", "ab", U"ab"},
        {"two, three and four bytes", "é中👋", U"é中👋"},
        {"a lone continuation byte", "a\x80z", U"a\uFFFDz"},
        {"a sequence cut short", "\xE4\xB8", U"\uFFFD\uFFFD"},
        {"an overlong form", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (auto const& c : cases) {
        std::u32string got;
        text::for_each_code_point(c.input, [&](char32_t cp) { got += cp; });
        EXPECT_EQ(got, c.code_points) << c.what;
    }
}

TEST(Utf8, PrefixesAndQuotedValuesAreWholeAndValid)
{
    // utf8_prefix keeps every character that begins before the limit.
    EXPECT_EQ(text::utf8_prefix("abc", 10), "abc");
    // The euro sign starts at byte 2, before the limit of 3, so all its bytes are kept and the
    // result is 5 bytes long. The literal is split because "c" and "d" would otherwise extend the
    // hex escape.
    EXPECT_EQ(text::utf8_prefix("ab\xE2\x82\xAC" "cd", 3), "ab\xE2\x82\xAC");
    EXPECT_EQ(text::utf8_prefix("ab\xE2\x82\xAC" "cd", 2), "ab");
    // The limit counts input bytes: "b" at offset 3 is left out, yet the result has 7 bytes
    // because each U+FFFD takes three.
    EXPECT_EQ(text::utf8_prefix("a\xFF\xFE" "b", 3), "a\uFFFD\uFFFD");
    EXPECT_EQ(text::utf8_prefix("", 5), "");

    EXPECT_EQ(text::quote_for_message("short \xFF"), "short \uFFFD");
    std::string const huge(130'000, 'u');
    std::string cut(120, 'u');
    cut.append("… (130000 bytes)");
    EXPECT_EQ(text::quote_for_message(huge), cut);
    // The first three-byte character starts at byte 119 and crosses the 120-byte cut; splitting it
    // would give invalid UTF-8.
    std::string straddling(119, 'x');
    straddling.append("中中中");
    EXPECT_TRUE(text::is_valid_utf8(text::quote_for_message(straddling)));
}

TEST(Text, TrimTreatsMalformedBytesAsText)
{
    EXPECT_EQ(text::trim(" \xFF "), "\xFF");
    // U+3000 is E3 80 80 in UTF-8; only its first two bytes are here, so just the plain space is
    // trimmed.
    EXPECT_EQ(text::trim("\xE3\x80 "), "\xE3\x80") << "a cut ideographic space is not white space";
}
