#pragma once

#include <expected>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace sayo {

inline constexpr char const* app_identifier = "com.nolvik.sayo";

// $SAYO_DATA_DIR, else $XDG_DATA_HOME/com.nolvik.sayo, else ~/.local/share/com.nolvik.sayo.
std::filesystem::path data_dir_path();

// The data directory, created with mode 0700 when missing. A directory that was there before
// keeps its own mode, but what lies directly inside it is made private (files 0600, folders
// 0700; what earlier versions, or libraries under a looser umask, left readable by others).
std::expected<std::filesystem::path, std::string> ensure_data_dir();

#ifndef _WIN32
// Takes group and other permissions off every file and folder of this user directly inside
// `dir` (symbolic links are left alone). Failures are skipped: the caller goes on.
void make_entries_private(std::filesystem::path const& dir);

// Makes whatever this process creates from now on this user's alone (umask 077), and remembers
// the mask it was started with: the programs it starts (the browser, itself again on a restart)
// get that one back, or every file they save would be private too.
void keep_created_files_private();
// The mask this process was started with; the current one before keep_created_files_private.
mode_t user_umask();
#endif

}
