#pragma once

#include "audio/capture.hpp"
#include "audio/chunk_channel.hpp"
#include "pipeline/capture.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sayo::pipeline {

// A started audio source: the handle the pipeline keeps, and the chunk stream it feeds.
struct CaptureStart {
    std::shared_ptr<Capture> capture;
    audio::ChunkReceiver chunks;
};

// Starts an audio source. Blocking (a microphone may take seconds): run it on the blocking pool.
using CaptureStarter = std::function<std::expected<CaptureStart, std::string>()>;

// The default microphone in the pipeline's format.
CaptureStarter microphone_starter();

// A 16 kHz mono 16-bit WAV file played into the pipeline in 20 ms chunks, paced like a
// microphone when `real_time` (else as fast as the pipeline takes them). `on_end` runs once on
// the feeding thread when the whole file has been sent (not when it is stopped early).
struct FileSourceOptions {
    bool real_time {true};
    std::function<void()> on_end;
};
std::expected<CaptureStarter, std::string> file_starter(std::filesystem::path const& wav, FileSourceOptions options = {});

}
