#include "core/text.hpp"

#include <cstdint>

namespace sayo::text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the code point that starts at s[i]; `len` gets its byte length. Bad bytes count as one.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len)
{
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(b)) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    len = n;
    return cp;
}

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
        std::size_t len = 0;
        if (!is_white_space(decode_at(utf8, begin, len)))
            break;
        begin += len;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(utf8[start])))
            --start;
        std::size_t len = 0;
        if (!is_white_space(decode_at(utf8, start, len)) || start + len != end)
            break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}


}
