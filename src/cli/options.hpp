#pragma once

#include "cli/subcommands.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::cli {

// One `--name` a subcommand accepts: followed by a value, or a flag on its own.
struct Option {
    enum class Kind : std::uint8_t { Value, Flag };
    std::string_view name;
    Kind kind {Kind::Value};
};

// The words of a subcommand line: positional words in order, then what each option was given.
// A later `--name VALUE` replaces an earlier one.
class ParsedOptions {
public:
    std::vector<std::string> positional;

    std::optional<std::string> value(std::string_view name) const;
    bool flag(std::string_view name) const;

private:
    friend std::expected<ParsedOptions, std::string> parse_options(Args, std::span<Option const>, std::size_t);
    std::map<std::string, std::string, std::less<>> m_values;
    std::set<std::string, std::less<>> m_flags;
};

// Parses `args` against `options`, allowing at most `max_positional` positional words. The
// error says what is wrong: "--key needs a value", "unexpected argument: --bogus".
std::expected<ParsedOptions, std::string> parse_options(Args args, std::span<Option const> options, std::size_t max_positional);

}
