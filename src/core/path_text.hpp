#pragma once

// Paths and the application's UTF-8 text. A std::filesystem::path made from a std::string, or
// turned into one with string(), goes through the C library's locale on Windows, which is not
// UTF-8 there: a name outside Latin-1 would come out garbled or throw. Text becomes a path, and
// a path becomes text, through these two only; on Linux they are the plain conversions.

#include <filesystem>
#include <string>
#include <string_view>

namespace sayo {

// Invalid UTF-8 becomes U+FFFD on Windows.
std::filesystem::path path_from_utf8(std::string_view utf8);
// An unpaired surrogate in a Windows name becomes U+FFFD.
std::string utf8_of(std::filesystem::path const& path);

}
