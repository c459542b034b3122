#pragma once

#include <cstdint>
#include <string>

namespace sayo::commands {

// Where the keys would be kept: no Secret Service on the session bus (or no bus), a service whose
// default keyring is locked, or one that can be read now. `detail` is the library's text when
// the service cannot be reached.
struct KeyringState {
    enum class Kind : std::uint8_t { Absent, Locked, Unlocked };
    Kind kind {Kind::Absent};
    std::string detail;
};

// Asks the session's Secret Service without unlocking or prompting anything.
KeyringState keyring_state();

}
