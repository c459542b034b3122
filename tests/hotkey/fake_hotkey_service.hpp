#pragma once

#include "hotkey/hotkey_service.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace sayo::test {

// A shortcut service that records what is registered; combinations in `taken` are refused as
// another program's, those in `missing` as keys the keyboard lacks, and `unregister_failure`
// makes unregistering fail.
class FakeHotkeyService final : public hotkey::HotkeyService {
public:
    std::expected<void, hotkey::ShortcutRefusal> register_shortcut(hotkey::Shortcut const& shortcut) override
    {
        using Refusal = hotkey::ShortcutRefusal;
        std::lock_guard lock(m_mutex);
        if (std::find(taken.begin(), taken.end(), shortcut) != taken.end())
            return std::unexpected(Refusal {Refusal::Reason::Taken, hotkey::describe(shortcut) + " is already taken by another program"});
        if (std::find(missing.begin(), missing.end(), shortcut) != missing.end())
            return std::unexpected(Refusal {Refusal::Reason::Failed, "the keyboard has no " + std::string(hotkey::key_name(shortcut.key)) + " key"});
        m_registered.push_back(shortcut);
        return {};
    }
    std::expected<void, std::string> unregister_all() override
    {
        std::lock_guard lock(m_mutex);
        if (unregister_failure)
            return std::unexpected(*unregister_failure);
        m_registered.clear();
        return {};
    }
    std::vector<hotkey::Shortcut> registered() const
    {
        std::lock_guard lock(m_mutex);
        return m_registered;
    }

    std::vector<hotkey::Shortcut> taken;
    std::vector<hotkey::Shortcut> missing;
    std::optional<std::string> unregister_failure;

private:
    mutable std::mutex m_mutex;
    std::vector<hotkey::Shortcut> m_registered;
};

}
