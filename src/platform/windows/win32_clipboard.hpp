#pragma once

#include "platform/clipboard.hpp"

#include <memory>

namespace sayo::platform::win32 {

// The Win32 clipboard: text as CF_UNICODETEXT, and every format for a save and its restore.
// Callable from any thread: it is opened for each call and closed again at once. Setting text needs an owner window (EmptyClipboard gives the clipboard
// to the window that opened it, and SetClipboardData fails for no owner): a message-only window
// on a thread of its own, made with the object.
class Win32Clipboard final : public Clipboard {
public:
    Win32Clipboard();
    ~Win32Clipboard() override;
    Win32Clipboard(Win32Clipboard const&) = delete;
    Win32Clipboard& operator=(Win32Clipboard const&) = delete;

    std::optional<std::string> read_text() override;
    std::expected<void, std::string> set_text(std::string_view utf8) override;
    // Global memory formats and the enhanced metafile are copied; the bitmap, the palette and the
    // old metafile are left to the system, which makes them again from the DIB and the enhanced
    // metafile. Any other handle format makes the save fail.
    std::expected<ClipboardContents, std::string> save(ClipboardLimits const& limits) override;
    std::expected<void, std::string> restore(ClipboardContents contents) override;

private:
    struct Owner;
    std::unique_ptr<Owner> m_owner;
};

}
