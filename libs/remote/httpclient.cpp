#include "remote/httpclient.h"

#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdint>

namespace remote {

namespace {

// What one read takes from the socket; Qt's own buffer is held to this too, so a server cannot
// make the socket hoard what we have not asked for.
constexpr qint64 kReadChunk = 256 * 1024;
// A chunk-size line is a number and perhaps an extension: a longer one is not HTTP.
constexpr std::size_t kMaxChunkLine = 1024;

std::string seconds(std::chrono::milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + " s";
}

std::string kib(std::size_t bytes) {
    return bytes % (1024u * 1024u) == 0 ? std::to_string(bytes / (1024u * 1024u)) + " MiB"
                                        : std::to_string(bytes / 1024u) + " KiB";
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Whether a comma-separated header value holds the token (Connection: keep-alive, close).
bool hasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (sameName(trimmed(list.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool parseUnsigned(std::string_view text, std::uint64_t& out, int base = 10) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// The certificate check's verdict as the user reads it; the first error Qt lists that we name.
std::string certificateMessage(const QList<QSslError>& errors, const std::string& host) {
    for (const QSslError& e : errors) {
        switch (e.error()) {
            case QSslError::HostNameMismatch:
                return "El certificado del servidor no es válido para " + host;
            case QSslError::CertificateExpired:
                return "El certificado del servidor " + host + " ha caducado";
            case QSslError::CertificateNotYetValid:
                return "El certificado del servidor " + host + " aún no es válido";
            case QSslError::CertificateRevoked:
                return "El certificado del servidor " + host + " ha sido revocado";
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::CertificateUntrusted:
                return "El certificado del servidor " + host + " no es de confianza";
            default:
                break;
        }
    }
    const QString why = errors.isEmpty() ? QString() : errors.constFirst().errorString();
    return "El certificado del servidor " + host + " no es válido (" + why.toStdString() + ")";
}

}  // namespace

struct HttpClient::Exchange {
    // Queued: sent, not started yet (it starts from the event loop).
    enum class Phase { Queued, Connecting, Handshaking, Writing, Head, Body };
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    std::uint64_t serial = 0;
    std::string bytes;
    bool isHead = false;
    Timeouts timeouts;
    Done done;
    bool reused = false;
    int attempt = 0;
    Phase phase = Phase::Queued;
    QList<QSslError> certificateErrors;

    // The answer as it is read.
    std::string pending;  // bytes read and not parsed yet
    bool gotSome = false;
    bool statusLine = true;
    bool http10 = false;
    std::size_t headBytes = 0;
    std::size_t headLines = 0;
    std::string pragma;
    std::string contentLength;
    bool chunked = false;
    std::string connection;
    Framing framing = Framing::None;
    Chunk chunk = Chunk::Size;
    std::uint64_t remaining = 0;
    std::uint64_t bodyBytes = 0;
    bool keepAlive = true;
    HttpResponse response;

    void startMessage() {
        statusLine = true;
        pragma.clear();
        contentLength.clear();
        chunked = false;
        connection.clear();
    }
};

HttpClient::HttpClient(std::string host, int port, TlsOptions tls, HttpLimits limits,
                       QObject* parent)
    : QObject(parent),
      m_host(std::move(host)),
      m_port(port),
      m_tls(std::move(tls)),
      m_limits(limits),
      m_step(new QTimer(this)),
      m_total(new QTimer(this)) {
    m_step->setSingleShot(true);
    m_total->setSingleShot(true);
    connect(m_step, &QTimer::timeout, this, &HttpClient::onStepTimeout);
    connect(m_total, &QTimer::timeout, this, &HttpClient::onTotalTimeout);
}

HttpClient::~HttpClient() {
    dropSocket();
}

std::string HttpClient::where() const {
    const std::string name = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    return name + ":" + std::to_string(m_port);
}

bool HttpClient::busy() const {
    return m_exchange != nullptr;
}

void HttpClient::send(HttpRequest request, const Timeouts& timeouts, Done done) {
    if (m_exchange) {
        throw std::logic_error("HttpClient::send: an exchange is already under way");
    }
    const auto clean = [](const std::string& text) {
        return text.find_first_of("\r\n") == std::string::npos;
    };
    auto ex = std::make_unique<Exchange>();
    ex->serial = ++m_serial;
    ex->timeouts = timeouts;
    ex->done = std::move(done);
    ex->isHead = request.method == "HEAD";
    std::string& bytes = ex->bytes;
    bytes = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + where() + "\r\n";
    bool ok = clean(request.method) && clean(request.target);
    for (const auto& [name, value] : request.headers) {
        ok = ok && clean(name) && clean(value);
        bytes += name + ": " + value + "\r\n";
    }
    if (request.body) {
        bytes += "Content-Length: " + std::to_string(request.body->size()) + "\r\n\r\n";
        bytes += *request.body;
    } else {
        bytes += "\r\n";
    }
    m_exchange = std::move(ex);
    m_total->start(timeouts.total);
    // Started from the event loop, so that whatever the socket reports at once, and the callback
    // with it, never runs inside send().
    QMetaObject::invokeMethod(
        this,
        [this, ok] {
            if (!m_exchange) {
                return;
            }
            if (!ok) {
                fail("Petición no válida: un salto de línea en su cabecera");
                return;
            }
            const bool open =
                m_socket != nullptr && m_socket->state() == QAbstractSocket::ConnectedState &&
                (!m_tls.enabled || (m_tlsSocket != nullptr && m_tlsSocket->isEncrypted()));
            m_exchange->reused = open;
            if (open) {
                writeRequest();
            } else {
                connectSocket();
            }
        },
        Qt::QueuedConnection);
}

void HttpClient::abort() {
    m_exchange.reset();
    m_step->stop();
    m_total->stop();
    dropSocket();
}

void HttpClient::disconnect() {
    dropSocket();
}

void HttpClient::dropSocket() {
    if (m_socket == nullptr) {
        return;
    }
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_tlsSocket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void HttpClient::armStep(std::chrono::milliseconds bound) {
    m_step->start(bound);
}

void HttpClient::connectSocket() {
    dropSocket();
    m_exchange->phase = Exchange::Phase::Connecting;
    m_exchange->certificateErrors.clear();
    // A plain connection takes a plain socket: the first QSslSocket of a process loads the TLS
    // backend and its libraries (about 30 M instructions, a fifth of the program's start-up),
    // which http never uses.
    if (m_tls.enabled) {
        m_tlsSocket = new QSslSocket(this);
        m_socket = m_tlsSocket;
    } else {
        m_socket = new QTcpSocket(this);
    }
    m_socket->setReadBufferSize(kReadChunk);
    connect(m_socket, &QAbstractSocket::connected, this, &HttpClient::onConnected);
    connect(m_socket, &QIODevice::readyRead, this, &HttpClient::onReadyRead);
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpClient::onBytesWritten);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpClient::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpClient::onSocketError);
    if (m_tlsSocket != nullptr) {
        connect(m_tlsSocket, &QSslSocket::encrypted, this, &HttpClient::onEncrypted);
        connect(m_tlsSocket, &QSslSocket::encryptedBytesWritten, this, &HttpClient::onBytesWritten);
        connect(m_tlsSocket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            if (m_exchange) {
                m_exchange->certificateErrors = errors;
            }
        });
        if (!QSslSocket::supportsSsl()) {
            fail(
                "No hay una biblioteca de TLS disponible en este sistema: no se puede conectar "
                "con un servidor https");
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_tls.caFile.empty()) {
            const QList<QSslCertificate> authorities =
                QSslCertificate::fromPath(QString::fromStdString(m_tls.caFile), QSsl::Pem,
                                          QSslCertificate::PatternSyntax::FixedString);
            if (authorities.isEmpty()) {
                fail("No se pudo leer el archivo de autoridades de certificación " + m_tls.caFile);
                return;
            }
            configuration.setCaCertificates(authorities);
        }
        m_tlsSocket->setSslConfiguration(configuration);
        m_tlsSocket->setPeerVerifyName(QString::fromStdString(m_host));
    }
    armStep(m_exchange->timeouts.connect);
    m_socket->connectToHost(QString::fromStdString(m_host), static_cast<quint16>(m_port));
}

void HttpClient::onConnected() {
    if (!m_exchange) {
        return;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_tlsSocket != nullptr) {
        m_exchange->phase = Exchange::Phase::Handshaking;
        armStep(m_exchange->timeouts.connect);
        m_tlsSocket->startClientEncryption();
        return;
    }
    writeRequest();
}

void HttpClient::onEncrypted() {
    if (m_exchange && m_exchange->phase == Exchange::Phase::Handshaking) {
        writeRequest();
    }
}

void HttpClient::writeRequest() {
    Exchange& ex = *m_exchange;
    ex.phase = Exchange::Phase::Writing;
    ex.pending.clear();
    ex.gotSome = false;
    armStep(ex.timeouts.write);
    m_socket->write(ex.bytes.data(), static_cast<qint64>(ex.bytes.size()));
}

void HttpClient::onBytesWritten() {
    if (!m_exchange || m_exchange->phase != Exchange::Phase::Writing) {
        return;
    }
    if (m_socket->bytesToWrite() == 0 &&
        (m_tlsSocket == nullptr || m_tlsSocket->encryptedBytesToWrite() == 0)) {
        m_exchange->phase = Exchange::Phase::Head;
        armStep(m_exchange->timeouts.read);
    }
}

void HttpClient::onReadyRead() {
    if (!m_exchange || m_exchange->phase == Exchange::Phase::Queued ||
        m_exchange->phase == Exchange::Phase::Connecting ||
        m_exchange->phase == Exchange::Phase::Handshaking) {
        if (!m_exchange || m_exchange->phase == Exchange::Phase::Queued) {
            // Bytes on an idle connection answer nothing we asked: they must not become the
            // answer to the next request.
            dropSocket();
        }
        return;
    }
    Exchange& ex = *m_exchange;
    if (ex.phase == Exchange::Phase::Writing) {
        // The server answers before it has read all of the request; what it says stands.
        ex.phase = Exchange::Phase::Head;
    }
    // A chunk at a time, each parsed before the next is read, so that what is held stays within
    // the limits whatever the server sends.
    const QPointer<HttpClient> self(this);
    const std::uint64_t serial = ex.serial;
    while (self && m_exchange && m_exchange->serial == serial && m_socket != nullptr &&
           m_socket->bytesAvailable() > 0) {
        // Into one buffer for the connection's life: a new block per read would leave the
        // allocator a trail of freed blocks as long as the answer.
        m_readBuffer.resize(static_cast<std::size_t>(kReadChunk));
        const qint64 got = m_socket->read(m_readBuffer.data(), kReadChunk);
        if (got <= 0) {
            break;
        }
        ex.gotSome = true;
        ex.pending.append(m_readBuffer.data(), static_cast<std::size_t>(got));
        armStep(ex.timeouts.read);
        parse();
    }
    // parse() may have finished the exchange, and its callback may have gone on to anything, this
    // object's end included.
    if (self && !m_exchange && m_socket != nullptr && m_socket->bytesAvailable() > 0) {
        dropSocket();
    }
}

void HttpClient::parse() {
    using Phase = Exchange::Phase;
    using Framing = Exchange::Framing;
    using Chunk = Exchange::Chunk;
    Exchange& ex = *m_exchange;
    const auto invalid = [this](const std::string& why) {
        fail("El servidor " + where() + " no respondió en HTTP válido (" + why + ")");
    };
    // The next line of a head or of a chunked body's framing, counted against the header limits.
    const auto headLine = [&](std::string& line) -> bool {
        const auto end = ex.pending.find('\n');
        if (end == std::string::npos) {
            if (ex.headBytes + ex.pending.size() > m_limits.maxHeaderBytes) {
                fail("Las cabeceras de la respuesta del servidor " + where() +
                     " superan el límite de " + kib(m_limits.maxHeaderBytes));
            }
            return false;
        }
        ex.headBytes += end + 1;
        if (ex.headBytes > m_limits.maxHeaderBytes) {
            fail("Las cabeceras de la respuesta del servidor " + where() +
                 " superan el límite de " + kib(m_limits.maxHeaderBytes));
            return false;
        }
        line.assign(ex.pending, 0, end);
        ex.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return true;
    };
    const auto keep = [&](const char* data, std::size_t n) -> bool {
        ex.bodyBytes += n;
        if (ex.bodyBytes > m_limits.maxBodyBytes) {
            fail("La respuesta del servidor " + where() + " supera el límite de " +
                 kib(m_limits.maxBodyBytes));
            return false;
        }
        std::string& body = ex.response.body;
        if (ex.response.status != 200 && body.size() + n > m_limits.maxErrorBodyBytes) {
            ex.response.bodyCut = true;
            n = m_limits.maxErrorBodyBytes - std::min(body.size(), m_limits.maxErrorBodyBytes);
        }
        body.append(data, n);
        return true;
    };
    // What is pending of a counted run of body bytes (a Content-Length body or one chunk) into
    // the body; false when nothing is pending or the body was refused.
    const auto takeCounted = [&]() -> bool {
        if (ex.pending.empty()) {
            return false;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(ex.remaining, ex.pending.size()));
        if (!keep(ex.pending.data(), n)) {
            return false;
        }
        ex.pending.erase(0, n);
        ex.remaining -= n;
        return true;
    };

    while (m_exchange) {
        if (ex.phase == Phase::Head) {
            if (ex.statusLine && !m_tls.enabled && !ex.pending.empty() && ex.headBytes == 0 &&
                (static_cast<unsigned char>(ex.pending[0]) & 0xFC) == 0x14) {
                fail("El servidor " + where() +
                     " responde con una conexión segura (TLS): indique https como protocolo");
                return;
            }
            std::string line;
            if (!headLine(line)) {
                return;
            }
            if (ex.statusLine) {
                // "HTTP/1.1 200 OK"
                if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 ||
                    (line[7] != '0' && line[7] != '1') || line[8] != ' ' ||
                    (line.size() > 12 && line[12] != ' ')) {
                    invalid("línea de estado");
                    return;
                }
                std::uint64_t status = 0;
                if (!parseUnsigned(std::string_view(line).substr(9, 3), status) || status < 100) {
                    invalid("estado");
                    return;
                }
                ex.http10 = line[7] == '0';
                ex.response.status = static_cast<int>(status);
                ex.statusLine = false;
                continue;
            }
            if (!line.empty()) {
                if (++ex.headLines > m_limits.maxHeaderCount) {
                    fail("La respuesta del servidor " + where() + " trae más de " +
                         std::to_string(m_limits.maxHeaderCount) + " cabeceras");
                    return;
                }
                const auto colon = line.find(':');
                if (line.front() == ' ' || line.front() == '\t' || colon == std::string::npos ||
                    colon == 0) {
                    invalid("cabecera");
                    return;
                }
                const std::string_view name = trimmed(std::string_view(line).substr(0, colon));
                const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
                if (sameName(name, "pragma")) {
                    if (!ex.pragma.empty()) {
                        ex.pragma += ", ";
                    }
                    ex.pragma += value;
                } else if (sameName(name, "content-length")) {
                    if (!ex.contentLength.empty() && ex.contentLength != value) {
                        invalid("Content-Length repetido");
                        return;
                    }
                    ex.contentLength = value;
                } else if (sameName(name, "transfer-encoding")) {
                    ex.chunked = hasToken(value, "chunked");
                } else if (sameName(name, "connection")) {
                    ex.connection += std::string(value) + ",";
                }
                continue;
            }
            // The end of a head.
            const int status = ex.response.status;
            if (status < 200) {
                if (status == 101) {
                    invalid("cambio de protocolo no pedido");
                    return;
                }
                // An interim answer (103 Early Hints, 100 Continue): the final one follows on
                // the same connection, and only it answers the request. Its status line counts
                // as a header line, so that a stream of them is bounded like one of headers.
                if (++ex.headLines > m_limits.maxHeaderCount) {
                    fail("La respuesta del servidor " + where() + " trae más de " +
                         std::to_string(m_limits.maxHeaderCount) + " cabeceras");
                    return;
                }
                ex.startMessage();
                continue;
            }
            ex.response.pragma = ex.pragma;
            ex.keepAlive = ex.http10 ? hasToken(ex.connection, "keep-alive")
                                     : !hasToken(ex.connection, "close");
            if (ex.isHead || status == 204 || status == 304) {
                ex.framing = Framing::None;
            } else if (ex.chunked) {
                ex.framing = Framing::Chunked;
                ex.chunk = Chunk::Size;
            } else if (!ex.contentLength.empty()) {
                std::uint64_t length = 0;
                if (!parseUnsigned(ex.contentLength, length)) {
                    invalid("Content-Length");
                    return;
                }
                if (length > m_limits.maxBodyBytes) {
                    fail("La respuesta del servidor " + where() + " supera el límite de " +
                         kib(m_limits.maxBodyBytes));
                    return;
                }
                ex.framing = length == 0 ? Framing::None : Framing::Length;
                ex.remaining = length;
                // Reserved whole for a success, within the limit: a length the server does not
                // send costs address space, not memory (the pages are never touched), and the
                // body is not copied as it grows.
                ex.response.body.reserve(static_cast<std::size_t>(
                    status == 200 ? length
                                  : std::min<std::uint64_t>(length, m_limits.maxErrorBodyBytes)));
            } else {
                ex.framing = Framing::UntilClose;
                ex.keepAlive = false;
            }
            if (ex.framing == Framing::None) {
                finish();
                return;
            }
            ex.phase = Phase::Body;
            continue;
        }
        // The body.
        if (ex.framing == Framing::Length) {
            if (!takeCounted()) {
                return;
            }
            if (ex.remaining == 0) {
                finish();
                return;
            }
            continue;
        }
        if (ex.framing == Framing::UntilClose) {
            if (!ex.pending.empty()) {
                if (!keep(ex.pending.data(), ex.pending.size())) {
                    return;
                }
                ex.pending.clear();
            }
            return;
        }
        // Chunked.
        if (ex.chunk == Chunk::Data) {
            if (!takeCounted()) {
                return;
            }
            if (ex.remaining == 0) {
                ex.chunk = Chunk::DataEnd;
            }
            continue;
        }
        const auto end = ex.pending.find('\n');
        if (end == std::string::npos) {
            if (ex.pending.size() > kMaxChunkLine) {
                invalid("tamaño de fragmento");
            }
            return;
        }
        std::string line(ex.pending, 0, end);
        ex.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (ex.chunk == Chunk::DataEnd) {
            if (!line.empty()) {
                invalid("fin de fragmento");
                return;
            }
            ex.chunk = Chunk::Size;
            continue;
        }
        if (ex.chunk == Chunk::Trailer) {
            // Trailer fields are header lines: they count against the header's limits.
            ex.headBytes += line.size() + 2;
            if (ex.headBytes > m_limits.maxHeaderBytes) {
                fail("Las cabeceras de la respuesta del servidor " + where() +
                     " superan el límite de " + kib(m_limits.maxHeaderBytes));
                return;
            }
            if (line.empty()) {
                finish();
                return;
            }
            if (++ex.headLines > m_limits.maxHeaderCount) {
                fail("La respuesta del servidor " + where() + " trae más de " +
                     std::to_string(m_limits.maxHeaderCount) + " cabeceras");
                return;
            }
            continue;
        }
        std::string_view size = trimmed(std::string_view(line).substr(0, line.find(';')));
        std::uint64_t length = 0;
        if (size.size() > 15 || !parseUnsigned(size, length, 16)) {
            invalid("tamaño de fragmento");
            return;
        }
        if (length == 0) {
            ex.chunk = Chunk::Trailer;
        } else {
            ex.chunk = Chunk::Data;
            ex.remaining = length;
        }
    }
}

void HttpClient::finish() {
    std::unique_ptr<Exchange> ex = std::move(m_exchange);
    m_step->stop();
    m_total->stop();
    // Bytes past the answer answer nothing we asked, and a connection the server means to close
    // is closed here.
    if (!ex->keepAlive || !ex->pending.empty()) {
        dropSocket();
    }
    Done done = std::move(ex->done);
    HttpResponse response = std::move(ex->response);
    ex.reset();
    done(response, nullptr);
}

void HttpClient::fail(const std::string& message) {
    std::unique_ptr<Exchange> ex = std::move(m_exchange);
    m_step->stop();
    m_total->stop();
    dropSocket();
    if (!ex) {
        return;
    }
    Done done = std::move(ex->done);
    ex.reset();
    done({}, std::make_exception_ptr(ConnectionError(message)));
}

void HttpClient::failClosedBeforeAnswer(const std::string& message) {
    Exchange& ex = *m_exchange;
    if (ex.reused && ex.attempt == 0) {
        // Most likely the server closed the kept-alive connection while it was idle.
        ex.attempt = 1;
        ex.reused = false;
        connectSocket();
        return;
    }
    fail(message);
}

void HttpClient::onDisconnected() {
    if (!m_exchange || m_exchange->phase == Exchange::Phase::Queued) {
        // An idle connection the server closed: the next exchange opens another.
        dropSocket();
        return;
    }
    Exchange& ex = *m_exchange;
    using Phase = Exchange::Phase;
    if (ex.phase == Phase::Body && ex.framing == Exchange::Framing::UntilClose) {
        // Whatever Qt still holds belongs to the answer, which ends with the connection.
        const QByteArray rest = m_socket->readAll();
        ex.pending.append(rest.constData(), static_cast<std::size_t>(rest.size()));
        const std::uint64_t serial = ex.serial;
        parse();
        if (m_exchange && m_exchange->serial == serial) {
            finish();
        }
        return;
    }
    if (ex.phase == Phase::Connecting || ex.phase == Phase::Handshaking) {
        onSocketError();
        return;
    }
    if (!ex.gotSome && m_socket->bytesAvailable() == 0) {
        if (ex.phase == Phase::Writing) {
            failClosedBeforeAnswer("No se pudo enviar la petición al servidor " + where());
            return;
        }
        failClosedBeforeAnswer(
            "El servidor " + where() + " cerró la conexión sin responder" +
            (m_tls.enabled
                 ? std::string()
                 : std::string(" (si usa conexión segura, indique https como protocolo)")));
        return;
    }
    fail("Se perdió la conexión con el servidor " + where());
}

void HttpClient::onSocketError() {
    if (m_socket == nullptr) {
        return;
    }
    if (!m_exchange || m_exchange->phase == Exchange::Phase::Queued) {
        dropSocket();
        return;
    }
    Exchange& ex = *m_exchange;
    const QAbstractSocket::SocketError error = m_socket->error();
    using Phase = Exchange::Phase;
    if (ex.phase == Phase::Connecting) {
        if (error == QAbstractSocket::HostNotFoundError) {
            fail("No se encontró el servidor " + m_host);
        } else {
            fail("No se pudo establecer la conexión con " + where());
        }
        return;
    }
    if (ex.phase == Phase::Handshaking) {
        if (!ex.certificateErrors.isEmpty()) {
            fail(certificateMessage(ex.certificateErrors, m_host));
            return;
        }
        const QString why = m_socket->errorString();
        if (error == QAbstractSocket::RemoteHostClosedError ||
            why.contains(QLatin1String("wrong version number"), Qt::CaseInsensitive) ||
            why.contains(QLatin1String("packet length too long"), Qt::CaseInsensitive) ||
            why.contains(QLatin1String("unexpected eof"), Qt::CaseInsensitive)) {
            fail("El servidor " + where() +
                 " no respondió con una conexión segura (TLS): compruebe si usa http o https");
            return;
        }
        fail("No se pudo establecer la conexión segura con " + where() + " (" + why.toStdString() +
             ")");
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // Reported with the disconnection.
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            onDisconnected();
        }
        return;
    }
    if (!ex.gotSome) {
        failClosedBeforeAnswer(ex.phase == Phase::Writing
                                   ? "No se pudo enviar la petición al servidor " + where()
                                   : "Se perdió la conexión con el servidor " + where());
        return;
    }
    fail("Se perdió la conexión con el servidor " + where());
}

void HttpClient::onStepTimeout() {
    if (!m_exchange) {
        return;
    }
    const Timeouts& t = m_exchange->timeouts;
    switch (m_exchange->phase) {
        case Exchange::Phase::Connecting:
            if (m_socket != nullptr && m_socket->state() == QAbstractSocket::HostLookupState) {
                fail("No se pudo resolver el nombre " + m_host + " en " + seconds(t.connect));
            } else {
                fail("El servidor " + where() + " no aceptó la conexión en " + seconds(t.connect));
            }
            return;
        case Exchange::Phase::Handshaking:
            fail("El servidor " + where() + " no completó el inicio de la conexión segura en " +
                 seconds(t.connect));
            return;
        case Exchange::Phase::Writing:
            fail("No se pudo enviar la petición al servidor " + where() + " en " +
                 seconds(t.write));
            return;
        default:
            fail("El servidor " + where() + " no respondió en " + seconds(t.read));
            return;
    }
}

void HttpClient::onTotalTimeout() {
    if (!m_exchange) {
        return;
    }
    if (m_exchange->phase == Exchange::Phase::Connecting ||
        m_exchange->phase == Exchange::Phase::Handshaking) {
        // The connection's own bound is the one the user can act on.
        onStepTimeout();
        return;
    }
    fail("El servidor " + where() + " no terminó de responder en " +
         seconds(m_exchange->timeouts.total));
}

}  // namespace remote
