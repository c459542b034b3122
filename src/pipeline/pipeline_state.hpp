#pragma once

#include <cstdint>
#include <string_view>

namespace sayo::pipeline {

enum class PipelineState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2, Polishing = 3, Outputting = 4 };

// A byte from outside (a log line, another process) that is not a state reads as Idle.
constexpr PipelineState state_from_byte(std::uint8_t byte)
{
    return byte > static_cast<std::uint8_t>(PipelineState::Outputting) ? PipelineState::Idle : static_cast<PipelineState>(byte);
}

// Names as the UI receives them and as log lines print them.
constexpr std::string_view wire_name(PipelineState state)
{
    switch (state) {
    case PipelineState::Recording: return "recording";
    case PipelineState::Transcribing: return "transcribing";
    case PipelineState::Polishing: return "polishing";
    case PipelineState::Outputting: return "outputting";
    case PipelineState::Idle: break;
    }
    return "idle";
}

constexpr std::string_view log_name(PipelineState state)
{
    switch (state) {
    case PipelineState::Recording: return "Recording";
    case PipelineState::Transcribing: return "Transcribing";
    case PipelineState::Polishing: return "Polishing";
    case PipelineState::Outputting: return "Outputting";
    case PipelineState::Idle: break;
    }
    return "Idle";
}

// What the last dictation found wrong with the microphone, for the tray to say until the next one
// begins.
enum class MicrophoneNotice : std::uint8_t {
    None,
    Silent, // the whole recording stayed below the level floor (muted, or the wrong device)
    Lost, // the device went away during the recording
};

constexpr std::string_view wire_name(std::uint8_t byte) { return wire_name(state_from_byte(byte)); }
constexpr std::string_view log_name(std::uint8_t byte) { return log_name(state_from_byte(byte)); }

}
