#pragma once

// Thin RAII over PortAudio for the capture thread. PortAudio's initialise/terminate and stream
// open/close are not thread-safe, and two captures may overlap (one closing while the next
// starts), so every such call takes one process-wide lock.

#include <expected>
#include <portaudio.h>
#include <string>

namespace sayo::audio::detail {

// The text of a PortAudio error, with the host API's own message where PortAudio has only
// "Unanticipated host error".
std::string portaudio_error_text(PaError err);

// One reference on the PortAudio library. Initialising enumerates the devices of the moment, so
// each capture holds its own and sees the current default device.
class PortAudioSession {
public:
    static std::expected<PortAudioSession, std::string> open();
    PortAudioSession(PortAudioSession&& other) noexcept : m_active(std::exchange(other.m_active, false)) {}
    PortAudioSession& operator=(PortAudioSession&&) = delete;
    ~PortAudioSession();

private:
    PortAudioSession() = default;
    bool m_active {true};
};

// An open input stream; closed (which also stops it) on destruction.
class InputStream {
public:
    static std::expected<InputStream, std::string> open(PaStreamParameters const& parameters, double sample_rate,
        PaStreamCallback* callback, void* user_data);
    InputStream(InputStream&& other) noexcept : m_stream(std::exchange(other.m_stream, nullptr)) {}
    InputStream& operator=(InputStream&&) = delete;
    ~InputStream();

    std::expected<void, std::string> start();
    bool is_active() const;

private:
    explicit InputStream(PaStream* stream) : m_stream(stream) {}
    PaStream* m_stream;
};

}
