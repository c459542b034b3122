/*
 * Turns the JSON object of named arguments into typed values for one command. The getters share
 * one lookup, and a value of the wrong kind comes back as an error that names both the argument
 * and the command. Nothing is coerced, so the string "3" is not a number and 1 is not a boolean.
 * An Args object only refers to the command name and the JSON, so both must outlive it.
 */
#include "commands/args.hpp"

#include <fmt/format.h>
#include <limits>

namespace sayo::commands {

std::string Args::invalid(std::string_view name, std::string_view why) const
{
    return fmt::format("invalid args `{}` for command `{}`: {}", name, m_command, why);
}

// The result points into the caller's JSON, not at a copy. A key that is present with the value
// null counts as found, and it is the getter's type check that then refuses it.
std::expected<Json const*, std::string> Args::required(std::string_view name) const
{
    if (!m_args.is_object())
        return std::unexpected(fmt::format("invalid args for command `{}`: expected an object of named arguments", m_command));
    auto it = m_args.find(name);
    if (it == m_args.end())
        return std::unexpected(invalid(name, fmt::format("command {} missing required key {}", m_command, name)));
    return &*it;
}

namespace {

// Whole numbers only: 2.5, -1 or "3" are refused, and so is anything outside [min, max].
std::expected<std::int64_t, std::string> whole_number(Json const& v, std::int64_t min, std::uint64_t max, std::string_view type)
{
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // A negative min is settled before the cast, which would turn -1 into 18446744073709551615
        // and refuse every ordinary number. For u32, 4294967296 is above the max of 4294967295 and
        // falls through to the error.
        if (n <= max && (min <= 0 || n >= static_cast<std::uint64_t>(min)))
            return static_cast<std::int64_t>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // Likewise a negative n skips the comparison with max, since as an unsigned value it would
        // look huge.
        if (n >= min && (n < 0 || static_cast<std::uint64_t>(n) <= max))
            return n;
    }
    return std::unexpected(fmt::format("invalid value: {}, expected {}", v.dump(), type));
}

}

std::expected<std::uint32_t, std::string> Args::u32(std::string_view name) const
{
    auto v = required(name);
    if (!v)
        return std::unexpected(v.error());
    auto n = whole_number(**v, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n)
        return std::unexpected(invalid(name, n.error()));
    return static_cast<std::uint32_t>(*n);
}

std::expected<std::int64_t, std::string> Args::i64(std::string_view name) const
{
    auto v = required(name);
    if (!v)
        return std::unexpected(v.error());
    // The upper bound also protects the signed conversion in whole_number: 9223372036854775808
    // fits an unsigned 64-bit value but is refused here instead of wrapping to a negative one.
    auto n = whole_number(**v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
    if (!n)
        return std::unexpected(invalid(name, n.error()));
    return *n;
}

std::expected<bool, std::string> Args::boolean(std::string_view name) const
{
    auto v = required(name);
    if (!v)
        return std::unexpected(v.error());
    if (!(*v)->is_boolean())
        return std::unexpected(invalid(name, fmt::format("invalid type: {}, expected a boolean", (*v)->type_name())));
    return (*v)->get<bool>();
}

std::expected<std::string, std::string> Args::text(std::string_view name) const
{
    auto v = required(name);
    if (!v)
        return std::unexpected(v.error());
    if (!(*v)->is_string())
        return std::unexpected(invalid(name, fmt::format("invalid type: {}, expected a string", (*v)->type_name())));
    return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view name) const
{
    // A missing key and an explicit null both give an empty optional, while "" stays a real value.
    // Arguments that are not an object skip this block, so that text() reports them.
    if (m_args.is_object()) {
        auto it = m_args.find(name);
        if (it == m_args.end() || it->is_null())
            return std::optional<std::string> {};
    }
    auto t = text(name);
    if (!t)
        return std::unexpected(t.error());
    return std::optional<std::string> {std::move(*t)};
}

std::expected<storage::AppConfig, std::string> Args::config(std::string_view name) const
{
    auto v = required(name);
    if (!v)
        return std::unexpected(v.error());
    auto decoded = storage::decode_app_config(**v);
    if (!decoded)
        return std::unexpected(invalid(name, decoded.error()));
    return decoded;
}

}
