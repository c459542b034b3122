/*
 * Connects the tray icon to the main window, the dictation and the saved settings. Icon events
 * arrive as row identifiers and become window calls, a coroutine on the runtime or a job on its
 * blocking pool. In the other direction, refresh posts to the toolkit's thread, where the menu,
 * image and tooltip are rebuilt from the current state. The icon and the tooltip's base text are
 * shared between threads and guarded by one mutex, which is not held while state is gathered.
 */
#include "app/tray.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "hotkey/dictation_control.hpp"
#include "storage/config_manager.hpp"
#include "storage/settings_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace sayo::app {

namespace {

// Completion handler for co_spawn, which passes a null pointer when the coroutine ended normally.
// Without it an exception from starting or stopping a dictation would leave no trace in the log.
void log_task_failure(std::exception_ptr failure)
{
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& e) {
        log().error("Tray task failed: {}", e.what());
    } catch (...) {
        log().error("Tray task failed");
    }
}

}

Tray::Tray(AppHandle& app, TrayWindows windows, std::shared_ptr<hotkey::DictationControl> dictation)
    : m_app(app)
    , m_windows(std::move(windows))
    , m_dictation(std::move(dictation))
{
}

std::expected<std::shared_ptr<Tray>, std::string> Tray::create(AppHandle& app, IconFactory make_icon, TrayWindows windows,
    std::shared_ptr<hotkey::DictationControl> dictation)
{
    std::shared_ptr<Tray> tray(new Tray(app, std::move(windows), std::move(dictation)));
    // The icon keeps these callbacks and the tray keeps the icon, so a shared pointer here would
    // form a cycle and neither would be freed.
    std::weak_ptr<Tray> weak = tray;
    TrayIconEvents events {
        [weak](std::string const& id) {
            if (auto t = weak.lock())
                t->menu_selected(id);
        },
        [weak] {
            if (auto t = weak.lock())
                t->activated();
        },
    };
    auto icon = make_icon(std::move(events));
    if (!icon)
        return std::unexpected(icon.error());
    // The first menu takes auto-hide from the loaded configuration, or off without one; later
    // refreshes read the saved record through current_state instead.
    bool const auto_hide = app.state().config ? app.state().config->get_without_secrets().capsule_auto_hide : false;
    (*icon)->set_menu(tray_menu({false, true, auto_hide}, tray_language(tray->saved_app_config())));
    (*icon)->set_tooltip(tray->tooltip_text());
    // The icon is stored last, once its menu and tooltip are set. Until then refresh finds no icon
    // and returns.
    std::lock_guard lock(tray->m_icon_mutex);
    tray->m_icon = std::move(*icon);
    return tray;
}

std::optional<nlohmann::ordered_json> Tray::saved_app_config() const
{
    // An empty result is not an error for the callers: tray_language then picks Russian, and
    // saved_capsule_auto_hide picks on.
    if (!m_app.state().stores)
        return std::nullopt;
    auto store = m_app.state().stores->open(storage::settings_file_name);
    if (!store)
        return std::nullopt;
    return (*store)->get(storage::app_config_key);
}

TrayMenuState Tray::current_state()
{
    TrayMenuState state;
    state.recording = m_dictation && m_dictation->state() == pipeline::PipelineState::Recording;
    state.window_visible = m_windows.main_window_visible && m_windows.main_window_visible().value_or(false);
    state.capsule_auto_hide = saved_capsule_auto_hide(saved_app_config());
    return state;
}

void Tray::refresh()
{
    std::shared_ptr<TrayIcon> icon;
    {
        std::lock_guard lock(m_icon_mutex);
        // Copying the pointer keeps the icon alive for the post below without holding the mutex
        // during the call.
        icon = m_icon;
    }
    if (!icon)
        return; // start-up has not stored the tray yet
    // The state is read when the posted work runs, not now, because the window callbacks belong to
    // the UI thread. The weak pointer lets the tray go away in the meantime.
    icon->post([weak = weak_from_this()] {
        if (auto t = weak.lock())
            t->refresh_now();
    });
}

void Tray::refresh_now()
{
    // State, menu and tooltip are all computed before the lock: tooltip_text takes m_icon_mutex
    // itself, and locking a std::mutex twice on one thread is undefined behaviour.
    auto const state = current_state();
    auto menu = tray_menu(state, tray_language(saved_app_config()));
    auto tooltip = tooltip_text();
    std::lock_guard lock(m_icon_mutex);
    if (!m_icon)
        return;
    m_icon->set_menu(std::move(menu));
    m_icon->set_image(state.recording ? TrayImage::Recording : TrayImage::Idle);
    m_icon->set_tooltip(std::move(tooltip));
}

std::string Tray::tooltip_text()
{
    std::string base;
    {
        std::lock_guard lock(m_icon_mutex);
        base = m_tooltip_base;
    }
    std::optional<hotkey::HotkeyStatus> hotkey;
    if (auto const& board = m_app.state().hotkey_status)
        hotkey = board->get();
    auto const microphone = m_dictation ? m_dictation->microphone_notice() : pipeline::MicrophoneNotice::None;
    return tray_tooltip_text(base, hotkey, tray_language(saved_app_config()), microphone);
}

void Tray::set_tooltip(std::string const& text)
{
    {
        std::lock_guard lock(m_icon_mutex);
        // The base is kept even while there is no icon, so a later tooltip_text builds on it. The
        // hotkey and microphone lines are added afresh each time and never stored in the base.
        m_tooltip_base = text;
    }
    auto full = tooltip_text();
    std::lock_guard lock(m_icon_mutex);
    if (m_icon)
        m_icon->set_tooltip(std::move(full));
}

void Tray::menu_selected(std::string const& id)
{
    if (id == "quit") {
        if (m_windows.quit)
            m_windows.quit();
    } else if (id == "show_hide") {
        auto visible = m_windows.main_window_visible ? m_windows.main_window_visible() : std::nullopt;
        // No value means there is no window to act on, whereas false means a hidden window that
        // can be shown.
        if (!visible)
            return; // the shell offers no main window at all
        if (*visible) {
            m_windows.hide_main_window();
            refresh();
        } else {
            show_main_window({});
        }
    } else if (id == "record") {
        toggle_recording();
    } else if (id == "toggle_capsule_auto_hide") {
        toggle_capsule_auto_hide();
    } else if (id == "settings" || id == "history" || id == "about") {
        // The page receives the row's identifier with a prefix, so choosing "history" emits
        // "tray:history" before the window is shown.
        show_main_window("tray:" + id);
    }
}

void Tray::activated()
{
    show_main_window({});
}

void Tray::show_main_window(std::string_view event)
{
    if (!m_windows.main_window_visible || !m_windows.main_window_visible().has_value())
        return;
    if (!event.empty())
        m_app.emit(event, nullptr);
    m_windows.show_main_window();
    refresh();
}

void Tray::toggle_recording()
{
    auto const& runtime = m_app.state().runtime;
    if (!m_dictation || !runtime)
        return;
    // The tray only starts from Idle and only stops a recording; the later states run to their end.
    auto task = [](std::shared_ptr<hotkey::DictationControl> dictation) -> asio::awaitable<void> {
        // The state is read when the coroutine runs on the runtime's executor, so a state change
        // between the click and this point is respected.
        auto state = dictation->state();
        if (state == pipeline::PipelineState::Idle)
            co_await dictation->start();
        else if (state == pipeline::PipelineState::Recording)
            co_await dictation->stop();
    };
    // The dictation is passed as an argument so that the coroutine's frame owns a reference for as
    // long as it is suspended.
    asio::co_spawn(runtime->executor(), task(m_dictation), log_task_failure);
}

void Tray::toggle_capsule_auto_hide()
{
    auto const& state = m_app.state();
    if (!state.runtime || !m_windows.set_capsule_auto_hide)
        return;
    // The job captures the configuration and the callback instead of the tray, so it does not
    // depend on the tray still existing when it runs.
    asio::post(state.runtime->blocking_pool(), [config = state.config, apply = m_windows.set_capsule_auto_hide] {
        bool const enabled = config ? !config->get().capsule_auto_hide : true;
        if (auto r = apply(enabled); !r)
            log().error("Tray capsule visibility toggle failed: {}", r.error());
    });
}

}
