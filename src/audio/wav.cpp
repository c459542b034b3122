/*
 * Wraps raw 16-bit mono samples in a WAV header in memory, and reads a WAV file back into bare
 * sample bytes. Reading first loads the whole file through a platform-specific helper that refuses
 * anything but a regular file of limited size, then walks its chunks until the audio data.
 * Failures come back as text that names the file. Numbers are written and read byte by byte, so
 * the result does not depend on the machine's byte order.
 */
#include "audio/wav.hpp"

#include "core/path_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#ifdef _WIN32
#include <fstream>
#else
#include <unistd.h>
#endif

namespace sayo::audio {

namespace {

// The array reference admits only four-letter literals (plus terminator). Like the other put
// helpers it returns the position after what it wrote, so calls chain; the caller provides the
// room.
std::uint8_t* put_tag(std::uint8_t* p, char const (&tag)[5])
{
    std::memcpy(p, tag, 4);
    return p + 4;
}

// Low byte first: 16000 (0x3E80) becomes 80 3E 00 00.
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
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the data,
    // so 3200 data bytes give 3236.
    p = put_u32(p, data_len + 36);
    p = put_tag(p, "WAVE");
    p = put_tag(p, "fmt ");
    // Length of the format fields that follow, up to the bits per sample.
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

namespace {

// Far beyond any recording (300 s is 9.6 MB), below what would exhaust memory.
constexpr std::size_t max_wav_bytes = std::size_t {256} << 20;

#ifdef _WIN32
// Only a regular file of bounded size is read (a directory would throw from the stream; a pipe
// or a device is not a regular file).
std::expected<std::string, std::string> read_regular_file(std::filesystem::path const& file)
{
    auto const path = utf8_of(file);
    std::error_code ec;
    auto const status = std::filesystem::status(file, ec);
    if (ec)
        return std::unexpected("cannot open " + path + ": " + ec.message());
    if (std::filesystem::is_directory(status))
        return std::unexpected(path + " is a directory, not a WAV file");
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(path + " is not a regular file");
    auto const size = std::filesystem::file_size(file, ec);
    if (ec)
        return std::unexpected("cannot read " + path + ": " + ec.message());
    // Checked before the buffer is allocated; exactly the limit still passes.
    if (size > max_wav_bytes)
        return std::unexpected(path + " is larger than " + std::to_string(max_wav_bytes >> 20) + " MiB");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Only bad() counts as failure: a file that shrank since its size was taken sets eof and fail,
    // and the resize below keeps what was read.
    if (in.bad())
        return std::unexpected("cannot read " + path);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}
#else
// Opened without blocking, so a FIFO cannot hang us; only a regular file of bounded size is read
// (a directory would throw from the stream, /dev/zero would never end).
std::expected<std::string, std::string> read_regular_file(std::filesystem::path const& file)
{
    auto const path = utf8_of(file);
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
    // Closes the descriptor on every return path from here on. It points at fd, which must
    // therefore be declared first.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(path + " is a directory, not a WAV file");
    if (!S_ISREG(st.st_mode))
        return std::unexpected(path + " is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_wav_bytes)
        return std::unexpected(path + " is larger than " + std::to_string(max_wav_bytes >> 20) + " MiB");
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // One read may return less than asked, so it repeats until the size seen by fstat is filled.
    // Bytes appended later are not read; if the file shrank, read returns 0 and the buffer is cut
    // to what arrived.
    while (got < bytes.size()) {
        auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}
#endif

// The caller ensures that at + size lies within bytes and that size is at most 4.
std::uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    // Without the unsigned char cast a byte such as 0x80 could be sign-extended and set all the
    // higher bits.
    for (std::size_t i = 0; i < size; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

}

std::expected<std::vector<std::uint8_t>, std::string> read_pipeline_wav(std::filesystem::path const& file)
{
    auto const path = utf8_of(file);
    auto read = read_regular_file(file);
    if (!read)
        return std::unexpected(read.error());
    std::string const bytes = std::move(*read);
    // The 12 bytes are the RIFF tag, a size and the WAVE tag. The size is not compared with the
    // file's real length.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::unexpected(path + " is not a WAV file");
    bool format_ok = false;
    // The condition guarantees a complete chunk header, so the tag and size can be read without
    // further checks.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        auto const id = std::string_view(bytes).substr(at, 4);
        std::size_t const size = read_le(bytes, at + 4, 4);
        std::size_t const body = at + 8;
        // A format chunk that is too short or cut off is passed over like an unknown one;
        // format_ok then stays false and the data chunk is refused.
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            auto const format = read_le(bytes, body, 2);
            auto const channels = read_le(bytes, body + 2, 2);
            auto const rate = read_le(bytes, body + 4, 4);
            auto const bits = read_le(bytes, body + 14, 2);
            if (format != 1 || channels != 1 || rate != 16000 || bits != 16)
                return std::unexpected(path + " must be 16 kHz mono 16-bit PCM");
            format_ok = true;
        } else if (id == "data") {
            if (!format_ok)
                return std::unexpected(path + " has no usable format chunk before its data");
            // A declared size beyond the end of the file is cut to what is there. Chunks start at
            // even offsets, so rounding the end down drops half a sample: body 44 with size 5 ends
            // at 48, giving 4 bytes. An empty data chunk yields an empty vector, not an error.
            auto const end = std::min(bytes.size(), body + size);
            return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(body), bytes.begin() + std::ptrdiff_t(end & ~std::size_t(1)));
        }
        // Chunks are padded to even length, and the pad byte is not in the size: a size of 5 moves
        // on by 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    return std::unexpected(path + " has no data chunk");
}

}
