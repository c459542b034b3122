/*
 * Builds an XKB keymap text that can type characters a keyboard layout lacks. A layout is
 * compiled, and its keys are sorted into those that give a keysym without modifiers and those free
 * to be given another. Binding a keysym reuses a key that already gives it, or else claims a free
 * one and marks the text stale. Asking for the text then rebuilds it when stale, by copying the
 * layout's own text line by line, with the claimed keys renamed and their old symbols replaced.
 * Callers therefore bind first and fetch the text afterwards.
 */
#include "platform/linux/virtual_keymap.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <xkbcommon/xkbcommon.h>

namespace sayo::platform::linux_x11 {

namespace {

// X11 programs (under XWayland) see keycodes 8..255; 8 is evdev's KEY_RESERVED, which some
// compositors drop.
constexpr std::uint32_t lowest_free_keycode = 9;
constexpr std::uint32_t highest_usable_keycode = 255;

constexpr std::uint32_t keysym_return = 0xff0d;
constexpr std::uint32_t keysym_backspace = 0xff08;

// Keys a program binds to editing actions; never the keymap's highest keycode.
bool is_editing_keysym(std::uint32_t keysym)
{
    // Latin-1 keysyms equal their character codes, so the letters can be compared as plain
    // characters. Both cases are listed because a key may carry either one.
    return keysym == keysym_return || keysym == keysym_backspace || keysym == 'v' || keysym == 'V';
}

// XF86 vendor keysyms: media, power and launcher keys, which nobody types text with.
bool is_vendor_keysym(std::uint32_t keysym)
{
    return (keysym & 0xffff0000u) == 0x10080000u;
}

// "<s121>": a key this class bound, named by its keycode.
bool is_our_name(std::string_view name)
{
    // Exactly three digits are needed, matching the padding in our_name. The name is passed
    // without its angle brackets.
    return name.size() == 4 && name[0] == 's' && std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Zero padding keeps the name at four characters: keycode 9 gives "s009" and 121 gives "s121".
// Without it is_our_name would not recognise a low keycode when such a keymap is read back.
std::string our_name(std::uint32_t keycode)
{
    return fmt::format("s{:03}", keycode);
}

// Gathers the keysyms of every layout group and shift level, so a key counts as empty only if
// nothing at all can be typed with it. Duplicates are kept, which does not matter to callers that
// test all or any of them.
std::vector<std::uint32_t> keysyms_of(xkb_keymap* keymap, std::uint32_t keycode)
{
    std::vector<std::uint32_t> out;
    auto const groups = xkb_keymap_num_layouts_for_key(keymap, keycode);
    for (xkb_layout_index_t g = 0; g < groups; ++g) {
        auto const levels = xkb_keymap_num_levels_for_key(keymap, keycode, g);
        for (xkb_level_index_t l = 0; l < levels; ++l) {
            xkb_keysym_t const* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, g, l, &syms);
            out.insert(out.end(), syms, syms + std::max(n, 0));
        }
    }
    return out;
}

// Key names that a modifier_map line of the keymap text mentions: such a key keeps its place.
std::set<std::string, std::less<>> modifier_mapped_names(std::string_view text)
{
    std::set<std::string, std::less<>> names;
    std::size_t at = 0;
    while ((at = text.find("modifier_map", at)) != std::string_view::npos) {
        auto end = text.find(';', at);
        // The statement runs up to its semicolon, so "modifier_map Control { <LCTL>, <RCTL> };"
        // yields LCTL and RCTL. An unterminated one is read to the end of the text, after which
        // the outer loop stops.
        auto statement = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        for (std::size_t open = statement.find('<'); open != std::string_view::npos; open = statement.find('<', open + 1)) {
            auto close = statement.find('>', open);
            if (close == std::string_view::npos)
                break;
            names.emplace(statement.substr(open + 1, close - open - 1));
        }
        at = end == std::string_view::npos ? text.size() : end;
    }
    return names;
}

std::string_view trim_left(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// "<NAME> = 123;" in the keycodes section: the name and the keycode.
std::optional<std::pair<std::string_view, std::uint32_t>> keycode_line(std::string_view line)
{
    line = trim_left(line);
    if (!line.starts_with('<'))
        return std::nullopt;
    auto close = line.find('>');
    auto equals = line.find('=', close);
    if (close == std::string_view::npos || equals == std::string_view::npos)
        return std::nullopt;
    auto number = trim_left(line.substr(equals + 1));
    std::uint32_t keycode = 0;
    // Parsing stops at the first character that is not a digit, so the closing semicolon needs no
    // handling. The name returned is a view into the caller's line and lives no longer than that
    // text.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), keycode);
    if (ec != std::errc())
        return std::nullopt;
    return std::pair {line.substr(1, close - 1), keycode};
}

// "alias <A> = <B>;": the name aliased (B).
std::optional<std::string_view> alias_target(std::string_view line)
{
    line = trim_left(line);
    if (!line.starts_with("alias"))
        return std::nullopt;
    auto equals = line.find('=');
    // The search starts at the equals sign so that it finds the target's bracket and not that of
    // the alias itself. Without an equals sign it starts at the end of the line and finds nothing.
    auto open = line.find('<', equals == std::string_view::npos ? line.size() : equals);
    auto close = line.find('>', open == std::string_view::npos ? line.size() : open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

// "key <NAME> ...": the name of the key a symbols statement starts.
std::optional<std::string_view> key_statement(std::string_view line)
{
    line = trim_left(line);
    if (!line.starts_with("key <"))
        return std::nullopt;
    auto close = line.find('>');
    if (close == std::string_view::npos)
        return std::nullopt;
    return line.substr(5, close - 5);
}

}

void VirtualKeymap::KeymapDeleter::operator()(xkb_keymap* keymap) const
{
    xkb_keymap_unref(keymap);
}

void VirtualKeymap::ContextDeleter::operator()(xkb_context* context) const
{
    xkb_context_unref(context);
}

// Compiles a layout given as keymap text. The environment's default names are ignored because the
// text itself describes the layout.
std::expected<VirtualKeymap, std::string> VirtualKeymap::create(std::string_view layout)
{
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return std::unexpected("cannot create an XKB context");
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    // The compiler takes a NUL-terminated string, which a string_view does not guarantee, hence
    // the copy.
    std::string text(layout);
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::unexpected("the keyboard's keymap does not compile");
    return from_keymap(std::move(context), std::move(keymap));
}

std::expected<VirtualKeymap, std::string> VirtualKeymap::create_default()
{
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return std::unexpected("cannot create an XKB context");
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    // Null names make the library choose its default rules, model and layout. The context above is
    // created without flags, so the XKB_DEFAULT_ environment variables can influence that choice.
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::unexpected("the default keymap does not compile (are the XKB data files installed?)");
    return from_keymap(std::move(context), std::move(keymap));
}

// Takes ownership of a context and a keymap that must both be non-null, then works out which keys
// type something directly and which may be claimed. The layout is written back out by the library,
// so build() parses that regular form and not the text the caller supplied.
std::expected<VirtualKeymap, std::string> VirtualKeymap::from_keymap(std::unique_ptr<xkb_context, ContextDeleter> context,
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap)
{
    VirtualKeymap self;
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr)
        return std::unexpected("the keyboard's keymap cannot be written out");
    self.m_layout_text = text;
    // The library allocates this string with malloc and leaves freeing it to the caller. It has
    // been copied into m_layout_text by now.
    std::free(text);

    auto* map = keymap.get();
    auto const mapped = modifier_mapped_names(self.m_layout_text);
    std::vector<std::uint32_t> unnamed, vendor;
    self.m_max_keycode = xkb_keymap_max_keycode(map);
    for (std::uint32_t keycode = xkb_keymap_min_keycode(map); keycode <= self.m_max_keycode; ++keycode) {
        char const* name = xkb_keymap_key_get_name(map, keycode);
        bool const usable = keycode >= lowest_free_keycode && keycode <= highest_usable_keycode;
        if (name == nullptr) {
            if (usable)
                unnamed.push_back(keycode);
            continue;
        }
        // A key left by an earlier keymap of this kind goes straight to the free list, ahead of
        // the other candidates. Skipping the rest keeps its old symbol out of m_direct, since
        // build() drops that symbol.
        if (is_our_name(name)) {
            if (usable)
                self.m_free.push_back(keycode);
            continue;
        }
        if (keycode <= highest_usable_keycode) {
            xkb_keysym_t const* syms = nullptr;
            // Only the first group's first level counts, because that is what the key gives with
            // no modifier held. A level with several keysyms is passed over. When two keys give
            // the same keysym, emplace keeps the lower keycode.
            if (xkb_keymap_key_get_syms_by_level(map, keycode, 0, 0, &syms) == 1)
                self.m_direct.emplace(syms[0], keycode);
        }
        // Keys in a modifier_map must keep their names, since build() copies those statements
        // unchanged and they would otherwise refer to a key that is gone.
        if (!usable || mapped.contains(std::string_view(name)))
            continue;
        auto const syms = keysyms_of(map, keycode);
        if (syms.empty())
            self.m_free.push_back(keycode);
        else if (std::all_of(syms.begin(), syms.end(), is_vendor_keysym))
            vendor.push_back(keycode);
    }
    // Keycodes past the layout's maximum are free too: a maximum of 247 adds 248 to 255. With a
    // maximum of 255 or more the loop does not run.
    for (std::uint32_t keycode = std::max(self.m_max_keycode + 1, lowest_free_keycode); keycode <= highest_usable_keycode; ++keycode)
        unnamed.push_back(keycode);
    // Keys with nothing on them first: a vendor key given a character loses its media action only
    // on our keyboard, but a compositor binding by keycode would still see it.
    self.m_free.insert(self.m_free.end(), unnamed.begin(), unnamed.end());
    self.m_free.insert(self.m_free.end(), vendor.begin(), vendor.end());

    // Turns a modifier's index into its bit, so index 2 gives mask 4. A modifier the keymap lacks
    // gives 0, which sets no bit when combined with others.
    auto mask = [map](char const* name) -> std::uint32_t {
        auto index = xkb_keymap_mod_get_index(map, name);
        return index == XKB_MOD_INVALID ? 0 : 1u << index;
    };
    self.m_shift_mask = mask(XKB_MOD_NAME_SHIFT);
    self.m_control_mask = mask(XKB_MOD_NAME_CTRL);
    self.m_context = std::move(context);
    self.m_layout = std::move(keymap);
    return self;
}

// Returns the key that gives this keysym without modifiers, or 0 if there is none. On a US layout
// "a" is found directly, but "A" sits on the shifted level and is not, so bind() gives it a key of
// its own.
std::uint32_t VirtualKeymap::keycode_of(std::uint32_t keysym) const
{
    if (auto bound = m_bound_keysyms.find(keysym); bound != m_bound_keysyms.end())
        return bound->second;
    if (auto direct = m_direct.find(keysym); direct != m_direct.end())
        return direct->second;
    return 0;
}

// Safe to repeat for the same keysym: an existing key is returned and the text stays as it is.
// Otherwise the first unclaimed entry of m_free is used, so that list's order is the order of
// preference. 0 means no key is left, and the caller has to make room with unbind_all().
std::uint32_t VirtualKeymap::bind(std::uint32_t keysym)
{
    if (auto existing = keycode_of(keysym); existing != 0)
        return existing;
    for (auto keycode : m_free) {
        if (m_bound.contains(keycode))
            continue;
        m_bound.emplace(keycode, keysym);
        m_bound_keysyms.emplace(keysym, keycode);
        m_dirty = true;
        return keycode;
    }
    return 0;
}

// Releases the claimed keys except those whose keycodes are in keep, which hold on to both keycode
// and keysym. The two maps mirror each other and must be changed together. The text goes stale
// only if something was really released.
void VirtualKeymap::unbind_all(std::set<std::uint32_t> const& keep)
{
    for (auto it = m_bound.begin(); it != m_bound.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        m_bound_keysyms.erase(it->second);
        it = m_bound.erase(it);
        m_dirty = true;
    }
}

// The reference is to a member that the next rebuild overwrites, so a caller needing the old text
// after further binding must copy it.
std::string const& VirtualKeymap::text()
{
    if (m_dirty) {
        m_text = build();
        m_dirty = false;
    }
    return m_text;
}

std::string VirtualKeymap::build() const
{
    enum class Section { Other, Keycodes, Symbols };
    Section section = Section::Other;
    std::set<std::string, std::less<>> renamed; // layout names of the keys we bound
    std::set<std::uint32_t> named; // bound keycodes that have a line in the keycodes section

    // The highest keycode must not be one whose key a program binds to an editing action.
    auto highest = m_max_keycode;
    for (auto const& [keycode, keysym] : m_bound)
        highest = std::max(highest, keycode);
    // The guard is an extra key without symbols, one above the highest keycode. With "v" bound to
    // 255 as the highest, key 256 is added and takes over the last place. A claimed key is judged
    // by its new keysym, any other by all its layout symbols.
    bool needs_guard = false;
    if (auto bound = m_bound.find(highest); bound != m_bound.end())
        needs_guard = is_editing_keysym(bound->second);
    else {
        auto const syms = keysyms_of(m_layout.get(), highest);
        needs_guard = std::any_of(syms.begin(), syms.end(), is_editing_keysym);
    }

    std::string out;
    out.reserve(m_layout_text.size() + m_bound.size() * 48 + 64);
    bool skipping_key = false;
    std::string_view rest = m_layout_text;
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        auto line = rest.substr(0, newline == std::string_view::npos ? rest.size() : newline + 1);
        rest.remove_prefix(line.size());
        auto const body = trim_left(line);

        if (skipping_key) {
            // A statement spread over lines ends with a line of its own: "};".
            if (body.starts_with("};"))
                skipping_key = false;
            continue;
        }
        if (section == Section::Other) {
            if (body.starts_with("xkb_keycodes"))
                section = Section::Keycodes;
            else if (body.starts_with("xkb_symbols"))
                section = Section::Symbols;
            out += line;
            continue;
        }
        // The untrimmed line is tested on purpose: a section closes at the start of a line, while
        // the indented "};" of a statement inside it must not end the section.
        if (line.starts_with("};")) {
            if (section == Section::Keycodes) {
                // Claimed keycodes that had no line in the layout, such as unnamed ones, are
                // declared here. The symbols added later refer to these names.
                for (auto const& [keycode, keysym] : m_bound)
                    if (!named.contains(keycode))
                        out += fmt::format("\t<{}> = {};\n", our_name(keycode), keycode);
                if (needs_guard)
                    out += fmt::format("\t<{}> = {};\n", our_name(highest + 1), highest + 1);
            } else {
                for (auto const& [keycode, keysym] : m_bound) {
                    char name[64];
                    xkb_keysym_get_name(keysym, name, sizeof name);
                    // One group with a single level makes the key give the same keysym whatever
                    // modifiers are held. Binding "v" to 250 writes "key <s250> { [ v ] };".
                    out += fmt::format("\tkey <{}> {{ [ {} ] }};\n", our_name(keycode), name);
                }
            }
            section = Section::Other;
            out += line;
            continue;
        }
        if (section == Section::Keycodes) {
            if (body.starts_with("maximum") && needs_guard) {
                out += fmt::format("\tmaximum = {};\n", std::max(highest + 1, m_max_keycode));
                continue;
            }
            if (auto key = keycode_line(line)) {
                if (m_bound.contains(key->second)) {
                    // The old name is remembered because aliases and symbols refer to keys by
                    // name, not keycode. This relies on the keycodes section coming before the
                    // symbols, and on aliases following the keys they point at.
                    renamed.emplace(key->first);
                    named.insert(key->second);
                    out += fmt::format("\t<{}> = {};\n", our_name(key->second), key->second);
                    continue;
                }
            } else if (auto target = alias_target(line); target && renamed.contains(*target)) {
                continue;
            }
            out += line;
            continue;
        }
        // Symbols: the layout's statements for the keys we took, and those of an earlier keymap
        // of ours, go; ours are added at the end of the section.
        if (auto name = key_statement(line); name && (renamed.contains(*name) || is_our_name(*name))) {
            auto trimmed = line;
            while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ' || trimmed.back() == '\t'))
                trimmed.remove_suffix(1);
            // A statement that closes on its own line, like "key <AB01> { [ z, Z ] };", needs no
            // further skipping. One that ends in an open brace has its following lines dropped up
            // to the closing one.
            skipping_key = !trimmed.ends_with("};");
            continue;
        }
        out += line;
    }
    return out;
}

}
