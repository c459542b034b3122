#pragma once

#include "commands/command.hpp"
#include "storage/app_config.hpp"

#include <cstdint>
#include <optional>

namespace sayo::commands {

// Decoding of named arguments as the pages send them (lower camel case names). A missing or
// mistyped argument fails before the command runs; text-or-null arguments may be omitted.
class Args {
public:
    Args(std::string_view command, Json const& args) : m_command(command), m_args(args) {}

    std::expected<std::uint32_t, std::string> u32(std::string_view name) const;
    std::expected<std::int64_t, std::string> i64(std::string_view name) const;
    std::expected<bool, std::string> boolean(std::string_view name) const;
    std::expected<std::string, std::string> text(std::string_view name) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view name) const;
    std::expected<storage::AppConfig, std::string> config(std::string_view name) const;

private:
    std::expected<Json const*, std::string> required(std::string_view name) const;
    std::string invalid(std::string_view name, std::string_view why) const;

    std::string_view m_command;
    Json const& m_args;
};

// The managed object a command needs, or the error that says this process has none.
template<typename T>
std::expected<T*, std::string> managed(std::shared_ptr<T> const& state, std::string_view command, std::string_view what)
{
    if (!state)
        return std::unexpected(std::string(command) + " needs " + std::string(what) + ", which this process does not run");
    return state.get();
}

}
