/*
 * Feeds ChatStream raw event-stream bytes and checks what it passes to the callback, what it
 * accumulates and which state it ends in. The helpers build data lines and cut a stream into
 * blocks, so the same input can arrive whole or byte by byte. The tests also cover the end marker,
 * the limit on an unfinished line and the count of readable events, which tells a stream with no
 * events from one with events but no text.
 */
#include "llm/chat_stream.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace sayo::llm {
namespace {

// The pieces are kept as the callback received them, one entry per call, while content and
// reasoning are the texts the stream itself gathered.
struct Result {
    std::vector<std::string> pieces;
    std::string content;
    std::string reasoning;
};

// One ChatStream takes all the blocks, so a line left unfinished by one block has to be completed
// by the next.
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

// The text goes into the JSON as it stands, so a caller must escape quotes and line feeds itself.
// No line feed is added at the end, which lets each test choose the line ending or leave it out.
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
    // An event with empty content is expected to give no piece: content("") between "a" and "b"
    // leaves just those two.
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
        // Single bytes put a cut at every possible place, including between CR and LF and inside
        // the bytes of a multi-byte character.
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

TEST(ChatStream, DoneEndsTheStream)
{
    // Lines after [DONE] are never read, in the same block or in later ones: a service that
    // keeps the connection open after it must not hold the answer back.
    auto ended = feed_blocks({content("A") + "\ndata: [DONE]\n" + content("B") + "\n" + content("C") + "\n"});
    EXPECT_EQ(ended.content, "A");

    // Here "C" comes in a block of its own after the end, so the Done state has to outlast the
    // call that reached it.
    auto later = feed_blocks({content("A") + "\ndata: [DONE]\n" + content("B") + "\n", content("C") + "\n"});
    EXPECT_EQ(later.pieces, (std::vector<std::string> {"A"}));

    ChatStream stream;
    stream.feed(content("A") + "\n\n", [](std::string_view) {});
    EXPECT_EQ(stream.state(), ChatStream::State::Reading);
    stream.feed("data: [DONE]\n\n", [](std::string_view) {});
    EXPECT_EQ(stream.state(), ChatStream::State::Done);

    // Without the blank it is an ignored line; surrounding white space does not matter.
    auto trimmed = feed_blocks({"data:[DONE]\n" + content("A") + "\n data: [DONE] \r\n" + content("B") + "\n"});
    EXPECT_EQ(trimmed.content, "A");
}

TEST(ChatStream, ALineThatNeverEndsIsRefusedPastItsLimit)
{
    ChatStream stream;
    std::vector<std::string> pieces;
    stream.feed(content("a") + "\n", [&](std::string_view p) { pieces.emplace_back(p); });
    std::string const block(64 * 1024, 'x');
    stream.feed("data: ", [](std::string_view) {});
    // The six bytes of "data: " belong to the line too. With a limit of 1048576 bytes, sixteen
    // blocks of 65536 reach it exactly and those six go past it, so the refusal is due only with
    // the last block.
    for (std::size_t fed = 0; fed < ChatStream::max_line_bytes; fed += block.size()) {
        ASSERT_EQ(stream.state(), ChatStream::State::Reading) << "refused after " << fed << " bytes";
        stream.feed(block, [](std::string_view) {});
    }
    EXPECT_EQ(stream.state(), ChatStream::State::LineTooLong);
    EXPECT_EQ(pieces, std::vector<std::string> {"a"}) << "what came before stays";

    // A long line that ends is read like any other.
    ChatStream long_line;
    std::vector<std::string> got;
    // The JSON around the text adds only a few bytes, so this line stays well below the limit
    // although it is far longer than a usual event.
    long_line.feed(content(std::string(512 * 1024, 'y')) + "\n", [&](std::string_view p) { got.emplace_back(p); });
    EXPECT_EQ(long_line.state(), ChatStream::State::Reading);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 512u * 1024u);
}

TEST(ChatStream, CountsTheEventsItCouldRead)
{
    ChatStream stream;
    stream.feed(": keep-alive\ndata: ping\ndata:{\"choices\":[]}\n\n", [](std::string_view) {});
    EXPECT_EQ(stream.events(), 0u) << "nothing here is an event";
    stream.feed("data: {\"choices\":[]}\n" + content("a") + "\n", [](std::string_view) {});
    // The event with an empty choices array counts although it carries no text; being readable
    // JSON on a proper data line is enough.
    EXPECT_EQ(stream.events(), 2u);
}

}
}
