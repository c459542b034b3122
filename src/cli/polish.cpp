/*
 * Sends one text to the configured language model and prints the polished or translated answer on
 * stdout. The command line is turned into checked arguments first; these are then combined with
 * the stored settings and dictionary words into one request. The request runs on the app's runtime
 * while the calling thread waits. With streaming on, the answer is printed piece by piece from a
 * callback; otherwise it is printed whole at the end.
 */
#include "app/headless_app.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "llm/chat_request.hpp"
#include "llm/openai_provider.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"

#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <iostream>

namespace sayo::cli {

namespace {

constexpr char const* usage
    = "usage: sayo polish TEXT [--app-type Email|Chat|Code|Document|General] [--translate LANG] [--selected TEXT] [--no-stream]\n";

std::optional<app_detector::AppType> parse_app_type(std::string_view name)
{
    using app_detector::AppType;
    // The match is exact, case included: "Email" is found, "email" gives nullopt and is reported
    // as an unknown app type.
    for (auto type : {AppType::Email, AppType::Chat, AppType::Code, AppType::Document, AppType::General}) {
        if (app_detector::app_type_name(type) == name)
            return type;
    }
    return std::nullopt;
}

struct PolishArgs {
    std::string text;
    app_detector::AppType app_type {app_detector::AppType::General};
    std::optional<std::string> translate_to;
    std::optional<std::string> selected;
    llm::Streaming streaming {llm::Streaming::On};
};

std::expected<PolishArgs, std::string> parse_args(Args args)
{
    static constexpr Option accepted[] {{"--app-type"}, {"--translate"}, {"--selected"}, {"--no-stream", Option::Kind::Flag}};
    auto options = parse_options(args, accepted, 1);
    if (!options)
        return std::unexpected(options.error());
    PolishArgs parsed;
    // Tracked apart from the text, because an empty TEXT given as "" is accepted while a missing
    // one is an error.
    bool const have_text = !options->positional.empty();
    if (have_text)
        parsed.text = options->positional[0];
    if (options->flag("--no-stream"))
        parsed.streaming = llm::Streaming::Off;
    if (auto name = options->value("--app-type")) {
        auto type = parse_app_type(*name);
        if (!type)
            return std::unexpected("unknown app type: " + *name);
        parsed.app_type = *type;
    }
    parsed.translate_to = options->value("--translate");
    parsed.selected = options->value("--selected");
    if (!have_text)
        return std::unexpected(std::string("TEXT is missing"));
    // The request is JSON, which carries only UTF-8 text.
    if (!text::is_valid_utf8(parsed.text))
        return std::unexpected(std::string("TEXT is not valid UTF-8"));
    if (parsed.selected && !text::is_valid_utf8(*parsed.selected))
        return std::unexpected(std::string("--selected is not valid UTF-8"));
    if (parsed.translate_to && !text::is_valid_utf8(*parsed.translate_to))
        return std::unexpected(std::string("--translate is not valid UTF-8"));
    return parsed;
}

}

int polish(Args args)
{
    auto parsed = parse_args(args);
    if (!parsed) {
        std::cerr << parsed.error() << '\n' << usage;
        return 1;
    }

    app::HeadlessApp app;
    if (!app::init_or_report(app))
        return 1;
    auto const& state = app.state();
    auto const config = state.config->get();

    std::vector<std::string> words;
    // A dictionary that cannot be read does not stop the command: the list stays empty and the
    // reason is logged.
    if (auto stored = state.dictionary->words())
        words = std::move(*stored);
    else
        log().warn("Dictionary unavailable, polishing without it: {}", stored.error());

    llm::LlmConfig llm_config {
        .api_key = config.llm_api_key,
        .model = config.llm_model,
        .base_url = config.llm_base_url,
    };
    // Without --translate the configured language still fills target_lang, but translate is false.
    // With `--translate fr` the option replaces the configured language and translate is true.
    llm::PolishRequest request {
        .text = parsed->text,
        .dictionary_words = std::move(words),
        .target_lang = parsed->translate_to.value_or(config.target_lang),
        .selected_text = parsed->selected,
        .translate = parsed->translate_to.has_value(),
        .app_type = parsed->app_type,
    };

    // Left empty for --no-stream; neither the settings nor the request carries the streaming
    // choice, so the empty callback is what tells the provider.
    llm::ChunkCallback on_chunk;
    if (parsed->streaming == llm::Streaming::On) {
        on_chunk = [](std::string_view piece) {
            std::fwrite(piece.data(), 1, piece.size(), stdout);
            std::fflush(stdout);
        };
    }

    llm::OpenAiProvider provider(state.http ? std::optional(*state.http) : std::nullopt);
    auto runtime = state.runtime;
    // Waiting with get() keeps this frame, and with it the provider, alive until the coroutine
    // that uses it has finished.
    auto answer = asio::co_spawn(runtime->executor(),
        provider.polish(std::move(llm_config), std::move(request), std::move(on_chunk)), asio::use_future)
                      .get();
    runtime->shutdown();
    if (!answer) {
        // Pieces streamed before a failure stay on stdout; the error goes to stderr after them.
        std::fflush(stdout);
        std::cerr << answer.error().display() << '\n';
        return 1;
    }
    // When streaming, the callback has already printed the answer, so writing it here would show
    // it twice; only the final newline is left to add.
    if (parsed->streaming == llm::Streaming::Off)
        std::fwrite(answer->data(), 1, answer->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}
