#pragma once

#include "pipeline/pipeline_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace sayo::pipeline {
class PipelineHandle;
}

namespace sayo::hotkey {

// What the hotkey drives: the dictation pipeline in the application, a recorder in tests and
// benchmarks.
class DictationControl {
public:
    virtual ~DictationControl() = default;
    virtual boost::asio::awaitable<void> start() = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
    virtual pipeline::PipelineState state() const = 0;
    virtual pipeline::MicrophoneNotice microphone_notice() const { return pipeline::MicrophoneNotice::None; }
};

std::shared_ptr<DictationControl> pipeline_control(std::shared_ptr<pipeline::PipelineHandle> pipeline);

}
