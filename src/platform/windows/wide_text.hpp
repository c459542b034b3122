#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sayo::platform::win32 {

// UTF-16 from the system to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
// UTF-8 to UTF-16 for the system; invalid bytes become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// A folder as Windows tells folders apart: absolute, normalised, without a trailing separator
// and lower-cased, so that "C:\Sayo\" and "c:\sayo" give the same text.
std::wstring folder_identity(std::filesystem::path const& dir);

}
