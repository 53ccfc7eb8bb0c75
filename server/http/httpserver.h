#pragma once
// The HTTP front: Boost.Asio sockets and Boost.Beast's request parser carrying requests to the
// Service, which alone decides what a request means. One event loop per worker thread (as many
// as cores) holds its share of the connections, so an idle or slow connection costs a socket and a
// timer, never a thread, and a request whose bytes are already there is read and answered by the
// thread that owns its connection without a hand-over. The limits here (header bytes and count,
// body size whatever the framing, time allowed for an incomplete request, connections per peer
// address) are what keep anyone who can reach the port from exhausting memory or connections.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "server/service/service.h"

namespace server {

struct HttpOptions {
    std::size_t threads = 0;                 // event loops; 0: one per core
    int readTimeoutMs = 5000;                // a connection's first request must begin within it
    int requestDeadlineMs = 10000;           // a request, once begun, must arrive whole within it
    int writeTimeoutMs = 5000;               // a client that stops reading the answer
    int keepAliveTimeoutMs = 5000;           // idle time between requests on one connection
    int keepAliveMax = 1000;                 // requests per connection
    std::size_t payloadMax = 1 << 20;        // request body, whatever its framing
    std::size_t headerBytesMax = 16 * 1024;  // request line and headers together
    std::size_t headersMax = 100;            // header fields per request
    std::size_t maxConnections = 10000;      // open at once, all peers together
    std::size_t maxConnectionsPerAddress = 512;  // open at once from one peer address
    int backlog = 1024;
    // Request bodies held, and apart answers waiting to be written, all connections together
    // (bodies of at most 8 KiB and answers of at most 64 KiB not counted): beyond it a request
    // gets 503 and its connection is closed.
    std::size_t bufferBudget = 256u << 20;
    // Requests waiting for or running in the pools off the event loops: beyond it, 503.
    std::size_t credentialQueueMax = 16;  // connects with a password to check
    std::size_t heavyQueueMax = 64;       // writes and large bodies
    // HTTPS when both are set: PEM files of the certificate chain and its private key.
    std::string tlsCertFile;
    std::string tlsKeyFile;
};

class HttpServer {
public:
    // log receives one line per request; nullptr logs nothing. Raises std::runtime_error with a
    // Spanish message when the TLS files cannot be loaded.
    HttpServer(Service& service, HttpOptions options, std::ostream* log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; port 0 takes a free one. Returns the port. Raises
    // std::runtime_error with a Spanish message when the address cannot be bound, an address in
    // use by another server included (the port is never shared).
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when the server could not run.
    bool run();
    void stop();
    // Worker threads (event loops) serving connections.
    std::size_t threads() const;
    // Connections open now.
    std::size_t connections() const;
    // Requests handed to a pool whose connection had closed before their turn came, and so never
    // run.
    std::size_t droppedWork() const;
    bool tls() const;

    struct Impl;  // the loops, limits and listening socket (httpserver.cpp)

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace server
