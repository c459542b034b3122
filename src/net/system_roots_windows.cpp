// OpenSSL has no certificate store of its own on Windows: the WebSocket client's TLS context gets
// the roots the system trusts, from the certificate store "ROOT".
#include "net/system_roots.hpp"

// wincrypt.h before OpenSSL's headers, which then undefine the names the two share.
#include <windows.h>
#include <wincrypt.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace sayo::net {

std::size_t add_system_roots(ssl_ctx_st* context)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr)
        return 0;
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    std::size_t added = 0;
    for (PCCERT_CONTEXT certificate = nullptr; (certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr;) {
        unsigned char const* der = certificate->pbCertEncoded;
        if (X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded))) {
            if (X509_STORE_add_cert(trusted, x509) == 1)
                ++added;
            X509_free(x509);
        }
    }
    CertCloseStore(store, 0);
    return added;
}

}
