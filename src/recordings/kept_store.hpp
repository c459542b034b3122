#pragma once

// Recordings of dictations that ended without delivered text, kept so that nothing the user said
// is lost: a 16 kHz mono WAV and a small JSON record beside it in "<data dir>/recordings/".
//
//     recordings/                       0700
//         20240501-120322-417-3fa9c1.wav   0600, the pipeline's samples in a 44-byte header
//         20240501-120322-417-3fa9c1.json  0600, {"id", "created_at", "duration_ms", "reason",
//                                          "code", "app_name", "app_type", "provider"}
//
// Both files are written atomically and fsynced, the WAV first: a record is listed only once its
// JSON is there, and a crash in between leaves a WAV that the next prune accounts for. The id is
// the UTC time of keeping (to the millisecond) and six random hex digits, so ids sort by age and
// are safe as file names; every id that comes from outside is checked against that form.

#include "storage/settings_store.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::recordings {

// The key beside "app_config" in "settings.json" that holds the bound.
inline constexpr char const* limits_key = "kept_recordings";
inline constexpr char const* directory_name = "recordings";

// How many kept recordings, and how many megabytes of them (1 MB = 1 000 000 bytes), are kept at
// most; past either bound the oldest go first. The newest one is never dropped.
struct KeptLimits {
    std::uint32_t max_count {20};
    std::uint32_t max_megabytes {200};

    static constexpr std::uint32_t count_range_max = 1000;
    static constexpr std::uint32_t megabytes_range_max = 100000;

    bool operator==(KeptLimits const&) const = default;
};

nlohmann::ordered_json to_json(KeptLimits const& limits);
// {"max_count": 1…1000, "max_megabytes": 1…100000}; absent members take the defaults.
std::expected<KeptLimits, std::string> decode_kept_limits(nlohmann::ordered_json const& value);
// The stored bound; the defaults when there is none or it does not decode (logged).
KeptLimits read_kept_limits(storage::SettingsStore const& store);
// Stores the bound; a failed save leaves the store in memory as the file still is.
std::expected<void, std::string> write_kept_limits(storage::SettingsStore& store, KeptLimits limits);

struct KeptRecording {
    std::string id;
    // Local time as the history writes it, "%Y-%m-%dT%H:%M:%S".
    std::string created_at;
    std::uint64_t duration_ms {0};
    // The display text of the error that ended the dictation.
    std::string reason;
    std::string app_name;
    std::string app_type;
    // The speech provider id the dictation used.
    std::string provider;
    // The code the windows were told with it ("stt_server_error", "output_failed",
    // "interrupted", …); a record written before codes were kept gets one read from its reason.
    std::string code {};

    bool operator==(KeptRecording const&) const = default;
};

nlohmann::ordered_json to_json(KeptRecording const& recording);

// What the pipeline knows of a failed dictation.
struct FailedDictation {
    std::span<std::uint8_t const> samples; // 16 kHz mono 16-bit little-endian
    std::string reason;
    std::string app_name;
    std::string app_type;
    std::string provider;
    // The code the windows were told; empty: read from the reason.
    std::string code {};
};

// The code of a failure told only by its display text (a record from before codes were kept):
// "Timeout after …" stt_timeout, "API error 503: …" stt_server_error, "Network error: Could not
// resolve host …" stt_host_not_found, "Output failed: …" output_failed, "Interrupted: …"
// interrupted, …; "unknown" when the text says nothing known.
std::string code_for_reason(std::string_view reason);

// The form of the ids this store makes: "YYYYMMDD-HHMMSS-mmm-xxxxxx", digits and lower-case hex.
bool is_kept_recording_id(std::string_view id);

// The kept recordings of one data directory. Holds only the directory's path: every operation
// works on the files, so the desktop application and a `sayo retry` beside it see the same set.
class KeptStore {
public:
    explicit KeptStore(std::filesystem::path data_dir) : m_dir(std::move(data_dir) / directory_name) {}

    // Writes the WAV and its record (both fsynced before this returns), then drops the oldest
    // recordings past `limits`.
    std::expected<KeptRecording, std::string> keep(FailedDictation const& dictation, KeptLimits limits);

    // Newest first. A record that is half written, unreadable or without its WAV is skipped with
    // a log line; a directory that does not exist yet is an empty list.
    std::expected<std::vector<KeptRecording>, std::string> list() const;
    std::expected<KeptRecording, std::string> find(std::string_view id) const;
    // The recording's samples (the WAV's data chunk).
    std::expected<std::vector<std::uint8_t>, std::string> samples(std::string_view id) const;
    // Removes the WAV and the record; an id with neither is an error.
    std::expected<void, std::string> remove(std::string_view id);

    // Held while a recording is being retried, by this process or another one (an advisory lock
    // on its record): a second retry of the same recording is refused instead of writing the
    // text to the history twice.
    class Claim {
    public:
        Claim(Claim&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
        Claim& operator=(Claim&&) = delete;
        Claim(Claim const&) = delete;
        ~Claim();

    private:
        friend class KeptStore;
        explicit Claim(int fd) : m_fd(fd) {}
        int m_fd;
    };
    std::expected<Claim, std::string> claim(std::string_view id) const;

    std::filesystem::path const& directory() const { return m_dir; }

private:
    std::expected<void, std::string> ensure_directory() const;
    // Drops the oldest recordings past `limits`, never `keep_id`; removes temp files of writes
    // that a crash interrupted.
    void prune(KeptLimits limits, std::string const& keep_id);

    std::filesystem::path m_dir;
};

}
