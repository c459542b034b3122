#pragma once

// The models the settings offer for local speech recognition, and their download.
//
// The catalogue: tiny, base and small, each multilingual and English-only (".en"), the ggml files
// whisper.cpp publishes, with their SHA-1 checksums. They are fetched from
// `$SAYO_WHISPER_MODELS_URL/ggml-ID.bin` (default: whisper.cpp's model repository) into
// `<data dir>/models/`.
//
// A download writes `FILE.part` beside the destination and resumes it (an HTTP range request) when
// one is there, in a later call or after a connection that broke off (up to three attempts per
// call, each one resuming). The finished file is checked against the checksum; only a file that
// matches is renamed to its final name, so nothing half written or corrupt ever passes for a model.
// A mismatch removes the part file. Errors are Config errors that say what to do: the network is
// unreachable or stalled (the part stays for a resume), the disk is full (with the space
// needed), the server refused (its status), the checksum does not match.

#include "core/app_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace sayo::stt {

struct CatalogueModel {
    std::string id;         // "tiny", "tiny.en", "base", …
    std::string sha1;       // of the whole file, lowercase hex
    std::uint64_t size;     // approximate size in bytes, for the settings and the free-space check
    bool english_only;
};

std::span<CatalogueModel const> model_catalogue();
CatalogueModel const* find_catalogue_model(std::string_view id);

// "ggml-ID.bin"
std::string model_file_name(CatalogueModel const& model);
// The download URL: $SAYO_WHISPER_MODELS_URL (an origin plus path, no trailing slash needed) or
// the public repository, then "/ggml-ID.bin".
std::string model_url(CatalogueModel const& model);
// <data dir>/models
std::filesystem::path models_dir(std::filesystem::path const& data_dir);

struct DownloadProgress {
    std::uint64_t received {0};            // bytes of the file on disk so far (resumed part included)
    std::optional<std::uint64_t> total;    // the whole file, once the server said
};

struct DownloadRequest {
    std::string url;
    std::filesystem::path destination;
    // Lowercase hex SHA-1 the finished file must have; empty: not checked.
    std::string sha1;
    // Bytes the file will take, for the free-space check before starting; 0: not checked.
    std::uint64_t expected_size {0};
    // Called on the downloading thread, at most every 100 ms and once at the end.
    std::function<void(DownloadProgress const&)> on_progress;
    // Polled during the transfer and the checksum pass (the user's Cancel, the process quitting):
    // true ends the download as cancelled, its part kept for a resume.
    std::function<bool()> cancelled;
    // A connection slower than `min_speed` bytes a second for `stall_limit` (one that moves no
    // byte, or trickles) counts as dead.
    std::chrono::seconds stall_limit {30};
    std::uint32_t min_speed {1024};
    std::chrono::seconds connect_limit {15};
};

// Blocking; run it on the blocking pool. The destination's directory is created. One process
// at a time downloads a file: another one finds its part file locked and is refused ("already
// being downloaded"). The part file is flushed to the disk before the checksum, and a failure
// there is a write error like any other.
std::expected<std::filesystem::path, AppError> download_model(DownloadRequest const& request);

// The lowercase hex SHA-1 of a file; `cancelled` (when set) is polled between megabytes and
// ends the pass with the error "cancelled".
std::expected<std::string, std::string> file_sha1(std::filesystem::path const& file, std::function<bool()> const& cancelled = {});

}
