#pragma once

#include "platform/desktop.hpp"

#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sayo::test {

// A desktop that records every injected text, key, pause and clipboard call as one line
// ("text:Hi", "press:Shift", "click:v", "release:Control", "pause:5", "clipboard-set:Hi",
// "clipboard-read", "clipboard-save", "clipboard-restore:text/plain,image/png"), and fails
// wherever a test asks it to. The copy shortcut (a click of "c" while Control is down) puts
// `selection` on the clipboard when there is one, like a program with selected text would.
// The clipboard holds `clipboard` as its text form and `clipboard_forms` beside it (a picture).
class RecordingDesktop {
public:
    struct State {
        std::mutex mutex;
        std::vector<std::string> actions;
        std::optional<std::string> clipboard;
        std::vector<platform::ClipboardItem> clipboard_forms;
        std::optional<std::string> selection;
        bool control_down {false};
        std::optional<std::string> create_error;
        bool create_throws {false};
        // Fail the text call with this index (0 = first), or the first matching key action.
        std::optional<std::size_t> fail_text_at;
        // How far the failing text call got: its keys for these first bytes went out (and are
        // recorded as typed), and whether the keys after them may have arrived as well.
        platform::InjectedPart fail_text_part;
        std::optional<std::string> fail_key; // an action line, e.g. "click:Return"
        std::optional<std::string> clipboard_set_error;
        bool clipboard_unreadable {false};
        // The save fails with this (an owner that does not answer, a picture past the limits).
        std::optional<std::string> clipboard_save_error;
        std::optional<std::string> clipboard_restore_error;
        // Counts text calls over all injectors made from this State, refused ones included.
        std::size_t texts {0};

        // Takes no lock itself: the caller must already hold `mutex`, which is not recursive.
        void record(std::string line) { actions.push_back(std::move(line)); }
    };

    // Without a typing path, a Wayland desktop is one that takes no keys from us (the clipboard
    // only) and an X11 one types with XTest.
    platform::Desktop desktop(platform::SessionKind session = platform::SessionKind::X11,
        std::optional<platform::TypingPath> typing = std::nullopt) const
    {
        auto state = m_state;
        return platform::Desktop {
            .input = [state]() -> std::expected<std::unique_ptr<platform::InputInjector>, std::string> {
                std::lock_guard lock(state->mutex);
                if (state->create_throws)
                    throw std::runtime_error("injector thread died");
                if (state->create_error)
                    return std::unexpected(*state->create_error);
                return std::make_unique<Injector>(state);
            },
            .clipboard = std::make_shared<FakeClipboard>(state),
            .foreground = nullptr,
            .session = session,
            .typing = typing.value_or(session == platform::SessionKind::Wayland ? platform::TypingPath::Clipboard : platform::TypingPath::XTest),
            .pause = [state](std::chrono::milliseconds d) {
                std::lock_guard lock(state->mutex);
                state->record(fmt::format("pause:{}", d.count()));
            },
        };
    }

    State& state() const { return *m_state; }
    std::vector<std::string> actions() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->actions;
    }
    std::optional<std::string> clipboard() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->clipboard;
    }
    std::vector<platform::ClipboardItem> clipboard_forms() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->clipboard_forms;
    }

    static constexpr char const* text_target = "text/plain";

private:
    static std::string key_name(platform::Key key)
    {
        switch (key.kind) {
        case platform::Key::Kind::Shift: return "Shift";
        case platform::Key::Kind::Return: return "Return";
        case platform::Key::Kind::Control: return "Control";
        case platform::Key::Kind::Character: break;
        }
        // The character is narrowed to one char, so only single-byte characters give a readable
        // name, such as "v".
        return std::string(1, static_cast<char>(key.character));
    }

    class Injector final : public platform::InputInjector {
    public:
        explicit Injector(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::expected<void, std::string> text(std::string_view utf8) override
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->fail_text_at == m_state->texts++) {
                m_failed = m_state->fail_text_part;
                if (m_failed.sent > 0)
                    m_state->record("text:" + std::string(utf8.substr(0, m_failed.sent)));
                return std::unexpected("text refused");
            }
            m_state->record("text:" + std::string(utf8));
            return {};
        }

        platform::InjectedPart failed_part() const override { return m_failed; }

        std::expected<void, std::string> key(platform::Key key, platform::KeyDirection direction) override
        {
            std::lock_guard lock(m_state->mutex);
            auto name = key_name(key);
            auto line = (direction == platform::KeyDirection::Press ? "press:" : direction == platform::KeyDirection::Release ? "release:" : "click:") + name;
            if (m_state->fail_key == line)
                return std::unexpected("key refused");
            m_state->record(line);
            if (key.kind == platform::Key::Kind::Control)
                m_state->control_down = direction == platform::KeyDirection::Press;
            if (line == "click:c" && m_state->control_down && m_state->selection) {
                m_state->clipboard = m_state->selection;
                m_state->clipboard_forms.clear();
            }
            return {};
        }

    private:
        std::shared_ptr<State> m_state;
        platform::InjectedPart m_failed;
    };

    class FakeClipboard final : public platform::Clipboard {
    public:
        explicit FakeClipboard(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        std::optional<std::string> read_text() override
        {
            std::lock_guard lock(m_state->mutex);
            // Recorded before the failure check, so an unreadable clipboard still shows the
            // attempt. set_text does the opposite and records successful calls only.
            m_state->record("clipboard-read");
            if (m_state->clipboard_unreadable)
                return std::nullopt;
            // An empty optional here looks the same to the caller as an unreadable clipboard.
            return m_state->clipboard;
        }

        std::expected<void, std::string> set_text(std::string_view utf8) override
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->clipboard_set_error)
                return std::unexpected(*m_state->clipboard_set_error);
            m_state->record("clipboard-set:" + std::string(utf8));
            m_state->clipboard = std::string(utf8);
            m_state->clipboard_forms.clear();
            return {};
        }

        std::expected<platform::ClipboardContents, std::string> save(platform::ClipboardLimits const&) override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->record("clipboard-save");
            if (m_state->clipboard_save_error)
                return std::unexpected(*m_state->clipboard_save_error);
            platform::ClipboardContents contents;
            if (m_state->clipboard)
                contents.items.push_back({text_target, text_target, 8, {m_state->clipboard->begin(), m_state->clipboard->end()}});
            contents.items.insert(contents.items.end(), m_state->clipboard_forms.begin(), m_state->clipboard_forms.end());
            return contents;
        }

        std::expected<void, std::string> restore(platform::ClipboardContents contents) override
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->clipboard_restore_error)
                return std::unexpected(*m_state->clipboard_restore_error);
            std::string targets;
            m_state->clipboard.reset();
            m_state->clipboard_forms.clear();
            for (auto& item : contents.items) {
                targets += (targets.empty() ? "" : ",") + item.target;
                if (item.target == text_target)
                    m_state->clipboard = std::string(item.bytes.begin(), item.bytes.end());
                else
                    m_state->clipboard_forms.push_back(std::move(item));
            }
            m_state->record("clipboard-restore:" + targets);
            return {};
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}
