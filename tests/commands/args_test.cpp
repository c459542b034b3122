/*
 * Checks how command arguments are read from JSON and how commands are looked up by name. An
 * `Args` object joins a command name with a JSON value and is then asked for one key as a given
 * type; the result is either the value or an error text that names the key and the command. The
 * command table is tested apart from that, with near misses of a registered name.
 */
#include "commands/args.hpp"
#include "commands/command.hpp"

#include <gtest/gtest.h>

using namespace sayo::commands;

TEST(Args, NumbersMustBeWholeAndInRange)
{
    // The numbers sit on the borders: 4294967295 is the largest u32 and one more fits only i64,
    // while 9223372036854775808 is one above the largest i64. 3.0 is refused although its value is
    // whole, because JSON parsing makes it a float.
    struct Case {
        char const* json;
        bool u32_ok;
        bool i64_ok;
    } const cases[] = {
        {R"({"n": 0})", true, true},
        {R"({"n": 4294967295})", true, true},
        {R"({"n": 4294967296})", false, true},
        {R"({"n": -1})", false, true},
        {R"({"n": -9223372036854775808})", false, true},
        {R"({"n": 9223372036854775808})", false, false},
        {R"({"n": 2.5})", false, false},
        {R"({"n": 3.0})", false, false},
        {R"({"n": "3"})", false, false},
        {R"({"n": null})", false, false},
        {R"({})", false, false},
    };
    for (auto const& c : cases) {
        auto args = Json::parse(c.json);
        EXPECT_EQ(Args("cmd", args).u32("n").has_value(), c.u32_ok) << c.json;
        EXPECT_EQ(Args("cmd", args).i64("n").has_value(), c.i64_ok) << c.json;
    }
    auto refused = Args("get_history", Json::parse(R"({"limit": -1})")).u32("limit");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `limit` for command `get_history`: invalid value: -1, expected u32");
}

TEST(Args, TextOrNullMayBeOmittedButTextMayNot)
{
    auto omitted = Json::parse(R"({"word": "w"})");
    // The star removes the outer result and leaves the optional text. Omitted and null both
    // succeed with no text; the number 5 below makes the result itself fail.
    EXPECT_EQ(*Args("c", omitted).optional_text("pronunciation"), std::nullopt);
    EXPECT_EQ(*Args("c", Json::parse(R"({"pronunciation": null})")).optional_text("pronunciation"), std::nullopt);
    EXPECT_EQ(*Args("c", Json::parse(R"({"pronunciation": "p"})")).optional_text("pronunciation"), "p");
    EXPECT_FALSE(Args("c", Json::parse(R"({"pronunciation": 5})")).optional_text("pronunciation"));
    EXPECT_FALSE(Args("c", omitted).text("missing"));
    EXPECT_FALSE(Args("c", Json::parse(R"({"word": null})")).text("word"));
    // Arguments that are not an object give an error result, not an exception.
    EXPECT_FALSE(Args("c", Json::parse(R"([1])")).text("word"));
    EXPECT_FALSE(Args("c", Json::parse(R"({"enabled": "true"})")).boolean("enabled"));
}

TEST(CommandTable, LookupIsExact)
{
    EXPECT_NE(find_command("get_config"), nullptr);
    EXPECT_EQ(find_command("get_configs"), nullptr);
    EXPECT_EQ(find_command("Get_Config"), nullptr);
    EXPECT_EQ(find_command(""), nullptr);
    EXPECT_TRUE(find_command("abort_recording")->is_sync());
    EXPECT_FALSE(find_command("get_history")->is_sync());
}
