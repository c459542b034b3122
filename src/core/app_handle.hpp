#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sayo {

namespace storage {
class ConfigManager;
class HotkeyModeCache;
class CloseToTrayCache;
class HistoryStore;
class DictionaryStore;
class StoreService;
}
namespace pipeline {
class PipelineHandle;
}
namespace net {
class HttpClient;
}
namespace hotkey {
class HotkeyService;
class HotkeyStatusBoard;
}
namespace stt {
class LocalWhisperEngine;
}
class Runtime;

// The objects created once at start-up and kept for the life of the process. A null member is
// state this process does not manage (a headless subcommand has no pipeline, for instance).
struct ManagedState {
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<storage::StoreService> stores;
    std::shared_ptr<storage::ConfigManager> config;
    std::shared_ptr<storage::HotkeyModeCache> hotkey_mode;
    std::shared_ptr<storage::CloseToTrayCache> close_to_tray;
    std::shared_ptr<storage::HistoryStore> history;
    std::shared_ptr<storage::DictionaryStore> dictionary;
    std::shared_ptr<pipeline::PipelineHandle> pipeline;
    std::shared_ptr<net::HttpClient> http;
    // The global shortcut of the desktop application; null in headless processes.
    std::shared_ptr<hotkey::HotkeyService> hotkey;
    // What became of the shortcut's registration; null in headless processes.
    std::shared_ptr<hotkey::HotkeyStatusBoard> hotkey_status;
    // The local speech provider's model (loaded on first use, unloaded when idle).
    std::shared_ptr<stt::LocalWhisperEngine> local_whisper;
};

// The application as the platform-free code sees it: events to every window, the tray, and the
// managed state. The desktop shell implements it; tests use a recording fake.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends the event to all windows. Delivery failures are ignored by design.
    virtual void emit(std::string_view event, nlohmann::ordered_json const& payload) = 0;
    // Sets the tray icon's tooltip; does nothing when there is no tray.
    virtual void set_tray_tooltip(std::string const& text) = 0;
    // Relabels the tray menu from the stored settings and the pipeline state.
    virtual void refresh_tray_labels() = 0;

    virtual ManagedState const& state() const = 0;
};

}
