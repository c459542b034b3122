#pragma once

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

// Synthesised keyboard input into whatever program has the focus. Blocking calls; one instance
// is used by one thread at a time.
class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Types UTF-8 text as it is, whatever the keyboard layout (any code point, emoji included).
    virtual std::expected<void, std::string> text(std::string_view utf8) = 0;
    virtual std::expected<void, std::string> key(Key key, KeyDirection direction) = 0;
};

// Creates an injector with default settings, or says why it cannot.
using InputInjectorFactory = std::function<std::expected<std::unique_ptr<InputInjector>, std::string>()>;

}
