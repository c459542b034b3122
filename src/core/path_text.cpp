/*
 * Converts between UTF-8 text and file system paths, through UTF-16 on Windows and by plain
 * copying elsewhere.
 */
#include "core/path_text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sayo {

#ifdef _WIN32
std::filesystem::path path_from_utf8(std::string_view utf8)
{
    // The conversion call treats a length of zero as an error, so empty text is answered first.
    if (utf8.empty())
        return {};
    // This call only measures. As the length is passed explicitly, no terminator is counted and n
    // is the exact size.
    int const n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return std::filesystem::path(std::move(wide));
}

std::string utf8_of(std::filesystem::path const& path)
{
    std::wstring const& wide = path.native();
    if (wide.empty())
        return {};
    // For CP_UTF8 the last two arguments must be null.
    int const n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}
#else
std::filesystem::path path_from_utf8(std::string_view utf8)
{
    return std::filesystem::path(std::string(utf8));
}

std::string utf8_of(std::filesystem::path const& path)
{
    return path.string();
}
#endif

}
