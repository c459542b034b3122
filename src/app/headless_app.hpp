#pragma once

#include "core/app_handle.hpp"

#include <cstdint>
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

// Whether a process cannot work without "sayo.db". Without it, a process that does not need it
// runs with no history and dictionary stores (a damaged database does not block `transcribe`).
enum class DatabaseUse : std::uint8_t { Required, Optional };

// Creates the runtime, the shared HTTP client and the stores every process shares: the data
// directory, the history and dictionary stores on "sayo.db", the settings store service,
// ConfigManager with its two caches. The databases open first, so a start that fails on them
// has not touched "settings.json" (reading it may move a damaged file aside or clear keys out
// of it). The errors are the start-up messages ("Failed to init history store: …"), with what
// to do when the database is damaged or the directory cannot be written.
std::expected<void, std::string> init_managed_state(ManagedState& state, DatabaseUse databases = DatabaseUse::Required);

// init_managed_state for a subcommand: the start-up message goes to stderr; false on failure.
bool init_or_report(HeadlessApp& app, DatabaseUse databases = DatabaseUse::Required);

}
