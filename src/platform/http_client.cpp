/*
 * Runs one blocking HTTP transfer per call on a fresh libcurl handle and turns every outcome into
 * an HttpResponse instead of throwing for a failed transfer. Both request functions end in
 * perform, which sets the handle up and then lets curl call on_header and on_body on the same
 * thread; these share one Transfer record with it. A callback can only make curl stop, so it
 * leaves the reason in that record and perform reads it afterwards. An HTTP error status such as
 * 404 is an ordinary answer here, not a failure.
 */
#include "platform/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/config.hpp"
#include "platform/os_error.hpp"

namespace orlavin::platform {

namespace {

// The sizes are compared first because std::equal takes its length from a alone and would run past
// a shorter b.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: std::tolower is undefined for a negative char, which any byte
               // above 127 is where char is signed.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The certificates of an extra CA bundle, loaded before the transfer so that a bad file is
// reported as such rather than as a failed handshake.
class CaCertificates {
public:
    CaCertificates() = default;
    // certs_ holds owning raw pointers, so a copy would free each certificate twice.
    CaCertificates(const CaCertificates&) = delete;
    CaCertificates& operator=(const CaCertificates&) = delete;
    ~CaCertificates() {
        for (X509* cert : certs_) {
            X509_free(cert);
        }
    }

    // Empty text when loaded, else the sentence that says why not.
    std::string load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return "The CA bundle " + path + " cannot be read.";
        }
        std::stringstream text;
        text << in.rdbuf();
        const std::string pem = text.str();
        // The memory BIO reads straight from pem's buffer without copying it, so pem has to
        // outlive bio.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        if (!bio) {
            return "The CA bundle " + path + " cannot be read.";
        }
        // Each call returns the next certificate, owned by certs_ from then on; a null result ends
        // the loop.
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            certs_.push_back(cert);
        }
        if (certs_.empty()) {
            return "The CA bundle " + path + " holds no PEM certificate.";
        }
        return {};
    }

    bool empty() const { return certs_.empty(); }

    // Adds the certificates to the store that curl filled from the system's CA bundle.
    void add_to(SSL_CTX* ctx) const {
        // The context keeps ownership of this store. Adding a certificate takes a reference of its
        // own, so the destructor's X509_free gives up only ours.
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (X509* cert : certs_) {
            X509_STORE_add_cert(store, cert); // a certificate already there is fine
        }
    }

private:
    std::vector<X509*> certs_;
};

// curl calls this while it sets up a TLS connection, after its own CA settings are in the context,
// so the extra certificates widen the trusted set rather than replace it. user is the extra_cas
// object in perform.
CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
    static_cast<const CaCertificates*>(user)->add_to(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

// State of one transfer, reached by both callbacks through their user pointer. perform fills it by
// position, so a change in the field order must be made there too.
struct Transfer {
    CURL* handle = nullptr;
    const HttpChunkSink* sink = nullptr;
    std::size_t max_body = 0;
    std::size_t received = 0;
    bool too_large = false;
    bool cancelled = false;
    HttpResponse* response = nullptr;
};

// Returning anything but the number of bytes offered makes curl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Written as a subtraction so that no sum can overflow; received never exceeds max_body, so it
    // cannot wrap either. With a limit of 10 and 8 received, a chunk of 3 is refused because only
    // 2 are left. Bytes handed to a sink count as well.
    if (n > t->max_body - t->received) {
        t->too_large = true;
        return 0; // aborts the transfer with CURLE_WRITE_ERROR
    }
    t->received += n;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx body goes to the sink. The body of an error or a redirect is collected in the
    // response, so a streaming caller can still read the server's explanation.
    if (t->sink != nullptr && status >= 200 && status <= 299) {
        if (!(*t->sink)(std::string_view(data, n))) {
            t->cancelled = true;
            return 0;
        }
    } else {
        t->response->body.append(data, n);
    }
    return n;
}

// curl passes one complete header line per call, line ending included. "Content-Type: text/html"
// is stored as the name "Content-Type" and the value "text/html"; the blank line that closes the
// headers has no colon and is skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new status line (after "100 Continue", say): the headers before it are not ours.
        t->response->headers.clear();
        return n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        t->response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return n;
}

// Makes a sentence end of texts from curl, which may or may not bring a newline or a full stop.
// Empty text stays empty.
std::string with_period(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text;
}

std::string transport_error(CURLcode code, const char* detail_buffer, long os_errno,
                            const std::string& host) {
    // The buffer holds curl's message for this very transfer; the generic text for the code stands
    // in when curl left it empty.
    std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "The host name " + host + " could not be resolved.";
    case CURLE_COULDNT_CONNECT:
        // The system's reason says more than curl's paraphrase of it.
        if (os_errno != 0) {
            return "Could not connect to " + host + ": " +
                   os_error_text(static_cast<int>(os_errno)) + ".";
        }
        return with_period("Could not connect to " + host + ": " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return with_period("The certificate of " + host + " could not be verified: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
        return with_period("The secure connection to " + host + " failed: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "The address " + host + " is not a valid http or https URL.";
    default:
        return with_period("The request to " + (host.empty() ? std::string("the server") : host) +
                           " failed: " + detail);
    }
}

// The steps up to the transfer can each end the call early. Once curl has run, the status is
// stored first, so later failures carry it too.
HttpResponse perform(const HttpRequest& request, const HttpChunkSink* sink) {
    // Has to come before the CA bundle is loaded, since that already uses OpenSSL and could
    // initialise it with its default exit handler.
    init_http_client();
    HttpResponse response;
    const std::string host = url_host(request.url);
    // Moves response out, so the caller must return the result at once and not touch response
    // again.
    auto failed = [&response](HttpFailure kind, std::string text) {
        response.failure = kind;
        response.error = std::move(text);
        return std::move(response);
    };
    if (host.empty()) {
        return failed(HttpFailure::Transport,
                      "The address " + request.url + " is not a valid http or https URL.");
    }

    CaCertificates extra_cas;
    // A bundle named in the request wins over the configured one, even if it is empty, which means
    // no extra certificates.
    const std::string ca_path = request.ca_bundle.value_or(config().ca_bundle);
    if (!ca_path.empty()) {
        std::string problem = extra_cas.load(ca_path);
        if (!problem.empty()) {
            return failed(HttpFailure::Transport, std::move(problem));
        }
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        return failed(HttpFailure::Transport, "The HTTP client could not be started.");
    }
    CURL* h = handle.get();
    // Zeroed so that transport_error can tell whether curl wrote a message.
    char detail[CURL_ERROR_SIZE] = {};
    Transfer transfer{h, sink, request.max_body_bytes, 0, false, false, &response};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); // worker threads: no SIGALRM for time-outs
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is returned to the caller as it is, with its 3xx status and headers.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Orlavin");
    if (!extra_cas.empty()) {
        // curl keeps a loaded CA store for reuse; ours is extended, so it must not be cached.
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_cas);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_cas);
    }
    // Zero or a negative value leaves the transfer without an overall time limit.
    if (request.timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // curl keeps this pointer and does not copy the body, so request must stay unchanged until
        // the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // POSTFIELDS has already made this a POST; for PUT, DELETE and the like only the method
        // word is replaced, and the body is sent the same way.
        if (request.method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    curl_slist* header_list = nullptr;
    // Without this curl waits up to a second for a "100 Continue" before larger bodies.
    header_list = curl_slist_append(header_list, "Expect:");
    for (const HttpHeader& header : request.headers) {
        const std::string line = header.name + ": " + header.value;
        header_list = curl_slist_append(header_list, line.c_str());
    }
    // curl does not copy the list either, so it is freed only when perform returns.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list,
                                                                        curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);

    // Both flags are checked before the code, because a callback that stops the transfer shows up
    // only as a write error, which would be reported as a transport failure. The partial body is
    // dropped here.
    if (transfer.too_large) {
        response.body.clear();
        return failed(HttpFailure::TooLarge, "The answer from " + host + " is larger than " +
                                                 std::to_string(request.max_body_bytes) +
                                                 " bytes.");
    }
    if (transfer.cancelled) {
        return failed(HttpFailure::Cancelled, "The transfer from " + host + " was stopped.");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return failed(HttpFailure::TimedOut, "The request to " + host + " timed out.");
    }
    if (code != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        return failed(HttpFailure::Transport, transport_error(code, detail, os_errno, host));
    }
    return response;
}

} // namespace

void init_http_client() {
    // Threads that arrive during the first call wait until it has finished, so none of them gets
    // to curl half initialised.
    static std::once_flag once;
    std::call_once(once, [] {
        // Unless told otherwise, OpenSSL frees its global state in an exit handler, and a job
        // thread still inside a request when main returns then uses freed memory. The first
        // initialisation decides, so ours comes before curl's; the system frees the rest.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// With repeated headers the first one received wins; the others can be read from headers.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers) {
        if (equal_ignoring_case(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

HttpResponse http_request(const HttpRequest& request) {
    return perform(request, nullptr);
}

// The pointer to sink is used only until perform returns, so a temporary will do.
HttpResponse http_request_streaming(const HttpRequest& request, const HttpChunkSink& sink) {
    return perform(request, &sink);
}

std::string url_host(std::string_view url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return {};
    }
    std::string_view rest = url.substr(scheme_end + 3);
    // The path goes first, so that an "@" or ":" in it is not taken for part of the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    // An IPv6 address has colons of its own, so it is taken from between its brackets:
    // "[::1]:8080" gives "::1". A missing closing bracket gives an empty host.
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string()
                                               : std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

} // namespace orlavin::platform
