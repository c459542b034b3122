#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sayo::test {

// The user's own keyboard in a headless compositor: a virtual keyboard of the test (the session
// has no input devices) with a layout of its own, whose keys the test can hold down.
class SeatKeyboard {
public:
    // Connects through WAYLAND_DISPLAY; throws when the compositor offers no virtual keyboard.
    explicit SeatKeyboard(std::string const& layout);
    ~SeatKeyboard();
    SeatKeyboard(SeatKeyboard const&) = delete;
    SeatKeyboard& operator=(SeatKeyboard const&) = delete;

    // Presses (and keeps down) the left Control key, as a hand still on the hotkey would.
    void hold_control();
    void release_control();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
