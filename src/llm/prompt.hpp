#pragma once

#include "app_detector/target_app.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sayo::llm {

enum class Translation : std::uint8_t { Off, On };
// On when the user's voice is an instruction about non-blank text selected in the target program.
enum class SelectedTextMode : std::uint8_t { Off, On };

// The system prompt of a polishing call: the base text, then the context line for the kind of
// target program, the user's dictionary, the selected-text block and the translation order, each
// only where it applies. Cannot fail.
std::string build_system_prompt(app_detector::AppType app_type, std::span<std::string const> dictionary_words,
    Translation translation, std::string_view target_lang, SelectedTextMode selected_mode);

// The language name the translation order uses for `target_lang`: the table's name for a known
// two-letter code, the code itself for any other code of at most three letters (so "EN" stays
// "EN"), nothing for longer codes, codes with digits or hyphens ("pt-BR"), or blanks.
std::optional<std::string> language_name(std::string_view target_lang);

}
