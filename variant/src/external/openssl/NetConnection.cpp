#include "external/openssl/NetConnection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

void initTlsLibrary()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

std::string takeTlsErrors()
{
    BIO* mem = BIO_new(BIO_s_mem());
    if (!mem) {
        ERR_clear_error();
        return {};
    }
    ERR_print_errors(mem);
    char* data = nullptr;
    long n = BIO_get_mem_data(mem, &data);
    std::string text(data ? data : "", n > 0 ? (size_t)n : 0);
    BIO_free(mem);
    return text;
}

TlsContext::TlsContext(const std::string& caBundle)
{
    initTlsLibrary();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx)
        return;
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int loaded = caBundle.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                  : SSL_CTX_load_verify_locations(ctx, caBundle.c_str(), nullptr);
    if (loaded != 1) {
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free((SSL_CTX*)ctx_);
}

NetConnection::NetConnection(int fd) : fd_(fd)
{
    BIO* sock = BIO_new_socket(fd, BIO_CLOSE);
    if (!sock) {
        ::close(fd);
        return;
    }
    BIO* buffer = BIO_new(BIO_f_buffer());
    // Large reads keep bulk bodies to few system calls.
    if (!buffer || BIO_set_read_buffer_size(buffer, 65536) <= 0) {
        BIO_free(buffer);
        BIO_free(sock);
        return;
    }
    socket_ = sock;
    top_ = BIO_push(buffer, sock);
}

NetConnection::~NetConnection()
{
    if (top_)
        BIO_free_all((BIO*)top_);
}

bool NetConnection::startTLS(const TlsContext& context, const std::string& host)
{
    if (!top_ || !context.ok())
        return false;
    BIO* buffer = (BIO*)top_;
    BIO* below = BIO_pop(buffer); // the socket, or whatever sits under the buffer
    top_ = below;
    BIO* ssl = BIO_new_ssl((SSL_CTX*)context.native(), 1);
    if (!ssl) {
        BIO_free(buffer);
        return false;
    }
    SSL* s = nullptr;
    BIO_get_ssl(ssl, &s);
    unsigned char addr[16];
    bool literal = inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
    bool named = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host.c_str()) == 1
                         : SSL_set1_host(s, host.c_str()) == 1 && SSL_set_tlsext_host_name(s, host.c_str()) == 1;
    if (!named) {
        BIO_free(ssl);
        BIO_free(buffer);
        return false;
    }
    top_ = BIO_push(ssl, below);
    if (BIO_do_handshake(ssl) <= 0 || SSL_get_verify_result(s) != X509_V_OK) {
        BIO_free(buffer);
        return false;
    }
    top_ = BIO_push(buffer, ssl);
    return true;
}

bool NetConnection::write(const void* data, size_t n)
{
    const char* p = (const char*)data;
    while (n > 0) {
        int step = n > (size_t)INT_MAX ? INT_MAX : (int)n;
        int done = BIO_write((BIO*)top_, p, step);
        if (done <= 0)
            return false;
        p += done;
        n -= (size_t)done;
    }
    return true;
}

bool NetConnection::flush()
{
    return BIO_flush((BIO*)top_) > 0;
}

int NetConnection::getLine(char* buffer, int size)
{
    return BIO_gets((BIO*)top_, buffer, size);
}

int NetConnection::read(void* buffer, int n)
{
    return BIO_read((BIO*)top_, buffer, n);
}

bool NetConnection::idle() const
{
    if (!top_ || BIO_ctrl_pending((BIO*)top_) > 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}
