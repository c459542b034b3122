#include "audio/wav.hpp"

#include <array>
#include <cstring>

namespace sayo::audio {

namespace {

std::uint8_t* put_tag(std::uint8_t* p, char const (&tag)[5])
{
    std::memcpy(p, tag, 4);
    return p + 4;
}

std::uint8_t* put_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        *p++ = std::uint8_t(v >> (8 * i));
    return p;
}

std::uint8_t* put_u16(std::uint8_t* p, std::uint16_t v)
{
    *p++ = std::uint8_t(v);
    *p++ = std::uint8_t(v >> 8);
    return p;
}

}

std::vector<std::uint8_t> encode_wav(std::span<std::uint8_t const> sample_bytes, std::uint32_t sample_rate)
{
    auto const data_len = std::uint32_t(sample_bytes.size());
    std::array<std::uint8_t, 44> header {};
    auto* p = header.data();
    p = put_tag(p, "RIFF");
    p = put_u32(p, data_len + 36);
    p = put_tag(p, "WAVE");
    p = put_tag(p, "fmt ");
    p = put_u32(p, 16);
    p = put_u16(p, 1); // PCM
    p = put_u16(p, 1); // mono
    p = put_u32(p, sample_rate);
    p = put_u32(p, std::uint32_t(sample_rate * 16u / 8u)); // byte rate, 32-bit arithmetic
    p = put_u16(p, 2); // block align
    p = put_u16(p, 16); // bits per sample
    p = put_tag(p, "data");
    put_u32(p, data_len);

    // Reserved once and filled by two copies: no reallocation and no zeroing pass over the data.
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + sample_bytes.size());
    out.assign(header.begin(), header.end());
    out.insert(out.end(), sample_bytes.begin(), sample_bytes.end());
    return out;
}

}
