#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sayo::llm {

// Reads a streamed chat-completion answer (server-sent events) block by block, as the bytes
// arrive. Each complete line is looked at once: every byte is scanned for a line feed exactly
// one time, however the stream is cut into blocks, so the work is linear in the stream's size.
//
// Lines "data: {json}" carry choices[0].delta: "content" pieces are kept and handed to the
// caller at once, "reasoning_content" pieces are only kept. "data: [DONE]" stops the reading of
// the current block; lines after it wait for the next block (and are never read if none comes).
// Everything else — comments, "event:" lines, blank lines, "data:" without the blank, lines that
// are not JSON — is skipped.
class ChatStream {
public:
    // Feeds one block; `on_content` gets each non-empty content piece completed by it.
    template<typename F>
    void feed(std::string_view block, F&& on_content)
    {
        m_buffer.append(block);
        std::string_view piece;
        while (next_line(piece)) {
            if (!piece.empty())
                on_content(piece);
        }
    }

    std::string const& content() const { return m_content; }
    std::string const& reasoning() const { return m_reasoning; }

private:
    // Takes lines from the buffer until one yields a content piece (true, `piece` set) or until
    // the buffer holds no complete line or a "[DONE]" line was taken (false).
    bool next_line(std::string_view& piece);
    void handle_data(std::string_view json, std::string_view& piece);
    void compact();

    std::string m_buffer;
    std::size_t m_line_start {0}; // first byte of the line not yet taken
    std::size_t m_scanned {0};    // bytes before this were searched for a line feed already
    std::string m_content;
    std::string m_reasoning;
    std::size_t m_content_before_piece {0};
};

}
