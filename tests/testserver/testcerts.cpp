/*
 * Generates throwaway P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files.
 * makeTestCertificates creates two self-signed CAs, then two leaf certificates signed by the first
 * CA, and writes the four certificates and the two leaf keys into the given folder. OpenSSL
 * objects sit in unique_ptrs with custom deleters, so an exception from check() part-way through
 * still frees them. testCertificates builds one set in a fresh temporary folder on its first call
 * and removes that folder when the static holder is destroyed at process exit.
 */
#include "testserver/testcerts.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvane::testserver {

namespace {

// Deleters let Key and Cert release OpenSSL objects with the matching OpenSSL free function
// instead of delete.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Every fallible OpenSSL step funnels through here; a failing X509_sign, for example, throws "test
// certificate: X509_sign failed".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context links issuer and subject certificates, which the "hash" subject key identifier
    // and the "keyid:always" authority key identifier are computed from; no config database is
    // used.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    const int ok = X509_add_ext(cert, ext, -1);
    // The extension is freed before its result is checked, so a failed add does not leak it.
    X509_EXTENSION_free(ext);
    check(ok == 1, "X509_add_ext");
}

// A certificate for `key` named `cn`; self-signed when `issuer` is null.
Cert makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
              const char* subjectAltName) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Version field 2 is zero-based and means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago to seven days ahead, so a verifier whose clock lags slightly still
    // accepts a certificate made moments earlier.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Orvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    // Without an issuer the certificate signs itself: issuer name equals its own subject and key
    // identifiers come from its own key.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "X509_set_issuer_name");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Self-signed certificates become CAs; issued ones become server leaves carrying the
    // subjectAltName, which is only read on this branch, so CAs may pass null.
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    // Leaves are signed with the issuer's key, self-signed ones with their own.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

void writeCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open certificate file");
    const int ok = PEM_write_X509(f, cert);
    // The file is closed before the write result is checked, so a failed write does not leak the
    // handle.
    std::fclose(f);
    check(ok == 1, "PEM_write_X509");
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open key file");
    const int ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    check(ok == 1, "PEM_write_PrivateKey");
}

struct TempCerts {
    CertFiles files;
    TempCerts() {
        // mkdtemp needs a writable, NUL-terminated buffer ending in six X's, which it replaces in
        // place with the created folder's name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-certs-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        check(mkdtemp(buf.data()) != nullptr, "mkdtemp");
        files = makeTestCertificates(buf.data());
    }
    // The error_code overload keeps a failed removal from throwing during static destruction.
    ~TempCerts() {
        std::error_code ec;
        std::filesystem::remove_all(files.dir, ec);
    }
};

}  // namespace

CertFiles makeTestCertificates(const std::string& dir) {
    CertFiles out;
    out.dir = dir;
    auto path = [&](const char* name) { return (std::filesystem::path(dir) / name).string(); };

    // Serial numbers 1 to 4 keep each certificate distinct; the other CA gets its own key and
    // signs nothing.
    Key caKey = newKey();
    Cert ca = makeCert(caKey.get(), "Orvane Test CA", nullptr, nullptr, 1, nullptr);
    Key otherCaKey = newKey();
    Cert otherCa = makeCert(otherCaKey.get(), "Orvane Other CA", nullptr, nullptr, 2, nullptr);
    Key serverKey = newKey();
    Cert server =
        makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 3, "DNS:localhost,IP:127.0.0.1");
    Key otherHostKey = newKey();
    Cert otherHost = makeCert(otherHostKey.get(), "otherhost", ca.get(), caKey.get(), 4, "DNS:otherhost");

    out.caCert = path("ca.pem");
    out.otherCaCert = path("otherca.pem");
    out.serverCert = path("server.pem");
    out.serverKey = path("server.key");
    out.otherHostCert = path("otherhost.pem");
    out.otherHostKey = path("otherhost.key");
    writeCert(out.caCert, ca.get());
    writeCert(out.otherCaCert, otherCa.get());
    writeCert(out.serverCert, server.get());
    writeKey(out.serverKey, serverKey.get());
    writeCert(out.otherHostCert, otherHost.get());
    writeKey(out.otherHostKey, otherHostKey.get());
    return out;
}

const CertFiles& testCertificates() {
    // A function-local static is built once on first use, with initialisation safe across threads,
    // and destroyed at exit.
    static TempCerts certs;
    return certs.files;
}

}  // namespace orvane::testserver
