#pragma once

#include "app/login_item.hpp"

#include <filesystem>
#include <string>

namespace sayo::platform::win32 {

// Start at login as a value of the current user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), named "com.nolvik.sayo", whose command
// is this executable's quoted path without arguments.
class RunKeyLoginItem final : public app::LoginItem {
public:
    // `executable` is the program the value starts (the running one by default); `value_name`
    // names the value (tests use their own).
    explicit RunKeyLoginItem(std::filesystem::path executable = {}, std::wstring value_name = L"com.nolvik.sayo");

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;
    bool needs_rewrite() override;

    // The command the value holds when enabled: "\"C:\\path\\sayo.exe\"".
    std::wstring command() const;

private:
    std::filesystem::path m_executable;
    std::wstring m_value_name;
};

}
