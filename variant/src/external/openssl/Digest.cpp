/*
 * Runs OpenSSL's one-shot digest and HMAC calls into a stack buffer large enough for any EVP
 * digest, then returns the raw bytes.
 */
#include "external/openssl/Digest.h"

#include <openssl/evp.h>

#include "base/Exception.h"

std::string evpDigest(const char* name, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), out, &length))
        throw RuntimeError(std::string("digest ") + name + " failed");
    // Built with an explicit length because the bytes may include zeros; SHA256 gives 32 of them,
    // not hex text.
    return std::string((const char*)out, length);
}

std::string evpHmac(const char* digestName, const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // Returns a pointer, null on failure, unlike the int of EVP_Q_digest.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digestName, nullptr, key.data(), key.size(),
                   (const unsigned char*)data.data(), data.size(), out, sizeof out, &length))
        throw RuntimeError(std::string("HMAC-") + digestName + " failed");
    return std::string((const char*)out, length);
}
