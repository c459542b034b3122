#!/usr/bin/env python3
"""Writes a whisper.cpp model file (the legacy ggml format whisper.cpp loads) with the layout of a
real Whisper model and every weight zero.

The header, hyper-parameters, mel filter bank, vocabulary and tensor list are those of the chosen
model (tiny, base or small; ".en" for the English-only vocabulary): names, shapes, types (f16 for
matrices, f32 for vectors, conv biases and positional embeddings) and order of writing as the
PyTorch-to-ggml conversion produces them. Only the numbers differ: the weights are zero and the
vocabulary's words are placeholders (the 256 single bytes first, so that any prompt can be
tokenised). whisper.cpp loads such a file, allocates the same buffers and does the same amount of
computation on it as on the real model; what it recognises is meaningless.

    make_ggml_model.py tiny.en OUT.bin
"""

import math
import struct
import sys

GGML_MAGIC = 0x67676D6C
F32, F16 = 0, 1

# n_audio_state (= n_text_state), heads, layers (encoder = decoder), from the published models.
SHAPES = {
    "tiny": (384, 6, 4),
    "base": (512, 8, 6),
    "small": (768, 12, 12),
}
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80
N_FFT_BINS = 201  # 1 + 400 / 2
SAMPLE_RATE = 16000


def mel_filters(n_mels=N_MELS, n_bins=N_FFT_BINS, sr=SAMPLE_RATE):
    """The Slaney-style mel filter bank Whisper computes its spectrogram with (librosa's default)."""
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = math.log(6.4) / 27.0

    def hz_to_mel(f):
        return f / f_sp if f < min_log_hz else min_log_mel + math.log(f / min_log_hz) / logstep

    def mel_to_hz(m):
        return f_sp * m if m < min_log_mel else min_log_hz * math.exp(logstep * (m - min_log_mel))

    fft_freqs = [i * (sr / 2) / (n_bins - 1) for i in range(n_bins)]
    lo, hi = hz_to_mel(0.0), hz_to_mel(sr / 2)
    mel_f = [mel_to_hz(lo + (hi - lo) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    rows = []
    for i in range(n_mels):
        enorm = 2.0 / (mel_f[i + 2] - mel_f[i])
        row = []
        for f in fft_freqs:
            lower = (f - mel_f[i]) / (mel_f[i + 1] - mel_f[i])
            upper = (mel_f[i + 2] - f) / (mel_f[i + 2] - mel_f[i + 1])
            row.append(max(0.0, min(lower, upper)) * enorm)
        rows.append(row)
    return rows


def tensors(n_state, n_layer, n_vocab):
    """(name, ggml shape ne0.., type) in the order the conversion writes a Whisper state dict."""
    out = [
        ("decoder.positional_embedding", (n_state, N_TEXT_CTX), F32),
        ("encoder.positional_embedding", (n_state, N_AUDIO_CTX), F32),
        ("decoder.token_embedding.weight", (n_state, n_vocab), F16),
    ]

    def block(prefix, cross):
        parts = [
            ("attn.query.weight", (n_state, n_state), F16),
            ("attn.query.bias", (n_state,), F32),
            ("attn.key.weight", (n_state, n_state), F16),
            ("attn.value.weight", (n_state, n_state), F16),
            ("attn.value.bias", (n_state,), F32),
            ("attn.out.weight", (n_state, n_state), F16),
            ("attn.out.bias", (n_state,), F32),
            ("attn_ln.weight", (n_state,), F32),
            ("attn_ln.bias", (n_state,), F32),
        ]
        if cross:
            parts += [("cross_" + name, shape, t) for name, shape, t in parts]
        parts += [
            ("mlp.0.weight", (n_state, 4 * n_state), F16),
            ("mlp.0.bias", (4 * n_state,), F32),
            ("mlp.2.weight", (4 * n_state, n_state), F16),
            ("mlp.2.bias", (n_state,), F32),
            ("mlp_ln.weight", (n_state,), F32),
            ("mlp_ln.bias", (n_state,), F32),
        ]
        return [(prefix + name, shape, t) for name, shape, t in parts]

    for i in range(n_layer):
        out += block(f"decoder.blocks.{i}.", True)
    out += [("decoder.ln.weight", (n_state,), F32), ("decoder.ln.bias", (n_state,), F32)]
    out += [
        ("encoder.conv1.weight", (3, N_MELS, n_state), F16),
        ("encoder.conv1.bias", (1, n_state), F32),
        ("encoder.conv2.weight", (3, n_state, n_state), F16),
        ("encoder.conv2.bias", (1, n_state), F32),
    ]
    for i in range(n_layer):
        out += block(f"encoder.blocks.{i}.", False)
    out += [("encoder.ln_post.weight", (n_state,), F32), ("encoder.ln_post.bias", (n_state,), F32)]
    return out


def write_model(kind, path):
    base, _, suffix = kind.partition(".")
    if base not in SHAPES or suffix not in ("", "en"):
        raise SystemExit(f"unknown model {kind!r}: one of " + ", ".join(f"{b}, {b}.en" for b in SHAPES))
    english = suffix == "en"
    n_state, n_head, n_layer = SHAPES[base]
    # The English-only models have one vocabulary entry fewer (no language tokens beyond it).
    n_vocab = 51864 if english else 51865
    # The tokenizer files hold the BPE words; the special tokens are added by the loader.
    n_words = 50256 if english else 50257

    zeros = bytes(1 << 20)
    with open(path, "wb") as out:
        out.write(struct.pack("<i", GGML_MAGIC))
        out.write(struct.pack("<11i", n_vocab, N_AUDIO_CTX, n_state, n_head, n_layer,
                              N_TEXT_CTX, n_state, n_head, n_layer, N_MELS, 1))
        out.write(struct.pack("<ii", N_MELS, N_FFT_BINS))
        for row in mel_filters():
            out.write(struct.pack(f"<{N_FFT_BINS}f", *row))
        out.write(struct.pack("<i", n_words))
        for i in range(n_words):
            word = bytes([i]) if i < 256 else f"w{i}".encode()
            out.write(struct.pack("<i", len(word)) + word)
        for name, shape, ttype in tensors(n_state, n_layer, n_vocab):
            encoded = name.encode()
            out.write(struct.pack("<iii", len(shape), len(encoded), ttype))
            out.write(struct.pack(f"<{len(shape)}i", *shape))
            out.write(encoded)
            size = math.prod(shape) * (2 if ttype == F16 else 4)
            while size > 0:
                n = min(size, len(zeros))
                out.write(zeros[:n])
                size -= n


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    write_model(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
