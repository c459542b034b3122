// The HTTP client against a scripted local server: what goes on the wire, statuses, errors,
// time limits and the connection pool.

#include "net/coro.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "support/http_server.hpp"

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace sayo::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::HttpServer;
using test::ScriptedResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so the server's request list and connection count
// start empty. Members are destroyed in reverse order: the client goes first, then the runner with
// its thread, and the server last.
struct HttpClientTest : ::testing::Test {
    HttpServer server;
    test::CoroRunner runner;
    HttpClient client;

    // Flattens two layers into one: the optional from run(), empty after a missed deadline, and
    // the client's own expected. Tests can then check a single result.
    std::expected<HttpFullResponse, HttpError> fetch(HttpRequest request)
    {
        auto result = runner.run(client.fetch(std::move(request)));
        // An HTTP failure does not land here, since it is a filled optional holding an error. Only
        // a missed deadline does, and CoroRunner::wait has already recorded a test failure for it.
        if (!result)
            return std::unexpected(HttpError::other(HttpError::Cause::Transport, "deadline"));
        return *result;
    }
};

TEST_F(HttpClientTest, PostSendsBodyAndHeadersAndReturnsTheAnswer)
{
    // The answer is queued before the request goes out, so the server has its script when the
    // client connects.
    server.enqueue(ScriptedResponse::text(201, R"({"ok":true})", "application/json").header("X-Reply", "yes"));

    auto response = fetch(HttpRequest::post(server.url("/v1/things?x=1"))
                              .json(R"({"name":"sayo"})")
                              .header("Authorization", "Bearer k")
                              .header("X-Empty", ""));

    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"ok":true})");
    // The server sent this header as X-Reply, so the lookup has to find it whatever the case of
    // its letters.
    EXPECT_EQ(find_header(response->headers, "x-reply"), "yes");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/things?x=1");
    EXPECT_EQ(requests[0].body, R"({"name":"sayo"})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // libcurl takes a header line with nothing after the colon as an order to drop that header. An
    // empty value therefore needs its own treatment to reach the wire, and this check shows that
    // it does.
    EXPECT_EQ(requests[0].header("X-Empty"), "");
    // With "Expect: 100-continue" a client holds the body back until the server sends an interim
    // answer, which would cost a wait on each upload.
    EXPECT_FALSE(requests[0].header("Expect"));
}

TEST_F(HttpClientTest, MethodsAndBodyLessRequests)
{
    struct Case {
        HttpRequest request;
        char const* method;
        char const* expected_body; // what the client reads back
    };
    // The server is given the same payload for all three methods. HEAD still reads back an empty
    // body, because HTTP allows no content in the answer to a HEAD request.
    Case cases[] {
        {HttpRequest::get(server.url("/g")), "GET", "payload"},
        {HttpRequest::head(server.url("/h")), "HEAD", ""},
        {HttpRequest {HttpMethod::Delete, server.url("/d")}, "DELETE", "payload"},
    };
    for (auto& c : cases) {
        server.enqueue(ScriptedResponse::text(200, "payload"));
        auto response = fetch(c.request);
        ASSERT_TRUE(response) << c.method << ": " << response.error().text();
        EXPECT_EQ(response->body, c.expected_body) << c.method;
        // Requests go out one at a time, so the last one recorded belongs to this case.
        EXPECT_EQ(server.requests().back().method, c.method);
        EXPECT_EQ(server.requests().back().body, "");
    }
}

TEST_F(HttpClientTest, MultipartPartsKeepTheirOrderNamesAndTypes)
{
    server.enqueue(ScriptedResponse::text(200, "{}"));
    // The bytes are 0x01, which occurs in neither the part headers nor the text parts. The later
    // search for the whole 100000-byte run thus shows that the file arrived complete and
    // unaltered.
    std::string wav(100000, '\x01');
    auto response = fetch(HttpRequest::post(server.url("/audio/transcriptions"))
                              .multipart(MultipartBody {}
                                      .file("file", wav, "audio.wav", "audio/wav")
                                      .text("model", "whisper-1")
                                      .text("language", "de")));
    ASSERT_TRUE(response) << response.error().text();

    auto request = server.requests().at(0);
    // A missing header becomes an empty string, so the prefix check fails with a readable message
    // instead of reading an empty optional.
    auto content_type = std::string(request.header("Content-Type").value_or(""));
    ASSERT_THAT(content_type, StartsWith("multipart/form-data; boundary="));
    auto const& body = request.body;
    auto file = body.find(R"(Content-Disposition: form-data; name="file"; filename="audio.wav")");
    auto model = body.find(R"(name="model")");
    auto language = body.find(R"(name="language")");
    ASSERT_NE(file, std::string::npos);
    EXPECT_LT(file, model);
    EXPECT_LT(model, language);
    // In the multipart format a blank line ends a part's headers and a CR LF precedes the next
    // boundary. Matching both around the content shows that no byte was added to the file or lost
    // at either end.
    EXPECT_THAT(body, HasSubstr("Content-Type: audio/wav\r\n\r\n" + wav + "\r\n"));
    EXPECT_THAT(body, HasSubstr("\r\n\r\nwhisper-1\r\n"));
    EXPECT_THAT(body, HasSubstr("\r\n\r\nde\r\n"));
}

TEST_F(HttpClientTest, StatusIsTheCallersToJudge)
{
    // At 500 bytes the body is longer than the 200 an excerpt keeps, so the comparison with
    // e.body() below proves that a status error holds the answer uncut.
    std::string long_body(500, 'x');
    server.enqueue(ScriptedResponse::text(401, long_body));

    // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame. The
    // temporary closure lasts to the end of this statement, and run() waits inside it.
    auto error = runner.run([&]() -> asio::awaitable<std::optional<HttpError>> {
        auto response = co_await client.send(HttpRequest::get(server.url("/")));
        if (!response)
            co_return std::nullopt;
        // Inside a coroutine only the EXPECT forms work: ASSERT expands to a plain return, which a
        // coroutine may not contain.
        EXPECT_EQ(response->status(), 401);
        EXPECT_FALSE(response->is_success());
        co_return co_await response->into_status_error();
    }());
    // The outer optional is empty after a missed deadline, the inner one when send() itself
    // failed. Both must be filled before the double dereference.
    ASSERT_TRUE(error && *error);
    auto const& e = **error;
    EXPECT_EQ(e.kind(), HttpError::Kind::Status);
    EXPECT_EQ(e.http_status(), 401);
    EXPECT_EQ(e.body(), long_body);
    // The converted error carries the status alone; the server's body does not go into its
    // message.
    EXPECT_EQ(to_app_error(e), AppError::api(401, "HTTP status 401"));
}

TEST_F(HttpClientTest, FailuresKeepTheirKind)
{
    // A port with no listener: bind one, note it, close it.
    std::uint16_t closed_port = 0;
    {
        HttpServer gone;
        closed_port = gone.port();
    }
    auto refused = fetch(HttpRequest::get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    ASSERT_FALSE(refused);
    // Failures without an HTTP answer share the kind Other, and their cause tells them apart. A
    // refused connection must also count as is_connect() and keep its Reach through the
    // conversion.
    EXPECT_EQ(refused.error().kind(), HttpError::Kind::Other);
    EXPECT_TRUE(refused.error().is_connect()) << refused.error().text();
    EXPECT_EQ(to_app_error(refused.error()).kind(), AppError::Kind::Network);
    EXPECT_EQ(to_app_error(refused.error()).reach(), AppError::Reach::Refused);
    EXPECT_EQ(to_app_error(refused.error()).message(), refused.error().text());

    auto malformed = fetch(HttpRequest::get("not a url"));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind(), HttpError::Kind::Other);

    // The status is 200, so send() succeeds and the only thing left to fail is the JSON parsing in
    // json().
    server.enqueue(ScriptedResponse::text(200, "<html>not json</html>"));
    auto decoded = runner.run([&]() -> asio::awaitable<std::expected<nlohmann::json, HttpError>> {
        auto response = co_await client.send(HttpRequest::get(server.url("/")));
        if (!response)
            co_return std::unexpected(response.error());
        co_return co_await response->json();
    }());
    ASSERT_TRUE(decoded && !*decoded);
    EXPECT_EQ(decoded->error().cause(), HttpError::Cause::Decode);
    EXPECT_THAT(decoded->error().text(), StartsWith("error decoding response body: "));
    // An answer did arrive, so the user sees a malformed reply and not a network problem.
    EXPECT_EQ(to_app_error(decoded->error()).kind(), AppError::Kind::Malformed);
}

TEST_F(HttpClientTest, AnAddressFromAnOverriddenOriginNamesItsVariableWhenItFails)
{
    struct Case {
        char const* variable;
        char const* value;
    };
    // A malformed address, a scheme curl does not speak, and a port nobody listens on.
    Case const cases[] {
        {"SAYO_OPENAI_ORIGIN", "http://bad host"},
        {"SAYO_GROQ_ORIGIN", "gopher://127.0.0.1:1"},
        {"SAYO_DEEPGRAM_API_ORIGIN", "http://127.0.0.1:1"},
    };
    for (auto const& c : cases) {
        ::setenv(c.variable, c.value, 1);
        // The projection compares each origin's env_var with the name, which ties the test to the
        // table that resolve() is used with. A renamed variable stops the test at the next line.
        auto origin = std::ranges::find(endpoints::all(), std::string_view(c.variable), &endpoints::Origin::env_var);
        ASSERT_NE(origin, endpoints::all().end());
        // The variable stays set until fetch() has returned, which covers both the building of the
        // address and the wording of the error.
        auto response = fetch(HttpRequest::get(endpoints::resolve(*origin) + "/v1/audio/transcriptions"));
        ::unsetenv(c.variable);
        ASSERT_FALSE(response) << c.variable;
        EXPECT_THAT(response.error().text(), HasSubstr(std::string(" (") + c.variable + "='" + c.value + "')")) << response.error().text();
    }
    // A request to an address of its own carries no such note.
    auto plain = fetch(HttpRequest::get("http://127.0.0.1:1/"));
    ASSERT_FALSE(plain);
    // The address has the same host and port as the third case, but its variable is unset by now
    // and the request did not pass through resolve().
    EXPECT_THAT(plain.error().text(), ::testing::Not(HasSubstr("SAYO_")));
}

TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        char const* what;
        std::string name;
        // A std::string and not a char pointer, since one value contains a NUL and a pointer would
        // lose what follows it.
        std::string value;
    };
    // HTTP/1.1 ends a header field at a line break, so the second value would put X-Injected on
    // the wire as a field of its own. The NUL case gives its length, 10, as 8 characters, the NUL
    // and the x; without it the string would stop at the NUL.
    Case const cases[] {
        {"a pasted key with its newline", "Authorization", "Bearer sk-123\n"},
        {"a smuggled second field", "Authorization", "Bearer k\r\nX-Injected: 1"},
        {"a NUL", "Authorization", std::string("Bearer k\0x", 10)},
        {"a name with a colon", "X-A: b", "c"},
    };
    for (auto const& c : cases) {
        auto response = fetch(HttpRequest::get(server.url("/")).header(c.name, c.value));
        ASSERT_FALSE(response) << c.what;
        EXPECT_EQ(response.error().cause(), HttpError::Cause::InvalidRequest) << c.what;
        // The user has to correct a setting here, such as a badly pasted key, so the error is a
        // Config one and not a Network one.
        EXPECT_EQ(to_app_error(response.error()).kind(), AppError::Kind::Config) << c.what;
        EXPECT_THAT(response.error().text(), HasSubstr("header")) << c.what;
    }
    // No answer was queued for these cases, and the count shows that the check comes before a
    // connection is even opened.
    EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(HttpClientTest, BodiesAreReadWholeOnlyUpToALimit)
{
    server.enqueue(ScriptedResponse::text(200, std::string(3000, 'b')));
    auto limited = runner.run([&]() -> asio::awaitable<std::expected<std::string, HttpError>> {
        auto response = co_await client.send(HttpRequest::get(server.url("/")));
        if (!response)
            co_return std::unexpected(response.error());
        // The body has 3000 bytes against a limit of 2000. The caller gets an error, not the first
        // 2000 bytes; excerpt() is the call that shortens.
        co_return co_await response->text(2000);
    }());
    ASSERT_TRUE(limited && !*limited);
    EXPECT_EQ((*limited).error().cause(), HttpError::Cause::TooLarge);
    EXPECT_EQ((*limited).error().text(), "the response body is larger than 2000 bytes");

    // An excerpt reads the start of a body that has no end, and stops the transfer.
    ScriptedResponse endless(500);
    // Chunked framing announces no total length, so the client cannot tell that nothing more will
    // come during the stall.
    endless.framing(test::Framing::Chunked).chunk("<h1>down \xFF</h1>" + std::string(300, 'x'));
    endless.stall(20s);
    server.enqueue(endless);
    // The deadline of 10 s is shorter than the 20 s stall, so the test fails if excerpt() waits
    // for the end of the body.
    auto excerpt = runner.run([&]() -> asio::awaitable<std::string> {
        auto response = co_await client.send(HttpRequest::get(server.url("/")));
        if (!response)
            co_return "send failed: " + response.error().text();
        co_return co_await response->excerpt(20);
    }(), 10s);
    ASSERT_TRUE(excerpt);
    // The limit counts bytes as received: 9 for "<h1>down ", 1 for the malformed byte, 5 for
    // "</h1>" and 5 of the x make 20. The replacement character takes three bytes in UTF-8 but
    // counts as the one it stands for.
    EXPECT_EQ(*excerpt, "<h1>down \uFFFD</h1>xxxxx");
    // Five seconds are well short of the 20 s stall, so the connection can only have closed in
    // time because the client gave up the transfer.
    EXPECT_TRUE(server.wait_for_open_connections(0, 5s)) << "the stalled transfer was stopped";
}

TEST_F(HttpClientTest, RequestTimeoutReplacesTheDefaultAndCoversTheBody)
{
    HttpClient impatient(HttpClientOptions {.default_timeout = 300ms});

    // No answer at all within the client's default.
    server.enqueue(ScriptedResponse::text(200, "late").delay_headers(2s));
    auto silent = runner.run(impatient.fetch(HttpRequest::get(server.url("/"))));
    ASSERT_TRUE(silent && !*silent);
    EXPECT_TRUE(silent->error().is_timeout());
    // The error reports the configured limit, not the time measured, so the message for the user
    // is exact.
    EXPECT_EQ(silent->error().limit(), 300ms);
    EXPECT_EQ(to_app_error(silent->error()), AppError::timeout(300ms)) << "the limit that ran out";

    // The same delay inside a longer per-request limit is fine.
    server.enqueue(ScriptedResponse::text(200, "late").delay_headers(600ms));
    // The 600 ms delay lies above the client's default of 300 ms and below the request's 5 s. It
    // passes only if the request's limit replaces the default; taking the smaller of the two would
    // fail.
    auto patient = runner.run(impatient.fetch(HttpRequest::get(server.url("/")).with_timeout(5s)));
    // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
    // called on a successful result.
    ASSERT_TRUE(patient && *patient) << (patient ? patient->error().text() : "");
    EXPECT_EQ((*patient)->body, "late");

    // Headers in time, but the body stalls past the limit.
    server.enqueue(ScriptedResponse(200).chunk("part").stall(3s).framing(test::Framing::Chunked));
    auto stalled = runner.run([&]() -> asio::awaitable<std::expected<std::string, HttpError>> {
        // The clock that starts with send() keeps running while text() reads. The headers come at
        // once, the body stalls for 3 s, and the 500 ms run out between the two calls.
        auto response = co_await client.send(HttpRequest::get(server.url("/")).with_timeout(500ms));
        if (!response)
            co_return std::unexpected(response.error());
        co_return co_await response->text();
    }());
    ASSERT_TRUE(stalled && !*stalled);
    EXPECT_TRUE(stalled->error().is_timeout()) << stalled->error().text();
}

// A server that echoes the request's credentials in a refusal: what error texts and logs take
// of the answer never carries them.
TEST_F(HttpClientTest, CredentialsTheServerEchoesAreTakenOutOfErrorTexts)
{
    struct Case {
        char const* what;
        char const* header;
        char const* value;
        std::string body;
        // In the first case the whole header value becomes one mark. Replacing only the key would
        // leave "Bearer [redacted]", so the longer match has to win.
        std::string excerpt;
    } const cases[] = {
        {"a bearer key quoted whole", "Authorization", "Bearer sk-secret-123", "Invalid API key: Bearer sk-secret-123",
            "Invalid API key: [redacted]"},
        {"the key alone, twice", "Authorization", "Bearer sk-secret-123", "sk-secret-123 is not sk-secret-123!", "[redacted] is not [redacted]!"},
        {"a key header", "x-api-key", "dg-0123456789", R"({"err":"bad key dg-0123456789"})", R"({"err":"bad key [redacted]"})"},
        // A key that begins before the limit goes whole: the excerpt is then cut in the mark.
        {"at the limit", "Authorization", "Token abcdefghijklmnop", std::string(195, '.') + "abcdefghijklmnop", std::string(195, '.') + "[reda"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sends its request twice, once for excerpt() and once for into_status_error(),
        // and each request uses up one queued answer.
        server.enqueue(ScriptedResponse::text(401, c.body));
        server.enqueue(ScriptedResponse::text(401, c.body));
        auto request = [&] { return HttpRequest::post(server.url("/")).json("{}").header(c.header, c.value); };
        auto excerpt = runner.run([&]() -> asio::awaitable<std::string> {
            auto response = co_await client.send(request());
            if (!response)
                co_return "send failed: " + response.error().text();
            co_return co_await response->excerpt();
        }());
        ASSERT_TRUE(excerpt);
        // In the last case the body is 195 dots and a 16-character key. Redaction comes first and
        // the cut at 200 bytes second, which leaves 5 characters of the mark, "[reda". Cutting
        // first would leave "abcde", too little to recognise as the key.
        EXPECT_EQ(*excerpt, c.excerpt);
        auto status = runner.run([&]() -> asio::awaitable<std::string> {
            auto response = co_await client.send(request());
            if (!response)
                co_return "send failed: " + response.error().text();
            co_return (co_await response->into_status_error()).body();
        }());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->find("abcdefghijklmnop"), std::string::npos);
        EXPECT_EQ(status->find("secret-123"), std::string::npos) << *status;
        EXPECT_EQ(status->find("dg-0123456789"), std::string::npos) << *status;
        // The status error keeps the body uncut, so the mark appears whole here even in the case
        // where the excerpt ends inside it.
        EXPECT_NE(status->find("[redacted]"), std::string::npos) << *status;
    }
    // Words of an answer are not taken for a credential because they look like one elsewhere.
    server.enqueue(ScriptedResponse::text(401, "Bearer token missing"));
    auto plain = runner.run([&]() -> asio::awaitable<std::string> {
        // The header holds the scheme word without a key. There is nothing to redact, and "Bearer"
        // in the answer has to stay.
        auto response = co_await client.send(HttpRequest::get(server.url("/")).header("Authorization", "Bearer"));
        if (!response)
            co_return "send failed: " + response.error().text();
        co_return co_await response->excerpt();
    }());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "Bearer token missing");
}

// A process that ends while a request is still in flight destroys its event loop first; the
// transfer ends later on the engine thread (answered, timed out or cancelled) and must wake
// nobody, since the coroutine that waited for it and its executor are gone.
TEST_F(HttpClientTest, ATransferEndingAfterItsCallersEventLoopIsGoneWakesNobody)
{
    struct Case {
        char const* what;
        ScriptedResponse answer;
        std::chrono::milliseconds limit;
    } const cases[] = {
        {"answered later", ScriptedResponse::text(200, "late").delay_headers(300ms), 5s},
        {"timed out later", ScriptedResponse::text(200, "too late").delay_headers(3s), 300ms},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.answer);
        // Recorded requests add up over the cases, so the wait below is for one more than there
        // were before.
        auto const before = server.requests().size();
        bool finished = false;
        {
            // The inner scope ends the event loop's life while the transfer is still running.
            // Destroying the io_context also destroys the suspended coroutine.
            asio::io_context io;
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    (void)co_await client.fetch(HttpRequest::get(server.url("/pending")).with_timeout(c.limit));
                    finished = true;
                },
                asio::detached);
            // The 50 ms are shorter than the 300 ms after which the first case is answered and the
            // second times out, so the coroutine is still waiting when the loop stops.
            io.run_for(50ms); // the request is handed to the engine and the coroutine waits
            // Nobody runs the io_context during this wait, so the request must reach the server by
            // the engine's own thread.
            ASSERT_TRUE(server.wait_for_requests(before + 1, 5s));
        }
        EXPECT_FALSE(finished);
        // Leaves time for the late ending to happen while the test still watches: 600 + 300 = 900
        // ms for the answer due at 300 ms, and 300 + 300 = 600 ms for the limit of 300 ms.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(c.limit, 600ms) + 300ms);
    }
    // The engine still serves requests.
    server.enqueue(ScriptedResponse::text(200, "fine"));
    auto after = fetch(HttpRequest::get(server.url("/")));
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->body, "fine");
}

TEST_F(HttpClientTest, SequentialRequestsReuseOnePooledConnection)
{
    for (int i = 0; i < 3; ++i)
        server.enqueue(ScriptedResponse::text(200, "ok"));
    HttpClient other; // another client object of the same process shares the pool

    auto first = runner.run(client.send(HttpRequest::get(server.url("/1"))));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->new_connections(), 1);
    // A connection is free for the next request only when the answer on it has been read to its
    // end, so the body is read before the second send.
    ASSERT_TRUE(runner.run((*first)->text()).value());
    auto second = runner.run(other.send(HttpRequest::post(server.url("/2")).json("{}")));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->new_connections(), 0);
    ASSERT_TRUE(runner.run((*second)->text()).value());

    EXPECT_EQ(server.connections_accepted(), 1u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The server's own view of the reuse, independent of the count the client reports.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST_F(HttpClientTest, PrewarmLeavesAConnectionForTheNextRequest)
{
    // The prewarming request may well get a 404. Its status does not matter, since the open
    // connection is all it is for.
    server.enqueue(ScriptedResponse::text(404, "no such path"));
    server.enqueue(ScriptedResponse::text(200, "ok"));

    runner.run(client.prewarm(server.url("/v1")));
    auto response = fetch(HttpRequest::post(server.url("/v1/audio/transcriptions")).json("{}"));

    ASSERT_TRUE(response);
    // One connection for two requests means that the POST travelled on the one the HEAD had
    // opened.
    EXPECT_EQ(server.connections_accepted(), 1u);
    EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, IdleConnectionsPastTheirAgeAreNotReused)
{
    HttpClient short_lived(HttpClientOptions {.max_idle_age = 1s});
    server.enqueue(ScriptedResponse::text(200, "a"));
    server.enqueue(ScriptedResponse::text(200, "b"));

    ASSERT_TRUE(runner.run(short_lived.fetch(HttpRequest::get(server.url("/")))).value());
    // The pause is well over the 1 s a connection may stay idle, so the second fetch has to open a
    // new one.
    std::this_thread::sleep_for(2200ms);
    ASSERT_TRUE(runner.run(short_lived.fetch(HttpRequest::get(server.url("/")))).value());

    EXPECT_EQ(server.connections_accepted(), 2u);
}

}
}
