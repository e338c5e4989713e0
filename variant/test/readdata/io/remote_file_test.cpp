// Remote objects through IOHandle: ranged reads over http and https, TLS
// verification, proxies (CONNECT with Basic, SOCKS5 with a password).
#include "external/openssl/NetConnection.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/HTTPFile.h"
#include "readdata/io/HTTPOpener.h"
#include "readdata/io/IoTestUtil.h"
#include "readdata/io/IndexPath.h"
#include "support/NetTestServer.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Each log line becomes its method, then a space and the range if one was sent, then a semicolon.
// A line with method GET and range bytes=0-9 gives "GET bytes=0-9;", so a test can compare the
// number, order and extent of all requests in one string. Every line is expected to hold a method
// field.
std::string ranges(const std::string& logPath)
{
    std::string out;
    for (const std::string& line : splitLines(readFile(logPath))) {
        // 11 is the length of the searched text up to and including the opening quote of the
        // value; the next quote ends the value. The range below works the same way with 10.
        size_t m = line.find("\"method\": \"");
        out += line.substr(m + 11, line.find('"', m + 11) - m - 11);
        size_t r = line.find("\"range\": \"");
        // A request without a range, such as a HEAD, adds just its method.
        if (r != std::string::npos)
            out += " " + line.substr(r + 10, line.find('"', r + 10) - r - 10);
        out += ";";
    }
    return out;
}

// Reads from the current position until read gives 0 or less. Just n bytes are appended each time,
// so short reads are fine whatever the piece size.
std::string readWhole(IOHandle* h, size_t piece)
{
    std::string out, buf(piece, '\0');
    ssize_t n;
    while ((n = h->read(buf.data(), piece)) > 0)
        out.append(buf.data(), (size_t)n);
    // An error ends the loop as well, so the last count tells a true end of file, 0, from a
    // failure, -1.
    EXPECT_EQ(n, 0);
    return out;
}

// Gives each test a fresh directory with a large and an empty object, and builds the arguments of
// a server that offers that directory and logs there.
class RemoteFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The size lies between two and three windows of 1048576 bytes: two full ones cover
        // 2097152 bytes and leave 402848, so a whole read has to end with a short range.
        object = sampleText(2500000, 3);
        writeBytes(dir.file("big"), object);
        writeBytes(dir.file("empty"), "");
    }
    // The log path is always the same file of the scratch directory, which is where the tests look
    // for the requests. Extra arguments go last, after the common ones.
    std::vector<std::string> serverArgs(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"http", "--root", dir.path(), "--log", dir.file("log")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Null, unlike an empty value, means that no proxy is named. As members these settings last
    // for the whole test, so the proxy of the machine running it cannot reroute the requests.
    ScopedEnv proxy{"http_proxy", nullptr}, proxyUpper{"HTTP_PROXY", nullptr};
    ScratchDir dir;
    std::string object;
};

} // namespace

TEST_F(RemoteFileTest, OneHeadAndThreeRangedGets)
{
    NetTestServer server(serverArgs());
    HandlePtr h(IOHandle::create(("http://" + server.hostPort() + "/big").c_str(), "r"));
    ASSERT_TRUE(h);
    // Size and time are both known from the HEAD sent on opening; the log below shows no further
    // request for them.
    EXPECT_EQ(h->size(), 2500000);
    EXPECT_EQ(h->mtime(), 784111777); // Sun, 06 Nov 1994 08:49:37 GMT
    // Sixteen reads of 65536 bytes fit in one window of 1048576, so most reads are answered from
    // bytes already fetched.
    EXPECT_EQ(readWhole(h.get(), 65536), object);
    // Both ends of an HTTP byte range are inclusive: 0-1048575 is exactly 1048576 bytes, and the
    // last range stops at 2499999, the last byte of the object.
    EXPECT_EQ(ranges(dir.file("log")),
              "HEAD;GET bytes=0-1048575;GET bytes=1048576-2097151;GET bytes=2097152-2499999;");
}

// A seek sends nothing by itself; a request follows when a read needs bytes outside the window
// held. The one log line per fetch makes this visible.
TEST_F(RemoteFileTest, SeeksInsideTheWindowMakeNoRequest)
{
    NetTestServer server(serverArgs());
    HandlePtr h(IOHandle::create(("http://" + server.hostPort() + "/big").c_str(), "r"));
    ASSERT_TRUE(h);
    char buf[10];
    // A full window from here would end past the object, so the range is cut to 2000000-2499999.
    ASSERT_EQ(h->seek(2000000, SEEK_SET), 2000000);
    ASSERT_EQ(h->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), object.substr(2000000, 10));
    // This lies before the window that starts at 2000000, so the read has to fetch again, from
    // 1500000 on.
    ASSERT_EQ(h->seek(1500000, SEEK_SET), 1500000);
    ASSERT_EQ(h->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), object.substr(1500000, 10));
    // The end itself is a valid position: reading there gives 0 and asks the server for nothing.
    EXPECT_EQ(h->seek(0, SEEK_END), 2500000);
    EXPECT_EQ(h->read(buf, 10), 0);
    // One byte past the end is refused with -1, and the reason is kept in the handle.
    EXPECT_EQ(h->seek(1, SEEK_END), -1);
    EXPECT_EQ(h->error(), EINVAL);
    // Checked before the clone is made, as the clone's own requests would land in the same log.
    EXPECT_EQ(ranges(dir.file("log")), "HEAD;GET bytes=2000000-2499999;GET bytes=1500000-2499999;");
    // The clone starts at offset 0 with a position of its own, although the original was last
    // moved to the end.
    HandlePtr c(h->clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(readWhole(c.get(), 1 << 20), object);
}

// An answer without a length gives size 0, just as an empty object does, even though the object
// behind it holds data.
TEST_F(RemoteFileTest, SizesFromTheHeadAnswer)
{
    NetTestServer server(serverArgs());
    std::string base = "http://" + server.hostPort();
    HandlePtr empty(IOHandle::create((base + "/empty").c_str(), "r"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0);
    HandlePtr unknown(IOHandle::create((base + "/nolength/big").c_str(), "r"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->size(), 0);
    char c;
    EXPECT_EQ(empty->read(&c, 1), 0);
    EXPECT_EQ(unknown->read(&c, 1), 0);
    // With size 0 the reads return 0 at once: the log holds the two HEADs and no GET.
    EXPECT_EQ(ranges(dir.file("log")), "HEAD;HEAD;");
}

// A size that is no number is a failed answer, not an empty object.
TEST_F(RemoteFileTest, HeadAnswerWithMalformedLengthFails)
{
    NetTestServer server(serverArgs());
    testing::internal::CaptureStderr();
    // Cleared first, so that the EIO below can come only from this call.
    errno = 0;
    EXPECT_FALSE(IOHandle::create(("http://" + server.hostPort() + "/badlength/big").c_str(), "r"));
    EXPECT_EQ(errno, EIO);
    const std::string dump = testing::internal::GetCapturedStderr();
    // The offending length value has to appear in the text written to stderr, so that a user can
    // see what the server answered.
    EXPECT_NE(dump.find("12x"), std::string::npos) << dump;
}

// A server that ignores "Range" and announces the whole object is refused
// as soon as its content-length is seen, not read whole and trimmed.
TEST_F(RemoteFileTest, ServerIgnoringRangeIsRefusedBeforeTheBody)
{
    NetTestServer server(serverArgs());
    std::string url = "http://" + server.hostPort() + "/norange/big";
    HandlePtr h(IOHandle::create(url.c_str(), "r"));
    ASSERT_TRUE(h);
    // The object must exceed one window of 1048576 bytes. Otherwise the whole body would fit the
    // requested range and there would be nothing to refuse.
    ASSERT_GT(object.size(), (size_t)1 << 20);
    std::string first(1 << 20, '\0');
    testing::internal::CaptureStderr();
    // Opening succeeded, since the HEAD is answered normally; the refusal shows up on the first
    // read.
    EXPECT_EQ(h->read(first.data(), first.size()), -1);
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h->error(), EIO);
    EXPECT_NE(dump.find("Response 400 Response body too large\n"), std::string::npos) << dump;
    // With this fixture the message names 2500000 bytes sent where 1048576 were allowed.
    EXPECT_NE(dump.find("The server sent " + std::to_string(object.size()) + " bytes where at most 1048576 were "
                        "expected\n"),
              std::string::npos)
        << dump;
}

// Index suffixes go before the query of a presigned URL, not after it.
TEST(IndexPath, SuffixBeforeTheQuery)
{
    // A question mark starts a query in the http and https cases only. In an s3 key or a local
    // name it is an ordinary character, so the suffix goes to the very end.
    struct Case {
        const char* path;
        const char* suffix;
        const char* index;
    } cases[] = {
        {"/data/a.bam", ".bai", "/data/a.bam.bai"},
        {"https://h/b/a.bam?X-Amz-Signature=s&X-Amz-Date=d", ".bai", "https://h/b/a.bam.bai?X-Amz-Signature=s&X-Amz-Date=d"},
        {"http://h/a.vcf.gz?sig=1", ".tbi", "http://h/a.vcf.gz.tbi?sig=1"},
        {"s3://bucket/a?b.cram", ".crai", "s3://bucket/a?b.cram.crai"},
        {"local?name.vcf.gz", ".csi", "local?name.vcf.gz.csi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(indexPathFor(c.path, c.suffix), c.index) << c.path;
}

TEST_F(RemoteFileTest, ChunkedRangesAndErrorsByStatus)
{
    NetTestServer server(serverArgs());
    std::string base = "http://" + server.hostPort();
    HandlePtr h(IOHandle::create((base + "/chunked/big").c_str(), "r"));
    ASSERT_TRUE(h);
    // 100000 does not divide the window of 1048576 bytes: after ten pieces 48576 bytes are left in
    // it, so the next read meets the window's end.
    EXPECT_EQ(readWhole(h.get(), 100000), object);
    // Captured just to keep the expected failures out of the test output; the text is not checked.
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_FALSE(IOHandle::create((base + "/missing").c_str(), "r"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // The object exists, so it is the write mode alone that is refused, with EROFS.
    EXPECT_FALSE(IOHandle::create((base + "/big").c_str(), "w"));
    EXPECT_EQ(errno, EROFS);
    testing::internal::GetCapturedStderr();
}

// The three date forms that HTTP allows name the same instant and must give the same number. The
// last one pads a one-digit day with a second space. Text that is no date gives -1.
TEST(HttpDate, Formats)
{
    EXPECT_EQ(HTTPFile::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(HTTPFile::parseHttpDate("Sunday, 06-Nov-1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(HTTPFile::parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(HTTPFile::parseHttpDate("yesterday"), -1);
}

// Adds two certificate authorities. Tests trust the first through the bundle variable; the second
// issues a certificate for the same names, so that it differs by its issuer alone.
class TlsTest : public RemoteFileTest {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so this call is what creates the served files.
        RemoteFileTest::SetUp();
        ca = std::make_unique<TestCA>(certs.path());
        // Both names are needed: the tests reach the same server by address and by host name.
        ca->issue("loopback", "IP:127.0.0.1,DNS:localhost");
        // Trusted issuer but wrong name, to test the host check apart from the chain check.
        ca->issue("elsewhere", "DNS:elsewhere.test");
        other = std::make_unique<TestCA>(otherDir.path());
        other->issue("loopback", "IP:127.0.0.1,DNS:localhost");
    }
    ScratchDir certs, otherDir;
    // Declared after the directories, so the authorities are destroyed first, while their
    // directories still exist.
    std::unique_ptr<TestCA> ca, other;
};

TEST_F(TlsTest, TrustedServerWorksAndSharesOneHandshake)
{
    ScopedEnv bundle("MIROVANE_CA_BUNDLE", ca->caPem().c_str());
    NetTestServer server(serverArgs({"--tls", ca->cert("loopback"), ca->key("loopback")}));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        // A new config for each host starts with its own opener, so the connection count below
        // covers this host's two requests only.
        ProxyConfig config;
        config.loadFromEnv();
        HTTPAuth plain;
        for (int i = 0; i < 2; ++i) {
            HTTPRequest request;
            request.setURL("https://" + host + ":" + std::to_string(server.port()) + "/empty");
            HTTPResponse response;
            ASSERT_TRUE(performRequest(config, request, response, plain)) << host << response.body;
            EXPECT_EQ(response.status, 200);
        }
        // One connect for two requests means that the second reused the open connection and needed
        // no new handshake.
        EXPECT_EQ(config.opener().connectsMade(), 1) << host;
    }
}

TEST_F(TlsTest, UntrustedMisnamedOrPlainServersAreRefused)
{
    // Each case breaks one thing: the issuer, the name, or TLS itself. An empty tls list starts a
    // server that answers the handshake without TLS, and reason is a part of the expected error
    // text.
    struct Case {
        const char* name;
        std::vector<std::string> tls;
        std::string reason;
    } cases[] = {
        {"unknown authority", {"--tls", other->cert("loopback"), other->key("loopback")}, "certificate verify failed"},
        {"other host name", {"--tls", ca->cert("elsewhere"), ca->key("elsewhere")}, "certificate verify failed"},
        {"plain server", {}, "error:"},
    };
    ScopedEnv bundle("MIROVANE_CA_BUNDLE", ca->caPem().c_str());
    for (const Case& c : cases) {
        NetTestServer server(serverArgs(c.tls));
        ProxyConfig config;
        config.loadFromEnv();
        HTTPAuth plain;
        HTTPRequest request;
        request.setURL("https://" + server.hostPort() + "/empty");
        HTTPResponse response;
        EXPECT_FALSE(performRequest(config, request, response, plain)) << c.name;
        // No HTTP exchange took place, so the status and reason are made on the client side, with
        // the TLS error text in the body.
        EXPECT_EQ(response.status, 400) << c.name;
        EXPECT_EQ(response.reason, "Failed to open connection");
        EXPECT_NE(response.body.find(c.reason), std::string::npos) << c.name << ": " << response.body;
    }
}

TEST(ProxySelection, FromTheEnvironment)
{
    // The lower-case variable wins whenever it is set, even to an empty value; only a null one
    // lets the upper-case one through. A value without a scheme counts as http, a missing port is
    // shown as the scheme name, a password is masked, and an https proxy gives a direct route.
    struct Case {
        const char* lower;
        const char* upper;
        std::string route;
    } cases[] = {
        {nullptr, nullptr, "DIRECT"},
        {"proxy:3128", nullptr, "http://proxy:3128"},
        {"socks5://u:secretpw@sp", nullptr, "socks5://u:***@sp:socks5"},
        {"https://proxy:8443", nullptr, "DIRECT"},
        {"", "http://ignored:1", "http://:http"},
        {nullptr, "http://up:8", "http://up:8"},
    };
    for (const Case& c : cases) {
        ScopedEnv lower("http_proxy", c.lower), upper("HTTP_PROXY", c.upper);
        ProxyConfig config;
        config.loadFromEnv();
        EXPECT_EQ(config.opener().describe(), c.route) << (c.lower ? c.lower : "-");
    }
}

TEST(NoProxy, EntriesMatchAsPlainSuffixes)
{
    // An entry matches any host that ends with it, with no dot needed before it and letter case
    // ignored. A blank is part of the entry, so " b.org" does not match "b.org"; an empty entry is
    // a suffix of every host, and "*" matches all.
    struct Case {
        std::vector<std::string> list;
        const char* host;
        bool bypass;
    } cases[] = {
        {{"example.org"}, "badexample.org", true},  {{"example.org"}, "EXAMPLE.ORG", true},
        {{"a.org", " b.org"}, "b.org", false},       {{"a.org", ""}, "anything", true},
        {{"*"}, "anything", true},                  {{"a.org"}, "b.org", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noProxyMatches(c.list, c.host), c.bypass) << c.host;
}

TEST(ProxyChallenges, Grammar)
{
    std::vector<AuthChallenge> out;
    // Commas separate challenges as well as parameters. A name followed by an equals sign stays
    // with the current challenge, so charset belongs to Basic and the result has two entries, not
    // three.
    ASSERT_TRUE(parseChallenges("Negotiate, Basic realm=\"a b\", charset=UTF-8", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].scheme, "negotiate");
    EXPECT_TRUE(out[0].params.empty());
    EXPECT_EQ(out[1].scheme, "basic");
    EXPECT_EQ(out[1].params["realm"], "a b");
    EXPECT_EQ(out[1].params["charset"], "UTF-8");
    // Emptied before each parse, so that the counts and indexes below refer to one header only.
    out.clear();
    // In the header itself the nonce is n, backslash, quote, q. The backslash is dropped and the
    // escaped quote does not end the value.
    ASSERT_TRUE(parseChallenges("Basic realm=x, Digest nonce=\"n\\\"q\"", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].params["nonce"], "n\"q");
    out.clear();
    EXPECT_TRUE(parseChallenges("Negotiate", out));
    // In turn: a parameter without a value, an empty header, a quote left open, and a parameter
    // name without an equals sign.
    for (const char* bad : {"Basic realm=", "", "Basic realm=\"open", "Basic realm x"}) {
        out.clear();
        EXPECT_FALSE(parseChallenges(bad, out)) << bad;
    }
}

TEST_F(TlsTest, TunnelsCarryTlsThroughBothProxyKinds)
{
    ScopedEnv bundle("MIROVANE_CA_BUNDLE", ca->caPem().c_str());
    NetTestServer server(serverArgs({"--tls", ca->cert("loopback"), ca->key("loopback")}));
    NetTestServer connect({"proxy", "--auth", "pu:ppw", "--log", dir.file("proxy.log")});
    NetTestServer socks({"socks5", "--auth", "su:spw", "--log", dir.file("socks.log")});
    struct Case {
        std::string proxy;
        std::string log;
    } cases[] = {
        {"http://pu:ppw@" + connect.hostPort(), dir.file("proxy.log")},
        {"socks5://su:spw@" + socks.hostPort(), dir.file("socks.log")},
    };
    for (const Case& c : cases) {
        // The requests are https, yet the proxy is taken from http_proxy, which serves both
        // schemes here.
        ScopedEnv env("http_proxy", c.proxy.c_str());
        ProxyConfig config;
        config.loadFromEnv();
        HTTPAuth plain;
        for (int i = 0; i < 2; ++i) {
            HTTPRequest request;
            request.setURL("https://" + server.hostPort() + "/empty");
            HTTPResponse response;
            ASSERT_TRUE(performRequest(config, request, response, plain)) << c.proxy << response.body;
            EXPECT_EQ(response.status, 200);
        }
    }
    // One tunnel per proxy kind served both requests; the CONNECT proxy first
    // answered 407 and then saw the Basic credentials.
    std::vector<std::string> serverLog = splitLines(readFile(dir.file("log")));
    ASSERT_EQ(serverLog.size(), 4u);
    // The start of a log line is compared as the mark of its connection: equal starts mean that
    // both requests shared one tunnel.
    EXPECT_EQ(serverLog[0].substr(0, 12), serverLog[1].substr(0, 12));
    EXPECT_EQ(serverLog[2].substr(0, 12), serverLog[3].substr(0, 12));
    EXPECT_EQ(splitLines(readFile(dir.file("socks.log"))).size(), 1u);
    std::vector<std::string> proxyLog = splitLines(readFile(dir.file("proxy.log")));
    ASSERT_EQ(proxyLog.size(), 2u);
    EXPECT_EQ(proxyLog[0].find("proxy-authorization"), std::string::npos);
    EXPECT_NE(proxyLog[1].find("\"proxy-authorization\": \"Basic cHU6cHB3\""), std::string::npos) << proxyLog[1];
    // The CONNECT target is the address and port of the TLS server, not a URL.
    EXPECT_NE(proxyLog[1].find("\"path\": \"127.0.0.1:" + std::to_string(server.port()) + "\""),
              std::string::npos);
    // SOCKS5 address type 1 is IPv4: the literal address is sent as an address, not as a host
    // name.
    EXPECT_NE(readFile(dir.file("socks.log")).find("\"atyp\": 1"), std::string::npos);
}

TEST(Socks5, FailuresReportTheProxyAnswer)
{
    // Reply 5 is the SOCKS5 code for a refused connection; 9 lies beyond the defined codes and
    // gives the general message. The last two cases differ in that a wrong password is turned
    // down, while without a password there is no login method both sides accept.
    struct Case {
        std::vector<std::string> args;
        std::string proxyAuth;
        std::string body;
    } cases[] = {
        {{"--reply", "5"}, "", "Connection refused\n"},
        {{"--reply", "9"}, "", "SOCKS protocol error\n"},
        {{"--auth", "a:b"}, "a:wrong@", "Basic auth failed\n"},
        {{"--auth", "a:b"}, "", "Auth methods not supported\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"socks5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        NetTestServer socks(args);
        std::string proxy = "socks5://" + c.proxyAuth + socks.hostPort();
        ScopedEnv env("http_proxy", proxy.c_str());
        ProxyConfig config;
        config.loadFromEnv();
        HTTPAuth plain;
        HTTPRequest request;
        // Each case ends at the proxy, so no server needs to exist behind this name.
        request.setURL("http://example.test/x");
        HTTPResponse response;
        EXPECT_FALSE(performRequest(config, request, response, plain));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, c.body) << proxy;
    }
}

TEST(ProxyBypass, MetadataStyleRequestsGoDirect)
{
    ScratchDir dir;
    writeBytes(dir.file("x"), "direct");
    NetTestServer server({"http", "--root", dir.path()});
    // A proxy that cannot be reached: only a bypassed request succeeds.
    ScopedEnv env("http_proxy", "http://127.0.0.1:1");
    // Two rounds for the two ways around a proxy: first the flag on the request, then the no_proxy
    // list.
    for (const char* noProxy : {"", "127.0.0.1"}) {
        // Null in the first round, so that the flag alone has to cause the bypass.
        ScopedEnv np("no_proxy", *noProxy ? noProxy : nullptr);
        ProxyConfig config;
        config.loadFromEnv();
        HTTPAuth plain;
        HTTPRequest request;
        request.setURL("http://" + server.hostPort() + "/x");
        request.bypassProxy = *noProxy ? 0 : 1;
        HTTPResponse response;
        ASSERT_TRUE(performRequest(config, request, response, plain)) << response.body;
        // The file's content proves that the answer came from the server itself.
        EXPECT_EQ(response.body, "direct");
    }
}
