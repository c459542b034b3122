#include "stt/model_download.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#endif

namespace sayo::stt {

namespace {

constexpr char const* default_models_url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
constexpr unsigned max_attempts = 3;

// Checksums as whisper.cpp's model list publishes them; sizes rounded from the published files.
CatalogueModel const catalogue[] {
    {"tiny", "bd577a113a864445d4c299885e0cb97d4ba92b5f", 77'691'713, false},
    {"tiny.en", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df", 77'704'715, true},
    {"base", "465707469ff3a37a2b9b8d8f89f2f99de7299dac", 147'951'465, false},
    {"base.en", "137c40403d78fd54d454da0f9bd998f78703390c", 147'964'211, true},
    {"small", "55356645c2b361a969dfd0ef2c5a50d530afd8d5", 487'601'967, false},
    {"small.en", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", 487'614'201, true},
};

std::string mb(std::uint64_t bytes)
{
    return fmt::format("{:.0f} MB", double(bytes) / 1e6);
}

// One transfer's state, shared with curl's callbacks.
struct Transfer {
    DownloadRequest const* request {nullptr};
    std::FILE* file {nullptr};
    std::uint64_t offset {0};      // bytes already on disk when this attempt started
    std::uint64_t written {0};     // bytes this attempt wrote
    std::optional<std::uint64_t> total;
    long status {0};
    bool body_started {false};
    bool restarted {false};        // the server ignored the range: the part was emptied
    int write_errno {0};
    bool cancelled {false};
    std::chrono::steady_clock::time_point last_report {};
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/"))
        t.body_started = false;
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    auto const n = size * count;
    if (!t.body_started) {
        t.body_started = true;
        // A 200 to a range request is the whole file from its start: the part goes.
        if (t.status == 200 && t.offset > 0) {
            std::fflush(t.file);
            if (ftruncate(fileno(t.file), 0) != 0 || std::fseek(t.file, 0, SEEK_SET) != 0) {
                t.write_errno = errno;
                return 0;
            }
            t.offset = 0;
            t.restarted = true;
        }
    }
    if (t.status >= 300)
        return n; // an error page, read and dropped
    if (std::fwrite(data, 1, n, t.file) != n || std::fflush(t.file) != 0) {
        t.write_errno = errno ? errno : EIO;
        return 0;
    }
    t.written += n;
    return n;
}

int on_progress(void* user, curl_off_t download_total, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*>(user);
    if (t.request->cancelled && t.request->cancelled()) {
        t.cancelled = true;
        return 1;
    }
    if (download_total > 0 && t.status < 300)
        t.total = t.offset + std::uint64_t(download_total);
    auto const now = std::chrono::steady_clock::now();
    if (t.request->on_progress && now - t.last_report >= std::chrono::milliseconds(100)) {
        t.last_report = now;
        t.request->on_progress(DownloadProgress {t.offset + t.written, t.total});
    }
    return 0;
}

std::string space_error(std::filesystem::path const& dir, std::uint64_t needed)
{
    std::error_code error;
    auto const space = std::filesystem::space(dir, error);
    if (needed == 0)
        return error ? fmt::format("there is no room for the model in {}", dir)
                     : fmt::format("there is no room for the model in {}, {} are free", dir, mb(space.available));
    if (error)
        return fmt::format("there is no room for the model: it needs {} more in {}", mb(needed), dir);
    return fmt::format("there is no room for the model: it needs {} more in {}, {} are free", mb(needed), dir, mb(space.available));
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool no_room(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC || error == EFBIG;
}

// Writes what the stream holds through to the disk and closes it; the errno of the first step that
// failed, 0 when all went well. A file system may report a full disk, a quota or a failed write
// only here (NFS, delayed allocation).
int flush_and_close(std::unique_ptr<std::FILE, FileCloser> file)
{
    int failed = 0;
    if (std::fflush(file.get()) != 0)
        failed = errno ? errno : EIO;
#ifdef _WIN32
    if (::_commit(::_fileno(file.get())) != 0 && !failed)
        failed = errno ? errno : EIO;
#else
    if (fsync(fileno(file.get())) != 0 && !failed)
        failed = errno ? errno : EIO;
#endif
    if (std::fclose(file.release()) != 0 && !failed)
        failed = errno ? errno : EIO;
    return failed;
}

// Makes a rename in `dir` last through a power cut; a failure only costs a second checksum pass
// after one (the part is still there and complete).
void sync_directory(std::filesystem::path const& dir)
{
#ifndef _WIN32
    int const fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::fsync(fd) != 0)
        log().warn("model download: the folder {} could not be synced: {}", dir, std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
#else
    (void)dir;
#endif
}

// An exclusive lock on the part file for the whole download, so that a second process (or a
// second call) does not append to it at the same time. On Windows, where byte range locks are
// mandatory, the lock takes one byte far past the end of any model, so that the part can still
// be written and read through other handles.
class PartLock {
public:
    std::expected<void, std::string> take(std::filesystem::path const& part)
    {
#ifdef _WIN32
        m_part = part;
        m_handle = CreateFileW(part.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            return std::unexpected(fmt::format("{} cannot be written: Windows error {}", part, GetLastError()));
        OVERLAPPED past_the_end {};
        past_the_end.Offset = MAXDWORD - 1;
        past_the_end.OffsetHigh = MAXDWORD;
        if (!LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &past_the_end)) {
            if (GetLastError() == ERROR_LOCK_VIOLATION)
                return std::unexpected(fmt::format("{} is already being downloaded (by another Sayo?); wait for it to finish", part.filename()));
            return std::unexpected(fmt::format("{} cannot be locked: Windows error {}", part, GetLastError()));
        }
        m_locked = true;
#else
        m_part = part;
        m_fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return std::unexpected(fmt::format("{} cannot be written: {}", part, std::strerror(errno)));
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return std::unexpected(fmt::format("{} is already being downloaded (by another Sayo?); wait for it to finish", part.filename()));
            return std::unexpected(fmt::format("{} cannot be locked: {}", part, std::strerror(errno)));
        }
        m_locked = true;
#endif
        return {};
    }
    PartLock() = default;
    PartLock(PartLock const&) = delete;
    PartLock& operator=(PartLock const&) = delete;
    ~PartLock()
    {
#ifdef _WIN32
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        // The lock's open created the part: one that got nothing goes (while still locked, and
        // only when the name still holds the locked file).
        // Only the holder of the lock: an empty part may be the one another download is filling.
        LARGE_INTEGER size {};
        if (m_locked && GetFileSizeEx(m_handle, &size) && size.QuadPart == 0) {
            HANDLE named = CreateFileW(m_part.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            BY_HANDLE_FILE_INFORMATION held {};
            BY_HANDLE_FILE_INFORMATION found {};
            FILE_DISPOSITION_INFO discard {TRUE};
            if (named != INVALID_HANDLE_VALUE && GetFileInformationByHandle(m_handle, &held) && GetFileInformationByHandle(named, &found)
                && held.dwVolumeSerialNumber == found.dwVolumeSerialNumber && held.nFileIndexHigh == found.nFileIndexHigh
                && held.nFileIndexLow == found.nFileIndexLow)
                SetFileInformationByHandle(named, FileDispositionInfo, &discard, sizeof discard);
            if (named != INVALID_HANDLE_VALUE)
                CloseHandle(named);
        }
        CloseHandle(m_handle);
#else
        if (m_fd < 0)
            return;
        // The lock's open created the part: one that got nothing goes (while still locked). Only
        // the holder of the lock: an empty part may be the one another download is filling.
        struct stat held {};
        struct stat named {};
        if (m_locked && ::fstat(m_fd, &held) == 0 && held.st_size == 0 && ::stat(m_part.c_str(), &named) == 0 && named.st_ino == held.st_ino
            && named.st_dev == held.st_dev)
            ::unlink(m_part.c_str());
        ::close(m_fd);
#endif
    }

private:
    std::filesystem::path m_part;
    bool m_locked {false};
#ifdef _WIN32
    HANDLE m_handle {INVALID_HANDLE_VALUE};
#else
    int m_fd {-1};
#endif
};

}

std::span<CatalogueModel const> model_catalogue()
{
    return catalogue;
}

CatalogueModel const* find_catalogue_model(std::string_view id)
{
    for (auto const& model : catalogue)
        if (model.id == id)
            return &model;
    return nullptr;
}

std::string model_file_name(CatalogueModel const& model)
{
    return "ggml-" + model.id + ".bin";
}

std::string model_url(CatalogueModel const& model)
{
    std::string base = default_models_url;
    if (auto const* env = std::getenv("SAYO_WHISPER_MODELS_URL"); env && *env)
        base = env;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + model_file_name(model);
}

std::filesystem::path models_dir(std::filesystem::path const& data_dir)
{
    return data_dir / "models";
}

std::expected<std::string, std::string> file_sha1(std::filesystem::path const& file, std::function<bool()> const& cancelled)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("{} cannot be opened", file));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        return std::unexpected(std::string("SHA-1 is not available"));
    std::vector<char> buffer(1 << 20);
    while (in) {
        if (cancelled && cancelled())
            return std::unexpected(std::string("cancelled"));
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(in.gcount()));
    }
    if (in.bad())
        return std::unexpected(fmt::format("{} cannot be read", file));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::expected<std::filesystem::path, AppError> download_model(DownloadRequest const& request)
{
    auto const& destination = request.destination;
    auto const dir = destination.parent_path();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return std::unexpected(AppError::config(fmt::format("the models folder {} cannot be created: {}", dir, error.message())));
    auto part = destination;
    part += ".part";
    PartLock lock;
    if (auto locked = lock.take(part); !locked)
        return std::unexpected(AppError::config(locked.error()));

    for (unsigned attempt = 1;; ++attempt) {
        std::uint64_t have = std::filesystem::exists(part, error) ? std::filesystem::file_size(part, error) : 0;
        if (error)
            have = 0;
        if (request.expected_size > have) {
            auto const space = std::filesystem::space(dir, error);
            if (!error && space.available < request.expected_size - have)
                return std::unexpected(AppError::config(space_error(dir, request.expected_size - have)));
        }
#ifdef _WIN32
        std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(part.c_str(), L"ab"));
#else
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(part.c_str(), "ab"));
#endif
        if (!file)
            return std::unexpected(AppError::config(fmt::format("{} cannot be written: {}", part, std::strerror(errno))));

        Transfer transfer;
        transfer.request = &request;
        transfer.file = file.get();
        transfer.offset = have;
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            return std::unexpected(AppError::config("the download could not be started (libcurl)"));
        std::array<char, CURL_ERROR_SIZE> curl_error {};
        curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, curl_error.data());
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, long(request.connect_limit.count()));
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, long(std::max<std::uint32_t>(request.min_speed, 1)));
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, long(request.stall_limit.count()));
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        // A plain Range header, not curl's resume: a server that ignores it (200, the whole file)
        // is handled above by starting the part over, where curl's resume would fail.
        std::string const range = fmt::format("{}-", have);
        if (have > 0)
            curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
        if (have > 0)
            log().info("model download: resuming {} at {}", request.url, mb(have));
        else
            log().info("model download: {}", request.url);

        // The body callback asks for the status; keep it current through a header-done hook.
        struct StatusHook {
            static std::size_t call(char* data, std::size_t size, std::size_t count, void* user)
            {
                auto& t = *static_cast<Transfer*>(user);
                std::string_view line(data, size * count);
                if (line.starts_with("HTTP/")) {
                    auto const space = line.find(' ');
                    t.status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
                }
                return on_header(data, size, count, user);
            }
        };
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, StatusHook::call);

        CURLcode const code = curl_easy_perform(curl.get());
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        transfer.file = nullptr;
        if (int const failed = flush_and_close(std::move(file)); failed && !transfer.write_errno)
            transfer.write_errno = failed;
        auto const on_disk = transfer.offset + transfer.written;
        // An attempt that brought nothing leaves no empty part behind.
        if (on_disk == 0)
            std::filesystem::remove(part, error);
        if (request.on_progress)
            request.on_progress(DownloadProgress {on_disk, transfer.total});

        if (transfer.cancelled)
            return std::unexpected(AppError::config(fmt::format("the download was cancelled ({} kept for a resume)", mb(on_disk))));
        if (transfer.write_errno) {
            if (no_room(transfer.write_errno))
                return std::unexpected(AppError::config(space_error(dir, transfer.total ? *transfer.total - on_disk : request.expected_size)));
            return std::unexpected(AppError::config(fmt::format("{} cannot be written: {}", part, std::strerror(transfer.write_errno))));
        }
        if (code == CURLE_OK && status == 416) {
            // The part is as long as the file or longer: check what it holds below, or start over.
            if (transfer.offset == 0)
                return std::unexpected(AppError::config(fmt::format("the model server refused the download (HTTP {})", status)));
        } else if (code == CURLE_OK && status >= 400) {
            return std::unexpected(AppError::config(fmt::format("the model server refused the download (HTTP {}) for {}", status, request.url)));
        } else if (code != CURLE_OK) {
            std::string const why = curl_error[0] ? std::string(curl_error.data()) : std::string(curl_easy_strerror(code));
            bool const progressed = transfer.written > 0;
            // A connection that broke off after bringing bytes is tried again at once, from there.
            if (progressed && attempt < max_attempts) {
                log().warn("model download broke off at {} ({}); resuming", mb(on_disk), why);
                continue;
            }
            if (code == CURLE_OPERATION_TIMEDOUT)
                return std::unexpected(AppError::config(fmt::format("the download stalled: under {} bytes a second for {} s ({}); {} are kept and the next try resumes",
                    request.min_speed, request.stall_limit.count(), why, mb(on_disk))));
            return std::unexpected(AppError::config(fmt::format(
                "the model could not be downloaded, is the network up? ({}); {} are kept and the next try resumes", why, mb(on_disk))));
        }

        // The whole file is there: only the checksum decides whether it is the model.
        if (!request.sha1.empty()) {
            auto sum = file_sha1(part, request.cancelled);
            if (!sum && request.cancelled && request.cancelled())
                return std::unexpected(AppError::config(fmt::format("the download was cancelled ({} kept for a resume)", mb(on_disk))));
            if (!sum)
                return std::unexpected(AppError::config(sum.error()));
            if (*sum != request.sha1) {
                // Starting over empties the part in place: the locked file stays the one written
                // (a new file under the name would be outside the lock, and on Windows the
                // removed name stays taken while the lock's handle holds it).
                if (status == 416 && attempt < max_attempts) {
                    std::filesystem::resize_file(part, 0, error);
                    if (!error)
                        continue;
                }
                std::filesystem::remove(part, error);
                return std::unexpected(AppError::config(fmt::format(
                    "the downloaded file is not the model: its SHA-1 is {}, expected {}; it was deleted", *sum, request.sha1)));
            }
        }
        std::filesystem::rename(part, destination, error);
        if (error)
            return std::unexpected(AppError::config(fmt::format("{} cannot be renamed to {}: {}", part, destination, error.message())));
        sync_directory(dir);
        log().info("model download: {} complete ({})", destination, mb(on_disk));
        return destination;
    }
}

}
