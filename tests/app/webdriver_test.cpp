// The real application driven through WebKitWebDriver: pages in the real web view, commands
// through the real bridge, assets from the real URI scheme. Each test starts its own display
// and driver; ending the session ends the application.
#include "app/webdriver.hpp"
#include "audio/virtual_mic.hpp"
#include "hotkey/keyboard_layout.hpp"
#include "hotkey/shortcut.hpp"
#include "hotkey/tray_over_dbus.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/tone_wav.hpp"

#include <fstream>
#include <set>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::Json;

namespace {

struct Fixture {
    test::XDisplay display {test::XDisplay::WindowManager::Openbox};
    test::XTools x {display};
    test::TempDir dir;
    std::filesystem::path data = dir / "data";

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const
    {
        auto e = display.environment();
        e["SAYO_DATA_DIR"] = data.string();
        e["SAYO_LOG"] = "info";
        for (auto const& [k, v] : extra)
            e[k] = v;
        return e;
    }
    void complete_onboarding()
    {
        std::filesystem::create_directories(data);
        std::ofstream(data / "settings.json") << R"({"onboarding_completed":true})";
    }
};

// The element clicked by its visible text, searched among buttons and switches.
std::string by_text(test::WebDriverSession& s, std::string const& css, std::string const& text)
{
    Json found;
    test::eventually([&] {
        found = s.execute(R"(return [...document.querySelectorAll(arguments[0])].find(
            (e) => (e.innerText || '').trim() === arguments[1] || (e.getAttribute('aria-label') || '') === arguments[1]
                || (e.closest('label') && e.closest('label').innerText.includes(arguments[1]))) || null;)",
            Json::array({css, text}));
        return found.is_object();
    });
    if (!found.is_object())
        throw std::runtime_error("nothing matches " + css + " with text " + text);
    return found.begin().value().get<std::string>();
}

}

TEST(DesktopAppDriven, OnboardingCompletesInTheRealWebViewAndIsRememberedInTheSettingsFile)
{
    Fixture f;
    {
        test::WebDriverSession s(f.display, f.env());
        EXPECT_TRUE(s.url().starts_with("sayo://app/index.html")) << s.url();
        s.click(by_text(s, "button", "Пропустить"));
        s.find("nav");
        EXPECT_TRUE(s.wait_for_text("История"));
        s.quit();
    }
    std::ifstream in(f.data / "settings.json");
    auto settings = Json::parse(in);
    EXPECT_EQ(settings["onboarding_completed"], true);
    EXPECT_TRUE(settings.contains("app_config"));
}

TEST(DesktopAppDriven, ASettingSavedInTheWindowIsWhatSayoInvokeReadsAfterQuitting)
{
    Fixture f;
    f.complete_onboarding();
    ASSERT_TRUE(test::invoke(f.env(), "get_config")["capsule_auto_hide"].get<bool>());
    {
        test::WebDriverSession s(f.display, f.env());
        s.navigate("sayo://app/index.html#/settings");
        s.click(by_text(s, "label.switch-row", "Скрывать капсулу в простое"));
        // The bar slides in; its second button saves.
        s.click(by_text(s, "[data-testid=unsaved-bar].shown button", "Сохранить"));
        s.find(".unsaved-bar.status-success");
        s.quit();
    }
    EXPECT_FALSE(test::invoke(f.env(), "get_config")["capsule_auto_hide"].get<bool>());
}

TEST(DesktopAppDriven, TheHistoryScreenListsADictation)
{
    Fixture f;
    f.complete_onboarding();
    test::HttpServer speech;
    speech.enqueue(test::ScriptedResponse::text(200, Json {{"text", "Заметка из истории"}}.dump(), "application/json"));
    test::write_tone_wav(f.dir / "speech.wav", 400);
    auto env = f.env({{"SAYO_CLOUD_BASE_URL", speech.url("/v1")}});
    test::invoke(env, "update_config", {{"config", {{"stt_custom_api_key", "cloud-key"}}}});
    auto dictated = test::run_process({test::sayo_binary().string(), "dictate", "--audio", (f.dir / "speech.wav").string(), "--output", "stdout"}, env, 60s);
    ASSERT_EQ(dictated.exit_code, 0) << dictated.err;

    test::WebDriverSession s(f.display, env);
    s.navigate("sayo://app/index.html#/history");
    auto row = s.find("[data-testid=history-list] .history-entry");
    EXPECT_NE(s.text(row).find("Заметка из истории"), std::string::npos) << s.text(row);
}

TEST(DesktopAppDriven, APageOfAnotherOriginCannotCallTheBridgeAndCannotBeNavigatedToFromTheApp)
{
    Fixture f;
    f.complete_onboarding();
    test::HttpServer other;
    other.set_handler([](test::RecordedRequest const&) {
        return test::ScriptedResponse::text(200, "<!doctype html><title>other</title><p>other origin</p>", "text/html");
    });
    test::TempDir bin;
    // A stand-in for the browser: records the URL it was asked to open.
    auto opened = bin / "opened.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    auto path = std::string(std::getenv("PATH"));
    test::WebDriverSession s(f.display, f.env({{"PATH", bin.path().string() + ":" + path}}));

    // From the app's own page the bridge answers.
    EXPECT_EQ(s.bridge({{"kind", "invoke"}, {"cmd", "check_accessibility_permission"}, {"args", Json::object()}}), Json({{"ok", true}}));

    // A link to the web leaves for the browser; the view stays on the app.
    s.execute("location.href = 'https://example.org/from-the-app'");
    EXPECT_TRUE(test::eventually([&] {
        std::ifstream in(opened);
        std::string line;
        return std::getline(in, line) && line == "https://example.org/from-the-app";
    }));
    EXPECT_TRUE(s.url().starts_with("sayo://app/")) << s.url();
    s.execute("location.href = 'file:///etc/passwd'");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(s.url().starts_with("sayo://app/")) << s.url();

    // A page of another origin in the same view gets a refusal, whatever it sends.
    s.navigate(other.url("/page.html"));
    ASSERT_TRUE(test::eventually([&] { return s.url().starts_with(other.origin()); }));
    auto reply = s.bridge({{"kind", "invoke"}, {"cmd", "get_config"}, {"args", Json::object()}});
    EXPECT_EQ(reply, Json({{"err", "bridge calls are accepted only from the application's own pages"}}));
}

TEST(DesktopAppDriven, EveryAssetCarriesTheContentSecurityPolicyAndAMissingOneIs404)
{
    Fixture f;
    f.complete_onboarding();
    test::WebDriverSession s(f.display, f.env());
    s.find("nav");
    auto result = s.execute_async(R"(const done = arguments[arguments.length - 1];
        const urls = ['sayo://app/index.html', 'sayo://app/',
            ...[...document.querySelectorAll('script[src], link[rel=stylesheet]')].map((e) => e.src || e.href)];
        Promise.all([...urls, 'sayo://app/missing.js'].map(async (u) => {
            const r = await fetch(u);
            return { url: u, status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') };
        })).then(done, (e) => done(String(e)));)");
    ASSERT_TRUE(result.is_array()) << result.dump();
    ASSERT_GE(result.size(), 4u) << result.dump(); // the page, the root, a script, a stylesheet, the missing one
    std::string const csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
                            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";
    bool script = false;
    bool style = false;
    for (auto const& r : result) {
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["csp"], csp);
        auto url = r["url"].get<std::string>();
        auto type = r["type"].get<std::string>();
        if (url.ends_with("missing.js")) {
            EXPECT_EQ(r["status"], 404);
            continue;
        }
        EXPECT_EQ(r["status"], 200);
        if (url.ends_with(".js")) {
            script = true;
            EXPECT_EQ(type, "text/javascript; charset=utf-8");
        } else if (url.ends_with(".css")) {
            style = true;
            EXPECT_EQ(type, "text/css; charset=utf-8");
        } else {
            EXPECT_EQ(type, "text/html; charset=utf-8");
        }
    }
    EXPECT_TRUE(script);
    EXPECT_TRUE(style);
    // And the page really applies its stylesheet (a typeless one would be refused).
    auto rules = s.execute("return [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0);");
    EXPECT_GT(rules.get<int>(), 50) << rules.dump();
    EXPECT_EQ(s.execute("return getComputedStyle(document.body).fontFamily.includes('Times');"), Json(false));
}

// The bridge takes messages from the main frame of the app's page only; a frame inside the page
// (of the app's own origin, the only one a frame may load; its own handler) is refused. The policy stops connections to other origins
// (the vendor's cloud included: the pages make no calls of their own), a <base> and forms.
TEST(DesktopAppDriven, TheBridgeHearsOnlyTheMainFrameAndThePolicyStopsConnectionsBasesAndFormsElsewhere)
{
    Fixture f;
    f.complete_onboarding();
    test::TempDir bin;
    auto opened = bin / "opened.txt";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    test::WebDriverSession s(f.display, f.env({{"PATH", bin.path().string() + ":" + std::getenv("PATH")}}));
    s.find("nav");
    EXPECT_EQ(s.bridge({{"kind", "invoke"}, {"cmd", "check_accessibility_permission"}, {"args", Json::object()}}), Json({{"ok", true}}));

    auto framed = s.execute_async(R"(const done = arguments[arguments.length - 1];
        let stage = 'frame not loaded';
        setTimeout(() => done({ thrown: `no answer from the frame within 10 s (${stage})` }), 10000);
        const frame = document.createElement('iframe');
        frame.src = 'sayo://app/missing.txt';
        frame.onload = () => {
            const handler = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.sayo;
            if (!handler) return done({ thrown: 'no handler in the frame' });
            stage = 'message posted';
            handler.postMessage({ kind: 'invoke', cmd: 'check_accessibility_permission', args: {} }).then(
                (r) => done(typeof r === 'string' ? JSON.parse(r) : r), (e) => done({ thrown: String(e) }));
        };
        document.body.append(frame);)");
    EXPECT_EQ(framed, Json({{"err", "bridge calls are accepted only from the main frame of the application's own pages"}}));
    // The page's own handler still answers after that.
    EXPECT_EQ(s.bridge({{"kind", "store_get"}, {"key", "onboarding_completed"}}), Json({{"ok", true}}));

    auto refused = s.execute_async(R"(const done = arguments[arguments.length - 1];
        const seen = new Set();
        document.addEventListener('securitypolicyviolation', (e) => seen.add(e.effectiveDirective));
        fetch('https://api.nolvik.com/v1/models').catch(() => {});
        const base = document.createElement('base');
        base.href = 'https://example.org/';
        document.head.append(base);
        const form = document.createElement('form');
        form.method = 'post';
        form.action = 'https://example.org/submit';
        document.body.append(form);
        form.submit();
        const started = Date.now();
        const check = () => (seen.size >= 3 || Date.now() - started > 10000 ? done([...seen].sort()) : setTimeout(check, 50));
        check();)");
    EXPECT_EQ(refused, Json::array({"base-uri", "connect-src", "form-action"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(std::filesystem::exists(opened)) << "the form went to the browser";
    EXPECT_TRUE(s.url().starts_with("sayo://app/")) << s.url();
}

namespace {

// Files below `dir` whose names are among `names`.
std::vector<std::string> files_named(std::filesystem::path const& dir, std::set<std::string> const& names)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        for (auto const& n : names)
            if (it->path().filename().string().starts_with(n))
                found.push_back(it->path().string());
    return found;
}

}

// Nothing is ever saved from the web view, however it is asked to download; a right-click offers
// no menu (no Back, Reload, Open Link, Download Linked File), except the clipboard in text fields.
TEST(DesktopAppDriven, NothingIsDownloadedAndARightClickOffersAMenuOnlyInTextFields)
{
    Fixture f;
    f.complete_onboarding();
    test::TempDir home;
    test::HttpServer files;
    files.set_handler([](test::RecordedRequest const&) {
        return test::ScriptedResponse::text(200, std::string(4096, 'x'), "application/octet-stream").header("Content-Disposition", "attachment; filename=report.bin");
    });
    test::WebDriverSession s(f.display, f.env({{"HOME", home.path().string()}}));
    s.find("nav");

    // A link with a download attribute (own page and loopback) and a response the view cannot show.
    s.execute(R"(for (const [href, name] of arguments[0]) {
            const a = document.createElement('a');
            a.href = href;
            a.download = name;
            document.body.append(a);
            a.click();
        })", Json::array({Json::array({"sayo://app/index.html", "saved-page.html"}), Json::array({files.url("/linked.bin"), "linked.bin"})}));
    std::this_thread::sleep_for(2s);
    s.navigate(files.url("/report.bin"));
    std::this_thread::sleep_for(2s);
    std::set<std::string> const names {"saved-page", "linked", "report", "index.html"};
    EXPECT_EQ(files_named(home.path(), names), std::vector<std::string> {});
    EXPECT_EQ(files_named(f.data, names), std::vector<std::string> {});
    EXPECT_TRUE(s.url().starts_with("sayo://app/")) << s.url();

    // Right-clicks with real pointer events on a link, then in a text field.
    auto main = f.x.find_window("Sayo от Nolvik");
    ASSERT_TRUE(main.has_value());
    auto where = f.x.info(*main).value();
    s.execute(R"(const place = (el, top) => {
            el.style.cssText = `position:fixed;left:40px;top:${top}px;width:240px;height:40px;z-index:99999;display:block;background:#fff`;
            document.body.append(el);
        };
        const link = document.createElement('a');
        link.href = 'https://example.org/linked';
        link.textContent = 'a link';
        place(link, 40);
        const field = document.createElement('input');
        field.value = 'some text';
        place(field, 140);)");
    auto right_click = [&](int x, int y) {
        f.x.xdotool({"mousemove", std::to_string(where.x + x), std::to_string(where.y + y), "click", "3"});
    };
    ASSERT_EQ(f.x.popup_menus(), 0);
    right_click(100, 60);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(f.x.popup_menus(), 0) << "a menu on a link";
    f.x.xdotool({"key", "Escape"});
    right_click(100, 160);
    EXPECT_TRUE(test::eventually([&] { return f.x.popup_menus() == 1; }, 10s)) << "no clipboard menu in a text field";
    f.x.xdotool({"key", "Escape"});
}

namespace {

constexpr char const* main_title = "Sayo от Nolvik";

// The app under WebDriver with close-to-tray off, its tray read over D-Bus: the main window
// closed with the window manager's close button, and found again once it is made anew.
struct ClosedWindowFixture {
    Fixture f;
    std::map<std::string, std::string> env;
    test::Bus bus {f.display.environment().at("DBUS_SESSION_BUS_ADDRESS")};
    test::StatusNotifierWatcher watcher {bus, f.display.environment()};
    std::optional<test::WebDriverSession> s;

    ClosedWindowFixture()
    {
        f.complete_onboarding();
        env = f.env();
        test::invoke(env, "update_config", {{"config", {{"close_to_tray", false}}}});
        if (!watcher.up())
            throw std::runtime_error("no StatusNotifier watcher came up");
        s.emplace(f.display, env);
        s->find("nav");
    }

    // Destroyed: one click on the window manager's close button, and the window is gone.
    bool close_main()
    {
        auto id = f.x.find_window(main_title);
        return id && f.x.request_close(*id) && test::eventually([&] { return !f.x.find_window(main_title).has_value(); }, 30s);
    }
    bool shown_again()
    {
        return test::eventually([&] {
            auto id = f.x.find_window(main_title);
            auto i = id ? f.x.info(*id) : std::nullopt;
            return i && i->mapped;
        }, 30s);
    }
    // The session's browsing context is the new window's view (the old one is gone).
    bool switch_to_new_window(std::string const& old)
    {
        return test::eventually([&] {
            for (auto const& h : s->window_handles())
                if (h != old) {
                    s->switch_to_window(h);
                    return true;
                }
            return false;
        }, 30s);
    }
    // The new page's answer to a bridge call, once it gives one. Asked once the page's own script
    // listens for events, as the page itself first speaks only then: the shell hands a page what it
    // holds for it as soon as the page speaks, and a call from here made earlier would have it
    // handed to a page with nobody listening yet (under load the script can take a while).
    Json bridge_answer()
    {
        Json reply;
        test::eventually([&] {
            try {
                return s->execute("return typeof window.__sayo_dispatch === 'function';") == Json(true);
            } catch (std::runtime_error const&) {
                return false;
            }
        }, 30s);
        test::eventually([&] {
            try {
                reply = s->bridge({{"kind", "invoke"}, {"cmd", "check_accessibility_permission"}, {"args", Json::object()}});
            } catch (std::runtime_error const& e) {
                reply = e.what();
            }
            return reply == Json({{"ok", true}});
        }, 30s);
        return reply;
    }
};

}

// With close-to-tray off, closing the main window destroys it; the tray's Settings makes it again
// with a fresh page that answers the bridge and opens on the settings screen (the tray's event
// reaches the new page, not the one that is gone).
TEST(DesktopAppDriven, AMainWindowClosedWithoutCloseToTrayComesBackFromTheTrayWithAFreshPage)
{
    ClosedWindowFixture c;
    test::TrayOverDBus tray(c.bus);
    ASSERT_TRUE(tray.find(60s)) << c.bus.last_error;
    auto first = c.s->window_handles().at(0);
    ASSERT_TRUE(c.close_main());
    EXPECT_TRUE(tray.label_becomes(0, "Показать окно"));

    ASSERT_TRUE(tray.click(5)) << c.bus.last_error; // Настройки
    ASSERT_TRUE(c.shown_again());
    ASSERT_TRUE(c.switch_to_new_window(first));
    EXPECT_EQ(c.bridge_answer(), Json({{"ok", true}}));
    EXPECT_TRUE(test::eventually([&] { return c.s->url().ends_with("#/settings"); })) << c.s->url();
    EXPECT_TRUE(c.s->wait_for_text("Настройки"));
    EXPECT_TRUE(tray.label_becomes(0, "Скрыть окно"));

    // Closed again, the tray's first row brings it back as well.
    auto second = c.s->window_handles().at(0);
    ASSERT_TRUE(c.close_main());
    ASSERT_TRUE(tray.click(0)) << c.bus.last_error;
    ASSERT_TRUE(c.shown_again());
    ASSERT_TRUE(c.switch_to_new_window(second));
    EXPECT_EQ(c.bridge_answer(), Json({{"ok", true}}));
}

// A second launch while the main window is closed (close-to-tray off) makes it again with a
// fresh page that answers the bridge, and reports success only then.
TEST(DesktopAppDriven, ASecondLaunchMakesAClosedMainWindowAgain)
{
    ClosedWindowFixture c;
    auto first = c.s->window_handles().at(0);
    ASSERT_TRUE(c.close_main());
    auto second = test::run_process({test::sayo_binary().string()}, c.env, 60s);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    ASSERT_TRUE(c.shown_again()) << second.err;
    ASSERT_TRUE(c.switch_to_new_window(first));
    EXPECT_EQ(c.bridge_answer(), Json({{"ok", true}}));
    c.s->find("nav");
}

namespace {

Json invoke_message(std::string cmd, Json args = Json::object())
{
    return Json {{"kind", "invoke"}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
}

}

// A main window hidden (closed to the tray) gives its page up after the time SAYO_HIDDEN_PAGE_SECONDS
// sets: its browsing context goes. Shown again, the new page stands where the old one was: on
// the settings, in the language chosen there, with the switch changed but not saved and the
// unsaved bar up. A dictation made from the tray while there is no page is in the history the
// next page shows, one that failed meanwhile is told there, and the tray's "History" sent before
// that page exists takes it there.
TEST(DesktopAppDriven, AHiddenMainWindowGivesItsPageUpAndItsNextPageComesBackWhereItWas)
{
    Fixture f;
    f.complete_onboarding();
    test::VirtualMic mic;
    test::HttpServer speech;
    auto env = f.env({{"SAYO_CLOUD_BASE_URL", speech.url("/v1")}, {"SAYO_HIDDEN_PAGE_SECONDS", "1"}});
    for (auto const& [k, v] : mic.client_env())
        env[k] = v;
    test::invoke(env, "update_config", {{"config", {{"stt_custom_api_key", "cloud-key"}, {"output_mode", "clipboard"}}}});
    auto const hide_when_idle = test::invoke(env, "get_config")["capsule_auto_hide"].get<bool>();
    test::Bus bus {f.display.environment().at("DBUS_SESSION_BUS_ADDRESS")};
    test::StatusNotifierWatcher watcher {bus, f.display.environment()};
    ASSERT_TRUE(watcher.up());
    test::WebDriverSession s(f.display, env);
    test::TrayOverDBus tray(bus);
    ASSERT_TRUE(tray.find(60s)) << bus.last_error;
    s.find("nav");

    s.navigate("sayo://app/index.html#/settings");
    s.click(by_text(s, "label.switch-row", "Скрывать капсулу в простое"));
    s.find("[data-testid=unsaved-bar].shown");
    s.click(by_text(s, "button", "English"));
    ASSERT_TRUE(s.wait_for_text("Settings")) << "the page did not switch to English";

    // Hidden long enough, the window's page goes; the window stays.
    auto page_gone = [&](std::string const& handle) {
        return test::eventually([&] {
            auto handles = s.window_handles();
            return std::ranges::find(handles, handle) == handles.end();
        }, 30s);
    };
    auto next_page = [&](std::string const& old) {
        return test::eventually([&] {
            for (auto const& h : s.window_handles())
                if (h != old) {
                    s.switch_to_window(h);
                    return true;
                }
            return false;
        }, 30s);
    };
    auto first = s.window_handles().at(0);
    auto main = f.x.find_window(main_title);
    ASSERT_TRUE(main && f.x.request_close(*main));
    ASSERT_TRUE(page_gone(first)) << "the hidden window kept its page";
    // The window itself stays (asked again: one xdotool search can come back empty under load).
    EXPECT_TRUE(test::eventually([&] { return f.x.find_window(main_title) == main; })) << "the window went with its page";

    ASSERT_TRUE(tray.click(0)) << bus.last_error; // Show Window
    ASSERT_TRUE(next_page(first));
    EXPECT_TRUE(test::eventually([&] { return s.url().ends_with("#/settings"); })) << s.url();
    s.find("[data-testid=unsaved-bar].shown");
    EXPECT_TRUE(s.wait_for_text("Hide capsule when idle"));
    auto switch_on = [&] {
        return s.execute(R"(const row = [...document.querySelectorAll('label.switch-row')].find((e) => e.innerText.includes(arguments[0]));
            return row ? row.querySelector('input').checked : null;)",
            Json::array({"Hide capsule when idle"}));
    };
    EXPECT_EQ(switch_on(), Json(!hide_when_idle));
    EXPECT_EQ(test::invoke(env, "get_config")["capsule_auto_hide"], Json(hide_when_idle)) << "the unsaved switch was saved";
    EXPECT_EQ(test::invoke(env, "get_config")["ui_language"], Json("en"));

    // Hidden again: a dictation from the tray while there is no page.
    auto second = s.window_handles().at(0);
    ASSERT_TRUE(f.x.request_close(*main));
    ASSERT_TRUE(page_gone(second));
    speech.enqueue(test::ScriptedResponse::text(200, Json {{"text", "said while the window had no page"}}.dump(), "application/json"));
    ASSERT_TRUE(tray.click(2)) << bus.last_error; // Start Recording
    ASSERT_TRUE(tray.label_becomes(2, "Stop Recording"));
    auto player = mic.speak(mic.make_speech("said while the window had no page"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(tray.click(2)) << bus.last_error;
    ASSERT_TRUE(test::eventually([&] { return test::invoke(env, "get_history", {{"limit", 10}, {"offset", 0}}).dump().contains("said while the window had no page"); }, 30s));
    // A second one fails (a refused key): the failure is told by the next page, from the event
    // that waited for it.
    ASSERT_TRUE(tray.label_becomes(2, "Start Recording"));
    speech.enqueue(test::ScriptedResponse::text(401, R"({"error":"invalid key"})", "application/json"));
    ASSERT_TRUE(tray.click(2)) << bus.last_error;
    ASSERT_TRUE(tray.label_becomes(2, "Stop Recording"));
    auto refused = mic.speak(mic.make_speech("these words meet a refused key", "refused.wav"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(tray.click(2)) << bus.last_error;
    ASSERT_TRUE(test::eventually([&] { return test::invoke(env, "get_kept_recordings").size() == 1; }, 30s));

    ASSERT_TRUE(tray.click(6)) << bus.last_error; // History
    ASSERT_TRUE(next_page(second));
    EXPECT_TRUE(test::eventually([&] { return s.url().ends_with("#/history"); })) << s.url();
    auto row = s.find("[data-testid=history-list] .history-entry");
    EXPECT_NE(s.text(row).find("said while the window had no page"), std::string::npos) << s.text(row);
    Json toasts;
    EXPECT_TRUE(test::eventually([&] {
        toasts = s.execute("return [...document.querySelectorAll('.toast')].map((e) => e.textContent).join('\\n');");
        return toasts.is_string() && toasts.get<std::string>().contains("The speech service refused the key");
    })) << toasts.dump();
}

// The capsule through a whole dictation: hidden while idle with auto-hide on, 224 × 60 while
// recording (over a window that keeps the focus), the text typed into that window, then hidden
// again; with auto-hide off the idle capsule stays; an error shows it. Screenshots of each go to
// /tmp/shots.
TEST(DesktopAppDriven, TheCapsuleFollowsADictationOverTheFocusedWindowWithoutTakingTheFocus)
{
    Fixture f;
    f.complete_onboarding();
    test::VirtualMic mic;
    test::HttpServer speech;
    test::BackgroundProcess compositor({"/usr/bin/xcompmgr"}, f.display.environment());
    auto env = f.env({{"SAYO_CLOUD_BASE_URL", speech.url("/v1")}});
    for (auto const& [k, v] : mic.client_env())
        env[k] = v;
    test::invoke(env, "update_config", {{"config", {{"stt_custom_api_key", "cloud-key"}, {"start_minimized", true}, {"output_mode", "keyboard"}}}});

    test::TextWindow typing(f.display, {.title = "Notes"});
    auto notes = f.x.find_window("Notes").value();
    test::WebDriverSession s(f.display, env);
    std::optional<unsigned long> capsule;
    ASSERT_TRUE(test::eventually([&] { return (capsule = f.x.find_window("Sayo от Nolvik Capsule")).has_value(); }));
    auto shown = [&](bool want) { return test::eventually([&] { return f.x.info(*capsule)->mapped == want; }); };
    auto size_is = [&](int w, int h) { return test::eventually([&] { auto i = f.x.info(*capsule); return i->width == w && i->height == h; }); };
    std::filesystem::create_directories("/tmp/shots");

    // Idle with auto-hide off: the small capsule stays visible.
    ASSERT_EQ(s.bridge(invoke_message("set_capsule_auto_hide", {{"enabled", false}})), Json({{"ok", nullptr}}));
    ASSERT_TRUE(shown(true));
    EXPECT_TRUE(size_is(60, 60));
    std::this_thread::sleep_for(500ms);
    f.x.screenshot("/tmp/shots/capsule-idle.png");
    ASSERT_EQ(s.bridge(invoke_message("set_capsule_auto_hide", {{"enabled", true}})), Json({{"ok", nullptr}}));
    EXPECT_TRUE(shown(false));

    speech.enqueue(test::ScriptedResponse::text(200, Json {{"text", "hello from the capsule"}}.dump(), "application/json"));
    ASSERT_EQ(s.bridge(invoke_message("start_recording")), Json({{"ok", nullptr}}));
    ASSERT_TRUE(shown(true)) << "the capsule did not appear for the recording";
    EXPECT_TRUE(size_is(224, 60));
    EXPECT_EQ(f.x.active_window(), notes);
    auto player = mic.speak(mic.make_speech("hello from the capsule"));
    std::this_thread::sleep_for(1500ms);
    f.x.screenshot("/tmp/shots/capsule-recording.png");
    ASSERT_EQ(s.bridge(invoke_message("stop_recording")), Json({{"ok", nullptr}}));
    EXPECT_EQ(typing.wait_for_text("hello from the capsule", 30s), "hello from the capsule");
    EXPECT_TRUE(shown(false));
    EXPECT_EQ(f.x.active_window(), notes);

    // A refused key: the capsule shows the error even though auto-hide is on, in the wider pill
    // that also says the recording was kept.
    // Spoken words, since a silent recording is never sent to the service.
    speech.enqueue(test::ScriptedResponse::text(401, R"({"error":"invalid key"})", "application/json"));
    ASSERT_EQ(s.bridge(invoke_message("start_recording")), Json({{"ok", nullptr}}));
    auto refused = mic.speak(mic.make_speech("these words meet a refused key"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(s.bridge(invoke_message("stop_recording")), Json({{"ok", nullptr}}));
    ASSERT_TRUE(shown(true));
    EXPECT_TRUE(size_is(384, 60));
    auto kept = test::invoke(env, "get_kept_recordings");
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_TRUE(kept[0]["reason"].get<std::string>().starts_with("API error 401")) << kept.dump();
    std::this_thread::sleep_for(300ms);
    f.x.screenshot("/tmp/shots/capsule-error.png");
    EXPECT_TRUE(shown(false)); // after the error's display time
}

// A new user on the onboarding's "How it works" step holds the hotkey and speaks: the step shows
// what the speech service heard, and nothing is typed into Sayo's own window, whose "Next"
// button has the keyboard focus (a typed space would press it). The history keeps the words.
TEST(DesktopAppDriven, TheOnboardingTestStepShowsTheRealTranscriptAndNothingIsTypedIntoSayo)
{
    Fixture f;
    test::VirtualMic mic;
    test::HttpServer speech;
    std::string const said = "Проверка связи, раз два три";
    speech.set_handler([&said](test::RecordedRequest const& r) {
        if (r.method != "POST" || r.target != "/v1/audio/transcriptions")
            return test::ScriptedResponse::text(200, "{}", "application/json");
        return test::ScriptedResponse::text(200, Json {{"text", said}}.dump(), "application/json");
    });
    auto env = f.env({{"SAYO_CLOUD_BASE_URL", speech.url("/v1")}, {"SAYO_LOG", "debug"}});
    for (auto const& [k, v] : mic.client_env())
        env[k] = v;
    test::WebDriverSession s(f.display, env);
    std::filesystem::create_directories("/tmp/shots");

    // Welcome, then the key step: the key typed in and checked against the local service.
    s.click(by_text(s, "button", "Далее"));
    s.type(s.find("input.input"), "cloud-key");
    s.click(by_text(s, "button", "Далее"));
    ASSERT_TRUE(s.wait_for_text("Как это работает")) << s.execute("return document.body.innerText").dump();

    // The keyboard focus on "Next", and every key and text input the page gets written down.
    s.execute(R"(
        window.__reached = [];
        for (const type of ['keydown', 'keypress', 'beforeinput', 'input'])
            document.addEventListener(type, (e) => window.__reached.push(type + ':' + (e.key ?? e.data ?? '')), true);
        document.querySelector('.onboarding-footer .btn-primary').focus();)");
    std::optional<unsigned long> main;
    ASSERT_TRUE(test::eventually([&] { return (main = f.x.find_window("Sayo от Nolvik")).has_value() && f.x.active_window() == main; }))
        << "Sayo's window is not the focused one, so the test would prove nothing";

    auto const ctrl = std::to_string(test::key_code(f.display.name(), "LCTL"));
    auto const slash = std::to_string(test::key_code(f.display.name(), "AB10"));
    f.x.xdotool({"keydown", ctrl, slash});
    ASSERT_TRUE(test::eventually([&] {
        return s.execute("return document.querySelector('[data-testid=live-dictation]')?.dataset.phase ?? null") == "listening";
    })) << s.execute("return document.body.innerText").dump();
    {
        auto player = mic.speak(mic.make_speech("proverka svyazi raz dva tri"));
        std::this_thread::sleep_for(1500ms);
        f.x.screenshot("/tmp/shots/onboarding-live-listening-ru.png", *main);
    }
    f.x.xdotool({"keyup", slash, ctrl});

    ASSERT_TRUE(test::eventually([&] { return s.try_find("[data-testid=live-result]").has_value(); }, 30s))
        << s.execute("return document.body.innerText").dump();
    EXPECT_EQ(s.text(s.find("[data-testid=live-result]")), said);
    std::this_thread::sleep_for(400ms);
    f.x.screenshot("/tmp/shots/onboarding-live-result-ru.png", *main);

    // Still the same step, "Next" still focused, and no key or text reached the page.
    EXPECT_TRUE(s.wait_for_text("Как это работает"));
    EXPECT_EQ(s.execute("return document.activeElement?.innerText?.trim() ?? null"), "Далее");
    // The hotkey's Ctrl is the user's own key and reaches the focused window before the grabbed
    // combination is complete; nothing else may.
    EXPECT_EQ(s.execute("return window.__reached.filter((k) => k !== 'keydown:Control')"), Json::array())
        << s.execute("return window.__reached").dump();
    auto rows = test::invoke(env, "get_history", {{"limit", 10}, {"offset", 0}});
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["raw_text"], said);
}

// One case per language: each starts the application once, within the time a single case has.
class DesktopAppDrivenScreenshot : public testing::TestWithParam<std::pair<char const*, char const*>> {};

TEST_P(DesktopAppDrivenScreenshot, MainWindowScreenshot)
{
    auto [language, home] = GetParam();
    Fixture f;
    f.complete_onboarding();
    test::invoke(f.env(), "update_config", {{"config", {{"ui_language", language}}}});
    test::WebDriverSession s(f.display, f.env());
    s.find("nav");
    EXPECT_TRUE(s.wait_for_text(home));
    std::optional<unsigned long> main;
    ASSERT_TRUE(test::eventually([&] { return (main = f.x.find_window("Sayo от Nolvik")).has_value() && f.x.info(*main)->mapped; }));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(f.x.screenshot(std::string("/tmp/shots/main-") + language + ".png", *main));
    s.quit();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, DesktopAppDrivenScreenshot, testing::Values(std::pair {"ru", "Главная"}, std::pair {"en", "Home"}),
    [](auto const& info) { return std::string(info.param.first); });

// The hotkey commands of the settings page against the real X server: a combination another
// program holds is refused and the configuration keeps the old one; resume brings the configured
// one back; while paused a press starts nothing. A recording shows as the capsule appearing
// (auto-hide on).
TEST(DesktopAppDriven, TheHotkeyCommandsPauseRefuseATakenCombinationAndResume)
{
    Fixture f;
    f.complete_onboarding();
    // Another program (this test, through its own X connection) holds Ctrl+Alt+K.
    auto holder = platform::linux_x11::X11HotkeyService::create([](hotkey::Shortcut const&, hotkey::KeyEvent) {}, f.display.name().c_str());
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE((*holder)->register_shortcut(hotkey::parse_hotkey("Ctrl+Alt+K").value()));

    test::WebDriverSession s(f.display, f.env());
    s.find("nav");
    ASSERT_EQ(s.bridge(invoke_message("set_capsule_auto_hide", {{"enabled", false}})), Json({{"ok", nullptr}}));
    ASSERT_EQ(s.bridge(invoke_message("set_capsule_auto_hide", {{"enabled", true}})), Json({{"ok", nullptr}}));
    std::optional<unsigned long> capsule;
    ASSERT_TRUE(test::eventually([&] { return (capsule = f.x.find_window("Sayo от Nolvik Capsule")).has_value(); }));
    auto shown = [&](bool want, std::chrono::milliseconds within) {
        return test::eventually([&] { return f.x.info(*capsule)->mapped == want; }, within);
    };
    auto hotkey = [&](char const* direction) {
        test::run_process({"/usr/bin/xdotool", direction, "ctrl+slash"}, f.display.environment(), 20s);
    };
    ASSERT_TRUE(shown(false, 10s));

    auto refused = s.bridge(invoke_message("update_hotkey", {{"hotkey", "Ctrl+Alt+K"}}));
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_NE(refused["err"].get<std::string>().find("taken"), std::string::npos) << refused.dump();
    EXPECT_EQ(s.bridge(invoke_message("get_config"))["ok"]["hotkey"], "Ctrl+/");
    // The home screen hears of it at once ("hotkey:status") and says so instead of "Hold …".
    EXPECT_TRUE(s.wait_for_text("Сочетание Ctrl+Alt+K занято другой программой"));
    if (auto main = f.x.find_window("Sayo от Nolvik"))
        f.x.screenshot("/tmp/shots/main-hotkey-taken-ru.png", *main);
    ASSERT_EQ(s.bridge(invoke_message("resume_hotkey")), Json({{"ok", nullptr}}));
    EXPECT_TRUE(s.wait_for_text("Удерживайте Ctrl+/"));

    // Paused: the press starts nothing.
    ASSERT_EQ(s.bridge(invoke_message("pause_hotkey")), Json({{"ok", nullptr}}));
    hotkey("keydown");
    EXPECT_FALSE(shown(true, 1500ms)) << "a paused hotkey started a recording";
    hotkey("keyup");

    // Resumed: the configured Ctrl+/ records again.
    ASSERT_EQ(s.bridge(invoke_message("resume_hotkey")), Json({{"ok", nullptr}}));
    hotkey("keydown");
    EXPECT_TRUE(shown(true, 10s)) << "the resumed hotkey did not start a recording";
    ASSERT_EQ(s.bridge(invoke_message("abort_recording")), Json({{"ok", nullptr}}));
    hotkey("keyup");
}

// The own-services switch in the real window: it opens the Services tab, is stored at once, and
// the subcommands see it after quitting.
TEST(DesktopAppDriven, TheOwnServicesSwitchOpensTheServicesTabAndIsKept)
{
    Fixture f;
    f.complete_onboarding();
    ASSERT_EQ(test::invoke(f.env(), "get_own_services"), Json(false));
    {
        test::WebDriverSession s(f.display, f.env());
        s.navigate("sayo://app/index.html#/settings");
        s.click(by_text(s, "label.switch-row", "Использовать свои сервисы"));
        s.click(by_text(s, "button, [role=tab]", "Сервисы"));
        // Headings are upper-cased by the style sheet: look at the text as written.
        EXPECT_TRUE(test::eventually([&] {
            return s.execute("return document.body.textContent.includes('Распознавание речи');") == Json(true);
        })) << "the Services pane did not open";
        s.quit();
    }
    EXPECT_EQ(test::invoke(f.env(), "get_own_services"), Json(true));
}

TEST(DesktopAppDriven, TheAboutPaneShowsTheSessionTheApplicationRunsIn)
{
    Fixture f;
    f.complete_onboarding();
    test::WebDriverSession s(f.display, f.env());
    s.navigate("sayo://app/index.html#/settings");
    s.click(by_text(s, "button, [role=tab]", "О программе"));
    Json shown;
    EXPECT_TRUE(test::eventually([&] {
        shown = s.execute("const e = document.querySelector('[data-testid=about-session]'); return e ? e.textContent : null;");
        return shown == Json("X11");
    })) << shown.dump();
    s.quit();
}
