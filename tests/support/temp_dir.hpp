#pragma once

#include <filesystem>

namespace sayo::test {

// A fresh directory under the system temp dir, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& child) const { return m_path / child; }

private:
    std::filesystem::path m_path;
};

}
