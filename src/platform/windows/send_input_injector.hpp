#pragma once

#include "platform/input_injector.hpp"

namespace sayo::platform::win32 {

// Synthesised input through SendInput. Text goes as KEYEVENTF_UNICODE packets, independent of
// the keyboard layout; the keys of shortcuts go as virtual-key codes.
class SendInputInjector final : public InputInjector {
public:
    static std::expected<std::unique_ptr<InputInjector>, std::string> create();

    std::expected<void, std::string> text(std::string_view utf8) override;
    std::expected<void, std::string> key(Key key, KeyDirection direction) override;
};

}
