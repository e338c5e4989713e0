// OSS request signing (the "OSS " header signature, HMAC-SHA1) and the
// process-wide Aliyun credential provider: the profiles file
// ~/.aliyun/config.json (modes "AK", "StsToken", "EcsRamRole") or the RAM
// role of the instance, refreshed like the AWS provider. Settings:
// MIROVANE_OSS_DOMAIN (endpoint suffix, default ".aliyuncs.com") and
// MIROVANE_ALIYUN_METADATA_HOST (default "100.100.100.200").
#pragma once

#include "readdata/io/AWSAuth.h"

class AliyunCredentials {
public:
    // The process-wide provider, built on first use with every source.
    static AliyunCredentials* instance();
    // Runs the credential chain; throws RuntimeError ("Unsupported auth mode
    // <mode>", "No aliyun credential configured").
    AliyunCredentials(uint32_t sources, const char* profile);
    // 1 renewed or nothing to do, 0 the source could not be read.
    int refresh();
    // A consistent copy of the three keys.
    void keys(std::string& id, std::string& secret, std::string& token) const;

    std::string accessKeyId, accessKeySecret, securityToken;
    std::string region;
    std::string configPath, profile, roleName;
    std::atomic<int64_t> stamp{0};
    uint32_t sources;
};

class AliyunAuth : public HTTPAuth {
public:
    AliyunAuth(AliyunCredentials* credentials, std::string prefix);
    // Refreshes, then signOSS with the provider's region.
    void sign(HTTPRequest& request) override;

    AliyunCredentials* credentials;
    std::string service;
};

// Adds Date, Content-MD5 (non-empty body), the token and Authorization;
// completes a bare bucket host into bucket.prefix-region<suffix>.
void signOSS(HTTPRequest& request, const std::string& prefix, const std::string& region,
             const AliyunCredentials& credentials);
// The named (or current) profile's string members: 0 found, 1 not read
// again (time gate), -1 failure.
int readAliyunConfig(const std::string& path, const std::string& profile, std::map<std::string, std::string>& out,
                     std::atomic<int64_t>* stamp);
// RAM-role keys from the metadata service: 0 fetched, 1 still valid, -1 failure.
int fetchRamRoleCredentials(std::string& id, std::string& secret, std::string& token, const std::string& roleName,
                            std::atomic<int64_t>* expiry);
// The endpoint suffix of OSS hosts (the setting).
const std::string& ossDomainSuffix();
std::string md5Base64(const std::string& bytes);
std::string hmacSha1Base64(const std::string& key, const std::string& data);
