// The running application inside a headless sway session, driven as a compositor binding drives
// it (`sayo toggle`, `sayo start`/`sayo stop`), recording from the virtual microphone, answered
// by a local speech server, typing into a native Wayland window that keeps the focus.
#include "audio/virtual_mic.hpp"
#include "support/eventually.hpp"
#include "support/http_server.hpp"
#include "wayland/sway_session.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace sayo;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

using test::eventually;

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(std::string const& text, std::string const& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The app as the session's user, its whole output in a file of the session's folder.
struct AppInSession {
    test::SwaySession& session;
    std::map<std::string, std::string> env;
    std::filesystem::path log_file = session.dir() / "app.log";
    std::optional<test::BackgroundProcess> process;

    AppInSession(test::SwaySession& s, std::map<std::string, std::string> e) : session(s), env(std::move(e)) {}

    test::ProcessResult sayo(std::vector<std::string> args) const
    {
        args.insert(args.begin(), SAYO_BINARY);
        auto e = env;
        e["SAYO_LOG"] = "";
        return test::run_process(session.as_user(args), e, 60s);
    }

    void start()
    {
        auto e = env;
        e["SAYO_LOG"] = "debug";
        process.emplace(session.as_user({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", SAYO_BINARY, log_file.string()}), e);
        if (!wait_for_log("Sayo от Nolvik started"))
            throw std::runtime_error("the app did not start: " + log());
    }

    std::string log() const { return read_file(log_file); }
    bool wait_for_log(std::string const& text, std::size_t times = 1) const
    {
        return eventually([&] { return count_of(log(), text) >= times; }, 60s);
    }
    bool wait_for_state(std::string const& state, std::size_t times = 1) const
    {
        return wait_for_log("event pipeline:state \"" + state + "\"", times);
    }
};

}

TEST(WaylandApp, ToggleAndStartStopFromTheCommandLineDictateIntoANativeWaylandWindowThatKeepsTheFocus)
{
    if (auto why = test::SwaySession::unavailable())
        GTEST_SKIP() << "no headless sway session here: " << *why;
    test::SwaySession session;
    // The app's windows go on XWayland.
    session.xwayland_display();
    test::VirtualMic mic;
    auto const speech_wav = mic.make_speech("one two three");
    test::HttpServer speech;
    std::string transcript;
    std::mutex transcript_mutex;
    speech.set_handler([&](test::RecordedRequest const& r) {
        if (r.method != "POST")
            return test::ScriptedResponse::text(200, "");
        std::lock_guard lock(transcript_mutex);
        return test::ScriptedResponse::text(200, Json {{"text", transcript}}.dump(), "application/json");
    });
    auto answer = [&](std::string text) {
        std::lock_guard lock(transcript_mutex);
        transcript = std::move(text);
    };

    // The daemon runs as this process's user in a folder of its own; the app reaches it through a
    // socket handed to the session's user.
    auto env = session.environment();
    for (auto const& [k, v] : mic.share(session.dir() / "pulse.socket", session.uid(), session.gid()))
        env[k] = v;
    env["SAYO_DATA_DIR"] = (session.dir() / "data").string();
    env["SAYO_CLOUD_BASE_URL"] = speech.url("/v1");
    AppInSession app(session, env);
    // Onboarding done, a cloud key, the main window left in the tray, typing as the output.
    auto const data = session.dir() / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"onboarding_completed":true})";
    for (auto const& path : {data, data / "settings.json"})
        ASSERT_EQ(::chown(path.c_str(), session.uid(), session.gid()), 0);
    auto configured = app.sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key","start_minimized":true,"output_mode":"keyboard"}})"});
    ASSERT_EQ(configured.exit_code, 0) << configured.err;

    test::SessionTextWindow window(session, test::SessionTextWindow::Backend::Wayland);
    app.start();
    ASSERT_TRUE(session.wait_for_focus("sayo_text_window")) << session.focused_app();

    auto status = app.sayo({"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    auto const told = Json::parse(status.out);
    EXPECT_EQ(told["state"], "idle");
    EXPECT_EQ(told["session"], "wayland");
    EXPECT_EQ(told["typing"], "virtual-keyboard");
    // No portal offers shortcuts on sway: the bindings call the commands below.
    EXPECT_EQ(told["hotkey"]["backend"], "none");

    // A toggle starts, the next one stops.
    answer("Первая фраза.");
    ASSERT_EQ(app.sayo({"toggle"}).exit_code, 0);
    ASSERT_TRUE(app.wait_for_state("recording")) << app.log();
    {
        auto player = mic.speak(speech_wav);
        std::this_thread::sleep_for(1200ms);
    }
    ASSERT_EQ(app.sayo({"toggle"}).exit_code, 0);
    EXPECT_EQ(window.wait_for_text("Первая фраза."), "Первая фраза.") << app.log();
    ASSERT_TRUE(app.wait_for_state("idle")) << app.log();
    EXPECT_TRUE(session.wait_for_focus("sayo_text_window", 1s)) << session.focused_app() << session.swaymsg({"-t", "get_tree"}).out;

    // Start and stop, as a binding on press and one on release.
    answer("Second, ещё.");
    ASSERT_EQ(app.sayo({"start"}).exit_code, 0);
    ASSERT_TRUE(app.wait_for_state("recording", 2)) << app.log();
    {
        auto player = mic.speak(speech_wav);
        std::this_thread::sleep_for(1200ms);
    }
    ASSERT_EQ(app.sayo({"stop"}).exit_code, 0);
    // A second dictation into the same window is set apart from the first by a space.
    EXPECT_EQ(window.wait_for_text("Первая фраза. Second, ещё."), "Первая фраза. Second, ещё.") << app.log();
    ASSERT_TRUE(app.wait_for_state("idle", 2)) << app.log();
    EXPECT_TRUE(session.wait_for_focus("sayo_text_window", 1s)) << session.focused_app() << session.swaymsg({"-t", "get_tree"}).out;

    // A silent recording is never uploaded: two uploads mean the microphone was heard both times.
    auto const posts = speech.requests();
    EXPECT_EQ(std::ranges::count(posts, std::string("POST"), &test::RecordedRequest::method), 2);
    EXPECT_EQ(count_of(app.log(), "event pipeline:state \"recording\""), 2u) << app.log();
}

namespace {

// Where sway shows the window titled `title`: its content's place and size in the layout, read
// from GET_TREE (a container's rect with the window's rect inside it).
struct Placed {
    int x {0};
    int y {0};
    int width {0};
    int height {0};
    bool operator==(Placed const&) const = default;
};

std::optional<Placed> find_placed(Json const& node, std::string const& title)
{
    if (node.value("name", Json(nullptr)) == title && node.contains("rect") && node.contains("window_rect")) {
        auto const& r = node["rect"];
        auto const& w = node["window_rect"];
        return Placed {r["x"].get<int>() + w["x"].get<int>(), r["y"].get<int>() + w["y"].get<int>(), w["width"].get<int>(), w["height"].get<int>()};
    }
    for (auto const* list : {"nodes", "floating_nodes"})
        if (node.contains(list))
            for (auto const& child : node[list])
                if (auto found = find_placed(child, title))
                    return found;
    return std::nullopt;
}

std::optional<Placed> placed(test::SwaySession const& session, std::string const& title)
{
    auto tree = session.swaymsg({"-t", "get_tree"});
    if (tree.exit_code != 0)
        return std::nullopt;
    return find_placed(Json::parse(tree.out), title);
}

std::string describe(std::optional<Placed> const& p)
{
    return p ? fmt::format("{}x{} at {},{}", p->width, p->height, p->x, p->y) : std::string("nowhere");
}

}

TEST(WaylandApp, TheCapsuleSitsWhereItIsPutAndStaysThereWhenItGrows)
{
    if (auto why = test::SwaySession::unavailable())
        GTEST_SKIP() << "no headless sway session here: " << *why;
    test::SwaySession session;
    session.xwayland_display();
    test::VirtualMic mic;
    auto env = session.environment();
    for (auto const& [k, v] : mic.share(session.dir() / "pulse.socket", session.uid(), session.gid()))
        env[k] = v;
    env["SAYO_DATA_DIR"] = (session.dir() / "data").string();
    AppInSession app(session, env);
    auto const data = session.dir() / "data";
    std::filesystem::create_directories(data);
    // The capsule stays shown while idle.
    std::ofstream(data / "settings.json") << R"({"onboarding_completed":true,"capsule_auto_hide":false})";
    for (auto const& path : {data, data / "settings.json"})
        ASSERT_EQ(::chown(path.c_str(), session.uid(), session.gid()), 0);
    auto configured = app.sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key","start_minimized":true}})"});
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    app.start();

    auto const outputs = Json::parse(session.swaymsg({"-t", "get_outputs"}).out);
    ASSERT_FALSE(outputs.empty());
    int const screen_width = outputs[0]["rect"]["width"].get<int>();
    int const screen_height = outputs[0]["rect"]["height"].get<int>();
    std::string const title = "Sayo от Nolvik Capsule";

    // First placement: centred, its bottom edge 80 px above the screen's bottom. The idle capsule
    // asks for 60x60 (a 36 px pill in 12 px margins); sway widens floating windows to at least
    // 75 px on the right, so its place is that of a 60 px window.
    std::optional<Placed> at;
    int const idle_size = 60;
    auto first = [&](Placed const& p) {
        return Placed {(screen_width - idle_size) / 2, screen_height - idle_size - 80, p.width, idle_size};
    };
    EXPECT_TRUE(eventually([&] { return (at = placed(session, title)) && *at == first(*at); }, 20s))
        << describe(at) << " on a " << screen_width << "x" << screen_height << " screen\n"
        << app.log();
    ASSERT_TRUE(at.has_value());

    // The user moves it, then a recording makes it wider: it grows around the centre the user
    // gave it (that of the 60 px window the page asked for).
    ASSERT_EQ(session.swaymsg({"[title=\"" + title + "\"]", "move", "absolute", "position", "300", "50"}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return (at = placed(session, title)) && at->x == 300 && at->y == 50; }, 5s)) << describe(at);
    auto const idle = *at;
    ASSERT_EQ(app.sayo({"toggle"}).exit_code, 0);
    ASSERT_TRUE(app.wait_for_state("recording")) << app.log();
    auto kept = [&](Placed const& p) {
        return p.width > idle.width && 2 * p.x + p.width == 2 * 300 + idle_size && 2 * p.y + p.height == 2 * 50 + idle_size;
    };
    EXPECT_TRUE(eventually([&] { return (at = placed(session, title)) && kept(*at); }, 10s)) << describe(at) << " after " << describe(idle);
    ASSERT_EQ(app.sayo({"toggle"}).exit_code, 0);
    ASSERT_TRUE(app.wait_for_state("idle")) << app.log();
}
