#pragma once

#include "storage/secret_store.hpp"

#include <memory>

namespace sayo::platform {

// This platform's secret store, entries kept under the application identifier.
std::shared_ptr<storage::SecretStore> make_secret_store();

}
