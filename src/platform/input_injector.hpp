#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sayo::platform {

// A key the application synthesises: a modifier, Return, or the key that types one character
// ("v" of the paste shortcut, "c" of the copy shortcut).
struct Key {
    enum class Kind : std::uint8_t { Shift, Return, Control, Character };

    Kind kind {Kind::Character};
    char32_t character {0};

    static Key shift() { return {Kind::Shift, 0}; }
    static Key enter() { return {Kind::Return, 0}; }
    static Key control() { return {Kind::Control, 0}; }
    static Key of(char32_t c) { return {Kind::Character, c}; }

    bool operator==(Key const&) const = default;
};

enum class KeyDirection : std::uint8_t { Press, Release, Click };

// How far a failed `text` or `key` call got.
struct InjectedPart {
    // Bytes from the start of the call's text whose keys surely reached the target.
    std::size_t sent {0};
    // Keys after those were handed on and may have arrived as well (a write, or the wait for the
    // target's confirmation, failed once they were out): what the target got is not known.
    bool unknown {false};

    bool operator==(InjectedPart const&) const = default;
};

// Synthesised keyboard input into whatever program has the focus. Blocking calls; one instance
// is used by one thread at a time.
class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Types UTF-8 text as it is, whatever the keyboard layout (any code point, emoji included).
    virtual std::expected<void, std::string> text(std::string_view utf8) = 0;
    virtual std::expected<void, std::string> key(Key key, KeyDirection direction) = 0;
    // After `text` or `key` failed: how far it got. An injector whose calls fail before any key
    // goes out keeps this default.
    virtual InjectedPart failed_part() const { return {}; }
};

// Creates an injector with default settings, or says why it cannot.
using InputInjectorFactory = std::function<std::expected<std::unique_ptr<InputInjector>, std::string>()>;

}
