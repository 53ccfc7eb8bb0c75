// The server's cryptography gives the same bytes whichever library is under it (OpenSSL on Linux,
// Windows' CNG in the Windows tree, run under Wine): a password file or a session key moved from
// one system to the other keeps working. Vectors from RFC 4231 (HMAC) and RFC 7914 section 11
// (PBKDF2-HMAC-SHA-256); the last one, with a UTF-8 password, from Python's hashlib, as the HMAC
// of an empty message is from Python's hmac.
#include <gtest/gtest.h>

#include <string>

#include "server/base/crypto.h"
#include "text/hex.h"

namespace {

std::string hex(const std::string& bytes) {
    std::string out = text::toHex(bytes);
    for (char& c : out) {
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    }
    return out;
}

TEST(ServerCrypto, KnownVectors) {
    EXPECT_EQ(hex(server::crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Again, and between other keys: what is kept of a key from one call to the next serves only
    // that key.
    EXPECT_EQ(hex(server::crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(server::crypto::hmacSha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(server::crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(server::crypto::hmacSha256("Jefe", "")),
              "923598ca6d64af2a5dba79dcd021a8a0fe5c5f557519adaaf0ad532d4506dd30")
        << "the empty message";
    EXPECT_EQ(hex(server::crypto::pbkdf2Sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(hex(server::crypto::pbkdf2Sha256("contraseña", "sal", 1000, 32)),
              "d4996e8b0b264ed5b91018cf85c3357c29dbf41e08c09f1d90b3456bb1cd501f");
}

TEST(ServerCrypto, RandomBytesDifferAndEqualityComparesEveryByte) {
    std::string a(32, '\0'), b(32, '\0');
    ASSERT_TRUE(server::crypto::randomBytes(a.data(), a.size()));
    ASSERT_TRUE(server::crypto::randomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_TRUE(server::crypto::equalConstantTime(a.data(), a.data(), a.size()));
    std::string c = a;
    c.back() = static_cast<char>(c.back() ^ 1);
    EXPECT_FALSE(server::crypto::equalConstantTime(a.data(), c.data(), a.size()));
    server::crypto::cleanse(c.data(), c.size());
    EXPECT_EQ(c, std::string(32, '\0'));
}

}  // namespace
