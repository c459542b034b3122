/*
 * Checks the tray menu as plain data, with no icon, window or bus. One table passes a state and a
 * language to tray_menu and compares the whole result, row by row, with the expected text. The
 * other passes saved settings records to tray_language and saved_capsule_auto_hide and checks what
 * they make of absent, misspelt or mistyped values.
 */
#include "app/tray_menu.hpp"

#include <gtest/gtest.h>

namespace sayo::app {
namespace {

using Json = nlohmann::ordered_json;

// Joins id and label into one string, so a single vector comparison catches a wrong id, wording,
// order or separator position.
std::vector<std::string> labels(std::vector<TrayMenuEntry> const& menu)
{
    std::vector<std::string> out;
    for (auto const& e : menu)
        out.push_back(e.is_separator() ? "---" : e.id + ": " + e.label);
    return out;
}

// The second state flips all three flags of the first, so every label that depends on state is
// seen in both wordings, while ids, order and separators must stay the same.
TEST(TrayMenu, TenRowsInOrderInBothLanguages)
{
    struct Case {
        TrayMenuState state;
        TrayLanguage language;
        std::vector<std::string> expected;
    } const cases[] = {
        {{false, true, false}, TrayLanguage::English,
            {"show_hide: Hide Window", "---", "record: Start Recording", "toggle_capsule_auto_hide: Hide Capsule When Idle", "---",
                "settings: Settings", "history: History", "---", "about: About Sayo by Nolvik", "quit: Quit"}},
        {{true, false, true}, TrayLanguage::English,
            {"show_hide: Show Window", "---", "record: Stop Recording", "toggle_capsule_auto_hide: Keep Capsule Visible", "---",
                "settings: Settings", "history: History", "---", "about: About Sayo by Nolvik", "quit: Quit"}},
        {{false, true, false}, TrayLanguage::Russian,
            {"show_hide: Скрыть окно", "---", "record: Начать запись", "toggle_capsule_auto_hide: Скрывать капсулу в простое", "---",
                "settings: Настройки", "history: История", "---", "about: О программе Sayo от Nolvik", "quit: Выход"}},
        {{true, false, true}, TrayLanguage::Russian,
            {"show_hide: Показать окно", "---", "record: Остановить запись", "toggle_capsule_auto_hide: Оставлять капсулу видимой", "---",
                "settings: Настройки", "history: История", "---", "about: О программе Sayo от Nolvik", "quit: Выход"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(labels(tray_menu(c.state, c.language)), c.expected);
}

TEST(TrayMenu, LanguageAndAutoHideComeFromTheSavedRecord)
{
    struct Case {
        char const* what;
        // An empty optional means no record at all and gives auto-hide true. A record that is
        // present but lacks a usable boolean gives false, even when it is a JSON null.
        std::optional<Json> saved;
        TrayLanguage language;
        bool auto_hide;
    } const cases[] = {
        {"nothing saved", std::nullopt, TrayLanguage::Russian, true},
        {"english", Json {{"ui_language", "en"}, {"capsule_auto_hide", true}}, TrayLanguage::English, true},
        {"russian", Json {{"ui_language", "ru"}, {"capsule_auto_hide", false}}, TrayLanguage::Russian, false},
        {"upper-case EN is not English", Json {{"ui_language", "EN"}}, TrayLanguage::Russian, false},
        {"en-US is not English", Json {{"ui_language", "en-US"}}, TrayLanguage::Russian, false},
        {"mistyped values", Json {{"ui_language", 1}, {"capsule_auto_hide", "true"}}, TrayLanguage::Russian, false},
        {"not an object", Json::array({"en"}), TrayLanguage::Russian, false},
        {"a saved null", Json(nullptr), TrayLanguage::Russian, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tray_language(c.saved), c.language);
        EXPECT_EQ(saved_capsule_auto_hide(c.saved), c.auto_hide);
    }
}

}
}
