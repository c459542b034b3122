#include "platform/linux/process_image.hpp"

#include "core/utf8.hpp"

#include <array>
#include <climits>
#include <string_view>
#include <unistd.h>

namespace sayo::platform::linux_x11 {

// An image replaced since the start (a package upgrade) reads as "/usr/bin/foo (deleted)"; the
// name is still foo.
std::string process_image_name(std::uint32_t pid)
{
    if (pid == 0)
        return {};
    std::array<char, PATH_MAX> path {};
    auto link = "/proc/" + std::to_string(pid) + "/exe";
    auto n = readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    std::string_view full(path.data(), static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (full.ends_with(deleted))
        full.remove_suffix(deleted.size());
    auto slash = full.rfind('/');
    return text::valid_utf8(slash == std::string_view::npos ? full : full.substr(slash + 1), PATH_MAX);
}

}
