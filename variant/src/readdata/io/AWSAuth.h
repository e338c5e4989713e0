// S3 request signing (AWS Signature Version 4) and the process-wide AWS
// credential provider: shared configuration and credentials files, the
// instance-metadata service and environment variables, refreshed when the
// file changes or the keys near expiry. Settings: MIROVANE_S3_DOMAIN (the
// endpoint suffix, default ".amazonaws.com") and MIROVANE_AWS_METADATA_HOST
// (host[:port] of the metadata service, default "169.254.169.254").
#pragma once

#include "readdata/io/HTTPClient.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

enum CredentialSource : uint32_t { Metadata = 1, Files = 2, Environment = 4 };

class AWSCredentials {
public:
    // The process-wide provider, built on first use with every source;
    // construction errors (RuntimeError) propagate.
    static AWSCredentials* instance();
    // Runs the credential chain; throws RuntimeError when no keys are found
    // or a named file cannot be read.
    AWSCredentials(uint32_t sources, const char* profile);
    // Renews the keys when their source changed or they near expiry: 1
    // renewed or nothing to do, 0 the source could not be read.
    int refresh();
    // A consistent copy of the three keys.
    void keys(std::string& id, std::string& secret, std::string& token) const;

    std::string accessKeyId, secretAccessKey, sessionToken;
    std::string region;
    std::string configPath, configSection, credentialsPath, profile;
    std::atomic<int64_t> stamp{0};
    uint32_t sources;
};

class AWSAuth : public HTTPAuth {
public:
    AWSAuth(AWSCredentials* credentials, std::string service);
    // Refreshes, then signs for the override region or the provider's.
    void sign(HTTPRequest& request) override;
    // Follows "x-amz-bucket-region", an "<Endpoint>" and "location", but only
    // to hosts under the endpoint suffix.
    void redirect(HTTPRequest& request, const HTTPResponse& response) override;

    AWSCredentials* credentials;
    std::string service;
    std::string region;
};

// Adds X-Amz-Date, X-Amz-Content-SHA256, the token, Host and Authorization;
// completes a bare bucket host into bucket.service.region<suffix>. when is
// the signing time (seconds since the epoch), the current time when -1.
void signV4(HTTPRequest& request, const std::string& service, const std::string& region,
            const AWSCredentials& credentials, time_t when = -1);
// The keys of one INI section: 0 read, 1 not read again (time gate), -1
// failure (entries read before it stay in out).
int readIniSection(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                   std::atomic<int64_t>* stamp);
// The role keys from the metadata service: 0 fetched, 1 still valid, -1 failure.
int fetchInstanceCredentials(std::map<std::string, std::string>& out, std::atomic<int64_t>* expiry);

// The endpoint suffix of S3 hosts (the setting).
const std::string& s3DomainSuffix();
// GET path from a metadata service at hostSetting (host[:port]), sent
// directly with "Connection: close"; true with the body on a 200.
bool metadataGet(const std::string& hostSetting, const std::string& path, std::string& body);
// Seconds since the epoch of "YYYYMMDDTHHMMSSZ" or "YYYY-MM-DDTHH:MM:SSZ"; -1 otherwise.
int64_t parseExpiration(const std::string& text);
// A role name from a listing: its first line, refused (empty) when it holds
// blanks, control bytes or '/'.
std::string roleNameFrom(const std::string& listing);

std::string toLowerCopy(const std::string& text);
std::string toUpperCopy(const std::string& text);
std::string trimBlanks(const std::string& text);
std::string sha256Raw(const std::string& bytes);
std::string sha256Lines(const std::vector<std::string>& lines);
std::string hmacSha256Raw(const std::string& key, const std::string& data);
std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines);
