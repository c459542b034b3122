#include "app/headless_app.hpp"

#include "core/data_dir.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "platform/secret_store_factory.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"

#include <fmt/format.h>
#include <iostream>

namespace sayo::app {

void HeadlessApp::emit(std::string_view event, nlohmann::ordered_json const& payload)
{
    log().debug("event {} {}", event, payload.dump());
    if (m_sink)
        m_sink(event, payload);
}

std::expected<void, std::string> init_managed_state(ManagedState& state)
{
    auto dir = ensure_data_dir();
    if (!dir)
        return std::unexpected(dir.error());
    state.runtime = std::make_shared<Runtime>();
    state.http = std::make_shared<net::HttpClient>();
    state.stores = std::make_shared<storage::StoreService>(*dir);
    state.config = std::make_shared<storage::ConfigManager>(
        [stores = state.stores] { return stores->open(storage::settings_file_name); }, platform::make_secret_store());
    auto config = state.config->get();
    state.hotkey_mode = std::make_shared<storage::HotkeyModeCache>(config.hotkey_mode);
    state.close_to_tray = std::make_shared<storage::CloseToTrayCache>(config.close_to_tray);

    auto db_path = *dir / "sayo.db";
    auto history = storage::HistoryStore::open(db_path);
    if (!history)
        return std::unexpected(fmt::format("Failed to init history store: {}", history.error()));
    state.history = std::move(*history);
    auto dictionary = storage::DictionaryStore::open(db_path);
    if (!dictionary)
        return std::unexpected(fmt::format("Failed to init dictionary store: {}", dictionary.error()));
    state.dictionary = std::move(*dictionary);
    return {};
}

bool init_or_report(HeadlessApp& app)
{
    auto ready = init_managed_state(app.mutable_state());
    if (!ready)
        std::cerr << ready.error() << '\n';
    return ready.has_value();
}

}
