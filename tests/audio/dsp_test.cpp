/*
 * Pins the arithmetic of the audio helpers: level, down-mixing, resampling, conversion to 16 bits
 * and byte order. Small tables hold the edge cases, and ramps make the source position of a
 * resampled value readable from the value itself. Output vectors are reused between calls, so old
 * content that survives a call makes a test fail.
 */
#include "audio/dsp.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace sayo::audio;

TEST(AudioDsp, LevelIsClampedRootMeanSquare)
{
    struct Case {
        std::vector<float> samples;
        float level;
    };
    // The level is the root of the mean square, at most 1. For 0.6 and 0.8 that is sqrt((0.36 +
    // 0.64) / 2) = sqrt(0.5). An empty buffer gives 0 instead of dividing by zero.
    Case const cases[] = {
        {{}, 0.0f},
        {{0.0f, 0.0f, 0.0f}, 0.0f},
        {{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f}, // full-scale square wave
        {{0.5f, -0.5f}, 0.5f},
        {{3.0f, 0.0f}, 1.0f}, // sqrt(4.5) clamped
        {{0.6f, 0.8f}, std::sqrt(0.5f)},
    };
    for (auto const& c : cases)
        EXPECT_NEAR(rms_level(c.samples), c.level, 1e-6f) << c.samples.size() << " samples";
}

TEST(AudioDsp, DownmixAveragesFramesAndPassesOtherwise)
{
    struct Case {
        char const* name;
        std::vector<float> in;
        unsigned device_channels;
        unsigned target_channels;
        std::vector<float> out;
    };
    // Samples are interleaved by frame: 0.3, 0.6, 0.9 average to 0.6. An incomplete last frame is
    // still divided by the device's channel count, so a lone 0.3 of three channels becomes 0.1.
    Case const cases[] = {
        {"stereo to mono", {1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 1.0f}, 2, 1, {0.5f, 0.5f, 0.0f}},
        {"trailing half frame divided by full count", {0.2f, 0.4f, 0.8f}, 2, 1, {0.3f, 0.4f}},
        {"three channels", {0.3f, 0.6f, 0.9f, 0.3f}, 3, 1, {0.6f, 0.1f}},
        {"mono device passes", {0.1f, 0.2f}, 1, 1, {0.1f, 0.2f}},
        {"no up-mix", {0.1f, 0.2f}, 1, 2, {0.1f, 0.2f}},
        {"same channel count passes", {0.1f, 0.2f}, 2, 2, {0.1f, 0.2f}},
        {"empty", {}, 2, 1, {}},
    };
    std::vector<float> out {9.0f}; // stale content must not survive
    for (auto const& c : cases) {
        downmix(c.in, c.device_channels, c.target_channels, out);
        // The sizes must match before the loop, which indexes both vectors.
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-6f) << c.name << " [" << i << "]";
    }
}

TEST(AudioDsp, ResampleIsPerBufferLinearInterpolation)
{
    std::vector<float> out;

    // Ratio 3 (48 kHz → 16 kHz): every third sample, 960 in → 320 out.
    std::vector<float> ramp(960);
    // A sample's value is its index, so output 319 must read 319 * 3 = 957.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i);
    resample_linear(ramp, 48000, 16000, out);
    ASSERT_EQ(out.size(), 320u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(out[319], 957.0f);

    // Ratio 2.75625 (44.1 kHz → 16 kHz): floor(441 / 2.75625) = 160, interpolated between neighbours.
    std::vector<float> ramp441(441);
    for (std::size_t i = 0; i < ramp441.size(); ++i)
        ramp441[i] = float(i) / 1000.0f;
    resample_linear(ramp441, 44100, 16000, out);
    ASSERT_EQ(out.size(), 160u);
    // Output 1 lies at position 2.75625, between 0.002 and 0.003: 0.002 + 0.75625 * 0.001 =
    // 0.00275625.
    EXPECT_NEAR(out[1], 0.00275625f, 1e-6f);
    EXPECT_NEAR(out[159], 159 * 2.75625 / 1000.0, 1e-5);

    // Upsampling 8 kHz → 16 kHz: midpoints, and the last sample repeats past the end.
    resample_linear(std::vector<float> {0.0f, 1.0f}, 8000, 16000, out);
    // The step is 0.5, so the positions are 0, 0.5, 1 and 1.5; the last one has no right neighbour
    // to interpolate with.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);

    // Equal rates copy; too short an input for one output sample gives none.
    resample_linear(std::vector<float> {0.25f, 0.5f}, 16000, 16000, out);
    EXPECT_EQ(out, (std::vector<float> {0.25f, 0.5f}));
    // floor(2 / 3) = 0 samples, and the two values left from the previous call must be gone.
    resample_linear(std::vector<float> {0.25f, 0.5f}, 48000, 16000, out);
    EXPECT_TRUE(out.empty());
}

TEST(AudioDsp, SixteenBitConversionScalesClampsAndTruncates)
{
    struct Case {
        float in;
        std::int16_t out;
    };
    // The scale is 32767 for both signs, so -1 gives -32767, and -32768 is reached by clamping
    // alone: -1.5 scales to about -49150. NaN becomes silence.
    Case const cases[] = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},
        {-1.5f, -32768},
        {0.5f, 16383}, // 16383.5 truncated
        {-0.5f, -16383}, // toward zero, not down
        {1e-6f, 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_i16(c.in), c.out) << c.in;
}

TEST(AudioDsp, SamplesAreWrittenLittleEndian)
{
    // 0x0102 is stored as 02 01, and -2, which is 0xfffe, as fe ff. The output already has two
    // bytes per sample before the call.
    std::vector<std::int16_t> const samples {0x0102, -2, 32767, -32768};
    std::vector<std::uint8_t> bytes(8);
    write_le_bytes(samples, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t> {0x02, 0x01, 0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80}));
}
