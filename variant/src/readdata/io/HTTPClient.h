// URLs and the HTTP/1.1 client: message records, the exact bytes of a
// request, response parsing (content-length and chunked bodies), and the
// attempt loop with redirects and throttling pauses. Connections come from
// the opener of a ProxyConfig (HTTPOpener.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

class NetConnection;
class ProxyConfig;
struct HTTPResponse;

// The largest response body a request takes unless it says otherwise:
// metadata answers, credentials and error texts are far smaller.
constexpr int64_t kDefaultMaxBody = 1 << 20;

// The reason of a request that failed because the server sent too slowly
// (the receive-rate floor of the opener's connections).
constexpr const char* kSlowTransferReason = "Transfer too slow";
// The reason of a request whose body ended before its Content-Length.
constexpr const char* kCutBodyReason = "Response body cut short";

struct HTTPRequest {
    std::string method = "GET";
    std::string scheme;
    std::string host;
    std::string port;     // empty: the scheme's service port
    std::string user;
    std::string password;
    std::string path;     // from the first '/' after the host, before '?'
    std::string query;    // after the first '?'
    int32_t bypassProxy = 0;
    int32_t closeConnection = 0;
    std::map<std::string, std::string> headers; // written in this (byte) order
    std::string body;
    // The largest response body expected (a ranged GET sets its range's
    // length): a content-length above it, or a chunked body growing past it,
    // fails the request as soon as it shows.
    int64_t maxBody = kDefaultMaxBody;

    // parseURL into the fields, method "GET"; always true.
    bool setURL(const std::string& url);
    // Prints the request and response to standard error; credentials,
    // tokens, signatures and passwords are shown as "***".
    void dump(const HTTPResponse& response) const;
    // "host:port", or "host:scheme" when the port is empty.
    std::string poolKey() const;
};

struct HTTPResponse {
    int32_t version = 0; // 11, 10 or 9
    int32_t status = 0;  // 0 before a status line; 400 for the client's own failures
    std::string reason;
    std::map<std::string, std::string> headers; // lower-cased names
    std::string body;    // or the detailed error text after a failure
    // A body that ended early: the bytes its Content-Length promised and
    // those that came (-1 when the body was whole).
    int64_t expectedBytes = -1;
    int64_t receivedBytes = -1;
};

// Adds credentials to each attempt and follows redirects. The base class
// signs nothing and follows "location".
class HTTPAuth {
public:
    virtual ~HTTPAuth();
    // Called before every attempt; adds or replaces headers.
    virtual void sign(HTTPRequest& request);
    // Called after a 301, 302, 303 or 307; rewrites the request. A location
    // that would move an https request to another scheme is not followed.
    virtual void redirect(HTTPRequest& request, const HTTPResponse& response);
};

// Splits scheme://user:password@host:port/path?query without decoding;
// missing parts come out empty. Always true.
bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query);

// Up to five attempts, signing each and following redirects and 429 pauses.
// True when a complete response was read in the last attempt (any status);
// false with status, reason and body saying why.
[[nodiscard]] bool performRequest(ProxyConfig& config, HTTPRequest& request, HTTPResponse& response,
                                  HTTPAuth& auth);
// One attempt without signing or redirects.
[[nodiscard]] bool exchangeOnce(ProxyConfig& config, HTTPRequest& request, HTTPResponse& response);

// The request bytes, flushed; false when the stream fails.
[[nodiscard]] bool writeRequest(NetConnection& conn, const HTTPRequest& request);
[[nodiscard]] bool readStatusLine(NetConnection& conn, HTTPResponse& response);
[[nodiscard]] bool readHeaders(NetConnection& conn, std::map<std::string, std::string>& headers);
// The Content-Length header into n, left as it was when the header is
// absent; false when it is there but no whole decimal number from 0.
[[nodiscard]] bool contentLength(const std::map<std::string, std::string>& headers, int64_t& n);
// content-length, then chunked; neither leaves the body empty. A body of
// more than limit bytes fails (status 400, the reason saying so) before it
// is read.
[[nodiscard]] bool readBody(NetConnection& conn, HTTPResponse& response, int64_t limit = kDefaultMaxBody);
[[nodiscard]] bool readResponse(NetConnection& conn, HTTPResponse& response, bool headOnly,
                                int64_t limit = kDefaultMaxBody);
// Appends exactly n bytes (n < 0 fails).
[[nodiscard]] bool readExact(NetConnection& conn, std::string& out, int64_t n);
// Appends a chunked body; a stream that ends before a size line ends it.
// False when a size is malformed or the body would pass limit bytes.
[[nodiscard]] bool readChunked(NetConnection& conn, std::string& out, int64_t limit = kDefaultMaxBody);

// The pause after a 429: (process id % 100) * 10 ms.
int throttlePauseMs();
