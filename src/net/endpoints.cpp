/*
 * Turns each service origin into the base URL now in force, and traces a URL back to the
 * environment variable behind it by comparing it with the bases that resolve() gives.
 */
#include "net/endpoints.hpp"

#include "core/utf8.hpp"

#include <array>
#include <cstdlib>
#include <fmt/format.h>

namespace sayo::net::endpoints {

std::span<Origin const> all()
{
    // Static because the returned span points into it; override_note_for_url() finds only origins
    // listed here, and the first match wins.
    static constexpr std::array origins {vendor_cloud, openai, groq, siliconflow, zhipu, deepgram_ws, deepgram_api,
        assemblyai_ws, assemblyai_api, openrouter};
    return origins;
}

std::string resolve(Origin const& origin)
{
    std::string name(origin.env_var);
    char const* value = std::getenv(name.c_str());
    if (!value || !*value)
        return std::string(origin.default_value);
    std::string_view text(value);
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

std::string override_note(Origin const& origin)
{
    std::string name(origin.env_var);
    char const* value = std::getenv(name.c_str());
    if (!value || !*value)
        return {};
    return fmt::format(" ({}='{}')", name, text::quote_for_message(value));
}

std::string override_note_for_url(std::string_view url)
{
    for (auto const& origin : all()) {
        if (override_note(origin).empty())
            continue;
        if (auto base = resolve(origin); url.starts_with(base))
            return override_note(origin);
    }
    return {};
}

}
