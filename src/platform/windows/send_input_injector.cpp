#include "platform/windows/send_input_injector.hpp"

#include "platform/windows/wide_text.hpp"

#include <string>
#include <vector>
#include <windows.h>

namespace sayo::platform::win32 {

namespace {

INPUT unicode_event(wchar_t unit, bool up)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = 0;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return input;
}

INPUT virtual_key_event(WORD vk, bool up)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

std::expected<void, std::string> send(std::vector<INPUT>& inputs)
{
    if (inputs.empty())
        return {};
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // SendInput reports a refusal (for example by a higher-integrity foreground window, UIPI)
    // only as a short count.
    if (sent != inputs.size())
        return std::unexpected("SendInput was blocked (error " + std::to_string(GetLastError()) + ")");
    return {};
}

std::expected<WORD, std::string> virtual_key(Key key)
{
    switch (key.kind) {
    case Key::Kind::Shift: return WORD {VK_SHIFT};
    case Key::Kind::Return: return WORD {VK_RETURN};
    case Key::Kind::Control: return WORD {VK_CONTROL};
    case Key::Kind::Character:
        break;
    }
    // The letter keys of shortcuts (Ctrl+V, Ctrl+C) by their virtual key, which names the key
    // whatever the active layout types with it: VkKeyScanW('v') finds no key under a Cyrillic
    // layout.
    if (key.character >= U'a' && key.character <= U'z')
        return static_cast<WORD>('A' + (key.character - U'a'));
    if (key.character >= U'A' && key.character <= U'Z')
        return static_cast<WORD>(key.character);
    if (key.character > 0xFFFF)
        return std::unexpected("no key for the character");
    SHORT scan = VkKeyScanW(static_cast<WCHAR>(key.character));
    if (scan == -1)
        return std::unexpected("no key for the character in the current layout");
    return static_cast<WORD>(LOBYTE(scan));
}

}

std::expected<std::unique_ptr<InputInjector>, std::string> SendInputInjector::create()
{
    return std::unique_ptr<InputInjector>(new SendInputInjector());
}

std::expected<void, std::string> SendInputInjector::text(std::string_view utf8)
{
    // Whole code points: both halves of a surrogate pair go in the same SendInput call, so no
    // other input can land between them.
    std::wstring wide = to_wide(utf8);
    std::vector<INPUT> inputs;
    inputs.reserve(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wchar_t unit = wide[i];
        bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
        inputs.push_back(unicode_event(unit, false));
        inputs.push_back(unicode_event(unit, true));
        if (pair) {
            inputs.push_back(unicode_event(wide[i + 1], false));
            inputs.push_back(unicode_event(wide[i + 1], true));
            ++i;
        }
    }
    return send(inputs);
}

std::expected<void, std::string> SendInputInjector::key(Key key, KeyDirection direction)
{
    auto vk = virtual_key(key);
    if (!vk)
        return std::unexpected(vk.error());
    std::vector<INPUT> inputs;
    if (direction != KeyDirection::Release)
        inputs.push_back(virtual_key_event(*vk, false));
    if (direction != KeyDirection::Press)
        inputs.push_back(virtual_key_event(*vk, true));
    return send(inputs);
}

}
