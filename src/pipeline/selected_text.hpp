#pragma once

#include "platform/desktop.hpp"

#include <optional>
#include <string>

namespace sayo::pipeline {

// The text selected in the focused program, read by sending the copy shortcut and looking at
// the clipboard. A unique sentinel put on the clipboard first tells a fresh copy from what was
// there before. The clipboard is borrowed: every form of what it held is saved first and put
// back afterwards (an empty clipboard stays empty), and when it cannot be saved whole (an owner
// that does not answer, more than the limits) the capture is skipped and the clipboard left
// alone. Blocking for about 100 ms more than the save; never fails: none when nothing fresh and
// non-blank came.
std::optional<std::string> capture_selected_text(platform::Desktop const& desktop);

// "__sayo_nolvik_copy_sentinel_{pid}_{nanoseconds since 1970}__"
std::string copy_sentinel();

}
