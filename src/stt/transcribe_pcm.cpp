/*
 * Runs a whole recording through a provider and returns the joined text. After connecting, it
 * sends the audio in slices, taking the events that have arrived before each one, then drains once
 * more and finalizes. Final events build the transcript for streaming providers, and the text from
 * `finalize` supplies it for batch ones. Any failure returns the error instead of partial text and
 * skips `finalize`, leaving the connection to be closed when the caller drops the provider.
 */
#include "stt/transcribe_pcm.hpp"

#include "core/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

namespace sayo::stt {

namespace {

// 320 samples of 16 bits, which is 20 ms at 16000 Hz and matches `chunk_time` below.
constexpr std::size_t chunk_bytes = 640;

boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point due)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}

Pacing pacing_for(std::string_view provider_id)
{
    return provider_id == "deepgram" || provider_id == "assemblyai" ? Pacing::RealTime : Pacing::AtOnce;
}

boost::asio::awaitable<std::expected<std::string, AppError>> transcribe_pcm(
    SttProvider& provider, SttConfig config, std::span<std::uint8_t const> pcm, Pacing pacing)
{
    using namespace boost::asio::experimental::awaitable_operators;
    // Two bytes per sample: 32000 bytes at 16000 Hz read as 1.0 s. Built before the next statement
    // moves `config` away.
    auto const seconds_of = [rate = double(config.sample_rate) * 2.0](std::size_t bytes) { return double(bytes) / rate; };
    auto connecting = provider.connect(std::move(config));
    if (auto connected = co_await std::move(connecting); !connected)
        co_return std::unexpected(connected.error());

    std::string transcript;
    auto const start = std::chrono::steady_clock::now();
    auto const chunk_time = std::chrono::milliseconds(20);
    std::int64_t index = 0;
    // Takes every event that is there now; an error or an error event ends the run.
    auto drain = [&]() -> std::optional<AppError> {
        // Three layers are unwrapped here: an empty outer optional ends the loop, an unexpected
        // value is a failed receive, and an empty inner optional is a message without an event, so
        // the loop asks again.
        while (auto event = provider.try_recv()) {
            if (!*event) {
                log().error("STT receive error: {}", event->error().display());
                return event->error();
            }
            if (!**event)
                continue;
            switch ((**event)->kind) {
            case SttEvent::Kind::Partial: log().debug("STT partial: {} bytes", (**event)->text.size()); break;
            case SttEvent::Kind::Final:
                transcript += (**event)->text;
                // Finals "one" and "two" give "one two "; the trailing space stays in the result
                // and separates any text `finalize` adds.
                transcript += ' ';
                log().debug("STT final: {} bytes so far", transcript.size());
                break;
            case SttEvent::Kind::SessionEnded: break;
            case SttEvent::Kind::Error:
                log().error("STT error: {}", (**event)->text);
                return AppError::config((**event)->text);
            }
        }
        return std::nullopt;
    };
    // An empty recording skips the loop but still connects and finalizes.
    for (std::size_t offset = 0; offset < pcm.size();) {
        // Race wake-ups only: a cancelled read would lose its message (or the connection), so
        // events are taken afterwards without waiting.
        if (pacing == Pacing::RealTime) {
            // Counted from `start` rather than from the previous send, so delays do not add up:
            // chunk 50 is due at 1000 ms, and a late one goes out at once.
            auto const due = start + chunk_time * index;
            // `event_ready` may win the race early, even without an event, so the clock is checked
            // again before sending.
            while (std::chrono::steady_clock::now() < due) {
                co_await (wait_until(due) || provider.event_ready());
                if (auto failed = drain())
                    co_return std::unexpected(*failed);
            }
        }
        // The only drain before a send when pacing is AtOnce or the chunk is already late.
        if (auto failed = drain())
            co_return std::unexpected(*failed);
        auto const size = std::min(chunk_bytes, pcm.size() - offset);
        // A chunk the provider refused (a closed connection, a batch buffer that is full) is
        // audio missing from the transcript: a partial text must not pass for the recording's.
        auto sending = provider.send_audio(pcm.subspan(offset, size));
        if (auto sent = co_await std::move(sending); !sent) {
            log().error("STT send failed at {:.1f}s of {:.1f}s: {}", seconds_of(offset), seconds_of(pcm.size()), sent.error().display());
            co_return std::unexpected(sent.error());
        }
        offset += size;
        ++index;
    }

    // Last chance to take events, as nothing is read once `finalize` has started.
    if (auto failed = drain())
        co_return std::unexpected(*failed);
    auto finalizing = provider.finalize();
    auto finalized = co_await std::move(finalizing);
    if (!finalized)
        co_return std::unexpected(finalized.error());
    if (*finalized)
        transcript += **finalized;
    co_return transcript;
}

}
