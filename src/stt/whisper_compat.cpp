#include "stt/whisper_compat.hpp"

#include "audio/wav.hpp"
#include "core/log.hpp"
#include "core/notify.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "stt/retry_wait.hpp"

#include <boost/asio/this_coro.hpp>
#include <array>
#include <fmt/format.h>

namespace sayo::stt {

namespace asio = boost::asio;

namespace {

constexpr unsigned max_attempts = 3;

// The transcript of a 2xx answer: the "text" member when it is a string; absent or null means
// nothing was recognised. Anything else (not an object, a "text" of another type) is an answer
// we cannot read, which must not pass for silence.
std::expected<std::string, AppError> extract_text(nlohmann::json const& document, std::string const& body, std::span<std::string const> secrets)
{
    if (document.is_object()) {
        auto it = document.find("text");
        if (it == document.end() || it->is_null())
            return std::string();
        if (it->is_string())
            return it->get<std::string>();
    }
    // A page that echoes the request (a proxy's debug answer) would show the key.
    return std::unexpected(AppError::malformed(fmt::format("the service answered without a readable transcript: {}", net::body_excerpt_without_secrets(body, secrets))));
}

std::string seconds_of(std::size_t bytes, std::uint32_t sample_rate)
{
    return fmt::format("{:.1f}s", double(bytes) / (double(sample_rate) * 2.0));
}

}

net::MultipartBody transcription_form(WhisperPreset const& preset, SttConfig const& config, std::string wav)
{
    net::MultipartBody form;
    form.text("model", preset.model);
    form.file("file", std::move(wav), "audio.wav", "audio/wav");
    if (config.language && *config.language != "multi")
        form.text("language", *config.language);
    for (auto const& [name, value] : preset.extra_fields)
        form.text(name, value);
    return form;
}

net::MultipartBody prepare_upload(WhisperPreset const& preset, SttConfig const& config, std::span<std::uint8_t const> pcm)
{
    auto wav = audio::encode_wav(pcm, config.sample_rate);
    return transcription_form(preset, config, std::string(wav.begin(), wav.end()));
}

WhisperCompatProvider::WhisperCompatProvider(WhisperPreset preset, net::HttpClient client, std::chrono::milliseconds request_timeout)
    : m_preset(std::move(preset))
    , m_client(std::move(client))
    , m_request_timeout(request_timeout)
{
}

std::chrono::milliseconds WhisperCompatProvider::finalize_limit() const
{
    auto limit = m_request_timeout * max_attempts;
    for (unsigned failures = 1; failures < max_attempts; ++failures)
        limit += retry_pause(failures);
    return limit;
}

SttResult<void> WhisperCompatProvider::connect(SttConfig config)
{
    if (m_preset.requires_key && config.api_key.empty())
        co_return std::unexpected(AppError::auth(m_preset.provider_id + " API key is empty"));
    m_config = std::move(config);
    m_buffer.clear();
    m_left_out = 0;
    log().info("{} provider ready (buffering mode)", m_preset.provider_id);
    co_return std::expected<void, AppError> {};
}

SttResult<void> WhisperCompatProvider::send_audio(std::span<std::uint8_t const> pcm)
{
    // Once a chunk has been refused, every later one is too: the upload stays one unbroken
    // stretch of the recording, never with a gap.
    if (m_left_out > 0 || m_buffer.size() + pcm.size() > max_buffer_bytes) {
        m_left_out += pcm.size();
        co_return std::unexpected(AppError::config(m_preset.provider_id + ": audio exceeds maximum length (~12 min)"));
    }
    m_buffer.insert(m_buffer.end(), pcm.begin(), pcm.end());
    co_return std::expected<void, AppError> {};
}

SttResult<std::optional<SttEvent>> WhisperCompatProvider::recv()
{
    // Buffering mode has no partial results: wait until the caller gives up on this call.
    Notify never(co_await asio::this_coro::executor);
    co_await never.wait();
    co_return std::optional<SttEvent> {};
}

asio::awaitable<void> WhisperCompatProvider::event_ready()
{
    Notify never(co_await asio::this_coro::executor);
    co_await never.wait();
}

SttResult<std::optional<std::string>> WhisperCompatProvider::finalize()
{
    auto const& id = m_preset.provider_id;
    if (!m_config)
        co_return std::optional<std::string> {};
    if (m_buffer.empty()) {
        log().info("{}: no audio buffered, skipping", id);
        co_return std::optional<std::string> {};
    }
    if (m_left_out > 0) {
        // Said once, here, however many chunks were refused on the way.
        log().warn("{}: the recording is longer than the ~12 min limit: the first {} are sent, the last {} were left out", id,
            seconds_of(m_buffer.size(), m_config->sample_rate), seconds_of(m_left_out, m_config->sample_rate));
        m_left_out = 0;
    }
    double const seconds = double(m_buffer.size()) / (double(m_config->sample_rate) * 2.0);
    auto wav_bytes = audio::encode_wav(m_buffer, m_config->sample_rate);
    std::string const wav(wav_bytes.begin(), wav_bytes.end());
    wav_bytes = {};
    m_buffer = {};
    log().info("{}: sending {:.1f}s of audio for transcription", id, seconds);

    std::string const key(sayo::text::trim(m_config->api_key));
    for (unsigned attempt = 0;;) {
        auto request = net::HttpRequest::post(m_preset.endpoint).multipart(transcription_form(m_preset, *m_config, wav)).with_timeout(m_request_timeout);
        if (!key.empty())
            request.header("Authorization", "Bearer " + m_config->api_key);
        auto sending = m_client.send(std::move(request));
        auto response = co_await std::move(sending);

        if (!response) {
            auto const& error = response.error();
            if (error.is_timeout() && attempt + 1 < max_attempts) {
                log().warn("{} timeout (attempt {}/3)", id, attempt + 1);
                ++attempt;
                if (!co_await wait_before_retry(attempt))
                    co_return std::unexpected(AppError::network("request cancelled"));
                continue;
            }
            co_return std::unexpected(net::to_app_error(error));
        }

        auto const status = response->status();
        if (response->is_success()) {
            auto read = co_await response->text();
            if (!read) {
                // The answer broke off (closed, malformed, stalled past the limit): a network
                // failure with its cause, retried like one that happened before the answer.
                auto const& error = read.error();
                if (error.is_timeout() && attempt + 1 < max_attempts) {
                    log().warn("{} timeout (attempt {}/3)", id, attempt + 1);
                    ++attempt;
                    if (!co_await wait_before_retry(attempt))
                        co_return std::unexpected(AppError::network("request cancelled"));
                    continue;
                }
                co_return std::unexpected(net::to_app_error(error));
            }
            std::string const& body = *read;
            nlohmann::json document;
            std::string parse_error;
            // The parser's message says where decoding stopped; only its exception carries it.
            try {
                document = nlohmann::json::parse(body);
            } catch (nlohmann::json::exception const& e) {
                // It quotes the offending bytes, which need not be UTF-8.
                parse_error = sayo::text::valid_utf8(e.what());
            }
            // Say what the service sent, not only where the parser stopped.
            std::array<std::string, 1> const secrets {key};
            if (!parse_error.empty())
                co_return std::unexpected(AppError::malformed(body.empty()
                        ? std::string("the service answered with an empty body instead of a transcript")
                        : fmt::format("the service answered without a readable transcript: {} ({})", net::body_excerpt_without_secrets(body, secrets),
                              net::without_secrets(parse_error, secrets))));
            auto extracted = extract_text(document, body, secrets);
            if (!extracted)
                co_return std::unexpected(std::move(extracted).error());
            std::string text(sayo::text::trim(*extracted));
            log().info("{} transcription: {} chars", id, text.size());
            if (text.empty())
                co_return std::optional<std::string> {};
            co_return std::optional<std::string>(std::move(text));
        }

        // Only the excerpt is kept: a refused answer's body is never read whole.
        auto excerpt = co_await response->excerpt();
        if (status >= 500 && attempt + 1 < max_attempts) {
            log().warn("{} server error {} (attempt {}/3): {}", id, status, attempt + 1, excerpt);
            ++attempt;
            if (!co_await wait_before_retry(attempt))
                co_return std::unexpected(AppError::network("request cancelled"));
            continue;
        }
        log().error("{} HTTP {}: {}", id, status, excerpt);
        co_return std::unexpected(AppError::api(status, std::move(excerpt)));
    }
}

}
