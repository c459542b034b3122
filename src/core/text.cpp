/*
 * Counts code points and trims white space in UTF-8 text without copying it. The trimmed result is
 * a view into the caller's text and must not outlive it.
 */
#include "core/text.hpp"

#include "core/utf8.hpp"

#include <cstdint>

namespace sayo::text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}

std::size_t count_chars(std::string_view utf8)
{
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += !is_continuation(c);
    return n;
}

std::string_view trim(std::string_view utf8)
{
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        // A malformed byte decodes as U+FFFD, which is not white space, so trimming stops there
        // and keeps it.
        auto const c = decode_utf8(utf8.substr(begin));
        if (!is_white_space(c.code_point))
            break;
        begin += c.length;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back to the byte that begins the last character.
        while (start > begin && is_continuation(static_cast<unsigned char>(utf8[start])))
            --start;
        auto const c = decode_utf8(utf8.substr(start, end - start));
        // The length test catches stray continuation bytes: for a space followed by 0x80, the
        // space decodes with length 1 but end is 2 bytes on, so both stay.
        if (!is_white_space(c.code_point) || start + c.length != end)
            break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}


}
