/*
 * Stands in for the application and writes down what it is told, so a test can check it
 * afterwards. Calls may come from several threads: one mutex guards the three records, and the
 * readers hand out copies rather than references. The managed state is a plain member outside that
 * lock.
 */
#pragma once

#include "core/app_handle.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sayo::test {

// An application handle that records every event, tooltip and tray refresh, in order.
class RecordingApp final : public AppHandle {
public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
        // The payload is compared too, and ordered_json keeps keys in insertion order, so the same
        // keys in another order make two events unequal.
        bool operator==(Event const&) const = default;
    };

    void emit(std::string_view event, nlohmann::ordered_json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload});
    }
    void set_tray_tooltip(std::string const& text) override
    {
        std::lock_guard lock(m_mutex);
        m_tooltips.push_back(text);
    }
    void refresh_tray_labels() override
    {
        std::lock_guard lock(m_mutex);
        ++m_tray_refreshes;
    }
    ManagedState const& state() const override { return m_state; }
    // The reference is used without m_mutex, so the caller has to keep other threads away while
    // changing it.
    ManagedState& mutable_state() { return m_state; }

    std::vector<Event> events() const { std::lock_guard lock(m_mutex); return m_events; }
    std::vector<Event> events_named(std::string_view name) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Event> out;
        for (auto const& e : m_events)
            if (e.name == name)
                out.push_back(e);
        return out;
    }
    std::vector<std::string> tooltips() const { std::lock_guard lock(m_mutex); return m_tooltips; }
    int tray_refreshes() const { std::lock_guard lock(m_mutex); return m_tray_refreshes; }
    // Forgets the records only; m_state keeps its contents.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        m_tooltips.clear();
        m_tray_refreshes = 0;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::string> m_tooltips;
    int m_tray_refreshes {0};
    ManagedState m_state;
};

}
