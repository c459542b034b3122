#pragma once

#include "storage/secret_store.hpp"

#include <filesystem>
#include <memory>

namespace sayo::platform {

// Whose keys a secret store holds: the entries of one data directory, so a second profile, a
// test or a script with its own data directory neither reads nor erases the user's keys.
struct SecretScope {
    std::filesystem::path data_dir;
    // The default data directory also takes over the entries written before keys were scoped.
    bool adopt_unscoped {false};
};

// This platform's secret store, entries kept under the application identifier and the scope.
std::shared_ptr<storage::SecretStore> make_secret_store(SecretScope scope);

}
