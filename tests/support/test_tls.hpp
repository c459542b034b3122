#pragma once

#include <filesystem>
#include <string>

namespace sayo::test {

// A throw-away certificate authority and a server certificate it signed, valid for "localhost"
// and 127.0.0.1, made with the openssl command-line tool. Clients trust the CA by pointing
// SSL_CERT_FILE at `ca_cert`.
struct TestTls {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Writes the files into `dir`; throws std::runtime_error when openssl fails. `alt_names` is the
// server certificate's subjectAltName (tests of host-name checks pass another one).
TestTls make_test_tls(std::filesystem::path const& dir, std::string const& alt_names = "DNS:localhost,IP:127.0.0.1");

}
