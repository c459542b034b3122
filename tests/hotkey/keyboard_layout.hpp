#pragma once

#include <string>

namespace sayo::test {

// Makes `layouts` (XKB layout names, comma-separated as for setxkbmap: "ru", "us,ru") the
// keyboard of `display`, with group `active_group` (0-based) locked as the active one.
//
// Under Xvfb, setxkbmap and xkbcomp uploads are undone by the server at once (the XTEST device
// keeps its own "us" map), so the layouts are compiled here with xkbcommon and written with the
// core ChangeKeyboardMapping request, which every device of the server follows: the keys keep
// their key codes and XKB names, only the symbols they carry change, as with a real layout
// switch. An exception when the display or the layout cannot be had.
void set_keyboard_layout(std::string const& display, std::string const& layouts, unsigned active_group = 0);

// The key code of an XKB key name ("AB10") on `display`.
unsigned key_code(std::string const& display, std::string const& key_name);

}
