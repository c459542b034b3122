// The keymap a Wayland virtual keyboard types with, checked by compiling what it produces with
// xkbcommon, as the compositor and the programs do.
#include "core/utf8.hpp"
#include "platform/linux/virtual_keymap.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <xkbcommon/xkbcommon.h>

using sayo::platform::linux_x11::VirtualKeymap;

namespace {

struct Xkb {
    // Without the XKB_DEFAULT_* variables, so results do not depend on the machine's environment.
    // The smart pointers free context and keymaps even when an assertion leaves a test early.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context {xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref};

    // Gives a null pointer when the text does not compile, so callers assert on the result before
    // using it.
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> compile(std::string const& text) const
    {
        return {xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref};
    }

    // Turns a layout name such as "us,ru" (two groups) into the full keymap text that
    // VirtualKeymap::create() takes. An unknown layout gives an empty string.
    std::string layout(char const* layout) const
    {
        xkb_rule_names names {.rules = "evdev", .model = "pc105", .layout = layout, .variant = nullptr, .options = nullptr};
        std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
        if (!keymap)
            return {};
        char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        std::string out(text);
        // xkbcommon allocates this string with malloc and leaves it to the caller, so it is copied
        // and then freed.
        std::free(text);
        return out;
    }
};

// What a key types with no modifier in the first group.
std::uint32_t unmodified(xkb_keymap* keymap, std::uint32_t keycode)
{
    xkb_keysym_t const* syms = nullptr;
    // Asks for group 0, level 0. A level with no symbol, or with several at once, counts as typing
    // nothing.
    return xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
}

// Every symbol of a key, all groups and levels.
std::vector<std::uint32_t> all_keysyms(xkb_keymap* keymap, std::uint32_t keycode)
{
    // The symbols are joined into one flat list in group and level order, so two keys compare
    // equal when the same symbols follow in the same order.
    std::vector<std::uint32_t> out;
    for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(keymap, keycode); ++g)
        for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(keymap, keycode, g); ++l) {
            xkb_keysym_t const* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, g, l, &syms);
            // An empty level reports 0 symbols and adds nothing; the max keeps a negative count
            // from forming an invalid range.
            out.insert(out.end(), syms, syms + std::max(n, 0));
        }
    return out;
}

std::vector<char32_t> code_points(std::string_view s)
{
    std::vector<char32_t> out;
    sayo::text::for_each_code_point(s, [&](char32_t c) { out.push_back(c); });
    return out;
}

// Binds what the text needs, as the injector does, and returns character → keycode.
std::vector<std::pair<char32_t, std::uint32_t>> bind_text(VirtualKeymap& keymap, std::string_view text)
{
    std::vector<std::pair<char32_t, std::uint32_t>> out;
    // Keeps the order of the text, with one entry per occurrence. A repeated character finds the
    // key bound for its first occurrence through keycode_of(), so it uses up no second key. When
    // no key is free, bind() gives 0 and that 0 is passed on for the caller to check.
    for (auto c : code_points(text)) {
        auto keysym = xkb_utf32_to_keysym(c);
        auto keycode = keymap.keycode_of(keysym);
        if (keycode == 0)
            keycode = keymap.bind(keysym);
        out.emplace_back(c, keycode);
    }
    return out;
}

// Mixes Cyrillic, accented Latin, punctuation and emoji. The waving hand with a skin tone is two
// code points, so it takes two keys.
constexpr std::string_view mixed_text = "Съешь же ещё этих мягких булок, café naïve Ærø 👋🏽 ß — «ok»";

}

// Compiles the layout twice, once as it was and once after binding the text, and compares them key
// by key: the text's characters must come out unmodified, and keys that were not rebound must be
// untouched.
TEST(VirtualKeymap, EveryCharacterTypesItselfWithoutModifiersWhateverTheLayoutAndTheLayoutStaysWhole)
{
    Xkb xkb;
    for (auto const* name : {"us", "us,ru", "ru,us", "de", "fr"}) {
        SCOPED_TRACE(name);
        auto layout_text = xkb.layout(name);
        ASSERT_FALSE(layout_text.empty());
        auto layout = xkb.compile(layout_text);
        auto keymap = VirtualKeymap::create(layout_text);
        ASSERT_TRUE(keymap.has_value()) << keymap.error();

        auto keys = bind_text(*keymap, mixed_text);
        auto result = xkb.compile(keymap->text());
        ASSERT_TRUE(result) << "the keymap we upload does not compile";
        std::set<std::uint32_t> bound;
        for (auto [c, keycode] : keys) {
            SCOPED_TRACE(static_cast<std::uint32_t>(c));
            ASSERT_NE(keycode, 0u);
            // X11 programs under XWayland see keycodes up to 255 only.
            EXPECT_LE(keycode, 255u);
            EXPECT_EQ(xkb_keysym_to_utf32(unmodified(result.get(), keycode)), static_cast<std::uint32_t>(c));
            // A character the layout already typed on this key leaves it unchanged, and such a key
            // stays in the full comparison below. Keys whose plain symbol changed are the ones
            // that were rebound.
            if (unmodified(layout.get(), keycode) != unmodified(result.get(), keycode))
                bound.insert(keycode);
        }
        // Every other key of the layout keeps all its symbols, in every group and level.
        for (auto keycode = xkb_keymap_min_keycode(layout.get()); keycode <= xkb_keymap_max_keycode(layout.get()); ++keycode) {
            if (bound.contains(keycode))
                continue;
            EXPECT_EQ(all_keysyms(result.get(), keycode), all_keysyms(layout.get(), keycode)) << "keycode " << keycode;
        }
        // The number of groups has to match, or a group index chosen for the layout, such as 1 for
        // the Russian half of "us,ru", would mean something else.
        EXPECT_EQ(xkb_keymap_num_layouts(result.get()), xkb_keymap_num_layouts(layout.get()));
        // The masks are bits at the modifier's index: Shift at index 0 gives 1, Control at index 2
        // gives 4.
        EXPECT_EQ(keymap->shift_mask(), 1u << xkb_keymap_mod_get_index(result.get(), XKB_MOD_NAME_SHIFT));
        EXPECT_EQ(keymap->control_mask(), 1u << xkb_keymap_mod_get_index(result.get(), XKB_MOD_NAME_CTRL));
    }
}

TEST(VirtualKeymap, AKeymapWeUploadedEarlierIsTakenBackToTheLayout)
{
    // The compositor hands our last keymap out as the seat's: it must not shrink the free keys
    // or leave our characters standing in for the layout's.
    Xkb xkb;
    auto layout_text = xkb.layout("us");
    auto first = VirtualKeymap::create(layout_text);
    ASSERT_TRUE(first.has_value());
    // Taken before anything is bound, as the count a cleaned-up keymap has to reach again.
    auto const free_at_first = first->free_keys();
    bind_text(*first, mixed_text);
    auto uploaded = xkb.compile(first->text());
    ASSERT_TRUE(uploaded);
    // Passes the keymap through xkbcommon's own serialiser, so create() is tested on text in that
    // form rather than on the exact text it produced itself.
    char* serialised = xkb_keymap_get_as_string(uploaded.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string seat_keymap(serialised);
    std::free(serialised);

    auto second = VirtualKeymap::create(seat_keymap);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->free_keys(), free_at_first);
    // The Cyrillic letter was bound in the first keymap and is not part of "us", so finding it
    // here would mean an old binding had survived.
    EXPECT_EQ(second->keycode_of(xkb_utf32_to_keysym(U'ж')), 0u);
    // Keysyms of Latin-1 characters equal their character codes, so 'a' can be passed as it is.
    EXPECT_NE(second->keycode_of('a'), 0u);
    auto again = xkb.compile(second->text());
    ASSERT_TRUE(again);
    auto layout = xkb.compile(layout_text);
    for (auto keycode = xkb_keymap_min_keycode(layout.get()); keycode <= 255; ++keycode) {
        auto syms = all_keysyms(again.get(), keycode);
        if (syms.empty())
            continue;
        // What is left on a key is the layout's (a vendor key we used stays empty).
        EXPECT_EQ(syms, all_keysyms(layout.get(), keycode)) << "keycode " << keycode;
    }
    // And the keys come back into use for new characters.
    auto keys = bind_text(*second, "Ωμέγα");
    auto typed = xkb.compile(second->text());
    ASSERT_TRUE(typed);
    for (auto [c, keycode] : keys)
        EXPECT_EQ(xkb_keysym_to_utf32(unmodified(typed.get(), keycode)), static_cast<std::uint32_t>(c));
}

TEST(VirtualKeymap, TheHighestKeycodeNeverCarriesAnEditingKey)
{
    // GTK 3 skips the keymap's highest keycode when it looks key bindings up: Return, BackSpace
    // or the "v" of Ctrl+V there would do nothing.
    auto small_layout = [](std::string keys, std::string symbols) {
        return "xkb_keymap {\nxkb_keycodes \"small\" {\n\tminimum = 8;\n\tmaximum = 60;\n" + keys
            + "};\nxkb_types \"small\" { include \"complete\" };\nxkb_compatibility \"small\" { include \"complete\" };\n"
              "xkb_symbols \"small\" {\n" + symbols + "};\n};\n";
    };
    struct Case {
        char const* name;
        std::string layout;
        std::vector<std::uint32_t> bind; // keysyms bound before the check
    };
    // In the first two cases the editing key sits on 60, the declared maximum. The third has a
    // single letter key and reaches the top by binding, in the loop below.
    std::vector<Case> const cases {
        {"Return is the layout's last key", small_layout("\t<AC01> = 38;\n\t<RTRN> = 36;\n\t<LAST> = 60;\n",
            "\tkey <AC01> { [ a, A ] };\n\tkey <RTRN> { [ Return ] };\n\tkey <LAST> { [ Return ] };\n"), {}},
        {"BackSpace is the layout's last key", small_layout("\t<AC01> = 38;\n\t<LAST> = 60;\n",
            "\tkey <AC01> { [ a, A ] };\n\tkey <LAST> { [ BackSpace ] };\n"), {}},
        {"v lands on the last free key", small_layout("\t<AC01> = 38;\n",
            "\tkey <AC01> { [ a, A ] };\n"), {}},
    };
    Xkb xkb;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto keymap = VirtualKeymap::create(c.layout);
        ASSERT_TRUE(keymap.has_value()) << keymap.error();
        std::uint32_t v = 0;
        // This case is picked by the first letter of its name, so renaming it would skip the step.
        // The filler keysyms are 0x1000000 plus a code point, the form for Unicode characters: the
        // first is 0x1004E00.
        if (std::string_view(c.name).starts_with("v")) {
            // Fill every free key below so that "v" takes the highest one.
            for (std::uint32_t k = 0; keymap->free_keys() > 1; ++k)
                keymap->bind(0x1000000 + 0x4E00 + k);
            v = keymap->bind('v');
            // Confirms the setup: the last free key is 255, the highest keycode an X11 program can
            // see. Otherwise the checks below would not exercise this case.
            ASSERT_EQ(v, 255u);
        }
        auto result = xkb.compile(keymap->text());
        ASSERT_TRUE(result) << keymap->text();
        // Read from the compiled result, because the keymap may have a higher maximum than the
        // layout it came from.
        auto highest = xkb_keymap_max_keycode(result.get());
        for (auto keysym : all_keysyms(result.get(), highest)) {
            EXPECT_TRUE(keysym != XKB_KEY_Return && keysym != XKB_KEY_BackSpace && keysym != XKB_KEY_v) << "keycode " << highest;
        }
        // Together with the check above, this means the keymap must extend past 255: "v" still
        // types on 255, yet the highest keycode must not carry it.
        if (v != 0) {
            EXPECT_EQ(unmodified(result.get(), v), static_cast<std::uint32_t>(XKB_KEY_v));
        }
        // 38 is <AC01> in all three layouts, so the layout's own letter must still be there
        // whatever was done at the top.
        EXPECT_EQ(unmodified(result.get(), 38), static_cast<std::uint32_t>(XKB_KEY_a));
    }
}

TEST(VirtualKeymap, WhenEveryFreeKeyIsTakenOnlyTheHeldOnesSurviveAFreshStart)
{
    Xkb xkb;
    auto keymap = VirtualKeymap::create(xkb.layout("us"));
    ASSERT_TRUE(keymap.has_value());
    std::vector<std::uint32_t> keycodes;
    // Each pass binds a new Chinese character that "us" lacks, so it takes a fresh key. Entry i of
    // the list therefore belongs to code point 0x4E00 + i.
    for (char32_t c = 0x4E00; keymap->free_keys() > 0; ++c)
        keycodes.push_back(keymap->bind(xkb_utf32_to_keysym(c)));
    EXPECT_GT(keycodes.size(), 100u);
    // With no key left, bind() reports 0 and does not take a key away from an earlier character.
    EXPECT_EQ(keymap->bind(xkb_utf32_to_keysym(U'Ж')), 0u);

    auto const held = keycodes.front();
    // The list names the keycodes to keep. The first key still answers for 0x4E00, while 0x4E01
    // and the others are forgotten and their keys can be bound again.
    keymap->unbind_all({held});
    EXPECT_EQ(keymap->keycode_of(xkb_utf32_to_keysym(0x4E00)), held);
    EXPECT_EQ(keymap->keycode_of(xkb_utf32_to_keysym(0x4E01)), 0u);
    auto zhe = keymap->bind(xkb_utf32_to_keysym(U'Ж'));
    ASSERT_NE(zhe, 0u);
    auto result = xkb.compile(keymap->text());
    ASSERT_TRUE(result);
    EXPECT_EQ(xkb_keysym_to_utf32(unmodified(result.get(), zhe)), static_cast<std::uint32_t>(U'Ж'));
    // The held key still types its old character after the new binding, so the new character was
    // not placed on it.
    EXPECT_EQ(xkb_keysym_to_utf32(unmodified(result.get(), held)), 0x4E00u);
}

TEST(VirtualKeymap, ALayoutThatDoesNotCompileIsAnError)
{
    // The text breaks off without its closing brace; create() has to return an error that names
    // the cause.
    auto keymap = VirtualKeymap::create("xkb_keymap { this is not a keymap");
    ASSERT_FALSE(keymap.has_value());
    EXPECT_NE(keymap.error().find("does not compile"), std::string::npos);
}
