// MD5 digests over OpenSSL's EVP interface, fed in pieces.
#pragma once

#include <cstddef>
#include <string>

class Md5 {
public:
    // Throws std::runtime_error when OpenSSL cannot set up the digest.
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // Adds bytes to the digest; throws std::runtime_error on failure.
    void update(const void* data, size_t length);
    // The digest of everything added, as 32 lower-case hexadecimal digits;
    // the object then starts over empty. Throws std::runtime_error on failure.
    std::string hex();

private:
    struct Ctx;
    Ctx* ctx_;
};
