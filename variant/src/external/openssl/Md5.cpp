/*
 * Keeps one OpenSSL digest context per object and re-initialises it after each result, so one
 * object can digest several inputs in turn.
 */
#include "external/openssl/Md5.h"

#include "base/TextUtils.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Md5::Ctx {
    EVP_MD_CTX* md = nullptr;
};

namespace {

void start(EVP_MD_CTX* md)
{
    if (EVP_DigestInit_ex(md, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest set-up failed");
}

}  // namespace

Md5::Md5() : ctx_(new Ctx)
{
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md) {
        delete ctx_;
        throw std::runtime_error("MD5 digest set-up failed");
    }
    // The destructor does not run when a constructor throws, so both allocations are freed here.
    try {
        start(ctx_->md);
    } catch (...) {
        EVP_MD_CTX_free(ctx_->md);
        delete ctx_;
        throw;
    }
}

Md5::~Md5()
{
    EVP_MD_CTX_free(ctx_->md);
    delete ctx_;
}

void Md5::update(const void* data, size_t length)
{
    if (length && EVP_DigestUpdate(ctx_->md, data, length) != 1)
        throw std::runtime_error("MD5 digest update failed");
}

std::string Md5::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_->md, digest, &n) != 1)
        throw std::runtime_error("MD5 digest failed");
    std::string out = hexLower(digest, n);
    // A finalised context takes no more updates until it is initialised again.
    start(ctx_->md);
    return out;
}
