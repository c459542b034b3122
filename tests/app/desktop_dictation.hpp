#pragma once

// A whole desktop for dictating into with the real application: a private X display with
// openbox (and xcompmgr), a virtual microphone, a local speech server and a local chat server
// (optionally behind TLS with a certificate authority of the test's own), another program's text
// window holding the focus, and the `sayo` executable with a data directory of its own. The keys
// go in as a keyboard sends them (XTest, by key code). What the app did is read from outside:
// its debug log (the pipeline's state events), the servers' requests, the window's text, the X
// server. Ends exactly the processes it started.

#include "app/app_session.hpp"
#include "audio/virtual_mic.hpp"
#include "hotkey/keyboard_layout.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/test_tls.hpp"

#include <algorithm>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <utility>
#include <vector>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sayo::test {

inline std::size_t count_of(std::string const& text, std::string const& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

inline std::string state_line(std::string const& state)
{
    return "event pipeline:state \"" + state + "\"";
}

// A free TCP port on 127.0.0.1 (bound, read, released).
inline std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// HTTPS in front of a plain local server: socat ends TLS with the test certificate and passes
// the bytes on.
class TlsFront {
public:
    TlsFront(TestTls const& tls, HttpServer const& backend) : m_port(free_port())
    {
        // Its log (the readiness probe below makes it complain) goes to a file beside the keys.
        m_socat.emplace(std::vector<std::string> {"/usr/bin/socat", "-lf", (tls.ca_cert.parent_path() / ("socat-" + std::to_string(m_port) + ".log")).string(),
            "OPENSSL-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + tls.server_cert.string()
                + ",key=" + tls.server_key.string(),
            "TCP:127.0.0.1:" + std::to_string(backend.port())});
        // Ready once it accepts a connection.
        bool up = eventually([&] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(m_port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return ok;
        }, std::chrono::seconds(10));
        if (!up)
            throw std::runtime_error("socat did not start");
    }
    std::string url(std::string const& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    std::uint16_t m_port;
    std::optional<BackgroundProcess> m_socat;
};

struct DesktopDictationOptions {
    bool tls {false};
    bool compositor {false};
    // The keyboard's layouts (as for setxkbmap) and the active group, set before the app starts.
    std::string layouts {};
    unsigned layout_group {0};
    TextWindow::Options target {.title = "Notes"};
};

struct DesktopDictation {
    using Options = DesktopDictationOptions;

    XDisplay display {XDisplay::WindowManager::Openbox};
    XTools x {display};
    TempDir dir;
    std::filesystem::path data = dir / "data";
    VirtualMic mic;
    HttpServer speech;
    HttpServer chat;
    std::optional<TestTls> tls;
    std::optional<TlsFront> speech_front;
    std::optional<TlsFront> chat_front;
    std::optional<BackgroundProcess> compositor;
    std::optional<TextWindow> target;
    std::unique_ptr<SayoApp> app;
    // More environment for the app only (e.g. the origin of a streaming service).
    std::map<std::string, std::string> app_env;
    std::string const ctrl = std::to_string(key_code(display.name(), "LCTL"));
    std::string const slash = std::to_string(key_code(display.name(), "AB10"));

    explicit DesktopDictation(Options options = {}) : m_options(std::move(options))
    {
        if (m_options.tls) {
            std::filesystem::create_directories(dir / "tls");
            tls = make_test_tls(dir / "tls");
            speech_front.emplace(*tls, speech);
            chat_front.emplace(*tls, chat);
        }
        if (m_options.compositor)
            compositor.emplace(std::vector<std::string> {"/usr/bin/xcompmgr"}, display.environment());
        if (!m_options.layouts.empty())
            set_keyboard_layout(display.name(), m_options.layouts, m_options.layout_group);
        // Anything but an upload (the connection pre-warm at start) gets an empty answer.
        answer_speech("");
    }

    std::string speech_url(std::string const& path) const { return speech_front ? speech_front->url(path) : speech.url(path); }
    std::string chat_url(std::string const& path) const { return chat_front ? chat_front->url(path) : chat.url(path); }

    std::map<std::string, std::string> env() const
    {
        auto e = display.environment();
        e["SAYO_DATA_DIR"] = data.string();
        e["SAYO_CLOUD_BASE_URL"] = speech_url("/v1");
        e["SAYO_OPENROUTER_BASE_URL"] = chat_url("/api/v1");
        if (tls)
            e["SSL_CERT_FILE"] = tls->ca_cert.string();
        for (auto const& [k, v] : mic.client_env())
            e[k] = v;
        return e;
    }

    // Commands run after the record is written and before the app starts (settings kept beside
    // the record).
    std::vector<std::pair<std::string, nlohmann::ordered_json>> setup;

    // Onboarding done, a cloud key, the main window left in the tray, typing as the output;
    // `config` and `own_services` on top. Then the target window (focused) and the app.
    void start(nlohmann::ordered_json config = nlohmann::ordered_json::object(), bool own_services = false)
    {
        std::filesystem::create_directories(data);
        std::ofstream(data / "settings.json") << R"({"onboarding_completed":true})";
        if (own_services)
            invoke(env(), "set_own_services", {{"enabled", true}});
        nlohmann::ordered_json all {{"stt_custom_api_key", "cloud-key"}, {"start_minimized", true}, {"output_mode", "keyboard"}};
        all.update(config);
        invoke(env(), "update_config", {{"config", all}});
        for (auto const& [name, args] : setup)
            invoke(env(), name, args);
        target.emplace(display, m_options.target);
        auto window = x.find_window(m_options.target.title);
        if (!window)
            throw std::runtime_error("the target window did not appear");
        if (!eventually([&] { return x.active_window() == window; }))
            throw std::runtime_error("the target window did not get the focus");
        auto e = env();
        e["SAYO_LOG"] = "debug";
        for (auto const& [k, v] : app_env)
            e[k] = v;
        app = std::make_unique<SayoApp>(display, SayoApp::Options {data, e, {}});
        if (!app->wait_for_log("Sayo от Nolvik started") || !app->wait_for_log("Registered shortcut"))
            throw std::runtime_error("the app did not start: " + app->log());
    }

    void keys(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        auto r = run_process(args, x.env(), std::chrono::seconds(20));
        if (r.exit_code != 0)
            throw std::runtime_error("xdotool failed: " + r.err);
    }
    void press_hotkey() const { keys({"keydown", ctrl, slash}); }
    void release_hotkey() const { keys({"keyup", slash, ctrl}); }

    std::size_t times_in_log(std::string const& text) const { return count_of(app->log(), text); }
    bool wait_for_state(std::string const& state, std::size_t times = 1, std::chrono::seconds limit = std::chrono::seconds(30)) const
    {
        return eventually([&] { return times_in_log(state_line(state)) >= times; }, limit);
    }
    // The states the pipeline went through, in order.
    std::vector<std::string> states() const
    {
        std::vector<std::string> out;
        auto log = app->log();
        std::string const prefix = "event pipeline:state \"";
        for (auto at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
            auto begin = at + prefix.size();
            out.push_back(log.substr(begin, log.find('"', begin) - begin));
        }
        return out;
    }

    // Uploads get `text` as the transcript.
    void answer_speech(std::string const& text)
    {
        speech.set_handler([text](RecordedRequest const& r) {
            if (r.method != "POST")
                return ScriptedResponse::text(200, "");
            return ScriptedResponse::text(200, nlohmann::json {{"text", text}}.dump(), "application/json");
        });
    }
    std::size_t uploads() const
    {
        auto all = speech.requests();
        return std::size_t(std::ranges::count(all, std::string("POST"), &RecordedRequest::method));
    }

    // Speaks into the microphone while the key is held.
    void speak(std::chrono::milliseconds hold = std::chrono::milliseconds(1200))
    {
        auto player = mic.speak(mic.make_speech("one two three"));
        std::this_thread::sleep_for(hold);
    }

    // One whole dictation with the hotkey held.
    void dictate(std::chrono::milliseconds hold = std::chrono::milliseconds(1200))
    {
        auto const before = times_in_log(state_line("recording"));
        press_hotkey();
        if (!wait_for_state("recording", before + 1))
            throw std::runtime_error("the hotkey did not start a recording: " + app->log());
        speak(hold);
        release_hotkey();
    }

private:
    Options m_options;
};

}
