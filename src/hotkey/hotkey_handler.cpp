/*
 * Turns presses and releases of the shortcut into start and stop calls on the dictation. The
 * handler reads the mode, chooses an action and spawns a coroutine on the executor, so the thread
 * that delivers the key event does not wait. In toggle mode the coroutine makes the final choice
 * from the state it finds when it runs. An exception that escapes it ends in the log.
 */
#include "hotkey/hotkey_handler.hpp"

#include "core/log.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "storage/config_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

namespace sayo::hotkey {

namespace asio = boost::asio;

namespace {

class PipelineControl final : public DictationControl {
public:
    explicit PipelineControl(std::shared_ptr<pipeline::PipelineHandle> pipeline) : m_pipeline(std::move(pipeline)) {}
    asio::awaitable<void> start() override { return m_pipeline->start(); }
    asio::awaitable<void> stop() override { return m_pipeline->stop(); }
    pipeline::PipelineState state() const override { return m_pipeline->state(); }
    pipeline::MicrophoneNotice microphone_notice() const override { return m_pipeline->microphone_notice(); }

private:
    std::shared_ptr<pipeline::PipelineHandle> m_pipeline;
};

constexpr std::string_view toggle_mode = "toggle";

// The parameters are taken by value because the coroutine can outlive the call that spawned it;
// its own shared pointer keeps the dictation alive until it ends.
asio::awaitable<void> run(std::shared_ptr<DictationControl> dictation, HotkeyAction action, bool toggle)
{
    // Reading the state here rather than at the key event lets a press take account of what
    // happened while its task was waiting to run.
    if (toggle)
        action = toggle_press_action(dictation->state());
    if (action == HotkeyAction::Start)
        co_await dictation->start();
    else if (action == HotkeyAction::Stop)
        co_await dictation->stop();
}

// start and stop report their failures as pipeline events; whatever still escapes is logged
// here, as nobody awaits these tasks.
void log_failure(std::exception_ptr failure)
{
    // The completion handler also runs after a success, then with a null pointer.
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& e) {
        log().error("Hotkey task failed: {}", e.what());
    } catch (...) {
        log().error("Hotkey task failed");
    }
}

}

std::shared_ptr<DictationControl> pipeline_control(std::shared_ptr<pipeline::PipelineHandle> pipeline)
{
    return std::make_shared<PipelineControl>(std::move(pipeline));
}

HotkeyAction toggle_press_action(pipeline::PipelineState state)
{
    return state == pipeline::PipelineState::Idle ? HotkeyAction::Start : HotkeyAction::Stop;
}

HotkeyHandler::HotkeyHandler(std::shared_ptr<storage::HotkeyModeCache> mode, std::shared_ptr<DictationControl> dictation,
    asio::any_io_executor executor)
    : m_mode(std::move(mode))
    , m_dictation(std::move(dictation))
    , m_executor(std::move(executor))
{
}

void HotkeyHandler::operator()(Shortcut const&, KeyEvent event) const
{
    // Without a mode cache, or with a mode other than "toggle", the shortcut works in hold mode.
    bool const toggle = m_mode && m_mode->get() == toggle_mode;
    HotkeyAction action = HotkeyAction::None;
    if (event == KeyEvent::Pressed)
        action = HotkeyAction::Start; // in toggle mode the task decides from the state it reads
    else if (!toggle)
        action = HotkeyAction::Stop;
    // A release in toggle mode ends here, since the press alone does the switching.
    if (action == HotkeyAction::None)
        return;
    asio::co_spawn(m_executor, run(m_dictation, action, toggle && event == KeyEvent::Pressed), log_failure);
}

}
