/*
 * Checks that typed text reaches the desktop's side of the RemoteDesktop portal as keysyms, and
 * that characters the layout lacks are pasted without losing what the user had copied. A
 * PortalSession comes first in each test, because its constructor puts the bus address into the
 * environment where the code under test looks for it. The typing tests then build a factory from
 * options() with an in-memory clipboard and type through the injector it returns. What the mock
 * recorded, read back by keysyms() and starts(), is compared with lists built from clicks() and +.
 */
#include "platform/linux/portal_remote_desktop.hpp"

#include "portal/portal_session.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace sayo::platform::portal {
namespace {

// A clipboard in memory holding every form it was given (text, a picture), that remembers
// the text of each content put on it.
class MemoryClipboard final : public Clipboard {
public:
    static constexpr char const* text_target = "UTF8_STRING";

    // The text, if given, comes first and the other forms follow it. Without text and forms the
    // clipboard holds no item at all, which is not the same as holding an empty text.
    explicit MemoryClipboard(std::optional<std::string> content, std::vector<ClipboardItem> other_forms = {})
    {
        if (content)
            m_contents.items.push_back(text_item(*content));
        m_contents.items.insert(m_contents.items.end(), other_forms.begin(), other_forms.end());
    }
    std::optional<std::string> read_text() override
    {
        std::lock_guard lock(m_mutex);
        return text_of(m_contents);
    }
    std::expected<void, std::string> set_text(std::string_view utf8) override
    {
        std::lock_guard lock(m_mutex);
        // Setting a text drops every other form, so a picture outlives a paste only when it was
        // saved before this call and restored after it.
        m_contents.items = {text_item(std::string(utf8))};
        m_sets.emplace_back(utf8);
        return {};
    }
    std::expected<ClipboardContents, std::string> save(ClipboardLimits const&) override
    {
        std::lock_guard lock(m_mutex);
        return m_contents;
    }
    std::expected<void, std::string> restore(ClipboardContents contents) override
    {
        std::lock_guard lock(m_mutex);
        m_contents = std::move(contents);
        // A restore without any text adds nothing to m_sets, so a picture's return shows in
        // contents() and not in sets(). Calling read_text here would lock m_mutex a second time
        // and hang.
        if (auto text = text_of(m_contents))
            m_sets.push_back(*text);
        return {};
    }
    std::vector<std::string> sets() const
    {
        std::lock_guard lock(m_mutex);
        return m_sets;
    }
    ClipboardContents contents() const
    {
        std::lock_guard lock(m_mutex);
        return m_contents;
    }

    static ClipboardItem text_item(std::string const& text) { return {text_target, text_target, 8, {text.begin(), text.end()}}; }

private:
    // Takes no lock, so read_text and restore call it while they hold m_mutex. Gives the first
    // text item, or nullopt when there is none.
    static std::optional<std::string> text_of(ClipboardContents const& contents)
    {
        for (auto const& item : contents.items)
            if (item.target == text_target)
                return std::string(item.bytes.begin(), item.bytes.end());
        return std::nullopt;
    }

    mutable std::mutex m_mutex;
    ClipboardContents m_contents;
    std::vector<std::string> m_sets;
};

using Keys = std::vector<std::pair<std::int32_t, std::uint32_t>>;

// Every keysym the mock has recorded so far, in order, as pairs of symbol and state: 1 for a
// press, 0 for a release.
Keys keysyms(test::PortalSession& portal)
{
    auto reply = portal.mock("Keysyms", nullptr, "(a(iu))");
    Keys keys;
    // The reply is a tuple whose first child is the array. The child comes with a reference of its
    // own, released below once the loop is done.
    GVariant* list = g_variant_get_child_value(reply.get(), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    std::int32_t sym = 0;
    std::uint32_t state = 0;
    while (g_variant_iter_next(&iter, "(iu)", &sym, &state))
        keys.emplace_back(sym, state);
    g_variant_unref(list);
    return keys;
}

// How often the desktop was asked to start a session, which is also how often the user would have
// been asked for consent.
std::uint32_t starts(test::PortalSession& portal)
{
    auto reply = portal.mock("Starts", nullptr, "(u)");
    std::uint32_t n = 0;
    g_variant_get(reply.get(), "(u)", &n);
    return n;
}

// A press and a release for each symbol: {'H', 'i'} gives (H,1) (H,0) (i,1) (i,0).
Keys clicks(std::initializer_list<std::int32_t> syms)
{
    Keys keys;
    for (auto s : syms) {
        keys.emplace_back(s, 1u);
        keys.emplace_back(s, 0u);
    }
    return keys;
}

// Keys is an alias of a standard vector, so this operator is found because the tests sit in the
// same namespace, not through its argument type.
Keys operator+(Keys a, Keys const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A US-like layout: printable ASCII only.
bool ascii_layout(std::uint32_t sym)
{
    return sym >= 0x20 && sym <= 0x7e;
}

RemoteDesktopOptions options(std::shared_ptr<Clipboard> clipboard)
{
    // The pause does nothing, so the tests do not sit through the waits between keys and pastes.
    return {.clipboard = std::move(clipboard), .layout_has = ascii_layout, .pause = [](std::chrono::milliseconds) {}};
}

TEST(PortalRemoteDesktop, TypesTheTextAsKeysymsInOneSessionForTheFactorysLife)
{
    test::PortalSession portal;
    EXPECT_TRUE(remote_desktop_available());
    EXPECT_TRUE(remote_desktop_offered());
    auto input = make_remote_desktop_input(options(std::make_shared<MemoryClipboard>(std::nullopt)));
    auto factory = input.input;
    // Prepared ahead of the text: the desktop asks then, and no key goes out yet.
    input.prepare();
    EXPECT_EQ(starts(portal), 1u);
    EXPECT_TRUE(keysyms(portal).empty());

    auto first = factory();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->text("Hi 5\n")) << "text failed";
    // The first injector is gone before the second is made, so a session owned by an injector
    // would have to be started again and starts() would give 2.
    first->reset();
    auto second = factory();
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE((*second)->key(Key::shift(), KeyDirection::Press));
    ASSERT_TRUE((*second)->key(Key::enter(), KeyDirection::Click));
    ASSERT_TRUE((*second)->key(Key::shift(), KeyDirection::Release));

    // The capital H is sent as its own keysym with no Shift around it, and the newline becomes
    // Return. The explicit Shift of the second injector stays down around its Return click.
    Keys expected = clicks({'H', 'i', ' ', '5', XKB_KEY_Return}) + Keys {{XKB_KEY_Shift_L, 1}} + clicks({XKB_KEY_Return}) + Keys {{XKB_KEY_Shift_L, 0}};
    EXPECT_EQ(keysyms(portal), expected);
    EXPECT_EQ(starts(portal), 1u) << "the desktop was asked again for a session that was still open";
}

// Characters the layout lacks (the desktop would drop their keysyms) go through the clipboard
// and Ctrl+V, each run in one paste, and the user's clipboard is put back after each.
TEST(PortalRemoteDesktop, CharactersOutsideTheLayoutArePastedAndTheClipboardPutBack)
{
    test::PortalSession portal;
    auto clipboard = std::make_shared<MemoryClipboard>("user's own text");
    auto factory = make_remote_desktop_input(options(clipboard)).input;
    auto injector = factory();
    ASSERT_TRUE(injector) << injector.error();
    ASSERT_TRUE((*injector)->text("a Привет 👋 b é"));

    Keys const paste = Keys {{XKB_KEY_Control_L, 1}} + clicks({XKB_KEY_v}) + Keys {{XKB_KEY_Control_L, 0}};
    // The spaces are in the layout and are typed, so they split the rest into three runs and three
    // pastes: 24 entries in all, 12 of them from the pastes.
    Keys expected = clicks({'a', ' '}) + paste + clicks({' '}) + paste + clicks({' ', 'b', ' '}) + paste;
    EXPECT_EQ(keysyms(portal), expected);
    EXPECT_EQ(clipboard->sets(), (std::vector<std::string> {"Привет", "user's own text", "👋", "user's own text", "é", "user's own text"}));
    EXPECT_EQ(clipboard->read_text(), "user's own text");
}

// What the user copied comes back whole after each paste: a picture and its formatted text as
// well as the plain text, or nothing when the clipboard held nothing.
TEST(PortalRemoteDesktop, EveryFormOfTheUsersClipboardComesBackAfterAPaste)
{
    test::PortalSession portal;
    ClipboardItem const picture {"image/png", "image/png", 8, {0x89, 'P', 'N', 'G', 0, 1, 2}};
    ClipboardItem const html {"text/html", "text/html", 8, {'<', 'b', '>', 'x', '<', '/', 'b', '>'}};
    struct Case {
        std::string name;
        std::optional<std::string> text;
        std::vector<ClipboardItem> forms;
    } const cases[] = {
        {"a picture alone", std::nullopt, {picture}},
        {"text with a picture and its markup", "x", {html, picture}},
        {"nothing", std::nullopt, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto clipboard = std::make_shared<MemoryClipboard>(c.text, c.forms);
        // A copy taken before typing, so the comparison below covers all forms and their order,
        // not the text alone.
        auto const before = clipboard->contents();
        auto factory = make_remote_desktop_input(options(clipboard)).input;
        auto injector = factory();
        ASSERT_TRUE(injector) << injector.error();
        ASSERT_TRUE((*injector)->text("Привет b"));
        EXPECT_EQ(clipboard->contents(), before);
    }
}

TEST(PortalRemoteDesktop, RefusedConsentIsAnErrorAndIsNotAskedAgain)
{
    test::PortalSession portal({.parameters = R"({"start": "cancel"})"});
    auto factory = make_remote_desktop_injector(options(std::make_shared<MemoryClipboard>(std::nullopt)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto injector = factory();
        // The factory succeeds even though consent will be refused; the refusal shows when text is
        // typed. The second round must give the same error from memory, as starts() stays at 1.
        ASSERT_TRUE(injector) << injector.error();
        auto typed = (*injector)->text("x");
        ASSERT_FALSE(typed);
        EXPECT_NE(typed.error().find("not allowed"), std::string::npos) << typed.error();
    }
    EXPECT_EQ(starts(portal), 1u);
    EXPECT_TRUE(keysyms(portal).empty());
}

TEST(PortalRemoteDesktop, DesktopWithoutRemoteDesktopIsNotOffered)
{
    // The portal file lists GlobalShortcuts alone, so the portal runs and answers but has no
    // RemoteDesktop backend for this desktop.
    test::PortalSession portal({.interfaces = {"org.freedesktop.impl.portal.GlobalShortcuts"}});
    EXPECT_FALSE(remote_desktop_available());
    EXPECT_FALSE(remote_desktop_offered());
}

}
}
