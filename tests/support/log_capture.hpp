/*
 * Hooks a private spdlog sink into the logger behind sayo::log() and stores a formatted copy of
 * the lines that reach it. The constructor appends the sink and the destructor takes it out by
 * pointer, so other sinks stay in place. Between the two, lines() and has() work on copies taken
 * under the sink's lock.
 */
#pragma once

#include "core/log.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::test {

// Collects the library's log lines as "level message" ("warning Keyboard output failed: …")
// while it lives.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>())
    {
        sayo::log().sinks().push_back(m_sink);
    }
    ~LogCapture()
    {
        auto& sinks = sayo::log().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<std::string> lines() const { return m_sink->lines(); }
    bool has(std::string_view line) const
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines()
        {
            // base_sink holds this same mutex while it calls sink_it_, so a copy never sees a
            // half-finished push_back.
            std::lock_guard lock(mutex_);
            return m_lines;
        }

    protected:
        void sink_it_(spdlog::details::log_msg const& msg) override
        {
            auto level = spdlog::level::to_string_view(msg.level);
            // The level and payload are views without a terminating null, so their sizes must be
            // passed along.
            m_lines.push_back(std::string(level.data(), level.size()) + " " + std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::string> m_lines;
    };

    std::shared_ptr<Sink> m_sink;
};

}
