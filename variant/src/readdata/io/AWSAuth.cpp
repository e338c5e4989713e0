#include "readdata/io/AWSAuth.h"

#include "base/Redact.h"
#include "base/Exception.h"
#include "base/TextUtils.h"
#include "external/json/JsonObject.h"
#include "external/openssl/Digest.h"
#include "readdata/io/Credentials_internal.h"
#include "readdata/io/HTTPOpener.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileReader.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

std::mutex gMutex;
std::atomic<AWSCredentials*> gInstance{nullptr};

} // namespace

std::string setting(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

namespace {

// Read at each use, as the other settings of the chain are.
std::string metadataHost()
{
    return setting("MIROVANE_AWS_METADATA_HOST", "169.254.169.254");
}

} // namespace

std::string envOr(uint32_t sources, const char* name)
{
    if (!(sources & Environment))
        return {};
    const char* v = getenv(name);
    return v ? v : "";
}

bool envSet(uint32_t sources, const char* name)
{
    return (sources & Environment) && getenv(name);
}

std::string homeDirectory(uint32_t sources)
{
    if (const char* home = (sources & Environment) ? getenv("HOME") : nullptr)
        return home;
    passwd entry;
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

namespace {

std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

std::string stripSpace(const std::string& s, size_t* leading)
{
    size_t b = 0;
    while (b < s.size() && isspace((unsigned char)s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && isspace((unsigned char)s[e - 1]))
        --e;
    if (leading)
        *leading = b;
    return s.substr(b, e - b);
}

} // namespace

int fileGate(const std::string& path, std::atomic<int64_t>* stamp)
{
    if (!stamp)
        return 0;
    int64_t now = time(nullptr);
    if (now <= stamp->load() + 300)
        return 1;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    if (st.st_mtime <= stamp->load())
        return 1;
    stamp->store(st.st_mtime);
    return 0;
}

std::string toLowerCopy(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::string toUpperCopy(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string trimBlanks(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

std::string sha256Raw(const std::string& bytes)
{
    return evpDigest("SHA256", bytes);
}

std::string sha256Lines(const std::vector<std::string>& lines)
{
    return sha256Raw(join(lines));
}

std::string hmacSha256Raw(const std::string& key, const std::string& data)
{
    return evpHmac("SHA256", key, data);
}

std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines)
{
    return hmacSha256Raw(key, join(lines));
}

const std::string& s3DomainSuffix()
{
    static const std::string suffix = setting("MIROVANE_S3_DOMAIN", ".amazonaws.com");
    return suffix;
}

int64_t parseExpiration(const std::string& text)
{
    tm t{};
    for (const char* format : {"%Y%m%dT%H%M%SZ", "%Y-%m-%dT%H:%M:%SZ"}) {
        t = tm{};
        const char* end = strptime(text.c_str(), format, &t);
        if (end && *end == '\0')
            return (int64_t)timegm(&t);
    }
    return -1;
}

std::string roleNameFrom(const std::string& listing)
{
    std::string name = listing.substr(0, listing.find('\n'));
    if (!name.empty() && name.back() == '\r')
        name.pop_back();
    for (unsigned char c : name)
        if (c <= ' ' || c == 127 || c == '/' || c == '?' || c == '#' || c == '%')
            return {};
    return name;
}

bool metadataGet(const std::string& hostSetting, const std::string& path, std::string& body)
{
    HTTPRequest request;
    request.scheme = "http";
    size_t colon = hostSetting.find(':');
    request.host = hostSetting.substr(0, colon);
    request.port = colon == std::string::npos ? "" : hostSetting.substr(colon + 1);
    request.path = path;
    request.bypassProxy = 1;
    request.closeConnection = 1;
    // Role names, zones and credential documents: a few hundred bytes.
    request.maxBody = 64 << 10;
    ProxyConfig config;
    config.loadFromEnv();
    HTTPAuth plain;
    HTTPResponse response;
    if (!performRequest(config, request, response, plain) || response.status != 200)
        return false;
    body = response.body;
    return true;
}

void signV4(HTTPRequest& request, const std::string& service, const std::string& region,
            const AWSCredentials& credentials, time_t when)
{
    std::string id, secret, token;
    credentials.keys(id, secret, token);
    time_t now = when == (time_t)-1 ? time(nullptr) : when;
    tm utc;
    gmtime_r(&now, &utc);
    char amzDate[32];
    strftime(amzDate, sizeof amzDate, "%Y%m%dT%H%M%SZ", &utc);
    std::string dateStamp(amzDate, 8);
    std::string payloadHash = hexLower(sha256Raw(request.body));
    request.headers["X-Amz-Date"] = amzDate;
    request.headers["X-Amz-Content-SHA256"] = payloadHash;
    if (!token.empty())
        request.headers["X-Amz-Security-Token"] = token;
    request.method = toUpperCopy(request.method);
    const std::string& suffix = s3DomainSuffix();
    if (!request.host.ends_with(suffix))
        request.host += "." + service + "." + region + suffix;
    request.headers["Host"] = request.host;

    std::map<std::string, std::string> canonical;
    for (const auto& [name, value] : request.headers) {
        std::string lname = toLowerCopy(name);
        if (lname == "host" || lname == "content-type" || lname.compare(0, 6, "x-amz-") == 0)
            canonical[lname] = trimBlanks(value);
    }
    std::vector<std::string> lines{request.method, request.path, request.query};
    std::string signedHeaders;
    for (const auto& [name, value] : canonical) {
        lines.push_back(name + ":" + value);
        signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
    }
    lines.push_back("");
    lines.push_back(signedHeaders);
    lines.push_back(payloadHash);

    std::string scope = dateStamp + "/" + region + "/" + service + "/aws4_request";
    std::string key = "AWS4" + secret;
    for (const std::string& part : {dateStamp, region, service, std::string("aws4_request")})
        key = hmacSha256Raw(key, part);
    std::vector<std::string> toSign{"AWS4-HMAC-SHA256", amzDate, scope, hexLower(sha256Lines(lines))};
    std::string signature = hexLower(hmacSha256Lines(key, toSign));
    request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + id + "/" + scope +
                                       ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
}

namespace {

int parseIniSection(TextFileReader& in, const std::string& section, std::map<std::string, std::string>& out)
{
    bool inSection = false;
    std::string lastKey;
    size_t lastIndent = 0;
    for (std::string raw; in.next(raw);) {
        size_t indent = 0;
        std::string line = stripSpace(raw, &indent);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[' && line.back() == ']' && line.size() >= 2) {
            std::string name = stripSpace(line.substr(1, line.size() - 2), nullptr);
            inSection = !name.empty() && name == section;
            lastKey.clear();
            continue;
        }
        if (!inSection)
            continue;
        if (!lastKey.empty() && indent > lastIndent) {
            out[lastKey] += "\n" + line;
            continue;
        }
        size_t sep = line.find_first_of(":=");
        if (sep == std::string::npos)
            return -1;
        std::string key = stripSpace(line.substr(0, sep), nullptr);
        std::string value = line.substr(sep + 1);
        value.erase(0, value.find_first_not_of(" \t\r\n\v\f") == std::string::npos
                           ? value.size()
                           : value.find_first_not_of(" \t\r\n\v\f"));
        out[key] = value;
        lastKey = key;
        lastIndent = indent;
    }
    return 0;
}

} // namespace

int readIniSection(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                   std::atomic<int64_t>* stamp)
{
    int gate = fileGate(path, stamp);
    if (gate != 0)
        return gate;
    // A remote name would need these very keys to be read.
    if (IOHandle::isRemote(path.c_str()))
        return -1;
    try {
        TextFileReader in("AWS credentials", path);
        return parseIniSection(in, section, out);
    } catch (const RuntimeError&) {
        // The caller names the file in its own message.
        return -1;
    }
}

int fetchInstanceCredentials(std::map<std::string, std::string>& out, std::atomic<int64_t>* expiry)
{
    if (time(nullptr) + 299 < expiry->load())
        return 1;
    std::string path = "/latest/meta-data/iam/security-credentials/";
    std::string listing, body;
    if (!metadataGet(metadataHost(), path, listing))
        return -1;
    std::string role = roleNameFrom(listing);
    if (role.empty() || !metadataGet(metadataHost(), path + role, body))
        return -1;
    try {
        JsonObject doc = JsonObject::parse(body);
        if (!doc.isObject())
            return -1;
        for (const auto& [k, v] : doc.stringMembers())
            out[k] = v;
    } catch (const Exception&) {
        return -1;
    }
    if (out["Code"] != "Success")
        return -1;
    if (!out["Expiration"].empty()) {
        int64_t t = parseExpiration(out["Expiration"]);
        if (t >= 0)
            expiry->store(t);
    }
    return 0;
}

AWSCredentials::AWSCredentials(uint32_t sourceSet, const char* profileName) : sources(sourceSet)
{
    std::string chosen = profileName ? profileName : envOr(sources, "AWS_PROFILE");
    if (!profileName && !envSet(sources, "AWS_PROFILE"))
        chosen.clear();
    profile = chosen.empty() ? "default" : chosen;
    configSection = chosen.empty() ? "default" : "profile " + chosen;
    std::string home = homeDirectory(sources);
    auto take = [](std::map<std::string, std::string>& m, const char* key) { return m.count(key) ? m[key] : ""; };
    // Where keys were looked for, named when none is found.
    std::vector<std::string> looked;

    if (sources & Files) {
        std::map<std::string, std::string> config;
        if (envSet(sources, "AWS_CONFIG_FILE")) {
            configPath = getenv("AWS_CONFIG_FILE");
            if (readIniSection(configPath, configSection, config, nullptr) != 0)
                throw RuntimeError("Failed to load from AWS_CONFIG_FILE " + redactSecrets(configPath));
        } else if (!home.empty()) {
            configPath = home + "/.aws/config";
            if (readIniSection(configPath, configSection, config, nullptr) != 0)
                configPath.clear();
        }
        if (envSet(sources, "AWS_CONFIG_FILE") || !home.empty())
            looked.push_back(redactSecrets(envSet(sources, "AWS_CONFIG_FILE") ? getenv("AWS_CONFIG_FILE")
                                                                               : home + "/.aws/config") +
                             " [" + configSection + "]");
        if (!config.empty()) {
            accessKeyId = take(config, "aws_access_key_id");
            secretAccessKey = take(config, "aws_secret_access_key");
            sessionToken = take(config, "aws_session_token");
            region = take(config, "region");
        }
        std::map<std::string, std::string> creds;
        if (envSet(sources, "AWS_SHARED_CREDENTIALS_FILE")) {
            credentialsPath = getenv("AWS_SHARED_CREDENTIALS_FILE");
            if (readIniSection(credentialsPath, profile, creds, &stamp) != 0)
                throw RuntimeError("Failed to load from AWS_SHARED_CREDENTIALS_FILE " +
                                   redactSecrets(credentialsPath));
        } else if (!home.empty()) {
            credentialsPath = home + "/.aws/credentials";
            if (readIniSection(credentialsPath, profile, creds, &stamp) != 0)
                credentialsPath.clear();
        }
        if (envSet(sources, "AWS_SHARED_CREDENTIALS_FILE") || !home.empty())
            looked.push_back(redactSecrets(envSet(sources, "AWS_SHARED_CREDENTIALS_FILE")
                                               ? getenv("AWS_SHARED_CREDENTIALS_FILE")
                                               : home + "/.aws/credentials") +
                             " [" + profile + "]");
        if (!creds.empty()) {
            accessKeyId = take(creds, "aws_access_key_id");
            secretAccessKey = take(creds, "aws_secret_access_key");
            sessionToken = take(creds, "aws_session_token");
        }
    }
    if ((sources & Metadata) && credentialsPath.empty()) {
        looked.push_back("the instance metadata service at " + metadataHost());
        credentialsPath = ".";
        std::map<std::string, std::string> meta;
        if (fetchInstanceCredentials(meta, &stamp) != 0)
            credentialsPath.clear();
        if (!meta.empty()) {
            accessKeyId = take(meta, "AccessKeyId");
            secretAccessKey = take(meta, "SecretAccessKey");
            sessionToken = take(meta, "Token");
        }
    }
    if (envSet(sources, "AWS_ACCESS_KEY_ID") || envSet(sources, "AWS_SECRET_ACCESS_KEY")) {
        if (!envSet(sources, "AWS_ACCESS_KEY_ID") || !envSet(sources, "AWS_SECRET_ACCESS_KEY"))
            throw RuntimeError("Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
        accessKeyId = getenv("AWS_ACCESS_KEY_ID");
        secretAccessKey = getenv("AWS_SECRET_ACCESS_KEY");
        sessionToken = envOr(sources, "AWS_SESSION_TOKEN");
    }
    if (accessKeyId.empty() || secretAccessKey.empty()) {
        std::string where;
        if (sources & Environment)
            looked.insert(looked.begin(), "the environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
        for (const std::string& place : looked)
            where += (where.empty() ? "" : ", ") + place;
        throw RuntimeError("No aws credential configured" + (where.empty() ? "" : "; looked in " + where));
    }
    if (envSet(sources, "AWS_DEFAULT_REGION"))
        region = getenv("AWS_DEFAULT_REGION");
    std::string zone;
    if (region.empty() && (sources & Metadata) &&
        metadataGet(metadataHost(), "/latest/meta-data/placement/availability-zone", zone)) {
        while (!zone.empty() && !isdigit((unsigned char)zone.back()))
            zone.pop_back();
        region = zone;
    }
    if (region.empty())
        region = "us-east-1";
}

AWSCredentials* AWSCredentials::instance()
{
    if (AWSCredentials* p = gInstance.load(std::memory_order_acquire))
        return p;
    auto fresh = std::make_unique<AWSCredentials>(Metadata | Files | Environment, nullptr);
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstance.load(std::memory_order_relaxed))
        gInstance.store(fresh.release(), std::memory_order_release);
    return gInstance.load(std::memory_order_relaxed);
}

void AWSCredentials::keys(std::string& id, std::string& secret, std::string& token) const
{
    std::lock_guard<std::mutex> lock(gMutex);
    id = accessKeyId;
    secret = secretAccessKey;
    token = sessionToken;
}

int AWSCredentials::refresh()
{
    if (credentialsPath.empty())
        return 1;
    std::map<std::string, std::string> m;
    const char *idKey, *secretKey, *tokenKey;
    int rc;
    if (credentialsPath == ".") {
        rc = fetchInstanceCredentials(m, &stamp);
        idKey = "AccessKeyId", secretKey = "SecretAccessKey", tokenKey = "Token";
    } else {
        rc = readIniSection(credentialsPath, profile, m, &stamp);
        idKey = "aws_access_key_id", secretKey = "aws_secret_access_key", tokenKey = "aws_session_token";
    }
    if (rc < 0)
        return 0;
    if (rc == 1)
        return 1;
    std::lock_guard<std::mutex> lock(gMutex);
    accessKeyId = m[idKey];
    secretAccessKey = m[secretKey];
    sessionToken = m[tokenKey];
    return 1;
}

AWSAuth::AWSAuth(AWSCredentials* provider, std::string serviceName)
    : credentials(provider), service(std::move(serviceName))
{
}

void AWSAuth::sign(HTTPRequest& request)
{
    (void)credentials->refresh();
    signV4(request, service, region.empty() ? credentials->region : region, *credentials);
}

void AWSAuth::redirect(HTTPRequest& request, const HTTPResponse& response)
{
    const std::string& suffix = s3DomainSuffix();
    auto bucketRegion = response.headers.find("x-amz-bucket-region");
    if (bucketRegion != response.headers.end()) {
        size_t at = request.host.find("." + service + ".");
        if (at != std::string::npos)
            request.host.resize(at);
        region = bucketRegion->second;
    }
    size_t open = response.body.find("<Endpoint>");
    size_t close = response.body.find("</Endpoint>");
    if (open != std::string::npos && close != std::string::npos && close > open + 10) {
        std::string endpoint = response.body.substr(open + 10, close - open - 10);
        // Signed requests go only to the provider's own hosts.
        if (endpoint.ends_with(suffix) && endpoint.find_first_of("/:@ \t\r\n") == std::string::npos)
            request.host = endpoint;
    }
    HTTPRequest before = request;
    HTTPAuth::redirect(request, response);
    if (request.host != before.host && !request.host.ends_with(suffix))
        request = before;
}
