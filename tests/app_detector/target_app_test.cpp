/*
 * Table-driven checks of three steps: sorting a program name into a kind, pairing that kind with
 * the foreground window's name and title, and turning raw bytes into valid UTF-8 of limited
 * length. The detection test feeds its windows through a fake query, so no window system is
 * needed. The tests share no state and can run in any order.
 */
#include "app_detector/detect.hpp"
#include "platform/foreground_query.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using app_detector::AppType;

TEST(ClassifyApp, TheProcessNameAloneDecidesTheKind)
{
    struct Case {
        std::string name;
        AppType type;
    } cases[] = {
        {"OUTLOOK.EXE", AppType::Email},
        {"thunderbird", AppType::Email},
        {"hotmail.exe", AppType::Email},
        {"Telegram.exe", AppType::Chat},
        {"ms-teams.exe", AppType::Chat},
        {"Discord", AppType::Chat},
        {"Code.exe", AppType::Code},
        {"code-oss", AppType::Code},
        {"nvim", AppType::Code},
        {"WINWORD.EXE", AppType::Document},
        {"Obsidian.exe", AppType::Document},
        {"chrome.exe", AppType::General},
        {"firefox-esr", AppType::General},
        {"", AppType::General},
        // Email is checked first: a name with both "mail" and "code" is Email.
        {"mailcode.exe", AppType::Email},
        // Unicode lower-casing: KELVIN SIGN lower-cases to "k"; a dotted capital I to "i" plus a
        // combining dot, which no longer spells "mail".
        {"SLAC\u212A.EXE", AppType::Chat},
        {"MA\u0130L.EXE", AppType::General},
        {"Почта-Thunderbird", AppType::Email},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    for (auto const& c : cases)
        EXPECT_EQ(app_detector::classify_app(c.name), c.type) << c.name;
}

TEST(ClassifyApp, KindNamesAreTheStoredTexts)
{
    EXPECT_EQ(app_detector::app_type_name(AppType::Email), "Email");
    EXPECT_EQ(app_detector::app_type_name(AppType::Chat), "Chat");
    EXPECT_EQ(app_detector::app_type_name(AppType::Code), "Code");
    EXPECT_EQ(app_detector::app_type_name(AppType::Document), "Document");
    EXPECT_EQ(app_detector::app_type_name(AppType::General), "General");
}

namespace {

// Answers each query with a copy of the window given at construction, so repeated calls see the
// same name and title.
class FixedForeground final : public platform::ForegroundQuery {
public:
    explicit FixedForeground(platform::ForegroundWindow window) : m_window(std::move(window)) {}
    platform::ForegroundWindow foreground_window() override { return m_window; }

private:
    platform::ForegroundWindow m_window;
};

}

// The first row is the telling one: "Inbox - Gmail" contains "mail", which would make it Email if
// the title were classified, yet chrome.exe must stay General. The title still has to come through
// unchanged, even when the name is empty.
TEST(DetectTargetApp, NamesAndClassifiesTheForegroundProgramIgnoringTheTitle)
{
    struct Case {
        platform::ForegroundWindow window;
        app_detector::TargetApp expected;
    } cases[] = {
        {{"chrome.exe", "Inbox - Gmail"}, {"chrome.exe", "Inbox - Gmail", AppType::General}},
        {{"Code.exe", "main.cpp"}, {"Code.exe", "main.cpp", AppType::Code}},
        // A process that cannot be opened: the title is there, the name is not.
        {{"", "Administrator: Command Prompt"}, {"", "Administrator: Command Prompt", AppType::General}},
        {{"", ""}, {"", "", AppType::General}},
    };
    for (auto const& c : cases) {
        FixedForeground query(c.window);
        EXPECT_EQ(app_detector::detect_target_app(query), c.expected) << c.window.app_name;
    }
}

// The limit counts code points, not bytes: "Привет " is 7, so a limit of 7 drops the emoji whole
// and 8 keeps all four of its bytes. Each rejected byte gives its own U+FFFD, so the truncated
// pair E2 82 becomes two and the encoded surrogate ED A0 80 three.
TEST(WindowSystemText, InvalidBytesBecomeReplacementCharactersAndLengthIsInCharacters)
{
    struct Case {
        std::string bytes;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"Привет 👋", 511, "Привет 👋"},
        {"Привет 👋", 7, "Привет "},
        {"Привет 👋", 8, "Привет 👋"},
        {"bad \xFF byte", 511, "bad \uFFFD byte"},
        {"cut \xE2\x82", 511, "cut \uFFFD\uFFFD"},
        {"overlong \xC0\xAF", 511, "overlong \uFFFD\uFFFD"},
        {"surrogate \xED\xA0\x80", 511, "surrogate \uFFFD\uFFFD\uFFFD"},
        {std::string(600, 'a'), 511, std::string(511, 'a')},
    };
    for (auto const& c : cases)
        EXPECT_EQ(text::valid_utf8(c.bytes, c.max), c.expected) << c.bytes;
}
