// A buffered byte stream over a connected socket, optionally through TLS,
// on OpenSSL's BIO chain. TLS always verifies the server's certificate chain
// and host name and sends the name (SNI).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct bio_st;

// Loads the library's error strings once; safe to call from any thread.
void initTlsLibrary();

// The text of OpenSSL's error queue in the library's printed form; empties it.
std::string takeTlsErrors();

// A TLS client context (TLS_method, auto-retry). Trust comes from the PEM file
// caBundle when it is not empty, else from the system's default locations.
class TlsContext {
public:
    explicit TlsContext(const std::string& caBundle);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    // False when the context or its trust store could not be made.
    bool ok() const { return ctx_ != nullptr; }
    void* native() const { return ctx_; }

private:
    void* ctx_ = nullptr;
};

class NetConnection {
public:
    // Takes ownership of the connected descriptor fd (closed at destruction).
    explicit NetConnection(int fd);
    ~NetConnection();
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // False when the buffering chain could not be made.
    bool valid() const { return top_ != nullptr; }
    // Runs a client handshake for host under the buffering layer. False on any
    // failure (refused, bad certificate, other host, plain peer); the reasons
    // are left on the error queue (takeTlsErrors).
    [[nodiscard]] bool startTLS(const TlsContext& context, const std::string& host);
    // All n bytes into the buffer; false when the stream takes none.
    [[nodiscard]] bool write(const void* data, size_t n);
    // Sends what is buffered; false on failure.
    [[nodiscard]] bool flush();
    // One line of at most size - 1 bytes with its line end, NUL-terminated;
    // the count, 0 or less at the end or on failure.
    [[nodiscard]] int getLine(char* buffer, int size);
    // Up to n bytes; the count, 0 or less at the end or on failure.
    [[nodiscard]] int read(void* buffer, int n);
    // True when nothing waits to be read and the peer has not closed: an idle
    // connection that may be reused.
    [[nodiscard]] bool idle() const;

    // A floor under the receive rate: from now on, and from each
    // restartWindow, at least minBytes must arrive within every window of
    // windowSeconds (a window ends early once they have), or every read
    // fails, and tooSlow() turns true when some bytes did come (none at all
    // is the plain receive time-out). Each receive waits at most the rest of
    // its window. minBytes 0 turns the floor off.
    void limitRate(int64_t minBytes, int windowSeconds);
    void restartWindow();
    bool tooSlow() const { return tooSlow_; }

private:
    static long onSocketRead(bio_st* bio, int oper, const char* data, size_t length, int argi, long argl, int ret,
                             size_t* processed);
    // Before a receive: false when the window ran out; else bounds the wait.
    bool beforeReceive();
    // After a receive of n bytes (0: end of stream, or failed): false when
    // the window ran out short.
    bool afterReceive(size_t n, bool failed);
    // Marks the window as ended; false.
    bool windowEnded();

    void* top_ = nullptr;    // buffering BIO (chain head)
    void* socket_ = nullptr; // socket BIO (chain tail)
    int fd_;
    int64_t minBytes_ = 0;
    std::chrono::milliseconds window_{0};
    std::chrono::steady_clock::time_point windowStart_;
    int64_t windowBytes_ = 0;
    bool expired_ = false;
    bool tooSlow_ = false;
};
