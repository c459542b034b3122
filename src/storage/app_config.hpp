#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace sayo::storage {

// All user settings, in the order they are declared, serialised and sent to the UI.
struct AppConfig {
    std::string stt_provider {"custom-whisper"};
    std::string stt_api_key;
    std::string stt_custom_api_key;
    std::string stt_language {"multi"};
    std::string stt_custom_preset {"custom"};
    std::string stt_custom_base_url;
    std::string stt_custom_model {"gigaam-v3"};
    std::string llm_provider {"openrouter"};
    std::string llm_api_key;
    std::string llm_model {"google/gemini-2.5-flash"};
    std::string llm_base_url;
    bool polish_enabled {false};
    bool translate_enabled {false};
    std::string target_lang {"en"};
    std::string hotkey {"Ctrl+/"};
    std::string hotkey_mode {"hold"};
    std::string output_mode {"keyboard"};
    bool selected_text_enabled {false};
    std::string theme {"system"};
    bool auto_start {false};
    bool close_to_tray {true};
    bool start_minimized {false};
    std::uint32_t max_recording_seconds {30};
    std::string ui_language {"ru"};
    bool capsule_auto_hide {false};

    // The default used for every key absent from a stored record.
    static AppConfig record_default();
    // What a fresh installation (or an unusable stored record) starts with.
    static AppConfig first_run();

    bool operator==(AppConfig const&) const = default;
};

// The 25 members in declaration order.
nlohmann::ordered_json to_json(AppConfig const& config);

// Strict decoding: absent keys take the record default, unknown keys are ignored, a key whose
// value has the wrong type (a negative, fractional or textual number, a null) fails the whole
// decode with a message naming the key.
std::expected<AppConfig, std::string> decode_app_config(nlohmann::ordered_json const& value);

// The first text field that is not valid UTF-8, as "invalid UTF-8 in `KEY`"; such a record
// cannot be written as JSON.
std::expected<void, std::string> check_utf8(AppConfig const& config);

// The speech model of the vendor cloud, which Services::vendor pins beside its base URL
// (net::endpoints::vendor_cloud_base_url()).
inline constexpr char const* vendor_cloud_model = "gigaam-v3";

// Whose speech and language services the user dictates with: the vendor's cloud preset with
// polishing, translation and the selected-text context held off, or the user's own choice.
enum class Services { vendor, own };

// Migrates the obsolete "cloud" language-model provider and, for Services::vendor, forces the
// pinned values (the speech preset and the three features held off). Services::own keeps the
// stored provider, custom preset/base URL/model and the three features as the user saved them.
void normalize(AppConfig& config, Services services = Services::vendor);

}
