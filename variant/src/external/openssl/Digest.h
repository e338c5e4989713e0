// Message digests and HMACs over OpenSSL's EVP interface, for request signing.
#pragma once

#include <string>

// The raw digest of data by an OpenSSL digest name ("SHA256", "MD5", "SHA1").
// Throws RuntimeError when the digest is unknown or fails.
std::string evpDigest(const char* name, const std::string& data);

// The raw HMAC of data under key with the named digest; throws RuntimeError
// on failure.
std::string evpHmac(const char* digestName, const std::string& key, const std::string& data);
