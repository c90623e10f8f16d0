#pragma once
// Data only this user on this computer can open again (the device credentials): AES-256-GCM
// with a key derived by HKDF-SHA256 from a random per-user secret (a 0600 file in the user's
// state folder, apart from the settings), the machine id and the uid. A protected file copied
// to another user or computer does not open. Any thread; no state is kept between calls.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orlavin::platform {

// Where the key material comes from; tests point it at files of their own.
struct ProtectionKeys {
    std::filesystem::path secret_file;     // 32 random bytes, made on first protect
    std::filesystem::path machine_id_file; // "/etc/machine-id"
    unsigned uid = 0;
};

// The user's own key material: $XDG_STATE_HOME (else ~/.local/state)/orlavin/account-key,
// /etc/machine-id (else /var/lib/dbus/machine-id) and the real uid.
ProtectionKeys default_protection_keys();

// Encrypts `data`; the secret file (and its 0700 folder) is made when missing.
Result<std::string> protect_data(std::string_view data, const ProtectionKeys& keys);

// Decrypts what protect_data made with the same keys; anything else (another user, another
// machine, a damaged or foreign file) fails. Never creates the secret file.
Result<std::string> unprotect_data(std::string_view data, const ProtectionKeys& keys);

} // namespace orlavin::platform
