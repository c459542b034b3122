/*
 * Sorts a subcommand's words into positional words, option values and flags, and looks the options
 * up by name. Names keep their dashes throughout, so a caller asks for "--seconds", not "seconds".
 */
#include "cli/options.hpp"

#include <algorithm>

namespace sayo::cli {

std::optional<std::string> ParsedOptions::value(std::string_view name) const
{
    if (auto it = m_values.find(name); it != m_values.end())
        return it->second;
    return std::nullopt;
}

bool ParsedOptions::flag(std::string_view name) const
{
    return m_flags.contains(name);
}

std::expected<ParsedOptions, std::string> parse_options(Args args, std::span<Option const> options, std::size_t max_positional)
{
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto const arg = args[i];
        auto const option = std::ranges::find(options, arg, &Option::name);
        if (option != options.end()) {
            if (option->kind == Option::Kind::Flag) {
                parsed.m_flags.emplace(arg);
                continue;
            }
            if (i + 1 >= args.size())
                return std::unexpected(std::string(arg) + " needs a value");
            // The next word is taken whatever it looks like: `--translate --selected` stores
            // "--selected" as the value. The increment keeps the loop from reading it again.
            parsed.m_values[std::string(arg)] = std::string(args[++i]);
        } else if (arg.starts_with("--") || parsed.positional.size() >= max_positional) {
            return std::unexpected("unexpected argument: " + std::string(arg));
        } else {
            parsed.positional.emplace_back(arg);
        }
    }
    return parsed;
}

}
