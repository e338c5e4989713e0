/*
 * Signs OSS requests and supplies the keys they are signed with. AliyunAuth::sign refreshes the
 * provider, then signOSS takes one copy of the keys, completes the host and builds the signed text
 * from the final headers. The provider's constructor picks a source, a config file profile or the
 * instance's RAM role, and leaves a marker in configPath that tells refresh which one to read
 * again. The key strings are shared between threads, so keys and refresh touch them under gMutex,
 * while region is set in the constructor and not changed by refresh.
 */
#include "readdata/io/AliyunAuth.h"

#include "base/Exception.h"
#include "base/TextUtils.h"
#include "external/json/JsonObject.h"
#include "external/openssl/Digest.h"
#include "readdata/io/Credentials_internal.h"

#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// Guards the publication of gInstance and the three key strings of a provider. Network and file
// reads are done before it is taken, so a slow source does not block threads that copy keys.
std::mutex gMutex;
std::atomic<AliyunCredentials*> gInstance{nullptr};

// Read at each use, as the other settings of the chain are.
std::string metadataHost()
{
    return setting("MIROVANE_ALIYUN_METADATA_HOST", "100.100.100.200");
}

std::string base64(const std::string& bytes)
{
    return base64Encode(bytes.data(), (int32_t)bytes.size(), true);
}

// The HTTP date in English whatever the locale.
std::string httpDate(time_t now)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t;
    gmtime_r(&now, &t);
    char buf[64];
    // Built from tables because strftime names follow the locale. Time 0 gives "Thu, 01 Jan 1970
    // 00:00:00 GMT".
    snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
             kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace

const std::string& ossDomainSuffix()
{
    // Read once, at the first call; a later change of the setting has no effect, unlike the
    // metadata host.
    static const std::string suffix = setting("MIROVANE_OSS_DOMAIN", ".aliyuncs.com");
    return suffix;
}

std::string md5Base64(const std::string& bytes)
{
    return base64(evpDigest("MD5", bytes));
}

std::string hmacSha1Base64(const std::string& key, const std::string& data)
{
    return base64(evpHmac("SHA1", key, data));
}

// Fills in the headers first and signs last, since the signature covers the date, the body digest,
// the content type, the x-oss- headers and the resource. It can be applied again to the same
// request: a completed host is recognised by its suffix, and headers left from an earlier pass are
// replaced or erased.
void signOSS(HTTPRequest& request, const std::string& prefix, const std::string& region,
             const AliyunCredentials& credentials)
{
    // One locked copy, so that id, secret and token belong together even if another thread
    // refreshes meanwhile.
    std::string id, secret, token;
    credentials.keys(id, secret, token);
    std::string date = httpDate(time(nullptr));
    request.headers["Date"] = date;
    std::string contentMD5, contentType;
    // Without a body both headers go, and their lines in the signed text stay empty; a leftover
    // value would be sent but not signed.
    if (request.body.empty()) {
        request.headers.erase("Content-MD5");
        request.headers.erase("Content-Type");
    } else {
        contentMD5 = md5Base64(request.body);
        request.headers["Content-MD5"] = contentMD5;
        // A body without a content type gets an empty Content-Type entry here, which matches the
        // empty line that is signed.
        contentType = request.headers["Content-Type"];
    }
    // Must precede the loop over the headers: the token's name starts with x-oss-, so it is part
    // of the signed text.
    if (token.empty())
        request.headers.erase("X-OSS-Security-Token");
    else
        request.headers["X-OSS-Security-Token"] = token;
    request.method = toUpperCopy(request.method);
    const std::string& suffix = ossDomainSuffix();
    // Length of the bucket name within the host. A bare "data" with prefix "oss" and region
    // "cn-hangzhou" becomes "data.oss-cn-hangzhou.aliyuncs.com" under the default suffix and
    // bucketEnd stays 4; on a second pass the first dot gives the same 4.
    size_t bucketEnd = request.host.size();
    if (request.host.ends_with(suffix))
        bucketEnd = request.host.find('.');
    else
        request.host += "." + prefix + "-" + region + suffix;
    if (request.path.empty())
        request.path = "/";
    request.headers["Host"] = request.host;
    std::string canonicalHeaders;
    for (const auto& [name, value] : request.headers) {
        std::string lname = toLowerCopy(name);
        if (lname.compare(0, 6, "x-oss-") == 0)
            canonicalHeaders += lname + ":" + value + "\n";
    }
    // The resource names the bucket as a path: host "data..." with path "/a/b" is signed as
    // "/data/a/b".
    std::string resource = "/" + request.host.substr(0, bucketEnd) + request.path;
    if (!request.query.empty()) {
        // The map sorts the parameters by name, so "b=2&a=1" is signed as "?a=1&b=2" whatever
        // their order in the request.
        std::map<std::string, std::string> pairs;
        parseKeyValues(request.query, pairs, '&', '=');
        bool first = true;
        for (const auto& [k, v] : pairs) {
            resource += (first ? "?" : "&") + k + "=" + v;
            first = false;
        }
    }
    std::string toSign =
        request.method + "\n" + contentMD5 + "\n" + contentType + "\n" + date + "\n" + canonicalHeaders + resource;
    request.headers["Authorization"] = "OSS " + id + ":" + hmacSha1Base64(secret, toSign);
}

// Copies the string members of the first profile with the wanted name into out, which is not
// cleared first. An empty profile name selects the one the file calls "current". Parse errors end
// as -1 like a missing file.
int readAliyunConfig(const std::string& path, const std::string& profile, std::map<std::string, std::string>& out,
                     std::atomic<int64_t>* stamp)
{
    int gate = fileGate(path, stamp);
    if (gate != 0)
        return gate;
    try {
        std::ifstream in(path);
        if (!in)
            return -1;
        std::stringstream text;
        text << in.rdbuf();
        JsonObject doc = JsonObject::parse(text.str());
        if (!doc.isObject())
            return -1;
        std::string wanted = profile.empty() ? doc.getString("current") : profile;
        for (const JsonObject& entry : doc.elements("profiles")) {
            // An entry that is not an object fails the read, but only when it stands before the
            // wanted profile.
            if (!entry.isObject())
                return -1;
            if (entry.stringEquals("name", wanted)) {
                for (const auto& [k, v] : entry.stringMembers())
                    out[k] = v;
                return 0;
            }
        }
    } catch (const Exception&) {
    }
    return -1;
}

int fetchRamRoleCredentials(std::string& id, std::string& secret, std::string& token, const std::string& roleName,
                            std::atomic<int64_t>* expiry)
{
    // Keys are renewed once 299 seconds or less remain. With expiry 1000, time 700 still returns 1
    // and time 701 fetches. A stamp of 0 therefore leads to a fetch.
    if (time(nullptr) + 299 < expiry->load())
        return 1;
    std::string path = "/latest/meta-data/ram/security-credentials/";
    std::string role = roleName;
    if (role.empty()) {
        std::string listing;
        if (!metadataGet(metadataHost(), path, listing))
            return -1;
        role = roleNameFrom(listing);
    } else {
        // A configured name passes the same check as a listed one, because it is appended to the
        // request path.
        role = roleNameFrom(role);
    }
    std::string body;
    if (role.empty() || !metadataGet(metadataHost(), path + role, body))
        return -1;
    try {
        JsonObject doc = JsonObject::parse(body);
        if (!doc.isObject() || !doc.stringEquals("Code", "Success"))
            return -1;
        if (doc.has("Expiration")) {
            int64_t t = parseExpiration(doc.getString("Expiration"));
            // An unreadable date leaves the old expiry, which is already too near, so the next
            // call fetches again.
            if (t >= 0)
                expiry->store(t);
        }
        id = doc.getString("AccessKeyId");
        secret = doc.getString("AccessKeySecret");
        token = doc.getString("SecurityToken");
    } catch (const Exception&) {
        return -1;
    }
    return 0;
}

// Tries the config file first and falls back to the instance role when no profile was read. Throws
// unless both an id and a secret were found.
AliyunCredentials::AliyunCredentials(uint32_t sourceSet, const char* profileName) : sources(sourceSet)
{
    profile = profileName ? profileName : envOr(sources, "ALI_PROFILE");
    std::string home = homeDirectory(sources);
    std::map<std::string, std::string> m;
    if ((sources & Files) && !home.empty()) {
        configPath = home + "/.aliyun/config.json";
        // No stamp is passed, so stamp is still 0 at the first refresh.
        if (readAliyunConfig(configPath, profile, m, nullptr) != 0)
            configPath.clear();
    }
    auto take = [&](const char* key) { return m.count(key) ? m[key] : std::string(); };
    // An empty map means no profile was read. A profile that lacks a mode gives an empty one and
    // ends in the exception below.
    std::string mode = m.empty() ? "EcsRamRole" : take("mode");
    if (mode == "AK" || mode == "StsToken") {
        accessKeyId = take("access_key_id");
        accessKeySecret = take("access_key_secret");
        securityToken = take("sts_token");
        region = take("region_id");
    } else if (mode == "EcsRamRole") {
        roleName = take("ram_role_name");
        region = take("region_id");
        // "." is not a path but the marker by which refresh knows to ask for role keys.
        configPath = ".";
        if (!(sources & Metadata) ||
            fetchRamRoleCredentials(accessKeyId, accessKeySecret, securityToken, roleName, &stamp) != 0)
            configPath.clear();
    } else {
        throw RuntimeError("Unsupported auth mode " + mode);
    }
    if (accessKeyId.empty() || accessKeySecret.empty())
        throw RuntimeError("No aliyun credential configured");
    std::string answer;
    if (region.empty() && (sources & Metadata) && metadataGet(metadataHost(), "/latest/meta-data/region-id", answer))
        region = answer;
    if (region.empty())
        region = "cn-hangzhou";
    // Role keys go with the internal endpoint: "cn-hangzhou" becomes "cn-hangzhou-internal", and
    // signOSS puts that into the host.
    if (mode == "EcsRamRole")
        region += "-internal";
}

AliyunCredentials* AliyunCredentials::instance()
{
    if (AliyunCredentials* p = gInstance.load(std::memory_order_acquire))
        return p;
    // Built outside the lock because the constructor may read files and the network. Threads that
    // race here may each build one; the first to store wins and the others' objects are freed by
    // unique_ptr. An exception leaves gInstance null, so the next call tries again.
    auto fresh = std::make_unique<AliyunCredentials>(Metadata | Files | Environment, nullptr);
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstance.load(std::memory_order_relaxed))
        gInstance.store(fresh.release(), std::memory_order_release);
    return gInstance.load(std::memory_order_relaxed);
}

void AliyunCredentials::keys(std::string& id, std::string& secret, std::string& token) const
{
    std::lock_guard<std::mutex> lock(gMutex);
    id = accessKeyId;
    secret = accessKeySecret;
    token = securityToken;
}

int AliyunCredentials::refresh()
{
    if (configPath.empty())
        return 1;
    // New keys are gathered in locals, so a failed read leaves the current ones in use.
    std::string id, secret, token;
    if (configPath == ".") {
        // In role mode stamp holds the expiry time of the keys; in file mode it is the gate of the
        // config file.
        int rc = fetchRamRoleCredentials(id, secret, token, roleName, &stamp);
        if (rc != 0)
            return rc < 0 ? 0 : 1;
    } else {
        std::map<std::string, std::string> m;
        int rc = readAliyunConfig(configPath, profile, m, &stamp);
        if (rc != 0)
            return rc < 0 ? 0 : 1;
        // A profile that has switched to another mode counts as unreadable, and the old keys stay.
        if (m["mode"] != "AK" && m["mode"] != "StsToken")
            return 0;
        id = m["access_key_id"], secret = m["access_key_secret"], token = m["sts_token"];
    }
    std::lock_guard<std::mutex> lock(gMutex);
    accessKeyId = id;
    accessKeySecret = secret;
    securityToken = token;
    return 1;
}

AliyunAuth::AliyunAuth(AliyunCredentials* provider, std::string prefix)
    : credentials(provider), service(std::move(prefix))
{
}

void AliyunAuth::sign(HTTPRequest& request)
{
    (void)credentials->refresh();
    // Reached even when the refresh failed: the request is then signed with the keys held so far.
    signOSS(request, service, credentials->region, *credentials);
}
