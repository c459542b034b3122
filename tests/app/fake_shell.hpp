/*
 * Stands in for the window shell and the login item so that platform-free code can be tested
 * without a desktop. Calls are recorded in public fields, which a test reads afterwards or sets
 * beforehand to choose the answers. Work handed to post() waits in a queue until the test's thread
 * drains it through run_posted_until(). One mutex covers that queue and the recording in
 * window_op() and emit_to(); the main-window methods write their fields without it.
 */
#pragma once

#include "app/shell_host.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sayo::test {

// A shell without windows: records what the platform-free code asks of it. post() queues the
// work; run_posted() runs it on the test's thread, as the UI thread would.
class FakeShell final : public app::ShellHost {
public:
    struct Emitted {
        app::WindowLabel window;
        std::string event;
        Json payload;
    };

    std::expected<Json, std::string> window_op(app::WindowLabel window, std::string_view op, Json const& args) override
    {
        std::lock_guard lock(m_mutex);
        window_ops.push_back({window, std::string(op), args});
        // Operations are only recorded, never acted on: main_visible follows show_main() and
        // hide_main(), or the test itself.
        if (op == "isVisible")
            return Json(window == app::WindowLabel::Main ? main_visible : false);
        return Json(nullptr);
    }
    void emit_to(app::WindowLabel window, std::string_view event, Json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        emitted.push_back({window, std::string(event), payload});
    }
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(work));
        m_changed.notify_all();
    }
    // Runs queued work until `done` holds or the deadline passes.
    template<typename Pred>
    bool run_posted_until(Pred done, std::chrono::seconds deadline = std::chrono::seconds(10))
    {
        // One end time is shared by all waits: if work arrives after 9 of 10 seconds, the next
        // wait has 1 second left.
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            // On timeout `done` gets a last check, as its condition may have come true without a
            // post. The lock is still held there, so `done` must not call post(), window_op() or
            // emit_to().
            if (!m_changed.wait_until(lock, end, [&] { return !m_posted.empty(); }))
                return done();
            auto work = std::move(m_posted.front());
            m_posted.pop_front();
            // Unlocked before running, because the work may itself post or emit, and the mutex is
            // not recursive.
            lock.unlock();
            work();
        }
        return true;
    }

    bool main_exists() override { return main_alive; }
    void show_main() override { main_visible = true; ++shows; }
    void focus_main() override { ++focuses; }
    void hide_main() override { main_visible = false; ++hides; }
    std::optional<app::WindowState> main_outer_geometry() override { return geometry; }
    // Kept apart from `geometry`, so main_outer_geometry() goes on reporting what the test set.
    void set_main_geometry(app::WindowState const& state) override { applied_geometry = state; }
    void on_main_close_request(std::function<bool()> handler) override { close_handler = std::move(handler); }
    std::expected<void, std::string> open_url(std::string const& url) override
    {
        opened_urls.push_back(url);
        return {};
    }
    // Returns to the caller, unlike a real exit; an empty exit_code means it was not called.
    void exit(int code) override { exit_code = code; }
    void restart() override { ++restarts; }

    struct WindowOp {
        app::WindowLabel window;
        std::string op;
        Json args;
    };
    std::vector<WindowOp> window_ops;
    std::vector<Emitted> emitted;
    bool main_alive {true};
    bool main_visible {false};
    int shows {0};
    int focuses {0};
    int hides {0};
    int restarts {0};
    std::optional<int> exit_code;
    std::optional<app::WindowState> geometry;
    std::optional<app::WindowState> applied_geometry;
    std::function<bool()> close_handler;
    std::vector<std::string> opened_urls;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
};

// A login item in memory whose changes can be made to fail.
class FakeLoginItem final : public app::LoginItem {
public:
    std::expected<bool, std::string> is_enabled() override
    {
        if (unreadable)
            return std::unexpected("unreadable");
        return present;
    }
    std::expected<void, std::string> enable() override
    {
        // Counts attempts, not successes: a failing enable() raises this to 1 and leaves `present`
        // as it was.
        ++changes;
        if (failing)
            return std::unexpected("autostart directory is read-only");
        present = true;
        return {};
    }
    std::expected<void, std::string> disable() override
    {
        ++changes;
        if (failing)
            return std::unexpected("autostart directory is read-only");
        present = false;
        return {};
    }

    bool present {false};
    bool unreadable {false};
    bool failing {false};
    int changes {0};
};

}
