// The HTTP/1.1 client: URL splitting, request bytes and response parsing on
// a socket pair, the receive-rate floor against a trickling peer, and
// exchanges with loopback servers (redirects, throttling, keep-alive, stale
// connections).
#include "external/openssl/NetConnection.h"
#include "readdata/io/HTTPClient.h"
#include "readdata/io/HTTPOpener.h"
#include "readdata/io/IoTestUtil.h"
#include "support/NetTestServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A client connection whose peer is a plain descriptor the test drives.
struct SocketPair {
    // One end is handed to the connection under test; the other stays a bare descriptor that this
    // struct closes itself.
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn = std::make_unique<NetConnection>(fds[0]);
        peer = fds[1];
    }
    ~SocketPair()
    {
        if (peer >= 0)
            close(peer);
    }
    // Expects a single write to take all the bytes, so the data must fit the socket buffer when
    // nobody is reading yet. Closing afterwards lets the parser meet the end of the stream instead
    // of waiting for more.
    void send(const std::string& bytes, bool thenClose = true)
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        if (thenClose) {
            close(peer);
            peer = -1;
        }
    }
    // Takes what is already in the socket buffer and returns once it is empty, without blocking.
    // The request must therefore have been written completely before this is called.
    std::string received()
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, (size_t)n);
        return out;
    }
    std::unique_ptr<NetConnection> conn;
    // -1 marks a closed peer and keeps the destructor from closing the descriptor a second time.
    int peer = -1;
};

std::vector<std::string> serverLog(const std::string& path)
{
    return splitLines(readFile(path));
}

} // namespace

TEST(ParseURL, SplitsWithoutDecoding)
{
    // A missing part comes back as an empty string, and parsing still succeeds without a scheme.
    // The path keeps its leading slash and its %20, while the query loses its question mark, so
    // "p?" and "p" look alike afterwards.
    struct Case {
        const char* url;
        std::vector<std::string> parts; // scheme host port user password path query
    } cases[] = {
        {"https://u:p@host:8443/a/b?x=1&y=2", {"https", "host", "8443", "u", "p", "/a/b", "x=1&y=2"}},
        {"host/x", {"", "host", "", "", "", "/x", ""}},
        {"http://h", {"http", "h", "", "", "", "", ""}},
        {"http://me@h/p%20q?", {"http", "h", "", "me", "", "/p%20q", ""}},
        {"s3://bucket/k/e?y", {"s3", "bucket", "", "", "", "/k/e", "y"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got(7);
        EXPECT_TRUE(parseURL(c.url, got[0], got[1], got[2], got[3], got[4], got[5], got[6]));
        EXPECT_EQ(got, c.parts) << c.url;
    }
}

TEST(HTTPRequestBytes, HeadersInByteOrderAndQueryOnlyWhenPresent)
{
    SocketPair pair;
    HTTPRequest request;
    request.setURL("http://h:8080/p?q=1");
    // Byte order puts capitals before small letters, which is why content-type comes last. The
    // headers go out exactly as given: Host stays "h" although the URL has port 8080, and no
    // Content-Length is added for the body.
    request.headers = {{"X-Amz-Date", "d"}, {"Range", "bytes=0-1"}, {"content-type", "t"}, {"Connection", "c"},
                       {"Host", "h"}};
    request.body = "BODY";
    ASSERT_TRUE(writeRequest(*pair.conn, request));
    EXPECT_EQ(pair.received(), "GET /p?q=1 HTTP/1.1\r\nConnection: c\r\nHost: h\r\nRange: bytes=0-1\r\n"
                               "X-Amz-Date: d\r\ncontent-type: t\r\n\r\nBODY");
}

TEST(HTTPResponseParsing, StatusHeadersAndBodies)
{
    // A failed parse keeps what was read up to that point: a bad length still leaves status 200,
    // and a short body its first bytes. Chunked data may end at a chunk boundary without the
    // closing zero chunk, but not inside a chunk: with size 9 and only "ab" sent, the call fails
    // and "ab" remains.
    struct Case {
        const char* name;
        std::string wire;
        bool ok;
        int status;
        std::string reason;
        std::string body;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, 200, "OK", "abc"},
        {"empty reason", "HTTP/1.0 204 \r\nContent-Length: 0\r\n\r\n", true, 204, "", ""},
        {"no second blank", "HTTP/1.1 200\r\n\r\n", false, 0, "", ""},
        {"bad version", "HTTP/2 200 OK\r\n\r\n", false, 0, "", ""},
        // The status is read as strtol reads it; what is no status is 0.
        {"status not a number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", true, 2, "OK", ""},
        {"status past three digits", "HTTP/1.1 1200 OK\r\nContent-Length: 0\r\n\r\n", true, 0, "OK", ""},
        {"empty status", "HTTP/1.1  OK\r\nContent-Length: 0\r\n\r\n", true, 0, "OK", ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 200, "OK", ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n0\r\n\r\n", true, 200, "OK",
         "wiki"},
        {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n", true,
         200, "OK", "abc"},
        {"blank before a chunk extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA ;x\r\n0123456789\r\n0 \r\n\r\n", true, 200, "OK",
         "0123456789"},
        {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         false, 200, "OK", ""},
        {"chunk size with trailing text",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3q\r\nabc\r\n0\r\n\r\n", false, 200, "OK", ""},
        {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nabc\r\n0\r\n\r\n", false, 200,
         "OK", ""},
        {"chunked cut before size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", true, 200,
         "OK", "ab"},
        {"chunked cut in data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab", false, 200, "OK",
         "ab"},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 200, "OK", "abc"},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, 200, "OK", ""},
        {"fold first", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", false, 200, "OK", ""},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        // The whole answer is sent and the peer closed before parsing starts, so one thread is
        // enough and a cut answer ends the read at once.
        pair.send(c.wire);
        HTTPResponse response;
        EXPECT_EQ(readResponse(*pair.conn, response, false), c.ok) << c.name;
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.reason, c.reason) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
    }
}

// A peer sending one byte at a time: the floor ends a read that gets too
// little in a window, wherever it stands (status line or body), yet lets a
// steady stream run longer than one window; floor 0 is no floor.
TEST(ReceiveRateFloor, TrickleFailsInOneWindowSteadyStreamCompletes)
{
    // 40 bytes of status line and headers plus 100 of body, 140 in all. At 8 ms a byte this takes
    // about 1.1 s, just longer than one window.
    const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b');
    struct Case {
        const char* name;
        // A pause of 8 ms lets at most about 125 bytes through in a window, which is above a floor
        // of 50 and below 400, and gets into the body. With 40 ms about 25 bytes arrive, so the
        // window ends before the 40 header bytes are through.
        int pauseMs;      // between the peer's bytes
        int64_t minBytes; // per 1 s window
        bool ok;
    } cases[] = {
        {"steady above the floor", 8, 50, true},
        {"below the floor in the body", 8, 400, false},
        {"below the floor in the status line", 40, 400, false},
        {"no floor", 8, 0, true},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        pair.conn->limitRate(c.minBytes, 1);
        // Shared by both threads, hence atomic. It lets the peer stop early when the read has
        // failed; otherwise the join would wait for the rest of the bytes, up to 5.6 s in the
        // slowest case.
        std::atomic<bool> done{false};
        std::thread peer([&] {
            for (size_t i = 0; i < wire.size() && !done; ++i) {
                pair.send(wire.substr(i, 1), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            }
        });
        auto t0 = std::chrono::steady_clock::now();
        HTTPResponse response;
        bool ok = readResponse(*pair.conn, response, false);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Has to be set before the join, and the join has to come before the pair goes out of
        // scope, because the thread still writes to its descriptor.
        done = true;
        peer.join();
        EXPECT_EQ(ok, c.ok) << c.name;
        // Tells a read ended by the floor from one that failed for another reason, such as
        // malformed data.
        EXPECT_EQ(pair.conn->tooSlow(), !c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(response.body, std::string(100, 'b')) << c.name;
            EXPECT_GT(s, 1.0) << c.name << ": the stream outlasts one window";
        } else {
            // The failure has to come at the end of the first window: not before the peer had its
            // full second, and not as late as a second window.
            EXPECT_GT(s, 0.9) << c.name;
            EXPECT_LT(s, 1.5) << c.name;
        }
    }
}

// A body beyond what the caller expects fails before it is read: a
// content-length of 2^40, or chunks adding up past the limit.
TEST(HTTPResponseParsing, BodiesLargerThanExpectedFailAtOnce)
{
    // The limit passed below is 8 bytes. Chunks of 5 and 5 pass it when the second size is known,
    // 10 against 8. Only seven body bytes follow the 2^40 length, so a reader that went on to the
    // body would leave those instead of the message.
    struct Case {
        const char* name;
        std::string wire;
        bool ok;
        std::string body;
    } cases[] = {
        {"at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678", true, "12345678"},
        {"length 2^40", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nendless",
         false, "The server sent 1099511627776 bytes where at most 8 were expected\n"},
        {"length with trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", false, ""},
        {"chunks past the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n",
         false, "The server sent more than 8 bytes where at most 8 were expected\n"},
        {"negative chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc\r\n", false, ""},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        pair.send(c.wire);
        HTTPResponse response;
        EXPECT_EQ(readResponse(*pair.conn, response, false, 8), c.ok) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        // Going over the limit replaces the server's status with 400 and the body with an
        // explanation. Malformed lengths leave the body empty and are not held to that status
        // here.
        if (!c.body.empty() && !c.ok) {
            EXPECT_EQ(response.status, 400) << c.name;
        }
    }
}

TEST(HTTPResponseParsing, RepeatedAndFoldedHeaders)
{
    SocketPair pair;
    // Names are matched without regard to case and stored in lower case. Repeated headers are
    // joined by a comma with no space, a folded line by one blank. Blanks before a value are
    // dropped but those after it are kept, so X-T ends in two spaces.
    pair.send("HTTP/1.1 200 OK\r\nX-A: a\r\nx-a:b\r\nX-F: a\r\n b\r\nX-T:\t v  \r\n\r\n");
    HTTPResponse response;
    ASSERT_TRUE(readResponse(*pair.conn, response, true));
    EXPECT_EQ(response.headers["x-a"], "a,b");
    EXPECT_EQ(response.headers["x-f"], "a b");
    EXPECT_EQ(response.headers["x-t"], "v  ");
}

TEST(HTTPDump, SecretHeadersAreMasked)
{
    HTTPRequest request;
    request.setURL("http://h/p?X-Amz-Signature=topsecret1");
    // The secret values share one prefix, also used in the URL's signature, so a single search
    // shows whether any of them got out. Range must still be printed, since a dump that hid
    // everything would pass that search too.
    request.headers = {{"Authorization", "AWS4 topsecret2"}, {"X-Amz-Security-Token", "topsecret3"},
                       {"Proxy-Authorization", "Basic topsecret4"}, {"x-oss-security-token", "topsecret5"},
                       {"Range", "bytes=0-1"}};
    HTTPResponse response;
    response.status = 403;
    response.reason = "Forbidden";
    testing::internal::CaptureStderr();
    request.dump(response);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    EXPECT_NE(text.find("Range: bytes=0-1\n"), std::string::npos);
    EXPECT_NE(text.find("Response 403 Forbidden\n"), std::string::npos);

    // A binary body is shown escaped, text and line ends as they are.
    response.body = std::string("BAM\1\0\x8b\tok\r\n", 11);
    testing::internal::CaptureStderr();
    request.dump(response);
    text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("\nBAM\\x01\\x00\\x8b\tok\\x0d\n"), std::string::npos) << text;
}

// Each test gets a fresh fixture, so its own scratch directory, server log and proxy
// configuration. The connection counts read from config.opener() thus start at zero in each test.
class ClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeBytes(dir.file("obj"), "0123456789");
        config.loadFromEnv();
    }
    // The server serves the scratch directory and writes its log there too. The object returned
    // has to be kept in a local variable for as long as requests are made.
    NetTestServer start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"http", "--root", dir.path(), "--log", dir.file("log")};
        args.insert(args.end(), extra.begin(), extra.end());
        return NetTestServer(args);
    }
    HTTPRequest get(const NetTestServer& server, const std::string& path)
    {
        HTTPRequest request;
        request.setURL("http://" + server.hostPort() + path);
        return request;
    }
    // Members are constructed before SetUp runs, so these overrides are in place when the
    // configuration is loaded from the environment. They are declared first and so undone last.
    ScopedEnv noProxy{"http_proxy", nullptr}, noProxyUpper{"HTTP_PROXY", nullptr};
    ScratchDir dir;
    ProxyConfig config;
    HTTPAuth plain;
};

TEST_F(ClientTest, UnknownSchemeFailsBeforeConnecting)
{
    HTTPRequest request;
    request.setURL("host/x");
    HTTPResponse response;
    EXPECT_FALSE(performRequest(config, request, response, plain));
    EXPECT_EQ(response.status, 400);
    // The reason ends in a blank because the unknown scheme, here empty, is appended to it.
    EXPECT_EQ(response.reason, "Unknown scheme ");
}

TEST_F(ClientTest, HostHeaderWithoutPortAndKeepAliveReusesOneConnection)
{
    NetTestServer server = start();
    for (int i = 0; i < 3; ++i) {
        HTTPRequest request = get(server, "/obj");
        HTTPResponse response;
        ASSERT_TRUE(performRequest(config, request, response, plain));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "0123456789");
    }
    std::vector<std::string> log = serverLog(dir.file("log"));
    ASSERT_EQ(log.size(), 3u);
    for (const std::string& line : log) {
        // The connection number in the log shows reuse from the server's side, and the connect
        // count below shows it from the client's. The logged host has no port although the URL
        // carried one.
        EXPECT_NE(line.find("\"conn\": 1,"), std::string::npos) << line;
        EXPECT_NE(line.find("\"host\": \"127.0.0.1\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"connection\": \"keep-alive\""), std::string::npos) << line;
    }
    EXPECT_EQ(config.opener().connectsMade(), 1);
}

TEST_F(ClientTest, ConnectionsNotKeptOpenAreNotPooled)
{
    NetTestServer server = start();
    for (const char* path : {"/close/obj", "/http10/obj"}) {
        for (int i = 0; i < 2; ++i) {
            HTTPRequest request = get(server, path);
            HTTPResponse response;
            ASSERT_TRUE(performRequest(config, request, response, plain)) << path;
            EXPECT_EQ(response.body, "0123456789");
        }
    }
    // The four requests before this must have left nothing in the pool, so this one connects
    // again: 2 paths times 2 requests plus 1 makes the 5 counted below.
    HTTPRequest request = get(server, "/obj");
    request.closeConnection = 1;
    HTTPResponse response;
    ASSERT_TRUE(performRequest(config, request, response, plain));
    EXPECT_EQ(config.opener().connectsMade(), 5);
    EXPECT_NE(serverLog(dir.file("log")).back().find("\"connection\": \"close\""), std::string::npos);
}

TEST_F(ClientTest, StalePooledConnectionIsReplacedSilently)
{
    NetTestServer server = start({"--idle-timeout", "0.3"});
    for (int i = 0; i < 2; ++i) {
        HTTPRequest request = get(server, "/obj");
        HTTPResponse response;
        ASSERT_TRUE(performRequest(config, request, response, plain)) << i;
        EXPECT_EQ(response.status, 200);
        // Longer than the server's idle limit of 0.3 s, so the pooled connection is already closed
        // at the far end when the second request picks it up. That request must succeed on a new
        // one, giving two connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    EXPECT_EQ(config.opener().connectsMade(), 2);
}

TEST_F(ClientTest, RedirectsFollowLocationWithTheSameMethod)
{
    NetTestServer server = start();
    for (const char* code : {"301", "302", "303", "307"}) {
        HTTPRequest request = get(server, std::string("/redirect/") + code + "/2/obj?q=2");
        // HEAD shows that the method is carried along; a client falling back to GET on a redirect
        // would be visible in the log.
        request.method = "HEAD";
        HTTPResponse response;
        ASSERT_TRUE(performRequest(config, request, response, plain)) << code;
        EXPECT_EQ(response.status, 200) << code;
        // The request object is changed in place while redirects are followed: /2/obj leads to
        // /1/obj and then /0/obj. Its query is replaced as well, so q=2 is gone at the end.
        // Callers who need the first URL must keep a copy.
        EXPECT_EQ(request.path, "/redirect/" + std::string(code) + "/0/obj");
        EXPECT_EQ(request.query, "");
    }
    for (const std::string& line : serverLog(dir.file("log")))
        EXPECT_NE(line.find("\"method\": \"HEAD\""), std::string::npos) << line;
}

TEST_F(ClientTest, FiveAttemptsAtMost)
{
    NetTestServer server = start();
    HTTPRequest request = get(server, "/redirect/302/6/obj");
    HTTPResponse response;
    // Running out of attempts is not a failure of the call: it returns true with the last 302 as
    // the response. Callers must look at the status as well as the result.
    EXPECT_TRUE(performRequest(config, request, response, plain));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(serverLog(dir.file("log")).size(), 5u);
}

TEST_F(ClientTest, ThrottledRequestPausesThenSucceeds)
{
    NetTestServer server = start();
    HTTPRequest request = get(server, "/throttle/1/obj");
    HTTPResponse response;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(performRequest(config, request, response, plain));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "0123456789");
    // The log holds two requests, the throttled one and its repeat, and the pause between them
    // sets the lower bound on the elapsed time.
    EXPECT_GE(ms, throttlePauseMs());
    EXPECT_EQ(serverLog(dir.file("log")).size(), 2u);
}

TEST_F(ClientTest, StalledServerTimesOut)
{
    // The time-out setting is read once per process; ctest runs each test alone.
    ScopedEnv timeout("MIROVANE_NET_TIMEOUT", "1");
    NetTestServer server = start();
    HTTPRequest request = get(server, "/stall/20/obj");
    HTTPResponse response;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(performRequest(config, request, response, plain));
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // The server holds its answer for 20 s, so ending within 10 shows that the client gave up by
    // itself. Status 0 means that no status line was read.
    EXPECT_LT(s, 10);
    EXPECT_EQ(response.status, 0);
}

TEST_F(ClientTest, TricklingServerFailsAsTooSlowAndIdleTimeInThePoolDoesNotCount)
{
    // Read once per process; ctest runs each test alone. The default floor
    // (1 KiB/s) then asks 1 KiB a second, more than these answers hold.
    ScopedEnv timeout("MIROVANE_NET_TIMEOUT", "1");
    NetTestServer server = start();
    for (int i = 0; i < 2; ++i) {
        // The idle time exceeds the one-second window. If the window kept running in the pool, the
        // second request would fail or need a new connection; the connect count of 1 rules out
        // both.
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        HTTPRequest request = get(server, "/obj");
        HTTPResponse response;
        ASSERT_TRUE(performRequest(config, request, response, plain)) << i;
        // Ten bytes are far below the floor's 1 KiB, yet the read succeeds because it finishes
        // before a window has passed.
        EXPECT_EQ(response.body, "0123456789");
    }
    EXPECT_EQ(config.opener().connectsMade(), 1);

    HTTPRequest request = get(server, "/trickle/0.1/0/obj");
    HTTPResponse response;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(performRequest(config, request, response, plain));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 2.5);
    // Unlike the stalled case, a transfer below the floor produces a response of the client's own:
    // status 400, a fixed reason, and a body naming the setting that controls the floor.
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.reason, kSlowTransferReason);
    EXPECT_NE(response.body.find("MIROVANE_NET_MIN_RATE"), std::string::npos) << response.body;
}

TEST(HTTPRedirect, LocationForms)
{
    // A location that is only a path keeps host and port. A full URL replaces them together, so a
    // port it does not name becomes empty instead of staying 80, and a missing path becomes "/".
    // The old query q=2 is never carried over to a followed location.
    struct Case {
        const char* scheme;
        const char* location;
        std::vector<std::string> after; // scheme host port path query
    } cases[] = {
        {"http", "/other?z=1", {"http", "h", "80", "/other", "z=1"}},
        {"http", "/plain", {"http", "h", "80", "/plain", ""}},
        {"https", "https://h2:444/k", {"https", "h2", "444", "/k", ""}},
        {"http", "http://h3/k", {"http", "h3", "", "/k", ""}},
        {"http", "http://h4:81", {"http", "h4", "81", "/", ""}},
        // No downgrade from https: the request stays as it was.
        {"https", "http://h5/k", {"https", "h", "80", "/p", "q=2"}},
    };
    for (const Case& c : cases) {
        HTTPRequest request;
        request.setURL(std::string(c.scheme) + "://h:80/p?q=2");
        HTTPResponse response;
        // Set directly under the lower-case name, the form in which the response parser stores
        // header names.
        response.headers["location"] = c.location;
        HTTPAuth().redirect(request, response);
        EXPECT_EQ((std::vector<std::string>{request.scheme, request.host, request.port, request.path, request.query}),
                  c.after)
            << c.location;
    }
}
