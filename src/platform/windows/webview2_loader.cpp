#include "platform/windows/webview2_loader.hpp"

#include "platform/windows/wide_text.hpp"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace sayo::platform::win32 {

namespace {

namespace wv = webview2;

// The first runtime with the released (1.0) interfaces declared in webview2.hpp.
constexpr std::array<unsigned, 4> oldest_runtime {86, 0, 616, 0};

std::optional<std::wstring> registry_text(HKEY root, wchar_t const* subkey, wchar_t const* name, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(512, L'\0');
    std::optional<std::wstring> result;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD bytes = DWORD((value.size() - 1) * sizeof(wchar_t));
        LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
        if (status == ERROR_MORE_DATA) {
            value.assign(bytes / sizeof(wchar_t) + 2, L'\0');
            continue;
        }
        if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            value.resize(bytes / sizeof(wchar_t));
            value.resize(wcsnlen(value.c_str(), value.size()));
            result = std::move(value);
        }
        break;
    }
    RegCloseKey(key);
    return result;
}

bool is_file(std::filesystem::path const& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The DLLs stay loaded: the environment and everything it creates live in them until the end.
std::expected<FARPROC, std::string> load_entry(std::filesystem::path const& dll, char const* name)
{
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        return std::unexpected(fmt::format("cannot load {} (Windows error {})", to_utf8(dll.wstring()), GetLastError()));
    FARPROC entry = GetProcAddress(module, name);
    if (entry == nullptr)
        return std::unexpected(fmt::format("{} has no {}", to_utf8(dll.wstring()), name));
    return entry;
}

}

std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text)
{
    std::array<unsigned, 4> parts {};
    std::size_t index = 0;
    unsigned long current = 0;
    bool digits = false;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            current = current * 10 + unsigned(c - L'0');
            if (current > 0xFFFFFF)
                return std::nullopt;
            digits = true;
        } else if (c == L'.' && digits && index < 3) {
            parts[index++] = unsigned(current);
            current = 0;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || index != 3)
        return std::nullopt;
    parts[3] = unsigned(current);
    return parts;
}

std::filesystem::path executable_dir()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

std::expected<WebView2Runtime, std::string> find_webview2_runtime(std::filesystem::path const& exe_dir)
{
    if (!exe_dir.empty()) {
        auto loader = exe_dir / L"WebView2Loader.dll";
        if (is_file(loader))
            return WebView2Runtime {WebView2Runtime::Entry::Loader, loader, {}};
    }
    std::string found_old;
    struct Place {
        HKEY root;
        REGSAM view;
    };
    for (auto [root, view] : {Place {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, Place {HKEY_CURRENT_USER, KEY_WOW64_32KEY}}) {
        auto folder = registry_text(root, webview2_client_state_key, L"EBWebView", view);
        if (!folder || folder->empty())
            continue;
        // The value is the runtime's folder; its last component is the version.
        std::filesystem::path base(*folder);
        if (!base.has_filename())
            base = base.parent_path();
        auto version_text = base.filename().wstring();
        auto version = parse_runtime_version(version_text);
        if (!version || *version < oldest_runtime) {
            found_old = to_utf8(version_text);
            continue;
        }
        auto dll = base / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        if (!is_file(dll))
            continue;
        return WebView2Runtime {WebView2Runtime::Entry::Installed, dll, to_utf8(version_text)};
    }
    if (!found_old.empty())
        return std::unexpected(fmt::format("the installed WebView2 runtime ({}) is older than 86.0.616; update it from {}", found_old, webview2_download_url));
    return std::unexpected(fmt::format("no WebView2 runtime is installed (nor WebView2Loader.dll beside sayo.exe); install it from {}", webview2_download_url));
}

HRESULT create_webview2_environment(WebView2Runtime const& runtime, std::filesystem::path const& user_data_folder,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    std::error_code ec;
    std::filesystem::create_directories(user_data_folder, ec);
    auto const folder = user_data_folder.wstring();
    if (runtime.entry == WebView2Runtime::Entry::Loader) {
        auto entry = load_entry(runtime.dll, "CreateCoreWebView2EnvironmentWithOptions");
        if (!entry)
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        auto create = reinterpret_cast<wv::CreateEnvironmentWithOptions>(reinterpret_cast<void*>(*entry));
        return create(nullptr, folder.c_str(), nullptr, handler);
    }
    auto entry = load_entry(runtime.dll, "CreateWebViewEnvironmentWithOptionsInternal");
    if (!entry)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    auto create = reinterpret_cast<wv::CreateEnvironmentInternal>(reinterpret_cast<void*>(*entry));
    // Forwarded to a runtime already running on the same profile, as the loader does.
    return create(true, 0, folder.c_str(), nullptr, handler);
}

}
