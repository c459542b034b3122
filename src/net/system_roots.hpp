#pragma once

#include <cstddef>

struct ssl_ctx_st;

namespace sayo::net {

// Adds the certificates the system trusts to an OpenSSL context where OpenSSL cannot find them
// itself (Windows); the number added.
std::size_t add_system_roots(ssl_ctx_st* context);

}
