/*
 * Makes the two audio sources the pipeline can start: the live microphone, and a WAV file replayed
 * from memory. Each factory returns a callable; calling it starts a new capture and hands back the
 * handle that stops it together with the receiving end of its chunk stream. A file is read once,
 * when its starter is made, and its samples are shared by the captures that starter creates. Each
 * file capture cuts them into chunks on its own thread, which then stays alive until stop().
 */
#include "pipeline/audio_source.hpp"

#include "audio/wav.hpp"


#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <thread>

namespace sayo::pipeline {

namespace {

class MicrophoneCapture final : public Capture {
public:
    explicit MicrophoneCapture(audio::AudioCapture capture) : m_capture(std::move(capture)) {}
    void stop() override { m_capture.stop(); }
    float level() const override { return m_capture.level(); }

private:
    audio::AudioCapture m_capture;
};

// Feeds a file's samples into a chunk channel from a thread of its own.
class FileCapture final : public Capture, public std::enable_shared_from_this<FileCapture> {
public:
    FileCapture(std::shared_ptr<std::vector<std::uint8_t> const> samples, FileSourceOptions options)
        : m_samples(std::move(samples))
        , m_options(std::move(options))
    {
    }
    ~FileCapture() override
    {
        // Needed before the join: the thread sleeps on m_wake even after the last sample, and only
        // m_stopped lets it return.
        stop();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach(); // dropped from its own end-of-file callback
            else
                m_thread.join();
        }
    }

    // Call once per object: assigning to m_thread while it is still joinable would terminate the
    // process.
    void run(audio::ChunkSender sender)
    {
        m_thread = std::thread([this, sender = std::move(sender)]() mutable {
            // 320 samples of 16 bits, which is 20 ms at 16 kHz and so matches the pacing step
            // below.
            constexpr std::size_t chunk_bytes = 640;
            auto next = std::chrono::steady_clock::now();
            std::size_t at = 0;
            while (!m_stopped && at < m_samples->size()) {
                auto end = std::min(at + chunk_bytes, m_samples->size());
                // A file of 1500 bytes gives chunks at 0 and 640; the last 220 bytes are not sent.
                if (end - at < chunk_bytes)
                    break; // a microphone delivers whole chunks only
                audio::Chunk chunk(m_samples->begin() + static_cast<std::ptrdiff_t>(at), m_samples->begin() + static_cast<std::ptrdiff_t>(end));
                m_level = rms(chunk);
                if (m_options.real_time) {
                    sender.try_send(std::move(chunk)); // a microphone drops what nobody takes
                } else {
                    // As fast as the pipeline takes them: wait for room instead of dropping.
                    while (!m_stopped && !sender.try_send(std::move(chunk)))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                at = end;
                if (m_options.real_time) {
                    // Counted from the previous deadline, not from now, so the time spent on
                    // sending does not add up to a drift. Waiting on m_wake lets stop() cut the
                    // pause short.
                    next += std::chrono::milliseconds(20);
                    std::unique_lock lock(m_mutex);
                    m_wake.wait_until(lock, next, [this] { return m_stopped.load(); });
                }
            }
            m_level = 0;
            // Read before the callback: a stop that arrives during the last pause also suppresses
            // on_end.
            bool completed = !m_stopped;
            if (completed && m_options.on_end)
                m_options.on_end();
            // Like a microphone, the stream ends only when the pipeline stops the capture.
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopped.load(); });
        });
    }

    void stop() override
    {
        {
            // The lock matters although the flag is atomic: without it a stop could fall between a
            // waiter's test of the flag and its sleep, and the notification would be lost.
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
    }
    float level() const override { return m_level; }

private:
    // Root mean square of the samples scaled to -1..1: a chunk holding only 16384 gives 0.5, and
    // one without a whole sample gives 0.
    static float rms(audio::Chunk const& chunk)
    {
        double sum = 0;
        std::size_t n = chunk.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            std::int16_t s;
            // Copied because a byte buffer promises no alignment for 16-bit reads.
            std::memcpy(&s, chunk.data() + 2 * i, 2);
            double v = s / 32768.0;
            sum += v * v;
        }
        return n ? static_cast<float>(std::min(1.0, std::sqrt(sum / double(n)))) : 0.0f;
    }

    std::shared_ptr<std::vector<std::uint8_t> const> m_samples;
    FileSourceOptions m_options;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopped {false};
    std::atomic<float> m_level {0};
};

}

CaptureStarter microphone_starter()
{
    return []() -> std::expected<CaptureStart, std::string> {
        auto started = audio::AudioCapture::start();
        if (!started)
            return std::unexpected(started.error());
        auto [capture, chunks] = std::move(*started);
        return CaptureStart {std::make_shared<MicrophoneCapture>(std::move(capture)), std::move(chunks)};
    };
}

std::expected<CaptureStarter, std::string> file_starter(std::filesystem::path const& wav, FileSourceOptions options)
{
    // Read here and not in the starter, so an unusable file is reported before any capture is
    // started.
    auto samples = audio::read_pipeline_wav(wav);
    if (!samples)
        return std::unexpected(samples.error());
    auto shared = std::make_shared<std::vector<std::uint8_t> const>(std::move(*samples));
    return [shared, options]() -> std::expected<CaptureStart, std::string> {
        auto [sender, receiver] = audio::make_chunk_channel(audio::chunk_channel_capacity);
        auto capture = std::make_shared<FileCapture>(shared, options);
        capture->run(std::move(sender));
        return CaptureStart {capture, std::move(receiver)};
    };
}

}
