// Each way of failing to reach a service, against real local servers, through the speech
// provider, the polishing client and the connection check: the code the windows get for it.

#include "commands/stt_commands.hpp"
#include "llm/openai_provider.hpp"
#include "net/coro.hpp"
#include "pipeline/events.hpp"
#include "stt/deepgram.hpp"
#include "stt/whisper_compat.hpp"
#include "support/http_server.hpp"
#include "support/recording_app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace sayo;
using namespace std::chrono_literals;
using test::ScriptedResponse;

namespace {

// A port that speaks plain HTTP to whatever arrives, as a web server does when a client starts a
// TLS handshake on it: it answers 400 and closes.
class PlainHttpPort {
public:
    // Asking for port 0 lets the kernel pick a free port, so test runs side by side don't collide.
    // The socket already listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    PlainHttpPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The bind asked for port 0, so the number actually given has to be read back from the
        // socket; https_url() depends on it.
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        m_thread = std::thread([this] {
            for (;;) {
                int const connection = ::accept(m_listener, nullptr, nullptr);
                // A negative result is how the shutdown in the destructor shows up here. The flag
                // also ends the loop if a connection slips in at that very moment.
                if (connection < 0 || m_stopping)
                    break;
                // The bytes are read and thrown away. What counts is that the reply is plain text
                // where a TLS client expects a handshake record, which makes its handshake fail.
                char buffer[4096];
                (void)::recv(connection, buffer, sizeof buffer, 0);
                constexpr std::string_view answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(connection);
            }
        });
    }
    // The order matters: the flag is set first, the shutdown then wakes the thread blocked in
    // accept(), which a close alone doesn't do on Linux, and the join comes last. A std::thread
    // destroyed while still joinable would end the process.
    ~PlainHttpPort()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    std::string https_url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

private:
    int m_listener {-1};
    std::uint16_t m_port {0};
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

// The number is read before `gone` is destroyed at the closing brace, so the caller gets the port
// of a server that has just gone away.
std::uint16_t closed_port()
{
    test::HttpServer gone;
    return gone.port();
}

// Where each case's requests go, and what the local server answers (three times: the clients
// retry some answers).
struct Case {
    char const* what;
    // A function rather than a string, because both servers are created anew for each case and
    // their ports aren't known when the table is built.
    std::function<std::string(test::HttpServer&, PlainHttpPort&)> base;
    // Empty for the cases that fail before an HTTP exchange: there is no request for the local
    // server to answer.
    std::optional<ScriptedResponse> answer;
    char const* stt_code;
    char const* llm_code;
    char const* check_code;
};

std::string at_server(test::HttpServer& s, PlainHttpPort&) { return s.url("/v1"); }

std::vector<Case> cases()
{
    // The status is 200, so the failure shows in the body alone: a client that looked no further
    // than the status would take this page for a success.
    auto const garbage = ScriptedResponse::text(200, "<html><body>Welcome to the hotel network</body></html>", "text/html");
    return {
        {"nothing listens on the port", [](auto&, auto&) { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"; },
            std::nullopt, "stt_connection_refused", "llm_connection_refused", "stt_connection_refused"},
        {"the name does not resolve", [](auto&, auto&) { return std::string("http://speech.invalid/v1"); }, std::nullopt,
            "stt_host_not_found", "llm_host_not_found", "stt_host_not_found"},
        {"a TLS client on a plain HTTP port", [](auto&, PlainHttpPort& plain) { return plain.https_url("/v1"); }, std::nullopt,
            "stt_tls_failed", "llm_tls_failed", "stt_tls_failed"},
        {"401", at_server, ScriptedResponse::text(401, R"({"error":"invalid key"})", "application/json"), "stt_invalid_key",
            "llm_invalid_key", "stt_invalid_key"},
        {"403", at_server, ScriptedResponse::text(403, "forbidden"), "stt_invalid_key", "llm_invalid_key", "stt_invalid_key"},
        {"429", at_server, ScriptedResponse::text(429, "slow down"), "stt_rate_limited", "llm_rate_limited", "stt_rate_limited"},
        {"500", at_server, ScriptedResponse::text(500, "internal error"), "stt_server_error", "llm_server_error", "stt_server_error"},
        {"an answer that is not JSON", at_server, garbage, "stt_bad_response", "llm_bad_response", "stt_bad_response"},
    };
}

class FailureCodes : public ::testing::Test {
protected:
    // Takes one short piece of audio through connect, send and finalize and returns the payload
    // for the first error met. "deadline" and "no failure" are made-up codes that match no
    // expectation, so a mismatch prints what happened instead.
    pipeline::PipelineErrorPayload speech_failure(std::string const& base, std::chrono::milliseconds timeout = 15s)
    {
        auto preset = stt::custom_whisper_preset(base, "whisper-1");
        EXPECT_TRUE(preset.has_value());
        // The inputs are parameters taken by value, so they live in the coroutine's own frame for
        // as long as it is suspended.
        auto work = [](stt::WhisperPreset preset, std::chrono::milliseconds timeout) -> boost::asio::awaitable<std::expected<std::optional<std::string>, AppError>> {
            stt::WhisperCompatProvider provider(std::move(preset), net::HttpClient {}, timeout);
            auto connecting = provider.connect(stt::SttConfig {"speech-key"});
            if (auto connected = co_await std::move(connecting); !connected)
                co_return std::unexpected(connected.error());
            // At 32,000 bytes per second of audio, 3200 bytes are a tenth of a second.
            std::vector<std::uint8_t> const pcm(3200, 1);
            if (auto sent = co_await provider.send_audio(pcm); !sent)
                co_return std::unexpected(sent.error());
            co_return co_await provider.finalize();
        };
        // The runner's deadline has to exceed what the provider may take by itself. With the
        // default of 15 s, three attempts and the pauses of 1 s and 2 s make 48 s, still under 60
        // s.
        auto result = m_runner.run(work(std::move(*preset), timeout), 60s);
        if (!result)
            return {"deadline", std::nullopt};
        // This tests the provider's result, not the text in it: a success without a transcript is
        // "no failure" too.
        if (*result)
            return {"no failure", std::nullopt};
        return pipeline::error_payload_from(result->error());
    }

    // The counterpart of speech_failure() for the polishing client, with the same two made-up
    // codes. The payload comes from llm_error_payload(), which gives the same kinds of failure
    // their "llm_" codes.
    pipeline::PipelineErrorPayload polishing_failure(std::string const& base)
    {
        llm::OpenAiProvider provider {net::HttpClient {}};
        llm::LlmConfig config {.api_key = "sk-test", .model = "m", .base_url = base};
        llm::PolishRequest request;
        request.text = "hello";
        auto result = m_runner.run(provider.polish(config, request, {}), 60s);
        if (!result)
            return {"deadline", std::nullopt};
        if (*result)
            return {"no failure", std::nullopt};
        return pipeline::llm_error_payload(result->error());
    }

    // Calls the command with JSON arguments. A deadline or an error of the command itself comes
    // back as a JSON string, which the caller tells apart from a real answer with is_object().
    nlohmann::json check(std::string const& base, std::string provider = "custom-whisper")
    {
        nlohmann::json args {{"apiKey", "speech-key"}, {"provider", provider}, {"customBaseUrl", base}, {"customModel", "whisper-1"}};
        auto result = m_runner.run(commands::check_stt_connection_command(m_app, args), 60s);
        if (!result)
            return "deadline";
        // A service that can't be reached is not an error at this level: the command succeeds and
        // its object says "accepted": false.
        if (!*result)
            return "error: " + result->error();
        return **result;
    }

    test::CoroRunner m_runner;
    test::RecordingApp m_app;
};

}

TEST_F(FailureCodes, EachWayOfFailingHasItsOwnCodeForSpeechPolishingAndTheConnectionCheck)
{
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.what);
        // New servers for each case, so answers left in the queue by one case can't be served to
        // the next.
        test::HttpServer server;
        PlainHttpPort plain;
        auto const base = c.base(server, plain);
        // A client that doesn't retry takes one of the three answers and leaves two behind. That
        // does no harm within a case, since every answer queued for it is the same.
        auto serve = [&] {
            if (c.answer)
                for (int i = 0; i < 3; ++i)
                    server.enqueue(*c.answer);
        };

        serve();
        auto const speech = speech_failure(base);
        EXPECT_EQ(speech.code, c.stt_code) << speech.details.value_or("");

        serve();
        auto const polishing = polishing_failure(base);
        EXPECT_EQ(polishing.code, c.llm_code) << polishing.details.value_or("");
        // The raw text stays beside the code for the "Details" disclosure.
        EXPECT_TRUE(polishing.details && !polishing.details->empty());

        serve();
        auto const checked = check(base);
        // Indexing the string that check() returns on a deadline would throw, so the test stops
        // here and prints it.
        ASSERT_TRUE(checked.is_object()) << checked.dump();
        EXPECT_EQ(checked["accepted"], false);
        EXPECT_EQ(checked["code"], c.check_code);
        ASSERT_TRUE(checked["details"].is_string()) << checked.dump();
        EXPECT_FALSE(checked["details"].get<std::string>().empty());
        EXPECT_EQ(checked.dump().find("speech-key"), std::string::npos) << "the key stays out of what the page sees";
    }
}

TEST_F(FailureCodes, AServerThatStallsIsATimeoutNotANetworkFailure)
{
    test::HttpServer server;
    for (int i = 0; i < 3; ++i)
        server.enqueue(ScriptedResponse::text(200, R"({"text":"late"})", "application/json").delay_headers(5s));
    // Each attempt gives up after 300 ms while the answer takes 5 s, so none of the three queued
    // answers arrives in time.
    auto const speech = speech_failure(server.url("/v1"), 300ms);
    EXPECT_EQ(speech.code, "stt_timeout");
    // A timeout has no raw text from a server or the network to show, so the details stay empty.
    EXPECT_EQ(speech.details, std::nullopt);
}

TEST_F(FailureCodes, TheConnectionCheckSaysAcceptedAndNamesWhatIsMissingWithoutARequest)
{
    test::HttpServer server;
    // An empty transcript still counts as accepted: the check asks whether the service takes the
    // key and the request, not whether it heard words.
    server.enqueue(ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    EXPECT_EQ(check(server.url("/v1")), (nlohmann::json {{"accepted", true}, {"code", nullptr}, {"details", nullptr}}));

    // With an empty key the command answers by itself. No Deepgram server is set up here, so a
    // request would have nowhere local to go.
    nlohmann::json no_key {{"apiKey", ""}, {"provider", "deepgram"}, {"customBaseUrl", nullptr}, {"customModel", nullptr}};
    auto missing = m_runner.run(commands::check_stt_connection_command(m_app, no_key));
    ASSERT_TRUE(missing && *missing);
    EXPECT_EQ((**missing)["code"], "stt_api_key_missing");

    nlohmann::json no_model {{"apiKey", "k"}, {"provider", "custom-whisper"}, {"customBaseUrl", server.url("/v1")}, {"customModel", nullptr}};
    auto unset = m_runner.run(commands::check_stt_connection_command(m_app, no_model));
    ASSERT_TRUE(unset && *unset);
    EXPECT_EQ((**unset)["code"], "stt_not_configured");
    EXPECT_EQ((**unset)["details"], "Model is required for Local / Custom Whisper");
    // Had the check without a model sent a request, this server would have counted two.
    EXPECT_EQ(server.requests().size(), 1u) << "only the first check reached the server";
}

// The streaming provider opens a WebSocket instead: the same ways of failing, the same codes.
TEST_F(FailureCodes, TheStreamingProviderTellsTheSameFailuresApart)
{
    PlainHttpPort plain;
    struct StreamCase {
        char const* what;
        std::string origin;
        char const* code;
    } const cases[] = {
        {"nothing listens on the port", "wss://127.0.0.1:" + std::to_string(closed_port()), "stt_connection_refused"},
        {"the name does not resolve", "wss://speech.invalid", "stt_host_not_found"},
        {"a TLS client on a plain HTTP port", plain.https_url("").replace(0, 5, "wss"), "stt_tls_failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("SAYO_DEEPGRAM_WS_ORIGIN", c.origin.c_str(), 1);
        // No audio is sent: these failures must already come out of connect().
        auto work = []() -> boost::asio::awaitable<std::expected<void, AppError>> {
            stt::DeepgramProvider provider;
            auto connecting = provider.connect(stt::SttConfig {"dg-key"});
            co_return co_await std::move(connecting);
        };
        auto result = m_runner.run(work(), 60s);
        // Three outcomes are kept apart: the runner's deadline, a connection that should not have
        // succeeded, and the failure whose code is compared.
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->has_value()) << "connected to " << c.origin;
        EXPECT_EQ(pipeline::error_payload_from(result->error()).code, c.code) << result->error().display();
    }
    ::unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
}
