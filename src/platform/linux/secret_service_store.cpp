// API keys in the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC…) via libsecret.
// Entries are found by two attributes: application = com.nolvik.sayo, key = the settings field.
#include "core/data_dir.hpp"
#include "platform/secret_store_factory.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace sayo::platform {

namespace {

SecretSchema const* schema()
{
    static SecretSchema const s {
        "com.nolvik.sayo.ApiKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Takes ownership of a GError and turns it into text.
std::string take_error(GError* error, std::string_view what)
{
    std::string text = fmt::format("{}: {}", what, error ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return text;
}

class SecretServiceStore final : public storage::SecretStore {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view name) override
    {
        std::string key(name);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "application", app_identifier, "key", key.c_str(), nullptr);
        if (error)
            return std::unexpected(take_error(error, "Secret Service lookup failed"));
        if (!secret)
            return std::optional<std::string> {};
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string> {std::move(value)};
    }

    std::expected<void, std::string> set(std::string_view name, std::string_view secret) override
    {
        std::string key(name);
        std::string value(secret);
        auto label = fmt::format("Sayo {}", key);
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
            "application", app_identifier, "key", key.c_str(), nullptr);
        if (!stored || error)
            return std::unexpected(take_error(error, "Secret Service store failed"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view name) override
    {
        std::string key(name);
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "application", app_identifier, "key", key.c_str(), nullptr);
        if (error)
            return std::unexpected(take_error(error, "Secret Service clear failed"));
        return {};
    }
};

}

std::shared_ptr<storage::SecretStore> make_secret_store()
{
    return std::make_shared<SecretServiceStore>();
}

}
