#pragma once
// The cryptography the server needs (a random generator, password derivation, message signing),
// in one place: OpenSSL's libcrypto where the build has it, and the system's own CNG (bcrypt) on
// Windows builds without OpenSSL. CMake picks the one source file that implements these.

#include <cstddef>
#include <string>
#include <string_view>

namespace server::crypto {

// Fills `out` with `n` bytes from the system's cryptographic generator; false if it failed.
bool randomBytes(void* out, std::size_t n);

// PBKDF2 with HMAC-SHA-256: `length` bytes. Raises std::runtime_error if the library fails.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                         std::size_t length);

// HMAC-SHA-256 of `data` under `key`: 32 bytes.
std::string hmacSha256(std::string_view key, std::string_view data);

// Compares in time that does not depend on where the bytes differ.
bool equalConstantTime(const void* a, const void* b, std::size_t n);

// Overwrites secret bytes in a way the compiler does not remove.
void cleanse(void* p, std::size_t n);

}  // namespace server::crypto
