#pragma once

#include "platform/ui_thread.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <thread>

namespace sayo::platform::linux_x11 {

// The thread that iterates GLib's default main context: the desktop application's UI thread,
// or a GtkThread in a process without windows. Work is handed over with g_main_context_invoke.
class MainContextUi final : public UiThread {
public:
    explicit MainContextUi(std::chrono::milliseconds deadline = std::chrono::seconds(10)) : m_deadline(deadline) {}
    std::expected<void, std::string> run(std::function<void()> work) override;

private:
    std::chrono::milliseconds m_deadline;
};

// GTK initialised on a thread of its own that runs the main loop, for headless processes that
// still need the clipboard (`sayo dictate`, tests). The process's only GTK thread: a process
// with a real UI thread uses MainContextUi instead.
class GtkThread final : public UiThread {
public:
    // Opens the display named by DISPLAY; an error when GTK cannot be initialised.
    static std::expected<std::unique_ptr<GtkThread>, std::string> start();
    ~GtkThread() override;
    GtkThread(GtkThread const&) = delete;
    GtkThread& operator=(GtkThread const&) = delete;

    std::expected<void, std::string> run(std::function<void()> work) override { return m_ui.run(std::move(work)); }

private:
    GtkThread() = default;

    MainContextUi m_ui;
    std::thread m_thread;
};

}
