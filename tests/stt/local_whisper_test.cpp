// The local provider and its engine on models with the real layout and tensor shapes of
// tiny/tiny.en/base.en and zero weights (tests/stt/make_ggml_model.py). With zero weights the
// text is meaningless, so these tests check what is true of any model: it loads (or is refused
// with a clear error), it runs on 16 kHz audio to the end without an error, an abort stops the
// run, an idle model is unloaded. What it recognises with real weights is not tested here.

#include "stt/factory.hpp"
#include "stt/local_whisper.hpp"
#include "stt/local_whisper_engine.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_wav.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace sayo;
namespace asio = boost::asio;
using namespace std::chrono_literals;

using test::eventually;

namespace {

// Models written once per test process, on demand.
std::filesystem::path model_file(std::string const& kind)
{
    // The statics are built on the first call and live until the process exits, so one directory
    // serves every test that asks for a model. The map has no lock, so call this from the test
    // thread only.
    static test::TempDir dir;
    static std::map<std::string, std::filesystem::path> written;
    if (auto it = written.find(kind); it != written.end())
        return it->second;
    auto const file = dir / (kind + ".bin");
    // Single quotes keep the shell from splitting the paths at blanks. The kind goes in bare, so
    // it must be a plain word such as tiny.en.
    auto const command = std::string("'") + SAYO_PYTHON + "' '" + SAYO_MAKE_GGML_MODEL + "' " + kind + " '" + file.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make_ggml_model.py failed for " + kind);
    // Recorded only after the script succeeded, so a kind that failed is built again on the next
    // call.
    written[kind] = file;
    return file;
}

// A 440 Hz sine of amplitude 0.3 at 16 kHz, one float per sample. The length is cut to whole
// samples: 2.0 s gives 32000.
std::vector<float> tone(double seconds)
{
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    return samples;
}

// The same tone as little-endian signed 16-bit bytes, the form the provider's send_audio is fed
// with. A peak of 0.3 becomes 9830, and 3.0 s becomes 48000 samples or 96000 bytes.
std::vector<std::uint8_t> pcm_tone(double seconds)
{
    std::vector<std::uint8_t> pcm;
    for (float sample : tone(seconds)) {
        // Through the signed type first, so a negative sample keeps its two's complement bits,
        // then to unsigned, so the shift below yields the plain high byte.
        auto const value = std::uint16_t(std::int16_t(sample * 32767.0f));
        pcm.push_back(std::uint8_t(value & 0xff));
        pcm.push_back(std::uint8_t(value >> 8));
    }
    return pcm;
}


}

TEST(LocalWhisperEngine, LoadsTheRealShapesAndRunsOnSixteenKilohertzAudio)
{
    for (std::string kind : {"tiny.en", "base.en"}) {
        SCOPED_TRACE(kind);
        // A new engine for each kind, so the load counter starts from zero. The idle time of one
        // hour keeps the idle unload out of the checks.
        stt::LocalWhisperEngine engine(1h, 2);
        auto const file = model_file(kind);
        ASSERT_TRUE(engine.load(file).has_value());
        auto status = engine.status();
        EXPECT_TRUE(status.loaded);
        EXPECT_EQ(status.model, file);
        EXPECT_EQ(status.loads, 1u);
        // The weights alone are tens of megabytes; the estimate must see at least them.
        EXPECT_GT(status.memory_bytes, 30'000'000u);

        auto const samples = tone(2.0);
        stt::LocalTranscribeStats stats;
        // The null pointer stands where the abort test passes its flag: this run cannot be stopped
        // from outside.
        auto text = engine.transcribe(file, {samples, std::string("en"), "Sayo, Nolvik.", nullptr, 0}, &stats);
        // The text after << is evaluated only when the assertion fails. That matters here, because
        // error() may not be called on a result that holds a value.
        ASSERT_TRUE(text.has_value()) << text.error().display();
        EXPECT_EQ(stats.whisper_result, 0);
        EXPECT_GT(stats.encode_ms, 0.0);
        EXPECT_FALSE(stats.stopped_on_abort);
        // The same file again: no second load.
        ASSERT_TRUE(engine.load(file).has_value());
        // Still one load after load, transcribe and load with the same path: transcribe used the
        // model that was already there.
        EXPECT_EQ(engine.status().loads, 1u);
    }
}

TEST(LocalWhisperEngine, AnotherFileReplacesTheLoadedModel)
{
    stt::LocalWhisperEngine engine(1h, 2);
    ASSERT_TRUE(engine.load(model_file("tiny.en")).has_value());
    ASSERT_TRUE(engine.load(model_file("base.en")).has_value());
    auto const status = engine.status();
    EXPECT_EQ(status.model, model_file("base.en"));
    // The counter adds up over the engine's life and does not tell how many models are held: after
    // the second file it is 2, while the status names only that file.
    EXPECT_EQ(status.loads, 2u);
}

TEST(LocalWhisperEngine, RefusesFilesThatAreNotModelsAndKeepsNothingLoaded)
{
    test::TempDir dir;
    auto const wav = dir / "speech.wav";
    std::ofstream(wav, std::ios::binary) << "RIFF\x24\0\0\0WAVEfmt ";
    // The head of a real model: magic, hyper-parameters, filters, part of the vocabulary.
    auto const truncated = dir / "truncated.bin";
    {
        std::ifstream in(model_file("tiny.en"), std::ios::binary);
        // One mebibyte, filled with zeros first so that read has room to write into. The string is
        // written out whole, zero bytes included.
        std::string head(1 << 20, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        std::ofstream(truncated, std::ios::binary) << head;
    }
    struct Case {
        std::filesystem::path file;
        std::string says;
    };
    // Each case pairs a path with the phrase its error must contain. The last path is empty, which
    // has to be told apart from a file that is absent.
    Case const cases[] {
        {dir / "absent.bin", "cannot be read"},
        {wav, "is not a whisper.cpp model"},
        {truncated, "is not a whisper.cpp model"},
        {{}, "no model file is chosen"},
    };
    stt::LocalWhisperEngine engine(1h, 2);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto loaded = engine.load(c.file);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), AppError::Kind::Config);
        EXPECT_NE(loaded.error().display().find(c.says), std::string::npos) << loaded.error().display();
        // One engine goes through all the cases, so this also shows that a refusal leaves no
        // half-loaded model behind for the next one.
        EXPECT_FALSE(engine.status().loaded);
    }
}

namespace {

// Reads the whole file unchanged, which needs the binary mode. A file that cannot be opened gives
// an empty string rather than an error.
std::string read_bytes(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the four bytes instead of casting the pointer, since an offset in the file need not be
// aligned for an integer. The order is the machine's own, and the caller must make sure that four
// bytes follow the offset.
std::int32_t get_i32(std::string const& bytes, std::size_t at)
{
    std::int32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Packs the values back to back, four bytes each in the machine's order: three values give 12
// bytes. The cases below build broken tensor headers with it.
std::string i32s(std::initializer_list<std::int32_t> values)
{
    std::string out;
    for (auto value : values)
        out.append(reinterpret_cast<char const*>(&value), 4);
    return out;
}

// Overwrites four bytes in place. The length stays the same, so every offset worked out for the
// sound file still holds afterwards.
void put_i32(std::string& bytes, std::size_t at, std::int32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// Where the tensors of a legacy ggml whisper file start: after the magic, 11 hyper-parameters,
// the mel filters and the vocabulary.
std::size_t tensors_offset(std::string const& bytes)
{
    // The header ends at byte 48. With 80 x 201 filters the two sizes and the 64320 bytes of
    // floats follow, so the word count is at 48 + 8 + 64320 = 64376.
    std::size_t at = 4 + 11 * 4;
    auto const mels = get_i32(bytes, at);
    auto const bins = get_i32(bytes, at + 4);
    at += 8 + std::size_t(mels) * std::size_t(bins) * 4;
    auto const words = get_i32(bytes, at);
    at += 4;
    // Each word is a length and then that many bytes, so the words can only be walked one by one.
    // Nothing is checked against the end of the data: pass only a sound model.
    for (std::int32_t i = 0; i < words; ++i)
        at += 4 + std::size_t(get_i32(bytes, at));
    return at;
}

}

TEST(LocalWhisperEngine, DamagedOrHostileModelFilesAreRefusedBeforeWhisperCppReadsThem)
{
    // Every file is the sound tiny.en model with one thing changed; whisper.cpp itself crashes
    // on the first two (a write past its shape array, an abort on a 137 GB allocation) and takes
    // the cut ones for a model that then recognises nothing.
    auto const good = read_bytes(model_file("tiny.en"));
    auto const tensors = tensors_offset(good);
    // Everything before the first tensor. Cases that append a made-up tensor header to it have
    // that header read as tensor 0.
    auto const head = good.substr(0, tensors);
    // The length of the vocabulary's first word: after the header, the 80 x 201 filters and the word count.
    std::size_t const first_word = 4 + 44 + 8 + 80 * 201 * 4 + 4;
    // A copy of the sound file with one integer replaced. Hyper-parameter n is at 4 + n * 4:
    // offset 4 holds the vocabulary size, 20 a layer count and 44 the weight type, while 48 holds
    // the number of filter rows.
    auto patched = [&](std::size_t at, std::int32_t value) {
        auto bytes = good;
        put_i32(bytes, at, value);
        return bytes;
    };
    struct Case {
        char const* name;
        std::string bytes;
        std::string says;
    };
    // A tensor header is the dimension count, the name length, the type, one integer for each
    // dimension and then the name: {2, 28, 99, 384, 448} claims two dimensions, a name of 28 bytes
    // and type 99. Tensors are numbered from 0 in the messages, so tensor 166 is the last of 167.
    std::vector<Case> const cases {
        {"a tensor of 64 dimensions", head + i32s({64, 28, 0}) + std::string(64 * 4, '\x01') + "decoder.positional_embedding",
            "tensor 0 claims 64 dimensions"},
        {"ten million layers", patched(4 + 4 * 4, 10'000'000), "its layer counts 10000000 and 4"},
        {"a negative tensor name length", head + i32s({1, -1, 0, 384}), "the name of tensor 0 claims -1 bytes"},
        {"a mel filter bank of -1 rows", patched(4 + 44, -1), "its mel filters are -1 x 201"},
        {"an unknown file type", patched(4 + 10 * 4, 4), "its weight type 4 is not one whisper.cpp knows"},
        {"an unknown tensor type", head + i32s({2, 28, 99, 384, 448}) + "decoder.positional_embedding", "tensor 0 has the unknown type 99"},
        {"a word of 2 GB", patched(first_word, 0x7fffffff), "word 0 of its vocabulary claims 2147483647 bytes"},
        {"a vocabulary that is not Whisper's", patched(4, 1000), "its vocabulary size 1000"},
        {"cut after the vocabulary", head, "it holds 0 tensors where its layer counts call for 167"},
        {"the last tensor cut short", good.substr(0, good.size() - 1000), "the file ends inside tensor 166 (encoder.ln_post.bias)"},
        {"a byte too many", good + "x", "it holds more than the 167 tensors"},
        {"cut inside the vocabulary", good.substr(0, 300'000), "the file ends inside its vocabulary"},
    };
    test::TempDir dir;
    stt::LocalWhisperEngine engine(1h, 2);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = dir / "model.bin";
        // The stream is a temporary and closes at the end of this statement, so the bytes are all
        // written before load opens the file. Truncating matters because the cases share one path
        // and differ in length.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        auto loaded = engine.load(file);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), AppError::Kind::Config);
        // The reason must follow the common prefix directly, so a file refused for another reason
        // than the one it was built for fails the test.
        EXPECT_NE(loaded.error().display().find("is not a whisper.cpp model: " + c.says), std::string::npos) << loaded.error().display();
        EXPECT_FALSE(engine.status().loaded);
        // A refused file does not count as a load.
        EXPECT_EQ(engine.status().loads, 0u);
    }
    // The sound file still loads after all of them.
    auto const file = dir / "model.bin";
    // The same path that was refused in every round above, so a refusal must not be remembered for
    // the path.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
    auto loaded = engine.load(file);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
}

TEST(LocalWhisperEngine, NamesTheProcessorFeaturesTheBuildNeedsAndTheMachineLacks)
{
    auto const all = [](std::string_view) { return true; };
    // The predicate answers for the processor, so a machine without AVX2 and BMI2 can be played on
    // any machine.
    auto const old_cpu = [](std::string_view feature) { return feature != "avx2" && feature != "bmi2"; };
    EXPECT_EQ(stt::missing_cpu_features(all), "");
#if defined(SAYO_WHISPER_AVX2)
    // Only the lacking ones are named, in a fixed order with a comma between them: two of the four
    // that the next check lists.
    EXPECT_EQ(stt::missing_cpu_features(old_cpu), "AVX2, BMI2");
    EXPECT_EQ(stt::missing_cpu_features([](std::string_view) { return false; }), "AVX2, FMA, F16C, BMI2");
    // This machine runs the tests, so it has them all.
    EXPECT_TRUE(stt::local_whisper_available());
#else
    // A build without AVX2 needs none of these features, so the same old processor lacks nothing.
    EXPECT_EQ(stt::missing_cpu_features(old_cpu), "");
#endif
}

TEST(LocalWhisperEngine, LanguagesMapToWhisperAndUnknownOnesAreRefused)
{
    stt::LocalWhisperEngine engine(1h, 2);
    auto const multilingual = model_file("tiny");
    auto const samples = tone(1.0);
    struct Case {
        std::filesystem::path model;
        std::optional<std::string> language;
        bool ok;
    };
    // The file travels with each case, so the last one also makes the engine change from the
    // multilingual model to the English one.
    Case const cases[] {
        {multilingual, std::nullopt, true},  // "multi": detected
        {multilingual, "ru", true},
        {multilingual, "xx", false},
        {model_file("tiny.en"), "ru", true}, // an English-only model transcribes English
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.language.value_or("auto"));
        // There is no load call before this: transcribe brings in the file it is given. Only the
        // language decides the outcome, as the samples are the same in every case.
        auto text = engine.transcribe(c.model, {samples, c.language, {}, nullptr, 0});
        EXPECT_EQ(text.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_NE(text.error().display().find("does not know the language xx"), std::string::npos) << text.error().display();
        }
    }
}

TEST(LocalWhisperEngine, AnAbortStopsTheRunningModel)
{
    stt::LocalWhisperEngine engine(1h, 2);
    auto const file = model_file("tiny.en");
    ASSERT_TRUE(engine.load(file).has_value());
    auto const samples = tone(30.0);
    std::atomic<bool> abort {false};
    stt::LocalTranscribeStats stats;
    std::expected<std::string, AppError> result;
    // transcribe blocks until the model is done, so it needs its own thread for the flag to be set
    // meanwhile. It writes result and stats, which may be read only after the join.
    std::thread run([&] { result = engine.transcribe(file, {samples, std::string("en"), {}, &abort, 0}, &stats); });
    // Without this wait the flag could be set before the model starts, and the test would show a
    // refused start instead of a stopped run.
    ASSERT_TRUE(eventually([&] { return engine.busy(); }));
    abort = true;
    run.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("aborted"), std::string::npos);
    // whisper.cpp itself saw the flag and stopped, rather than running to the end of the audio.
    EXPECT_TRUE(stats.stopped_on_abort);
    EXPECT_FALSE(engine.busy());
    // The model stays usable.
    abort = false;
    EXPECT_TRUE(engine.transcribe(file, {tone(1.0), std::string("en"), {}, &abort, 0}).has_value());
}

TEST(LocalWhisperEngine, AnIdleModelIsUnloadedAndLoadsAgainOnUse)
{
    stt::LocalWhisperEngine engine(200ms, 2);
    auto const file = model_file("tiny.en");
    ASSERT_TRUE(engine.load(file).has_value());
    // The unload happens in the background some time after the 200 ms, so the state is polled
    // rather than checked after a fixed sleep.
    ASSERT_TRUE(eventually([&] { return !engine.status().loaded; }));
    auto status = engine.status();
    EXPECT_EQ(status.idle_unloads, 1u);
    EXPECT_EQ(status.memory_bytes, 0u);
    EXPECT_TRUE(status.model.empty());

    // A long idle time keeps it; shortening it to nothing unloads it.
    engine.set_idle_unload(1h);
    ASSERT_TRUE(engine.transcribe(file, {tone(1.0), std::string("en"), {}, nullptr, 0}).has_value());
    // The unload did not reset the counter: the first load and the one transcribe made by itself
    // give 2.
    EXPECT_EQ(engine.status().loads, 2u);
    EXPECT_TRUE(engine.status().loaded);
    engine.set_idle_unload(0ms);
    ASSERT_TRUE(eventually([&] { return !engine.status().loaded; }));
    EXPECT_EQ(engine.status().idle_unloads, 2u);
}

TEST(LocalWhisperProvider, RunsThroughTheProviderContractOnTheBlockingPool)
{
    asio::io_context io;
    // Without the guard run() would return as soon as it found nothing to do, and the coroutine
    // posted later would never start.
    auto work = asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    asio::thread_pool pool(2);
    auto engine = std::make_shared<stt::LocalWhisperEngine>(1h, 2);
    auto created = stt::create_stt_provider(stt::local_whisper_id, std::nullopt, std::nullopt,
        stt::LocalWhisperSetup {engine, model_file("tiny.en"), pool.get_executor()});
    ASSERT_TRUE(created.has_value());
    auto& provider = **created;
    EXPECT_EQ(provider.name(), "local-whisper");
    auto const pcm = pcm_tone(3.0);
    // The coroutine reaches its captures through the lambda object, which lives only to the end of
    // this statement, so it must not run on after run_coroutine returns.
    auto result = test::run_coroutine(io.get_executor(), [&]() -> asio::awaitable<std::expected<std::optional<std::string>, AppError>> {
        auto connecting = provider.connect(stt::SttConfig {.api_key = {}, .language = std::nullopt, .dictionary_words = {"Sayo", "Nolvik"}});
        if (auto connected = co_await std::move(connecting); !connected)
            co_return std::unexpected(connected.error());
        // 640 bytes are 320 samples or 20 ms, so the 96000 bytes go out as 150 chunks. The minimum
        // keeps a shorter last chunk inside the buffer.
        for (std::size_t offset = 0; offset < pcm.size(); offset += 640) {
            auto chunk = std::span(pcm).subspan(offset, std::min<std::size_t>(640, pcm.size() - offset));
            if (auto sent = co_await provider.send_audio(chunk); !sent)
                co_return std::unexpected(sent.error());
        }
        co_return co_await provider.finalize();
    }(), 120s);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // Nobody loaded the model beforehand: the provider had it loaded itself, and only once.
    EXPECT_EQ(engine->status().loads, 1u);
    // The guard goes first, since it keeps run() from returning; joining before that would wait
    // forever.
    work.reset();
    io_thread.join();
}

TEST(LocalWhisperProvider, AnAbortRacingFinalizeEndsItAndStopsTheModel)
{
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    asio::thread_pool pool(2);
    auto engine = std::make_shared<stt::LocalWhisperEngine>(1h, 2);
    // Loaded ahead, so the time for reading the file does not count into the race below.
    ASSERT_TRUE(engine->load(model_file("tiny.en")).has_value());
    stt::LocalWhisperProvider provider(engine, model_file("tiny.en"), pool.get_executor());
    auto const pcm = pcm_tone(30.0);
    auto won = test::run_coroutine(io.get_executor(), [&]() -> asio::awaitable<std::size_t> {
        auto connecting = provider.connect(stt::SttConfig {});
        co_await std::move(connecting);
        co_await provider.send_audio(pcm);
        // The abort fires once the model runs, as the pipeline's abort signal would.
        auto abort = [&]() -> asio::awaitable<void> {
            // Looks every 10 ms and gives the thread back in between. A plain loop would block the
            // only thread of the io_context, on which finalize has to make progress too.
            asio::steady_timer tick(co_await asio::this_coro::executor);
            while (!engine->busy()) {
                tick.expires_after(10ms);
                co_await tick.async_wait(asio::use_awaitable);
            }
        };
        auto finalizing = provider.finalize();
        // The first to complete wins and the other is cancelled, but the operator returns only
        // when both have ended. So finalize has to react to the cancellation, or the test runs
        // into its limit. Index 0 is the abort.
        auto raced = co_await (abort() || std::move(finalizing));
        co_return raced.index();
    }(), 120s);
    EXPECT_EQ(won, 0u);
    // The model was told to stop: it comes free without running the 30 s to the end.
    EXPECT_TRUE(eventually([&] { return !engine->busy(); }));
    work.reset();
    io_thread.join();
}

TEST(LocalWhisperProvider, RefusesWithoutAModelAndBeyondTheBufferLimit)
{
    auto missing = stt::create_stt_provider(stt::local_whisper_id, std::nullopt, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().display().find("no model file is chosen"), std::string::npos);

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    asio::thread_pool pool(1);
    // The path names no model, and none is needed: the test only fills the buffer and never
    // finalizes.
    stt::LocalWhisperProvider provider(std::make_shared<stt::LocalWhisperEngine>(1h, 1), "/nowhere.bin", pool.get_executor());
    std::vector<std::uint8_t> big(stt::LocalWhisperProvider::max_buffer_bytes);
    // The answers are returned and checked outside, because the ASSERT macros contain a plain
    // return, which a coroutine does not allow.
    auto results = test::run_coroutine(io.get_executor(), [&]() -> asio::awaitable<std::pair<bool, bool>> {
        auto connecting = provider.connect(stt::SttConfig {});
        co_await std::move(connecting);
        // Exactly the limit is still accepted; the single sample after it is what goes over.
        bool const first = (co_await provider.send_audio(big)).has_value();
        std::array<std::uint8_t, 2> more {};
        bool const second = (co_await provider.send_audio(more)).has_value();
        co_return std::pair {first, second};
    }());
    EXPECT_TRUE(results.first);
    // Once full, later chunks are refused too (the transcript never has a gap).
    EXPECT_FALSE(results.second);
    work.reset();
    io_thread.join();
}

TEST(LocalWhisperProvider, DictionaryWordsBecomeTheInitialPrompt)
{
    struct Case {
        std::vector<std::string> words;
        std::string prompt;
    };
    // Words are trimmed, empty ones are dropped, the rest is joined with a comma and a blank and
    // closed with a full stop. No words give an empty prompt, not a lone full stop.
    Case const cases[] {
        {{}, ""},
        {{"Sayo"}, "Sayo."},
        {{" Nolvik ", "", "GigaAM v3"}, "Nolvik, GigaAM v3."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(stt::initial_prompt_for(c.words), c.prompt);
}

TEST(LocalWhisperProvider, SamplesAreScaledFromSixteenBitPcm)
{
    // Four little-endian samples: 0, 0x7fff = 32767, 0x8000 = -32768 and 0x4000 = 16384. Dividing
    // by 32768 gives -1 exactly for the lowest value, while the highest stays just below 1.
    std::vector<std::uint8_t> const pcm {0x00, 0x00, 0xff, 0x7f, 0x00, 0x80, 0x00, 0x40};
    auto const samples = stt::pcm16_to_float(pcm);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_FLOAT_EQ(samples[1], 32767.0f / 32768.0f);
    EXPECT_EQ(samples[2], -1.0f);
    EXPECT_EQ(samples[3], 0.5f);
}

TEST(LocalWhisperCli, TranscribeTakesAModelFileLikeTheOtherProviders)
{
    test::TempDir dir;
    auto const wav = dir / "speech.wav";
    test::write_tone_wav(wav, 2000);
    std::map<std::string, std::string> const env {{"SAYO_DATA_DIR", (dir / "data").string()}};
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // An empty phrase is found in any text, so the successful case rests on its exit code and the
    // extra check below. The wav file serves twice, as the audio and as a file that is no model.
    std::vector<Case> const cases {
        {{"--provider", "local-whisper", "--model-file", model_file("tiny.en").string()}, 0, ""},
        {{"--provider", "local-whisper", "--model-file", (dir / "absent.bin").string()}, 1, "no such file"},
        {{"--provider", "local-whisper", "--model-file", wav.string()}, 1, "is not a whisper.cpp model"},
        {{"--provider", "local-whisper"}, 1, "no model file is chosen"},
        {{"--provider", "deepgram", "--model-file", model_file("tiny.en").string()}, 1, "--model-file applies to local-whisper only"},
    };
    for (auto const& c : cases) {
        std::vector<std::string> argv {SAYO_BINARY, "transcribe", wav.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The last argument tells the cases apart in a failure message: the model path, or the
        // provider's name where no file is given.
        SCOPED_TRACE(argv.back());
        auto const result = test::run_process(argv, env, 120s);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        // The reasons are looked for in the error stream, not in the output where a transcript
        // would go.
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        if (c.exit_code == 0) {
            EXPECT_NE(result.err.find("local speech model"), std::string::npos) << "the model was loaded: " << result.err;
        }
    }
}
