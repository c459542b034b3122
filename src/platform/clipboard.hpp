#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::platform {

// One form in which the clipboard's owner offered its content, with the bytes it gave for it.
struct ClipboardItem {
    // The name of the form: on X11 the target ("image/png", "text/uri-list", "UTF8_STRING"), on
    // Windows a registered format's name or a standard format's number ("13").
    std::string target;
    // On X11 the type of the bytes as the owner answered it and their unit in bits (8, 16 or
    // 32); unused elsewhere.
    std::string type;
    int format {8};
    std::vector<std::uint8_t> bytes;

    bool operator==(ClipboardItem const&) const = default;
};

// Everything the clipboard held at one moment. No items: it held nothing.
struct ClipboardContents {
    std::vector<ClipboardItem> items;

    std::size_t size() const
    {
        std::size_t total = 0;
        for (auto const& item : items)
            total += item.bytes.size();
        return total;
    }
    bool operator==(ClipboardContents const&) const = default;
};

// How much a save may read and how long it may take: a picture copied from a browser comes in
// a dozen encodings, and an owner may be slow to answer or not answer at all.
struct ClipboardLimits {
    std::size_t item_bytes {std::size_t {32} << 20};
    std::size_t total_bytes {std::size_t {64} << 20};
    std::chrono::milliseconds time {2000};
};

// The system clipboard. Blocking calls, callable from any thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // None when the clipboard holds no text or cannot be read.
    virtual std::optional<std::string> read_text() = 0;
    // Replaces the clipboard's content with `utf8` as plain text.
    virtual std::expected<void, std::string> set_text(std::string_view utf8) = 0;

    // Every form of what the clipboard holds now, to be put back with `restore`. An error, with
    // the clipboard unchanged, when it cannot be read whole: an owner that does not answer within
    // the limit's time, a form or a total larger than the limits, a form this platform cannot
    // copy, an owner that refuses every form it lists. Forms the owner lists but then refuses to
    // give are left out when it gives others.
    virtual std::expected<ClipboardContents, std::string> save(ClipboardLimits const& limits) = 0;
    // Makes this process the clipboard's owner with exactly `contents` (no items: the clipboard
    // is left empty).
    virtual std::expected<void, std::string> restore(ClipboardContents contents) = 0;
};

}
