// The server's cryptography through Windows' own CNG (bcrypt.dll), for Windows builds without
// OpenSSL: the same algorithms, so password files and signed sessions are the same on every
// system.
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <climits>
#include <stdexcept>

#include "server/base/crypto.h"

namespace server::crypto {

namespace {

// An algorithm provider opened once for the life of the process; CNG handles may be shared by
// threads.
BCRYPT_ALG_HANDLE hmacSha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                        BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
            h = nullptr;
        }
        return h;
    }();
    return provider;
}

PUCHAR bytes(std::string_view s) {
    // CNG takes non-const pointers to input it only reads.
    return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

}  // namespace

bool randomBytes(void* out, std::size_t n) {
    return n <= ULONG_MAX &&
           BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                         std::size_t length) {
    std::string out(length, '\0');
    const BCRYPT_ALG_HANDLE h = hmacSha256Provider();
    if (h == nullptr || iterations <= 0 ||
        !BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
            h, bytes(password), static_cast<ULONG>(password.size()), bytes(salt),
            static_cast<ULONG>(salt.size()), static_cast<ULONGLONG>(iterations),
            reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0))) {
        throw std::runtime_error("No se pudo calcular la derivación de la contraseña");
    }
    return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    const BCRYPT_ALG_HANDLE h = hmacSha256Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    const bool ok =
        h != nullptr &&
        BCRYPT_SUCCESS(BCryptCreateHash(h, &hash, nullptr, 0, bytes(key),
                                        static_cast<ULONG>(key.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, bytes(data), static_cast<ULONG>(data.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()),
                                        static_cast<ULONG>(out.size()), 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (!ok) {
        throw std::runtime_error("No se pudo firmar la sesión");
    }
    return out;
}

bool equalConstantTime(const void* a, const void* b, std::size_t n) {
    const auto* x = static_cast<const volatile unsigned char*>(a);
    const auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
    }
    return diff == 0;
}

void cleanse(void* p, std::size_t n) {
    SecureZeroMemory(p, n);
}

}  // namespace server::crypto
