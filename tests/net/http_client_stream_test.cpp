// Streamed bodies, a slow reader, and cancellation.

#include "net/coro.hpp"
#include "net/http_client.hpp"
#include "support/http_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace sayo::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::Framing;
using test::HttpServer;
using test::ScriptedResponse;

// Reads the body block by block; the blocks as they came, or the error.
asio::awaitable<std::expected<std::vector<std::string>, HttpError>> read_blocks(HttpResponse& response)
{
    // On an error the blocks gathered so far are dropped and only the error is returned.
    std::vector<std::string> blocks;
    for (;;) {
        // Three outcomes are folded into one value: an error, an empty optional at the end of the
        // body, or a block of bytes.
        auto block = co_await response.next_block();
        if (!block)
            co_return std::unexpected(block.error());
        if (!*block)
            co_return blocks;
        blocks.push_back(std::move(**block));
    }
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d)
{
    // The timer runs on the executor of the awaiting coroutine, so it can be raced against a
    // request with || and is cancelled when the request wins.
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Members are destroyed in reverse order: the client, then the runner, which stops and joins its
// thread, and the server last.
struct HttpStreamTest : ::testing::Test {
    HttpServer server;
    test::CoroRunner runner;
    HttpClient client;
};

TEST_F(HttpStreamTest, BodyArrivesBlockByBlockAsTheServerWritesIt)
{
    for (auto framing : {Framing::Chunked, Framing::ContentLength, Framing::Close}) {
        // The 100ms pauses keep the pieces apart on the wire; written back to back they could
        // arrive as one block and the count of three would not hold.
        server.enqueue(ScriptedResponse(200).chunk("one ").chunk("two ", 100ms).chunk("three", 100ms).framing(framing));
        // The closure lives until the end of this full expression, and run() blocks inside it, so
        // the captured references hold while the coroutine runs.
        auto blocks = runner.run([&]() -> asio::awaitable<std::expected<std::vector<std::string>, HttpError>> {
            auto response = co_await client.send(HttpRequest::get(server.url("/stream")));
            if (!response)
                co_return std::unexpected(response.error());
            co_return co_await read_blocks(*response);
        }());
        // Two layers: an empty optional means the runner's deadline passed, an unexpected inside
        // it means the request failed.
        ASSERT_TRUE(blocks && *blocks) << int(framing);
        auto const& got = **blocks;
        EXPECT_EQ(got.size(), 3u) << int(framing);
        std::string all;
        for (auto const& b : got)
            all += b;
        EXPECT_EQ(all, "one two three") << int(framing);
    }
}

TEST_F(HttpStreamTest, SlowReaderGetsEveryByteInOrder)
{
    // The body is at least 524288 bytes, 512 times this buffer, so it cannot be held at once and
    // the transfer has to stop and resume many times.
    HttpClient small_buffer(HttpClientOptions {.max_buffered_body = 1024});
    std::string body;
    // Running numbers make each stretch of the body different, so a lost, repeated or swapped
    // block changes the text.
    for (int i = 0; body.size() < 512 * 1024; ++i)
        body += std::to_string(i) + ",";
    server.enqueue(ScriptedResponse::text(200, body));

    auto received = runner.run([&]() -> asio::awaitable<std::expected<std::string, HttpError>> {
        auto response = co_await small_buffer.send(HttpRequest::get(server.url("/big")));
        if (!response)
            co_return std::unexpected(response.error());
        co_await sleep_for(200ms); // the transfer pauses meanwhile
        co_return co_await response->text();
    }());
    ASSERT_TRUE(received && *received) << (received ? received->error().text() : "");
    EXPECT_EQ(**received, body);
}

TEST_F(HttpStreamTest, CancellingTheAwaitingCoroutineStopsTheRequestAtOnce)
{
    server.enqueue(ScriptedResponse::text(200, "never seen").delay_headers(20s));
    server.enqueue(ScriptedResponse::text(200, "fresh"));

    auto started = std::chrono::steady_clock::now();
    auto outcome = runner.run([&]() -> asio::awaitable<bool> {
        // || yields a variant whose index names the winner and cancels the loser. An error value
        // from send would win with index 0, so true means that the request was still waiting when
        // the timer fired.
        auto result = co_await (client.send(HttpRequest::get(server.url("/slow"))) || sleep_for(200ms));
        co_return result.index() == 1; // the timer won
    }());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    // Far below the 20s the server holds back its headers, so a cancellation that waited for the
    // answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // The abandoned request's connection was closed, not left running or returned to the pool.
    EXPECT_TRUE(server.wait_for_open_connections(0, 5s));
    auto next = runner.run(client.fetch(HttpRequest::get(server.url("/next"))));
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->body, "fresh");
    // One connection for /slow and a new one for /next; a count of one would mean the cancelled
    // connection had been used again.
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(HttpStreamTest, DroppingAResponseMidBodyClosesItsConnection)
{
    server.enqueue(ScriptedResponse(200).chunk("first").chunk("second", 5s).framing(Framing::Chunked));
    server.enqueue(ScriptedResponse::text(200, "fresh"));

    // The response is a local of the coroutine, so it is destroyed on return while the second
    // chunk is still 5s away.
    auto first_block = runner.run([&]() -> asio::awaitable<std::string> {
        auto response = co_await client.send(HttpRequest::get(server.url("/stream")));
        if (!response)
            co_return "send failed";
        auto block = co_await response->next_block();
        co_return block && *block ? **block : "no block";
    }()); // the response is dropped here
    EXPECT_EQ(first_block, "first");
    // The server notices the close a little later than the client makes it, hence a wait and not a
    // plain check.
    EXPECT_TRUE(server.wait_for_open_connections(0, 5s));

    auto next = runner.run(client.fetch(HttpRequest::get(server.url("/next"))));
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->body, "fresh");
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(HttpStreamTest, CancellingABlockReadEndsTheTransfer)
{
    server.enqueue(ScriptedResponse(200).chunk("first").chunk("second", 20s).framing(Framing::Chunked));

    auto result = runner.run([&]() -> asio::awaitable<std::string> {
        auto response = co_await client.send(HttpRequest::get(server.url("/stream")));
        if (!response)
            co_return "send failed";
        (void)co_await response->next_block();
        // The first block has been taken above, so this read has nothing to return for 20s and
        // loses to the timer. With that block still unread it would win at once.
        auto raced = co_await (response->next_block() || sleep_for(200ms));
        if (raced.index() != 1)
            co_return "read won the race";
        // The response object outlives the cancelled read. Asking it again must report the
        // cancellation, and neither wait for the second chunk nor look like a normal end of the
        // body.
        auto after = co_await response->next_block();
        // Each outcome gets its own text, so a failing comparison shows which one occurred.
        co_return after ? "read after cancel succeeded" : (after.error().is_cancelled() ? "cancelled" : after.error().text());
    }());
    EXPECT_EQ(result, "cancelled");
    EXPECT_TRUE(server.wait_for_open_connections(0, 5s));
}

}
}
