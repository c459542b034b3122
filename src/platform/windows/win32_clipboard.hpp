#pragma once

#include "platform/clipboard.hpp"

namespace sayo::platform::win32 {

// The Win32 clipboard as CF_UNICODETEXT. Callable from any thread: it is opened without an
// owner window for each call and closed again at once.
class Win32Clipboard final : public Clipboard {
public:
    std::optional<std::string> read_text() override;
    std::expected<void, std::string> set_text(std::string_view utf8) override;
};

}
