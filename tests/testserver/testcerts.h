// Certificates for TLS tests, made at test time with OpenSSL: a test CA, a server certificate for
// "localhost" (DNS:localhost and IP:127.0.0.1) signed by it, one for "otherhost" only (also signed
// by it), and a second CA that signed nothing the tests serve. Written as PEM files.
#pragma once

#include <string>

namespace orvane::testserver {

struct CertFiles {
    std::string dir;
    std::string caCert;       // the test CA; point SSL_CERT_FILE at it to trust the servers below
    std::string otherCaCert;  // a CA that did not sign the server certificates
    std::string serverCert;   // CN=localhost, SAN DNS:localhost, IP:127.0.0.1, signed by caCert
    std::string serverKey;
    std::string otherHostCert;  // CN=otherhost, SAN DNS:otherhost only, signed by caCert
    std::string otherHostKey;
};

// Writes a fresh set into the existing folder `dir`. Throws std::runtime_error on failure.
CertFiles makeTestCertificates(const std::string& dir);

// One set per process, in a temporary folder removed at exit.
const CertFiles& testCertificates();

}  // namespace orvane::testserver
