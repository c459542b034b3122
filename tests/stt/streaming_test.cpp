/*
 * Runs the Deepgram and AssemblyAI providers against a local TLS WebSocket server whose scripts
 * play the service. The fixture makes the test certificate known first, then a test points the
 * provider's origin variable at its server, and run_session plays the pipeline's loop and collects
 * what came back in a Session. The checks then compare that Session with the handshakes and frames
 * the server recorded and with the captured log lines. Because the server works on its own, a test
 * waits for its sessions to be done before it reads the frames. A few tests call the URL and
 * message functions directly, without a connection.
 */
#include "core/utf8.hpp"
#include "net/coro.hpp"
#include "stt/assemblyai.hpp"
#include "stt/deepgram.hpp"
#include "stt/factory.hpp"
#include "stt_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/ws_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sayo;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using stt::SttEvent;
using test::WsFrame;
using test::WsSession;

namespace {

// What one run left behind. Events received before a failure stay in the list, so both can be set.
// An error the service reports arrives as an event and leaves failure empty.
struct Session {
    std::vector<SttEvent> events;
    std::optional<AppError> failure; // of connect or recv
    std::size_t nothing {0};         // "no event" answers
    // Empty both when finalize had no text to give and when it was not reached or failed; failure
    // tells these apart.
    std::optional<std::string> finalized; // what finalize returned
};

// 640 bytes are 320 samples of 16 bits, which is 20 ms at 16 kHz. The fill value marks the chunk,
// so the server's frames show which one arrived.
std::vector<std::uint8_t> chunk_of(std::uint8_t fill)
{
    return std::vector<std::uint8_t>(640, fill);
}

// The pipeline's loop: the first of {next chunk (every 20 ms), next event}; after the chunks,
// `tail` more turns of reading, then `quiet` without audio (a microphone that stopped
// delivering), then finalize.
asio::awaitable<Session> run_session(stt::SttProvider& provider, stt::SttConfig config, int chunks, int tail_reads,
    std::chrono::milliseconds quiet = {})
{
    using namespace asio::experimental::awaitable_operators;
    Session session;
    // A failed connect ends the run here, without a finalize.
    auto connecting = provider.connect(std::move(config));
    if (auto connected = co_await std::move(connecting); !connected) {
        session.failure = connected.error();
        co_return session;
    }
    // Takes one answer of recv and says whether to stop reading: on a failure or on an Error
    // event. No event and an ended session do not stop the loop.
    auto handle = [&](std::expected<std::optional<SttEvent>, AppError> event) {
        if (!event)
            session.failure = event.error();
        else if (!*event)
            ++session.nothing;
        else
            session.events.push_back(**event);
        return !event || (*event && (*event)->kind == SttEvent::Kind::Error);
    };
    // Chunks are due at fixed times from here: chunk 3 at 60 ms, however many events came in
    // between. A timer restarted after every event would push the audio back each time.
    auto const start = std::chrono::steady_clock::now();
    bool stopped = false;
    // The header has no increment: a turn that delivered an event sends nothing, and the same
    // chunk is still due in the next turn.
    for (int sent = 0; sent < chunks && !stopped;) {
        asio::steady_timer timer(co_await asio::this_coro::executor, start + 20ms * sent);
        // Whichever ends first cancels the other, so recv is cancelled about once for every chunk.
        // A provider that lost a message when that happens would drop events here.
        auto next = co_await (timer.async_wait(asio::use_awaitable) || provider.recv());
        if (next.index() == 1) {
            stopped = handle(std::move(std::get<1>(next)));
            continue;
        }
        // A named variable, so that the bytes outlive the awaited send. Its result is dropped:
        // only what recv answers can stop the loop.
        auto const chunk = chunk_of(std::uint8_t(sent));
        (void)co_await provider.send_audio(chunk);
        ++sent;
    }
    // No timer runs against these reads, so each one waits until the provider answers. The script
    // has to send something or close, or the run ends at the deadline.
    for (int i = 0; i < tail_reads && !stopped; ++i)
        stopped = handle(co_await provider.recv());
    if (quiet > 0ms) {
        asio::steady_timer pause(co_await asio::this_coro::executor, quiet);
        co_await pause.async_wait(asio::use_awaitable);
    }
    // Also reached after an error stopped the loop, as the pipeline must be able to finalize a
    // broken session. A failure of finalize replaces one that recv left.
    auto finalized = co_await provider.finalize();
    if (!finalized)
        session.failure = finalized.error();
    else
        session.finalized = *finalized;
    co_return session;
}

// Shared ground of the tests: a certificate authority in a temporary directory, a runner for the
// coroutines and a log capture that starts before the test body does.
class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The certificate file has to exist before the variable names it, and the variable has to
        // be set before a provider connects, as the server's certificate is signed for this test
        // only.
        m_tls = test::make_test_tls(m_dir.path());
        ::setenv("SSL_CERT_FILE", m_tls.ca_cert.c_str(), 1);
    }
    // Later tests in the process must not look for a certificate in a directory that belonged to
    // this one.
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    Session run(stt::SttProvider& provider, stt::SttConfig config, int chunks, int tail_reads = 0, std::chrono::milliseconds quiet = {})
    {
        auto session = m_runner.run(run_session(provider, std::move(config), chunks, tail_reads, quiet));
        // The runner gives nothing when its deadline passes. That becomes a failure, so a hanging
        // provider fails the usual check instead of crashing the test.
        return session ? std::move(*session) : Session {{}, AppError::config("deadline"), 0, std::nullopt};
    }

    test::TempDir m_dir;
    test::TestTls m_tls;
    test::CoroRunner m_runner;
    test::LogCapture m_log;
};

// Builds one result message: for ("hello", true, 0.875) the channel holds an alternatives array
// with a single object of transcript and confidence. The extra pair of braces is what makes it an
// array; without it nlohmann would build a plain object.
std::string deepgram_result(std::string const& transcript, bool is_final, double confidence)
{
    return nlohmann::json {{"type", "Results"}, {"is_final", is_final},
        {"channel", {{"alternatives", {{{"transcript", transcript}, {"confidence", confidence}}}}}}}
        .dump();
}

constexpr char const* deepgram_metadata = R"({"type":"Metadata","request_id":"r-1","duration":0.5,"channels":1})";

// Receives until the client's closing message (its text) or its close frame / the end (nullopt).
std::optional<std::string> receive_closing_message(WsSession& s)
{
    // Audio frames are read and passed over, so a script can call this while chunks are still
    // arriving. The two closing messages are compared as exact text, so a change in how a provider
    // writes them makes the scripts wait on.
    while (auto frame = s.receive()) {
        if (frame->kind == WsFrame::Kind::Close)
            return std::nullopt;
        if (frame->kind == WsFrame::Kind::Text && (frame->data == R"({"type":"CloseStream"})" || frame->data == R"({"type":"Terminate"})"))
            return frame->data;
    }
    return std::nullopt;
}

// The end of a session as the services give it when nothing is left to transcribe: after the
// closing message their last word (Deepgram's summary, AssemblyAI's Termination), then their close.
void answer_closing(WsSession& s)
{
    // Nothing here means that the client closed or the connection ended first, and then there is
    // nobody left to answer.
    auto const closing = receive_closing_message(s);
    if (!closing)
        return;
    // The closing message shows which service is being played, so one script serves both
    // providers.
    s.send_text(closing->find("CloseStream") != std::string::npos ? deepgram_metadata : R"({"type":"Termination"})");
    s.close();
}
}

TEST_F(StreamingTest, DeepgramSessionStreamsChunksAndDeliversResultsWhileSpeaking)
{
    test::WsServer server(m_tls, [](WsSession& s) {
        // Waiting for three frames first makes sure the results arrive while the client is still
        // sending.
        for (int i = 0; i < 3; ++i)
            s.receive();
        s.send_text(deepgram_result("hel", false, 0.4));
        s.send_text(deepgram_result("hello", true, 0.875));
        // From here on, three messages that must not become events: another message type, a final
        // result without words and a binary frame.
        s.send_text(R"({"type":"SpeechStarted"})");
        s.send_text(deepgram_result("", true, 0.9));
        s.send_binary("ignored");
        s.send_text(deepgram_result("world", true, 0.5));
        answer_closing(s);
    });
    test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
    auto provider = stt::create_stt_provider("deepgram", std::nullopt, std::nullopt);
    ASSERT_TRUE(provider.has_value());
    // 25 chunks take about half a second, far longer than the script needs for its results.
    auto session = run(**provider, {"dg-key", "de", 16000, true}, 25);
    ASSERT_FALSE(session.failure) << session.failure->display();
    EXPECT_EQ(session.events,
        (std::vector {SttEvent::partial("hel"), SttEvent::final_result("hello", 0.875f), SttEvent::final_result("world", 0.5f)}));
    // Only when the server is through with the session are its records complete; the closing
    // message could otherwise still be missing from the frames.
    ASSERT_TRUE(server.wait_for_sessions_done(1, 5s));

    auto const handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.target,
        "/v1/listen?model=nova-3&smart_format=true&language=de&punctuate=true&utterances=true&interim_results=true"
        "&endpointing=150&encoding=linear16&sample_rate=16000&channels=1");
    EXPECT_EQ(handshake.header("Authorization"), "Token dg-key");
    // No text is told as nullopt and not as an empty string.
    EXPECT_EQ(session.finalized, std::nullopt) << "nothing came after the closing message";
    auto const frames = server.frames();
    // The 25 chunks and the closing message, nothing else: audio is neither joined nor split, and
    // the order is kept.
    ASSERT_EQ(frames.size(), 26u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(frames[i], (WsFrame {WsFrame::Kind::Binary, std::string(640, char(i))})) << "chunk " << i;
    EXPECT_EQ(frames[25], (WsFrame {WsFrame::Kind::Text, R"({"type":"CloseStream"})"}));
    EXPECT_EQ(m_log.count("info Deepgram WebSocket connected!"), 1u);
    EXPECT_EQ(m_log.count("info Deepgram disconnected"), 1u);
}

TEST_F(StreamingTest, AssemblyAiTurnsTerminationAndTheServersClose)
{
    // This service ends the session by itself, without waiting for the client's closing message.
    // The Termination before the close is what makes it a normal end.
    test::WsServer server(m_tls, [](WsSession& s) {
        s.send_text(R"({"type":"Begin","id":"sess-1","expires_at":0})");
        s.receive();
        s.send_text(R"({"type":"Turn","transcript":"good morning","turn_is_formatted":false,"end_of_turn":false})");
        s.send_text(R"({"type":"Turn","transcript":"Good morning.","turn_is_formatted":true,"end_of_turn":true})");
        s.send_text(R"({"type":"Termination"})");
        s.close();
    });
    test::ScopedEnv origin("SAYO_ASSEMBLYAI_WS_ORIGIN", server.origin());
    stt::AssemblyAiProvider provider;
    auto session = run(provider, {"aai-key", "fr", 16000, true}, 10, 3);
    ASSERT_FALSE(session.failure) << session.failure->display();
    // The unformatted turn is a partial, the formatted one at its end a final result. These
    // messages carry no confidence, so it is reported as 1.
    EXPECT_EQ(session.events,
        (std::vector {SttEvent::partial("good morning"), SttEvent::final_result("Good morning.", 1.0f), SttEvent::session_ended()}));
    EXPECT_GE(session.nothing, 3u) << "after the close every recv answers no event";
    ASSERT_TRUE(server.wait_for_sessions_done(1, 5s));

    auto const handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/v3/ws?sample_rate=16000&format_turns=true") << "no language";
    // The bare key, unlike Deepgram's, which has the word Token before it.
    EXPECT_EQ(handshake.header("Authorization"), "aai-key");
    EXPECT_EQ(m_log.count("info AssemblyAI WebSocket connected"), 1u);
    EXPECT_EQ(m_log.count("info AssemblyAI session started: sess-1"), 1u);
    EXPECT_EQ(m_log.count("info AssemblyAI session terminated"), 1u);
    EXPECT_EQ(m_log.count("info AssemblyAI WebSocket closed"), 1u);
    EXPECT_EQ(m_log.count("info AssemblyAI disconnected"), 1u);
}

TEST_F(StreamingTest, ThreeRefusedConnectionsGiveTheRefusalWithItsStatusAfterOneAndTwoSeconds)
{
    test::WsServer server(m_tls, answer_closing);
    // Exactly as many refusals as the provider makes attempts, so the last one is what connect
    // returns.
    server.refuse_next(3, 401);
    test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
    stt::DeepgramProvider provider;
    auto const started = std::chrono::steady_clock::now();
    auto session = run(provider, {"bad", std::nullopt, 16000, true}, 0);
    auto const elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(session.failure);
    // The status decides what the user is told (here: the key was refused).
    EXPECT_EQ(*session.failure, AppError::api(401, "HTTP error: 401 Unauthorized"));
    // The waits add up to 3 s; the bound is 100 ms lower to leave room for timer inaccuracy.
    EXPECT_GE(elapsed, 2900ms) << "waits of 1 s and 2 s between the attempts";
    EXPECT_EQ(server.handshakes().size(), 3u);
    // Each attempt has to make a new handshake key rather than send the first request again.
    EXPECT_NE(server.handshakes()[0].header("Sec-WebSocket-Key"), server.handshakes()[1].header("Sec-WebSocket-Key"));
    EXPECT_EQ(m_log.count("warning Deepgram connect failed (attempt 1/3): HTTP error: 401 Unauthorized"), 1u);
    EXPECT_EQ(m_log.count("warning Deepgram connect failed (attempt 2/3): HTTP error: 401 Unauthorized"), 1u);

    // Two refusals, then the third attempt gets through.
    server.refuse_next(2, 503);
    test::ScopedEnv aai_origin("SAYO_ASSEMBLYAI_WS_ORIGIN", server.origin());
    stt::AssemblyAiProvider assemblyai;
    auto recovered = run(assemblyai, {"key", std::nullopt, 16000, true}, 2);
    EXPECT_FALSE(recovered.failure) << recovered.failure->display();
    EXPECT_EQ(server.handshakes().size(), 6u);
    EXPECT_EQ(m_log.count("warning AssemblyAI connect failed (attempt 2/3): HTTP error: 503 Service Unavailable"), 1u);
    EXPECT_EQ(m_log.count("info AssemblyAI WebSocket connected"), 1u);
}

// A service that closes after its first result while the audio still flows: the words so far
// and then an error, never a quiet end.
TEST_F(StreamingTest, AServiceClosingMidStreamEndsTheSessionWithAnError)
{
    // The five receives put the close into the middle of the audio, since the client has 50
    // chunks, about one second, to send.
    test::WsServer deepgram(m_tls, [](WsSession& s) {
        for (int i = 0; i < 5; ++i)
            s.receive();
        s.send_text(deepgram_result("first words", true, 0.9));
        s.close(1008, "policy violation");
    });
    test::ScopedEnv dg_origin("SAYO_DEEPGRAM_WS_ORIGIN", deepgram.origin());
    stt::DeepgramProvider dg;
    auto session = run(dg, {"dg-key", std::nullopt, 16000, true}, 50, 5);
    // The close is told as an event and not as a failure of recv or finalize, so the words heard
    // before it are kept.
    ASSERT_FALSE(session.failure) << session.failure->display();
    EXPECT_EQ(session.events, (std::vector {SttEvent::final_result("first words", 0.9f),
                                  SttEvent::error("Deepgram closed the connection (1008 policy violation)")}));
    EXPECT_EQ(m_log.count("error Deepgram closed the connection (1008 policy violation)"), 1u);

    // AssemblyAI's own end of a session ("Termination", then the close) stays a normal end; a
    // close without it does not.
    test::WsServer assemblyai(m_tls, [](WsSession& s) {
        s.send_text(R"({"type":"Begin","id":"sess-2","expires_at":0})");
        for (int i = 0; i < 3; ++i)
            s.receive();
        s.close(1011, "session timed out");
    });
    test::ScopedEnv aai_origin("SAYO_ASSEMBLYAI_WS_ORIGIN", assemblyai.origin());
    stt::AssemblyAiProvider aai;
    auto closed = run(aai, {"aai-key", std::nullopt, 16000, true}, 50, 5);
    ASSERT_FALSE(closed.failure) << closed.failure->display();
    // The Begin message gives no event, so the error is the only one. No Termination came before
    // the close, which is the whole difference to a normal end.
    EXPECT_EQ(closed.events, (std::vector {SttEvent::error("AssemblyAI closed the connection (1011 session timed out)")}));
}

TEST_F(StreamingTest, ServiceErrorsBrokenSocketsAndUnreadableMessages)
{
    // Three ways to check: with a failure set only its kind counts; with an event set the list
    // must hold exactly that event; with neither, one Error event with some text is expected, and
    // a log line with the given start.
    struct Case {
        std::string what;
        std::function<void(WsSession&)> script;
        std::optional<SttEvent> last_event;
        std::optional<AppError::Kind> failure;
        std::string log_line;
    };
    // An unreadable message is a failure of recv, while what the service says or does to the
    // connection arrives as an Error event. The dropped connection names no exact text, because
    // the wording comes from the system.
    std::vector<Case> const cases {
        {"service error", [](WsSession& s) { s.send_text(R"({"type":"Error","message":"Insufficient credits"})"); answer_closing(s); },
            SttEvent::error("Insufficient credits"), std::nullopt, ""},
        {"dropped connection", [](WsSession& s) { s.drop(); }, std::nullopt, std::nullopt, "error Deepgram WebSocket error: "},
        {"unreadable message", [](WsSession& s) { s.send_text("{oops"); answer_closing(s); }, std::nullopt,
            AppError::Kind::Config, ""},
        // The rest of the audio would go nowhere: a close before finalize is an error with the
        // service's code and reason.
        {"closed by the service", [](WsSession& s) { s.close(1011, "internal error"); },
            SttEvent::error("Deepgram closed the connection (1011 internal error)"), std::nullopt, ""},
        {"closed by the service without a reason", [](WsSession& s) { s.close(1000); },
            SttEvent::error("Deepgram closed the connection (1000)"), std::nullopt, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture for each case, so that a line logged by an earlier case cannot satisfy this
        // one.
        test::LogCapture log;
        test::WsServer server(m_tls, c.script);
        test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
        stt::DeepgramProvider provider;
        // No audio at all: whatever the service does is picked up by the five reads, and the first
        // error ends them.
        auto session = run(provider, {"key", std::nullopt, 16000, true}, 0, 5);
        if (c.failure) {
            ASSERT_TRUE(session.failure);
            EXPECT_EQ(session.failure->kind(), *c.failure);
            continue;
        }
        ASSERT_FALSE(session.failure) << session.failure->display();
        if (c.last_event) {
            EXPECT_EQ(session.events, std::vector {*c.last_event});
        } else {
            ASSERT_EQ(session.events.size(), 1u);
            EXPECT_EQ(session.events[0].kind, SttEvent::Kind::Error);
            EXPECT_FALSE(session.events[0].text.empty());
            bool logged = false;
            for (auto const& line : log.lines())
                logged = logged || line.starts_with(c.log_line);
            EXPECT_TRUE(logged);
        }
    }
}

TEST_F(StreamingTest, UnconnectedProvidersDoNothingAndUnusableRequestsNeverConnect)
{
    test::WsServer server(m_tls, [](WsSession& s) { s.receive_until_close(); });
    test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
    stt::DeepgramProvider provider;
    // The lambda has a name, so it outlives the coroutine that reads the captures through it. Only
    // EXPECT is used inside, as ASSERT would need a plain return.
    auto body = [&]() -> asio::awaitable<void> {
        auto const chunk = chunk_of(1);
        EXPECT_TRUE((co_await provider.send_audio(chunk)).has_value());
        // An unconnected recv answers at once with no event. If it waited instead, this coroutine
        // would hang until the deadline.
        auto event = co_await provider.recv();
        EXPECT_TRUE(event.has_value() && !*event);
        EXPECT_EQ(co_await provider.finalize(), (std::expected<std::optional<std::string>, AppError>(std::nullopt)));

        // The key goes into a header, where a line break would begin a second header line. connect
        // has to refuse it before anything is sent.
        auto connecting = provider.connect({"key\nX-Injected: 1", std::nullopt, 16000, true});
        auto connected = co_await std::move(connecting);
        EXPECT_FALSE(connected.has_value());
        if (!connected) {
            EXPECT_EQ(connected.error().kind(), AppError::Kind::Config);
        }

    };
    EXPECT_TRUE(m_runner.run(body()));
    // Zero connections, not just zero handshakes: the refused key did not even open a socket to
    // the server.
    EXPECT_EQ(server.connections_accepted(), 0u);
    EXPECT_EQ(m_log.count("info Deepgram disconnected"), 1u);
}

TEST_F(StreamingTest, TheLanguageIsPercentEncodedIntoTheQuery)
{
    struct Case {
        std::optional<std::string> language;
        std::string query_part;
    };
    // A blank becomes %20, & becomes %26 and = becomes %3D, while letters, - and _ stay as they
    // are. No language asks for multi.
    Case const cases[] {
        {std::nullopt, "&language=multi&"},
        {"de", "&language=de&"},
        {"en US", "&language=en%20US&"},
        {"de&model=other", "&language=de%26model%3Dother&"},
        {"zh-Hans_CN", "&language=zh-Hans_CN&"},
    };
    for (auto const& c : cases) {
        auto url = stt::deepgram_listen_url({"key", c.language, 16000, true});
        EXPECT_NE(url.find(c.query_part), std::string::npos) << url;
        // The URL's own model parameter stands before the language, so the search starts at the
        // language. Anything found from there on could only come out of the language's value.
        EXPECT_EQ(url.find("model=", url.find("&language=")), std::string::npos) << "no parameter smuggled in: " << url;
    }

    // A language with a blank reaches the service as one parameter.
    test::WsServer server(m_tls, answer_closing);
    test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
    stt::DeepgramProvider provider;
    auto session = run(provider, {"key", "en US", 16000, true}, 1);
    EXPECT_FALSE(session.failure) << session.failure->display();
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_NE(server.handshakes()[0].target.find("&language=en%20US&punctuate=true"), std::string::npos) << server.handshakes()[0].target;
}

TEST_F(StreamingTest, AServiceThatNeverAnswersCostsThreeBoundedAttempts)
{
    // Accepts TCP from its backlog and never says a word: no TLS, no upgrade.
    int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back below for the
    // origin.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough: the system completes the TCP connection by itself although accept is
    // never called. The client gets as far as its TLS greeting and then waits.
    ASSERT_EQ(::listen(listener, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", "wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    // The limit holds for one attempt. Three of 300 ms and the waits of 1 s and 2 s make about 3.9
    // s for the whole run.
    stt::DeepgramProvider provider({.connect = 300ms});
    auto session = run(provider, {"key", std::nullopt, 16000, true}, 0);
    ::close(listener);
    ASSERT_TRUE(session.failure) << "connected to a server that never answered";
    // A time limit that ran out, told as such (not as the network failing).
    EXPECT_EQ(*session.failure, AppError::timeout(300ms)) << session.failure->display();
    // The line is compared only up to the limit it names, so whatever follows that does not
    // matter.
    auto const lines = m_log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](std::string const& line) { return line.starts_with("warning Deepgram connect failed (attempt 2/3): no answer within 300 ms"); }),
        1);
}

TEST_F(StreamingTest, MessagesThatAreNotUtf8GiveAValidErrorText)
{
    // Two invalid bytes inside a string, a lead byte without its second byte in text that is no
    // JSON, and a three-byte character cut after two bytes inside an error message.
    for (auto const* message : {"{\"transcript\": \"\xFF\xFE\"}", "\xC3(", "{\"type\":\"Error\",\"message\":\"\xE2\x82\"}"}) {
        auto deepgram = stt::deepgram_event(message);
        ASSERT_FALSE(deepgram.has_value()) << message;
        EXPECT_EQ(deepgram.error().kind(), AppError::Kind::Config);
        // The error text may quote the message it could not read, so the broken bytes must not get
        // into it.
        EXPECT_TRUE(text::is_valid_utf8(deepgram.error().message())) << deepgram.error().message();
        auto assemblyai = stt::assemblyai_event(message);
        ASSERT_FALSE(assemblyai.has_value()) << message;
        EXPECT_TRUE(text::is_valid_utf8(assemblyai.error().message())) << assemblyai.error().message();
    }
}

namespace {

// The session's transcript as the pipeline builds it: every final event's text and a blank, then
// what finalize returned.
std::string transcript_of(Session const& session)
{
    // Partials are left out, as later results replace them. Finalize's text is added as it is,
    // since it already has a blank after each result: an event "early words" and a finalized "kept
    // " give "early words kept ".
    std::string text;
    for (auto const& event : session.events)
        if (event.kind == SttEvent::Kind::Final)
            text += event.text + " ";
    return text + session.finalized.value_or("");
}

// Any name but Deepgram gives AssemblyAI, so a misspelt service would quietly test the wrong
// provider. Both are built with their default time limits.
std::unique_ptr<stt::SttProvider> streaming_provider(std::string_view service)
{
    if (service == "Deepgram")
        return std::make_unique<stt::DeepgramProvider>();
    return std::make_unique<stt::AssemblyAiProvider>();
}

}

// After the closing message the services still send the results of the audio they had not
// settled yet (usually the last phrase), then their last word and their close: those results
// end the transcript, in order, after the ones that came while the audio flowed, and the wait
// for them ends at the service's last word or its close.
TEST_F(StreamingTest, ResultsSentAfterTheClosingMessageEndTheTranscript)
{
    struct Case {
        char const* what;
        std::string service;
        std::function<void(WsSession&)> script;
        std::string transcript;
        std::string end_line; // how the wait for the last results ended
    };
    // Makes a script that reads five chunks, sends one final result, waits for the closing message
    // and then runs the given ending. The ending is captured by value, because the script is
    // called long after this lambda has returned. If the client leaves without a closing message,
    // the ending is skipped.
    auto const early_then = [](std::function<void(WsSession&)> after_closing) {
        return [after_closing](WsSession& s) {
            for (int i = 0; i < 5; ++i)
                s.receive();
            s.send_text(deepgram_result("early words", true, 0.9));
            if (receive_closing_message(s)) {
                // Services take a moment to settle the rest of the audio.
                s.wait(300ms);
                after_closing(s);
            }
        };
    };
    std::vector<Case> const cases {
        {"Deepgram: results, its summary, then waiting for our close", "Deepgram", early_then([](WsSession& s) {
             // An interim result after the closing message is neither counted nor added to the
             // text; the final one replaces it. That leaves two results in the log line.
             s.send_text(deepgram_result("the last", false, 0.5));
             s.send_text(deepgram_result("the last phrase", true, 0.9));
             s.send_text(deepgram_result("and more", true, 0.8));
             s.send_text(deepgram_metadata);
             // The server does not close first, so the provider must leave on the summary alone.
             // If it waited for a close, it would run into its limit and log that.
             s.receive_until_close(20s);
         }),
            "early words the last phrase and more ", "debug Deepgram ended the session (2 results after the closing message)"},
        {"Deepgram: one result, then its close", "Deepgram", early_then([](WsSession& s) {
             s.send_text(deepgram_result("the last phrase", true, 0.9));
             s.close();
         }),
            "early words the last phrase ", "info Deepgram WebSocket closed"},
        {"Deepgram: a result, then an error", "Deepgram", early_then([](WsSession& s) {
             // An error this late costs nothing that was heard: the result stays, the session does
             // not fail, and the error is only logged.
             s.send_text(deepgram_result("kept", true, 0.9));
             s.send_text(R"({"type":"Error","message":"Internal failure"})");
             s.receive_until_close(20s);
         }),
            "early words kept ", "error Deepgram error after the closing message: Internal failure"},
        {"AssemblyAI: turns, Termination, then waiting for our close", "AssemblyAI", [](WsSession& s) {
             s.send_text(R"({"type":"Begin","id":"sess-3","expires_at":0})");
             if (!receive_closing_message(s))
                 return;
             s.wait(300ms);
             // The same words come twice, first unformatted. Only the formatted turn counts, so
             // the phrase is not doubled and the log tells of one result.
             s.send_text(R"({"type":"Turn","transcript":"last words","turn_is_formatted":false,"end_of_turn":true})");
             s.send_text(R"({"type":"Turn","transcript":"Last words.","turn_is_formatted":true,"end_of_turn":true})");
             s.send_text(R"({"type":"Termination"})");
             s.receive_until_close(20s);
         },
            "Last words. ", "debug AssemblyAI ended the session (1 result after the closing message)"},
        {"AssemblyAI: a turn, then the connection drops", "AssemblyAI", [](WsSession& s) {
             if (!receive_closing_message(s))
                 return;
             // The connection breaks without a Termination, yet the turn received before it is
             // kept and the break is only a warning.
             s.send_text(R"({"type":"Turn","transcript":"Last words.","turn_is_formatted":true,"end_of_turn":true})");
             s.drop();
         },
            "Last words. ", "warning AssemblyAI WebSocket error after the closing message: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        test::WsServer server(m_tls, c.script);
        test::ScopedEnv dg_origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
        test::ScopedEnv aai_origin("SAYO_ASSEMBLYAI_WS_ORIGIN", server.origin());
        auto provider = streaming_provider(c.service);
        // Ten chunks take about 200 ms. Whether the early result is then read in the loop or by
        // finalize, the transcript comes out the same, so the check does not depend on timing.
        auto session = run(*provider, {"key", std::nullopt, 16000, true}, 10);
        ASSERT_FALSE(session.failure) << session.failure->display();
        EXPECT_EQ(transcript_of(session), c.transcript);
        for (auto const& event : session.events)
            EXPECT_NE(event.kind, SttEvent::Kind::Error) << event.text;
        auto const lines = log.lines();
        EXPECT_TRUE(std::ranges::any_of(lines, [&](std::string const& line) { return line.starts_with(c.end_line); }))
            << "expected a line starting with: " << c.end_line;
        EXPECT_FALSE(std::ranges::any_of(lines, [](std::string const& line) { return line.find("did not end the session") != std::string::npos; }))
            << "the wait ended before its limit";
        EXPECT_EQ(log.count("info " + c.service + " disconnected"), 1u);
        // The endings that wait for the client's close do so for up to 20 s, twice as long as this
        // limit. The check passes only if the provider really closed.
        EXPECT_TRUE(server.wait_for_sessions_done(1, 10s));
    }
}

// A service that sends its last result but neither its last word nor its close is left about
// three seconds after the last audio: the result is kept and the dictation goes on.
TEST_F(StreamingTest, AServiceThatNeverEndsTheSessionIsLeftAfterABoundedWait)
{
    test::WsServer server(m_tls, [](WsSession& s) {
        if (!receive_closing_message(s))
            return;
        // A final result but no summary after it, so nothing tells the provider that this was the
        // last one.
        s.send_text(deepgram_result("heard", true, 0.9));
        s.receive_until_close(20s);
    });
    test::ScopedEnv origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
    stt::DeepgramProvider provider;
    auto session = run(provider, {"key", std::nullopt, 16000, true}, 5);
    ASSERT_FALSE(session.failure) << session.failure->display();
    // The blank after the word comes from finalize, so the pipeline can join the text to what it
    // already has.
    EXPECT_EQ(session.finalized, "heard ");
    EXPECT_EQ(m_log.count("warning Deepgram did not end the session within 3000 ms of the last audio; closing"), 1u);
    // The close frame is the last thing sent, so the frames are read only after the server has
    // seen the end of the session.
    ASSERT_TRUE(server.wait_for_sessions_done(1, 10s));
    auto const frames = server.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().kind, WsFrame::Kind::Close) << "we closed the connection";
}

// When the audio stopped coming a while before the release (a microphone that stalled), the
// service still gets to answer the closing message: Deepgram holds the last phrase until it,
// since without audio it hears no pause that would settle it.
TEST_F(StreamingTest, TheServiceAnswersTheClosingMessageEvenLongAfterTheLastAudio)
{
    for (std::string const service : {"Deepgram", "AssemblyAI"}) {
        SCOPED_TRACE(service);
        test::LogCapture log;
        // One script for both services, told apart by the closing message. It then leaves the
        // close to the client, so the provider has to go by the service's last word.
        test::WsServer server(m_tls, [](WsSession& s) {
            auto const closing = receive_closing_message(s);
            if (!closing)
                return;
            if (closing->find("CloseStream") != std::string::npos) {
                s.send_text(deepgram_result("the last phrase", true, 0.9));
                s.send_text(deepgram_metadata);
            } else {
                s.send_text(R"({"type":"Turn","transcript":"The last phrase.","turn_is_formatted":true,"end_of_turn":true})");
                s.send_text(R"({"type":"Termination"})");
            }
            s.receive_until_close(20s);
        });
        test::ScopedEnv dg_origin("SAYO_DEEPGRAM_WS_ORIGIN", server.origin());
        test::ScopedEnv aai_origin("SAYO_ASSEMBLYAI_WS_ORIGIN", server.origin());
        auto provider = streaming_provider(service);
        // The pause is 300 ms longer than the drain limit. If the limit ran from the last audio
        // alone, it would be used up before the closing message is sent and the last phrase would
        // be lost.
        auto session = run(*provider, {"key", std::nullopt, 16000, true}, 5, 0, stt::StreamingSocket::drain_limit + 300ms);
        ASSERT_FALSE(session.failure) << session.failure->display();
        EXPECT_EQ(transcript_of(session), service == "Deepgram" ? "the last phrase " : "The last phrase. ");
        // The debug line appears when the service's last word ended the wait, so the session was
        // not left because time ran out.
        EXPECT_EQ(log.count("debug " + service + " ended the session (1 result after the closing message)"), 1u);
        EXPECT_TRUE(server.wait_for_sessions_done(1, 10s));
    }
}
