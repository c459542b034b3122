/*
 * Reads a model file once from front to back and returns either its shape or the first reason to
 * refuse it. Reader tracks the position and measures every number, name or jump against the bytes
 * left before it touches the stream. The header has to come first because later limits derive from
 * it: the size of the mel filters, the cap on vocabulary words and the number of tensors. Weights
 * are jumped over and not loaded, so memory use stays small however large the file is.
 */
#include "stt/whisper_model_check.hpp"

#include <array>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <optional>
#include <set>

namespace sayo::stt {

namespace {

// Compared with the first four bytes read as little-endian, so the file itself begins with 6c 6d
// 67 67.
constexpr std::uint32_t ggml_magic = 0x67676d6c;
// The mel filters are computed for a 400-sample FFT: 201 bins.
constexpr std::int32_t fft_bins = 201;
constexpr std::int32_t max_word_bytes = 1024;
// Tested before a name is read, so a header that claims a huge length cannot cause a huge
// allocation.
constexpr std::int32_t max_name_bytes = 128;

// The tensor types a whisper.cpp model may hold: elements per block and bytes per block.
struct TensorType {
    std::int32_t id;
    // Rows must be a multiple of this. Together with `bytes` it gives the stored size: 1,638,400
    // elements of q4_0 are 51,200 blocks of 32, and at 18 bytes each they take 921,600 bytes.
    std::int64_t block;
    std::int64_t bytes;
    char const* name;
};
constexpr std::array<TensorType, 13> tensor_types {{
    {0, 1, 4, "f32"}, {1, 1, 2, "f16"}, {2, 32, 18, "q4_0"}, {3, 32, 20, "q4_1"}, {6, 32, 22, "q5_0"}, {7, 32, 24, "q5_1"},
    {8, 32, 34, "q8_0"}, {10, 256, 84, "q2_K"}, {11, 256, 110, "q3_K"}, {12, 256, 144, "q4_K"}, {13, 256, 176, "q5_K"},
    {14, 256, 210, "q6_K"}, {30, 1, 2, "bf16"},
}};

// Searches by id because the ids have gaps (4, 5 and 9 are absent), so an id is not an index into
// the table. Null means the type is not accepted.
TensorType const* tensor_type(std::int32_t id)
{
    for (auto const& type : tensor_types)
        if (type.id == id)
            return &type;
    return nullptr;
}

// The file type of the header (its thousands are a quantisation version) to the type of the big
// matrices; the values ggml's converters and whisper.cpp's quantiser write.
TensorType const* weight_type(std::int32_t ftype)
{
    // Header codes and tensor ids are separate numberings: 2007 leaves 7, which is q8_0 with
    // tensor id 8, while header code 8 is q5_0 with tensor id 6.
    switch (ftype % 1000) {
    case 0: return tensor_type(0);
    case 1: return tensor_type(1);
    case 2: return tensor_type(2);
    case 3: return tensor_type(3);
    case 7: return tensor_type(8);
    case 8: return tensor_type(6);
    case 9: return tensor_type(7);
    case 10: return tensor_type(10);
    case 11: return tensor_type(11);
    case 12: return tensor_type(12);
    case 13: return tensor_type(13);
    case 14: return tensor_type(14);
    case 24: return tensor_type(30);
    default: return nullptr;
    }
}

// The position moves only after a check against left(), so it never passes the size and the
// subtraction in left() cannot wrap. The stream is held by reference and must outlive the reader.
class Reader {
public:
    Reader(std::ifstream& in, std::uint64_t size) : m_in(in), m_size(size) {}

    std::uint64_t position() const { return m_position; }
    std::uint64_t left() const { return m_size - m_position; }

    std::optional<std::int32_t> i32()
    {
        if (left() < 4)
            return std::nullopt;
        std::array<unsigned char, 4> bytes {};
        if (!m_in.read(reinterpret_cast<char*>(bytes.data()), 4))
            return std::nullopt;
        m_position += 4;
        // Assembled from the lowest byte up, so the result does not depend on the machine's byte
        // order. The unsigned casts keep a last byte of 0x80 or more from being shifted into a
        // sign bit.
        return std::int32_t(std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24);
    }
    std::optional<std::string> text(std::int32_t length)
    {
        // A negative length turns into a huge unsigned value here and is refused like one that is
        // too long.
        if (std::uint64_t(length) > left())
            return std::nullopt;
        std::string out(std::size_t(length), '\0');
        if (length > 0 && !m_in.read(out.data(), length))
            return std::nullopt;
        m_position += std::uint64_t(length);
        return out;
    }
    bool skip(std::uint64_t bytes)
    {
        // Seeking beyond the end of a file does not fail by itself, so this comparison is what
        // detects a block that is cut off.
        if (bytes > left())
            return false;
        m_position += bytes;
        return bool(m_in.seekg(std::streamoff(m_position)));
    }

private:
    std::ifstream& m_in;
    std::uint64_t m_size;
    std::uint64_t m_position {0};
};

std::unexpected<std::string> refuse(std::string why)
{
    return std::unexpected(std::move(why));
}

}

std::expected<WhisperModelShape, std::string> check_whisper_model_file(std::filesystem::path const& file)
{
    std::error_code error;
    // Every later bound rests on this size. The overload with an error code reports a missing file
    // as a refusal where the other would throw.
    auto const size = std::filesystem::file_size(file, error);
    if (error)
        return refuse(fmt::format("it cannot be read ({})", error.message()));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return refuse("it cannot be opened");
    Reader read(in, size);

    auto const magic = read.i32();
    if (!magic || std::uint32_t(*magic) != ggml_magic)
        return refuse("it does not start like a ggml model file");

    // The hyper-parameters, in the order of the file.
    std::array<std::int32_t, 11> h {};
    for (auto& value : h) {
        auto v = read.i32();
        if (!v)
            return refuse("the file ends inside its header");
        value = *v;
    }
    // The names are bound by position, so their order must stay that of the file.
    auto const [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head, n_text_layer,
        n_mels, ftype] = h;
    auto within = [](std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; };
    // Whisper's vocabularies: 51864 (English only), 51865 (multilingual), 51866 (large v3).
    if (!within(n_vocab, 51864, 51866))
        return refuse(fmt::format("its vocabulary size {} is not a Whisper vocabulary", n_vocab));
    if (!within(n_audio_ctx, 1, 1500))
        return refuse(fmt::format("its audio context {} is outside 1..1500", n_audio_ctx));
    if (!within(n_text_ctx, 1, 1024))
        return refuse(fmt::format("its text context {} is outside 1..1024", n_text_ctx));
    if (!within(n_audio_state, 1, 4096) || n_text_state != n_audio_state)
        return refuse(fmt::format("its state sizes {} and {} are not one size within 1..4096", n_audio_state, n_text_state));
    // The range tests stand before the remainders so that a head count of 0 is refused before it
    // could become a divisor.
    if (!within(n_audio_head, 1, 64) || !within(n_text_head, 1, 64) || n_audio_state % n_audio_head != 0 || n_text_state % n_text_head != 0)
        return refuse(fmt::format("its head counts {} and {} do not divide its state size {}", n_audio_head, n_text_head, n_audio_state));
    if (!within(n_audio_layer, 1, 64) || !within(n_text_layer, 1, 64))
        return refuse(fmt::format("its layer counts {} and {} are outside 1..64", n_audio_layer, n_text_layer));
    if (n_mels != 80 && n_mels != 128)
        return refuse(fmt::format("it has {} mel bands, not 80 or 128", n_mels));
    // Codes up to 10999 get as far as the lookup. The result serves only the block test below,
    // since each tensor states its own type later.
    auto const* wtype = ftype >= 0 && ftype / 1000 <= 10 ? weight_type(ftype) : nullptr;
    if (!wtype)
        return refuse(fmt::format("its weight type {} is not one whisper.cpp knows", ftype));
    // A state size of 384 with q2_K blocks of 256 leaves 128 and is refused; 512 fits.
    if (n_audio_state % wtype->block != 0)
        return refuse(fmt::format("its state size {} does not fit the blocks of its weight type {}", n_audio_state, wtype->name));

    auto const filter_mels = read.i32();
    auto const filter_bins = read.i32();
    if (!filter_mels || !filter_bins)
        return refuse("the file ends before its mel filters");
    if (*filter_mels != n_mels || *filter_bins != fft_bins)
        return refuse(fmt::format("its mel filters are {} x {}, not {} x {}", *filter_mels, *filter_bins, n_mels, fft_bins));
    // For 80 bands this jumps 80 x 201 x 4 = 64,320 bytes.
    if (!read.skip(std::uint64_t(n_mels) * fft_bins * 4))
        return refuse("the file ends inside its mel filters");

    auto const n_words = read.i32();
    if (!n_words)
        return refuse("the file ends before its vocabulary");
    // Fewer words than the vocabulary size are accepted; only a surplus or a negative count is
    // refused.
    if (!within(*n_words, 0, n_vocab))
        return refuse(fmt::format("its vocabulary has {} words, more than its size {}", *n_words, n_vocab));
    for (std::int32_t i = 0; i < *n_words; ++i) {
        auto const length = read.i32();
        if (!length)
            return refuse(fmt::format("the file ends inside its vocabulary (word {} of {})", i, *n_words));
        if (!within(*length, 0, max_word_bytes))
            return refuse(fmt::format("word {} of its vocabulary claims {} bytes", i, *length));
        if (!read.skip(std::uint64_t(*length)))
            return refuse(fmt::format("the file ends inside its vocabulary (word {} of {})", i, *n_words));
    }

    // The tensors to the end of the file, each one whole; as many as whisper.cpp makes for the
    // layer counts, each name once.
    std::size_t const expected = 11 + 15 * std::size_t(n_audio_layer) + 24 * std::size_t(n_text_layer);
    // With 4 audio and 4 text layers 167 names are expected (11 + 60 + 96). The size of this set
    // doubles as the count of tensors.
    std::set<std::string> names;
    while (read.left() > 0) {
        // Zero-based number of the tensor about to be read. Testing it before the header also
        // stops the set from growing past the expected count.
        auto const index = names.size();
        if (index == expected)
            return refuse(fmt::format("it holds more than the {} tensors its layer counts call for", expected));
        auto const n_dims = read.i32();
        auto const name_length = read.i32();
        auto const type_id = read.i32();
        if (!n_dims || !name_length || !type_id)
            return refuse(fmt::format("the file ends inside the header of tensor {}", index));
        if (!within(*n_dims, 1, 4))
            return refuse(fmt::format("tensor {} claims {} dimensions (1 to 4)", index, *n_dims));
        if (!within(*name_length, 1, max_name_bytes))
            return refuse(fmt::format("the name of tensor {} claims {} bytes", index, *name_length));
        auto const* type = tensor_type(*type_id);
        if (!type)
            return refuse(fmt::format("tensor {} has the unknown type {}", index, *type_id));
        std::int64_t elements = 1;
        // The first extent is the row length, the direction in which blocks are laid out.
        std::int64_t first = 0;
        for (std::int32_t d = 0; d < *n_dims; ++d) {
            auto const extent = read.i32();
            if (!extent)
                return refuse(fmt::format("the file ends inside the header of tensor {}", index));
            if (*extent < 1)
                return refuse(fmt::format("tensor {} has the extent {}", index, *extent));
            if (d == 0)
                first = *extent;
            elements *= *extent;
            // Tested after each factor: both factors are below 2^31, so their product still fits
            // 64 bits. Four large extents multiplied without a test in between could overflow.
            if (elements > std::numeric_limits<std::int32_t>::max())
                return refuse(fmt::format("tensor {} claims more than 2^31 elements", index));
        }
        if (first % type->block != 0)
            return refuse(fmt::format("tensor {} has rows of {} elements, not whole {} blocks", index, first, type->name));
        auto name = read.text(*name_length);
        if (!name)
            return refuse(fmt::format("the file ends inside the header of tensor {}", index));
        if (!names.insert(*name).second)
            return refuse(fmt::format("it holds the tensor {} twice", *name));
        // The division is exact, because a first extent that is a multiple of the block makes the
        // whole product one.
        auto const bytes = std::uint64_t(elements / type->block * type->bytes);
        if (!read.skip(bytes))
            return refuse(fmt::format("the file ends inside tensor {} ({}): {} bytes of {} are there", index, *name, read.left(), bytes));
    }
    // A file cut exactly between two tensors leaves the loop without an error, so only the count
    // reveals it.
    if (names.size() != expected)
        return refuse(fmt::format("it holds {} tensors where its layer counts call for {}: the file is cut short", names.size(), expected));
    return WhisperModelShape {n_vocab, n_audio_state, n_audio_layer, n_text_layer, n_mels, ftype, names.size()};
}

}
