/*
 * Turns the settings record into JSON and back, checks its text and adjusts it to the services in
 * use. Encoding, decoding and the UTF-8 check share one field visitor, so they agree on keys and
 * order. Decoding starts from the record default and overwrites only what the JSON holds.
 * normalize works on the fields directly and is not called by the decoder, so a caller must run it
 * on a decoded record.
 */
#include "storage/app_config.hpp"

#include "core/utf8.hpp"
#include "net/endpoints.hpp"

#include <fmt/format.h>
#include <limits>

namespace sayo::storage {

namespace {

// Visits every field with its JSON key, in declaration order.
template<typename Config, typename F>
void for_each_field(Config& c, F&& f)
{
    // These strings are the stored format: under a renamed key the saved value is ignored and the
    // default taken. A field missing from this list would be neither written, read nor checked.
    f("stt_provider", c.stt_provider);
    f("stt_api_key", c.stt_api_key);
    f("stt_custom_api_key", c.stt_custom_api_key);
    f("stt_language", c.stt_language);
    f("stt_custom_preset", c.stt_custom_preset);
    f("stt_custom_base_url", c.stt_custom_base_url);
    f("stt_custom_model", c.stt_custom_model);
    f("llm_provider", c.llm_provider);
    f("llm_api_key", c.llm_api_key);
    f("llm_model", c.llm_model);
    f("llm_base_url", c.llm_base_url);
    f("polish_enabled", c.polish_enabled);
    f("translate_enabled", c.translate_enabled);
    f("target_lang", c.target_lang);
    f("hotkey", c.hotkey);
    f("hotkey_mode", c.hotkey_mode);
    f("output_mode", c.output_mode);
    f("selected_text_enabled", c.selected_text_enabled);
    f("theme", c.theme);
    f("auto_start", c.auto_start);
    f("close_to_tray", c.close_to_tray);
    f("start_minimized", c.start_minimized);
    f("max_recording_seconds", c.max_recording_seconds);
    f("ui_language", c.ui_language);
    f("capsule_auto_hide", c.capsule_auto_hide);
}

// Repeats the initialiser of llm_model in the header; change both together, or migrated records
// get another model than fresh ones.
constexpr char const* default_llm_model = "google/gemini-2.5-flash";

}

AppConfig AppConfig::record_default()
{
    AppConfig c;
    // Both base URLs are empty in a plain AppConfig, so defaults have to come from here.
    c.stt_custom_base_url = net::endpoints::vendor_cloud_base_url();
    c.llm_base_url = net::endpoints::openrouter_base_url();
    return c;
}

AppConfig AppConfig::first_run()
{
    auto c = record_default();
    // The one difference from the record default: a stored object without this key decodes to
    // false.
    c.capsule_auto_hide = true;
    return c;
}

nlohmann::ordered_json to_json(AppConfig const& config)
{
    auto out = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order. Invalid UTF-8 passes here and throws only when the JSON
    // is dumped, hence check_utf8.
    for_each_field(config, [&](char const* key, auto const& value) { out[key] = value; });
    return out;
}

std::expected<AppConfig, std::string> decode_app_config(nlohmann::ordered_json const& value)
{
    // find() on a non-object returns end(), so without this test an array or null would decode as
    // a full set of defaults.
    if (!value.is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected the settings object", value.type_name()));
    auto config = AppConfig::record_default();
    std::string error;
    for_each_field(config, [&](char const* key, auto& field) {
        using T = std::decay_t<decltype(field)>;
        auto it = value.find(key);
        // The visitor cannot stop early, so fields after the first error are skipped and the
        // message names the first bad key.
        if (!error.empty() || it == value.end())
            return;
        if constexpr (std::is_same_v<T, std::string>) {
            if (it->is_string())
                field = it->template get<std::string>();
            else
                error = fmt::format("invalid type for `{}`: {}, expected a string", key, it->type_name());
        } else if constexpr (std::is_same_v<T, bool>) {
            if (it->is_boolean())
                field = it->template get<bool>();
            else
                error = fmt::format("invalid type for `{}`: {}, expected a boolean", key, it->type_name());
        } else {
            // Only a whole number from 0 to 2^32-1 fits: a negative, fractional or quoted number does not.
            bool fits = (it->is_number_unsigned() && it->template get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                || (it->is_number_integer() && !it->is_number_unsigned() && it->template get<std::int64_t>() >= 0
                    && it->template get<std::int64_t>() <= std::int64_t(std::numeric_limits<std::uint32_t>::max()));
            // The parser holds 30 as unsigned, while a value set from a C++ int is held as signed,
            // so both kinds are tested. 4294967295 passes; 4294967296 and 30.0 do not.
            if (fits)
                field = static_cast<std::uint32_t>(it->template get<std::uint64_t>());
            else
                error = fmt::format("invalid value for `{}`: {}, expected an unsigned 32-bit integer", key, it->dump());
        }
    });
    if (!error.empty())
        return std::unexpected(std::move(error));
    return config;
}

std::expected<void, std::string> check_utf8(AppConfig const& config)
{
    std::string error;
    for_each_field(config, [&](char const* key, auto const& field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>)
            if (error.empty() && !text::is_valid_utf8(field))
                error = fmt::format("invalid UTF-8 in `{}`", key);
    });
    if (!error.empty())
        return std::unexpected(std::move(error));
    return {};
}

void normalize(AppConfig& config, Services services)
{
    // Runs for both kinds of service. The rewritten provider no longer matches, so a model chosen
    // later is not reset by the next call.
    if (config.llm_provider == "cloud") {
        config.llm_provider = "openrouter";
        config.llm_base_url = net::endpoints::openrouter_base_url();
        config.llm_model = default_llm_model;
    }
    if (services == Services::own)
        return;
    // Overwrites the record passed in; a caller that needs the user's own values must copy them
    // first. API keys and the speech language are left alone.
    config.stt_provider = "custom-whisper";
    config.stt_custom_preset = "custom";
    config.stt_custom_base_url = net::endpoints::vendor_cloud_base_url();
    config.stt_custom_model = vendor_cloud_model;
    config.polish_enabled = false;
    config.translate_enabled = false;
    config.selected_text_enabled = false;
}

}
