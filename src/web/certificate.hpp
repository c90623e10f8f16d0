#pragma once
// TLS material for the HTTPS listener: a self-signed certificate made in memory at each start,
// or the PEM files the user names, and the TLS context built from either. Any thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

struct ssl_ctx_st;

namespace orlavin::web {

struct PemPair {
    std::string certificate; // one or more PEM certificates, the server's first
    std::string private_key;
};

// An ECDSA P-256 key and a certificate signed with it (SHA-256) whose subject alternative
// names are the hosts: IP-address names for addresses, DNS names for the rest. Nothing is
// written to disk.
platform::Result<PemPair> make_self_signed_certificate(const std::vector<std::string>& hosts);

// The whole file as text; a failure is the system's error text.
platform::Result<std::string> read_pem_file(const std::string& path);

// Puts the chain and key into a server context (TLS 1.2 at least); a failure is the TLS
// library's own text.
platform::Status configure_tls_context(ssl_ctx_st& context, const PemPair& pem);

} // namespace orlavin::web
