#include "storage/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace sayo::storage {

namespace {

std::string errno_text(std::string_view what, std::filesystem::path const& path)
{
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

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
    std::string temp = path.string() + ".tmp-XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0)
        return std::unexpected(errno_text("Failed to create", temp));

    auto fail = [&](std::string_view what) -> std::unexpected<std::string> {
        auto message = errno_text(what, path);
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(message));
    };

    if (::fchmod(fd.get(), mode) != 0)
        return fail("Failed to set the mode of");
    for (std::size_t written = 0; written < bytes.size();) {
        auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("Failed to write");
        }
        written += static_cast<std::size_t>(n);
    }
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
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir_fd.get() >= 0)
        ::fsync(dir_fd.get());
    return {};
}

std::expected<std::string, std::string> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(errno_text("Failed to open", path));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return std::unexpected(errno_text("Failed to read", path));
    return std::move(out).str();
}

}
