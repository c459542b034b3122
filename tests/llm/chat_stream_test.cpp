#include "llm/chat_stream.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace sayo::llm {
namespace {

struct Result {
    std::vector<std::string> pieces;
    std::string content;
    std::string reasoning;
};

Result feed_blocks(std::vector<std::string> const& blocks)
{
    ChatStream stream;
    Result r;
    for (auto const& block : blocks)
        stream.feed(block, [&](std::string_view piece) { r.pieces.emplace_back(piece); });
    r.content = stream.content();
    r.reasoning = stream.reasoning();
    return r;
}

std::vector<std::string> single_bytes(std::string const& s)
{
    std::vector<std::string> out;
    for (char c : s)
        out.emplace_back(1, c);
    return out;
}

std::string content(std::string_view text)
{
    return R"(data: {"choices":[{"delta":{"content":")" + std::string(text) + R"("}}]})";
}

TEST(ChatStream, LinesAreReadTheSameHoweverTheStreamIsCut)
{
    struct Case {
        char const* what;
        std::string stream;
        std::vector<std::string> pieces;
        std::string reasoning;
    };
    Case const cases[] {
        {"LF lines", content("Hel") + "\n\n" + content("lo") + "\n\n", {"Hel", "lo"}, ""},
        {"CR LF lines", content("Hel") + "\r\n\r\n" + content("lo") + "\r\n\r\n", {"Hel", "lo"}, ""},
        {"comments, events, keep-alives and other lines", ": keep-alive\nevent: message\nid: 7\n" + content("a")
                + "\ndata: not json\ndata: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":{\"content\":5}}]}\n"
                + content("") + "\n" + content("b") + "\n",
            {"a", "b"}, ""},
        {"data: without the blank", R"(data:{"choices":[{"delta":{"content":"x"}}]})" "\n", {}, ""},
        {"reasoning is kept apart",
            R"(data: {"choices":[{"delta":{"reasoning_content":"think "}}]})" "\n"
            R"(data: {"choices":[{"delta":{"reasoning_content":"more","content":"ok"}}]})" "\n",
            {"ok"}, "think more"},
        {"a last line without line feed is not read", content("a") + "\n" + content("b"), {"a"}, ""},
        {"escaped and multi-byte text", content(R"(line\n\"q\" é 中)") + "\n", {"line\n\"q\" é 中"}, ""},
    };
    for (auto const& c : cases) {
        for (auto const& blocks : {std::vector<std::string> {c.stream}, single_bytes(c.stream)}) {
            auto r = feed_blocks(blocks);
            EXPECT_EQ(r.pieces, c.pieces) << c.what << " in " << blocks.size() << " blocks";
            std::string joined;
            for (auto const& p : c.pieces)
                joined += p;
            EXPECT_EQ(r.content, joined) << c.what;
            EXPECT_EQ(r.reasoning, c.reasoning) << c.what;
        }
    }
}

TEST(ChatStream, DoneStopsTheBlockAndLaterBytesResumeIt)
{
    // Lines after [DONE] in the same block are left unread when nothing follows…
    auto ended = feed_blocks({content("A") + "\ndata: [DONE]\n" + content("B") + "\n" + content("C") + "\n"});
    EXPECT_EQ(ended.content, "A");

    // …and taken up again, together with the new bytes, when another block arrives.
    auto resumed = feed_blocks({content("A") + "\ndata: [DONE]\n" + content("B") + "\n", content("C") + "\n"});
    EXPECT_EQ(resumed.pieces, (std::vector<std::string> {"A", "B", "C"}));

    // Without the blank it is an ignored line; surrounding white space does not matter.
    auto trimmed = feed_blocks({"data:[DONE]\n" + content("A") + "\n data: [DONE] \r\n" + content("B") + "\n"});
    EXPECT_EQ(trimmed.content, "A");
}

}
}
