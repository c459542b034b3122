#pragma once

#include "core/runtime.hpp"
#include "platform/desktop.hpp"
#include "storage/app_config.hpp"

#include <expected>
#include <string>

namespace sayo {
class AppHandle;
namespace pipeline {
class PipelineHandle;
}
}

namespace sayo::output {

// The pipeline's output step: sets Outputting, delivers `text` by typing ("output_mode" exactly
// "keyboard") or by pasting (anything else), falls back from typing to pasting with a
// "pipeline:warning", and announces "pipeline:target_app" with `app_name` once the text is in.
// On Wayland, where our synthesised keys reach nothing, keyboard mode leaves the text on the
// clipboard and warns "output_wayland_unsupported". The error is the text to report as
// "Output failed: {error}"; no event is sent for it here.
//
// A coroutine with by-value arguments: create the awaitable in a statement of its own, then
// co_await it (g++ 12 may destroy such arguments twice inside a co_await expression).
asio::awaitable<std::expected<void, std::string>> output_text(AppHandle& app, pipeline::PipelineHandle& pipeline,
    asio::thread_pool& pool, platform::Desktop desktop, std::string text, storage::AppConfig config, std::string app_name);

}
