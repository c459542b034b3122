#include "app_detector/target_app.hpp"

#include <algorithm>
#include <array>
#include <cctype>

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

AppType classify_app(std::string_view app_name)
{
    std::string lower(app_name);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
