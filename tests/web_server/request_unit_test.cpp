// The pieces of the request handling that the wire hides: header order, the extra header's
// check, host lists, the download name and the certificate's names.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "web/web.hpp"

using namespace orlavin;
using namespace orlavin::web;

namespace {

TEST(SendResponse, FixedHeadersInOrderThenAValidExtra) {
    HttpRequest request;
    request.method = "GET";
    HttpResponse response;
    send_response(request, response, 200, "text/css", "body", std::pair{"Location", "/x"});
    const HeaderList expected = {
        {"Content-Type", "text/css"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"},
        {"Location", "/x"},
    };
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(response.body, "body");
    EXPECT_TRUE(response.answered);

    // An extra header that would split the response or has no valid name is left out.
    for (const auto& extra : std::vector<std::pair<std::string, std::string>>{
             {"Content-Disposition", "attachment\r\nSet-Cookie: x=1"},
             {"Bad Name", "v"},
             {"", "v"},
             {"X-Null", std::string("a\0b", 3)}}) {
        HttpResponse refused;
        send_response(request, refused, 200, "text/plain", "", extra);
        EXPECT_EQ(refused.headers.size(), 6u) << extra.first;
    }

    request.method = "HEAD";
    HttpResponse head;
    send_json_error(request, head, 405, "Method unavailable.");
    EXPECT_EQ(head.status, 405);
    EXPECT_EQ(head.body, "");
}

TEST(AllowedHosts, SortedLowerCaseWithoutRepeats) {
    EXPECT_EQ(
        allowed_hosts_from("My-PC", {"192.0.2.10", "10.0.0.2", "192.0.2.10"},
                           {"192.0.2.10", "127.0.0.1"}),
        (std::vector<std::string>{"10.0.0.2", "127.0.0.1", "192.0.2.10", "localhost", "my-pc"}));
    // Without a host name neither its name nor its addresses are added.
    EXPECT_EQ(allowed_hosts_from("", {}, {"192.0.2.99"}),
              (std::vector<std::string>{"127.0.0.1", "localhost"}));
    // This PC's own list holds at least the two fixed names.
    const std::vector<std::string> own = allowed_hosts();
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    EXPECT_NE(std::find(own.begin(), own.end(), "localhost"), own.end());
}

TEST(CheckHost, Table) {
    WebSettings guarded;
    guarded.https = true;
    guarded.require_login = true;
    const std::vector<std::string> hosts = allowed_hosts_from("pc", {"192.0.2.10"}, {});
    const std::vector<std::string> local = {"192.0.2.10"};
    struct Case {
        std::string host;
        HostVerdict open;    // https and login off
        HostVerdict guarded; // both on
    };
    using V = HostVerdict;
    const std::vector<Case> cases = {
        {"127.0.0.1", V::Accepted, V::Accepted},
        {"127.0.0.1:7466", V::Accepted, V::Accepted},
        {"127.0.0.1:07466", V::Refused, V::Refused},
        {"127.0.0.1:7466:1", V::Refused, V::Refused},
        {"192.0.2.10", V::Accepted, V::Accepted},
        {"pc", V::Accepted, V::Accepted},
        {"pc.", V::Refused, V::Refused},
        {"203.0.113.5", V::Refused, V::Forwarded},
        {"203.0.113.5:7466", V::Refused, V::Forwarded},
        {"203.0.113.5:80", V::Refused, V::Refused},
        {"1.0.0.0", V::Refused, V::Forwarded},
        {"223.1.2.3", V::Refused, V::Forwarded},
        {"224.0.0.1", V::Refused, V::Refused},
        {"255.255.255.255", V::Refused, V::Refused},
        {"0.0.0.0", V::Refused, V::Refused},
        {"127.1.1.1", V::Refused, V::Refused},
        {"010.0.0.1", V::Refused, V::Refused}, // not an address, not a name of the list
        {"[::1]:7466", V::Refused, V::Refused},
        {"", V::Refused, V::Refused},
        {":7466", V::Refused, V::Refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_host(c.host, 7466, WebSettings{}, hosts, local), c.open) << c.host;
        EXPECT_EQ(check_host(c.host, 7466, guarded, hosts, local), c.guarded) << c.host;
    }
}

TEST(ForwardedHost, ServedOnTheTlsListener) {
    WebSettings settings;
    settings.https = true;
    settings.require_login = true;
    settings.username = "admin";
    settings.password_hash = "x";
    settings.https_port = 7467;
    ListenerContext context;
    context.tls = true;
    context.settings = std::make_shared<const WebSettings>(settings);
    context.allowed_hosts = std::make_shared<const std::vector<std::string>>();
    context.sessions = std::make_shared<SessionTable>();
    HttpRequest request;
    request.method = "GET";
    request.target = "/api/state";
    request.headers = {{"host", "203.0.113.5:7467"}};
    HttpResponse response;
    handle_request(request, response, context);
    // Past the host rule and the redirect, stopped by the missing session.
    EXPECT_EQ(response.status, 401);
}

TEST(DownloadName, FormEncodingWithBlanksAsPercent20) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Orlavin.txt", "Orlavin.txt"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"*-._~!", "*-._%7E%21"},
        {"\u00e4\u20ac", "%C3%A4%E2%82%AC"},
        {"x\r\ny", "x%0D%0Ay"},
        {"a;b\"c", "a%3Bb%22c"},
    };
    for (const auto& [name, encoded] : cases) {
        EXPECT_EQ(encode_download_name(name), encoded) << name;
    }
}

TEST(Certificate, NamesAreTheHostsAndTheKeyIsP256) {
    const std::vector<std::string> hosts = {"127.0.0.1", "192.0.2.10", "localhost", "my-pc"};
    const platform::Result<PemPair> pem = make_self_signed_certificate(hosts);
    ASSERT_TRUE(pem.ok()) << pem.error();
    EXPECT_TRUE(pem->certificate.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(pem->private_key.starts_with("-----BEGIN PRIVATE KEY-----"));

    BIO* bio = BIO_new_mem_buf(pem->certificate.data(), static_cast<int>(pem->certificate.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    std::vector<std::string> ips;
    std::vector<std::string> dns;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_IPADD) {
            const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
            ASSERT_EQ(ASN1_STRING_length(name->d.iPAddress), 4);
            ips.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                          std::to_string(b[2]) + "." + std::to_string(b[3]));
        } else if (name->type == GEN_DNS) {
            dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                             ASN1_STRING_length(name->d.dNSName));
        }
    }
    GENERAL_NAMES_free(names);
    EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.1", "192.0.2.10"}));
    EXPECT_EQ(dns, (std::vector<std::string>{"localhost", "my-pc"}));
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
    EVP_PKEY* key = X509_get0_pubkey(cert);
    char group[32] = {};
    std::size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &length), 1);
    EXPECT_STREQ(group, "prime256v1");
    X509_free(cert);

    // Every call makes a new key.
    EXPECT_NE(make_self_signed_certificate(hosts)->private_key, pem->private_key);
}

} // namespace
