#pragma once

// A check of a whisper.cpp model file (the legacy ggml format) before whisper.cpp reads it.
//
// whisper.cpp trusts the file: a tensor that claims more than four dimensions writes past its
// shape array, absurd layer counts make it allocate hundreds of gigabytes and abort, a file cut
// short loads with zero weights and then recognises nothing. This reads the header, the mel
// filters, the vocabulary and every tensor header (seeking over the weights) and refuses anything
// outside what a real Whisper model has, so that what reaches whisper.cpp is whole and sane.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace sayo::stt {

struct WhisperModelShape {
    std::int32_t n_vocab {0};
    std::int32_t n_state {0};
    std::int32_t n_audio_layer {0};
    std::int32_t n_text_layer {0};
    std::int32_t n_mels {0};
    std::int32_t ftype {0};
    std::size_t tensors {0};
};

// The shape of the model in `file`, or why it is not a whole whisper.cpp model ("the file ends
// inside the vocabulary", "tensor 12 claims 64 dimensions", …).
std::expected<WhisperModelShape, std::string> check_whisper_model_file(std::filesystem::path const& file);

}
