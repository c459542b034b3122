#pragma once

#include "core/app_handle.hpp"

#include <expected>
#include <functional>
#include <string>

namespace sayo::app {

// The application handle of a process without windows (the headless subcommands): events go to
// an optional sink, there is no tray.
class HeadlessApp final : public AppHandle {
public:
    using EventSink = std::function<void(std::string_view event, nlohmann::ordered_json const& payload)>;

    explicit HeadlessApp(EventSink sink = {}) : m_sink(std::move(sink)) {}

    void emit(std::string_view event, nlohmann::ordered_json const& payload) override;
    void set_tray_tooltip(std::string const&) override {}
    void refresh_tray_labels() override {}
    ManagedState const& state() const override { return m_state; }
    ManagedState& mutable_state() { return m_state; }

private:
    EventSink m_sink;
    ManagedState m_state;
};

// Creates the runtime, the shared HTTP client and the stores every process shares: the data directory, the settings
// store service, ConfigManager with its two caches, the history and dictionary stores on
// "sayo.db". The errors are the start-up messages ("Failed to init history store: …").
std::expected<void, std::string> init_managed_state(ManagedState& state);

// init_managed_state for a subcommand: the start-up message goes to stderr; false on failure.
bool init_or_report(HeadlessApp& app);

}
