#pragma once

#include <cstddef>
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

// The whole content of the regular file `path`. A directory, FIFO or device is refused (a FIFO
// would block and /dev/zero never ends), and so is a file larger than `max_bytes`.
inline constexpr std::size_t default_max_file_bytes = std::size_t {16} << 20;
std::expected<std::string, std::string> read_file(std::filesystem::path const& path, std::size_t max_bytes = default_max_file_bytes);

}
