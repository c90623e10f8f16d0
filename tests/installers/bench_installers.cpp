/*
 * Measures two parts of installer handling: reading an update listing of about the largest size
 * allowed, and fetching a package of nearly 16 MiB from a local HTTPS service with its digest
 * checked. Inputs are built before the timed loops, so only the calls under test are measured.
 * Both benchmarks report bytes processed, which gives throughput next to the time.
 */
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "installer_helpers.hpp"
#include "installers/installers.hpp"
#include "package_bytes.hpp"
#include "support/https_service.hpp"
#include "support/test_support.hpp"

namespace {

using namespace orlavin::installers;

// A listing at its size limit: lines for many versions, the newest last.
std::string full_listing() {
    std::string listing;
    for (unsigned minor = 0;; ++minor) {
        const std::string line =
            std::string(64, 'a') + "  " + package_file_name(Version{1, minor, 0}) + "\r\n";
        // Tested before appending, so the listing stays within the limit and ends on a whole line.
        // This is the loop's only exit.
        if (listing.size() + line.size() > listing_limit) {
            return listing;
        }
        listing += line;
    }
}

void BM_ReadUpdateListing16KiB(benchmark::State& state) {
    const std::string listing = full_listing();
    for (auto _ : state) {
        auto read = read_update_listing(listing, built_in_version);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ReadUpdateListing16KiB)->Unit(benchmark::kMicrosecond);

// A 16 MiB package from the local HTTPS service: transfer, 64 KiB blocks hashed and written,
// the checks and the rename over the previous copy.
void BM_DownloadVerified16MiB(benchmark::State& state) {
    orlavin::test::FakeHttpsService service;
    // The requested size stays 200 bytes below 16 MiB, so the download is close to
    // capture_tool_limit without passing it.
    const std::string bytes = orlavin::test::debian_package_bytes(16 * 1024 * 1024 - 200);
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr);
    std::string digest;
    for (unsigned int i = 0; i < size; ++i) {
        // Lowercase hex, high half first: the byte 0x3f becomes "3f".
        digest += "0123456789abcdef"[sum[i] >> 4];
        digest += "0123456789abcdef"[sum[i] & 0xF];
    }
    orlavin::test::TempDir dir;
    const Environment env = orlavin::test::environment_for(service);
    service.always("/p.deb", {200, bytes, {}, "application/octet-stream"});
    for (auto _ : state) {
        // Every round stores under the same name in the same folder, so all but the first replace
        // an existing file.
        auto stored = download_verified(env, service.origin() + "/p.deb", "p.deb",
                                        capture_tool_limit, digest, dir.path());
        if (!stored.ok()) {
            state.SkipWithError(stored.error().c_str());
        }
        benchmark::DoNotOptimize(stored);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DownloadVerified16MiB)->Unit(benchmark::kMillisecond);

} // namespace
