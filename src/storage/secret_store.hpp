#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::storage {

// The platform's store for secrets (the Secret Service on Linux, the Credential Manager on
// Windows): one entry per API key, named after its settings field. Every call may block on IPC.
// An error means the store cannot be reached (no session bus, a locked or missing keyring).
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret, or nullopt when there is no entry.
    virtual std::expected<std::optional<std::string>, std::string> get(std::string_view name) = 0;
    virtual std::expected<void, std::string> set(std::string_view name, std::string_view secret) = 0;
    // Succeeds when there was no entry.
    virtual std::expected<void, std::string> remove(std::string_view name) = 0;
    // Makes the calls waiting now (say on a keyring's unlock prompt), and every later one, fail
    // at once. Called when the program quits.
    virtual void cancel_pending() {}
};

}
