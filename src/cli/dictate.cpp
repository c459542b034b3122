// sayo dictate --audio FILE.wav [--output stdout|keyboard|clipboard]
//
// One whole dictation with a WAV file played in place of the microphone: the same
// PipelineHandle, start, then stop once the file has been played. Every event is one JSON line
// {"event":NAME,"payload":…} on stderr; with --output stdout the delivered text goes to stdout.
#include "app/headless_app.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/runtime.hpp"
#include "pipeline/audio_source.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "pipeline/selected_text.hpp"
#include "app_detector/detect.hpp"
#include "output/output_text.hpp"
#include "platform/desktop.hpp"
#include "platform/headless_ui.hpp"
#include "storage/config_manager.hpp"

#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <fmt/format.h>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

namespace sayo::cli {

namespace {

enum class OutputTarget { Configured, Stdout, Keyboard, Clipboard };

struct DictateOptions {
    std::string audio;
    OutputTarget output {OutputTarget::Configured};
};

std::expected<DictateOptions, std::string> parse(Args args)
{
    static constexpr Option accepted[] {{"--audio"}, {"--output"}};
    auto parsed = parse_options(args, accepted, 0);
    if (!parsed)
        return std::unexpected(parsed.error());
    DictateOptions options;
    options.audio = parsed->value("--audio").value_or("");
    if (auto output = parsed->value("--output")) {
        if (*output == "stdout")
            options.output = OutputTarget::Stdout;
        else if (*output == "keyboard")
            options.output = OutputTarget::Keyboard;
        else if (*output == "clipboard")
            options.output = OutputTarget::Clipboard;
        else
            return std::unexpected("--output takes stdout, keyboard or clipboard");
    }
    if (options.audio.empty())
        return std::unexpected("--audio FILE.wav is required");
    return options;
}

}

int dictate(Args args)
{
    auto options = parse(args);
    if (!options) {
        std::cerr << "sayo dictate: " << options.error() << "\nusage: sayo dictate --audio FILE.wav [--output stdout|keyboard|clipboard]\n";
        return 1;
    }

    // The end of the file is the moment a user would let go of the hotkey.
    std::promise<void> played;
    auto played_future = played.get_future();
    auto starter = pipeline::file_starter(path_from_utf8(options->audio), {.real_time = true, .on_end = [&played] { played.set_value(); }});
    if (!starter) {
        std::cerr << starter.error() << '\n';
        return 1;
    }

    std::mutex out_mutex;
    bool delivered = false;
    app::HeadlessApp app([&](std::string_view event, nlohmann::ordered_json const& payload) {
        nlohmann::ordered_json line {{"event", event}, {"payload", payload}};
        // One write for the whole line: log lines go to stderr from other threads, and a line
        // written in two parts could take one of them in between.
        auto text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
        std::lock_guard lock(out_mutex);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        if (event == "pipeline:target_app")
            delivered = true;
    });
    if (!app::init_or_report(app))
        return 1;
    auto& state = app.mutable_state();
    auto runtime = state.runtime;

    pipeline::PipelineServices services;
    std::unique_ptr<platform::UiThread> ui; // owns the clipboard while the process lives
    services.start_capture = std::move(*starter);
    if (options->output == OutputTarget::Stdout) {
        services.output_text = [&out_mutex](std::string text, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
            {
                std::lock_guard lock(out_mutex);
                std::cout << text << std::endl;
            }
            co_return output::Delivery {output::DeliveryMethod::Written, std::nullopt};
        };
    } else {
        auto started_ui = platform::start_headless_ui_thread();
        if (!started_ui) {
            std::cerr << "sayo dictate: no desktop to deliver the text to: " << started_ui.error() << '\n';
            return 1;
        }
        ui = std::move(*started_ui);
        auto desktop = platform::make_desktop(*ui);
        services.detect_target_app = [desktop] { return app_detector::detect_target_app(*desktop.foreground); };
        services.capture_selected_text = [desktop] { return pipeline::capture_selected_text(desktop); };
        if (desktop.prepare_input)
            services.prepare_typing = desktop.prepare_input;
        auto* pool = &runtime->blocking_pool();
        services.output_text = [pool, desktop](std::string text, storage::AppConfig config) {
            return output::output_text(*pool, desktop, std::move(text), std::move(config.output_mode));
        };
        if (options->output != OutputTarget::Configured) {
            std::string mode = options->output == OutputTarget::Keyboard ? "keyboard" : "clipboard";
            services.read_config = [manager = state.config, mode] {
                auto config = manager->get();
                config.output_mode = mode;
                return config;
            };
        }
    }
    state.pipeline = pipeline::PipelineHandle::create(app, state.http, runtime->executor(), runtime->blocking_pool(), std::move(services));

    auto pipeline = state.pipeline;
    asio::co_spawn(runtime->executor(), pipeline->start(), asio::use_future).get();
    if (pipeline->state() == pipeline::PipelineState::Recording) {
        played_future.wait();
        asio::co_spawn(runtime->executor(), pipeline->stop(), asio::use_future).get();
    }
    if (ui && delivered) {
        // A paste is answered by our GTK thread when the target asks for the clipboard, which
        // may be a moment after the key was sent: there is no clipboard manager to take over.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    state.pipeline.reset();
    pipeline.reset();
    runtime->shutdown();
    std::lock_guard lock(out_mutex);
    return delivered ? 0 : 1;
}

}
