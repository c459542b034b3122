#include "core/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sayo {

namespace {

// Written once at start, before any other thread; read in children between fork and exec.
mode_t started_with_umask = 0;
bool umask_kept = false;

}

void keep_created_files_private()
{
    auto const previous = ::umask(077);
    if (!umask_kept) {
        started_with_umask = previous;
        umask_kept = true;
    }
}

mode_t user_umask()
{
    if (umask_kept)
        return started_with_umask;
    // Reading the mask means setting it; nothing else runs yet when this is asked this early.
    auto const current = ::umask(022);
    ::umask(current);
    return current;
}

std::filesystem::path data_dir_path()
{
    auto env = [](char const* name) -> std::string {
        char const* v = std::getenv(name);
        return v ? v : "";
    };
    if (auto dir = env("SAYO_DATA_DIR"); !dir.empty())
        return dir;
    if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty())
        return std::filesystem::path(xdg) / app_identifier;
    auto home = env("HOME");
    // The password database stands in when HOME is unset or empty.
    if (home.empty())
        if (auto* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    return std::filesystem::path(home) / ".local" / "share" / app_identifier;
}

std::expected<std::filesystem::path, std::string> ensure_data_dir()
{
    auto dir = data_dir_path();
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(fmt::format("Failed to create data directory {}: {}", dir.string(), std::strerror(errno)));
    }
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(fmt::format("Data directory {} is not a directory", dir.string()));
    make_entries_private(dir);
    return dir;
}

void make_entries_private(std::filesystem::path const& dir)
{
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) == 0)
            continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode))
            ::chmod(it->path().c_str(), st.st_mode & 0700);
    }
}

}
