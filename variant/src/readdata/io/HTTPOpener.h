// Connection openers: direct, through an HTTP proxy (CONNECT, answering a
// Basic challenge) or through SOCKS5 (optionally with user and password),
// with a pool of idle connections per target. Settings: "http_proxy" (else
// "HTTP_PROXY"), "no_proxy" (else "NO_PROXY"), MIROVANE_CA_BUNDLE (a PEM file
// of trusted authorities; default: the system's), MIROVANE_NET_TIMEOUT
// (seconds for a connect and for each read or write; default 60) and
// MIROVANE_NET_MIN_RATE (bytes per second, 0 to 2^30, 0 for none; default
// 1024): a connection that receives fewer than that rate times the time-out
// in bytes within a time-out's length fails its read, however steadily the
// bytes trickle in.
#pragma once

#include "readdata/io/HTTPClient.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TlsContext;

class HTTPOpener {
public:
    // noProxy: the entries of "no_proxy" (unused by the direct opener).
    explicit HTTPOpener(std::vector<std::string> noProxy = {});
    virtual ~HTTPOpener();
    HTTPOpener(const HTTPOpener&) = delete;
    HTTPOpener& operator=(const HTTPOpener&) = delete;

    // A connection for the request, or null with the reason in the response.
    [[nodiscard]] virtual std::unique_ptr<NetConnection> open(HTTPRequest& request, HTTPResponse& response);
    // The route: "DIRECT", or the proxy URL with the password masked.
    virtual std::string describe() const;
    // Pools the connection after a complete exchange when HTTP/1.1 keeps it
    // open and it is idle; closes it otherwise.
    void releaseConnection(std::unique_ptr<NetConnection> conn, const HTTPRequest& request,
                           const HTTPResponse& response);
    // An idle pooled connection for the key, or null; stale ones are closed.
    [[nodiscard]] std::unique_ptr<NetConnection> takePooled(const std::string& key);
    // TLS for host over conn; null (conn closed) on failure.
    [[nodiscard]] std::unique_ptr<NetConnection> startTLS(std::unique_ptr<NetConnection> conn,
                                                          const std::string& host);
    // Connections opened (TCP) and TLS handshakes run so far.
    int64_t connectsMade() const { return connects_; }

protected:
    // The direct path: pool, TCP, TLS for "https".
    std::unique_ptr<NetConnection> openDirect(HTTPRequest& request, HTTPResponse& response);
    // Whether the request goes around the proxy.
    bool bypass(const HTTPRequest& request) const;
    // The start of a proxied open. port -1: finished, the result (a direct
    // connection for a bypassed request, or null with the response set for
    // an unknown port) is the open's. Otherwise port is the numeric target
    // port and the result a pooled tunnel or null.
    std::unique_ptr<NetConnection> beginProxied(HTTPRequest& request, HTTPResponse& response, int& port);
    // TLS over a finished tunnel for "https" targets.
    std::unique_ptr<NetConnection> finishTunnel(std::unique_ptr<NetConnection> conn, const HTTPRequest& request,
                                                HTTPResponse& response);

    std::vector<std::string> noProxy_;
    std::atomic<int64_t> connects_{0};

private:
    std::unique_ptr<TlsContext> tls_;
    std::multimap<std::string, std::unique_ptr<NetConnection>> idleConnections_;
    std::mutex mutex_;
};

class HTTPProxyOpener : public HTTPOpener {
public:
    HTTPProxyOpener(std::vector<std::string> noProxy, std::string host, std::string port, std::string user,
                    std::string password);
    ~HTTPProxyOpener() override;
    [[nodiscard]] std::unique_ptr<NetConnection> open(HTTPRequest& request, HTTPResponse& response) override;
    std::string describe() const override;

private:
    std::unique_ptr<NetConnection> connectTunnel(HTTPRequest& tunnel, HTTPResponse& response);

    std::string host_, port_, user_, password_;
    std::atomic<HTTPAuth*> credentials_{nullptr};
};

class SOCKS5Opener : public HTTPOpener {
public:
    SOCKS5Opener(std::vector<std::string> noProxy, std::string host, std::string port, std::string user,
                 std::string password);
    [[nodiscard]] std::unique_ptr<NetConnection> open(HTTPRequest& request, HTTPResponse& response) override;
    std::string describe() const override;

private:
    std::string host_, port_, user_, password_;
};

// The connection settings of performRequest: one opener chosen from the
// environment.
class ProxyConfig {
public:
    ProxyConfig();
    ~ProxyConfig();
    // Chooses the opener from "http_proxy"/"HTTP_PROXY" and "no_proxy".
    void loadFromEnv();
    HTTPOpener& opener() { return *opener_; }

    // The instance shared by every remote file, made on first use.
    static ProxyConfig& shared();

private:
    std::unique_ptr<HTTPOpener> opener_;
};

// Adds "Proxy-Authorization" (or "Authorization" when proxy is false):
// "Basic " and the base64 of user ":" password, unless already present.
class BasicAuth : public HTTPAuth {
public:
    explicit BasicAuth(bool proxy = true) : proxy_(proxy) {}
    void sign(HTTPRequest& request) override;

private:
    bool proxy_;
};

struct AuthChallenge {
    std::string scheme; // lower-cased
    std::map<std::string, std::string> params;
};

// Parses a "proxy-authenticate" value; false when malformed or empty.
[[nodiscard]] bool parseChallenges(const std::string& text, std::vector<AuthChallenge>& out);

// Whether a "no_proxy" entry list exempts host: "*", an empty entry, or an
// entry that is a case-insensitive suffix of the host.
bool noProxyMatches(const std::vector<std::string>& entries, const std::string& host);

// A connected TCP socket to host and service with keepalive, time-outs and
// the receive-rate floor, or null with status 400 and the reason in the response.
[[nodiscard]] std::unique_ptr<NetConnection> openTCP(const std::string& host, const std::string& service,
                                                     HTTPResponse& response);
