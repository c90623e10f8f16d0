#pragma once
// The admin password (salted PBKDF2-HMAC-SHA256 in lower-case hex) and the login sessions
// the web server's two listeners share. The table locks itself; everything else is pure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orlavin::web {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t pbkdf2_iterations = 600000;
inline constexpr std::size_t max_sessions = 64;
inline constexpr std::chrono::seconds session_lifetime{43200};
inline constexpr std::string_view session_cookie_name = "orlavin_session";

// "salt:derived" for a password of 8-256 code points, with a fresh 16-byte salt.
platform::Result<std::string> hash_admin_password(std::string_view password);

// PBKDF2-HMAC-SHA256 of the password over the salt text's bytes (read in hex pairs; pairs
// that do not read are skipped and a last single character is ignored), 32 bytes as hex.
std::string pbkdf2_sha256_hex(std::string_view salt, std::string_view password);
// The same with another iteration count, for published test vectors.
std::string pbkdf2_sha256_hex(std::string_view salt, std::string_view password,
                              std::uint32_t iterations);

// Whether the password derives the stored hash text; compares every character whatever the
// first difference, so the time taken tells nothing about the stored hash.
bool verify_admin_password(std::string_view password, std::string_view salt,
                           std::string_view stored_hash);

// Two bytes as an unsigned hex number of at most two digits (either case), one leading "+"
// allowed ("+a" is 10); anything else reads as nothing.
std::optional<std::uint8_t> hex_pair_to_byte(std::string_view pair);

// The value of the first "orlavin_session=" piece of a Cookie header, or empty.
std::string session_token_from_cookie(std::string_view header);

using SessionMap = std::map<std::string, Clock::time_point, std::less<>>;

// Removes every entry whose expiry is not later than `now`.
void purge_expired_sessions(SessionMap& table, Clock::time_point now);

// The login sessions of one server run, shared by its listeners; in memory only. The clock is
// injectable so that expiry can be tested without waiting.
class SessionTable {
public:
    using Now = std::function<Clock::time_point()>;

    explicit SessionTable(Now now = &Clock::now) : now_(std::move(now)) {}

    Clock::time_point now() const { return now_(); }

    // Purges expired entries, then adds the token with a lifetime of 12 hours; false (and
    // nothing added) when 64 live sessions remain.
    bool add(const std::string& token);
    // Whether the token is held with an expiry later than now.
    bool is_valid(std::string_view token) const;
    void remove(std::string_view token);
    std::size_t size() const;

private:
    Now now_;
    mutable std::mutex mutex_;
    SessionMap sessions_;
};

} // namespace orlavin::web
