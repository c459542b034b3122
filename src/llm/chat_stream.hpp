#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sayo::llm {

// Reads a streamed chat-completion answer (server-sent events) block by block, as the bytes
// arrive. Each complete line is looked at once: every byte is scanned for a line feed exactly
// one time, however the stream is cut into blocks, so the work is linear in the stream's size.
//
// Lines "data: {json}" carry choices[0].delta: "content" pieces are kept and handed to the
// caller at once, "reasoning_content" pieces are only kept. "data: [DONE]" ends the stream:
// nothing after it is read, and the caller stops reading the response (a service that keeps the
// connection open after it must not hold the answer back until the time limit).
// Everything else — comments, "event:" lines, blank lines, "data:" without the blank, lines that
// are not JSON — is skipped. A line longer than `max_line_bytes` ends the stream as broken.
class ChatStream {
public:
    static constexpr std::size_t max_line_bytes = 1 << 20;

    // Feeds one block; `on_content` gets each non-empty content piece completed by it.
    template<typename F>
    void feed(std::string_view block, F&& on_content)
    {
        if (m_state != State::Reading)
            return;
        m_buffer.append(block);
        std::string_view piece;
        while (next_line(piece)) {
            if (!piece.empty())
                on_content(piece);
        }
    }

    enum class State : std::uint8_t {
        Reading,
        Done,      // "data: [DONE]" arrived
        LineTooLong, // a line grew past max_line_bytes without ending
    };
    State state() const { return m_state; }

    std::string const& content() const { return m_content; }
    std::string const& reasoning() const { return m_reasoning; }
    // "data: " lines whose payload was JSON: zero means the service sent no event at all.
    std::size_t events() const { return m_events; }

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
    std::size_t m_events {0};
    State m_state {State::Reading};
};

}
