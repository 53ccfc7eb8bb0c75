#pragma once
// HTTPS for the server's front, in or out of the build in this one place: in where the build has
// OpenSSL (TOVENAL_TLS, set by CMake), out in the Windows cross build, which has no OpenSSL (see
// docs/WINDOWS.md). Out, the same names stand for types no connection is ever made with, since
// serverContext then refuses to make a context.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <string>

#if TOVENAL_TLS
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#endif

namespace server::tls {

#if TOVENAL_TLS

using Context = boost::asio::ssl::context;
using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

#else

class Context {};

// Never made (there is no Context to make it with); it only lets the front's TLS path compile.
class Stream : public boost::asio::ip::tcp::socket {
public:
    enum handshake_type { client, server };
    Stream(boost::asio::ip::tcp::socket&& s, Context&)
        : boost::asio::ip::tcp::socket(std::move(s)) {}
    boost::asio::ip::tcp::socket& next_layer() { return *this; }
    template <class Buffers, class Handler>
    void async_handshake(handshake_type, const Buffers&, Handler&& handler) {
        boost::asio::post(get_executor(), [h = std::forward<Handler>(handler)]() mutable {
            h(make_error_code(boost::asio::error::operation_not_supported), std::size_t{0});
        });
    }
};

#endif

// The server's context from its certificate chain and private key (PEM files), TLS 1.2 or later.
// Raises std::runtime_error with a Spanish message naming the file and the reason, and, in a
// build without TLS, saying so.
std::unique_ptr<Context> serverContext(const std::string& certFile, const std::string& keyFile);

}  // namespace server::tls
