#include "core/app_error.hpp"

#include <fmt/format.h>

namespace sayo {

std::string AppError::display() const
{
    switch (m_kind) {
    case Kind::Network: return fmt::format("Network error: {}", m_message);
    case Kind::Timeout: return fmt::format("Timeout after {:.1f}s", std::chrono::duration<double>(m_duration).count());
    case Kind::Api: return fmt::format("API error {}: {}", m_status, m_message);
    case Kind::Auth: return fmt::format("Auth error: {}", m_message);
    case Kind::Quota: return fmt::format("Quota error: {}", m_message);
    case Kind::LlmQuota: return fmt::format("LLM quota error: {}", m_message);
    case Kind::Output: return fmt::format("Output error: {}", m_message);
    case Kind::Config: return fmt::format("Config error: {}", m_message);
    case Kind::Malformed: return fmt::format("Malformed answer: {}", m_message);
    }
    return m_message;
}

}
