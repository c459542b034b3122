/*
 * Builds a small certificate chain by running the openssl program three times: a self-signed CA, a
 * server key with its signing request, and the server certificate signed by that CA. The last step
 * reads what the first two wrote, so it must come last. A failing step throws and leaves the files
 * already written in `dir`.
 */
#include "support/test_tls.hpp"

#include "support/process.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <stdexcept>

namespace sayo::test {

namespace {

// The openssl program found on PATH (the process runner takes a path, not a name).
std::string openssl_path()
{
    std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin";
    while (!path.empty()) {
        auto const end = path.find(':');
        auto candidate = std::filesystem::path(path.substr(0, end)) / "openssl";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        // With "/a:/b", the first pass tries /a/openssl and leaves "/b"; the second finds no colon
        // and leaves an empty view, which ends the loop.
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    }
    throw std::runtime_error("openssl not found on PATH");
}

void openssl(std::vector<std::string> args)
{
    // The program path becomes element 0, which is why the error message takes the subcommand from
    // index 1.
    args.insert(args.begin(), openssl_path());
    auto result = run_process(args);
    if (result.exit_code != 0)
        throw std::runtime_error("openssl " + args.at(1) + " failed: " + result.err);
}

}

TestTls make_test_tls(std::filesystem::path const& dir, std::string const& alt_names)
{
    TestTls tls {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    auto const ca_key = (dir / "ca.key").string();
    auto const csr = (dir / "server.csr").string();
    auto const extensions = dir / "server.ext";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=" << alt_names << "\n"
                                 "basicConstraints=critical,CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n";

    // -nodes leaves the key unencrypted, so no passphrase is asked for; the child has no input to
    // answer with.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
        "-out", tls.ca_cert.string(), "-days", "2", "-subj", "/CN=Sayo Test CA", "-addext",
        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
        tls.server_key.string(), "-out", csr, "-subj", "/CN=localhost"});
    openssl({"x509", "-req", "-in", csr, "-CA", tls.ca_cert.string(), "-CAkey", ca_key, "-CAcreateserial", "-out",
        tls.server_cert.string(), "-days", "2", "-extfile", extensions.string()});
    return tls;
}

}
