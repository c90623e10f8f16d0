#include "platform/protected_data.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/temp_files.hpp"

namespace orlavin::platform {

namespace {

// The file layout: magic, nonce, ciphertext, tag. The magic is also the authenticated data,
// so a file of another format or version fails as a whole.
constexpr std::string_view magic = "ORLVPD01";
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t key_size = 32;
constexpr std::size_t secret_size = 32;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Reads the whole file; the error names it.
Result<std::string> read_small_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("The file " + path.string() + " cannot be read: " + last_os_error() + ".");
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const std::string error = last_os_error();
            ::close(fd);
            return fail("The file " + path.string() + " cannot be read: " + error + ".");
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > 65536) {
            break; // key material is small; a huge file is not one of ours
        }
    }
    ::close(fd);
    return bytes;
}

Result<std::string> read_machine_id(const std::filesystem::path& path) {
    Result<std::string> text = read_small_file(path);
    if (!text) {
        return fail("The machine id cannot be read: " + text.error());
    }
    std::string id = std::move(*text);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\r')) {
        id.pop_back();
    }
    if (id.empty()) {
        return fail("The machine id in " + path.string() + " is empty.");
    }
    return id;
}

// Writes a new random secret so that a reader sees none or all of it: a private temporary
// file is filled and then linked into place, which fails when another process was first.
Status create_secret(const std::filesystem::path& path, bool replace) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail("The folder " + folder.string() +
                    " cannot be created: " + os_error_text(ec.value()) + ".");
    }
    ::chmod(folder.c_str(), 0700);
    std::array<std::uint8_t, secret_size> secret{};
    random_bytes(secret);
    const std::filesystem::path temp = folder / (".tmp" + random_alphanumeric(6));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("The key file " + path.string() + " cannot be written: " + last_os_error() +
                    ".");
    }
    const bool written =
        ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
        ::fsync(fd) == 0;
    const std::string write_error = written ? std::string() : last_os_error();
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return fail("The key file " + path.string() + " cannot be written: " + write_error + ".");
    }
    const int placed =
        replace ? ::rename(temp.c_str(), path.c_str()) : ::link(temp.c_str(), path.c_str());
    const int place_errno = errno;
    if (!replace) {
        ::unlink(temp.c_str());
    }
    if (placed != 0 && !(place_errno == EEXIST && !replace)) {
        ::unlink(temp.c_str());
        return fail("The key file " + path.string() +
                    " cannot be written: " + os_error_text(place_errno) + ".");
    }
    return {};
}

// The per-user secret; with `create`, a missing (or damaged, hence useless) one is made.
Result<std::string> load_secret(const std::filesystem::path& path, bool create) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (exists) {
            Result<std::string> secret = read_small_file(path);
            if (!secret) {
                return fail(secret.error());
            }
            if (secret->size() == secret_size) {
                return secret;
            }
            if (!create) {
                return fail("The key file " + path.string() + " is damaged.");
            }
        } else if (!create) {
            return fail("No key file " + path.string() + " exists for this user.");
        }
        if (Status made = create_secret(path, exists); !made) {
            return fail(made.error());
        }
    }
    return fail("The key file " + path.string() + " cannot be made.");
}

Result<std::array<std::uint8_t, key_size>> derive_key(const ProtectionKeys& keys, bool create) {
    Result<std::string> machine_id = read_machine_id(keys.machine_id_file);
    if (!machine_id) {
        return fail(machine_id.error());
    }
    Result<std::string> secret = load_secret(keys.secret_file, create);
    if (!secret) {
        return fail(secret.error());
    }
    const std::string info =
        "orlavin account key\nmachine:" + *machine_id + "\nuid:" + std::to_string(keys.uid);
    constexpr std::string_view salt = "orlavin protected data v1";

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    std::array<std::uint8_t, key_size> key{};
    std::size_t length = key.size();
    const bool ok =
        ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                    static_cast<int>(salt.size())) > 0 &&
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(),
                                   reinterpret_cast<const unsigned char*>(secret->data()),
                                   static_cast<int>(secret->size())) > 0 &&
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) > 0 &&
        EVP_PKEY_derive(ctx.get(), key.data(), &length) > 0 && length == key.size();
    OPENSSL_cleanse(secret->data(), secret->size());
    if (!ok) {
        return fail("The protection key cannot be derived.");
    }
    return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

ProtectionKeys default_protection_keys() {
    ProtectionKeys keys;
    std::filesystem::path state = env_text("XDG_STATE_HOME");
    if (state.empty() || !state.is_absolute()) {
        std::string home = env_text("HOME");
        state = std::filesystem::path(home.empty() ? "." : home) / ".local" / "state";
    }
    keys.secret_file = state / "orlavin" / "account-key";
    keys.machine_id_file = std::filesystem::exists("/etc/machine-id")
                               ? std::filesystem::path("/etc/machine-id")
                               : std::filesystem::path("/var/lib/dbus/machine-id");
    keys.uid = ::getuid();
    return keys;
}

Result<std::string> protect_data(std::string_view data, const ProtectionKeys& keys) {
    if (data.size() > INT_MAX - 64) {
        return fail("The data is too large to protect.");
    }
    auto key = derive_key(keys, true);
    if (!key) {
        return fail(key.error());
    }
    std::array<std::uint8_t, nonce_size> nonce{};
    random_bytes(nonce);

    std::string out(magic);
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    const std::size_t body_at = out.size();
    out.resize(body_at + data.size() + tag_size);
    auto* body = reinterpret_cast<unsigned char*>(out.data() + body_at);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int final_len = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce.data()) > 0 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(magic.data()),
                          static_cast<int>(magic.size())) > 0 &&
        EVP_EncryptUpdate(ctx.get(), body, &len,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) > 0 &&
        EVP_EncryptFinal_ex(ctx.get(), body + len, &final_len) > 0 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            body + data.size()) > 0;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        return fail("The data cannot be encrypted.");
    }
    return out;
}

Result<std::string> unprotect_data(std::string_view data, const ProtectionKeys& keys) {
    if (data.size() < magic.size() + nonce_size + tag_size || !data.starts_with(magic)) {
        return fail("The protected data is not in a known format.");
    }
    if (data.size() > INT_MAX) {
        return fail("The protected data is too large.");
    }
    auto key = derive_key(keys, false);
    if (!key) {
        return fail(key.error());
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + magic.size());
    const std::string_view body =
        data.substr(magic.size() + nonce_size, data.size() - magic.size() - nonce_size - tag_size);
    std::array<unsigned char, tag_size> tag{};
    std::copy_n(data.end() - tag_size, tag_size, tag.begin());

    std::string plain(body.size(), '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int final_len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) > 0 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                          reinterpret_cast<const unsigned char*>(magic.data()),
                          static_cast<int>(magic.size())) > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(body.data()),
                          static_cast<int>(body.size())) > 0 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                            tag.data()) > 0 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &final_len) > 0;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("The protected data was made by another user or on another computer, or "
                    "it is damaged.");
    }
    return plain;
}

} // namespace orlavin::platform
