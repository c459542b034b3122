#pragma once

#include "app/login_item.hpp"
#include "app/rest_trim.hpp"
#include "app/shell_host.hpp"
#include "app/tray_host.hpp"
#include "commands/desktop_control.hpp"
#include "core/app_handle.hpp"

#include <memory>
#include <mutex>

namespace sayo::app {

// The application handle of the desktop application: events go to both pages through the
// shell, tray calls to the tray once one is installed, restart and start at login to the shell
// and the login item.
class DesktopApp final : public AppHandle, public commands::DesktopControl {
public:
    DesktopApp(ShellHost& shell, std::unique_ptr<LoginItem> login_item);

    void emit(std::string_view event, nlohmann::ordered_json const& payload) override;
    void set_tray_tooltip(std::string const& text) override;
    void refresh_tray_labels() override;
    ManagedState const& state() const override { return m_state; }
    ManagedState& mutable_state() { return m_state; }

    void restart() override;
    std::expected<void, std::string> set_login_item(bool enabled) override;
    void keep_main_page_state(nlohmann::ordered_json state) override;
    nlohmann::ordered_json main_page_state() override;

    // Installs the tray once it exists; until then tray calls do nothing.
    void set_tray(std::unique_ptr<TrayHost> tray);
    ShellHost& shell() { return m_shell; }
    LoginItem& login_item() { return *m_login_item; }
    // Set once during the setup, before the pipeline exists: the pipeline's state events then
    // tell it when the program comes to rest.
    void set_rest_trim(std::shared_ptr<RestTrim> trim) { m_rest_trim = std::move(trim); }
    RestTrim* rest_trim() const { return m_rest_trim.get(); }

private:
    ShellHost& m_shell;
    std::unique_ptr<LoginItem> m_login_item;
    ManagedState m_state;
    std::mutex m_tray_mutex;
    std::shared_ptr<TrayHost> m_tray;
    std::shared_ptr<RestTrim> m_rest_trim;
    std::mutex m_page_state_mutex;
    nlohmann::ordered_json m_main_page_state;
};

}
