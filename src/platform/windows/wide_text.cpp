/*
 * Converts text between UTF-8 and UTF-16 and reduces folder paths to one comparable spelling. Both
 * conversions ask for the length first, then fill a string of exactly that size.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace sayo::platform::win32 {

// Without WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS both conversions replace what they cannot
// convert with U+FFFD instead of failing, which is what every caller here wants.
std::string to_utf8(std::wstring_view wide)
{
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring to_wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring folder_identity(std::filesystem::path const& dir)
{
    std::error_code ec;
    auto identity = std::filesystem::absolute(dir, ec).lexically_normal().wstring();
    // Stops at three units so that a drive root keeps its separator: "C:\Sayo\" loses its last
    // one, while "C:\" stays as it is.
    while (identity.size() > 3 && (identity.back() == L'\\' || identity.back() == L'/'))
        identity.pop_back();
    CharLowerBuffW(identity.data(), static_cast<DWORD>(identity.size()));
    return identity;
}

}
