#pragma once

// Capture through the sound server's own protocol (PulseAudio, or PipeWire's PulseAudio server),
// without the ALSA layer in between. The connection to the server is made once and kept between
// dictations, so a capture only creates a record stream on it: about 1 ms from asking to a
// running stream, against some 15 ms for a device opened through ALSA's PulseAudio plugin (which
// connects to the server anew on every open), and the server hands over audio in 10 ms fragments.
//
// The server converts to the format asked for (rate, channels, 32-bit float), so the signal path
// only cuts chunks. The default source is looked up by the server at each stream, so a
// microphone plugged in meanwhile, or a new default, is used by the next dictation. A stream stays
// on its source: when that source goes away the stream fails (is_active() turns false) rather
// than going on from whatever the server would move it to.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace sayo::audio::detail {

// Connects to the sound server in the background (once), so that the first dictation finds the
// connection ready. No-op when it is already there. `no_server` runs (on that background thread)
// when no server answers.
void warm_pulse_connection(std::function<void()> no_server = {});

struct PulseStreamState;

class PulseStream {
public:
    enum class Failure : std::uint8_t {
        NoServer, // no sound server answers: the caller may record through another audio host
        Stream, // the server answered but refused or lost the stream
    };
    struct Error {
        Failure failure;
        std::string text;
    };
    // Called on the sound server connection's thread with whole frames of interleaved floats.
    using Callback = void (*)(std::span<float const> interleaved, void* user_data);

    // A running record stream on the default source, at `rate` Hz with `channels` channels. Waits
    // a few seconds at most for the server. The audio waits in the stream until `deliver_to`.
    static std::expected<PulseStream, Error> open(std::uint32_t rate, std::uint16_t channels);

    PulseStream(PulseStream&&) noexcept;
    PulseStream& operator=(PulseStream&&) = delete;
    // Ends the stream; when this returns the callback has run for the last time.
    ~PulseStream();

    // Hands what the stream holds, and from then on every fragment as it arrives, to `callback`.
    void deliver_to(Callback callback, void* user_data);

    std::string const& device_name() const;
    // The source's description as the sound settings show it ("Built-in Audio Analog Stereo"),
    // asked of the server (a round trip, a second at most); empty when it does not say.
    std::string device_description() const;
    // False once the server failed or ended the stream.
    bool is_active() const;
    // True when the server dropped audio that was not read in time since the last call.
    bool take_overflow();

private:
    explicit PulseStream(std::unique_ptr<PulseStreamState> state);
    std::unique_ptr<PulseStreamState> m_state;
};

}
