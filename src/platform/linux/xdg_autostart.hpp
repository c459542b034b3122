#pragma once

#include "app/login_item.hpp"

#include <filesystem>

namespace sayo::platform::linux_x11 {

// Start at login as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/com.nolvik.sayo.desktop"
// (~/.config when the variable is unset) whose Exec line starts this executable without arguments.
// An entry that says Hidden=true counts as absent, as session managers treat it.
class XdgAutostart final : public app::LoginItem {
public:
    // `executable` is the program the entry starts (the running one by default).
    explicit XdgAutostart(std::filesystem::path executable = {});

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;
    bool needs_rewrite() override;

    std::filesystem::path const& entry_path() const { return m_entry; }

private:
    std::filesystem::path m_entry;
    std::filesystem::path m_executable;
};

// The Exec value for a program path: quoted by the freedesktop.org desktop-entry rules, so spaces
// and quotes in the path survive.
std::string desktop_exec_value(std::filesystem::path const& program);

}
