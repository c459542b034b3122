#include "platform/linux/xdg_autostart.hpp"

#include "core/data_dir.hpp"
#include "storage/atomic_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sayo::platform::linux_x11 {

namespace {

std::filesystem::path config_home()
{
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return xdg;
    char const* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/") / ".config";
}

std::filesystem::path running_executable()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("sayo") : exe;
}

}

std::string desktop_exec_value(std::filesystem::path const& program)
{
    // Inside double quotes, `"`, `` ` ``, `$` and `\` are escaped with a backslash; the value as a
    // whole then goes through the string escaping of the file format, which doubles each `\`.
    // A `%` starts a field code in this key, so it is written `%%`.
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        else if (c == '\\')
            quoted += "\\\\\\";
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

XdgAutostart::XdgAutostart(std::filesystem::path executable)
    : m_entry(config_home() / "autostart" / fmt::format("{}.desktop", app_identifier))
    , m_executable(executable.empty() ? running_executable() : std::move(executable))
{
}

std::expected<bool, std::string> XdgAutostart::is_enabled()
{
    std::error_code ec;
    if (!std::filesystem::exists(m_entry, ec))
        return ec ? std::expected<bool, std::string>(std::unexpected(ec.message())) : false;
    std::ifstream in(m_entry);
    if (!in)
        return std::unexpected(fmt::format("cannot read {}", m_entry.string()));
    std::string line;
    while (std::getline(in, line))
        if (line == "Hidden=true")
            return false;
    return true;
}

bool XdgAutostart::needs_rewrite()
{
    // An entry left by a copy of Sayo that moved or was removed starts nothing at login.
    std::ifstream in(m_entry);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Exec="))
            return line != "Exec=" + desktop_exec_value(m_executable);
    return false;
}

std::expected<void, std::string> XdgAutostart::enable()
{
    // A line break or another control character in the path would end the value early.
    for (unsigned char c : m_executable.string())
        if (c < 0x20 || c == 0x7f)
            return std::unexpected(fmt::format("cannot start {} at login: its path holds a control character", m_executable.string()));
    std::error_code ec;
    std::filesystem::create_directories(m_entry.parent_path(), ec);
    if (ec)
        return std::unexpected(fmt::format("cannot create {}: {}", m_entry.parent_path().string(), ec.message()));
    auto content = fmt::format("[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Sayo\n"
                               "Comment=Voice input\n"
                               "Exec={}\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n",
        desktop_exec_value(m_executable));
    if (auto written = storage::write_file_atomically(m_entry, content, 0644); !written)
        return std::unexpected(fmt::format("cannot write {}: {}", m_entry.string(), written.error()));
    return {};
}

std::expected<void, std::string> XdgAutostart::disable()
{
    std::error_code ec;
    std::filesystem::remove(m_entry, ec);
    if (ec)
        return std::unexpected(fmt::format("cannot remove {}: {}", m_entry.string(), ec.message()));
    return {};
}

}
