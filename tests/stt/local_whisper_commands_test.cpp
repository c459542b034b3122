// The local speech provider's commands with a real runtime, settings file and engine: the limits
// of the settings, a download against a local server (cancelled at once, or by quitting), and the
// guard that keeps a model that took the last start down from being loaded at every start.

#include "commands/command.hpp"
#include "commands/local_whisper_commands.hpp"
#include "core/runtime.hpp"
#include "storage/config_manager.hpp"
#include "stt/local_whisper_engine.hpp"
#include "support/eventually.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cmath>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace sayo;
using namespace sayo::commands;
using namespace std::chrono_literals;

using test::eventually;

namespace {


class LocalWhisperCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = m_app.mutable_state();
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open(storage::settings_file_name); });
        s.local_whisper = std::make_shared<stt::LocalWhisperEngine>(1h, 2);
    }

    CommandResult call(std::string_view name, Json args = Json::object())
    {
        auto const* command = find_command(name);
        EXPECT_NE(command, nullptr) << name;
        return test::run_coroutine(m_app.state().runtime->executor(), run_command(*command, m_app, std::move(args)), 60s);
    }

    std::filesystem::path model(std::string const& kind)
    {
        auto const file = m_dir / ("ggml-" + kind + ".bin");
        auto const command = std::string("'") + SAYO_PYTHON + "' '" + SAYO_MAKE_GGML_MODEL + "' " + kind + " '" + file.string() + "'";
        if (!std::filesystem::exists(file) && std::system(command.c_str()) != 0)
            throw std::runtime_error("make_ggml_model.py failed for " + kind);
        return file;
    }

    // Makes the local provider the chosen one, with `model` loaded at start.
    void choose(std::filesystem::path const& model)
    {
        // The local provider is one of the user's own services.
        ASSERT_TRUE(m_app.state().config->set_own_services(true).has_value());
        auto config = m_app.state().config->get();
        config.stt_provider = "local-whisper";
        ASSERT_TRUE(m_app.state().config->update(config).has_value());
        ASSERT_TRUE(m_app.state().config->set_local_whisper({model.string(), 3600, true}).has_value());
    }

    std::filesystem::path marker() const { return m_dir / "local-model-loading"; }

    test::TempDir m_dir;
    test::RecordingApp m_app;
};

}

TEST_F(LocalWhisperCommands, AnIdleTimeTheSettingsCannotHoldIsRefusedAndNothingIsStored)
{
    struct Case {
        std::uint32_t seconds;
        bool ok;
    };
    for (auto const c : {Case {0, true}, Case {604'800, true}, Case {604'801, false}, Case {4'000'000'000u, false}}) {
        SCOPED_TRACE(c.seconds);
        auto const before = m_app.state().config->local_whisper();
        auto set = call("set_local_whisper", {{"model", ""}, {"idleUnloadSeconds", c.seconds}, {"loadAtStart", false}});
        ASSERT_EQ(set.has_value(), c.ok) << (set ? set->dump() : set.error());
        if (c.ok) {
            EXPECT_EQ(m_app.state().config->local_whisper().idle_unload_seconds, c.seconds);
        } else {
            EXPECT_NE(set.error().find("more than a week"), std::string::npos) << set.error();
            EXPECT_EQ(m_app.state().config->local_whisper(), before);
        }
    }
    // The manager refuses it as well, whoever calls it.
    auto stored = m_app.state().config->set_local_whisper({"", 604'801, false});
    ASSERT_FALSE(stored.has_value());
    EXPECT_NE(stored.error().find("more than a week"), std::string::npos);
}

TEST_F(LocalWhisperCommands, ACancelSentRightAfterTheDownloadCounts)
{
    test::HttpServer server;
    server.set_handler([](test::RecordedRequest const&) { return test::ScriptedResponse(200).chunk(std::string(2'000'000, 'x')); });
    setenv("SAYO_WHISPER_MODELS_URL", server.url("/m").c_str(), 1);
    auto const* download = find_command("download_local_model");
    auto const* cancel = find_command("cancel_local_model_download");
    ASSERT_TRUE(download && cancel);
    // As the bridge does: the async handler is called in message order, its task runs later; the
    // Cancel that came next is handled before the task starts.
    auto task = std::get<AsyncHandler>(download->handler)(m_app, {{"id", "tiny.en"}});
    ASSERT_TRUE(std::get<SyncHandler>(cancel->handler)(m_app, Json::object()).has_value());
    auto result = test::run_coroutine(m_app.state().runtime->executor(), std::move(task), 60s);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("the download was cancelled"), std::string::npos) << result.error();
    EXPECT_EQ(m_app.state().config->local_whisper().model, "") << "a cancelled download chooses nothing";

    // The next download is not cancelled by the old Cancel: it runs to the checksum (which this
    // server's bytes do not have).
    auto again = call("download_local_model", {{"id", "tiny.en"}});
    unsetenv("SAYO_WHISPER_MODELS_URL");
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("is not the model"), std::string::npos) << again.error();
}

TEST_F(LocalWhisperCommands, QuittingDuringADownloadDoesNotWaitForIt)
{
    // 4 KB every 100 ms: the 80 MB would take hours.
    test::HttpServer server;
    server.set_handler([piece = std::string(4096, 'x')](test::RecordedRequest const&) {
        test::ScriptedResponse response(200);
        for (int i = 0; i < 2000; ++i)
            response.chunk(piece, 100ms);
        return response.header("Content-Length", "77704715").framing(test::Framing::Close);
    });
    setenv("SAYO_WHISPER_MODELS_URL", server.url("/m").c_str(), 1);
    auto runtime = m_app.state().runtime;
    auto downloading = [this]() -> boost::asio::awaitable<void> {
        auto task = run_command(*find_command("download_local_model"), m_app, {{"id", "tiny.en"}});
        (void)co_await std::move(task);
    };
    boost::asio::co_spawn(runtime->executor(), downloading(), boost::asio::detached);
    auto const part = m_dir / "models" / "ggml-tiny.en.bin.part";
    std::error_code error;
    ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(part, error) > 0 && !error; }, 30s));
    auto quitting = std::async(std::launch::async, [&] { runtime->shutdown(); });
    // A hang guard: the download would hold the pool for hours.
    bool const quit = quitting.wait_for(30s) == std::future_status::ready;
    unsetenv("SAYO_WHISPER_MODELS_URL");
    ASSERT_TRUE(quit) << "the runtime's shutdown waits for the download";
    EXPECT_GT(std::filesystem::file_size(part, error), 0u) << "the part stays for a resume";
}

TEST_F(LocalWhisperCommands, AStartThatEndedInsideTheLoadIsNotRepeated)
{
    auto const chosen = model("tiny.en");
    auto& engine = *m_app.state().local_whisper;
    choose(chosen);

    // The last start died while loading this model: this one leaves it alone and says why.
    std::ofstream(marker()) << chosen.string();
    {
        test::LogCapture log;
        load_local_model_at_start(m_app.state());
        EXPECT_TRUE(eventually([&] {
            for (auto const& line : log.lines())
                if (line.find("is not loaded at start: the last start ended while loading it") != std::string::npos)
                    return true;
            return false;
        }));
        EXPECT_EQ(engine.status().loads, 0u);
        EXPECT_TRUE(std::filesystem::exists(marker()));
    }

    // A marker of another model (the user chose a new one since) does not hold this one back;
    // the marker lives exactly as long as the load. The engine is kept busy by a transcription so
    // that the load waits, and the marker can be seen while it does.
    std::ofstream(marker(), std::ios::trunc) << "/elsewhere/ggml-small.bin";
    auto const other = model("base.en");
    ASSERT_TRUE(engine.load(other).has_value());
    std::vector<float> samples(30 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(double(i) * 0.17));
    std::atomic<bool> abort {false};
    std::thread busy([&] { (void)engine.transcribe(other, {samples, std::string("en"), {}, &abort, 0}); });
    struct Release {
        std::atomic<bool>& abort;
        std::thread& busy;
        ~Release()
        {
            abort = true;
            if (busy.joinable())
                busy.join();
        }
    } release {abort, busy};
    ASSERT_TRUE(eventually([&] { return engine.busy(); }));
    load_local_model_at_start(m_app.state());
    auto const marked = [&] {
        std::ifstream in(marker());
        return std::string(std::istreambuf_iterator<char>(in), {}) == chosen.string();
    };
    ASSERT_TRUE(eventually(marked));
    EXPECT_NE(engine.status().model, chosen) << "not loaded yet: the engine is busy";
    abort = true;
    busy.join();
    ASSERT_TRUE(eventually([&] { return engine.status().model == chosen; }));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(marker()); }));

    // Loading by hand clears a marker left by a start.
    std::ofstream(marker()) << chosen.string();
    ASSERT_TRUE(call("load_local_model").has_value());
    EXPECT_FALSE(std::filesystem::exists(marker()));
}
