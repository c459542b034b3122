// API keys in the Windows Credential Manager: one generic credential per key, named
// "com.nolvik.sayo/<settings field>" for the default data directory and
// "com.nolvik.sayo/<settings field>@<data directory, lower-cased>" for any other, persisted for
// the local machine's user profile (the same scope as the Secret Service's default collection on
// Linux).
// The default directory keeps the names used before keys were scoped, so nothing needs moving.
#include "core/data_dir.hpp"
#include "platform/secret_store_factory.hpp"
#include "platform/windows/wide_text.hpp"

#include <fmt/format.h>
#include <optional>
#include <windows.h>
#include <wincred.h>

namespace sayo::platform {

namespace {

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring target_name(std::string_view name, SecretScope const& scope)
{
    if (scope.adopt_unscoped)
        return widen(fmt::format("{}/{}", app_identifier, name));
    // The folder as UTF-16 from the path itself (its narrow form would go through the ANSI code
    // page), spelled as the single-instance lock spells it: one folder, one set of keys.
    return widen(fmt::format("{}/{}@", app_identifier, name)) + win32::folder_identity(scope.data_dir);
}

// How earlier versions spelled the folder (as given, with its case and any trailing separator):
// a key stored under it is still found, and moved to the name above.
std::optional<std::wstring> earlier_target_name(std::string_view name, SecretScope const& scope)
{
    if (scope.adopt_unscoped)
        return std::nullopt;
    auto earlier = widen(fmt::format("{}/{}@", app_identifier, name)) + std::filesystem::absolute(scope.data_dir).lexically_normal().wstring();
    if (earlier == target_name(name, scope))
        return std::nullopt;
    return earlier;
}

std::string last_error(std::string_view what)
{
    return fmt::format("{} failed: Windows error {}", what, GetLastError());
}

class CredentialStore final : public storage::SecretStore {
public:
    explicit CredentialStore(SecretScope scope) : m_scope(std::move(scope)) {}

    std::expected<std::optional<std::string>, std::string> get(std::string_view name) override
    {
        auto found = read(target_name(name, m_scope));
        if (!found || *found)
            return found;
        auto const earlier = earlier_target_name(name, m_scope);
        if (!earlier)
            return found;
        found = read(*earlier);
        if (found && *found) {
            // Moved to today's name; the earlier one goes only once the move has worked.
            if (set(name, **found))
                CredDeleteW(earlier->c_str(), CRED_TYPE_GENERIC, 0);
        }
        return found;
    }

    std::expected<void, std::string> set(std::string_view name, std::string_view secret) override
    {
        auto target = target_name(name, m_scope);
        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        // CredWriteW only reads the blob: the key is passed as it is, with no copy of it left behind.
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0))
            return std::unexpected(last_error("CredWriteW"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view name) override
    {
        auto target = target_name(name, m_scope);
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            return std::unexpected(last_error("CredDeleteW"));
        if (auto const earlier = earlier_target_name(name, m_scope))
            if (!CredDeleteW(earlier->c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
                return std::unexpected(last_error("CredDeleteW"));
        return {};
    }

private:
    static std::expected<std::optional<std::string>, std::string> read(std::wstring const& target)
    {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            if (GetLastError() == ERROR_NOT_FOUND)
                return std::optional<std::string> {};
            return std::unexpected(last_error("CredReadW"));
        }
        // The blob holds the key's UTF-8 bytes as written by set().
        std::string value(reinterpret_cast<char const*>(credential->CredentialBlob), credential->CredentialBlobSize);
        CredFree(credential);
        return std::optional<std::string> {std::move(value)};
    }

    SecretScope m_scope;
};

}

std::shared_ptr<storage::SecretStore> make_secret_store(SecretScope scope)
{
    return std::make_shared<CredentialStore>(std::move(scope));
}

}
