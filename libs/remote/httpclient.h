#pragma once
// One HTTP/1.1 connection to the planning server, plain or over TLS, kept open while the server
// keeps it alive, driven by the event loop of the thread that owns it: send() returns at once and
// the exchange reports through its callback, on that thread, when it ends. A hostile or broken
// server cannot hold the program or its memory: every step has a deadline (see Timeouts) and every
// part of the answer a limit (see HttpLimits), and each failure reports a ConnectionError with a
// Spanish message that says which bound or check failed.
//
// Sockets and TLS are Qt Network's (QSslSocket over the TLS backend Qt loads: OpenSSL on Linux,
// Schannel on Windows, for https; a plain QTcpSocket for http, which so never loads the TLS
// backend); the exchange itself is ours. Qt 6.4's QNetworkAccessManager takes a
// `103 Early Hints` as the final answer and leaves the real one on the kept-alive socket for the
// next request, and it gathers an answer's header without bound and without telling its caller
// until the header ends (3 million header lines grew it by 1.7 MB a second for as long as they
// came), so neither the interim answers nor the header limits below could be kept over it.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class QSslSocket;
class QTcpSocket;
class QTimer;

namespace remote {

// A transport failure: no connection, a timeout, a refused certificate, a dropped, malformed or
// oversized answer.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bounds of one call (defaults in brackets):
//   connect  [5 s]    resolving the name and establishing the TCP connection, and again the TLS
//                     handshake;
//   write    [30 s]   sending the request;
//   read     [30 s]   the longest silence allowed while the answer comes;
//   total    [120 s]  the whole call, from the first byte sent to the last byte of the answer,
//                     headers included, so a server that trickles bytes cannot hold the caller.
struct Timeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds write{30000};
    std::chrono::milliseconds read{30000};
    std::chrono::milliseconds total{120000};
};

// What an answer may hold. Header bytes are held only until the header ends; the interim (1xx)
// answers before the final one count against the same header limits, so a stream of them is
// bounded like a stream of header lines. An answer that is not a success (status other than 200)
// keeps only its first maxErrorBodyBytes: an error's text is read by a person, and a server that
// sends 60 MB of it must not cost the program 60 MB (the rest is read and dropped, within the
// body limit and the timeouts).
struct HttpLimits {
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
    std::size_t maxHeaderBytes = 32u * 1024u;
    std::size_t maxHeaderCount = 100;
    std::size_t maxErrorBodyBytes = 64u * 1024u;
};

struct TlsOptions {
    bool enabled = false;
    // PEM file of the certificate authorities to trust; empty: the system's store.
    std::string caFile;
};

struct HttpRequest {
    std::string method;  // "GET", "POST"
    std::string target;  // the path, already percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct HttpResponse {
    int status = 0;
    std::string body;
    std::string pragma;  // every Pragma header of the answer, joined with ", "
    // The body was longer than the part kept (HttpLimits::maxErrorBodyBytes).
    bool bodyCut = false;
};

class HttpClient final : public QObject {
    Q_OBJECT

public:
    // Runs once per exchange: with the answer, or with the failure (a ConnectionError).
    using Done =
        std::function<void(const HttpResponse& response, const std::exception_ptr& failure)>;

    HttpClient(std::string host, int port, TlsOptions tls, HttpLimits limits = {},
               QObject* parent = nullptr);
    ~HttpClient() override;

    // Starts the exchange: connects first when no connection is open, sends the request, reads its
    // whole answer within the timeouts. Interim answers (1xx) are read and skipped until the final
    // one. A kept-alive connection that the server closed meanwhile is opened again and the request
    // sent once more, as long as nothing of an answer had come. done runs later, never inside
    // send(). One exchange at a time: sending while one runs raises std::logic_error.
    void send(HttpRequest request, const Timeouts& timeouts, Done done);
    bool busy() const;
    // Ends the exchange under way without running its callback, and closes the connection, so
    // that nothing of its answer can be read as the answer to a later request.
    void abort();
    // Closes the connection at once (no TLS close exchange, nothing waited for).
    void disconnect();

    // "host:port", as the messages name the server.
    std::string where() const;

private:
    struct Exchange;
    void connectSocket();
    void onConnected();
    void onEncrypted();
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onSocketError();
    void onStepTimeout();
    void onTotalTimeout();
    void writeRequest();
    void parse();
    void fail(const std::string& message);
    void failClosedBeforeAnswer(const std::string& message);
    void finish();
    void armStep(std::chrono::milliseconds bound);
    void dropSocket();

    std::string m_host;
    int m_port = 0;
    TlsOptions m_tls;
    HttpLimits m_limits;
    QTcpSocket* m_socket = nullptr;
    // The same socket when it speaks TLS; nullptr for a plain one.
    QSslSocket* m_tlsSocket = nullptr;
    QTimer* m_step = nullptr;
    QTimer* m_total = nullptr;
    std::unique_ptr<Exchange> m_exchange;
    std::uint64_t m_serial = 0;
    std::vector<char> m_readBuffer;
};

}  // namespace remote
