/*
 * Replaces and reads whole files through POSIX descriptors, reporting failures as text built from
 * errno or from the check that failed. A write fills and flushes a temp file before renaming it,
 * and that order is what keeps the target whole. A read checks type and size on the open
 * descriptor, then reads to the end within the bound. Both rely on Fd to close the descriptor on
 * early returns.
 */
#include "storage/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sayo::storage {

namespace {

// Uses errno as it is at the call, so it belongs right after the failed call.
std::string errno_text(std::string_view what, std::filesystem::path const& path)
{
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Sole owner of a descriptor. A negative one is allowed and never closed, and after close() the
// destructor does nothing.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }
    int close()
    {
        int rc = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

}

std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view bytes, mode_t mode)
{
    // Same directory as the target, because rename cannot cross file systems. mkstemp writes the
    // real name over the X's.
    std::string temp = path.string() + ".tmp-XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0)
        return std::unexpected(errno_text("Failed to create", temp));

    auto fail = [&](std::string_view what) -> std::unexpected<std::string> {
        // Built first, since close and unlink may change errno.
        auto message = errno_text(what, path);
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(message));
    };

    // Unlike a mode given to open, this one is not cut by the umask.
    if (::fchmod(fd.get(), mode) != 0)
        return fail("Failed to set the mode of");
    // write may take fewer bytes than asked: if 4 of 10 go out, the next call sends 6 from offset
    // 4. Empty input leaves an empty file.
    for (std::size_t written = 0; written < bytes.size();) {
        auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("Failed to write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Must precede the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(fd.get()) != 0)
        return fail("Failed to flush");
    if (fd.close() != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(errno_text("Failed to close", path));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto message = errno_text("Failed to replace", path);
        ::unlink(temp.c_str());
        return std::unexpected(std::move(message));
    }
    // The rename itself must reach the disk too.
    auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The target already holds the new bytes, so a failure from here on is not reported.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir_fd.get() >= 0)
        ::fsync(dir_fd.get());
    return {};
}

std::expected<std::string, std::string> read_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    // Non-blocking, so a FIFO in the file's place cannot hang the open; a FIFO or device is then
    // refused as not being a regular file, and a regular one is read only up to the bound.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(errno_text("Failed to open", path));
    struct stat st {};
    // Asks the descriptor, not the path, so the file checked is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(errno_text("Failed to read", path));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(fmt::format("Failed to read {}: it is larger than {} bytes", path.string(), max_bytes));
    std::string bytes;
    // One spare byte lets the loop meet the end of file without growing: 100 bytes get a buffer of
    // 101, and the read after the 100th returns 0.
    bytes.resize(max_bytes < static_cast<std::size_t>(st.st_size) + 1 ? max_bytes + 1 : static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text("Failed to read", path));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        // Growth stops at max_bytes + 1, enough to prove the file too large without reading the
        // rest.
        if (got == bytes.size() && got <= max_bytes)
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2)); // the file grew while we read it
    }
    if (got > max_bytes)
        return std::unexpected(fmt::format("Failed to read {}: it is larger than {} bytes", path.string(), max_bytes));
    // Drops the spare space, also when the file shrank after fstat.
    bytes.resize(got);
    return bytes;
}

}
