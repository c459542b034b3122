/*
 * Feeds float buffers to the signal path and checks the three things it produces: 16-bit chunks in
 * the channel, the level, and the count of samples still waiting for a full chunk. The fixture
 * owns both ends of the channel, so a test can process on one side and drain on the other in a
 * single thread. This works because processing does not block, even when the channel is full or
 * its receiver is gone.
 */
#include "audio/signal_path.hpp"

#include <gtest/gtest.h>

using namespace sayo::audio;

namespace {

// The level is declared before the path that writes to it, so it is destroyed later. The optionals
// are filled in the constructor body, because one call creates both channel ends.
struct Path {
    explicit Path(SignalFormat format)
    {
        auto [sender, receiver] = make_chunk_channel(200);
        path.emplace(format, level, std::move(sender));
        chunks.emplace(std::move(receiver));
    }

    // Takes what is queued without waiting. It stops on an empty and on a closed channel alike, so
    // a test that needs the difference calls try_receive itself.
    std::vector<Chunk> drain()
    {
        std::vector<Chunk> out;
        while (auto chunk = chunks->try_receive())
            out.push_back(std::move(*chunk));
        return out;
    }

    std::atomic<float> level {0.0f};
    std::optional<SignalPath> path;
    std::optional<ChunkReceiver> chunks;
};

// Stereo at 48 kHz in, mono at 16 kHz out, in chunks of 320 samples.
constexpr SignalFormat stereo48k {48000, 2, 16000, 1, 320};
constexpr SignalFormat mono16k {16000, 1, 16000, 1, 320};

std::int16_t sample_at(Chunk const& chunk, std::size_t i)
{
    return std::int16_t(chunk[2 * i] | chunk[2 * i + 1] << 8);
}

}

TEST(AudioSignalPath, StereoAt48kHzBecomesOneChunkPer960Frames)
{
    Path p(stereo48k);
    // 960 frames at a ratio of 3 give 320 samples, exactly one chunk with nothing pending.
    std::vector<float> buffer(960 * 2);
    for (std::size_t f = 0; f < 960; ++f) {
        buffer[2 * f] = 1.0f; // left
        buffer[2 * f + 1] = 0.0f; // right: the mono mean is 0.5
    }
    p.path->process(buffer);

    auto chunks = p.drain();
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].size(), 640u);
    for (std::size_t i = 0; i < 320; ++i)
        ASSERT_EQ(sample_at(chunks[0], i), 16383) << i;
    // The level is taken from the device's samples before the down-mix: half are 1 and half are 0,
    // so it is sqrt(0.5). The mixed signal would give 0.5.
    EXPECT_NEAR(p.level.load(), std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(p.path->pending_samples(), 0u);
}

TEST(AudioSignalPath, MonoAt16kHzPassesStraightToConversionAndAccumulatesAcrossBuffers)
{
    Path p(mono16k);
    std::vector<float> buffer(200);
    // Undoes the 16-bit scale, so sample i converts to the number i.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = float(i) / 32767.0f;

    p.path->process(buffer); // 200 pending
    EXPECT_TRUE(p.drain().empty());
    EXPECT_EQ(p.path->pending_samples(), 200u);

    p.path->process(buffer); // 400 → one chunk, 80 pending
    auto chunks = p.drain();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(p.path->pending_samples(), 80u);
    // The chunk holds the whole first buffer, 0 to 199, and then 0 to 119 of the second, hence the
    // modulo.
    for (std::size_t i = 0; i < 320; ++i)
        ASSERT_EQ(sample_at(chunks[0], i), std::int16_t(i % 200)) << i;
}

TEST(AudioSignalPath, LevelFollowsEveryBuffer)
{
    Path p(mono16k);
    // 160 samples are half a chunk, so the level must change even when no chunk is sent.
    p.path->process(std::vector<float>(160, 1.0f));
    EXPECT_FLOAT_EQ(p.level.load(), 1.0f);
    p.path->process(std::vector<float>(160, 0.0f));
    EXPECT_FLOAT_EQ(p.level.load(), 0.0f);
}

TEST(AudioSignalPath, StoppingWithSamplesPendingSendsNothingMoreAndEndsTheStream)
{
    Path p(mono16k);
    p.path->process(std::vector<float>(100, 0.25f));
    p.path->close();
    // The 100 samples are discarded, not padded to a full chunk, so the receiver meets the end
    // directly.
    EXPECT_EQ(p.path->pending_samples(), 0u);
    auto next = p.chunks->try_receive();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), NoChunk::Closed);
}

TEST(AudioSignalPath, FullChannelDropsChunksWithoutWaiting)
{
    Path p(mono16k);
    // 205 chunks into a channel of 200: the last five are dropped, nothing blocks.
    p.path->process(std::vector<float>(205 * 320, 0.5f));
    EXPECT_EQ(p.drain().size(), 200u);
    // Draining made room, so the path must deliver again after dropping chunks.
    p.path->process(std::vector<float>(320, 0.5f));
    EXPECT_EQ(p.drain().size(), 1u);
}

TEST(AudioSignalPath, PendingBufferIsBounded)
{
    Path p(mono16k);
    p.chunks.reset(); // receiver gone: chunks are dropped, the samples still flow
    auto const n = SignalPath::max_pending_samples;
    // The excess of 500 is not a multiple of 320 (500 % 320 = 180), so taking it in would change
    // the remainder checked below.
    p.path->process(std::vector<float>(n + 500, 0.1f));
    // Only the first n samples were taken; whole chunks left, the remainder of n stays pending.
    EXPECT_EQ(p.path->pending_samples(), n % 320);
}
