/*
 * Checks, decodes and repairs UTF-8. utf8_sequence_length alone decides what is well formed, and
 * the other functions build on it. Where it returns 0, the decoding and repairing code takes one
 * byte as U+FFFD and goes on, so those loops advance on bad input too.
 */
#include "core/utf8.hpp"

#include <fmt/format.h>

namespace sayo::text {

std::size_t utf8_sequence_length(std::string_view s)
{
    if (s.empty())
        return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto b0 = byte(0);
    if (b0 < 0x80)
        return 1;
    std::size_t n = 0;
    // Range allowed for the second byte. Four lead bytes narrow it: E0 and F0 to shut out overlong
    // forms, ED surrogates, and F4 values above U+10FFFF. E0 80 80 fails, for instance, because 80
    // is below A0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    if (s.size() < n)
        return 0;
    if (byte(1) < lo || byte(1) > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return n;
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = utf8_sequence_length(bytes);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string valid_utf8(std::string_view bytes, std::size_t max_chars)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t chars = 0;
    while (!bytes.empty() && chars < max_chars) {
        auto n = utf8_sequence_length(bytes);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only the bad byte is consumed, so E2 followed by "(" gives U+FFFD and then "(".
            n = 1;
        } else
            out.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        ++chars;
    }
    return out;
}

DecodedChar decode_utf8(std::string_view s)
{
    auto const n = utf8_sequence_length(s);
    if (n == 0)
        return {U'\uFFFD', 1};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The mask keeps the payload bits of the lead byte, and each further byte adds six. E2 82 AC
    // goes from 0x2 to 0x82 to 0x20AC.
    char32_t cp = n == 1 ? byte(0) : n == 2 ? (byte(0) & 0x1F) : n == 3 ? (byte(0) & 0x0F) : (byte(0) & 0x07);
    for (std::size_t i = 1; i < n; ++i)
        cp = (cp << 6) | (byte(i) & 0x3F);
    return {cp, n};
}

std::string utf8_prefix(std::string_view s, std::size_t max_bytes)
{
    std::size_t end = 0;
    // The limit is tested where a character begins. With a limit of 4, two 3-byte characters take
    // end from 0 to 3 to 6, and both are kept.
    while (end < max_bytes && end < s.size())
        end += decode_utf8(s.substr(end)).length;
    // A character that begins before the limit but is cut short by the end of `s` is malformed
    // anyway; valid_utf8 replaces it.
    return valid_utf8(s.substr(0, end));
}

std::string quote_for_message(std::string_view value, std::size_t max_bytes)
{
    if (value.size() <= max_bytes)
        return valid_utf8(value);
    // The count in the message is the size of the whole value, not of the part shown.
    return fmt::format("{}… ({} bytes)", utf8_prefix(value, max_bytes), value.size());
}

}
