/*
 * Checks encode_wav by taking its output apart again: small readers pull little-endian numbers and
 * four-character tags out of the buffer at fixed offsets, and the tests compare them with what a
 * 44-byte header for 16-bit mono PCM must hold. One test covers a full second of sound, the other
 * an empty input and a second sample rate.
 */
#include "audio/wav.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace sayo::audio;

namespace {

// Built from single bytes, so neither host byte order nor alignment matters. Nothing checks
// bounds: at + 3 must lie inside the buffer, which is why the tests assert the size first.
std::uint32_t u32_at(std::vector<std::uint8_t> const& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t u16_at(std::vector<std::uint8_t> const& b, std::size_t at)
{
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

std::string tag_at(std::vector<std::uint8_t> const& b, std::size_t at)
{
    return std::string(reinterpret_cast<char const*>(b.data() + at), 4);
}

}

TEST(AudioWav, OneSecondAtSixteenKilohertzHasTheCanonicalHeader)
{
    std::vector<std::uint8_t> data(32000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7);
    auto const wav = encode_wav(data, 16000);

    ASSERT_EQ(wav.size(), 32044u);
    EXPECT_EQ(tag_at(wav, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field: 32044 - 8 = 32036.
    EXPECT_EQ(u32_at(wav, 4), 32036u);
    EXPECT_EQ(tag_at(wav, 8), "WAVE");
    EXPECT_EQ(tag_at(wav, 12), "fmt ");
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u); // PCM
    EXPECT_EQ(u16_at(wav, 22), 1u); // mono
    EXPECT_EQ(u32_at(wav, 24), 16000u);
    EXPECT_EQ(u32_at(wav, 28), 32000u); // byte rate
    EXPECT_EQ(u16_at(wav, 32), 2u);
    EXPECT_EQ(u16_at(wav, 34), 16u);
    EXPECT_EQ(tag_at(wav, 36), "data");
    EXPECT_EQ(u32_at(wav, 40), 32000u);
    EXPECT_EQ(0, std::memcmp(wav.data() + 44, data.data(), data.size()));
    EXPECT_EQ(wav.capacity(), wav.size()); // allocated once, to size
}

TEST(AudioWav, EmptyRecordingAndOtherRates)
{
    auto const empty = encode_wav({}, 16000);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32_at(empty, 4), 36u);
    EXPECT_EQ(u32_at(empty, 40), 0u);

    std::vector<std::uint8_t> const two {0x34, 0x12};
    auto const wav = encode_wav(two, 48000);
    EXPECT_EQ(u32_at(wav, 24), 48000u);
    EXPECT_EQ(u32_at(wav, 28), 96000u);
    EXPECT_EQ(wav[44], 0x34);
    EXPECT_EQ(wav[45], 0x12);
}
