#pragma once

#include "storage/secret_store.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sayo::storage {

// A secret store that is asked at most until it first fails. A keyring that is locked, missing
// or whose creation prompt the user cancelled would otherwise be asked again at every read and
// save, each time with its password prompt; after the first failure every call fails at once
// with that failure's text, for the rest of the run, and the keys stay in the settings file.
class RefusingSecretStore final : public SecretStore {
public:
    explicit RefusingSecretStore(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}

    std::expected<std::optional<std::string>, std::string> get(std::string_view name) override;
    std::expected<void, std::string> set(std::string_view name, std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view name) override;
    void cancel_pending() override;

    // The first failure's text, once there was one.
    std::optional<std::string> refusal() const;

private:
    std::optional<std::string> refused() const;
    void note(std::string const& error);

    std::shared_ptr<SecretStore> m_inner;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_refusal;
};

}
