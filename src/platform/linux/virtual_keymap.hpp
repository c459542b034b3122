#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace sayo::platform::linux_x11 {

// The keymap a virtual keyboard types with: the user's layout as it is, plus every character the
// layout lacks on a key the layout leaves free (a keycode without symbols, or one that only
// carries vendor media keys such as XF86AudioMute), so Cyrillic, accents and emoji come out
// right whatever the layout. Only keycodes up to 255 are used: X11 programs under XWayland see no
// higher ones.
//
// A key we bind is renamed <sNNN> (NNN its keycode), so that a keymap we uploaded earlier, which
// the compositor then hands out as the seat's keymap, is recognised and stripped back to the
// layout instead of being taken for it.
class VirtualKeymap {
public:
    // `layout` is an XKB v1 keymap text (what the seat's keyboard announces).
    static std::expected<VirtualKeymap, std::string> create(std::string_view layout);
    // The system's default layout (XKB_DEFAULT_* or the XKB defaults), for a seat that has no
    // keyboard to tell us the user's.
    static std::expected<VirtualKeymap, std::string> create_default();

    // The keycode typing `keysym` without modifiers, from the layout's first group or from the
    // keys bound so far; 0 when neither has it.
    std::uint32_t keycode_of(std::uint32_t keysym) const;
    // Puts `keysym` on a free key and returns its keycode, or 0 when every free key is taken
    // (`unbind_all` frees them). The keymap text changes.
    std::uint32_t bind(std::uint32_t keysym);
    // Frees every bound key but those in `keep` (keys held down).
    void unbind_all(std::set<std::uint32_t> const& keep = {});
    std::size_t free_keys() const { return m_free.size() - m_bound.size(); }

    // The keymap to upload: the layout with the bound keys in it. Its highest keycode never
    // carries Return, BackSpace or Ctrl+V's "v" (GTK 3 skips the highest keycode when it looks
    // up key bindings).
    std::string const& text();
    // Modifier masks in this keymap (0 when it lacks the modifier).
    std::uint32_t shift_mask() const { return m_shift_mask; }
    std::uint32_t control_mask() const { return m_control_mask; }

private:
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const;
    };
    struct ContextDeleter {
        void operator()(xkb_context* context) const;
    };

    VirtualKeymap() = default;
    static std::expected<VirtualKeymap, std::string> from_keymap(std::unique_ptr<xkb_context, ContextDeleter> context,
        std::unique_ptr<xkb_keymap, KeymapDeleter> keymap);
    std::string build() const;

    std::unique_ptr<xkb_context, ContextDeleter> m_context;
    std::unique_ptr<xkb_keymap, KeymapDeleter> m_layout;
    std::string m_layout_text; // the layout serialised by xkbcommon
    std::map<std::uint32_t, std::uint32_t> m_direct; // keysym → keycode in the layout's first group
    std::vector<std::uint32_t> m_free; // keycodes we may bind, best first
    std::map<std::uint32_t, std::uint32_t> m_bound; // keycode → keysym we put there
    std::map<std::uint32_t, std::uint32_t> m_bound_keysyms; // keysym → keycode
    std::uint32_t m_max_keycode {0};
    std::uint32_t m_shift_mask {0};
    std::uint32_t m_control_mask {0};
    std::string m_text;
    bool m_dirty {true};
};

}
