#pragma once

// Microphone capture: records the default input device and delivers the pipeline's audio format.
//
//     auto started = sayo::audio::AudioCapture::start(); // blocks up to 10 s
//     if (!started)
//         report("Audio capture failed: " + started.error());
//     auto [capture, chunks] = std::move(*started);
//     // STT task:   while (auto chunk = co_await chunks.async_receive()) provider.send(*chunk);
//     // level task: every 50 ms emit capture.level();
//     capture.stop(); // the STT task then takes what is queued and sees the end of the stream
//
// Format: mono, 16 000 samples/s, signed 16-bit little-endian, in chunks of 20 ms (320 samples,
// 640 bytes), whatever rate and channel count the device has. Each capture owns one thread that
// creates, plays and drops the PortAudio stream; the audio library's real-time callback converts
// every buffer and offers whole chunks to a bounded channel (200 chunks = 4 s) without ever waiting,
// so a slow consumer costs dropped chunks, never audio glitches.
//
// Log lines (target "sayo_lib"): "Using input device: {name}", "Input host API: {name}" (ALSA,
// Windows WASAPI, MME, …), "Device default config: {rate}Hz,
// {channels} channels, format: f32", "Audio capture started (device: …Hz …ch -> target: …Hz …ch)",
// "Audio capture error: {e}" (stream trouble while running; capture continues, except when the
// stream stops delivering: the device went away, and the chunk stream ends with a failure),
// "Audio capture thread error: {e}" (start failure), "Audio capture stopped".

#include "audio/chunk_channel.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace sayo::audio {

// What the caller asks for; the defaults are the pipeline's format.
struct CaptureConfig {
    std::uint32_t target_sample_rate {16000}; // Hz
    std::uint32_t chunk_duration_ms {20};
    std::uint16_t target_channels {1}; // only down-mixing is done, never up-mixing
    // Record through the sound server's own protocol when one runs (Linux: PulseAudio or
    // PipeWire's pulse server); false always opens the device through the audio library.
    bool through_sound_server {true};

    // target_sample_rate × chunk_duration_ms ÷ 1000 (integer division): 320 for the defaults.
    std::uint32_t chunk_samples() const { return std::uint32_t(std::uint64_t(target_sample_rate) * chunk_duration_ms / 1000); }
};

// Capacity of the chunk channel, in chunks.
inline constexpr std::size_t chunk_channel_capacity = 200;

// How long `start` waits for the capture thread to report.
inline constexpr std::chrono::milliseconds start_timeout {10'000};

namespace detail {
struct CaptureShared;
}

// The handle of a running capture. Move-only; destroying it stops the capture.
class AudioCapture {
public:
    // Opens the default input device (its default rate, up to two channels, 32-bit float) on a new
    // capture thread and waits at most 10 s for it to report. Returns the handle and the receiving
    // end of the chunk channel, or an error text:
    //   "No input device available"
    //   the audio library's text when the device cannot be read, opened or started
    //   "Audio capture initialization timed out after 10s"
    //   "Audio capture initialization ended before reporting status"
    // A failed start leaves nothing running. Blocking: call it from a blocking-pool thread, not
    // from a coroutine on the io_context.
    static std::expected<std::pair<AudioCapture, ChunkReceiver>, std::string> start(CaptureConfig const& config = {});

    AudioCapture(AudioCapture&&) noexcept;
    AudioCapture& operator=(AudioCapture&&) noexcept;
    ~AudioCapture(); // stop()
    AudioCapture(AudioCapture const&) = delete;
    AudioCapture& operator=(AudioCapture const&) = delete;

    // Signals the capture thread to drop the stream and returns at once (the thread is not
    // joined). Afterwards level() is 0 and is_running() false; the receiver gets the chunks
    // already queued, then the end of the stream, without waiting for the device to close (what
    // the device delivers meanwhile, and samples short of a whole chunk, are discarded).
    // Safe to call more than once and from any thread.
    void stop();

    // The RMS level of the last device buffer, 0.0 … 1.0; 0 before the first buffer and after stop.
    // Any thread, never blocks.
    float level() const;

    // The device being recorded as the sound settings name it ("Built-in Audio Analog Stereo"),
    // with the sound server's own name in brackets when it has one ("… (alsa_input.pci-…)");
    // empty until known: through a sound server the description is asked for just after the
    // start, so that the start does not wait for it. Any thread.
    std::string device_name() const;

    // True from a successful start until stop (or until the capture thread ends, or the device
    // went away: then the receiver's failure() says so once the queued chunks are taken).
    bool is_running() const;

    // Waits until the capture thread has closed the stream and released the audio library. The
    // pipeline never needs this; a process about to exit (`sayo record`, tests) uses it so that the
    // thread does not outlive main. True when the thread has ended within `timeout`.
    bool wait_until_closed(std::chrono::milliseconds timeout) const;

private:
    explicit AudioCapture(std::shared_ptr<detail::CaptureShared> shared);
    std::shared_ptr<detail::CaptureShared> m_shared;
};

}
