#pragma once

#include <cstdint>
#include <string>

namespace sayo::platform::linux_x11 {

// File name of a process's image ("firefox-esr"), from /proc/<pid>/exe; empty when it cannot be
// read (pid 0, a process gone or another user's).
std::string process_image_name(std::uint32_t pid);

}
