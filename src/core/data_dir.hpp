#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sayo {

inline constexpr char const* app_identifier = "com.nolvik.sayo";

// $SAYO_DATA_DIR, else $XDG_DATA_HOME/com.nolvik.sayo, else ~/.local/share/com.nolvik.sayo.
std::filesystem::path data_dir_path();

// The data directory, created with mode 0700 when missing.
std::expected<std::filesystem::path, std::string> ensure_data_dir();

}
