// Reading streamed chat-completion answers.
//
//   ChatStreamFeed/<block>         1 MB of typical events fed in blocks of 1 byte and 16 KB
//   ChatStreamOneLongLine/<block>  one 1 MB event: a reader that rescans its buffer per block
//                                  would be quadratic here
//   FirstByteToCallback            local server: the answer's first body byte leaves the server
//                                  → the chunk callback runs (manual time, warm connection)

#include "llm/chat_stream.hpp"
#include "llm/openai_provider.hpp"
#include "support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

// The braces matter: a list of name and value pairs becomes an object, and the extra pair around
// `delta` makes `choices` an array. dump() escapes line breaks in the content, so the event stays
// on one line, and the blank line ends it.
std::string event(std::string_view content)
{
    return "data: " + nlohmann::json {{"choices", {{{"delta", {{"content", content}}}}}}}.dump() + "\n\n";
}

// Adds whole events until the size is reached, so the result can exceed `bytes` by less than one
// event.
std::string typical_stream(std::size_t bytes)
{
    std::string stream;
    for (int i = 0; stream.size() < bytes; ++i)
        stream += event(i % 7 == 0 ? "Hello, " : "world ");
    return stream;
}

// Each iteration starts with a new reader, so no buffered text carries over. The block size must
// not be zero, or the inner loop would not advance; substr shortens the last block to what is
// left.
void feed_in_blocks(benchmark::State& state, std::string const& stream)
{
    auto const block = static_cast<std::size_t>(state.range(0));
    std::size_t pieces = 0;
    for (auto _ : state) {
        sayo::llm::ChatStream reader;
        for (std::size_t at = 0; at < stream.size(); at += block)
            reader.feed(std::string_view(stream).substr(at, block), [&](std::string_view) { ++pieces; });
        benchmark::DoNotOptimize(reader.content().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    // `pieces` adds up over all iterations, so the division gives the callbacks for one pass over
    // the stream.
    state.counters["pieces"] = benchmark::Counter(static_cast<double>(pieces) / static_cast<double>(state.iterations()));
}

void ChatStreamFeed(benchmark::State& state)
{
    // Static, so that the stream is built once and shared by both block sizes.
    static std::string const stream = typical_stream(1 << 20);
    feed_in_blocks(state, stream);
}
BENCHMARK(ChatStreamFeed)->Arg(1)->Arg(16384)->Unit(benchmark::kMillisecond);

void ChatStreamOneLongLine(benchmark::State& state)
{
    // The only blank line is at the very end: in blocks of 1 byte, the reader is fed over a
    // million times before the event is complete.
    static std::string const stream = event(std::string(1 << 20, 'x'));
    feed_in_blocks(state, stream);
}
BENCHMARK(ChatStreamOneLongLine)->Arg(1)->Arg(16384)->Unit(benchmark::kMillisecond);

void FirstByteToCallback(benchmark::State& state)
{
    sayo::test::HttpServer server;
    server.set_handler([](sayo::test::RecordedRequest const&) {
        // Headers first; the answer's first byte 20 ms later in a write of its own.
        return sayo::test::ScriptedResponse(200)
            .header("Content-Type", "text/event-stream")
            .framing(sayo::test::Framing::Chunked)
            .chunk(event("Hello"), 20ms)
            .chunk(event(" world") + "data: [DONE]\n\n");
    });
    boost::asio::io_context io;
    sayo::llm::OpenAiProvider provider {sayo::net::HttpClient {}};
    sayo::llm::LlmConfig config {.api_key = "k", .model = "m", .base_url = server.url("/v1")};
    sayo::llm::PolishRequest request {.text = "hello world"};

    for (auto _ : state) {
        std::optional<std::chrono::steady_clock::time_point> first_callback;
        // co_spawn only queues the request; io.run() below drives it on this thread, so the
        // callback can write `first_callback` without a lock.
        auto future = boost::asio::co_spawn(io,
            provider.polish(config, request,
                [&](std::string_view) {
                    if (!first_callback)
                        first_callback = std::chrono::steady_clock::now();
                }),
            boost::asio::use_future);
        // run() leaves the context stopped once it is out of work. Without the restart the next
        // run() would return at once and future.get() would wait forever.
        io.restart();
        io.run();
        auto answer = future.get();
        auto started = server.requests().back().body_started_at;
        if (!answer || !first_callback || !started) {
            state.SkipWithError("request failed");
            break;
        }
        // Measured from the server's body stamp, so the 20 ms pause after the headers is left out.
        state.SetIterationTime(std::chrono::duration<double>(*first_callback - *started).count());
    }
    // A count of 1 means that all requests shared one connection; a higher one means that some
    // iterations had to connect.
    state.counters["connections"] = static_cast<double>(server.connections_accepted());
}
BENCHMARK(FirstByteToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}
