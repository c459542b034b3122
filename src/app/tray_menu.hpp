#pragma once

#include "hotkey/hotkey_status.hpp"
#include "pipeline/pipeline_state.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sayo::app {

enum class TrayLanguage : std::uint8_t { Russian, English };

// One row of the tray menu; a separator has no identifier.
struct TrayMenuEntry {
    std::string id;
    std::string label;

    bool is_separator() const { return id.empty(); }
    bool operator==(TrayMenuEntry const&) const = default;
};

// What the labels depend on.
struct TrayMenuState {
    bool recording {false};
    bool window_visible {false};
    bool capsule_auto_hide {false};
};

// The ten rows in order: show/hide, separator, record, capsule auto-hide, separator, settings,
// history, separator, about, quit. The changing rows name the action that choosing them performs.
std::vector<TrayMenuEntry> tray_menu(TrayMenuState const& state, TrayLanguage language);

// The tooltip: `base` (the title and what the dictation is doing), with a line saying what the
// last dictation found wrong with the microphone (until the next one begins), and a line while
// the shortcut does not work (another program holds it, or the system refused it). Nothing is
// added for the shortcut while it works or while the settings screen records a new one.
std::string tray_tooltip_text(std::string const& base, std::optional<hotkey::HotkeyStatus> const& hotkey, TrayLanguage language,
    pipeline::MicrophoneNotice microphone = pipeline::MicrophoneNotice::None);

// The menu follows the SAVED settings (the "app_config" object of settings.json), not what the
// settings screen shows before saving: English only for a saved `ui_language` of exactly "en".
TrayLanguage tray_language(std::optional<nlohmann::ordered_json> const& saved_app_config);

// The saved `capsule_auto_hide`: what a fresh installation has (on) when nothing is saved; off
// when the saved record is not an object or its value is not a boolean.
bool saved_capsule_auto_hide(std::optional<nlohmann::ordered_json> const& saved_app_config);

}
