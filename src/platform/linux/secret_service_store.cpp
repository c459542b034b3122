// API keys in the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC…) via libsecret.
// Entries are found by three attributes: application = com.nolvik.sayo, key = the settings
// field, data_dir = the absolute path of the data directory they belong to. Entries from before
// the data directory was an attribute have only the first two; the default data directory takes
// them over on first read (copied to a scoped entry, then deleted), no other directory sees them.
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
            {"data_dir", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

struct GListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, GListDeleter>;

// One spelling per directory: "/x", "/x/" and a link to /x name the same entries.
std::string scope_path(std::filesystem::path const& dir)
{
    std::error_code error;
    auto path = std::filesystem::weakly_canonical(dir, error);
    if (error)
        path = std::filesystem::absolute(dir, error).lexically_normal();
    auto text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

class SecretServiceStore final : public storage::SecretStore {
public:
    explicit SecretServiceStore(SecretScope scope)
        : m_data_dir(scope_path(scope.data_dir))
        , m_adopt_unscoped(scope.adopt_unscoped)
        , m_cancellable(g_cancellable_new())
    {
    }
    ~SecretServiceStore() override { g_object_unref(m_cancellable); }
    SecretServiceStore(SecretServiceStore const&) = delete;
    SecretServiceStore& operator=(SecretServiceStore const&) = delete;

    void cancel_pending() override { g_cancellable_cancel(m_cancellable); }

    std::expected<std::optional<std::string>, std::string> get(std::string_view name) override
    {
        std::string key(name);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), m_cancellable, &error, "application", app_identifier, "key", key.c_str(), "data_dir",
            m_data_dir.c_str(), nullptr);
        if (error)
            return std::unexpected(take_error(error, "Secret Service lookup failed"));
        if (secret) {
            std::string value(secret);
            secret_password_free(secret);
            return std::optional<std::string> {std::move(value)};
        }
        if (!m_adopt_unscoped)
            return std::optional<std::string> {};
        return adopt_unscoped(key);
    }

    std::expected<void, std::string> set(std::string_view name, std::string_view secret) override
    {
        std::string key(name);
        std::string value(secret);
        auto label = fmt::format("Sayo {} ({})", key, m_data_dir);
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), m_cancellable, &error,
            "application", app_identifier, "key", key.c_str(), "data_dir", m_data_dir.c_str(), nullptr);
        if (!stored || error)
            return std::unexpected(take_error(error, "Secret Service store failed"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view name) override
    {
        std::string key(name);
        GError* error = nullptr;
        // With all three attributes given, only this data directory's entry matches.
        secret_password_clear_sync(schema(), m_cancellable, &error, "application", app_identifier, "key", key.c_str(), "data_dir", m_data_dir.c_str(),
            nullptr);
        if (error)
            return std::unexpected(take_error(error, "Secret Service clear failed"));
        if (m_adopt_unscoped) {
            // An old unscoped entry would otherwise come back at the next read.
            auto unscoped = unscoped_items(key);
            if (!unscoped)
                return std::unexpected(unscoped.error());
            return delete_items(*unscoped);
        }
        return {};
    }

private:
    // Entries of this application and field that carry no data directory.
    std::expected<std::vector<SecretItem*>, std::string> unscoped_items(std::string const& key)
    {
        GError* error = nullptr;
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        ItemList found(secret_password_search_sync(schema(), flags, m_cancellable, &error, "application", app_identifier, "key", key.c_str(), nullptr));
        if (error)
            return std::unexpected(take_error(error, "Secret Service search failed"));
        std::vector<SecretItem*> items;
        for (GList* l = found.get(); l != nullptr; l = l->next) {
            if (!SECRET_IS_ITEM(l->data))
                continue;
            GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
            bool scoped = attributes && g_hash_table_contains(attributes, "data_dir");
            if (attributes)
                g_hash_table_unref(attributes);
            if (!scoped)
                items.push_back(SECRET_ITEM(g_object_ref(l->data)));
        }
        return items;
    }

    std::expected<void, std::string> delete_items(std::vector<SecretItem*> const& items)
    {
        std::string failure;
        for (auto* item : items) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, m_cancellable, &error) && failure.empty())
                failure = take_error(error, "Secret Service delete failed");
            else if (error)
                g_error_free(error);
            g_object_unref(item);
        }
        if (!failure.empty())
            return std::unexpected(failure);
        return {};
    }

    std::expected<std::optional<std::string>, std::string> adopt_unscoped(std::string const& key)
    {
        auto items = unscoped_items(key);
        if (!items)
            return std::unexpected(items.error());
        std::optional<std::string> value;
        for (auto* item : *items) {
            SecretValue* secret = secret_item_get_secret(item);
            if (secret) {
                if (!value)
                    if (char const* text = secret_value_get_text(secret))
                        value = text;
                secret_value_unref(secret);
            }
        }
        if (!value) {
            for (auto* item : *items)
                g_object_unref(item);
            return std::optional<std::string> {};
        }
        // The old entries go only once the scoped copy is safely stored.
        if (auto stored = set(key, *value); !stored) {
            for (auto* item : *items)
                g_object_unref(item);
            return value;
        }
        (void)delete_items(*items);
        return value;
    }

    std::string m_data_dir;
    bool m_adopt_unscoped;
    // Cancelled when the program quits: a call waiting on a keyring's unlock prompt then fails
    // at once instead of holding up the exit.
    GCancellable* m_cancellable;
};

}

std::shared_ptr<storage::SecretStore> make_secret_store(SecretScope scope)
{
    return std::make_shared<SecretServiceStore>(std::move(scope));
}

}
