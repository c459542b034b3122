/*
 * Tests the bounded channel that carries audio chunks from a sender to a receiver. One half covers
 * order, capacity and the ways a stream can end: an explicit close, an end handle, a destroyed
 * sender or a destroyed receiver. The other half covers waiting, by a blocked thread and by a
 * coroutine whose receive is cancelled when a timer wins. Chunks carry a tag in their bytes, so a
 * lost, repeated or reordered chunk shows up as a wrong number.
 */
#include "audio/chunk_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <thread>

using namespace sayo::audio;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Fills all 640 bytes with the tag, so front() is enough to identify a chunk. 640 bytes hold 320
// samples of 16 bits.
Chunk chunk_of(std::uint8_t tag)
{
    return Chunk(640, tag);
}

}

TEST(AudioChunkChannel, KeepsOrderAndCapacityThenEndsAfterTheQueuedChunks)
{
    auto [sender, receiver] = make_chunk_channel(200);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(sender.try_send(chunk_of(std::uint8_t(i)))) << i;
    EXPECT_FALSE(sender.try_send(chunk_of(255))); // full: dropped, not waited on

    // Taking chunk 0 frees one place for chunk 200, so the loop below expects 1 to 200.
    ASSERT_EQ(receiver.try_receive()->front(), 0);
    EXPECT_TRUE(sender.try_send(chunk_of(200))); // room again

    // The channel is full again at this moment, so the end of the stream must not need a free
    // place.
    sender.close(); // the end of the stream, queued behind the chunks
    for (int i = 1; i <= 200; ++i) {
        auto chunk = receiver.receive();
        ASSERT_TRUE(chunk) << i;
        EXPECT_EQ(chunk->front(), std::uint8_t(i));
    }
    EXPECT_FALSE(receiver.receive());
    EXPECT_FALSE(receiver.receive()); // stays ended
    EXPECT_EQ(receiver.try_receive().error(), NoChunk::Closed);
    EXPECT_EQ(receiver.receive_for(10ms).error(), NoChunk::Closed);
}

TEST(AudioChunkChannel, SenderDropsChunksOnceTheReceiverIsGone)
{
    auto [sender, receiver] = make_chunk_channel(4);
    EXPECT_TRUE(sender.try_send(chunk_of(1)));
    { auto gone = std::move(receiver); }
    // Three of the four places are still free, so the refusal comes from the missing receiver and
    // not from a full channel.
    EXPECT_FALSE(sender.try_send(chunk_of(2)));
}

TEST(AudioChunkChannel, TheEndHandleEndsTheStreamWhileTheSenderLives)
{
    auto [sender, receiver] = make_chunk_channel(8);
    auto const end = sender.end_handle();
    ASSERT_TRUE(sender.try_send(chunk_of(1)));
    // The handle is copied into another thread, and the join makes sure the end has been set
    // before the next send is tried.
    std::jthread ender([end] { end.end(); });
    ender.join();
    EXPECT_FALSE(sender.try_send(chunk_of(2))); // after the end: refused, not queued behind it
    EXPECT_EQ(receiver.try_receive()->front(), 1);
    EXPECT_EQ(receiver.try_receive().error(), NoChunk::Closed);
    end.end(); // a second end, and the sender's own close later, are harmless
    sender.close();
    EXPECT_EQ(receiver.receive_for(10ms).error(), NoChunk::Closed);
}

TEST(AudioChunkChannel, BlockingReceiveWaitsForAnotherThread)
{
    auto [sender, receiver] = make_chunk_channel(200);
    // An open channel without chunks reports Empty when polled and TimedOut after a timed wait;
    // Closed is kept for the end of the stream.
    EXPECT_EQ(receiver.try_receive().error(), NoChunk::Empty);
    EXPECT_EQ(receiver.receive_for(20ms).error(), NoChunk::TimedOut);

    std::jthread producer([s = std::move(sender)]() mutable {
        for (std::uint8_t i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(5ms);
            s.try_send(chunk_of(i));
        }
    }); // the sender is destroyed when the thread ends
    for (std::uint8_t i = 0; i < 5; ++i) {
        auto chunk = receiver.receive_for(5s);
        ASSERT_TRUE(chunk) << int(i);
        EXPECT_EQ(chunk->front(), i);
    }
    // Nobody called close here: destroying the moved sender ends the stream.
    EXPECT_EQ(receiver.receive_for(5s).error(), NoChunk::Closed);
}

TEST(AudioChunkChannel, CoroutineReceivesOnItsOwnExecutorAndLosesNothingWhenCancelled)
{
    asio::io_context io;
    auto [sender, receiver] = make_chunk_channel(200);
    std::vector<std::uint8_t> got;
    bool ended = false;
    bool lost_race_to_timer = false;
    bool resumed_on_io = true;

    // co_spawn is given the lambda itself, not the result of calling it, so the closure stays
    // alive while the coroutine runs.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // Nothing is sent yet: the timer wins and the receive is cancelled.
        asio::steady_timer timer(io, 30ms);
        // The operator finishes with the first operand to succeed and cancels the other. Index 1
        // is the second operand, the timer.
        auto first = co_await (receiver.async_receive() || timer.async_wait(asio::use_awaitable));
        lost_race_to_timer = first.index() == 1;
        while (auto chunk = co_await receiver.async_receive()) {
            // The results are combined, so a single resume on the producer's thread leaves the
            // flag false.
            resumed_on_io = resumed_on_io && io.get_executor().running_in_this_thread();
            got.push_back(chunk->front());
        }
        ended = true;
    }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });

    std::jthread producer([s = std::move(sender)]() mutable {
        // Longer than the 30 ms timer, so the first receive is already cancelled when chunk 0 is
        // sent.
        std::this_thread::sleep_for(100ms);
        for (std::uint8_t i = 0; i < 10; ++i)
            s.try_send(chunk_of(i));
    });
    // A deadline: the test fails instead of hanging.
    asio::steady_timer deadline(io, 10s);
    // A cancelled timer also calls its handler, but with an error, and that must not stop the
    // context.
    deadline.async_wait([&](boost::system::error_code ec) { if (!ec) io.stop(); });
    io.run_one_for(10s); // first handler
    // Looping on the flag lets the test finish at once; a plain run() would also wait for the
    // pending 10 s deadline. The flag is written by handlers that run on this same thread.
    while (!ended && !io.stopped())
        io.run_one_for(1s);

    EXPECT_TRUE(lost_race_to_timer);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(resumed_on_io);
    EXPECT_EQ(got, (std::vector<std::uint8_t> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(AudioChunkChannel, AReceiveThatLostARaceLeavesTheChannelOpenForTheNextChunkAndTheEnd)
{
    asio::io_context io;
    auto [sender, receiver] = make_chunk_channel(200);
    bool sent_after_race = false;
    std::optional<Chunk> after;
    bool ended = false;

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(io, 10ms);
        co_await (receiver.async_receive() || timer.async_wait(asio::use_awaitable));
        // The audio callback sends before anyone waits again, and then the capture stops.
        sent_after_race = sender.try_send(chunk_of(7));
        // Chunk and end are both queued while no receive is waiting, so the next two receives must
        // find them in that order.
        sender.close();
        after = co_await receiver.async_receive();
        ended = !(co_await receiver.async_receive());
    }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    // Returns as soon as no work is left; the 5 s merely bound a receive that never completes.
    io.run_for(5s);

    EXPECT_TRUE(sent_after_race) << "a cancelled wait must not make the channel refuse chunks";
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->front(), 7);
    EXPECT_TRUE(ended) << "the end of the stream must still arrive";
}
