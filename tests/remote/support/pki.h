#pragma once
// Throwaway certificates for the TLS tests, made by the openssl command in a temporary folder:
// a certificate authority, server certificates it signs (valid, expired, for any name) and
// self-signed ones.

#include <string>

namespace testsupport {

class TestPki final {
public:
    struct Files {
        std::string cert;
        std::string key;
    };

    // True when the openssl command is on PATH.
    static bool available();

    // Makes the folder and the authority; raises std::runtime_error when openssl fails.
    TestPki();
    ~TestPki();  // removes the folder
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // The authority's certificate (PEM), for the client's certificate-authority file.
    const std::string& caFile() const { return m_caFile; }
    // A server certificate signed by the authority for subjectAltName san ("IP:" and the address,
    // "DNS:otro.example"), valid for a day from now, or from start to end (openssl's
    // "YYYYMMDDHHMMSSZ") when both are given.
    Files issue(const std::string& name, const std::string& san, const std::string& start = {},
                const std::string& end = {});
    // A certificate that signs itself, for san.
    Files selfSigned(const std::string& name, const std::string& san);

private:
    void run(const std::string& arguments) const;

    std::string m_dir;
    std::string m_caFile;
};

}  // namespace testsupport
