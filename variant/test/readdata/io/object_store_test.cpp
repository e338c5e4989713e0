// S3 and OSS signing checked against independent signers written in Python,
// the credential chains with a scratch HOME and a fake metadata service,
// and signed object reads end to end.
#include "readdata/io/AWSAuth.h"
#include "readdata/io/AliyunAuth.h"
#include "readdata/io/HTTPFile.h"
#include "readdata/io/IoTestUtil.h"
#include "support/NetTestServer.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

namespace {

// JSON string literal of text (ASCII test data).
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string headersJson(const HTTPRequest& request)
{
    std::string out = "{";
    for (const auto& [k, v] : request.headers)
        out += (out.size() > 1 ? "," : "") + jsonString(k) + ":" + jsonString(v);
    return out + "}";
}

// The AWS V4 Authorization computed by Python from the signed request.
const char* kAwsOracle = R"(
import hashlib, hmac, json, sys
r = json.load(open(sys.argv[1]))
h = {k.lower(): v.strip(' \t') for k, v in r['headers'].items()}
names = sorted(k for k in h if k in ('host', 'content-type') or k.startswith('x-amz-'))
payload = hashlib.sha256(r['body'].encode()).hexdigest()
canon = '\n'.join([r['method'], r['path'], r['query']] + [k + ':' + h[k] for k in names] + ['', ';'.join(names), payload])
date = h['x-amz-date']
scope = '/'.join([date[:8], r['region'], r['service'], 'aws4_request'])
sts = '\n'.join(['AWS4-HMAC-SHA256', date, scope, hashlib.sha256(canon.encode()).hexdigest()])
k = ('AWS4' + r['secret']).encode()
for p in (date[:8], r['region'], r['service'], 'aws4_request'):
    k = hmac.new(k, p.encode(), hashlib.sha256).digest()
print('AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s' % (r['id'], scope, ';'.join(names), hmac.new(k, sts.encode(), hashlib.sha256).hexdigest()), end='')
)";

const char* kOssOracle = R"(
import base64, hashlib, hmac, json, sys
r = json.load(open(sys.argv[1]))
h = {k.lower(): v for k, v in r['headers'].items()}
canon = ''.join(k + ':' + h[k] + '\n' for k in sorted(h) if k.startswith('x-oss-'))
res = '/' + r['bucket'] + r['path']
if r['query']:
    pairs = {}
    for piece in r['query'].split('&'):
        k, _, v = piece.partition('=')
        pairs.setdefault(k, v)
    res += '?' + '&'.join(k + '=' + pairs[k] for k in sorted(pairs))
md5 = base64.b64encode(hashlib.md5(r['body'].encode()).digest()).decode() if r['body'] else ''
sts = '\n'.join([r['method'], md5, h.get('content-type', '') if r['body'] else '', h['date'], canon + res])
print('OSS %s:%s' % (r['id'], base64.b64encode(hmac.new(r['secret'].encode(), sts.encode(), hashlib.sha1).digest()).decode()), end='')
)";

std::string oracle(const char* script, const std::string& json, const ScratchDir& dir)
{
    writeBytes(dir.file("req.json"), json);
    CommandResult r = runCommand({"/usr/bin/python3", "-c", script, dir.file("req.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Settings every test here needs: no proxy, no real metadata service (port 1
// refuses at once), nothing from the user's own files or keys.
struct IsolatedEnv {
    explicit IsolatedEnv(const ScratchDir& home)
        : h("HOME", home.path().c_str()), p("http_proxy", nullptr), pu("HTTP_PROXY", nullptr),
          m("MIROVANE_AWS_METADATA_HOST", "127.0.0.1:1"), am("MIROVANE_ALIYUN_METADATA_HOST", "127.0.0.1:1"),
          a("AWS_ACCESS_KEY_ID", nullptr), s("AWS_SECRET_ACCESS_KEY", nullptr), t("AWS_SESSION_TOKEN", nullptr),
          r("AWS_DEFAULT_REGION", nullptr), pr("AWS_PROFILE", nullptr), c("AWS_CONFIG_FILE", nullptr),
          cr("AWS_SHARED_CREDENTIALS_FILE", nullptr), ap("ALI_PROFILE", nullptr)
    {
    }
    ScopedEnv h, p, pu, m, am, a, s, t, r, pr, c, cr, ap;
};

std::string isoIn(int64_t seconds, bool extended)
{
    time_t when = time(nullptr) + seconds;
    tm t;
    gmtime_r(&when, &t);
    char buf[32];
    strftime(buf, sizeof buf, extended ? "%Y-%m-%dT%H:%M:%SZ" : "%Y%m%dT%H%M%SZ", &t);
    return buf;
}

} // namespace

TEST(SignV4, MatchesAnIndependentSigner)
{
    ScratchDir home;
    IsolatedEnv env(home);
    ScopedEnv id("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"), secret("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG+bPxRfiCY");
    ScopedEnv token("AWS_SESSION_TOKEN", "tok");
    AWSCredentials creds(Files | Environment, nullptr);
    struct Case {
        const char* method;
        const char* path;
        const char* query;
        std::map<std::string, std::string> headers;
        const char* body;
    } cases[] = {
        {"get", "/key", "", {}, ""},
        {"GET", "/a%20b/c", "x=1&a=2", {{"Range", "bytes=0-9"}, {"Content-Type", "  text/plain  "}}, ""},
        {"PUT", "/k", "", {{"x-amz-meta-note", " two  blanks "}, {"Connection", "keep-alive"}}, "payload"},
    };
    for (const Case& c : cases) {
        HTTPRequest request;
        request.method = c.method;
        request.host = "bucket";
        request.path = c.path;
        request.query = c.query;
        request.headers = c.headers;
        request.body = c.body;
        signV4(request, "s3", "eu-west-1", creds);
        EXPECT_EQ(request.host, "bucket.s3.eu-west-1.amazonaws.com");
        EXPECT_EQ(request.method, toUpperCopy(c.method));
        std::string json = "{\"method\":" + jsonString(request.method) + ",\"path\":" + jsonString(request.path) +
                           ",\"query\":" + jsonString(request.query) + ",\"headers\":" + headersJson(request) +
                           ",\"body\":" + jsonString(request.body) +
                           ",\"secret\":\"wJalrXUtnFEMI/K7MDENG+bPxRfiCY\",\"id\":\"AKIDEXAMPLE\","
                           "\"region\":\"eu-west-1\",\"service\":\"s3\"}";
        EXPECT_EQ(request.headers["Authorization"], oracle(kAwsOracle, json, home)) << c.path;
        EXPECT_EQ(request.headers["X-Amz-Security-Token"], "tok");
        // Signing again neither extends the host nor changes what is signed.
        signV4(request, "s3", "eu-west-1", creds);
        EXPECT_EQ(request.host, "bucket.s3.eu-west-1.amazonaws.com");
    }
    HTTPRequest plain;
    plain.host = "b";
    plain.path = "/k";
    signV4(plain, "s3", "us-east-1", creds);
    EXPECT_NE(plain.headers["Authorization"].find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                                                  "x-amz-security-token,"),
              std::string::npos);
    EXPECT_EQ(plain.headers["X-Amz-Content-SHA256"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// AWS's published examples of header-based SigV4 signing for S3 (the
// GET Bucket lifecycle and GET Bucket list examples): their example keys,
// 24 May 2013 00:00:00 UTC, us-east-1, and the signatures AWS prints.
TEST(SignV4, ReproducesAwsPublishedExamples)
{
    ScratchDir home;
    IsolatedEnv env(home);
    ScopedEnv id("AWS_ACCESS_KEY_ID", "AKIAIOSFODNN7EXAMPLE");
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    AWSCredentials creds(Files | Environment, nullptr);
    const time_t when = 1369353600;   // 20130524T000000Z
    struct Case {
        const char* query;
        const char* signature;
    } cases[] = {
        {"lifecycle=", "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"max-keys=2&prefix=J", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const Case& c : cases) {
        HTTPRequest request;
        request.host = "examplebucket.s3.amazonaws.com";
        request.path = "/";
        request.query = c.query;
        signV4(request, "s3", "us-east-1", creds, when);
        EXPECT_EQ(request.headers["X-Amz-Date"], "20130524T000000Z");
        EXPECT_EQ(request.headers["Authorization"],
                  std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=") +
                      c.signature)
            << c.query;
    }
}

TEST(AwsRedirect, RegionHintsAndEndpointsStayWithTheProvider)
{
    ScratchDir home;
    IsolatedEnv env(home);
    ScopedEnv id("AWS_ACCESS_KEY_ID", "A"), secret("AWS_SECRET_ACCESS_KEY", "S");
    AWSCredentials creds(Files | Environment, nullptr);
    struct Case {
        std::map<std::string, std::string> headers;
        std::string body;
        std::string host, region;
    } cases[] = {
        {{{"x-amz-bucket-region", "eu-west-1"}}, "", "bucket", "eu-west-1"},
        {{}, "<Error><Endpoint>bucket.s3-eu-west-1.amazonaws.com</Endpoint></Error>",
         "bucket.s3-eu-west-1.amazonaws.com", ""},
        {{}, "<Endpoint>attacker.example</Endpoint>", "bucket.s3.us-east-1.amazonaws.com", ""},
        {{{"location", "https://attacker.example/key"}}, "", "bucket.s3.us-east-1.amazonaws.com", ""},
        {{{"location", "http://bucket.s3.us-east-1.amazonaws.com/key"}}, "", "bucket.s3.us-east-1.amazonaws.com", ""},
    };
    for (const Case& c : cases) {
        AWSAuth auth(&creds, "s3");
        HTTPRequest request;
        request.scheme = "https";
        request.host = "bucket";
        request.path = "/key";
        auth.sign(request);
        HTTPResponse response;
        response.status = 301;
        response.headers = c.headers;
        response.body = c.body;
        auth.redirect(request, response);
        EXPECT_EQ(request.host, c.host) << c.body;
        EXPECT_EQ(request.scheme, "https");
        EXPECT_EQ(auth.region, c.region);
        auth.sign(request);
        if (!c.region.empty()) {
            EXPECT_EQ(request.host, "bucket.s3." + c.region + ".amazonaws.com");
        }
    }
}

TEST(SignOSS, MatchesAnIndependentSigner)
{
    ScratchDir home;
    IsolatedEnv env(home);
    mkdir(home.file(".aliyun").c_str(), 0700);
    writeBytes(home.file(".aliyun/config.json"),
               R"({"current":"p","profiles":[{"name":"p","mode":"StsToken","access_key_id":"AKID",
                   "access_key_secret":"s3cr3t","sts_token":"tok","region_id":"cn-hangzhou"}]})");
    AliyunCredentials creds(Files | Environment, nullptr);
    EXPECT_EQ(creds.region, "cn-hangzhou");
    struct Case {
        const char* host;
        const char* path;
        const char* query;
        const char* body;
        const char* bucket;
    } cases[] = {
        {"bucket", "", "", "", "bucket"},
        {"bucket", "/k", "b=2&a=1&c", "", "bucket"},
        {"other.oss-cn-beijing.aliyuncs.com", "/x%2By", "", "data", "other"},
    };
    for (const Case& c : cases) {
        HTTPRequest request;
        request.method = "get";
        request.host = c.host;
        request.path = c.path;
        request.query = c.query;
        request.body = c.body;
        request.headers["Content-Type"] = "text/plain";
        signOSS(request, "oss", creds.region, creds);
        if (std::string(c.host) == "bucket") {
            EXPECT_EQ(request.host, "bucket.oss-cn-hangzhou.aliyuncs.com");
        }
        EXPECT_FALSE(request.path.empty());
        EXPECT_EQ(request.headers.count("Content-MD5"), *c.body ? 1u : 0u);
        std::string json = "{\"method\":\"GET\",\"path\":" + jsonString(request.path) + ",\"query\":" +
                           jsonString(request.query) + ",\"headers\":" + headersJson(request) + ",\"body\":" +
                           jsonString(request.body) + ",\"bucket\":" + jsonString(c.bucket) +
                           ",\"secret\":\"s3cr3t\",\"id\":\"AKID\"}";
        EXPECT_EQ(request.headers["Authorization"], oracle(kOssOracle, json, home)) << c.path;
    }
}

TEST(IniSections, KeysValuesAndContinuations)
{
    ScratchDir dir;
    writeBytes(dir.file("ini"), "[default]\nk=default\n[profile dev]\n  key=value\nspaced = value2\n"
                                "colon: value3\nnested = a = b\n# note\n; note\ns3 =\n    max = 1\n[dev]\nk=x\n");
    std::map<std::string, std::string> m;
    EXPECT_EQ(readIniSection(dir.file("ini"), "profile dev", m, nullptr), 0);
    EXPECT_EQ(m, (std::map<std::string, std::string>{
                     {"key", "value"}, {"spaced", "value2"}, {"colon", "value3"}, {"nested", "a = b"},
                     {"s3", "\nmax = 1"}}));
    writeBytes(dir.file("bad"), "[s]\na=1\nno separator\nb=2\n");
    m.clear();
    EXPECT_EQ(readIniSection(dir.file("bad"), "s", m, nullptr), -1);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_EQ(readIniSection(dir.file("none"), "s", m, nullptr), -1);
}

TEST(IniSections, LongLinesStayWholeAndUnreadableFilesFail)
{
    ScratchDir dir;
    // Session tokens run past a thousand characters.
    const std::string token(3000, 'T');
    writeBytes(dir.file("long"), "[s]\naws_session_token = " + token + "\nk=v\n");
    std::map<std::string, std::string> m;
    EXPECT_EQ(readIniSection(dir.file("long"), "s", m, nullptr), 0);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"aws_session_token", token}, {"k", "v"}}));

    // Each once read as a short or empty section.
    writeBytes(dir.file("nul"), std::string("[s]\nk=ab\0cd\n", 12));
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    for (const char* name : {"nul", "folder"}) {
        m.clear();
        EXPECT_EQ(readIniSection(dir.file(name), "s", m, nullptr), -1) << name;
    }
}

TEST(AwsCredentialChain, SourcesInOrder)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string config, credentials;
        std::string id, secret, token, region, error;
    } cases[] = {
        {"config default", {}, "[default]\naws_access_key_id=C1\naws_secret_access_key=CS\nregion=eu-north-1\n", "",
         "C1", "CS", "", "eu-north-1", ""},
        {"credentials win over config keys", {},
         "[default]\naws_access_key_id=C1\naws_secret_access_key=CS\nregion=eu-north-1\n",
         "[default]\naws_access_key_id=K1\naws_secret_access_key=KS\naws_session_token=KT\n", "K1", "KS", "KT",
         "eu-north-1", ""},
        {"profile sections", {{"AWS_PROFILE", "dev"}}, "[profile dev]\nregion=ap-south-1\n[dev]\nregion=wrong\n",
         "[default]\naws_access_key_id=D\naws_secret_access_key=D\n[dev]\naws_access_key_id=P\n"
         "aws_secret_access_key=PS\n",
         "P", "PS", "", "ap-south-1", ""},
        {"environment wins", {{"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", "ES"},
                              {"AWS_DEFAULT_REGION", "sa-east-1"}},
         "", "[default]\naws_access_key_id=K1\naws_secret_access_key=KS\n", "E", "ES", "", "sa-east-1", ""},
        {"half the environment", {{"AWS_SECRET_ACCESS_KEY", "ES"}}, "",
         "[default]\naws_access_key_id=K1\naws_secret_access_key=KS\n", "", "", "", "",
         "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set"},
        {"named config missing", {{"AWS_CONFIG_FILE", "/nonexistent/config"}}, "", "", "", "", "", "",
         "Failed to load from AWS_CONFIG_FILE /nonexistent/config"},
        {"nothing", {}, "", "", "", "", "", "",
         "No aws credential configured; looked in the environment variables AWS_ACCESS_KEY_ID and "
         "AWS_SECRET_ACCESS_KEY, {HOME}/.aws/config [default], {HOME}/.aws/credentials [default], the instance "
         "metadata service at "},
        {"default region", {{"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", "ES"}}, "", "", "E", "ES", "",
         "us-east-1", ""},
    };
    for (const Case& c : cases) {
        ScratchDir home;
        IsolatedEnv env(home);
        std::vector<std::unique_ptr<ScopedEnv>> vars;
        for (const auto& [k, v] : c.env)
            vars.push_back(std::make_unique<ScopedEnv>(k.c_str(), v.c_str()));
        mkdir(home.file(".aws").c_str(), 0700);
        if (!c.config.empty())
            writeBytes(home.file(".aws/config"), c.config);
        if (!c.credentials.empty())
            writeBytes(home.file(".aws/credentials"), c.credentials);
        try {
            AWSCredentials creds(Metadata | Files | Environment, nullptr);
            EXPECT_EQ(c.error, "") << c.name;
            EXPECT_EQ(creds.accessKeyId, c.id) << c.name;
            EXPECT_EQ(creds.secretAccessKey, c.secret) << c.name;
            EXPECT_EQ(creds.sessionToken, c.token) << c.name;
            EXPECT_EQ(creds.region, c.region) << c.name;
        } catch (const RuntimeError& e) {
            // The metadata host ends the text: only what comes before it is compared.
            std::string expected = c.error;
            for (size_t at; (at = expected.find("{HOME}")) != std::string::npos;)
                expected.replace(at, 6, home.path());
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << c.name;
            EXPECT_FALSE(expected.empty()) << c.name << ": " << e.what();
        }
    }
}

TEST(AwsCredentialChain, MetadataKeysRefreshOnlyNearExpiry)
{
    ScratchDir home;
    IsolatedEnv env(home);
    auto writeMap = [&](const std::string& id, const std::string& expiration) {
        writeBytes(home.file("map.json"),
                   "{\"/latest/meta-data/iam/security-credentials/\": \"role-a\\nrole-b\","
                   "\"/latest/meta-data/iam/security-credentials/role-a\": \"{\\\"Code\\\": \\\"Success\\\", "
                   "\\\"AccessKeyId\\\": \\\"" + id + "\\\", \\\"SecretAccessKey\\\": \\\"S\\\", \\\"Token\\\": "
                   "\\\"T\\\", \\\"Expiration\\\": \\\"" + expiration + "\\\"}\","
                   "\"/latest/meta-data/placement/availability-zone\": \"eu-west-1b\"}");
    };
    writeMap("FIRST", isoIn(100, false));
    NetTestServer meta({"meta", "--map", home.file("map.json"), "--log", home.file("meta.log")});
    ScopedEnv host("MIROVANE_AWS_METADATA_HOST", meta.hostPort().c_str());
    AWSCredentials creds(Metadata | Files | Environment, nullptr);
    EXPECT_EQ(creds.accessKeyId, "FIRST");
    EXPECT_EQ(creds.region, "eu-west-1");
    EXPECT_EQ(creds.credentialsPath, ".");
    auto requests = [&] { return splitLines(readFile(home.file("meta.log"))).size(); };
    EXPECT_EQ(requests(), 3u);
    // Keys valid for less than five minutes are fetched again, once.
    writeMap("SECOND", isoIn(3600, true));
    AWSAuth auth(&creds, "s3");
    for (int i = 0; i < 3; ++i) {
        HTTPRequest request;
        request.host = "b";
        request.path = "/k";
        auth.sign(request);
        EXPECT_NE(request.headers["Authorization"].find("Credential=SECOND/"), std::string::npos);
    }
    EXPECT_EQ(requests(), 5u);
    EXPECT_NE(readFile(home.file("meta.log")).find("\"connection\": \"close\""), std::string::npos);
}

TEST(AwsCredentialChain, CredentialsFileIsReadAgainWhenChanged)
{
    ScratchDir home;
    IsolatedEnv env(home);
    mkdir(home.file(".aws").c_str(), 0700);
    writeBytes(home.file(".aws/credentials"), "[default]\naws_access_key_id=OLD\naws_secret_access_key=S\n");
    AWSCredentials creds(Metadata | Files | Environment, nullptr);
    EXPECT_EQ(creds.accessKeyId, "OLD");
    writeBytes(home.file(".aws/credentials"), "[default]\naws_access_key_id=NEW\naws_secret_access_key=S\n");
    // The stamp holds the file's time; pretend the last read was long ago.
    creds.stamp = 1;
    EXPECT_EQ(creds.refresh(), 1);
    EXPECT_EQ(creds.accessKeyId, "NEW");
}

TEST(MetadataAnswers, ExpirationFormsAndRoleNames)
{
    EXPECT_EQ(parseExpiration("20240102T030405Z"), 1704164645);
    EXPECT_EQ(parseExpiration("2024-01-02T03:04:05Z"), 1704164645);
    EXPECT_EQ(parseExpiration("soon"), -1);
    EXPECT_EQ(roleNameFrom("role-a\nrole-b"), "role-a");
    EXPECT_EQ(roleNameFrom("role a"), "");
    EXPECT_EQ(roleNameFrom("../x"), "");
    EXPECT_EQ(roleNameFrom("r\x01"), "");
}

TEST(AliyunCredentialChain, ProfilesAndRamRole)
{
    ScratchDir home;
    IsolatedEnv env(home);
    writeBytes(home.file("map.json"),
               "{\"/latest/meta-data/ram/security-credentials/\": \"ecs-role\","
               "\"/latest/meta-data/ram/security-credentials/ecs-role\": \"{\\\"Code\\\": \\\"Success\\\", "
               "\\\"AccessKeyId\\\": \\\"RAM\\\", \\\"AccessKeySecret\\\": \\\"RS\\\", \\\"SecurityToken\\\": "
               "\\\"RT\\\", \\\"Expiration\\\": \\\"" + isoIn(3600, true) + "\\\"}\"}");
    NetTestServer meta({"meta", "--map", home.file("map.json")});
    ScopedEnv host("MIROVANE_ALIYUN_METADATA_HOST", meta.hostPort().c_str());
    struct Case {
        const char* name;
        std::string config;
        std::string id, region, error;
    } cases[] = {
        {"AK current", R"({"current":"a","profiles":[{"name":"a","mode":"AK","access_key_id":"K",)"
                       R"("access_key_secret":"S","region_id":"cn-beijing"}]})",
         "K", "cn-beijing", ""},
        {"no current: RAM role", R"({"profiles":[{"name":"a","mode":"AK"}]})", "RAM", "cn-hangzhou-internal", ""},
        {"RAM role profile", R"({"current":"r","profiles":{"x":{"name":"r","mode":"EcsRamRole",)"
                             R"("ram_role_name":"ecs-role","region_id":"cn-shanghai"}}})",
         "RAM", "cn-shanghai-internal", ""},
        {"unknown mode", R"({"current":"a","profiles":[{"name":"a","mode":"Magic"}]})", "", "",
         "Unsupported auth mode Magic"},
        {"AK without keys", R"({"current":"a","profiles":[{"name":"a","mode":"AK"}]})", "", "",
         "No aliyun credential configured"},
    };
    mkdir(home.file(".aliyun").c_str(), 0700);
    for (const Case& c : cases) {
        writeBytes(home.file(".aliyun/config.json"), c.config);
        try {
            AliyunCredentials creds(Metadata | Files | Environment, nullptr);
            EXPECT_EQ(c.error, "") << c.name;
            EXPECT_EQ(creds.accessKeyId, c.id) << c.name;
            EXPECT_EQ(creds.region, c.region) << c.name;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
    }
}

// The endpoint suffixes, CA bundle and proxy of remote files are read once per
// process; ctest runs every test in a process of its own.
class SignedObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        ca = std::make_unique<TestCA>(certs.path());
        ca->issue("store", "DNS:*.s3.us-east-1.example.test,DNS:*.oss-cn-hangzhou.example.test");
        object = sampleText(1500000, 5);
        writeBytes(root.file("dir a+b c.txt"), object);
        mkdir(home.file(".aliyun").c_str(), 0700);
        writeBytes(home.file(".aliyun/config.json"),
                   R"({"current":"p","profiles":[{"name":"p","mode":"StsToken","access_key_id":"OSSID",)"
                   R"("access_key_secret":"oss-secret-77","sts_token":"oss-token-88","region_id":"cn-hangzhou"}]})");
    }
    // Every host is routed by the proxy to the one loopback store.
    std::string readObject(const std::string& url, std::vector<std::string> storeArgs, std::string& errors)
    {
        std::vector<std::string> args = {"http", "--root", root.path(), "--tls", ca->cert("store"),
                                         ca->key("store"), "--log", root.file("log")};
        args.insert(args.end(), storeArgs.begin(), storeArgs.end());
        NetTestServer store(args);
        NetTestServer proxy({"proxy", "--route", store.hostPort()});
        std::string proxyUrl = "http://" + proxy.hostPort();
        ScopedEnv p("http_proxy", proxyUrl.c_str());
        testing::internal::CaptureStderr();
        HandlePtr h(IOHandle::create(url.c_str(), "r"));
        std::string out;
        if (h) {
            char buf[65536];
            ssize_t n;
            while ((n = h->read(buf, sizeof buf)) > 0)
                out.append(buf, (size_t)n);
        }
        errors = testing::internal::GetCapturedStderr();
        return out;
    }
    ScratchDir certs, root, home;
    IsolatedEnv env{home};
    std::unique_ptr<TestCA> ca;
    std::string object;
    ScopedEnv bundle{"MIROVANE_CA_BUNDLE", nullptr};
    ScopedEnv s3{"MIROVANE_S3_DOMAIN", ".example.test"}, oss{"MIROVANE_OSS_DOMAIN", ".example.test"};
    ScopedEnv id{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, secret{"AWS_SECRET_ACCESS_KEY", "aws-secret-55"};
    ScopedEnv token{"AWS_SESSION_TOKEN", "aws-token-66"}, region{"AWS_DEFAULT_REGION", "us-east-1"};
};

TEST_F(SignedObjectTest, S3ObjectWithAnAwkwardKeyReadsThroughAVerifyingStore)
{
    ScopedEnv b("MIROVANE_CA_BUNDLE", ca->caPem().c_str());
    std::string errors;
    EXPECT_TRUE(readObject("s3://bucket/dir a+b c.txt", {"--aws-secret", "aws-secret-55"}, errors) == object)
        << errors;
    std::string log = readFile(root.file("log"));
    EXPECT_NE(log.find("\"path\": \"/dir%20a%2Bb%20c.txt\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"host\": \"bucket.s3.us-east-1.example.test\""), std::string::npos);
}

TEST_F(SignedObjectTest, OssObjectReadsThroughAVerifyingStore)
{
    ScopedEnv b("MIROVANE_CA_BUNDLE", ca->caPem().c_str());
    std::string errors;
    EXPECT_TRUE(readObject("oss://bucket/dir a+b c.txt", {"--oss-secret", "oss-secret-77", "--oss-id", "OSSID"},
                           errors) == object)
        << errors;
}

TEST_F(SignedObjectTest, RejectedRequestsDumpWithoutSecrets)
{
    ScopedEnv b("MIROVANE_CA_BUNDLE", ca->caPem().c_str());
    std::string errors;
    EXPECT_EQ(readObject("s3://bucket/dir a+b c.txt", {"--aws-secret", "another-secret"}, errors), "");
    EXPECT_EQ(errno, EACCES);
    EXPECT_NE(errors.find("Response 403"), std::string::npos) << errors;
    for (const char* secretText : {"aws-secret-55", "aws-token-66", "Signature="})
        EXPECT_EQ(errors.find(secretText), std::string::npos) << secretText << "\n" << errors;
}

TEST(ObjectPaths, MalformedPathsGiveENOENT)
{
    ScratchDir home;
    IsolatedEnv env(home);
    ScopedEnv id("AWS_ACCESS_KEY_ID", "A"), secret("AWS_SECRET_ACCESS_KEY", "S");
    for (const char* path : {"s3://bucket", "s3://bucket:80/key", "s3://u@bucket/key", "s3://bucket/key?x=1",
                             "s3:///key"}) {
        errno = 0;
        HandlePtr h(IOHandle::create(path, "r"));
        EXPECT_FALSE(h) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    EXPECT_EQ(encodeObjectKey("/a b/c+d%e/é~"), "/a%20b/c%2Bd%25e/%C3%A9~");
}
