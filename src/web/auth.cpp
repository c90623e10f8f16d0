/*
 * Turns the admin password into a salted hash text, checks a password against it and keeps the
 * table of login sessions. Hashing and checking both use pbkdf2_sha256_hex with the same iteration
 * count, so changing that count makes hashes already stored stop matching. The methods of
 * SessionTable share one map under a non-recursive mutex, which is why purge_expired_sessions
 * takes no lock itself.
 */
#include "web/auth.hpp"

#include <array>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/random.hpp"
#include "platform/utf8.hpp"

namespace orlavin::web {
namespace {

std::vector<unsigned char> salt_bytes(std::string_view salt) {
    std::vector<unsigned char> bytes;
    // Testing i + 1 rather than size() - 1 keeps an empty salt from wrapping around; "0a1" gives
    // the single byte 10.
    for (std::size_t i = 0; i + 1 < salt.size(); i += 2) {
        if (std::optional<std::uint8_t> byte = hex_pair_to_byte(salt.substr(i, 2))) {
            bytes.push_back(*byte);
        }
    }
    return bytes;
}

} // namespace

std::optional<std::uint8_t> hex_pair_to_byte(std::string_view pair) {
    if (pair.size() != 2) {
        return std::nullopt;
    }
    const int high = platform::hex_digit_value(pair[0]);
    const int low = platform::hex_digit_value(pair[1]);
    if (low < 0) {
        return std::nullopt;
    }
    // Has to come before the test of high, which would refuse "+" as no hex digit.
    if (pair[0] == '+') {
        return static_cast<std::uint8_t>(low);
    }
    if (high < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string pbkdf2_sha256_hex(std::string_view salt, std::string_view password,
                              std::uint32_t iterations) {
    const std::vector<unsigned char> salt_data = salt_bytes(salt);
    std::array<std::uint8_t, 32> derived{};
    // HMAC itself replaces a key longer than the hash's block by its digest.
    const int ok =
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt_data.data(),
                          static_cast<int>(salt_data.size()), static_cast<int>(iterations),
                          EVP_sha256(), static_cast<int>(derived.size()), derived.data());
    if (ok != 1) {
        // Only a broken crypto library fails here; an empty text verifies against nothing.
        return {};
    }
    return platform::hex_lower(derived);
}

std::string pbkdf2_sha256_hex(std::string_view salt, std::string_view password) {
    return pbkdf2_sha256_hex(salt, password, pbkdf2_iterations);
}

platform::Result<std::string> hash_admin_password(std::string_view password) {
    // Counts code points, not bytes, so eight characters of four bytes each pass as 8 although
    // they take 32 bytes.
    const std::size_t length = platform::code_point_count(password);
    if (length < 8 || length > 256) {
        return platform::fail("Use an admin password of 8\u2013256 characters.");
    }
    platform::Result<std::string> salt = platform::random_hex(16);
    if (!salt) {
        return platform::fail(salt.error());
    }
    return *salt + ":" + pbkdf2_sha256_hex(*salt, password);
}

bool verify_admin_password(std::string_view password, std::string_view salt,
                           std::string_view stored_hash) {
    const std::string derived = pbkdf2_sha256_hex(salt, password);
    // An empty derived text means the derivation failed; without this test it would equal an empty
    // stored hash. Equal sizes are also what CRYPTO_memcmp needs, as it reads the same count from
    // both sides.
    if (derived.empty() || derived.size() != stored_hash.size()) {
        return false;
    }
    return CRYPTO_memcmp(derived.data(), stored_hash.data(), derived.size()) == 0;
}

std::string session_token_from_cookie(std::string_view header) {
    constexpr std::string_view prefix = "orlavin_session=";
    constexpr std::string_view blanks = " \t\r\n\f\v";
    while (true) {
        const std::size_t semicolon = header.find(';');
        std::string_view piece = header.substr(0, semicolon);
        const std::size_t first = piece.find_first_not_of(blanks);
        piece = first == std::string_view::npos ? std::string_view() : piece.substr(first);
        // For an all-blank piece find_last_not_of gives npos, and npos + 1 wraps to 0, which
        // leaves the piece empty.
        piece = piece.substr(0, piece.find_last_not_of(blanks) + 1);
        if (piece.starts_with(prefix)) {
            return std::string(piece.substr(prefix.size()));
        }
        if (semicolon == std::string_view::npos) {
            return {};
        }
        header.remove_prefix(semicolon + 1);
    }
}

void purge_expired_sessions(SessionMap& table, Clock::time_point now) {
    std::erase_if(table, [now](const auto& entry) { return entry.second <= now; });
}

// Purging first keeps expired entries from counting towards the limit. Adding a token already held
// renews its expiry, but a full table refuses even that one.
bool SessionTable::add(const std::string& token) {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    purge_expired_sessions(sessions_, now);
    if (sessions_.size() >= max_sessions) {
        return false;
    }
    sessions_[token] = now + session_lifetime;
    return true;
}

// An expired entry counts as invalid at once but stays in the map until the next add, so size()
// may include it. Checking does not extend the lifetime.
bool SessionTable::is_valid(std::string_view token) const {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(token);
    return it != sessions_.end() && it->second > now;
}

void SessionTable::remove(std::string_view token) {
    std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(token); it != sessions_.end()) {
        sessions_.erase(it);
    }
}

std::size_t SessionTable::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

} // namespace orlavin::web
