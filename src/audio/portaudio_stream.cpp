#include "audio/portaudio_stream.hpp"

#include "audio/library_messages.hpp"

#include <mutex>
#include <utility>

#ifdef _WIN32
#include <objbase.h>
#endif

namespace sayo::audio::detail {

namespace {

#ifdef _WIN32
// The threads that open the audio host pump no window messages, so they join the process's
// multithreaded COM apartment before the host's own (single-threaded) initialisation would make
// them an apartment with a hidden window: WASAPI's and the device list's objects are free-threaded,
// and no window means no wait for the desktop to be up.
struct MultithreadedApartment {
    MultithreadedApartment()
        : joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
    {
    }
    ~MultithreadedApartment()
    {
        if (joined)
            CoUninitialize();
    }
    MultithreadedApartment(MultithreadedApartment const&) = delete;
    MultithreadedApartment& operator=(MultithreadedApartment const&) = delete;
    bool joined;
};
#endif

std::mutex& portaudio_mutex()
{
    static std::mutex mutex;
    return mutex;
}

}

std::string portaudio_error_text(PaError err)
{
    if (err == paUnanticipatedHostError) {
        if (auto const* info = Pa_GetLastHostErrorInfo(); info && info->errorText && *info->errorText)
            return info->errorText;
    }
    return Pa_GetErrorText(err);
}

std::expected<PortAudioSession, std::string> PortAudioSession::open()
{
    route_audio_library_messages_to_log();
#ifdef _WIN32
    thread_local MultithreadedApartment apartment;
#endif
    std::lock_guard lock(portaudio_mutex());
    if (auto err = Pa_Initialize(); err != paNoError)
        return std::unexpected(portaudio_error_text(err));
    return PortAudioSession();
}

PortAudioSession::~PortAudioSession()
{
    if (!m_active)
        return;
    std::lock_guard lock(portaudio_mutex());
    Pa_Terminate();
}

std::expected<InputStream, std::string> InputStream::open(PaStreamParameters const& parameters, double sample_rate,
    PaStreamCallback* callback, void* user_data)
{
    std::lock_guard lock(portaudio_mutex());
    PaStream* stream = nullptr;
    auto err = Pa_OpenStream(&stream, &parameters, nullptr, sample_rate, paFramesPerBufferUnspecified, paNoFlag, callback, user_data);
    if (err != paNoError)
        return std::unexpected(portaudio_error_text(err));
    return InputStream(stream);
}

InputStream::~InputStream()
{
    if (!m_stream)
        return;
    std::lock_guard lock(portaudio_mutex());
    // Closing an active stream aborts it first; when this returns the callback has run for the
    // last time.
    Pa_CloseStream(m_stream);
}

std::expected<void, std::string> InputStream::start()
{
    std::lock_guard lock(portaudio_mutex());
    if (auto err = Pa_StartStream(m_stream); err != paNoError)
        return std::unexpected(portaudio_error_text(err));
    return {};
}

bool InputStream::is_active() const
{
    return Pa_IsStreamActive(m_stream) == 1;
}

}
