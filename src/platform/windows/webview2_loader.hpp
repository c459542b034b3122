#pragma once

#include "platform/windows/webview2.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::platform::win32 {

// Where the WebView2 environment comes from.
struct WebView2Runtime {
    enum class Entry : std::uint8_t {
        // WebView2Loader.dll beside the executable: its documented
        // CreateCoreWebView2EnvironmentWithOptions.
        Loader,
        // The installed Evergreen runtime found through the registry, without the loader: its
        // EmbeddedBrowserWebView.dll and that DLL's CreateWebViewEnvironmentWithOptionsInternal.
        // Neither the registry value nor the export is documented by Microsoft (the loader does
        // the same internally); they are what open WebView2 loaders rely on.
        Installed,
    };
    Entry entry {Entry::Loader};
    std::filesystem::path dll;
    // The runtime's version for Installed ("130.0.2849.80"); empty for Loader.
    std::string version;
};

// The registry key holding the installed runtime's folder (value "EBWebView"), read in the
// machine's 32-bit view, then the user's.
inline constexpr wchar_t const* webview2_client_state_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Where users get the runtime when none is installed.
inline constexpr char const* webview2_download_url = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// Finds the runtime: WebView2Loader.dll in `exe_dir` when present, else the installed runtime of
// at least version 86.0.616 (the first with the released interfaces). The error says what was
// looked for.
std::expected<WebView2Runtime, std::string> find_webview2_runtime(std::filesystem::path const& exe_dir);

// Loads the runtime's DLL (kept loaded for the process's life) and starts creating an
// environment whose profile lives in `user_data_folder`; `handler` gets the result. Needs COM
// initialised single-threaded on this thread, whose message loop the runtime calls back on.
HRESULT create_webview2_environment(WebView2Runtime const& runtime, std::filesystem::path const& user_data_folder,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// "a.b.c.d" with four numbers, compared number by number; nullopt for anything else.
std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text);

// The folder of the running executable.
std::filesystem::path executable_dir();

}
