#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sayo {

// The error value of the speech providers, the language-model client and the output layer.
// The variants and their display texts are part of what the user and the UI see.
class AppError {
public:
    // Malformed: the service answered, but not in a form we can read (not JSON, no transcript).
    enum class Kind : std::uint8_t { Network, Timeout, Api, Auth, Quota, LlmQuota, Output, Config, Malformed };

    // Where a network failure happened, so that the user is told what to check: a refused
    // connection (nothing listens there), a name that does not resolve, a failed TLS handshake
    // (a plain HTTP port, a bad certificate), or anything else (a reset, a broken-off answer).
    enum class Reach : std::uint8_t { Other, Refused, HostNotFound, Tls };

    static AppError network(std::string message, Reach reach = Reach::Other)
    {
        AppError e {Kind::Network, std::move(message)};
        e.m_reach = reach;
        return e;
    }
    static AppError timeout(std::chrono::nanoseconds after) { AppError e {Kind::Timeout, {}}; e.m_duration = after; return e; }
    static AppError api(std::uint16_t status, std::string message) { AppError e {Kind::Api, std::move(message)}; e.m_status = status; return e; }
    static AppError auth(std::string message) { return {Kind::Auth, std::move(message)}; }
    static AppError quota(std::string message) { return {Kind::Quota, std::move(message)}; }
    static AppError llm_quota(std::string message) { return {Kind::LlmQuota, std::move(message)}; }
    static AppError output(std::string message) { return {Kind::Output, std::move(message)}; }
    static AppError config(std::string message) { return {Kind::Config, std::move(message)}; }
    static AppError malformed(std::string message) { return {Kind::Malformed, std::move(message)}; }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    std::uint16_t status() const { return m_status; }
    std::chrono::nanoseconds duration() const { return m_duration; }
    // Network kind only; Other for every other kind.
    Reach reach() const { return m_reach; }

    // "Network error: …", "Timeout after 1.5s", "API error 401: …", …
    std::string display() const;

    bool operator==(AppError const&) const = default;

private:
    AppError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind;
    std::string m_message;
    std::uint16_t m_status {0};
    std::chrono::nanoseconds m_duration {0};
    Reach m_reach {Reach::Other};
};

}
