#include "commands/stt_commands.hpp"

#include "commands/args.hpp"
#include "core/utf8.hpp"
#include "net/http_client.hpp"
#include "pipeline/events.hpp"
#include "stt/connection_probe.hpp"

#include <fmt/format.h>

namespace sayo::commands {

namespace {

// Stops at the first bad argument. The two custom fields are optional, so leaving them out is not
// an error and the probe receives them as empty optionals.
std::expected<stt::ProbeArgs, std::string> decode_probe_args(std::string_view command, Json const& args)
{
    Args decode(command, args);
    auto api_key = decode.text("apiKey");
    if (!api_key)
        return std::unexpected(api_key.error());
    auto provider = decode.text("provider");
    if (!provider)
        return std::unexpected(provider.error());
    auto base_url = decode.optional_text("customBaseUrl");
    if (!base_url)
        return std::unexpected(base_url.error());
    auto model = decode.optional_text("customModel");
    if (!model)
        return std::unexpected(model.error());
    // Filled by position: the order is key, provider, base URL, model.
    return stt::ProbeArgs {std::move(*api_key), std::move(*provider), std::move(*base_url), std::move(*model)};
}

// The shared client of the process; a process that does not manage one (a headless
// subcommand) gets a client of default settings, which shares the process's connection pool.
net::HttpClient http_client(AppHandle const& app)
{
    // Handed out by value, so the probe gets a client object of its own whichever branch is taken.
    if (auto const& shared = app.state().http)
        return *shared;
    return net::HttpClient {};
}

}

boost::asio::awaitable<CommandResult> test_stt_connection_command(AppHandle& app, Json args)
{
    auto probe_args = decode_probe_args("test_stt_connection", args);
    if (!probe_args)
        co_return std::unexpected(probe_args.error());
    auto probing = stt::test_stt_connection(http_client(app), std::move(*probe_args));
    auto answer = co_await std::move(probing);
    if (!answer)
        co_return std::unexpected(answer.error());
    // A false from the probe is still a successful command; only a probe error takes the error
    // side.
    co_return Json(*answer);
}

boost::asio::awaitable<CommandResult> bench_stt_connection_command(AppHandle& app, Json args)
{
    auto probe_args = decode_probe_args("bench_stt_connection", args);
    if (!probe_args)
        co_return std::unexpected(probe_args.error());
    auto probing = stt::bench_stt_connection(http_client(app), std::move(*probe_args));
    auto answer = co_await std::move(probing);
    if (!answer)
        co_return std::unexpected(answer.error());
    // The measured time goes out as a plain JSON number.
    co_return Json(*answer);
}

boost::asio::awaitable<CommandResult> check_stt_connection_command(AppHandle& app, Json args)
{
    auto probe_args = decode_probe_args("check_stt_connection", args);
    if (!probe_args)
        co_return std::unexpected(probe_args.error());
    auto probing = stt::check_stt_connection(http_client(app), std::move(*probe_args));
    auto answer = co_await std::move(probing);
    if (answer)
        co_return Json {{"accepted", true}, {"code", nullptr}, {"details", nullptr}};
    auto const& error = answer.error();
    pipeline::PipelineErrorPayload failure;
    if (error.kind() == AppError::Kind::Auth)
        failure = pipeline::PipelineErrorPayload::stt_api_key_missing();
    else if (error.kind() == AppError::Kind::Config)
        failure = {"stt_not_configured", error.message()};
    else
        failure = pipeline::error_payload_from(error);
    // The details of an HTTP answer are its status and what the service said with it.
    std::optional<std::string> details = failure.details;
    if (error.kind() == AppError::Kind::Api)
        details = error.message().empty() ? fmt::format("HTTP {}", error.status()) : fmt::format("HTTP {}: {}", error.status(), error.message());
    Json reply {{"accepted", false}, {"code", failure.code}, {"details", nullptr}};
    if (details)
        reply["details"] = text::valid_utf8(*details);
    co_return reply;
}

}
