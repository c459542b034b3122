#include "platform/linux/xdo_injector.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace sayo::platform::linux_x11 {

namespace {

// Between the press and release of each typed character. A character missing from the layout
// is typed by remapping a spare keycode; the target must have read the new mapping before the
// next character remaps the same keycode, which this pause (libxdo's own default) gives it.
constexpr useconds_t typing_delay_us = 12000;

std::string keysym_name(Key key)
{
    switch (key.kind) {
    case Key::Kind::Shift: return "Shift_L";
    case Key::Kind::Return: return "Return";
    case Key::Kind::Control: return "Control_L";
    case Key::Kind::Character:
        break;
    }
    char32_t c = key.character;
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return std::string(1, static_cast<char>(c));
    // The Unicode keysym form ("U20AC"), for every other character.
    return fmt::format("U{:04X}", static_cast<std::uint32_t>(c));
}

}

std::expected<std::unique_ptr<InputInjector>, std::string> XdoInjector::create()
{
    char const* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return std::unexpected("no X display (DISPLAY is not set)");
    xdo_t* xdo = xdo_new(display);
    if (xdo == nullptr)
        return std::unexpected(fmt::format("cannot open X display {}", display));
    return std::unique_ptr<InputInjector>(new XdoInjector(xdo));
}

std::expected<void, std::string> XdoInjector::text(std::string_view utf8)
{
    std::string copy(utf8);
    if (xdo_enter_text_window(m_xdo.get(), CURRENTWINDOW, copy.c_str(), typing_delay_us) != XDO_SUCCESS)
        return std::unexpected("the X server did not take the synthesised key events");
    return {};
}

std::expected<void, std::string> XdoInjector::key(Key key, KeyDirection direction)
{
    auto name = keysym_name(key);
    int rc = XDO_SUCCESS;
    switch (direction) {
    case KeyDirection::Press:
        rc = xdo_send_keysequence_window_down(m_xdo.get(), CURRENTWINDOW, name.c_str(), 0);
        break;
    case KeyDirection::Release:
        rc = xdo_send_keysequence_window_up(m_xdo.get(), CURRENTWINDOW, name.c_str(), 0);
        break;
    case KeyDirection::Click:
        rc = xdo_send_keysequence_window(m_xdo.get(), CURRENTWINDOW, name.c_str(), typing_delay_us);
        break;
    }
    if (rc != XDO_SUCCESS)
        return std::unexpected(fmt::format("the X server did not take the key {}", name));
    return {};
}

}
