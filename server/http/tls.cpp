#include "server/http/tls.h"

#include <stdexcept>

#if TOVENAL_TLS
#include <openssl/ssl.h>
#endif

namespace server::tls {

#if TOVENAL_TLS

std::unique_ptr<Context> serverContext(const std::string& certFile, const std::string& keyFile) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_unique<Context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code ec;
    context->use_certificate_chain_file(certFile, ec);
    if (ec) {
        throw std::runtime_error("No se puede cargar el certificado TLS " + certFile + ": " +
                                 ec.message());
    }
    context->use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) {
        throw std::runtime_error("No se puede cargar la clave TLS " + keyFile + ": " +
                                 ec.message());
    }
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        throw std::runtime_error("La clave TLS " + keyFile + " no corresponde al certificado " +
                                 certFile);
    }
    return context;
}

#else

std::unique_ptr<Context> serverContext(const std::string&, const std::string&) {
    throw std::runtime_error(
        "Este servidor se compiló sin TLS: no puede atender HTTPS (--tls-cert, --tls-key); "
        "sírvalo sólo en una red local de confianza o use un servidor compilado con OpenSSL");
}

#endif

}  // namespace server::tls
