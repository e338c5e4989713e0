#include "readdata/io/HTTPOpener.h"

#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "external/openssl/NetConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

int timeoutSeconds()
{
    static const int seconds = [] {
        const char* v = getenv("MIROVANE_NET_TIMEOUT");
        int n = v ? atoi(v) : 0;
        return n > 0 ? n : 60;
    }();
    return seconds;
}

// The floor under the receive rate in bytes per second, kept over windows
// as long as the time-out. 1 KiB/s is far below any link worth reading
// from, yet a server trickling a few bytes a second fails in one window
// instead of holding the run for good; a rate, unlike a deadline for the
// whole request, lets a big transfer on a slow link take the time it needs.
int64_t minRate()
{
    static const int64_t rate = [] {
        const char* v = getenv("MIROVANE_NET_MIN_RATE");
        int n = 0;
        return v && parseWholeInt(v, 0, 1 << 30, n) == 0 ? (int64_t)n : int64_t(1024);
    }();
    return rate;
}

void processSetUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initTlsLibrary();
        // A write to a connection the peer closed must fail, not end the run.
        // A handler already set (the driver's) does that and more.
        struct sigaction now;
        if (sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

void failOpen(HTTPResponse& response, const std::string& body)
{
    response.status = 400;
    response.reason = "Failed to open connection";
    response.body = body;
}

// Connects fd to addr within the time-out; 0 or -1 with errno set.
int connectWithin(int fd, const sockaddr* addr, socklen_t length)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    if (connect(fd, addr, length) < 0) {
        if (errno != EINPROGRESS)
            return -1;
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, timeoutSeconds() * 1000);
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return -1;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            return -1;
        if (err) {
            errno = err;
            return -1;
        }
    }
    return fcntl(fd, F_SETFL, flags);
}

void setTimeouts(int fd)
{
    timeval tv{timeoutSeconds(), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int idle = 600, interval = 75, count = 8;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// The port number of a decimal text or a known service name; -1 otherwise.
int servicePort(const std::string& text)
{
    // The library rule keeps the leading blanks a port always took.
    int64_t n = 0;
    switch (readWholeInteger(text.c_str(), 0, 65535, n, NumberRule::kLibrary)) {
    case NumberText::kInRange: return (int)n;
    case NumberText::kMalformed: break;
    default: return -1;
    }
    servent entry;
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(text.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found)
        return ntohs((uint16_t)found->s_port);
    return -1;
}

std::string lowerCopy(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::string routeText(const char* scheme, const std::string& host, const std::string& port,
                      const std::string& user, const std::string& password)
{
    std::string text = scheme;
    if (!user.empty() || !password.empty())
        text += user + ":" + (password.empty() ? "" : "***") + "@";
    text += host;
    if (!port.empty())
        text += ":" + port;
    return text;
}

// Splits a proxy URL per the environment setting's rules.
void splitProxy(const std::string& value, std::string& scheme, std::string& host, std::string& port,
                std::string& user, std::string& password)
{
    std::string rest = value;
    size_t sep = rest.find("://");
    scheme = sep == std::string::npos ? "http" : rest.substr(0, sep);
    if (sep != std::string::npos)
        rest = rest.substr(sep + 3);
    rest = rest.substr(0, rest.find('/'));
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string info = rest.substr(0, at);
        size_t colon = info.find(':');
        user = info.substr(0, colon);
        password = colon == std::string::npos ? "" : info.substr(colon + 1);
        rest = rest.substr(at + 1);
    }
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    port = colon == std::string::npos ? scheme : rest.substr(colon + 1);
}

const char* const kSocksReplies[] = {"Succeeded",
                                     "General SOCKS server failure",
                                     "Connection not allowed by ruleset",
                                     "Network unreachable",
                                     "Host unreachable",
                                     "Connection refused",
                                     "TTL expired",
                                     "Command not supported",
                                     "Address type not supported"};

bool readFull(NetConnection& conn, uint8_t* out, int n)
{
    while (n > 0) {
        int got = conn.read(out, n);
        if (got <= 0)
            return false;
        out += got;
        n -= got;
    }
    return true;
}

bool sendAll(NetConnection& conn, const std::string& bytes)
{
    return conn.write(bytes.data(), bytes.size()) && conn.flush();
}

} // namespace

std::unique_ptr<NetConnection> openTCP(const std::string& host, const std::string& service, HTTPResponse& response)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        failOpen(response, "Failed to resolve hostname " + host + ": " + gai_strerror(rc) + "\n");
        return nullptr;
    }
    const char* step = "create socket";
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            step = "create socket";
            continue;
        }
        if (connectWithin(fd, a->ai_addr, a->ai_addrlen) < 0) {
            int e = errno;
            close(fd);
            errno = e;
            step = "connect";
            continue;
        }
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) {
            int e = errno;
            close(fd);
            errno = e;
            step = "turn on keepalive";
            continue;
        }
        setTimeouts(fd);
        freeaddrinfo(list);
        auto conn = std::make_unique<NetConnection>(fd);
        if (!conn->valid()) {
            failOpen(response, "Failed to create connection\n");
            return nullptr;
        }
        conn->limitRate(minRate() * timeoutSeconds(), timeoutSeconds());
        return conn;
    }
    int e = errno;
    freeaddrinfo(list);
    failOpen(response, std::string("Failed to ") + step + ": " + strerror(e) + "\n");
    return nullptr;
}

bool noProxyMatches(const std::vector<std::string>& entries, const std::string& host)
{
    std::string h = lowerCopy(host);
    for (const std::string& entry : entries) {
        if (entry == "*")
            return true;
        std::string e = lowerCopy(entry);
        if (h.size() >= e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

HTTPOpener::HTTPOpener(std::vector<std::string> noProxy) : noProxy_(std::move(noProxy))
{
    processSetUp();
    const char* bundle = getenv("MIROVANE_CA_BUNDLE");
    tls_ = std::make_unique<TlsContext>(bundle ? bundle : "");
}

HTTPOpener::~HTTPOpener() = default;

std::string HTTPOpener::describe() const
{
    return "DIRECT";
}

std::unique_ptr<NetConnection> HTTPOpener::open(HTTPRequest& request, HTTPResponse& response)
{
    return openDirect(request, response);
}

std::unique_ptr<NetConnection> HTTPOpener::openDirect(HTTPRequest& request, HTTPResponse& response)
{
    if (auto pooled = takePooled(request.poolKey()))
        return pooled;
    auto conn = openTCP(request.host, request.port.empty() ? request.scheme : request.port, response);
    if (!conn)
        return nullptr;
    ++connects_;
    if (request.scheme == "https")
        return startTLS(std::move(conn), request.host);
    return conn;
}

std::unique_ptr<NetConnection> HTTPOpener::startTLS(std::unique_ptr<NetConnection> conn, const std::string& host)
{
    if (!tls_->ok() || !conn->startTLS(*tls_, host))
        return nullptr;
    return conn;
}

std::unique_ptr<NetConnection> HTTPOpener::takePooled(const std::string& key)
{
    for (;;) {
        std::unique_ptr<NetConnection> conn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = idleConnections_.find(key);
            if (it == idleConnections_.end())
                return nullptr;
            conn = std::move(it->second);
            idleConnections_.erase(it);
        }
        if (conn->idle())
            return conn;
    }
}

void HTTPOpener::releaseConnection(std::unique_ptr<NetConnection> conn, const HTTPRequest& request,
                                   const HTTPResponse& response)
{
    auto c = response.headers.find("connection");
    bool keep = !request.closeConnection && response.version == 11 &&
                !(c != response.headers.end() && c->second == "close");
    if (!keep || !conn->idle())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    idleConnections_.emplace(request.poolKey(), std::move(conn));
}

bool HTTPOpener::bypass(const HTTPRequest& request) const
{
    return request.bypassProxy || noProxyMatches(noProxy_, request.host);
}

std::unique_ptr<NetConnection> HTTPOpener::beginProxied(HTTPRequest& request, HTTPResponse& response, int& port)
{
    port = -1; // done, whatever the direct open gives
    if (bypass(request))
        return openDirect(request, response);
    std::string text = request.port.empty() ? request.scheme : request.port;
    port = servicePort(text);
    if (port < 0) {
        failOpen(response, "Unknown port " + text + "\n");
        return nullptr;
    }
    return takePooled(request.poolKey());
}

std::unique_ptr<NetConnection> HTTPOpener::finishTunnel(std::unique_ptr<NetConnection> conn,
                                                        const HTTPRequest& request, HTTPResponse& response)
{
    if (request.scheme != "https")
        return conn;
    conn = startTLS(std::move(conn), request.host);
    if (!conn)
        response.status = 0; // the client reports the handshake's own errors
    return conn;
}

HTTPProxyOpener::HTTPProxyOpener(std::vector<std::string> noProxy, std::string host, std::string port,
                                 std::string user, std::string password)
    : HTTPOpener(std::move(noProxy)), host_(std::move(host)), port_(std::move(port)), user_(std::move(user)),
      password_(std::move(password))
{
}

HTTPProxyOpener::~HTTPProxyOpener()
{
    delete credentials_.load();
}

std::string HTTPProxyOpener::describe() const
{
    return routeText("http://", host_, port_, user_, password_);
}

std::unique_ptr<NetConnection> HTTPProxyOpener::connectTunnel(HTTPRequest& tunnel, HTTPResponse& response)
{
    auto conn = openDirect(tunnel, response);
    if (!conn)
        return nullptr;
    if (HTTPAuth* auth = credentials_.load())
        auth->sign(tunnel);
    if (!writeRequest(*conn, tunnel) || !readResponse(*conn, response, false))
        return nullptr;
    return conn;
}

std::unique_ptr<NetConnection> HTTPProxyOpener::open(HTTPRequest& request, HTTPResponse& response)
{
    int port = -1;
    if (auto ready = beginProxied(request, response, port); ready || port < 0)
        return ready;
    HTTPRequest tunnel;
    tunnel.method = "CONNECT";
    tunnel.scheme = "http";
    tunnel.host = host_;
    tunnel.port = port_;
    tunnel.user = user_;
    tunnel.password = password_;
    tunnel.path = request.host + ":" + std::to_string(port);
    tunnel.headers["Host"] = request.host;
    // The tunnel's own connection must not be pooled under the proxy's key.
    tunnel.closeConnection = 1;
    auto conn = connectTunnel(tunnel, response);
    if (conn && response.status == 407) {
        conn.reset();
        auto challenge = response.headers.find("proxy-authenticate");
        if (challenge == response.headers.end())
            return nullptr;
        std::vector<AuthChallenge> challenges;
        if (!parseChallenges(challenge->second, challenges)) {
            response.body = "Failed to parse authentiation challenge: " + challenge->second + "\n";
            return nullptr;
        }
        if (credentials_.load()) {
            response.body = "Proxy authentiation failed\n";
            return nullptr;
        }
        response.body.clear();
        bool basic = false;
        for (const AuthChallenge& c : challenges) {
            if (c.scheme != "basic") {
                response.body += "Unsupported authentication scheme: " + c.scheme;
                continue;
            }
            HTTPAuth* expected = nullptr;
            auto* mine = new BasicAuth(true);
            if (!credentials_.compare_exchange_strong(expected, mine))
                delete mine;
            basic = true;
            break;
        }
        if (!basic)
            return nullptr;
        response.headers.clear();
        response.body.clear();
        conn = connectTunnel(tunnel, response);
    }
    if (!conn || response.status != 200)
        return nullptr;
    response.headers.clear();
    response.body.clear();
    return finishTunnel(std::move(conn), request, response);
}

SOCKS5Opener::SOCKS5Opener(std::vector<std::string> noProxy, std::string host, std::string port, std::string user,
                           std::string password)
    : HTTPOpener(std::move(noProxy)), host_(std::move(host)), port_(std::move(port)), user_(std::move(user)),
      password_(std::move(password))
{
}

std::string SOCKS5Opener::describe() const
{
    return routeText("socks5://", host_, port_, user_, password_);
}

std::unique_ptr<NetConnection> SOCKS5Opener::open(HTTPRequest& request, HTTPResponse& response)
{
    int port = -1;
    if (auto ready = beginProxied(request, response, port); ready || port < 0)
        return ready;
    // The protocol carries each of these in one length byte.
    if (request.host.size() > 255 || user_.size() > 255 || password_.size() > 255) {
        failOpen(response, "SOCKS5 field longer than 255 bytes\n");
        return nullptr;
    }
    auto conn = openTCP(host_, port_, response);
    if (!conn)
        return nullptr;
    uint8_t reply[256];
    auto fail = [&](const std::string& message) {
        failOpen(response, message);
        return nullptr;
    };
    if (!sendAll(*conn, user_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4)) ||
        !readFull(*conn, reply, 2))
        return nullptr;
    if (reply[0] != 5)
        return fail("Unknown SOCKS version " + std::to_string(reply[0]) + "\n");
    if (reply[1] == 2) {
        std::string auth = "\x01";
        auth += (char)user_.size();
        auth += user_;
        auth += (char)password_.size();
        auth += password_;
        if (!sendAll(*conn, auth) || !readFull(*conn, reply, 2))
            return nullptr;
        if (reply[0] != 1)
            return fail("Unknown basic auth version " + std::to_string(reply[0]) + "\n");
        if (reply[1] != 0)
            return fail("Basic auth failed\n");
    } else if (reply[1] != 0) {
        return fail("Auth methods not supported\n");
    }
    std::string connect("\x05\x01\x00", 3);
    uint8_t addr[16];
    if (inet_pton(AF_INET, request.host.c_str(), addr) == 1) {
        connect += '\x01';
        connect.append((const char*)addr, 4);
    } else if (inet_pton(AF_INET6, request.host.c_str(), addr) == 1) {
        connect += '\x04';
        connect.append((const char*)addr, 16);
    } else {
        connect += '\x03';
        connect += (char)request.host.size();
        connect += request.host;
    }
    connect += (char)(port >> 8);
    connect += (char)(port & 0xff);
    if (!sendAll(*conn, connect) || !readFull(*conn, reply, 4))
        return nullptr;
    if (reply[0] != 5)
        return fail("Unknown SOCKS version " + std::to_string(reply[0]) + "\n");
    if (reply[1] > 8 || reply[2] != 0)
        return fail("SOCKS protocol error\n");
    if (reply[1] != 0)
        return fail(std::string(kSocksReplies[reply[1]]) + "\n");
    int skip = reply[3] == 1 ? 6 : reply[3] == 4 ? 18 : 0;
    if (reply[3] == 3) {
        if (!readFull(*conn, reply, 1))
            return nullptr;
        skip = reply[0] + 2;
    }
    if (skip > 0 && !readFull(*conn, reply, skip))
        return nullptr;
    ++connects_;
    return finishTunnel(std::move(conn), request, response);
}

ProxyConfig::ProxyConfig() = default;
ProxyConfig::~ProxyConfig() = default;

void ProxyConfig::loadFromEnv()
{
    std::vector<std::string> noProxy;
    const char* np = getenv("no_proxy");
    if (!np)
        np = getenv("NO_PROXY");
    if (np)
        noProxy = splitByChar(np, ',');
    const char* value = getenv("http_proxy");
    if (!value)
        value = getenv("HTTP_PROXY");
    if (!value) {
        opener_ = std::make_unique<HTTPOpener>(noProxy);
        return;
    }
    std::string scheme, host, port, user, password;
    splitProxy(value, scheme, host, port, user, password);
    if (scheme == "http")
        opener_ = std::make_unique<HTTPProxyOpener>(noProxy, host, port, user, password);
    else if (scheme == "socks" || scheme == "socks5")
        opener_ = std::make_unique<SOCKS5Opener>(noProxy, host, port, user, password);
    else
        opener_ = std::make_unique<HTTPOpener>(noProxy);
}

ProxyConfig& ProxyConfig::shared()
{
    static ProxyConfig* config = [] {
        auto* c = new ProxyConfig; // lives until exit; pooled sockets close with the process
        c->loadFromEnv();
        return c;
    }();
    return *config;
}

void BasicAuth::sign(HTTPRequest& request)
{
    const char* name = proxy_ ? "Proxy-Authorization" : "Authorization";
    if (request.headers.count(name))
        return;
    std::string pair = request.user + ":" + request.password;
    request.headers[name] = "Basic " + base64Encode(pair.data(), (int32_t)pair.size(), true);
}

namespace {

bool isTokenChar(char c)
{
    return c > ' ' && c < 127 && !strchr("\"(),/:;<=>?@[\\]{}", c);
}

void skipBlanks(const std::string& t, size_t& i)
{
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
}

bool readToken(const std::string& t, size_t& i, std::string& out)
{
    size_t start = i;
    while (i < t.size() && isTokenChar(t[i]))
        ++i;
    out = t.substr(start, i - start);
    return !out.empty() && out.size() <= 1023;
}

} // namespace

bool parseChallenges(const std::string& t, std::vector<AuthChallenge>& out)
{
    size_t i = 0;
    skipBlanks(t, i);
    std::string pending; // a token already read that starts the next challenge
    while (i < t.size() || !pending.empty()) {
        AuthChallenge c;
        bool blankAfterScheme = false;
        if (!pending.empty()) {
            c.scheme = lowerCopy(pending);
            pending.clear();
            blankAfterScheme = true; // consumed while reading it as a name
        } else if (!readToken(t, i, c.scheme)) {
            return false;
        } else {
            c.scheme = lowerCopy(c.scheme);
        }
        size_t before = i;
        skipBlanks(t, i);
        if ((i == before && !blankAfterScheme) || i >= t.size()) {
            if (i < t.size() && t[i] != ',')
                return false;
            if (i < t.size())
                ++i;
            skipBlanks(t, i);
            out.push_back(std::move(c));
            continue;
        }
        while (i < t.size()) {
            std::string name;
            if (!readToken(t, i, name))
                return false;
            skipBlanks(t, i);
            if (i >= t.size())
                return false;
            if (t[i] != '=') {
                pending = name;
                break;
            }
            ++i;
            skipBlanks(t, i);
            std::string value;
            if (i < t.size() && t[i] == '"') {
                ++i;
                bool closed = false;
                while (i < t.size()) {
                    char ch = t[i++];
                    if (ch == '"') {
                        closed = true;
                        break;
                    }
                    if (ch == '\\' && i < t.size())
                        ch = t[i++];
                    value += ch;
                }
                if (!closed || value.size() > 1023)
                    return false;
            } else if (!readToken(t, i, value)) {
                return false;
            }
            c.params.emplace(lowerCopy(name), value);
            skipBlanks(t, i);
            if (i < t.size() && t[i] != ',')
                return false;
            if (i < t.size())
                ++i;
            skipBlanks(t, i);
        }
        out.push_back(std::move(c));
    }
    return !out.empty();
}
