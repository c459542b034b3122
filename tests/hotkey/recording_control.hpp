#pragma once

#include "hotkey/dictation_control.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sayo::test {

// A dictation that records which operation was entered, in order, and moves between Idle and
// Recording as the pipeline would (a start outside Idle and a stop outside Recording do nothing
// to the state, but are still recorded: the hotkey does not filter them).
class RecordingControl final : public hotkey::DictationControl {
public:
    boost::asio::awaitable<void> start() override
    {
        record("start");
        std::lock_guard lock(m_mutex);
        if (m_state == pipeline::PipelineState::Idle)
            m_state = pipeline::PipelineState::Recording;
        co_return;
    }
    boost::asio::awaitable<void> stop() override
    {
        record("stop");
        std::lock_guard lock(m_mutex);
        if (m_state == pipeline::PipelineState::Recording)
            m_state = pipeline::PipelineState::Idle;
        co_return;
    }
    pipeline::PipelineState state() const override
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    void set_state(pipeline::PipelineState state)
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }
    pipeline::MicrophoneNotice microphone_notice() const override
    {
        std::lock_guard lock(m_mutex);
        return m_notice;
    }
    void set_microphone_notice(pipeline::MicrophoneNotice notice)
    {
        std::lock_guard lock(m_mutex);
        m_notice = notice;
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The calls once there are `count` of them, or what there is at the deadline.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, deadline, [&] { return m_calls.size() >= count; });
        return m_calls;
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    pipeline::PipelineState m_state {pipeline::PipelineState::Idle};
    pipeline::MicrophoneNotice m_notice {pipeline::MicrophoneNotice::None};
};

}
