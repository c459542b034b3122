#pragma once

// What the WebView2 tests share: temporary folders and the fake runtime installed as the user's
// WebView2 runtime.
#include "platform/windows/webview2_loader.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <windows.h>

namespace sayo::test {

namespace fs = std::filesystem;
namespace win = sayo::platform::win32;


// The fake runtime the suite builds, beside the test executable.
inline fs::path fake_runtime_dll()
{
    return win::executable_dir() / L"fake_webview2.dll";
}

class Folder {
public:
    Folder()
    {
        static std::atomic<int> counter {0};
        m_path = fs::temp_directory_path() / fs::path(L"sayo-webview2-тест-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

inline void unregister_runtime()
{
    RegDeleteKeyExW(HKEY_CURRENT_USER, win::webview2_client_state_key, KEY_WOW64_32KEY, 0);
}

// The fake installed as the user's Evergreen runtime of `version` under `root`, as the runtime's
// installer registers it; unregistered at the end.
class RegisteredRuntime {
public:
    RegisteredRuntime(fs::path const& root, std::wstring const& version)
    {
        auto folder = root / version;
        fs::create_directories(folder / L"EBWebView" / L"x64");
        fs::copy_file(fake_runtime_dll(), folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, win::webview2_client_state_key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
        auto text = folder.wstring();
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<BYTE const*>(text.c_str()), DWORD((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~RegisteredRuntime() { unregister_runtime(); }
};

}
