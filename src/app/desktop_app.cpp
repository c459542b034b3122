/*
 * Passes the program's events to both windows and its tray, restart and login calls to the objects
 * that carry them out. The tray pointer and the main page's saved state each have their own mutex,
 * so they can be set on one thread and read on another. reconcile_login_item() stands apart and
 * brings the login entry in line with the setting.
 */
#include "app/desktop_app.hpp"

#include "core/log.hpp"

namespace sayo::app {

std::optional<WindowLabel> parse_window_label(std::string_view label)
{
    if (label == "main")
        return WindowLabel::Main;
    if (label == "capsule")
        return WindowLabel::Capsule;
    return std::nullopt;
}

std::string_view label_name(WindowLabel label)
{
    // Whatever is not Main is named "capsule", so a further label needs its own case here and in
    // parse_window_label().
    return label == WindowLabel::Main ? "main" : "capsule";
}

DesktopApp::DesktopApp(ShellHost& shell, std::unique_ptr<LoginItem> login_item)
    : m_shell(shell)
    , m_login_item(std::move(login_item))
{
}

void DesktopApp::emit(std::string_view event, nlohmann::ordered_json const& payload)
{
    // The level meter's twenty updates a second would drown the rest, and what the user said
    // stays out of the log: of the text events only their size is noted.
    if (event == "stt:partial" || event == "stt:final" || event == "llm:chunk")
        log().debug("event {} ({} bytes)", event, payload.is_string() ? payload.get_ref<std::string const&>().size() : payload.dump().size());
    else if (event != "audio:volume")
        log().debug("event {} {}", event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    m_shell.emit_to(WindowLabel::Main, event, payload);
    m_shell.emit_to(WindowLabel::Capsule, event, payload);
    // Only the text "idle" counts as rest; any other state text means busy.
    if (m_rest_trim && event == "pipeline:state" && payload.is_string())
        payload.get_ref<std::string const&>() == "idle" ? m_rest_trim->idle() : m_rest_trim->busy();
}

void DesktopApp::set_tray_tooltip(std::string const& text)
{
    std::shared_ptr<TrayHost> tray;
    {
        // The lock covers only the copying of the pointer. The call below runs without it, so a
        // tray that calls back in here cannot deadlock, and the copy keeps the tray alive if
        // set_tray() replaces it meanwhile.
        std::lock_guard lock(m_tray_mutex);
        tray = m_tray;
    }
    if (tray)
        tray->set_tooltip(text);
}

void DesktopApp::refresh_tray_labels()
{
    std::shared_ptr<TrayHost> tray;
    {
        std::lock_guard lock(m_tray_mutex);
        tray = m_tray;
    }
    if (tray)
        tray->refresh();
}

void DesktopApp::restart()
{
    log().info("Restarting");
    m_shell.restart();
}

std::expected<void, std::string> DesktopApp::set_login_item(bool enabled)
{
    return m_login_item->set(enabled);
}

void DesktopApp::keep_main_page_state(nlohmann::ordered_json state)
{
    std::lock_guard lock(m_page_state_mutex);
    m_main_page_state = std::move(state);
}

nlohmann::ordered_json DesktopApp::main_page_state()
{
    std::lock_guard lock(m_page_state_mutex);
    return m_main_page_state;
}

void DesktopApp::set_tray(std::unique_ptr<TrayHost> tray)
{
    std::lock_guard lock(m_tray_mutex);
    m_tray = std::move(tray);
}

void reconcile_login_item(LoginItem& item, bool auto_start)
{
    auto present = item.is_enabled();
    // Starts out as success, so nothing is logged when neither branch applies. If the entry's
    // state cannot be read, enabling is still tried, but disabling is not.
    std::expected<void, std::string> changed;
    if (auto_start && (!present || !*present || item.needs_rewrite()))
        changed = item.enable();
    else if (!auto_start && present && *present)
        changed = item.disable();
    if (!changed)
        log().debug("start at login could not be changed: {}", changed.error());
}

}
