#pragma once

// The speech-to-text provider contract, as the dictation pipeline drives it.
//
// One provider instance serves one dictation and is driven by one task:
//
//     auto provider = stt::create_stt_provider(id, preset, http);      // factory.hpp
//     auto connecting = (*provider)->connect(config);                   // own statement: see below
//     if (auto ok = co_await std::move(connecting); !ok) ... report ok.error() ...
//     loop, waiting for the first of { abort, next 640-byte chunk, (*provider)->event_ready() }
//     and then taking without waiting (try_receive, try_recv), so no branch of the race takes
//     an item that another branch's win would throw away:
//         chunk  -> co_await send_audio(chunk)   (awaited to completion; result may be ignored)
//         event  -> Partial: show it; Final: append text + " "; SessionEnded: ignore;
//                   Error: report the message and stop reading; nullopt: just ask again
//         recv failed (AppError) -> report it and stop reading
//     when the chunks end: finalize(); a returned text is appended without a separating space.
//     drop the provider (that closes any connection it still holds)
//
// Audio: signed 16-bit little-endian PCM, mono, at `SttConfig::sample_rate`, in slices of any
// length (the pipeline sends 640 bytes = 20 ms at 16 kHz).
//
// `recv` may be abandoned at any time (the loser of `a || b || c`): it loses nothing, because
// the streaming providers read their socket into a queue of their own and the batch provider
// has nothing to read. `recv` of the batch provider never completes. Run the loop on one thread
// or a strand: a recv that is woken and cancelled in the same turn then leaves its message for
// the next call, while two branches completing at the same instant on two threads could make
// `||` discard a message that recv had already taken. After a streaming
// connection has ended, `recv` yields "no event" after a pause of one chunk (20 ms), so a loop
// that keeps asking does not spin.
//
// Coroutines and g++ 12: create the awaitable of a call that takes arguments by value (connect)
// in a statement of its own, then co_await it; g++ 12 may destroy such arguments twice when the
// call stands inside the co_await expression.
//
// Errors are AppError values: Network, Timeout, Api, Auth and Config (see each provider).
//
// Give Whisper-compatible providers the application's shared HttpClient: the connection pool
// lives as long as some HttpClient does, so a provider with a client of its own starts cold.
// Drop providers before the Runtime whose executor they ran on.

#include "core/app_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sayo::stt {

// The settings of one session, built by the pipeline for `connect`.
struct SttConfig {
    // Passed exactly as stored (not trimmed).
    std::string api_key;
    // Absent for automatic language detection (the setting "multi").
    std::optional<std::string> language;
    std::uint32_t sample_rate {16000};
    bool smart_format {true};
    // The user's dictionary; the local provider primes its decoder with them, services ignore them.
    std::vector<std::string> dictionary_words {};
};

// What `recv` yields.
struct SttEvent {
    enum class Kind : std::uint8_t {
        Partial,      // interim hypothesis of the utterance in progress (`text`)
        Final,        // settled text (`text`, `confidence`)
        SessionEnded, // the service ended the session; nothing to do
        Error,        // in-band error of the service or the socket (`text` is the message)
    };
    Kind kind;
    std::string text;
    float confidence {0.0f};

    static SttEvent partial(std::string text) { return {Kind::Partial, std::move(text), 0.0f}; }
    static SttEvent final_result(std::string text, float confidence) { return {Kind::Final, std::move(text), confidence}; }
    static SttEvent session_ended() { return {Kind::SessionEnded, {}, 0.0f}; }
    static SttEvent error(std::string message) { return {Kind::Error, std::move(message), 0.0f}; }

    bool operator==(SttEvent const&) const = default;
};

template<typename T>
using SttResult = boost::asio::awaitable<std::expected<T, AppError>>;

class SttProvider {
public:
    virtual ~SttProvider() = default;

    // Stores the settings; a streaming provider opens its WebSocket here (with retries).
    virtual SttResult<void> connect(SttConfig config) = 0;
    // `pcm` must stay valid until the call completes.
    virtual SttResult<void> send_audio(std::span<std::uint8_t const> pcm) = 0;
    // The next event, or nullopt for "nothing for the pipeline this time".
    virtual SttResult<std::optional<SttEvent>> recv() = 0;

    // The pipeline's way of reading events, which waits and takes apart: `event_ready`
    // completes when `try_recv` may have an event (possibly without one) and takes nothing, so
    // it can lose a race against the audio or the abort signal without losing anything, on any
    // thread. It never completes when nothing more can come (batch providers, an ended
    // connection). `try_recv` gives what `recv` would have given if an answer is there now, and
    // nullopt when not.
    using RecvResult = std::expected<std::optional<SttEvent>, AppError>;
    virtual boost::asio::awaitable<void> event_ready() = 0;
    virtual std::optional<RecvResult> try_recv() = 0;
    // Batch: uploads the recording and returns the transcript (nullopt when nothing was
    // recognised). Streaming: sends the closing message, takes the results the service still
    // sends for the rest of the audio (within a few seconds), closes, and returns the texts of
    // the final ones among them, each followed by a blank as `Final` events are appended
    // (nullopt when there were none): the events taken before and this text are the transcript.
    virtual SttResult<std::optional<std::string>> finalize() = 0;
    // The longest `finalize` can take by the provider's own time limits (every attempt and every
    // pause between them); the finish sequence waits that long, and a little more, for the
    // transcript. Providers without a limit of their own on the last answer give the default.
    static constexpr std::chrono::milliseconds default_finalize_limit {120'000};
    virtual std::chrono::milliseconds finalize_limit() const { return default_finalize_limit; }
    // The provider id for Whisper-compatible providers, "Deepgram Nova-3", "AssemblyAI".
    virtual std::string name() const = 0;
};

}
