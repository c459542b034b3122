#include "llm/chat_stream.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace sayo::llm {

namespace {

// choices[0].delta.<member> when it is a non-empty string.
std::string const* delta_text(nlohmann::json const& event, char const* member)
{
    if (!event.is_object())
        return nullptr;
    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty())
        return nullptr;
    auto const& first = (*choices)[0];
    if (!first.is_object())
        return nullptr;
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object())
        return nullptr;
    auto value = delta->find(member);
    if (value == delta->end() || !value->is_string())
        return nullptr;
    auto const& text = value->get_ref<std::string const&>();
    return text.empty() ? nullptr : &text;
}

}

bool ChatStream::next_line(std::string_view& piece)
{
    piece = {};
    auto line_feed = m_buffer.find('\n', m_scanned);
    if (line_feed == std::string::npos) {
        m_scanned = m_buffer.size();
        compact();
        if (m_buffer.size() > max_line_bytes)
            m_state = State::LineTooLong;
        return false;
    }
    std::string_view line(m_buffer.data() + m_line_start, line_feed - m_line_start);
    m_line_start = m_scanned = line_feed + 1;

    line = text::trim(line); // also drops the CR of CR LF endings
    if (line.size() < 6 || !line.starts_with("data: "))
        return true;
    if (line == "data: [DONE]") {
        m_state = State::Done;
        return false;
    }
    handle_data(line.substr(6), piece);
    return true;
}

void ChatStream::handle_data(std::string_view json, std::string_view& piece)
{
    auto event = nlohmann::json::parse(json, nullptr, false);
    if (event.is_discarded())
        return; // keep-alives and other non-JSON payloads
    ++m_events;
    if (auto const* content = delta_text(event, "content")) {
        auto const before = m_content.size();
        m_content += *content;
        piece = std::string_view(m_content).substr(before);
    }
    if (auto const* reasoning = delta_text(event, "reasoning_content"))
        m_reasoning += *reasoning;
}

void ChatStream::compact()
{
    // Only the unfinished last line is moved, and each of its bytes at most once: a line is
    // moved again only after a later line feed, which ends it.
    if (m_line_start == 0)
        return;
    m_buffer.erase(0, m_line_start);
    m_scanned -= m_line_start;
    m_line_start = 0;
}

}
