#pragma once

#include "hotkey/dictation_control.hpp"
#include "hotkey/hotkey_service.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string_view>

namespace sayo::storage {
class HotkeyModeCache;
}

namespace sayo::hotkey {

enum class HotkeyAction : std::uint8_t { None, Start, Stop };

// What a press means in toggle mode for the pipeline's current state: start when idle, stop in
// every other state (also while transcribing, polishing or outputting).
HotkeyAction toggle_press_action(pipeline::PipelineState state);

// The shortcut's handler. Reads the mode at every event (so a changed `hotkey_mode` applies
// at once) and never waits for the pipeline: each start or stop is a task of its own on the
// runtime, and the pipeline orders them. Presses are not debounced; the pipeline's own guards
// decide what a press means in the current state.
class HotkeyHandler {
public:
    HotkeyHandler(std::shared_ptr<storage::HotkeyModeCache> mode, std::shared_ptr<DictationControl> dictation,
        boost::asio::any_io_executor executor);

    void operator()(Shortcut const& shortcut, KeyEvent event) const;

private:
    std::shared_ptr<storage::HotkeyModeCache> m_mode;
    std::shared_ptr<DictationControl> m_dictation;
    boost::asio::any_io_executor m_executor;
};

}
