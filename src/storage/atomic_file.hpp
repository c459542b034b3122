#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sayo::storage {

// Replaces `path` with `bytes` so that a reader or a crash sees either the old file or the new
// one, never a mix: write a temp file beside it, fsync it, rename it over the target, fsync the
// directory. A failed write (disk full) leaves the old file untouched and removes the temp file.
std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view bytes, mode_t mode = 0600);

std::expected<std::string, std::string> read_file(std::filesystem::path const& path);

}
