#include "audio/capture.hpp"

#include "audio/capture_thread.hpp"
#include "audio/portaudio_stream.hpp"
#if SAYO_HAVE_PULSE
#include "audio/pulse_stream.hpp"
#endif
#include "audio/signal_path.hpp"
#include "audio/warm_host.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace sayo::audio {

namespace detail {

struct CaptureShared {
    std::atomic<float> level {0.0f};
    std::atomic<bool> running {false};
    // Set by stop(): the callback may still write the level until the thread has closed the
    // stream, but a stopped capture reads 0.
    std::atomic<bool> stop_requested {false};
    // Ends the chunk stream the moment the capture is stopped: the consumer does not wait for the
    // device to close (some 10 ms through a sound server) before it sees the end.
    ChunkStreamEnd stream_end;

    std::mutex mutex;
    std::optional<std::promise<void>> stop_sender; // dropping it is the stop signal
    std::condition_variable closed_cv;
    bool closed {false}; // the capture thread has ended
    std::string device_name; // guarded by mutex

    void set_device_name(std::string name)
    {
        std::lock_guard lock(mutex);
        device_name = std::move(name);
    }

    void mark_closed()
    {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        closed_cv.notify_all();
    }
};

}

namespace {

using detail::CaptureShared;

// What the data callback owns. PortAudio has no separate error callback: stream trouble arrives as
// status flags on the data callback, which only records them (no logging on the real-time thread);
// the capture thread logs them.
struct CallbackState {
    SignalPath path;
    unsigned channels;
    std::atomic<unsigned long> status_flags {0};
};

int on_audio(void const* input, void*, unsigned long frames, PaStreamCallbackTimeInfo const*,
    PaStreamCallbackFlags flags, void* user_data)
{
    auto* state = static_cast<CallbackState*>(user_data);
    if (flags)
        state->status_flags.fetch_or(flags, std::memory_order_relaxed);
    if (input)
        state->path.process(std::span(static_cast<float const*>(input), std::size_t(frames) * state->channels));
    return paContinue;
}

std::string describe_status(unsigned long flags)
{
    std::string text;
    auto add = [&](unsigned long bit, char const* name) {
        if (flags & bit)
            text += text.empty() ? name : std::string(", ") + name;
    };
    add(paInputOverflow, "input overflow (samples were lost)");
    add(paInputUnderflow, "input underflow");
    return text;
}

// What the stream of a device that went away ends with (the receiver's failure()).
constexpr char const* device_lost_text = "the microphone went away during the recording (unplugged, switched off or removed)";

// Polls the stop signal and reports what the callback flagged meanwhile. `poll_stream` adds the
// stream's own flags and tells whether it still delivers. A stream that stops delivering before
// the stop (the device was unplugged, the sound server went away) ends the chunk stream as failed
// at once, so the dictation learns of it instead of recording nothing until the user stops.
template<typename PollStream>
void wait_for_stop(std::future<void>& stop, CallbackState& state, CaptureShared& shared, PollStream poll_stream)
{
    while (stop.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
        bool const active = poll_stream(state.status_flags);
        if (auto flags = state.status_flags.exchange(0, std::memory_order_relaxed); flags && !describe_status(flags).empty())
            log().error("Audio capture error: {}", describe_status(flags));
        if (!active) {
            log().error("Audio capture error: the stream stopped delivering audio");
            shared.stream_end.fail(device_lost_text);
            shared.running = false;
            shared.level = 0.0f;
            return;
        }
    }
}

std::expected<void, std::string> fail(detail::StartReport& report, std::string text)
{
    log().error("Audio capture thread error: {}", text);
    report.set_value(std::unexpected(text));
    return std::unexpected(std::move(text));
}

// The system's default microphone. On Windows through WASAPI in shared mode, the system's own
// capture path (PortAudio's default host API there is MME); MME only when WASAPI has no device.
PaDeviceIndex default_input_device()
{
#ifdef _WIN32
    if (PaHostApiIndex const wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI); wasapi >= 0)
        if (PaHostApiInfo const* api = Pa_GetHostApiInfo(wasapi); api && api->defaultInputDevice != paNoDevice)
            return api->defaultInputDevice;
#endif
    return Pa_GetDefaultInputDevice();
}

#if SAYO_HAVE_PULSE
void on_server_audio(std::span<float const> interleaved, void* user_data)
{
    static_cast<CallbackState*>(user_data)->path.process(interleaved);
}

// Records through the sound server's protocol when one answers; false (with `sender` untouched)
// when it does not, or refuses the stream: the caller then opens the device through PortAudio.
bool capture_through_sound_server(CaptureConfig const& config, CaptureShared& shared, ChunkSender& sender,
    detail::StartReport& report, std::future<void>& stop)
{
    auto stream = detail::PulseStream::open(config.target_sample_rate, config.target_channels);
    if (!stream) {
        log().debug("Recording through the audio library instead of the sound server: {}", stream.error().text);
        return false;
    }
    log().info("Using input device: {}", stream->device_name().empty() ? "<device name unavailable>" : stream->device_name());
    // The server converts from the source's own format to the one asked for.
    log().info("Device default config: {}Hz, {} channels, format: f32 (converted by the sound server)", config.target_sample_rate,
        config.target_channels);
    SignalFormat const format {
        .device_rate = config.target_sample_rate,
        .device_channels = config.target_channels,
        .target_rate = config.target_sample_rate,
        .target_channels = config.target_channels,
        .chunk_samples = config.chunk_samples(),
    };
    auto state = std::make_unique<CallbackState>(SignalPath(format, shared.level, std::move(sender)), config.target_channels);
    stream->deliver_to(&on_server_audio, state.get());

    shared.running = true;
    log().info("Audio capture started (device: {}Hz {}ch -> target: {}Hz {}ch)", config.target_sample_rate, config.target_channels,
        config.target_sample_rate, config.target_channels);
    shared.set_device_name(stream->device_name());
    report.set_value({});
    // Asked once the audio flows, so that the start does not wait for another round trip.
    if (auto description = stream->device_description(); !description.empty() && description != stream->device_name())
        shared.set_device_name(stream->device_name().empty() ? description : description + " (" + stream->device_name() + ")");

    wait_for_stop(stop, *state, shared, [&stream](std::atomic<unsigned long>& flags) {
        if (stream->take_overflow())
            flags.fetch_or(paInputOverflow, std::memory_order_relaxed);
        return stream->is_active();
    });

    // Ending the stream ends the callbacks; then the sender goes with the signal path.
    { auto closing = std::move(*stream); }
    state->path.close();
    state.reset();
    shared.running = false;
    log().info("Audio capture stopped");
    return true;
}
#endif

void capture_thread_body(CaptureConfig config, std::shared_ptr<CaptureShared> shared, ChunkSender sender,
    detail::StartReport report, std::future<void> stop)
{
#if SAYO_HAVE_PULSE
    if (config.through_sound_server && capture_through_sound_server(config, *shared, sender, report, stop))
        return;
#endif
    std::optional<detail::PortAudioSession> session;
    auto open_host = [&session]() -> std::optional<std::string> {
        auto opened = detail::PortAudioSession::open();
        if (!opened)
            return opened.error();
        session.emplace(std::move(*opened));
        return std::nullopt;
    };
    if (auto failed = open_host()) {
        fail(report, *failed);
        return;
    }

    PaDeviceIndex device = default_input_device();
    if (device == paNoDevice) {
        // The host kept ready between dictations may have been scanned before the sound server
        // came up (a start at login): scan once more before giving up.
        session.reset();
        rescan_audio_host_now();
        if (auto failed = open_host()) {
            fail(report, *failed);
            return;
        }
        device = default_input_device();
    }
    if (device == paNoDevice) {
        fail(report, "No input device available");
        return;
    }
    PaDeviceInfo const* info = Pa_GetDeviceInfo(device);
    log().info("Using input device: {}", info && info->name ? info->name : "<device name unavailable>");
    if (info && info->name)
        shared->set_device_name(info->name);
    if (PaHostApiInfo const* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr; api && api->name)
        log().info("Input host API: {}", api->name);
    if (!info || info->maxInputChannels < 1 || info->defaultSampleRate < 1.0) {
        fail(report, "Cannot read the default input configuration of the input device");
        return;
    }

    // PortAudio reports no default channel count, only the maximum (32 for a PulseAudio device):
    // take up to two channels, which every microphone offers and the down-mix handles.
    auto const device_channels = std::uint16_t(std::min(info->maxInputChannels, 2));
    auto const device_rate = std::uint32_t(info->defaultSampleRate);
    log().info("Device default config: {}Hz, {} channels, format: f32", device_rate, device_channels);

    SignalFormat const format {
        .device_rate = device_rate,
        .device_channels = device_channels,
        .target_rate = config.target_sample_rate,
        .target_channels = config.target_channels,
        .chunk_samples = config.chunk_samples(),
    };
    auto state = std::make_unique<CallbackState>(SignalPath(format, shared->level, std::move(sender)), device_channels);

    PaStreamParameters parameters {};
    parameters.device = device;
    parameters.channelCount = device_channels;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info->defaultLowInputLatency;

    auto stream = detail::InputStream::open(parameters, info->defaultSampleRate, on_audio, state.get());
    if (!stream) {
        fail(report, stream.error());
        return;
    }
    if (auto started = stream->start(); !started) {
        fail(report, started.error());
        return;
    }

    shared->running = true;
    // Logged before the report, so that the line precedes anything the caller does next.
    log().info("Audio capture started (device: {}Hz {}ch -> target: {}Hz {}ch)", device_rate, device_channels,
        config.target_sample_rate, config.target_channels);
    report.set_value({});

    wait_for_stop(stop, *state, *shared, [&stream](std::atomic<unsigned long>&) { return stream->is_active(); });

    // Closing the stream ends the callbacks; then the sender goes, and the receiver sees the end of
    // the stream after the chunks already queued.
    { auto closing = std::move(*stream); }
    state->path.close();
    state.reset();
    shared->running = false;
    log().info("Audio capture stopped");
}

}

std::expected<std::pair<AudioCapture, ChunkReceiver>, std::string> AudioCapture::start(CaptureConfig const& config)
{
    auto shared = std::make_shared<CaptureShared>();
    auto [sender, receiver] = make_chunk_channel(chunk_channel_capacity);
    shared->stream_end = sender.end_handle();

    auto body = [config, shared, sender = std::move(sender)](detail::StartReport report, std::future<void> stop) mutable {
        capture_thread_body(config, shared, std::move(sender), std::move(report), std::move(stop));
        shared->mark_closed();
        // While the program is idle again, look for microphones plugged in meanwhile.
        refresh_audio_host();
    };
    auto stop_sender = detail::launch_capture_thread(std::move(body), start_timeout);
    if (!stop_sender)
        return std::unexpected(std::move(stop_sender.error()));

    {
        std::lock_guard lock(shared->mutex);
        shared->stop_sender = std::move(*stop_sender);
    }
    return std::pair {AudioCapture(std::move(shared)), std::move(receiver)};
}

AudioCapture::AudioCapture(std::shared_ptr<detail::CaptureShared> shared)
    : m_shared(std::move(shared))
{
}

AudioCapture::AudioCapture(AudioCapture&&) noexcept = default;

AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept
{
    if (this != &other) {
        stop();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

AudioCapture::~AudioCapture()
{
    stop();
}

void AudioCapture::stop()
{
    if (!m_shared)
        return;
    std::optional<std::promise<void>> sender;
    {
        std::lock_guard lock(m_shared->mutex);
        sender = std::exchange(m_shared->stop_sender, std::nullopt);
    }
    sender.reset(); // the stop signal
    m_shared->stream_end.end();
    m_shared->stop_requested = true;
    m_shared->level = 0.0f;
    m_shared->running = false;
}

float AudioCapture::level() const
{
    if (!m_shared || m_shared->stop_requested.load())
        return 0.0f;
    return m_shared->level.load(std::memory_order_relaxed);
}

std::string AudioCapture::device_name() const
{
    if (!m_shared)
        return {};
    std::lock_guard lock(m_shared->mutex);
    return m_shared->device_name;
}

bool AudioCapture::is_running() const
{
    return m_shared && m_shared->running.load();
}

bool AudioCapture::wait_until_closed(std::chrono::milliseconds timeout) const
{
    if (!m_shared)
        return true;
    std::unique_lock lock(m_shared->mutex);
    return m_shared->closed_cv.wait_for(lock, timeout, [&] { return m_shared->closed; });
}

}
