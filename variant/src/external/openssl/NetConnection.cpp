/*
 * Reads and writes go through a chain of OpenSSL BIOs with a buffering filter at its head and the
 * socket at its tail; startTLS lifts the buffer off, puts a TLS filter on the socket and sets the
 * buffer back on top. The rate floor hangs on the socket BIO as a callback, so it counts bytes as
 * they arrive, TLS overhead included, and a read served from the buffer does not meet it. The
 * checks before and after a receive share one window state, which restartWindow resets.
 */
#include "external/openssl/NetConnection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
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
    // BIO_CLOSE makes the BIO close fd when it is freed; without a BIO, fd has to be closed here.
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
    // From here top_ names a chain without the buffer, so an early return leaves the socket for
    // the destructor and frees the detached buffer itself.
    top_ = below;
    BIO* ssl = BIO_new_ssl((SSL_CTX*)context.native(), 1);
    if (!ssl) {
        BIO_free(buffer);
        return false;
    }
    SSL* s = nullptr;
    BIO_get_ssl(ssl, &s);
    unsigned char addr[16];
    // A literal address is matched against the certificate's IP entries and sends no SNI, which
    // carries host names only. The expected identity must be set before the handshake, which
    // checks it.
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
        // BIO_write takes an int count: 3,000,000,000 bytes go as 2,147,483,647 and then
        // 852,516,353 when each step is taken whole.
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

void NetConnection::limitRate(int64_t minBytes, int windowSeconds)
{
    minBytes_ = windowSeconds > 0 ? std::max<int64_t>(minBytes, 0) : 0;
    window_ = std::chrono::seconds(windowSeconds > 0 ? windowSeconds : 0);
    if (socket_) {
        BIO_set_callback_ex((BIO*)socket_, minBytes_ > 0 ? onSocketRead : nullptr);
        BIO_set_callback_arg((BIO*)socket_, (char*)this);
    }
    restartWindow();
}

void NetConnection::restartWindow()
{
    windowStart_ = std::chrono::steady_clock::now();
    windowBytes_ = 0;
    expired_ = false;
    tooSlow_ = false;
}

// OpenSSL calls this around each read of the socket BIO. Before the read, -1 cancels the receive;
// after it, the returned value replaces the result, so bytes that came too late are reported as a
// failure. The byte count is taken from processed.
long NetConnection::onSocketRead(BIO* bio, int oper, const char*, size_t, int, long, int ret, size_t* processed)
{
    auto* self = (NetConnection*)BIO_get_callback_arg(bio);
    if (oper == BIO_CB_READ)
        return self->beforeReceive() ? ret : -1;
    if (oper == (BIO_CB_READ | BIO_CB_RETURN)) {
        bool inTime = self->afterReceive(ret > 0 && processed ? *processed : 0, ret < 0);
        return ret > 0 && !inTime ? -1 : ret;
    }
    return ret;
}

bool NetConnection::beforeReceive()
{
    // Rounding up turns a rest of 0.4 ms into 1 ms. A rest of 2500 ms becomes 2 s and 500000
    // microseconds below.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(windowStart_ + window_ - std::chrono::steady_clock::now());
    if (expired_ || left.count() <= 0)
        return windowEnded();
    // left is at least 1 ms: a zero time-out would wait forever.
    timeval tv{(time_t)(left.count() / 1000), (suseconds_t)(left.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

bool NetConnection::afterReceive(size_t n, bool failed)
{
    if (n == 0) {
        // A receive that waited out the window's rest.
        if (failed && (errno == EAGAIN || errno == EWOULDBLOCK))
            windowEnded();
        return true;
    }
    auto now = std::chrono::steady_clock::now();
    windowBytes_ += (int64_t)n;
    // With a floor of 1000 bytes in 10 s, 600 bytes at 4 s and 500 at 7 s make 1100, so a new
    // window starts at 7 s from 0; the surplus 100 is not carried over.
    if (windowBytes_ >= minBytes_) {
        windowStart_ = now;
        windowBytes_ = 0;
        return true;
    }
    return now - windowStart_ < window_ || windowEnded();
}

bool NetConnection::windowEnded()
{
    // Nothing at all in a window is the plain receive time-out.
    tooSlow_ = tooSlow_ || windowBytes_ > 0;
    // Stays set until restartWindow, so later receives fail at once without waiting.
    expired_ = true;
    errno = ETIMEDOUT;
    return false;
}

bool NetConnection::idle() const
{
    if (!top_ || BIO_ctrl_pending((BIO*)top_) > 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // With no wait, 0 means no event: data, a close by the peer or an error gives another value.
    return poll(&p, 1, 0) == 0;
}
