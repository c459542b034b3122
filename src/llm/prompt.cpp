/*
 * Assembles the system prompt by appending texts to a base in a fixed order: app context,
 * dictionary words, selected-text mode, translation. Each part appears only when its condition
 * holds. A target language that language_name rejects leaves the translation part out without an
 * error, so the prompt then reads as if no translation had been requested.
 */
#include "llm/prompt.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "llm/prompt_texts.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <cwctype>
#include <locale.h>
#endif

namespace sayo::llm {

namespace {

using app_detector::AppType;

std::string_view context_line(AppType app_type)
{
    // Without a default case, compilers can warn when a new AppType is not handled. Code and
    // General yield an empty view, which the caller takes as "add no line".
    switch (app_type) {
    case AppType::Email: return prompt_texts::context_email;
    case AppType::Chat: return prompt_texts::context_chat;
    case AppType::Document: return prompt_texts::context_document;
    case AppType::Code:
    case AppType::General: break;
    }
    return {};
}

// A dictionary word as a list item may show it: no double quotes (they delimit the item) and no
// line breaks (one item per line).
std::string clean_word(std::string_view word)
{
    std::string out;
    out.reserve(word.size());
    for (char c : word) {
        // CR is dropped and LF becomes a blank, so "a\r\nb" turns into "a b" with a single space.
        if (c == '"' || c == '\r')
            continue;
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

// Unicode letters through the C library's UTF-8 character classes (independent of the
// process locale), on Windows through the system's.
bool is_alphabetic(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
#ifdef _WIN32
    // The system's character classes; a code point beyond the BMP goes as its surrogate pair,
    // classed by its first unit.
    wchar_t units[2] {};
    int count = 1;
    if (cp > 0xFFFF) {
        // Example: U+10400 minus 0x10000 is 0x400; its upper bits give 0xD801 and its lower ten
        // bits 0xDC00.
        units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(cp);
    }
    WORD types[2] {};
    return GetStringTypeW(CT_CTYPE1, units, count, types) && (types[0] & C1_ALPHA) != 0;
#else
    // Created on first use and kept for the life of the process. If the system lacks this locale
    // the handle is null, and no character outside ASCII counts as a letter.
    static locale_t const utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return utf8 && iswalpha_l(static_cast<wint_t>(cp), utf8);
#endif
}

std::string replace_name(std::string_view sentence, std::string_view name)
{
    constexpr std::string_view placeholder = "{name}";
    // The sentence must contain the placeholder, as the position found is used directly; only its
    // first occurrence is replaced.
    auto at = sentence.find(placeholder);
    std::string out(sentence.substr(0, at));
    out += name;
    out += sentence.substr(at + placeholder.size());
    return out;
}

}

std::optional<std::string> language_name(std::string_view target_lang)
{
    auto code = text::trim(target_lang);
    if (code.empty())
        return std::nullopt;
    // The comparison is exact, case included. A two-byte code that the table lacks goes on to the
    // checks below and, if it consists of letters, is returned as it stands.
    if (code.size() == 2) {
        for (auto const& entry : prompt_texts::language_names) {
            if (entry.code == code)
                return std::string(entry.name);
        }
    }
    // size() counts bytes, not characters: "deu" has 3 and passes, as does a single letter encoded
    // in three bytes, while "en-US" has 5 and is rejected.
    if (code.size() >= 4)
        return std::nullopt;
    bool all_letters = true;
    text::for_each_code_point(code, [&](char32_t cp) { all_letters = all_letters && is_alphabetic(cp); });
    if (!all_letters)
        return std::nullopt;
    return std::string(code);
}

std::string build_system_prompt(AppType app_type, std::span<std::string const> dictionary_words,
    Translation translation, std::string_view target_lang, SelectedTextMode selected_mode)
{
    std::string prompt(prompt_texts::base);

    if (auto context = context_line(app_type); !context.empty()) {
        prompt += '\n';
        prompt += context;
    }

    if (!dictionary_words.empty()) {
        prompt += "\n\n";
        prompt += prompt_texts::dictionary_heading;
        for (auto const& word : dictionary_words) {
            prompt += "\n- \"";
            prompt += clean_word(word);
            prompt += '"';
        }
    }

    bool const selected = selected_mode == SelectedTextMode::On;
    if (selected) {
        prompt += '\n';
        prompt += prompt_texts::selected_text_mode;
    }

    if (translation == Translation::On) {
        if (auto name = language_name(target_lang)) {
            prompt += "\n\n";
            prompt += replace_name(selected ? prompt_texts::translate_selected : prompt_texts::translate_plain, *name);
        }
    }
    return prompt;
}

}
