#include "output/separator.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>

namespace sayo::output {

namespace {

bool is_space(char32_t c)
{
    // ASCII white space, NEL, no-break space, the Unicode spaces of U+2000..U+200A, the line and
    // paragraph separators, the narrow no-break, medium mathematical and ideographic spaces.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Written without spaces between words: CJK ideographs, kana, and their punctuation and
// full-width forms.
bool is_unspaced_script(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that belongs to the word before it: no space in front of it.
bool attaches_to_previous(char32_t c)
{
    static constexpr std::array<char32_t, 14> marks {U'.', U',', U'!', U'?', U':', U';', U'\u2026', U')', U']', U'}', U'\u00BB', U'\u201D',
        U'\u2019', U'%'};
    return std::ranges::find(marks, c) != marks.end();
}

// Brackets and quotes that open: the next word follows without a space.
bool opens(char32_t c)
{
    static constexpr std::array<char32_t, 6> marks {U'(', U'[', U'{', U'\u00AB', U'\u201E', U'\u201C'};
    return std::ranges::find(marks, c) != marks.end();
}

// The last character of `s`: its bytes (up to four, a whole sequence when well-formed).
std::string_view last_char_of(std::string_view s)
{
    if (s.empty())
        return {};
    std::size_t start = s.size() - 1;
    // Back over at most three continuation bytes to the lead byte.
    for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++i)
        --start;
    auto tail = s.substr(start);
    if (text::utf8_sequence_length(tail) != tail.size())
        return s.substr(s.size() - 1);
    return tail;
}

}

std::string_view separator_before(std::string_view text, std::uint64_t window_id, std::uint32_t process_id,
    std::chrono::steady_clock::time_point now, std::optional<PreviousDelivery> const& previous)
{
    if (!previous || window_id == 0 || previous->window_id != window_id || previous->process_id != process_id || text.empty()
        || previous->last_char.empty())
        return {};
    if (now < previous->at || now - previous->at > continuation_limit)
        return {};
    auto const before = text::decode_utf8(previous->last_char).code_point;
    auto const first = text::decode_utf8(text).code_point;
    if (is_space(before) || opens(before) || is_unspaced_script(before))
        return {};
    if (is_space(first) || attaches_to_previous(first) || is_unspaced_script(first))
        return {};
    return " ";
}

std::optional<PreviousDelivery> delivery_record(std::string_view text, std::uint64_t window_id, std::uint32_t process_id,
    std::chrono::steady_clock::time_point now)
{
    if (window_id == 0)
        return std::nullopt;
    return PreviousDelivery {window_id, process_id, std::string(last_char_of(text)), now};
}

}
