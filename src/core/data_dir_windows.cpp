// Windows: %SAYO_DATA_DIR%, else the user's roaming application data folder
// (%APPDATA%\com.nolvik.sayo). Environment values are read as UTF-16, so any path works.
#include "core/data_dir.hpp"

#include "core/path_text.hpp"

#include <fmt/format.h>
#include <shlobj.h>
#include <windows.h>

namespace sayo {

namespace {

// Reads a variable in two calls, the first only to learn the size. Unset and empty variables both
// give an empty string.
std::wstring environment(wchar_t const* name)
{
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring value(n, L'\0');
    // The first call counted the terminating null and this one does not, so the resize drops it:
    // the value "C:\x" gives 5, then 4.
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

std::filesystem::path roaming_app_data()
{
    PWSTR folder = nullptr;
    std::filesystem::path result;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder) == S_OK && folder != nullptr)
        result = folder;
    // The buffer has to be released whether or not the lookup succeeded; a null pointer is
    // accepted.
    CoTaskMemFree(folder);
    if (result.empty())
        result = environment(L"APPDATA");
    return result;
}

}

std::filesystem::path data_dir_path()
{
    if (auto dir = environment(L"SAYO_DATA_DIR"); !dir.empty())
        return dir;
    return roaming_app_data() / app_identifier;
}

std::expected<std::filesystem::path, std::string> ensure_data_dir()
{
    auto dir = data_dir_path();
    // When no base folder was found, the path is the bare identifier, which would create the
    // directory inside the current one.
    if (dir.empty() || dir == std::filesystem::path(app_identifier))
        return std::unexpected(std::string("Cannot find the application data folder (APPDATA is not set)"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The outcome is judged by whether the directory is there, and ec only chooses the wording.
    if (!std::filesystem::is_directory(dir))
        return std::unexpected(fmt::format("Failed to create data directory {}: {}", utf8_of(dir), ec ? ec.message() : "it is not a directory"));
    return dir;
}

}
