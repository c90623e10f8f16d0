/*
 * Makes or loads a certificate and key as PEM text and installs such a pair in an OpenSSL server
 * context. Both make_self_signed_certificate and a pair of read_pem_file results can feed
 * configure_tls_context, which does the parsing and matching. OpenSSL objects are held in Owned
 * pointers, except where a call hands them over to another object. Failures are reported through
 * the thread's OpenSSL error queue, which tls_error reads and empties.
 */
#include "web/certificate.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/ip_address.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace orlavin::web {
namespace {

// One deleter with an overload for each OpenSSL type, so that Owned picks the matching free
// function at compile time. A new type needs its own overload here.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// The oldest queued OpenSSL error as its text (the queue is emptied), or `fallback`.
std::string tls_error(const std::string& fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Keys protected by a pass phrase are refused rather than asked for on a terminal.
int no_pass_phrase(char*, int, int, void*) {
    return 0;
}

// The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Appends one host to the list. An address is stored as its raw bytes, 4 for IPv4 and 16 for IPv6,
// and anything that does not parse as an address becomes a DNS name.
bool add_alt_name(GENERAL_NAMES* names, const std::string& host) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr) {
        return false;
    }
    ASN1_OCTET_STRING* ip = nullptr;
    if (std::optional<platform::IpAddress> address = platform::parse_ip_address(host)) {
        const int length = address->is_v4() ? 4 : 16;
        ip = ASN1_OCTET_STRING_new();
        if (ip == nullptr || !ASN1_OCTET_STRING_set(ip, address->bytes.data(), length)) {
            // Until GENERAL_NAME_set0_value hands the value over, the value and the name are
            // separate and both must be freed; afterwards freeing the name frees both.
            ASN1_OCTET_STRING_free(ip);
            GENERAL_NAME_free(name);
            return false;
        }
        GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    } else {
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        if (dns == nullptr || !ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size()))) {
            ASN1_IA5STRING_free(dns);
            GENERAL_NAME_free(name);
            return false;
        }
        GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    }
    // A successful push gives the name to the list, so it is freed here only when the push fails.
    if (!sk_GENERAL_NAME_push(names, name)) {
        GENERAL_NAME_free(name);
        return false;
    }
    return true;
}

} // namespace

platform::Result<PemPair> make_self_signed_certificate(const std::vector<std::string>& hosts) {
    const std::string failed = "Could not make a certificate.";
    Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Owned<X509> cert(X509_new());
    if (!key || !cert) {
        return platform::fail(tls_error(failed));
    }
    std::array<std::uint8_t, 16> serial{};
    platform::random_bytes(serial);
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM* serial_number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    // Writes into the serial number the certificate already owns; the BIGNUM is only a temporary
    // and is freed on either outcome.
    const bool serial_set = serial_number != nullptr &&
                            BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert.get()));
    BN_free(serial_number);

    X509_NAME* subject = X509_get_subject_name(cert.get());
    const auto* common_name = reinterpret_cast<const unsigned char*>("Orlavin");
    Owned<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
    // The steps stop at the first failure. The common name must be in the subject before the
    // subject is copied as issuer, as equal names are what mark the certificate as self-issued.
    // Validity starts an hour ago, so a client whose clock runs slightly behind accepts it, and
    // ends 3650 days from now.
    bool ok = serial_set && names && X509_set_version(cert.get(), X509_VERSION_3) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, common_name, -1, -1, 0) &&
              X509_set_issuer_name(cert.get(), subject) && X509_set_pubkey(cert.get(), key.get());
    for (std::size_t i = 0; ok && i < hosts.size(); ++i) {
        ok = add_alt_name(names.get(), hosts[i]);
    }
    // Signing comes last because the signature covers all fields and extensions set before it.
    // X509_sign gives the signature's size, hence the test for more than 0. The extension holds an
    // encoded copy, so the list stays owned here.
    ok = ok && X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, 0) == 1 &&
         X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        return platform::fail(tls_error(failed));
    }
    Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
    Owned<BIO> key_bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted; configure_tls_context could not read
    // it otherwise, since its callback supplies no pass phrase.
    if (!cert_bio || !key_bio || !PEM_write_bio_X509(cert_bio.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                  nullptr)) {
        return platform::fail(tls_error(failed));
    }
    return PemPair{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

platform::Result<std::string> read_pem_file(const std::string& path) {
    // Cleared so that an error left by an earlier call is not reported as the reason this file
    // failed to open.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return platform::fail(errno != 0 ? platform::os_error_text(errno)
                                         : "Could not read " + path + ".");
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return platform::fail(errno != 0 ? platform::os_error_text(errno)
                                         : "Could not read " + path + ".");
    }
    return text.str();
}

platform::Status configure_tls_context(ssl_ctx_st& context, const PemPair& pem) {
    // tls_error reports the oldest queued error, so leftovers from earlier calls on this thread
    // must go first.
    ERR_clear_error();
    const std::string failed = "The certificate or key could not be used.";
    // These BIOs read straight from the strings in pem without copying them, so pem must stay
    // unchanged until the function returns.
    Owned<BIO> cert_bio(
        BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size())));
    Owned<BIO> key_bio(
        BIO_new_mem_buf(pem.private_key.data(), static_cast<int>(pem.private_key.size())));
    if (!cert_bio || !key_bio) {
        return platform::fail(tls_error(failed));
    }
    Owned<X509> leaf(PEM_read_bio_X509(cert_bio.get(), nullptr, no_pass_phrase, nullptr));
    // The context takes its own reference to the leaf, so Owned may still free this one.
    if (!leaf || SSL_CTX_use_certificate(&context, leaf.get()) != 1) {
        return platform::fail(tls_error(failed));
    }
    // The rest of the file is the chain, read until the PEM reader runs out.
    while (X509* extra = PEM_read_bio_X509(cert_bio.get(), nullptr, no_pass_phrase, nullptr)) {
        // On success the context owns the extra certificate without a new reference; freeing it as
        // well would be a double free, so only the failure path does.
        if (SSL_CTX_add0_chain_cert(&context, extra) != 1) {
            X509_free(extra);
            return platform::fail(tls_error(failed));
        }
    }
    ERR_clear_error(); // the end of the file is reported as an error by the reader
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_pass_phrase, nullptr));
    // The certificate is already in place here, so a key that belongs to another certificate is
    // refused now rather than at the first handshake.
    if (!key || SSL_CTX_use_PrivateKey(&context, key.get()) != 1 ||
        SSL_CTX_check_private_key(&context) != 1) {
        return platform::fail(tls_error(failed));
    }
    if (SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) != 1) {
        return platform::fail(tls_error(failed));
    }
    return {};
}

} // namespace orlavin::web
