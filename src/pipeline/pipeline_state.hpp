#pragma once

#include <cstdint>
#include <string_view>

namespace sayo::pipeline {

enum class PipelineState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2, Polishing = 3, Outputting = 4 };

// Names as the UI receives them and as log lines print them. A stored byte above 4 reads as Idle.
constexpr std::string_view wire_name(std::uint8_t state)
{
    switch (state) {
    case 1: return "recording";
    case 2: return "transcribing";
    case 3: return "polishing";
    case 4: return "outputting";
    default: return "idle";
    }
}

constexpr std::string_view log_name(std::uint8_t state)
{
    switch (state) {
    case 1: return "Recording";
    case 2: return "Transcribing";
    case 3: return "Polishing";
    case 4: return "Outputting";
    default: return "Idle";
    }
}

constexpr std::string_view wire_name(PipelineState state) { return wire_name(static_cast<std::uint8_t>(state)); }
constexpr std::string_view log_name(PipelineState state) { return log_name(static_cast<std::uint8_t>(state)); }

}
