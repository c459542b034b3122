/*
 * Delivers one finished text by the configured route and reports the outcome through pipeline
 * events. Typing is used only in keyboard mode outside a Wayland session; Wayland gets a clipboard
 * copy, and a typing failure falls back to pasting the remainder. Both of these detours count as
 * success and emit a warning, while an error is returned only when the last route tried has
 * failed.
 */
#include "output/output_text.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "output/blocking.hpp"
#include "output/clipboard.hpp"
#include "output/keyboard.hpp"
#include "pipeline/events.hpp"
#include "pipeline/pipeline_handle.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace sayo::output {

namespace {

void warn(AppHandle& app, std::string code, std::optional<std::string> details)
{
    pipeline::emit_event(app, pipeline::event::warning, pipeline::PipelineErrorPayload {std::move(code), std::move(details)}.to_json());
}

}

asio::awaitable<std::expected<void, std::string>> output_text(AppHandle& app, pipeline::PipelineHandle& pipeline,
    asio::thread_pool& pool, platform::Desktop desktop, std::string text, storage::AppConfig config, std::string app_name)
{
    pipeline.set_state(pipeline::PipelineState::Outputting);

    // Any value other than "keyboard", even an unknown or empty one, selects pasting.
    if (config.output_mode != "keyboard") {
        auto paste = paste_text(pool, desktop, text);
        auto pasted = co_await std::move(paste);
        if (!pasted)
            co_return std::unexpected(pasted.error().display());
    } else if (desktop.session == platform::SessionKind::Wayland) {
        log().warn("Keyboard output is not available on Wayland, leaving the text on the clipboard");
        auto copy = copy_text(pool, desktop, text);
        auto copied = co_await std::move(copy);
        if (!copied)
            co_return std::unexpected(copied.error().display());
        warn(app, "output_wayland_unsupported", std::nullopt);
    } else {
        // Shared between this coroutine and the closure on the pool, so the progress can still be
        // read after the closure is gone, also when the work threw and came back as an error. If
        // "hello\nworld" fails in its second line, the count is 6 and the fallback pastes "world".
        // The clamp there keeps `substr` from throwing on an offset past the end.
        auto typed_bytes = std::make_shared<std::size_t>(0);
        // `text` is copied, not moved, because the fallback below still cuts the remainder from
        // it.
        auto type = on_blocking_pool(pool, [desktop, text, typed_bytes] { return type_text_now(desktop, text, *typed_bytes); });
        auto typed = co_await std::move(type);
        if (!typed) {
            auto const& k = typed.error();
            log().warn("Keyboard output failed: {}, falling back to clipboard", k.display());
            // What was typed stays in the target: paste only the rest, or it would appear twice.
            auto paste = paste_text(pool, desktop, text.substr(std::min(*typed_bytes, text.size())));
            auto pasted = co_await std::move(paste);
            if (!pasted)
                co_return std::unexpected(fmt::format("Both keyboard ({}) and clipboard ({}) output failed", k.display(), pasted.error().display()));
            log().info("Output fell back to clipboard");
            warn(app, "output_fallback_clipboard", k.display());
        }
    }

    // Reached only after a successful delivery, including the Wayland copy and the clipboard
    // fallback; each failure has returned before this event.
    pipeline::emit_event(app, pipeline::event::target_app, app_name);
    co_return std::expected<void, std::string> {};
}

}
