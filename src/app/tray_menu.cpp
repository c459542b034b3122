/*
 * Turns plain state into the tray's menu rows and tooltip text in Russian or English, and reads
 * the two saved settings these depend on. The functions keep no state and touch neither the icon
 * nor the store, so the same arguments give the same result.
 */
#include "app/tray_menu.hpp"

namespace sayo::app {

namespace {

struct Label {
    char const* en;
    char const* ru;
    std::string in(TrayLanguage language) const { return language == TrayLanguage::English ? en : ru; }
};

}

std::vector<TrayMenuEntry> tray_menu(TrayMenuState const& state, TrayLanguage language)
{
    // The changing rows offer the opposite of the present state: with a visible window the first
    // row reads "Hide Window".
    auto const window = state.window_visible ? Label {"Hide Window", "Скрыть окно"} : Label {"Show Window", "Показать окно"};
    auto const record = state.recording ? Label {"Stop Recording", "Остановить запись"} : Label {"Start Recording", "Начать запись"};
    auto const capsule = state.capsule_auto_hide ? Label {"Keep Capsule Visible", "Оставлять капсулу видимой"}
                                                 : Label {"Hide Capsule When Idle", "Скрывать капсулу в простое"};
    // The identifiers must match those Tray::menu_selected compares against, or a row does nothing
    // when chosen. An entry left empty has no id and so counts as a separator.
    return {
        {"show_hide", window.in(language)},
        {},
        {"record", record.in(language)},
        {"toggle_capsule_auto_hide", capsule.in(language)},
        {},
        {"settings", Label {"Settings", "Настройки"}.in(language)},
        {"history", Label {"History", "История"}.in(language)},
        {},
        {"about", Label {"About Sayo by Nolvik", "О программе Sayo от Nolvik"}.in(language)},
        {"quit", Label {"Quit", "Выход"}.in(language)},
    };
}

std::string tray_tooltip_text(std::string const& base, std::optional<hotkey::HotkeyStatus> const& hotkey, TrayLanguage language,
    pipeline::MicrophoneNotice microphone)
{
    bool const en = language == TrayLanguage::English;
    std::string text = base;
    // The same sentences as the capsule's.
    if (microphone == pipeline::MicrophoneNotice::Silent)
        text += en ? "\nThe microphone is silent — check that it is not muted" : "\nМикрофон молчит — проверьте, не выключен ли он";
    else if (microphone == pipeline::MicrophoneNotice::Lost)
        text += en ? "\nThe microphone was disconnected during the recording; the recording is kept in History"
                   : "\nМикрофон отключился во время записи; запись сохранена в истории";
    // The microphone line, if there is one, is already in the text here. A shortcut line follows
    // only for an inactive hotkey with an error other than the pause.
    if (!hotkey || hotkey->active || !hotkey->error || *hotkey->error == hotkey::paused_error)
        return text;
    auto const& shortcut = hotkey->shortcut;
    // Tested before the error itself, since without a backend choosing another shortcut would not
    // help.
    if (hotkey->backend == hotkey::HotkeyBackend::None)
        return text + "\n" + (en ? "This desktop session offers no global shortcuts" : "Глобальные сочетания клавиш в этом сеансе недоступны");
    if (*hotkey->error == hotkey::taken_error)
        return text + "\n" + (en ? shortcut + " is taken by another program: choose another shortcut in Settings"
                                 : "Сочетание " + shortcut + " занято другой программой: выберите другое в настройках");
    return text + "\n" + (en ? "The hotkey " + shortcut + " does not work: " + *hotkey->error
                             : "Горячая клавиша " + shortcut + " не работает: " + *hotkey->error);
}

TrayLanguage tray_language(std::optional<nlohmann::ordered_json> const& saved)
{
    if (saved && saved->is_object()) {
        auto it = saved->find("ui_language");
        // The comparison is exact: "EN", "en-US", a number or a missing key all give Russian.
        if (it != saved->end() && it->is_string() && it->get<std::string>() == "en")
            return TrayLanguage::English;
    }
    return TrayLanguage::Russian;
}

bool saved_capsule_auto_hide(std::optional<nlohmann::ordered_json> const& saved)
{
    if (!saved)
        return true;
    if (!saved->is_object())
        return false;
    auto it = saved->find("capsule_auto_hide");
    // An object without the key gives off, unlike no record at all, which gives on. A value of 1
    // is a number, not a boolean, so it gives off too.
    return it != saved->end() && it->is_boolean() && it->get<bool>();
}

}
