#include "core/utf8.hpp"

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
            n = 1;
        } else
            out.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        ++chars;
    }
    return out;
}

}
