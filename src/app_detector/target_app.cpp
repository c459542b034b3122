#include "app_detector/target_app.hpp"

#include <array>
#include <string>

namespace sayo::app_detector {

std::string_view app_type_name(AppType type)
{
    switch (type) {
    case AppType::Email: return "Email";
    case AppType::Chat: return "Chat";
    case AppType::Code: return "Code";
    case AppType::Document: return "Document";
    case AppType::General: return "General";
    }
    return "General";
}

namespace {

// Unicode lower-casing as far as it can change whether an ASCII fragment matches. Every
// fragment is lower-case ASCII, and the only characters whose lower case contains ASCII letters
// are A-Z, KELVIN SIGN (U+212A, lower case "k") and LATIN CAPITAL LETTER I WITH DOT ABOVE
// (U+0130, lower case "i" followed by U+0307 COMBINING DOT ABOVE). Every other character lower-
// cases to non-ASCII, which no fragment can match either way, so it is kept as it is.
std::string lower_case(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if (name.substr(i).starts_with("\xE2\x84\xAA")) {
            out += 'k';
            i += 2;
        } else if (name.substr(i).starts_with("\xC4\xB0")) {
            out += "i\xCC\x87";
            i += 1;
        } else
            out += c;
    }
    return out;
}

}

AppType classify_app(std::string_view app_name)
{
    std::string lower = lower_case(app_name);
    struct Rule {
        AppType type;
        std::array<std::string_view, 5> fragments;
    };
    static constexpr std::array rules {
        Rule {AppType::Email, {"outlook", "gmail", "thunderbird", "mail"}},
        Rule {AppType::Chat, {"slack", "discord", "wechat", "telegram", "teams"}},
        Rule {AppType::Code, {"code", "intellij", "vim", "nvim", "cursor"}},
        Rule {AppType::Document, {"word", "docs", "notion", "obsidian", "typora"}},
    };
    for (auto const& rule : rules)
        for (auto fragment : rule.fragments)
            if (!fragment.empty() && lower.find(fragment) != std::string::npos)
                return rule.type;
    return AppType::General;
}

}
