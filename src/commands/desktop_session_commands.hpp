#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// The desktop session as the hotkey settings need it: {"session", "desktop" (XDG_CURRENT_DESKTOP
// as it is), "compositor" ("sway", "hyprland", "gnome", "kde", "other"), "hotkey": {"backend",
// "active", "error"}, "bindings": {"hold": [...], "toggle": [...]}} — the bindings being what to
// put in the desktop's own configuration for the configured shortcut where no global shortcut
// service takes it.
CommandResult get_desktop_command(AppHandle& app, Json const& args);

}
