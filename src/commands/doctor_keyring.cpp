#include "commands/doctor_keyring.hpp"

#include <libsecret/secret.h>

namespace sayo::commands {

KeyringState keyring_state()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        KeyringState state {KeyringState::Kind::Absent, error ? error->message : "no Secret Service"};
        if (error)
            g_error_free(error);
        return state;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    KeyringState state {KeyringState::Kind::Unlocked, {}};
    if (error) {
        // The service answers but its default keyring cannot be looked up: it does not serve.
        state = {KeyringState::Kind::Absent, error->message};
        g_error_free(error);
    } else if (collection && secret_collection_get_locked(collection)) {
        state = {KeyringState::Kind::Locked, {}};
    }
    // No default keyring yet: the first key saved creates it, so the store is usable.
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return state;
}

}
