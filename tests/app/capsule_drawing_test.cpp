// The capsule as the user sees it on a composited desktop: the real application under Xvfb with
// openbox and xcompmgr, its capsule driven through every look by the events a dictation sends
// (from the main page over the bridge), and the screen read back. The compositor paints its
// plain grey desktop behind the capsule, so whatever the capsule leaves on the screen outside
// its pill, or left over from an earlier look, shows against a known colour. Screenshots of each
// look go to /tmp/shots.
#include "app/webdriver.hpp"
#include "support/process.hpp"

#include <fstream>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::Json;

namespace {

constexpr char const* capsule_title = "Sayo от Nolvik Capsule";

struct Fixture {
    test::XDisplay display {test::XDisplay::WindowManager::Openbox};
    test::XTools x {display};
    test::TempDir dir;
    std::filesystem::path data = dir / "data";

    std::map<std::string, std::string> env() const
    {
        auto e = display.environment();
        e["SAYO_DATA_DIR"] = data.string();
        e["SAYO_LOG"] = "info";
        return e;
    }
};

// An 8-bit grey picture of part of the screen.
struct Grey {
    int width {0};
    int height {0};
    std::string pixels;

    int at(int x, int y) const { return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * width + x)]); }
};

Grey grey_region(std::filesystem::path const& png, int x, int y, int width, int height, std::map<std::string, std::string> const& env)
{
    auto geometry = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    auto r = test::run_process({"/usr/bin/convert", png.string(), "-crop", geometry, "+repage", "-colorspace", "Gray", "-depth", "8", "gray:-"}, env, 30s);
    if (r.exit_code != 0 || r.out.size() != static_cast<std::size_t>(width * height))
        throw std::runtime_error("could not read " + geometry + " of " + png.string() + ": " + r.err);
    return {width, height, r.out};
}

Json emit_to_capsule(test::WebDriverSession& s, std::string const& event, Json const& payload)
{
    return s.bridge({{"kind", "emit_to"}, {"window", "capsule"}, {"event", event}, {"payload", payload}});
}

}

class CapsuleDrawing : public testing::TestWithParam<std::string> {};

// Each look is drawn on its own: nothing of the look before stays inside the window, nothing
// rings the pill, and the window is as wide as the look wants, around the same centre. The
// words of a streaming dictation widen it around the same centre too.
TEST_P(CapsuleDrawing, EveryLookIsDrawnAloneAroundTheSameCentre)
{
    auto const language = GetParam();
    Fixture f;
    std::filesystem::create_directories(f.data);
    std::ofstream(f.data / "settings.json") << R"({"onboarding_completed":true})";
    // A streaming provider, so the capsule shows the words while they are spoken.
    test::invoke(f.env(), "set_own_services", {{"enabled", true}});
    test::invoke(f.env(), "update_config", {{"config", {{"ui_language", language}, {"capsule_auto_hide", false}, {"stt_provider", "deepgram"}, {"stt_api_key", "dg-key"}}}});
    test::BackgroundProcess compositor({"/usr/bin/xcompmgr"}, f.display.environment());
    test::WebDriverSession s(f.display, f.env());
    s.find("nav");

    std::optional<unsigned long> capsule;
    ASSERT_TRUE(test::eventually([&] { return (capsule = f.x.find_window(capsule_title)).has_value() && f.x.info(*capsule)->mapped; }));
    // The window at `width` (0: wider than the recording look, for the words).
    auto settled = [&](int width) {
        return test::eventually([&] {
            auto i = f.x.info(*capsule);
            return i && i->mapped && (width == 0 ? i->width > 224 : i->width == width) && i->height == 60;
        });
    };
    ASSERT_TRUE(settled(60));
    auto const first = f.x.info(*capsule).value();
    int const centre = first.x + first.width / 2;

    std::filesystem::create_directories("/tmp/shots");
    struct Look {
        char const* name;
        std::vector<std::pair<std::string, Json>> events;
        int width;
    };
    std::vector<Look> const looks {
        {"1-idle", {}, 60},
        {"2-recording", {{"pipeline:state", "recording"}, {"audio:volume", 0.3}}, 224},
        {"3-words", {{"stt:partial", language == "ru" ? "Встреча в пятницу, перенесём на десять" : "Meeting on Friday, move it to ten"}}, 0},
        {"4-transcribing", {{"pipeline:state", "transcribing"}, {"stt:partial", ""}}, 244},
        {"45-polishing", {{"pipeline:state", "polishing"}}, 244},
        {"5-done", {{"pipeline:state", "outputting"}}, 144},
        {"6-idle-again", {}, 60},
        {"7-error", {{"pipeline:error", Json {{"code", "stt_invalid_key"}, {"details", nullptr}, {"retry_count", 0}}}}, 224},
    };
    for (auto const& look : looks) {
        SCOPED_TRACE(look.name);
        for (auto const& [event, payload] : look.events)
            ASSERT_EQ(emit_to_capsule(s, event, payload), Json({{"ok", nullptr}}));
        ASSERT_TRUE(settled(look.width)) << f.x.info(*capsule)->width << "x" << f.x.info(*capsule)->height;
        // The cross-fade and the pop of the check mark end within 0.3 s.
        std::this_thread::sleep_for(700ms);
        auto const shot = std::filesystem::path("/tmp/shots") / ("capsule-composited-" + language + "-" + look.name + ".png");
        ASSERT_TRUE(f.x.screenshot(shot));
        auto const info = f.x.info(*capsule).value();
        EXPECT_NEAR(info.x + info.width / 2, centre, 1) << "the capsule did not stay centred";

        // The desktop around the window and the window's transparent margin show the desktop
        // alone: no ring, no trail of a wider look, no dark or light rectangle. Only the pill's
        // own antialiased edge (2 px) is left out.
        auto const around = grey_region(shot, info.x - 8, info.y - 8, info.width + 16, info.height + 16, f.env());
        int const desktop = around.at(0, 0);
        int const margin = 8 + 12 - 2;
        int off = 0;
        int worst = desktop;
        for (int yy = 0; yy < around.height; ++yy)
            for (int xx = 0; xx < around.width; ++xx) {
                bool near_pill = xx >= margin && xx < around.width - margin && yy >= margin && yy < around.height - margin;
                if (near_pill)
                    continue;
                if (std::abs(around.at(xx, yy) - desktop) > 6) {
                    ++off;
                    if (std::abs(around.at(xx, yy) - desktop) > std::abs(worst - desktop))
                        worst = around.at(xx, yy);
                }
            }
        EXPECT_EQ(off, 0) << off << " pixels around the pill differ from the desktop (" << desktop << "), the worst " << worst << ", in " << shot;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CapsuleDrawing, testing::Values("ru", "en"), [](auto const& info) { return info.param; });

// The capsule's right-click menu on the real desktop: it takes the keyboard while open, so
// Escape closes it; a click on another window closes it too; and the window the user was in has
// the focus again afterwards. The capsule window shrinks back to the idle button each time.
TEST(CapsuleMenu, EscapeAndAClickOnAnotherWindowCloseItAndTheFocusGoesBack)
{
    Fixture f;
    std::filesystem::create_directories(f.data);
    std::ofstream(f.data / "settings.json") << R"({"onboarding_completed":true})";
    test::invoke(f.env(), "update_config", {{"config", {{"capsule_auto_hide", false}, {"start_minimized", true}}}});
    test::BackgroundProcess compositor({"/usr/bin/xcompmgr"}, f.display.environment());
    test::TextWindow notes(f.display, {.title = "Notes"});
    auto const notes_id = f.x.find_window("Notes").value();
    ASSERT_TRUE(test::eventually([&] { return f.x.active_window() == notes_id; }));
    test::SayoApp app(f.display, test::SayoApp::Options {f.data, {}, {}});
    ASSERT_TRUE(app.wait_for_log("Sayo от Nolvik started")) << app.log();

    std::optional<unsigned long> capsule;
    ASSERT_TRUE(test::eventually([&] { return (capsule = f.x.find_window(capsule_title)).has_value() && f.x.info(*capsule)->mapped; }));
    auto size_is = [&](int side) {
        return test::eventually([&] {
            auto i = f.x.info(*capsule);
            return i && i->width == side && i->height == side;
        });
    };
    ASSERT_TRUE(size_is(60));
    EXPECT_EQ(f.x.active_window(), notes_id);
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return test::run_process(args, f.display.environment(), 20s).exit_code;
    };
    auto open_menu = [&] {
        ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(*capsule), "30", "30", "click", "3"}), 0);
        ASSERT_TRUE(size_is(244)) << "the menu did not open";
        ASSERT_TRUE(test::eventually([&] { return f.x.active_window() == *capsule; })) << "the open menu has no keyboard";
    };

    struct Case {
        char const* how;
        std::function<void()> close;
    } const cases[] = {
        {"Escape", [&] { EXPECT_EQ(xdotool({"key", "Escape"}), 0); }},
        {"a click on the other window", [&] {
             auto const n = f.x.info(notes_id).value();
             EXPECT_EQ(xdotool({"mousemove", std::to_string(n.x + 20), std::to_string(n.y + 40), "click", "1"}), 0);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.how);
        open_menu();
        std::this_thread::sleep_for(300ms);
        f.x.screenshot(std::string("/tmp/shots/capsule-composited-menu-before-") + (c.how[0] == 'E' ? "escape" : "click") + ".png");
        c.close();
        EXPECT_TRUE(size_is(60)) << "the menu stayed open\n" << app.log();
        EXPECT_TRUE(test::eventually([&] { return f.x.active_window() == notes_id; })) << "the focus did not go back";
    }
    // Escape pressed later goes to the user's window, not to a capsule holding the keyboard.
    EXPECT_EQ(f.x.active_window(), notes_id);
}
