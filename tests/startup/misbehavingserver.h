#pragma once
// A planning server that misbehaves on purpose: it passes every request on to a real planning
// server and hands the answers back, except the answer of one catalogue, which it spoils in the
// way the test asks for.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/servers.h"

namespace startupfixture {

enum class Spoil {
    None,
    ErrorAnswer,      // the server's error envelope, 500
    NotJson,          // a body that is not JSON
    CutJson,          // the JSON cut in the middle (Content-Length matching)
    ShortBody,        // Content-Length larger than what is sent, then the connection closes
    Oversized,        // more than the client accepts
    NeverAnswers,     // the request is held until the server stops
    Rewrite,          // the catalogue's table goes through the test's rewrite function
};

class MisbehavingServer final {
public:
    // Listens on address:8080 and passes requests on to the real server on upstream:8080.
    MisbehavingServer(const std::string& address, const std::string& upstream);
    ~MisbehavingServer();

    // Spoils the answers of the given provider ("dspSistemas") from now on.
    void spoil(const std::string& provider, Spoil how,
               std::function<void(nlohmann::json& table)> rewrite = nullptr);

private:
    void forward(const httplib::Request& req, httplib::Response& res);
    void answerSpoiled(const std::string& original, httplib::Response& res);

    testsupport::HttpServer m_server;
    std::string m_upstream;
    std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_stopping = false;
    std::string m_provider;
    Spoil m_how = Spoil::None;
    std::function<void(nlohmann::json&)> m_rewrite;
};

}  // namespace startupfixture
