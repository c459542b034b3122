/*
 * Reads, writes and deletes one string value under the current user's Run key, so that Windows
 * starts the program at login. is_enabled and needs_rewrite both go through read_value, which
 * tells a missing value from a failed read. enable stores the string that command builds, and
 * needs_rewrite compares the stored text with that same string. The object keeps only the path and
 * the value name, so the registry is asked again at each call.
 */
#include "platform/windows/run_key.hpp"

#include "platform/windows/wide_text.hpp"

#include <fmt/format.h>
#include <optional>
#include <windows.h>

namespace sayo::platform::win32 {

namespace {

constexpr wchar_t const* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::filesystem::path running_executable()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and n equals the buffer size, so only n < size proves it
        // whole. Otherwise the buffer doubles: 260, 520, 1040 units.
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string error_text(std::string_view what, LSTATUS status)
{
    return fmt::format("{} failed (Windows error {})", what, status);
}

// The value's text, none when it does not exist.
std::expected<std::optional<std::wstring>, std::string> read_value(std::wstring const& name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    // Without a buffer this only asks for the size in bytes. RRF_NOEXPAND leaves %VAR% as stored
    // and must accompany RRF_RT_REG_EXPAND_SZ.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::optional<std::wstring> {};
    if (status != ERROR_SUCCESS)
        return std::unexpected(error_text("reading the Run key", status));
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value.data(), &bytes);
    if (status != ERROR_SUCCESS)
        return std::unexpected(error_text("reading the Run key", status));
    // Drops the terminator and the spare unit, which would otherwise make every comparison with
    // command() fail.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return std::optional<std::wstring> {std::move(value)};
}

}

RunKeyLoginItem::RunKeyLoginItem(std::filesystem::path executable, std::wstring value_name)
    : m_executable(executable.empty() ? running_executable() : std::move(executable))
    , m_value_name(std::move(value_name))
{
}

std::wstring RunKeyLoginItem::command() const
{
    // Windows paths cannot hold a quote, so quoting the whole path is enough.
    return L"\"" + m_executable.wstring() + L"\"";
}

std::expected<bool, std::string> RunKeyLoginItem::is_enabled()
{
    auto value = read_value(m_value_name);
    if (!value)
        return std::unexpected(value.error());
    return value->has_value();
}

bool RunKeyLoginItem::needs_rewrite()
{
    // A value left by a copy of Sayo that moved or was removed starts nothing at login.
    auto value = read_value(m_value_name);
    // A failed read and a missing value both give false: there is nothing known to be stale.
    return value && value->has_value() && **value != command();
}

std::expected<void, std::string> RunKeyLoginItem::enable()
{
    if (m_executable.empty())
        return std::unexpected(std::string("cannot start Sayo at login: the path of the program is unknown"));
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return std::unexpected(error_text("opening the Run key", status));
    auto value = command();
    // The size is in bytes and includes the terminator: a quoted path of 10 units is stored as 22
    // bytes.
    status = RegSetValueExW(key, m_value_name.c_str(), 0, REG_SZ, reinterpret_cast<BYTE const*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::unexpected(error_text("writing the Run key", status));
    return {};
}

std::expected<void, std::string> RunKeyLoginItem::disable()
{
    LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, m_value_name.c_str());
    // A value that is already gone counts as success, so disabling twice is no error.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return std::unexpected(error_text("removing the Run key value", status));
    return {};
}

}
