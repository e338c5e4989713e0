#include "readdata/io/HTTPClient.h"

#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "external/openssl/NetConnection.h"
#include "readdata/io/HTTPOpener.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

namespace {

constexpr int kLineBuffer = 1024;
constexpr int kMaxAttempts = 5;
// Bodies are read in large pieces; reserve no more than this up front so a
// hostile length costs only the bytes that really arrive.
constexpr int64_t kReserveLimit = 16 << 20;

void stripLineEnd(std::string& line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
}

bool readLine(NetConnection& conn, std::string& line)
{
    char buf[kLineBuffer];
    int n = conn.getLine(buf, kLineBuffer - 1);
    if (n <= 0)
        return false;
    line.assign(buf, (size_t)n);
    stripLineEnd(line);
    return true;
}

bool isSecretHeader(const std::string& name)
{
    static const char* const kSecret[] = {"authorization", "proxy-authorization", "x-amz-security-token",
                                          "x-oss-security-token"};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)tolower(c); });
    return std::any_of(std::begin(kSecret), std::end(kSecret), [&](const char* s) { return lower == s; });
}

// The body as text a terminal shows as it is: line feeds and tabs stay,
// other control bytes and bytes above 126 become "\xNN".
std::string printableBody(const std::string& body)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(body.size());
    for (unsigned char c : body) {
        if ((c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t') {
            out += (char)c;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A chunked body: 0 when complete, 1 when its sizes add up to more than
// limit (seen before those bytes are read), -1 for a malformed size or a
// failed read.
int readChunkedBody(NetConnection& conn, std::string& out, int64_t limit)
{
    std::string line;
    for (;;) {
        if (!readLine(conn, line))
            return 0;
        // The size is hexadecimal digits; an extension after ';' and the
        // blanks before it are no part of it.
        std::string_view text(line);
        text = text.substr(0, text.find(';'));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        uint64_t size = 0;
        if (parseWholeUInt64(text, 16, size) != 0 || size > (uint64_t)INT64_MAX)
            return -1;
        if ((int64_t)size > limit - (int64_t)out.size())
            return 1;
        if (size > 0 && !readExact(conn, out, (int64_t)size))
            return -1;
        if (!readLine(conn, line))
            return -1;
        if (size == 0)
            return 0;
    }
}

// Applies a redirect target (path with optional query) to the request.
void setTarget(HTTPRequest& request, const std::string& target)
{
    size_t q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : target.substr(q + 1);
}

} // namespace

bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query)
{
    scheme.clear(), host.clear(), port.clear(), user.clear(), password.clear(), path.clear(), query.clear();
    std::string rest = url;
    size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        rest = rest.substr(sep + 3);
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        path = rest.substr(slash);
        rest.resize(slash);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = info.find(':');
        user = info.substr(0, colon);
        if (colon != std::string::npos)
            password = info.substr(colon + 1);
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        port = rest.substr(colon + 1);
        rest.resize(colon);
    }
    host = rest;
    size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    return true;
}

bool HTTPRequest::setURL(const std::string& url)
{
    parseURL(url, scheme, host, port, user, password, path, query);
    method = "GET";
    return true;
}

std::string HTTPRequest::poolKey() const
{
    return host + ":" + (port.empty() ? scheme : port);
}

void HTTPRequest::dump(const HTTPResponse& response) const
{
    std::string text = "Request " + method + "\nHOST: " + host + "\nPATH: " + path + "\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + (isSecretHeader(name) ? std::string("***") : value) + "\n";
    text += "Response " + std::to_string(response.status) + " " + response.reason + "\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\n";
    text += "\n" + printableBody(response.body);
    fputs(text.c_str(), stderr);
}

HTTPAuth::~HTTPAuth() = default;

void HTTPAuth::sign(HTTPRequest&) {}

void HTTPAuth::redirect(HTTPRequest& request, const HTTPResponse& response)
{
    auto it = response.headers.find("location");
    if (it == response.headers.end())
        return;
    const std::string& v = it->second;
    size_t sep = v.find("://");
    if (sep == std::string::npos) {
        setTarget(request, v);
        return;
    }
    std::string scheme = v.substr(0, sep);
    // Never downgrade: credentials and tokens of an https request must not
    // travel in the clear.
    if (request.scheme == "https" && scheme != "https")
        return;
    size_t start = sep + 3;
    size_t s = v.find('/', start);
    size_t c = v.find(':', start);
    bool hasPort = c != std::string::npos && (s == std::string::npos || c < s);
    request.scheme = scheme;
    request.port = hasPort ? v.substr(c + 1, s == std::string::npos ? std::string::npos : s - c - 1) : "";
    size_t hostEnd = hasPort ? c : s;
    request.host = v.substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start);
    // A location without a path names the root of the new host.
    setTarget(request, s == std::string::npos ? std::string("/") : v.substr(s));
    request.headers["Host"] = request.host;
}

int throttlePauseMs()
{
    return (int)(getpid() % 100) * 10;
}

bool performRequest(ProxyConfig& config, HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth)
{
    request.headers["Host"] = request.host;
    request.headers["Connection"] = request.closeConnection ? "close" : "keep-alive";
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        response.headers.clear();
        response.body.clear();
        auth.sign(request);
        if (!exchangeOnce(config, request, response))
            return false;
        int s = response.status;
        if (s == 301 || s == 302 || s == 303 || s == 307)
            auth.redirect(request, response);
        else if (s == 429)
            std::this_thread::sleep_for(std::chrono::milliseconds(throttlePauseMs()));
        else
            return true;
    }
    return true;
}

bool exchangeOnce(ProxyConfig& config, HTTPRequest& request, HTTPResponse& response)
{
    if (request.scheme != "http" && request.scheme != "https") {
        response.status = 400;
        response.reason = "Unknown scheme " + request.scheme;
        return false;
    }
    response.status = 0;
    response.headers.clear();
    response.body.clear();
    response.expectedBytes = response.receivedBytes = -1;
    HTTPOpener& opener = config.opener();
    std::unique_ptr<NetConnection> conn = opener.open(request, response);
    if (!conn) {
        if (response.status == 0) {
            response.status = 400;
            response.reason = "Failed to open connection";
            response.body = takeTlsErrors();
        }
        return false;
    }
    // The rate floor counts from this request on, not from the pool's idle time.
    conn->restartWindow();
    bool ok = writeRequest(*conn, request) && readStatusLine(*conn, response) &&
              readHeaders(*conn, response.headers) &&
              (request.method == "HEAD" || readBody(*conn, response, request.maxBody));
    if (!ok) {
        if (conn->tooSlow()) {
            response.status = 400;
            response.reason = kSlowTransferReason;
            response.body = "The server sent too little within the time-out (MIROVANE_NET_TIMEOUT, "
                            "MIROVANE_NET_MIN_RATE)\n";
        } else if (response.expectedBytes >= 0) {
            // The bytes that came are data, not an explanation: none is kept to print.
            response.status = 400;
            response.reason = kCutBodyReason;
            response.body.clear();
        }
        return false;
    }
    opener.releaseConnection(std::move(conn), request, response);
    return true;
}

bool writeRequest(NetConnection& conn, const HTTPRequest& request)
{
    std::string head = request.method + " " + request.path;
    if (!request.query.empty())
        head += "?" + request.query;
    head += " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return conn.write(head.data(), head.size()) &&
           (request.body.empty() || conn.write(request.body.data(), request.body.size())) && conn.flush();
}

bool readStatusLine(NetConnection& conn, HTTPResponse& response)
{
    std::string line;
    if (!readLine(conn, line) || line.compare(0, 5, "HTTP/") != 0)
        return false;
    size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    std::string version = line.substr(5, blank - 5);
    if (version == "1.1")
        response.version = 11;
    else if (version == "1.0")
        response.version = 10;
    else if (version == "0.9")
        response.version = 9;
    else
        return false;
    size_t second = line.find(' ', blank + 1);
    if (second == std::string::npos)
        return false;
    // The status is read as strtol reads it: a text that is no number is 0.
    std::string code = line.substr(blank + 1, second - blank - 1);
    long status = strtol(code.c_str(), nullptr, 10);
    response.status = status < 0 || status > 999 ? 0 : (int32_t)status;
    response.reason = line.substr(second + 1);
    return true;
}

bool readHeaders(NetConnection& conn, std::map<std::string, std::string>& headers)
{
    std::string line;
    std::string last;
    while (readLine(conn, line) && !line.empty()) {
        if (line[0] == ' ' || line[0] == '\t') {
            if (last.empty())
                return false;
            headers[last] += line;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return (char)tolower(c); });
        size_t v = line.find_first_not_of(" \t", colon + 1);
        std::string value = v == std::string::npos ? std::string() : line.substr(v);
        auto [it, inserted] = headers.emplace(name, value);
        if (!inserted)
            it->second += "," + value;
        last = name;
    }
    return true;
}

bool contentLength(const std::map<std::string, std::string>& headers, int64_t& n)
{
    auto length = headers.find("content-length");
    if (length == headers.end())
        return true;
    return readWholeInteger(length->second, 0, INT64_MAX, n) == NumberText::kInRange;
}

bool readBody(NetConnection& conn, HTTPResponse& response, int64_t limit)
{
    auto tooLarge = [&](const std::string& size) {
        response.status = 400;
        response.reason = "Response body too large";
        response.body = "The server sent " + size + " bytes where at most " + std::to_string(limit) +
                        " were expected\n";
        return false;
    };
    int64_t n = -1;
    if (!contentLength(response.headers, n))
        return false;
    if (n >= 0) {
        if (n > limit)
            return tooLarge(std::to_string(n));
        if (!readExact(conn, response.body, n)) {
            response.expectedBytes = n;
            response.receivedBytes = (int64_t)response.body.size();
            return false;
        }
    }
    auto coding = response.headers.find("transfer-encoding");
    if (coding != response.headers.end() && coding->second == "chunked") {
        const int r = readChunkedBody(conn, response.body, limit);
        if (r > 0)
            return tooLarge("more than " + std::to_string(limit));
        return r == 0;
    }
    return true;
}

bool readResponse(NetConnection& conn, HTTPResponse& response, bool headOnly, int64_t limit)
{
    return readStatusLine(conn, response) && readHeaders(conn, response.headers) &&
           (headOnly || readBody(conn, response, limit));
}

bool readExact(NetConnection& conn, std::string& out, int64_t n)
{
    if (n < 0)
        return false;
    out.reserve(out.size() + (size_t)std::min(n, kReserveLimit));
    char piece[65536];
    while (n > 0) {
        int got = conn.read(piece, (int)std::min<int64_t>(n, sizeof piece));
        if (got <= 0)
            return false;
        out.append(piece, (size_t)got);
        n -= got;
    }
    return true;
}

bool readChunked(NetConnection& conn, std::string& out, int64_t limit)
{
    return readChunkedBody(conn, out, limit) == 0;
}
