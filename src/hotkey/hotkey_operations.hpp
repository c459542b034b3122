#pragma once

#include "hotkey/hotkey_service.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace sayo::storage {
class ConfigManager;
}

namespace sayo::hotkey {

class HotkeyStatusBoard;

// The configured text as a shortcut; the default shortcut when it does not parse.
Shortcut shortcut_or_default(std::string_view hotkey_text);

// Each operation below puts what became of the registration on `board` (keeping the board's
// backend), so that the screens, the tray and `sayo status` show whether the shortcut works.

// Start-up: registers the configured hotkey (or the default when it does not parse). A refusal
// is logged as a warning naming the configured text, and the application goes on without one.
bool register_configured(HotkeyService& service, std::string const& hotkey_text, HotkeyStatusBoard& board);

// Unregisters everything, so that pressing the current hotkey while the settings screen records
// a new combination starts nothing. The board shows the shortcut as paused meanwhile.
std::expected<void, std::string> pause(HotkeyService& service, HotkeyStatusBoard& board);

// Validates `hotkey_text`, swaps the registration over to it and stores the text exactly as
// received. An invalid text changes nothing; a refused one leaves no shortcut registered and the
// configuration unchanged (the board names the refused text and why).
std::expected<void, std::string> update(HotkeyService& service, storage::ConfigManager& config, std::string const& hotkey_text,
    HotkeyStatusBoard& board);

// Registers the configured hotkey again (the default when it does not parse).
std::expected<void, std::string> resume(HotkeyService& service, storage::ConfigManager& config, HotkeyStatusBoard& board);

}
