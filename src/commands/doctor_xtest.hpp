#pragma once

#include <optional>

namespace sayo::commands {

// Whether the X server of DISPLAY offers the XTEST extension that typing uses; nullopt when the
// display cannot be opened. Kept apart so that Xlib's macros stay out of the doctor's code.
std::optional<bool> xtest_present();

}
