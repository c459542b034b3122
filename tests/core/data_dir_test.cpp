/*
 * Checks what ensure_data_dir does to permissions, using real files in a temporary folder. The
 * directory is chosen through SAYO_DATA_DIR, which a scoped helper sets and puts back. A directory
 * that has to be made comes out as 0700; one that already exists keeps its mode while its direct
 * entries are closed to others. Anything deeper, or behind a link, must stay as it was.
 */
#include "core/data_dir.hpp"
#include "support/temp_dir.hpp"

#include <cstring>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace sayo;

namespace {

// Uses lstat, so a link is reported as itself and not as its target, and keeps only the nine
// permission bits.
mode_t mode_of(std::filesystem::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Sets the variable for one scope. The environment belongs to the whole process, so a value left
// behind would leak into later tests.
class ScopedDataDir {
public:
    explicit ScopedDataDir(std::filesystem::path const& dir)
    {
        // The old value is copied, because the pointer from getenv may stop being valid once
        // setenv runs. No value leaves m_old empty, and the destructor then unsets the variable
        // again.
        if (char const* old = std::getenv("SAYO_DATA_DIR"))
            m_old = old;
        setenv("SAYO_DATA_DIR", dir.c_str(), 1);
    }
    ~ScopedDataDir() { m_old ? setenv("SAYO_DATA_DIR", m_old->c_str(), 1) : unsetenv("SAYO_DATA_DIR"); }

private:
    std::optional<std::string> m_old;
};

}

TEST(DataDirectory, AMissingOneIsCreatedPrivateAndAnOpenOneKeepsItsModeButNotItsEntriesModes)
{
    test::TempDir dir;
    {
        // Neither level of this path exists yet, so the parent has to be created too.
        ScopedDataDir env(dir / "fresh" / "data");
        auto fresh = ensure_data_dir();
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_EQ(mode_of(*fresh), 0700u);
    }

    // Made 0755 by the user, with what an earlier version, or a library under a looser umask,
    // left in it.
    auto open = dir / "open";
    std::filesystem::create_directories(open / "webview" / "inner");
    std::ofstream(open / "sayo.db") << "x";
    std::ofstream(open / "webview" / "inner" / "file") << "x";
    std::ofstream(dir / "elsewhere") << "x";
    std::filesystem::create_symlink(dir / "elsewhere", open / "link");
    // A bound Unix socket leaves a file behind even after it is closed, which gives the test a
    // third kind of entry beside a file and a folder.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(addr.sun_path, (open / "instance.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // The owner's bits are kept and those of group and others are cleared: 0644 becomes 0600 and
    // 0755 becomes 0700.
    struct Entry {
        char const* name;
        mode_t before;
        mode_t after;
    } const entries[] = {
        {"sayo.db", 0644, 0600},
        {"webview", 0755, 0700},
        {"instance.sock", 0755, 0700},
    };
    ::chmod(open.c_str(), 0755);
    // Set by chmod because the modes given at creation depend on the umask of whoever runs the
    // tests.
    for (auto const& e : entries)
        ::chmod((open / e.name).c_str(), e.before);
    ::chmod((dir / "elsewhere").c_str(), 0644);

    ScopedDataDir env(open);
    auto kept = ensure_data_dir();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(mode_of(open), 0755u) << "the directory's own mode is the user's choice";
    for (auto const& e : entries)
        EXPECT_EQ(mode_of(open / e.name), e.after) << e.name;
    // What a private folder holds is private with it; a link's target is not Sayo's to change.
    EXPECT_EQ(mode_of(open / "webview" / "inner"), 0755u);
    EXPECT_EQ(mode_of(dir / "elsewhere"), 0644u);
}
