#pragma once

#include <expected>
#include <string>

namespace sayo::platform::linux_x11 {

// Opens an http or https URL in the user's default browser with `xdg-open URL`, started through
// an argument vector (no shell ever sees the URL). Anything else is refused.
std::expected<void, std::string> open_in_browser(std::string const& url);

}
