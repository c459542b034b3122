/*
 * Pins down the one-line outline that json_shape makes of a parsed JSON document: member names and
 * value types stay, while strings shrink to their length and long or deep parts are cut. One test
 * compares exact outlines, the other checks that a huge document still gives a short line.
 */
#include "llm/json_shape.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using sayo::llm::json_shape;

TEST(JsonShapeTest, KeepsTheStructureAndDropsEveryWord)
{
    struct Case {
        char const* what;
        std::string document;
        std::string shape;
    };
    std::string const long_key(60, 'k');
    std::string deep = "\"words\"";
    // Eight objects around one string: the outline opens six of them and shows the seventh as {…}.
    for (int i = 0; i < 8; ++i)
        deep = "{\"a\":" + deep + "}";
    Case const cases[] {
        {"scalars (members in name order, as the parser keeps them)", R"({"s":"secret words","i":-3,"u":7,"f":0.5,"b":true,"z":null})",
            R"({"b":true,"f":number,"i":number,"s":string(12),"u":number,"z":null})"},
        {"a top-level string", R"("only the user's words")", "string(21)"},
        {"long arrays show three elements and the count", R"({"a":["x","yy",[1,2],{"k":"v"},"rest"]})",
            R"({"a":[string(1),string(2),[number,number],…(+2)]})"},
        {"empty containers", R"({"o":{},"a":[]})", R"({"a":[],"o":{}})"},
        {"long member names are cut", "{\"" + long_key + "\":1}", "{\"" + std::string(40, 'k') + "…\":number}"},
        {"member names are quoted", R"({"a\"b\nc":1})", R"({"a\"b\nc":number})"},
        {"deep nesting stops at the sixth level", deep, R"({"a":{"a":{"a":{"a":{"a":{"a":{…}}}}}}})"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_shape(nlohmann::json::parse(c.document)), c.shape) << c.what;
}

TEST(JsonShapeTest, AHugeDocumentGivesABoundedLine)
{
    nlohmann::json document = nlohmann::json::object();
    for (int i = 0; i < 1000; ++i)
        document["member_" + std::to_string(i)] = "words of the dictation";
    auto const shape = json_shape(document);
    // The size is in bytes, and the closing … alone takes three of them in UTF-8.
    EXPECT_LE(shape.size(), 410u);
    EXPECT_TRUE(shape.ends_with("…")) << shape;
    EXPECT_EQ(shape.find("dictation"), std::string::npos) << shape;
}
