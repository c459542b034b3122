#include "pipeline/audio_source.hpp"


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
        stop();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach(); // dropped from its own end-of-file callback
            else
                m_thread.join();
        }
    }

    void run(audio::ChunkSender sender)
    {
        m_thread = std::thread([this, sender = std::move(sender)]() mutable {
            constexpr std::size_t chunk_bytes = 640;
            auto next = std::chrono::steady_clock::now();
            std::size_t at = 0;
            while (!m_stopped && at < m_samples->size()) {
                auto end = std::min(at + chunk_bytes, m_samples->size());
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
                    next += std::chrono::milliseconds(20);
                    std::unique_lock lock(m_mutex);
                    m_wake.wait_until(lock, next, [this] { return m_stopped.load(); });
                }
            }
            m_level = 0;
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
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
    }
    float level() const override { return m_level; }

private:
    static float rms(audio::Chunk const& chunk)
    {
        double sum = 0;
        std::size_t n = chunk.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            std::int16_t s;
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

std::uint32_t le32(std::uint8_t const* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(std::uint8_t const* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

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

std::expected<std::vector<std::uint8_t>, std::string> read_pipeline_wav(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("Cannot read {}", path.string()));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::unexpected(fmt::format("{} is not a WAV file", path.string()));
    bool format_ok = false;
    bool saw_format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = le32(bytes.data() + at + 4);
        auto body = at + 8;
        if (size > bytes.size() - body)
            size = static_cast<std::uint32_t>(bytes.size() - body); // a truncated last chunk keeps what is there
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            saw_format = true;
            auto const* f = bytes.data() + body;
            format_ok = le16(f) == 1 && le16(f + 2) == 1 && le32(f + 4) == 16000 && le16(f + 14) == 16;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (!saw_format || !format_ok)
                break;
            return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(body), bytes.begin() + static_cast<std::ptrdiff_t>(body + (size & ~1u)));
        }
        at = body + size + (size & 1);
    }
    return std::unexpected(fmt::format("{} must be a 16 kHz mono 16-bit PCM WAV file", path.string()));
}

std::expected<CaptureStarter, std::string> file_starter(std::filesystem::path const& wav, FileSourceOptions options)
{
    auto samples = read_pipeline_wav(wav);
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
