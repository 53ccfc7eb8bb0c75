// The server's cryptography through OpenSSL's libcrypto.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

#include "server/base/crypto.h"

namespace server::crypto {

bool randomBytes(void* out, std::size_t n) {
    return n <= INT_MAX && RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                         std::size_t length) {
    std::string out(length, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(out.size()),
                                     reinterpret_cast<unsigned char*>(out.data()));
    if (ok != 1) {
        throw std::runtime_error("No se pudo calcular la derivación de la contraseña");
    }
    return out;
}

namespace {

// The last key's prepared state on this thread. The server signs and checks every session with
// one key, and HMAC() fetches the algorithms (under the library's global locks, which the event
// loops then contend for) and hashes the key's pads again on every call; a prepared context only
// restarts from those pads.
struct KeyedMac {
    EVP_MAC_CTX* ctx = nullptr;
    std::string key;
    KeyedMac() = default;
    KeyedMac(const KeyedMac&) = delete;
    KeyedMac& operator=(const KeyedMac&) = delete;
    ~KeyedMac() { forget(); }
    void forget() {
        EVP_MAC_CTX_free(ctx);
        ctx = nullptr;
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
    }
    bool holds(std::string_view k) const {
        return ctx != nullptr && key.size() == k.size() &&
               CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0;
    }
};

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

}  // namespace

std::string hmacSha256(std::string_view key, std::string_view data) {
    thread_local KeyedMac prepared;
    bool ok = true;
    if (prepared.holds(key)) {
        ok = EVP_MAC_init(prepared.ctx, nullptr, 0, nullptr) == 1;  // the same key again
    } else {
        prepared.forget();
        EVP_MAC* mac = hmacAlgorithm();
        prepared.ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        ok = prepared.ctx != nullptr &&
             EVP_MAC_init(prepared.ctx, reinterpret_cast<const unsigned char*>(key.data()),
                          key.size(), params) == 1;
        if (ok) {
            prepared.key.assign(key);
        }
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    ok = ok &&
         EVP_MAC_update(prepared.ctx, reinterpret_cast<const unsigned char*>(data.data()),
                        data.size()) == 1 &&
         EVP_MAC_final(prepared.ctx, out, &n, sizeof out) == 1;
    if (!ok) {
        prepared.forget();
        throw std::runtime_error("No se pudo firmar la sesión");
    }
    return std::string(reinterpret_cast<const char*>(out), n);
}

bool equalConstantTime(const void* a, const void* b, std::size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

void cleanse(void* p, std::size_t n) {
    OPENSSL_cleanse(p, n);
}

}  // namespace server::crypto
