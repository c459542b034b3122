#pragma once

#include "platform/input_injector.hpp"

#include <memory>

extern "C" {
#include <xdo.h>
}

namespace sayo::platform::linux_x11 {

// Synthesised input through libxdo (XTest underneath) on its own X connection. Text of any
// script is typed whatever the keyboard layout: a character the layout lacks is bound to a
// spare keycode for the moment it is typed.
class XdoInjector final : public InputInjector {
public:
    static std::expected<std::unique_ptr<InputInjector>, std::string> create();

    std::expected<void, std::string> text(std::string_view utf8) override;
    std::expected<void, std::string> key(Key key, KeyDirection direction) override;

private:
    struct Free {
        void operator()(xdo_t* xdo) const { xdo_free(xdo); }
    };
    explicit XdoInjector(xdo_t* xdo) : m_xdo(xdo) {}

    std::unique_ptr<xdo_t, Free> m_xdo;
};

}
