#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::platform {

// The system clipboard, plain text only. Blocking calls, callable from any thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // None when the clipboard holds no text or cannot be read.
    virtual std::optional<std::string> read_text() = 0;
    // Replaces the clipboard's content with `utf8` as plain text.
    virtual std::expected<void, std::string> set_text(std::string_view utf8) = 0;
};

}
