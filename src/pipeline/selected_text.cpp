#include "pipeline/selected_text.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

#include <chrono>
#include <fmt/format.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace sayo::pipeline {

namespace {

long long process_id()
{
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

}

std::string copy_sentinel()
{
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as 0, so pid 42 then gives a name ending in "_42_0__".
    return fmt::format("__sayo_nolvik_copy_sentinel_{}_{}__", process_id(), since_epoch < 0 ? 0 : since_epoch);
}

std::optional<std::string> capture_selected_text(platform::Desktop const& desktop)
{
    auto& clipboard = *desktop.clipboard;
    // Every form of what the user had copied (a picture, a list of files, formatted text), so
    // that exactly that comes back. What cannot be read whole is not borrowed at all.
    auto backup = clipboard.save(platform::ClipboardLimits {});
    if (!backup) {
        log().warn("Selected text capture skipped, the clipboard is left as it is: {}", backup.error());
        return std::nullopt;
    }
    auto const put_back = [&clipboard, &backup] {
        if (auto restored = clipboard.restore(std::move(*backup)); !restored)
            log().error("The clipboard could not be put back after the selected text capture: {}", restored.error());
    };
    auto const backup_forms = backup->items.size();
    auto const backup_bytes = backup->size();

    auto sentinel = copy_sentinel();
    if (auto set = clipboard.set_text(sentinel); !set) {
        // Without the sentinel a fresh copy cannot be told from what was there before.
        log().warn("Selected text capture skipped, the clipboard refused the sentinel: {}", set.error());
        put_back();
        return std::nullopt;
    }

    bool shortcut_sent = false;
    if (auto injector = desktop.input()) {
        auto& keys = **injector;
        if (keys.key(platform::Key::control(), platform::KeyDirection::Press)) {
            shortcut_sent = true;
            (void)keys.key(platform::Key::of(U'c'), platform::KeyDirection::Click);
        }
        (void)keys.key(platform::Key::control(), platform::KeyDirection::Release);
    }
    if (!shortcut_sent)
        log().debug("Selected text copy shortcut could not be sent");

    // The program handles the shortcut in its own time; give it that long to take the clipboard.
    desktop.pause(std::chrono::milliseconds(100));
    auto copied = clipboard.read_text();
    put_back();

    log().info("Selected text capture: backup_len={}, backup_forms={}, selected_len={}", backup_bytes, backup_forms, copied ? copied->size() : 0);
    if (copied && !text::trim(*copied).empty() && *copied != sentinel)
        return copied;
    log().debug("Selected text capture did not produce fresh clipboard text");
    return std::nullopt;
}

}
