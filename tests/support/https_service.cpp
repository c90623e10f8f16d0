/*
 * Runs an HTTPS server on loopback that answers from scripts and records what it receives.
 * Construction makes a throwaway CA and a server certificate, writes the CA to a temporary
 * directory for clients to trust, then binds and starts a listener thread. Each routed request
 * goes to State::handle, which records it, wakes waiting tests and picks the scripted reply. Tests
 * and server threads share the scripts, the request log and the stopping flag, all under one mutex
 * with one condition variable.
 */
#include "support/https_service.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/test_support.hpp"

namespace orlavin::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a failed set-up step into an exception, so a test stops there instead of running against a
// half-built server.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

// The context names both certificates because values such as "hash" and "keyid" are computed from
// them. The subject's public key must already be set, and for "keyid" the issuer must already
// carry its own key identifier.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the original is still owned here.
    X509_EXTENSION_free(ext);
}

// A certificate for `subject_key`, signed by `issuer_key` (self-signed when issuer is null).
CertPtr make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer,
                  EVP_PKEY* issuer_key, bool is_ca, long serial) {
    CertPtr cert(X509_new(), X509_free);
    check(cert != nullptr, "allocation");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past keeps the certificate valid under small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A self-signed certificate acts as its own issuer, so issuer and subject names come out
    // equal.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients connect by IP address, and host verification needs that address as an IP entry
        // here; a DNS entry would not match it.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "writing the CA file");
    PEM_write_X509(file, cert);
    std::fclose(file);
}

bool path_matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') {
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return pattern == path;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, hence the casts
               // from a possibly signed char.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Replies in `once` are used up in order; `standing` answers whenever that queue is empty and is
// never used up.
struct Script {
    std::deque<ScriptedReply> once;
    std::optional<ScriptedReply> standing;
};

} // namespace

// Returns the first match when a header was sent more than once.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

struct FakeHttpsService::State {
    TempDir dir;
    std::filesystem::path ca_file;
    std::filesystem::path unrelated_ca_file;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::vector<std::pair<std::string, Script>> scripts; // in the order they were first given

    // Looks for the identical pattern text, not a matching path, so repeated calls for one pattern
    // extend one script. The caller must hold the mutex, and the reference lasts only until
    // another script is added.
    Script& script_for(const std::string& pattern) {
        for (auto& [p, s] : scripts) {
            if (p == pattern) {
                return s;
            }
        }
        scripts.emplace_back(pattern, Script{});
        return scripts.back().second;
    }

    // The answer for `path`, taken from its script under the lock.
    std::optional<ScriptedReply> next_reply(const std::string& path) {
        for (auto& [pattern, s] : scripts) {
            if (!path_matches(pattern, path)) {
                continue;
            }
            if (!s.once.empty()) {
                ScriptedReply r = std::move(s.once.front());
                s.once.pop_front();
                return r;
            }
            if (s.standing) {
                return s.standing;
            }
        }
        return std::nullopt;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        for (const auto& [key, value] : req.headers) {
            record.headers.emplace_back(key, value);
        }
        record.body = req.body;
        // Taken before locking, so waiting for the mutex does not shift the recorded time.
        record.received = std::chrono::steady_clock::now();

        std::unique_lock lock(mutex);
        // Recorded before the reply is chosen or delayed, so a test can wait for a request that is
        // still being held back.
        requests.push_back(std::move(record));
        changed.notify_all();
        std::optional<ScriptedReply> answer = next_reply(req.path);
        if (!answer) {
            res.status = 404;
            res.set_content(R"({"error":"no script for this path"})", "application/json");
            return;
        }
        if (answer->delay.count() > 0) {
            // The wait releases the mutex, so other requests proceed during the delay. Their
            // notifications do not cut it short, because only `stopping` satisfies the predicate.
            changed.wait_for(lock, answer->delay, [this] { return stopping; });
        }
        res.status = answer->status;
        if (!answer->cut_after) {
            res.set_content(answer->body, answer->content_type);
            return;
        }
        // A cut beyond the end is clamped to the body's size. The header still announces the full
        // length: with an 11-byte body and a cut of 5, the client is promised 11 bytes and gets 5.
        const std::size_t cut = std::min(*answer->cut_after, answer->body.size());
        res.set_header("Content-Length", std::to_string(answer->body.size()));
        res.set_content_provider(answer->body.size(), answer->content_type,
                                 [body = std::move(answer->body),
                                  cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call writes everything up to the cut; the next
                                     // starts at the cut and returns false, which makes httplib
                                     // abandon the response. The provider runs after handle has
                                     // returned, so it owns the body.
                                     if (offset >= cut) {
                                         return false;
                                     }
                                     sink.write(body.data() + offset, cut - offset);
                                     return true;
                                 });
    }
};

FakeHttpsService::FakeHttpsService() : state_(std::make_unique<State>()) {
    // A client that gives up mid-answer must not kill the test process on the server's write.
    std::signal(SIGPIPE, SIG_IGN);

    KeyPtr ca_key = new_key();
    CertPtr ca = make_cert(ca_key.get(), "Orlavin Test CA", nullptr, ca_key.get(), true, 1);
    KeyPtr server_key = new_key();
    CertPtr server_cert =
        make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
    // This CA signs nothing but itself, so a client trusting only its file must reject the server.
    KeyPtr other_key = new_key();
    CertPtr other_ca =
        make_cert(other_key.get(), "Orlavin Other Test CA", nullptr, other_key.get(), true, 3);

    state_->ca_file = state_->dir.path() / "ca.pem";
    state_->unrelated_ca_file = state_->dir.path() / "other-ca.pem";
    write_pem(state_->ca_file, ca.get());
    write_pem(state_->unrelated_ca_file, other_ca.get());

    // The server takes its own references to the certificate and key.
    state_->server = std::make_unique<httplib::SSLServer>(server_cert.get(), server_key.get());
    check(state_->server->is_valid(), "TLS server setup");
    state_->server->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    state_->server->set_tcp_nodelay(true);
    // The handlers and the listener keep this raw pointer; the destructor joins the listener
    // before the state is freed.
    State* state = state_.get();
    // Routes rather than a pre-routing handler: only routed requests have their body read.
    auto handler = [state](const httplib::Request& req, httplib::Response& res) {
        state->handle(req, res);
    };
    state_->server->Get(".*", handler);
    state_->server->Post(".*", handler);
    state_->server->Put(".*", handler);
    state_->server->Patch(".*", handler);
    state_->server->Delete(".*", handler);
    // Binding before the thread starts means the system-chosen port is known by the time the
    // constructor returns.
    state_->port = state_->server->bind_to_any_port("127.0.0.1");
    check(state_->port > 0, "binding 127.0.0.1");
    state_->listener = std::thread([state] { state->server->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor must not come first.
    check(wait_until([state] { return state->server->is_running(); }), "starting the listener");
}

// Order matters: `stopping` is set and announced first so that delayed handlers wake, since the
// listener cannot finish while a handler is still running. Setting it under the mutex keeps a
// handler from missing the wake-up between testing the flag and going to sleep.
FakeHttpsService::~FakeHttpsService() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server->stop();
    state_->listener.join();
}

std::string FakeHttpsService::origin() const {
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

int FakeHttpsService::port() const {
    return state_->port;
}

const std::filesystem::path& FakeHttpsService::ca_file() const {
    return state_->ca_file;
}

const std::filesystem::path& FakeHttpsService::unrelated_ca_file() const {
    return state_->unrelated_ca_file;
}

// Queues a reply for a single use; several calls for one path are answered in the order given.
void FakeHttpsService::reply(const std::string& path, ScriptedReply answer) {
    std::lock_guard lock(state_->mutex);
    state_->script_for(path).once.push_back(std::move(answer));
}

// Replaces any earlier standing reply for the same pattern, while replies already queued for it
// still go first.
void FakeHttpsService::always(const std::string& path, ScriptedReply answer) {
    std::lock_guard lock(state_->mutex);
    state_->script_for(path).standing = std::move(answer);
}

// Returns a copy, because server threads may append to the log as soon as the lock is released.
std::vector<RecordedRequest> FakeHttpsService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<RecordedRequest> FakeHttpsService::requests_to(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& r : state_->requests) {
        if (path_matches(path, r.path)) {
            matching.push_back(r);
        }
    }
    return matching;
}

// Counts every match since the service started, not since this call, so it returns at once when
// enough have already arrived. It returns false if the timeout passes first.
bool FakeHttpsService::wait_for_requests(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   state_->requests.begin(), state_->requests.end(),
                   [&](const RecordedRequest& r) { return path_matches(path, r.path); })) >= count;
    });
}

} // namespace orlavin::test
