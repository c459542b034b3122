/*
 * Stores the audio of failed dictations as pairs of files, a WAV and a JSON record under one id,
 * so that they can be listed and transcribed again. The directory is the only index: list, find
 * and prune read it afresh at each call. keep writes the WAV, then the record, and then has prune
 * drop the oldest pairs beyond the limits, which come from the settings store. claim locks a
 * record for a retry and prune passes over a recording whose lock it cannot get. Ids begin with
 * the UTC time in fixed width, so sorting them as text sorts by age.
 */
#include "recordings/kept_store.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "audio/wav.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "storage/atomic_file.hpp"
#include "storage/history_store.hpp"
#include "storage/json_limits.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <random>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace sayo::recordings {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t sample_rate = 16000;
// Two bytes for a sample at 16000 samples a second make 32 bytes a millisecond, so 96,000 bytes
// are 3000 ms.
constexpr std::uint64_t bytes_per_ms = sample_rate * 2 / 1000;
// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t max_record_bytes = 64 * 1024;
// A temp file this old belongs to a write that a crash interrupted.
constexpr auto stale_temp_age = std::chrono::hours(1);

#ifdef _WIN32
// A record opened for its lock: every sharing mode, so that it can still be read, replaced and
// deleted while locked; the descriptor owns the handle.
int open_record(fs::path const& path)
{
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        auto const error = GetLastError();
        // Translated to errno because claim works the same way on both platforms: ENOENT becomes
        // "No kept recording", anything else a failure to open.
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    // Until this succeeds nothing else owns the handle, so a failure has to close it here.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

// Locks the record for this descriptor, without waiting; the lock goes with the handle. Byte
// range locks are mandatory on Windows, even for other handles of the same process: the lock
// takes one byte far past the end of any record, so that the record can still be read while
// it is held.
int lock_record(int fd)
{
    OVERLAPPED past_the_end {};
    past_the_end.Offset = MAXDWORD - 1;
    past_the_end.OffsetHigh = MAXDWORD;
    if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &past_the_end))
        return 0;
    // A lock held elsewhere is reported as EWOULDBLOCK, as flock does; claim tells "already being
    // transcribed" from a real failure by it.
    errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EIO;
    return -1;
}

std::tm utc_time(std::time_t seconds)
{
    // Microsoft's gmtime_s takes the result first and the time second, the reverse of gmtime_r.
    std::tm utc {};
    gmtime_s(&utc, &seconds);
    return utc;
}
#else
int open_record(fs::path const& path)
{
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock after this process has closed its own. O_NOFOLLOW makes the open fail when the
    // record is a symbolic link.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

int lock_record(int fd)
{
    // The lock belongs to this opening of the file, not to the process, so a claim and a prune in
    // the same process exclude each other too.
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

std::tm utc_time(std::time_t seconds)
{
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    return utc;
}
#endif

std::string json_quoted(std::string_view text)
{
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them. The quoted
    // text may come from a damaged record or be cut in the middle of a character, as check_id does
    // at 64 bytes.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Goes before an id from a caller is made into a path. An id of the right shape holds only digits,
// hyphens and the letters a to f, so it has no separator or dot and names a file directly in the
// directory.
std::expected<void, std::string> check_id(std::string_view id)
{
    if (!is_kept_recording_id(id))
        return std::unexpected(fmt::format("Invalid recording id {}: expected the form YYYYMMDD-HHMMSS-mmm-xxxxxx", json_quoted(id.substr(0, 64))));
    return {};
}

std::string new_id()
{
    // Seconds and milliseconds come from one reading of the clock. With two readings, 999 ms could
    // be paired with the second that follows.
    auto const now = std::chrono::system_clock::now();
    auto const seconds = std::chrono::system_clock::to_time_t(now);
    auto const millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // UTC does not step back when summer time ends, as local time does, so ids made across that
    // hour keep their order.
    std::tm const utc = utc_time(seconds);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    // One generator for each thread, seeded at its first use, so no lock is needed.
    thread_local std::mt19937 random {std::random_device {}()};
    // Padding keeps the width fixed: 42 ms becomes "042" and a random value of 0x1a2b becomes
    // "001a2b". The mask leaves 24 bits, which is six hex digits.
    return fmt::format("{}-{:03}-{:06x}", stamp, millis, random() & 0xFFFFFFu);
}

std::string_view as_text(std::span<std::uint8_t const> bytes)
{
    // A view of the same bytes without a copy, valid only as long as they are.
    return {reinterpret_cast<char const*>(bytes.data()), bytes.size()};
}

// Fails at the first member that is missing or of the wrong type and names it in the error. Only
// `code` may be absent.
std::expected<KeptRecording, std::string> decode_record(Json const& value, std::string_view expected_id)
{
    if (!value.is_object())
        return std::unexpected(std::string("not a JSON object"));
    KeptRecording r;
    auto text = [&](char const* name, std::string& out) -> std::expected<void, std::string> {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::unexpected(fmt::format("`{}` is missing or not a text", name));
        out = it->get<std::string>();
        return {};
    };
    for (auto [name, field] : {std::pair {"id", &r.id}, {"created_at", &r.created_at}, {"reason", &r.reason}, {"app_name", &r.app_name},
             {"app_type", &r.app_type}, {"provider", &r.provider}})
        if (auto ok = text(name, *field); !ok)
            return std::unexpected(ok.error());
    auto duration = value.find("duration_ms");
    // A negative number or a fraction such as 1.5 is refused here, before it is read as an
    // unsigned value.
    if (duration == value.end() || !duration->is_number_unsigned())
        return std::unexpected(std::string("`duration_ms` is missing or not a whole number"));
    r.duration_ms = duration->get<std::uint64_t>();
    auto code = value.find("code");
    // A record without a usable code gets one from its reason, so older records still load.
    if (code != value.end() && code->is_string() && !code->get_ref<std::string const&>().empty())
        r.code = code->get<std::string>();
    else
        r.code = code_for_reason(r.reason);
    // Callers go on to use the id in the record to reach the files, so a copied or renamed record
    // must not pass under another recording's id.
    if (r.id != expected_id)
        return std::unexpected(fmt::format("its id {} does not match the file name", json_quoted(r.id)));
    return r;
}

// The ids of the recordings in the directory (either file present), with the bytes they take.
std::map<std::string, std::uintmax_t> recordings_on_disk(fs::path const& dir)
{
    std::map<std::string, std::uintmax_t> found;
    std::error_code ec;
    // A directory that is missing or cannot be read gives what was found so far, possibly nothing,
    // and no error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto const& path = it->path();
        auto const ext = path.extension();
        auto const stem = utf8_of(path.stem());
        if ((ext != ".wav" && ext != ".json") || !is_kept_recording_id(stem))
            continue;
        std::error_code size_ec;
        auto size = fs::file_size(path, size_ec);
        // Both files of a pair add to one entry: a WAV of 320,000 bytes and a record of 300 give
        // 320,300. file_size returns the largest possible value on failure, so an unknown size is
        // counted as 0, though the recording still counts as one.
        found[stem] += size_ec ? 0 : size;
    }
    return found;
}

// Deletes files with ".tmp-" in their name once they are old enough. A younger one may belong to a
// write that is still going on, so it stays.
void remove_stale_temp_files(fs::path const& dir)
{
    std::error_code ec;
    auto const now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto const name = utf8_of(it->path().filename());
        if (name.find(".tmp-") == std::string::npos)
            continue;
        std::error_code time_ec;
        auto written = fs::last_write_time(it->path(), time_ec);
        // remove returns false when the file was already gone, so the log names only files deleted
        // here.
        if (!time_ec && now - written > stale_temp_age && fs::remove(it->path(), time_ec))
            log().info("Removed {} left by an interrupted write", name);
    }
}

}

bool is_kept_recording_id(std::string_view id)
{
    // YYYYMMDD-HHMMSS-mmm-xxxxxx
    constexpr std::string_view shape = "dddddddd-dddddd-ddd-xxxxxx";
    // The fixed length is what lets ids be compared as text for their age. Only the shape is
    // tested, not the calendar: a month of 13 passes.
    if (id.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char const c = id[i];
        // In the shape, d stands for a digit, x for a lower-case hex digit, as new_id prints them,
        // and a hyphen for itself.
        bool const ok = shape[i] == '-' ? c == '-' : shape[i] == 'd' ? (c >= '0' && c <= '9') : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok)
            return false;
    }
    return true;
}

Json to_json(KeptLimits const& limits)
{
    return Json {{"max_count", limits.max_count}, {"max_megabytes", limits.max_megabytes}};
}

// A missing member keeps its default, so a partial object is accepted; a member that is present
// but wrong makes the whole value fail.
std::expected<KeptLimits, std::string> decode_kept_limits(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(std::string("the bound of kept recordings is not a JSON object"));
    KeptLimits limits;
    auto member = [&](char const* name, std::uint32_t& out, std::uint32_t max) -> std::expected<void, std::string> {
        auto it = value.find(name);
        if (it == value.end())
            return {};
        // The range is tested in 64 bits before the value is narrowed: 4294967297 would otherwise
        // become 1. An unsigned value too large for a signed 64-bit number turns negative and
        // fails the lower bound.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > std::int64_t(max))
            return std::unexpected(fmt::format("`{}` must be a whole number from 1 to {}", name, max));
        out = it->get<std::uint32_t>();
        return {};
    };
    if (auto ok = member("max_count", limits.max_count, KeptLimits::count_range_max); !ok)
        return std::unexpected(ok.error());
    if (auto ok = member("max_megabytes", limits.max_megabytes, KeptLimits::megabytes_range_max); !ok)
        return std::unexpected(ok.error());
    return limits;
}

// Gives usable limits in any case: the defaults without a word when nothing is stored, and the
// defaults with a warning when the stored value does not decode. The stored value is left as it
// is.
KeptLimits read_kept_limits(storage::SettingsStore const& store)
{
    auto stored = store.get(limits_key);
    if (!stored)
        return {};
    auto decoded = decode_kept_limits(*stored);
    if (!decoded) {
        log().warn("Stored \"{}\" could not be read ({}); keeping at most {} recordings, {} MB", limits_key, decoded.error(), KeptLimits {}.max_count,
            KeptLimits {}.max_megabytes);
        return {};
    }
    return *decoded;
}

std::expected<void, std::string> write_kept_limits(storage::SettingsStore& store, KeptLimits limits)
{
    // Taken before the change so that a failed save can put it back; otherwise the program would
    // go on with limits the caller was told were not saved.
    auto const before = store.get(limits_key);
    store.set(limits_key, to_json(limits));
    if (auto saved = store.save(); !saved) {
        if (before)
            store.set(limits_key, *before);
        else
            store.set(limits_key, nullptr);
        return saved;
    }
    return {};
}

// Sorts an error text into a short stable code by the words it begins with, for dictations and
// records that carry no code of their own. The opening words are compared with their case, the
// details of a network error without it.
std::string code_for_reason(std::string_view reason)
{
    auto const starts = [&](std::string_view head) { return reason.starts_with(head); };
    auto const has = [&](std::string_view part) {
        return std::search(reason.begin(), reason.end(), part.begin(), part.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })
            != reason.end();
    };
    if (starts("Interrupted"))
        return "interrupted";
    if (starts("Output failed") || starts("Output error"))
        return "output_failed";
    if (starts("Timeout after"))
        return "stt_timeout";
    if (starts("Malformed answer"))
        return "stt_bad_response";
    if (starts("Auth error"))
        return "stt_invalid_key";
    if (starts("Quota error"))
        return "stt_quota_exceeded";
    if (starts("Network error")) {
        // curl's own wording, which the older records carry.
        if (has("could not resolve") || has("couldn't resolve"))
            return "stt_host_not_found";
        if (has("failed to connect") || has("couldn't connect") || has("connection refused"))
            return "stt_connection_refused";
        if (has("ssl") || has("tls") || has("certificate"))
            return "stt_tls_failed";
        return "stt_network";
    }
    if (starts("API error ")) {
        unsigned status = 0;
        // "API error " is ten characters long, so the status takes the next three: "API error 503"
        // gives 503 and thus stt_server_error. The prefix test ensures that the text is long
        // enough for substr. Without digits there, status stays 0 and the result is stt_failed.
        auto const digits = reason.substr(10, 3);
        std::from_chars(digits.data(), digits.data() + digits.size(), status);
        if (status == 401 || status == 403)
            return "stt_invalid_key";
        if (status == 429)
            return "stt_rate_limited";
        if (status >= 500 && status <= 599)
            return "stt_server_error";
        return "stt_failed";
    }
    if (starts("Config error"))
        return "stt_failed";
    return "unknown";
}

// The member names have to stay those decode_record looks for, or recordings already on disk can
// no longer be read.
Json to_json(KeptRecording const& r)
{
    return Json {{"id", r.id}, {"created_at", r.created_at}, {"duration_ms", r.duration_ms}, {"reason", r.reason}, {"code", r.code},
        {"app_name", r.app_name}, {"app_type", r.app_type}, {"provider", r.provider}};
}

// Creates only the last level of the path, so the parent must exist. A directory that is already
// there counts as success.
std::expected<void, std::string> KeptStore::ensure_directory() const
{
#ifdef _WIN32
    // The folder inherits the ACL of the data directory in the user's profile.
    std::error_code ec;
    fs::create_directory(m_dir, ec);
    if (ec)
        return std::unexpected(fmt::format("Failed to create {}: {}", utf8_of(m_dir), ec.message()));
    // symlink_status looks at the entry itself, so a symbolic link is refused even when it leads
    // to a directory.
    if (!fs::is_directory(fs::symlink_status(m_dir, ec)))
        return std::unexpected(fmt::format("{} is not a directory", utf8_of(m_dir)));
    return {};
#else
    if (::mkdir(m_dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("Failed to create {}: {}", utf8_of(m_dir), std::strerror(errno)));
    struct stat st {};
    // lstat does not follow a link, so the permissions below are tested and changed on a real
    // directory only.
    if (::lstat(m_dir.c_str(), &st) != 0)
        return std::unexpected(fmt::format("Failed to read {}: {}", utf8_of(m_dir), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("{} is not a directory", utf8_of(m_dir)));
    // The recordings are the user's voice: nobody else may list them.
    if ((st.st_mode & 0777) != 0700 && ::chmod(m_dir.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("Failed to restrict {}: {}", utf8_of(m_dir), std::strerror(errno)));
    return {};
#endif
}

// Returns the record as it was written. An error means that the recording is not listed: either
// nothing was written or the WAV was taken back.
std::expected<KeptRecording, std::string> KeptStore::keep(FailedDictation const& dictation, KeptLimits limits)
{
    if (dictation.samples.empty())
        return std::unexpected(std::string("there is no audio to keep"));
    if (auto ready = ensure_directory(); !ready)
        return std::unexpected(ready.error());

    KeptRecording record;
    // Tries again while either file of the id exists, since a leftover WAV without a record would
    // otherwise be replaced.
    do
        record.id = new_id();
    while (fs::exists(m_dir / (record.id + ".wav")) || fs::exists(m_dir / (record.id + ".json")));
    record.created_at = storage::local_timestamp_now();
    // The division drops a last part of a millisecond, and audio of less than 32 bytes is recorded
    // as 0 ms.
    record.duration_ms = dictation.samples.size() / bytes_per_ms;
    record.reason = dictation.reason;
    record.code = dictation.code.empty() ? code_for_reason(dictation.reason) : dictation.code;
    record.app_name = dictation.app_name;
    record.app_type = dictation.app_type;
    record.provider = dictation.provider;

    // The WAV first: a record is listed only once its JSON exists, so a listed record always has
    // its audio complete on disk.
    auto const wav = audio::encode_wav(dictation.samples, sample_rate);
    if (auto written = storage::write_file_atomically(m_dir / (record.id + ".wav"), as_text(wav), 0600); !written)
        return std::unexpected(written.error());
    // Invalid UTF-8 in an app name or a reason is replaced; an exception at this point would leave
    // the WAV behind without its record.
    auto const json = to_json(record).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto written = storage::write_file_atomically(m_dir / (record.id + ".json"), json, 0600); !written) {
        // Without its record the WAV would be invisible to list and still take up room in the
        // limits. A failure to delete it is ignored in favour of the write error, which is the
        // cause.
        std::error_code ec;
        fs::remove(m_dir / (record.id + ".wav"), ec);
        return std::unexpected(written.error());
    }
    log().info("Kept the recording of a failed dictation as {} ({} ms, {} bytes)", record.id, record.duration_ms, wav.size());
    // Runs after both files exist, so the new recording counts toward the limits while its id
    // protects it from being dropped.
    prune(limits, record.id);
    return record;
}

// Drops the oldest recordings until both limits hold or none is left that may go. Those passed
// over still count, so newer ones go in their place: with a limit of three, five recordings and
// the oldest locked, the second and third oldest are dropped.
void KeptStore::prune(KeptLimits limits, std::string const& keep_id)
{
    auto found = recordings_on_disk(m_dir);
    std::uintmax_t total = 0;
    for (auto const& [id, bytes] : found)
        total += bytes;
    // A megabyte is 1,000,000 bytes here, so a limit of 200 allows 200,000,000.
    std::uintmax_t const max_bytes = std::uintmax_t(limits.max_megabytes) * 1'000'000u;
    // std::map keeps the ids in order, and ids sort by age: the oldest comes first.
    for (auto it = found.begin(); it != found.end() && (found.size() > limits.max_count || total > max_bytes);) {
        // The recording just made stays even when it exceeds the size limit by itself.
        if (it->first == keep_id) {
            ++it;
            continue;
        }
        // A recording being transcribed again stays until its retry is over (the retry removes
        // it once its text is safe, or keeps it): its record's lock is tried without waiting,
        // and held while the files go so that no retry begins in between. A WAV without its
        // record (a write a crash cut short) has nothing to lock.
        int const fd = open_record(m_dir / (it->first + ".json"));
        if (fd >= 0 && lock_record(fd) != 0) {
            ::close(fd);
            log().info("Kept the recording {} past the bound for now: it is being transcribed again", it->first);
            ++it;
            continue;
        }
        std::error_code ec;
        fs::remove(m_dir / (it->first + ".wav"), ec);
        fs::remove(m_dir / (it->first + ".json"), ec);
        if (fd >= 0)
            ::close(fd);
        log().info("Dropped the kept recording {}: at most {} recordings and {} MB are kept", it->first, limits.max_count, limits.max_megabytes);
        // The size is read before erase, which invalidates the iterator and returns the next one.
        total -= it->second;
        it = found.erase(it);
    }
    remove_stale_temp_files(m_dir);
}

// One damaged record does not spoil the list: it is logged and left out. Only a failure to read
// the directory is an error.
std::expected<std::vector<KeptRecording>, std::string> KeptStore::list() const
{
    std::vector<KeptRecording> out;
    std::error_code ec;
    fs::directory_iterator it(m_dir, ec);
    // The directory is made by the first keep, so its absence means that nothing has been kept
    // yet.
    if (ec == std::errc::no_such_file_or_directory)
        return out;
    if (ec)
        return std::unexpected(fmt::format("Failed to list {}: {}", utf8_of(m_dir), ec.message()));
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        auto const& path = it->path();
        auto const id = utf8_of(path.stem());
        if (path.extension() != ".json" || !is_kept_recording_id(id))
            continue;
        // find reads the record and looks for the WAV, so what is listed had both when it was
        // examined.
        auto found = find(id);
        if (!found) {
            log().warn("Skipping the kept recording {}: {}", id, found.error());
            continue;
        }
        out.push_back(std::move(*found));
    }
    // A failed increment ends the loop as well. Without this test a list cut short would pass for
    // a complete one.
    if (ec)
        return std::unexpected(fmt::format("Failed to list {}: {}", utf8_of(m_dir), ec.message()));
    // Descending ids put the newest recording first.
    std::ranges::sort(out, [](KeptRecording const& a, KeptRecording const& b) { return a.id > b.id; });
    return out;
}

std::expected<KeptRecording, std::string> KeptStore::find(std::string_view id) const
{
    if (auto ok = check_id(id); !ok)
        return std::unexpected(ok.error());
    auto const name = std::string(id);
    auto bytes = storage::read_file(m_dir / (name + ".json"), max_record_bytes);
    if (!bytes) {
        // Tells a recording that does not exist from a record that exists but could not be read or
        // is too large.
        if (!fs::exists(m_dir / (name + ".json")))
            return std::unexpected(fmt::format("No kept recording {}", name));
        return std::unexpected(bytes.error());
    }
    auto parsed = storage::parse_json_bounded(*bytes, 8);
    if (!parsed)
        return std::unexpected(fmt::format("its record is {}", parsed.error()));
    auto record = decode_record(*parsed, id);
    if (!record)
        return std::unexpected(fmt::format("its record is unreadable: {}", record.error()));
    std::error_code ec;
    // A record whose audio is gone cannot be transcribed again, so it is reported as an error
    // rather than returned.
    if (!fs::is_regular_file(m_dir / (name + ".wav"), ec))
        return std::unexpected(std::string("its WAV file is missing"));
    return record;
}

std::expected<std::vector<std::uint8_t>, std::string> KeptStore::samples(std::string_view id) const
{
    if (auto ok = check_id(id); !ok)
        return std::unexpected(ok.error());
    // Reads the WAV without looking at the record, so a damaged record does not keep the audio
    // from being read.
    return audio::read_pipeline_wav(m_dir / (std::string(id) + ".wav"));
}

// Takes no lock, so the holder of a claim can delete its recording once the retry has succeeded.
// Either file is enough for success, which lets a WAV without a record be deleted too.
std::expected<void, std::string> KeptStore::remove(std::string_view id)
{
    if (auto ok = check_id(id); !ok)
        return std::unexpected(ok.error());
    auto const name = std::string(id);
    bool removed = false;
    // The record goes first: if the WAV then cannot be deleted, the recording is no longer listed,
    // and a second call can still remove the WAV.
    for (auto const* ext : {".json", ".wav"}) {
        std::error_code ec;
        removed |= fs::remove(m_dir / (name + ext), ec);
        if (ec)
            return std::unexpected(fmt::format("Failed to delete the kept recording {}: {}", name, ec.message()));
    }
    if (!removed)
        return std::unexpected(fmt::format("No kept recording {}", name));
    log().info("Deleted the kept recording {}", name);
    return {};
}

KeptStore::Claim::~Claim()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the last descriptor of its open file
}

// Marks a recording as being transcribed again. The lock lasts as long as the returned Claim, so
// the caller has to keep that object until the retry is over. It does not wait: a recording
// claimed elsewhere is an error at once.
std::expected<KeptStore::Claim, std::string> KeptStore::claim(std::string_view id) const
{
    if (auto ok = check_id(id); !ok)
        return std::unexpected(ok.error());
    auto const path = m_dir / (std::string(id) + ".json");
    int fd = open_record(path);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::unexpected(fmt::format("No kept recording {}", id));
        return std::unexpected(fmt::format("Failed to open {}: {}", utf8_of(path), std::strerror(errno)));
    }
    // Made before the lock is tried, so that its destructor closes the descriptor on the error
    // returns below.
    Claim claim(fd);
    if (lock_record(fd) != 0) {
        if (errno == EWOULDBLOCK)
            return std::unexpected(fmt::format("The recording {} is already being transcribed again", id));
        return std::unexpected(fmt::format("Failed to lock {}: {}", utf8_of(path), std::strerror(errno)));
    }
    return claim;
}

}
