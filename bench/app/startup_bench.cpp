// Start-up of the real application as a user sees it: `sayo` spawned on an empty data directory
// (so the main window opens, on the onboarding page) → its main window mapped by the X server →
// the first frame of the page that is not one flat colour (the page's loading text, as built
// now) → the page settled: the last change before a second without any (the onboarding screen
// drawn in full). Then the same for a second start on the same data directory and display (caches
// warm). Each run has a fresh private Xvfb + openbox (fresh XDG cache and config directories).
//
// The map is seen as the X event itself (MapNotify, on a connection of our own); the frames are
// read back with GetImage of the main window in a loop, as fast as the server answers — the
// interval between two reads is the resolution of the painted figures (counter
// `frame_poll_interval_ms`), and a painted time is the answer to the first read that saw the
// frame. Median of the runs; milliseconds.
// BM_ShowMainWindowToPainted (below) measures showing the main window of a running application.
// Run on demand: bench_app_startup; SAYO_BENCH_RUNS sets the runs (5); with SAYO_BENCH_SHOTS=DIR
// the first painted and the settled frame of each start are saved there (PPM) to look at.
#include "app/app_session.hpp"
#include "support/process.hpp"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

using namespace sayo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char const* main_title = "Sayo от Nolvik";

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A connection of our own to the display that sees every top-level window being mapped.
class MapWatch {
public:
    explicit MapWatch(std::string const& display)
    {
        m_c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_c))
            throw std::runtime_error("cannot connect to " + display);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_utf8 = atom("UTF8_STRING");
        m_net_wm_name = atom("_NET_WM_NAME");
    }
    ~MapWatch() { xcb_disconnect(m_c); }
    MapWatch(MapWatch const&) = delete;
    MapWatch& operator=(MapWatch const&) = delete;

    xcb_connection_t* connection() const { return m_c; }

    // Follows a window that exists already (and may have been mapped and reparented before), so
    // that wait_mapped sees its next map.
    void follow(xcb_window_t window)
    {
        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }

    struct Mapped {
        xcb_window_t window;
        Clock::time_point at;
    };

    // The moment the window titled `title` is mapped. Windows made by the window manager's
    // reparenting are no longer the root's children, so each new top-level window is watched on
    // its own from its creation on.
    std::optional<Mapped> wait_mapped(std::string const& title, std::chrono::seconds deadline)
    {
        auto const end = Clock::now() + deadline;
        while (Clock::now() < end) {
            pollfd fd {xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, 100);
            while (auto* event = xcb_poll_for_event(m_c)) {
                auto const now = Clock::now();
                std::optional<Mapped> found;
                switch (event->response_type & 0x7f) {
                case XCB_CREATE_NOTIFY: {
                    auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                    if (e->parent == m_root) {
                        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                        xcb_change_window_attributes(m_c, e->window, XCB_CW_EVENT_MASK, &mask);
                        xcb_flush(m_c);
                        // Mapped before we listened on it: then this is as close as we get.
                        if (viewable(e->window) && name(e->window) == title)
                            found = Mapped {e->window, now};
                    }
                    break;
                }
                case XCB_MAP_NOTIFY: {
                    auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (name(e->window) == title)
                        found = Mapped {e->window, now};
                    break;
                }
                default:
                    break;
                }
                std::free(event);
                if (found)
                    return found;
            }
            if (xcb_connection_has_error(m_c))
                return std::nullopt;
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(char const* name)
    {
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    }
    bool viewable(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        bool v = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return v;
    }
    std::string name(xcb_window_t window)
    {
        auto* reply = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, m_net_wm_name, m_utf8, 0, 1024), nullptr);
        std::string out;
        if (reply)
            out.assign(static_cast<char const*>(xcb_get_property_value(reply)), std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        return out;
    }

    xcb_connection_t* m_c {nullptr};
    xcb_window_t m_root {0};
    xcb_atom_t m_utf8 {0};
    xcb_atom_t m_net_wm_name {0};
};

struct Frames {
    std::optional<Clock::time_point> painted; // first frame not of one flat colour
    std::optional<Clock::time_point> settled; // last change before a second without any
    std::vector<double> intervals;            // between two reads
    std::vector<uint32_t> first_painted;
    std::vector<uint32_t> last;
    int width {0};
    int height {0};
};

void save_ppm(std::filesystem::path const& path, std::vector<uint32_t> const& pixels, int width, int height)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (auto p : pixels) {
        char rgb[3] {char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
        out.write(rgb, 3);
    }
}

// Reads the window's pixels in a loop until they have not changed for `quiet` (or `deadline`).
Frames watch_frames(xcb_connection_t* c, xcb_window_t window, std::chrono::seconds deadline, std::chrono::milliseconds quiet = 1000ms)
{
    Frames out;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return out;
    auto const width = geometry->width;
    auto const height = geometry->height;
    std::free(geometry);
    out.width = width;
    out.height = height;
    auto& last = out.last;
    auto const end = Clock::now() + deadline;
    std::optional<Clock::time_point> previous_read;
    while (Clock::now() < end) {
        auto const asked = Clock::now();
        auto* image = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
        auto const answered = Clock::now();
        if (previous_read)
            out.intervals.push_back(ms(asked - *previous_read));
        previous_read = asked;
        if (!image)
            break; // the window is gone or unmapped
        auto const* data = reinterpret_cast<uint32_t const*>(xcb_get_image_data(image));
        std::size_t const count = std::size_t(xcb_get_image_data_length(image)) / 4;
        // 24-bit colour in 32-bit pixels: the top byte is padding.
        std::vector<uint32_t> pixels(count);
        for (std::size_t i = 0; i < count; ++i)
            pixels[i] = data[i] & 0xFFFFFFu;
        std::free(image);
        if (!out.painted && std::ranges::any_of(pixels, [&](uint32_t p) { return p != pixels.front(); })) {
            out.painted = answered;
            out.first_painted = pixels;
        }
        if (out.painted) {
            if (pixels != last) {
                out.settled = answered;
                last = std::move(pixels);
            } else if (answered - *out.settled >= quiet) {
                return out;
            }
        }
    }
    out.settled.reset(); // never quiet for long enough: still changing
    return out;
}

struct Start {
    double mapped {-1};
    double painted {-1};
    double settled {-1};
    std::vector<double> intervals;
};

// Spawns the application on `data`, measures, then ends it (SIGTERM, waited for).
Start measure_start(test::XDisplay const& display, std::filesystem::path const& data, std::string const& name)
{
    MapWatch watch(display.name());
    xcb_flush(watch.connection());
    auto const spawned = Clock::now();
    test::SayoApp app(display, test::SayoApp::Options {data, {}, {}});
    Start start;
    auto mapped = watch.wait_mapped(main_title, 60s);
    if (!mapped)
        throw std::runtime_error("the main window was not mapped: " + app.log());
    start.mapped = ms(mapped->at - spawned);
    auto frames = watch_frames(watch.connection(), mapped->window, 30s);
    if (frames.painted)
        start.painted = ms(*frames.painted - spawned);
    if (frames.settled)
        start.settled = ms(*frames.settled - spawned);
    start.intervals = std::move(frames.intervals);
    if (char const* shots = std::getenv("SAYO_BENCH_SHOTS"); shots && *shots) {
        std::filesystem::create_directories(shots);
        if (!frames.first_painted.empty())
            save_ppm(std::filesystem::path(shots) / (name + "-painted.ppm"), frames.first_painted, frames.width, frames.height);
        if (!frames.last.empty())
            save_ppm(std::filesystem::path(shots) / (name + "-settled.ppm"), frames.last, frames.width, frames.height);
    }
    if (!app.terminate(20s))
        throw std::runtime_error("the application did not end: " + app.log());
    return start;
}

int runs()
{
    char const* value = std::getenv("SAYO_BENCH_RUNS");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 5;
}

void BM_StartToMainPagePainted(benchmark::State& state)
{
    std::vector<Start> first;
    std::vector<Start> second;
    for (auto _ : state) {
        for (int i = 0; i < runs(); ++i) {
            test::XDisplay display(test::XDisplay::WindowManager::Openbox);
            test::TempDir dir;
            auto const data = dir / "data"; // not there yet: a first start
            first.push_back(measure_start(display, data, "first-" + std::to_string(i)));
            std::this_thread::sleep_for(1s); // WebKit's helper processes end after the UI process
            second.push_back(measure_start(display, data, "warm-" + std::to_string(i)));
            std::this_thread::sleep_for(1s);
        }
    }
    auto report = [&](std::vector<Start> const& starts, std::string const& prefix) {
        std::vector<double> mapped, painted, settled;
        for (auto const& s : starts) {
            mapped.push_back(s.mapped);
            painted.push_back(s.painted);
            settled.push_back(s.settled);
        }
        state.counters[prefix + "_mapped_ms"] = median(mapped);
        state.counters[prefix + "_painted_ms"] = median(painted);
        state.counters[prefix + "_settled_ms"] = median(settled);
    };
    report(first, "first");
    report(second, "warm");
    std::vector<double> intervals;
    for (auto const* all : {&first, &second})
        for (auto const& s : *all)
            intervals.insert(intervals.end(), s.intervals.begin(), s.intervals.end());
    state.counters["frame_poll_interval_ms"] = median(intervals);
    state.counters["runs"] = double(first.size());
}
BENCHMARK(BM_StartToMainPagePainted)->Iterations(1)->Unit(benchmark::kMillisecond);

// Showing the main window of a running application (started minimized, on a prepared data
// directory): a second launch asks for it → the window mapped → painted → settled, measured from
// spawning the second launch. Three shows a run: the first (the window has never had a page, so
// it makes one), after hiding it for a moment (its page kept: warm), and after it stayed hidden
// past SAYO_HIDDEN_PAGE_SECONDS (its page given up: cold again). Hidden with the window manager's
// close (close-to-tray). Median of the runs; milliseconds.
void BM_ShowMainWindowToPainted(benchmark::State& state)
{
    constexpr int hidden_page_seconds = 3;
    std::vector<Start> first, warm, again;
    for (auto _ : state) {
        for (int i = 0; i < runs(); ++i) {
            test::XDisplay display(test::XDisplay::WindowManager::Openbox);
            test::XTools x(display);
            test::TempDir dir;
            auto const data = dir / "data";
            std::filesystem::create_directories(data);
            std::ofstream(data / "settings.json") << R"({"onboarding_completed":true,"app_config":{"start_minimized":true}})";
            test::SayoApp app(display, test::SayoApp::Options {data, {{"SAYO_HIDDEN_PAGE_SECONDS", std::to_string(hidden_page_seconds)}}, {}});
            if (!app.wait_for_log("The capsule window's page is up"))
                throw std::runtime_error("the capsule's page did not come up: " + app.log());
            auto const window = x.find_window(main_title);
            if (!window)
                throw std::runtime_error("no main window: " + app.log());
            auto show = [&](std::string const& name) {
                MapWatch watch(display.name());
                watch.follow(xcb_window_t(*window));
                auto const spawned = Clock::now();
                auto launch = test::run_process({test::sayo_binary().string()}, app.env(), 30s);
                if (launch.exit_code != 0)
                    throw std::runtime_error("the second launch failed: " + launch.err);
                Start start;
                auto mapped = watch.wait_mapped(main_title, 30s);
                if (!mapped)
                    throw std::runtime_error("the main window was not shown: " + app.log());
                start.mapped = ms(mapped->at - spawned);
                auto frames = watch_frames(watch.connection(), mapped->window, 30s);
                if (frames.painted)
                    start.painted = ms(*frames.painted - spawned);
                if (frames.settled)
                    start.settled = ms(*frames.settled - spawned);
                start.intervals = std::move(frames.intervals);
                if (char const* shots = std::getenv("SAYO_BENCH_SHOTS"); shots && *shots) {
                    std::filesystem::create_directories(shots);
                    if (!frames.first_painted.empty())
                        save_ppm(std::filesystem::path(shots) / (name + "-painted.ppm"), frames.first_painted, frames.width, frames.height);
                }
                return start;
            };
            auto hide = [&] {
                if (!x.request_close(*window) || !test::eventually([&] { auto info = x.info(*window); return info && !info->mapped; }))
                    throw std::runtime_error("the main window did not hide: " + app.log());
            };
            first.push_back(show("show-first-" + std::to_string(i)));
            hide();
            warm.push_back(show("show-warm-" + std::to_string(i)));
            hide();
            if (!app.wait_for_log("its page is given up", 60s))
                throw std::runtime_error("the hidden window kept its page: " + app.log());
            again.push_back(show("show-again-" + std::to_string(i)));
            if (!app.terminate(20s))
                throw std::runtime_error("the application did not end: " + app.log());
        }
    }
    auto report = [&](std::vector<Start> const& shows, std::string const& prefix) {
        std::vector<double> mapped, painted, settled;
        for (auto const& s : shows) {
            mapped.push_back(s.mapped);
            painted.push_back(s.painted);
            settled.push_back(s.settled);
        }
        state.counters[prefix + "_mapped_ms"] = median(mapped);
        state.counters[prefix + "_painted_ms"] = median(painted);
        state.counters[prefix + "_settled_ms"] = median(settled);
    };
    report(first, "first");
    report(warm, "warm");
    report(again, "after_page_given_up");
    std::vector<double> intervals;
    for (auto const* all : {&first, &warm, &again})
        for (auto const& s : *all)
            intervals.insert(intervals.end(), s.intervals.begin(), s.intervals.end());
    state.counters["frame_poll_interval_ms"] = median(intervals);
    state.counters["runs"] = double(first.size());
}
BENCHMARK(BM_ShowMainWindowToPainted)->Iterations(1)->Unit(benchmark::kMillisecond);

}
