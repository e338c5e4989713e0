/*
 * Seals data with a fresh AES-128-CBC key wrapped by a certificate's public key, and opens such
 * envelopes with the matching private key. Sealing fills a SealedEnvelope with the wrapped key, IV
 * and ciphertext, all of which opening needs. Opening decrypts piece by piece into a sink, and
 * envelopeOpen is that stream with a sink that appends to a vector. Failures return false; those
 * from OpenSSL put its queued reason in error.
 */
#include "external/openssl/Envelope.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// These deleters let unique_ptr own the OpenSSL handles, so every early return frees them.
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct CtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP update calls take int lengths.
const size_t kChunk = 1u << 30;
const size_t kStreamPiece = 64u << 10;

// Reports the oldest queued error, usually the root cause, and clears the rest so that a later
// failure does not pick up a stale one. With an empty queue the text is what alone.
std::string lastError(const char* what)
{
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return what;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

// The BIO reads pem in place, so pem must outlive it. Its length is an int, so larger input gives
// null, which the callers report like unreadable PEM.
std::unique_ptr<BIO, BioFree> pemBio(const std::string& pem)
{
    if (pem.size() > INT_MAX)
        return nullptr;
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), (int)pem.size()));
}

PkeyPtr certificateKey(const std::string& pem, std::string& error)
{
    auto bio = pemBio(pem);
    std::unique_ptr<X509, X509Free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        error = lastError("no certificate in the key file");
        return nullptr;
    }
    // X509_get_pubkey returns a reference of its own, so the key stays valid after cert is freed.
    PkeyPtr key(X509_get_pubkey(cert.get()));
    if (!key)
        error = lastError("unreadable public key in the certificate");
    return key;
}

PkeyPtr privateKey(const std::string& pem, std::string& error)
{
    auto bio = pemBio(pem);
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        error = lastError("no private key in the key file");
    return key;
}

// Seal and open updates are the plain cipher updates. Runs one over input in int-sized chunks, appending to out
// (which must have room for length plus one block).
template <class Update>
bool updateChunks(Update update, EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t length, uint8_t* out, size_t& written)
{
    written = 0;
    for (size_t at = 0; at < length; at += kChunk) {
        // A length of 2.5 GiB runs as 1, 1 and 0.5 GiB. produced may differ from n because the
        // cipher holds back incomplete blocks between calls, so output advances by written and not
        // by at.
        int n = (int)std::min(kChunk, length - at);
        int produced = 0;
        if (update(ctx, out + written, &produced, in + at, n) != 1)
            return false;
        written += (size_t)produced;
    }
    return true;
}

} // namespace

bool envelopeSeal(const std::string& keyPem, const uint8_t* plain, size_t length, SealedEnvelope& out,
                  std::string& error)
{
    PkeyPtr key = certificateKey(keyPem, error);
    if (!key)
        return false;
    const EVP_CIPHER* cipher = EVP_aes_128_cbc();
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int keySize = EVP_PKEY_get_size(key.get());
    if (!ctx || keySize <= 0) {
        error = lastError("cannot set up the seal");
        return false;
    }
    // The buffers get their largest possible size first, because OpenSSL writes through bare
    // pointers, and are cut to the real lengths later.
    out.wrappedKey.assign((size_t)keySize, 0);
    out.iv.assign((size_t)EVP_CIPHER_get_iv_length(cipher), 0);
    // Padding adds 1 to 16 bytes: 20 bytes of plaintext become 32, and 32 become 48, which fills
    // the buffer exactly.
    out.ciphertext.assign(length + (size_t)EVP_CIPHER_get_block_size(cipher), 0);
    unsigned char* wrapped = out.wrappedKey.data();
    int wrappedLength = 0;
    EVP_PKEY* keys[1] = {key.get()};
    // Generates the random key and IV and writes both out. It returns the number of public keys
    // handled, hence the comparison with 1.
    if (EVP_SealInit(ctx.get(), cipher, &wrapped, &wrappedLength, out.iv.data(), keys, 1) != 1) {
        error = lastError("seal failed");
        return false;
    }
    out.wrappedKey.resize((size_t)wrappedLength);
    size_t written = 0;
    int last = 0;
    if (!updateChunks(EVP_EncryptUpdate, ctx.get(), plain, length, out.ciphertext.data(), written) ||
        EVP_SealFinal(ctx.get(), out.ciphertext.data() + written, &last) != 1) {
        error = lastError("seal failed");
        return false;
    }
    out.ciphertext.resize(written + (size_t)last);
    return true;
}

// The sink gets plaintext before the final padding check, so false can follow pieces already
// delivered, and callers must then discard them. When the sink itself returns false, error is left
// untouched.
bool envelopeOpenStream(const std::string& keyPem, const uint8_t* wrappedKey, size_t wrappedLength,
                        const uint8_t* iv, size_t ivLength, const uint8_t* ciphertext, size_t cipherLength,
                        const PlainSink& sink, std::string& error)
{
    PkeyPtr key = privateKey(keyPem, error);
    if (!key)
        return false;
    const EVP_CIPHER* cipher = EVP_aes_128_cbc();
    // Checked up front because EVP_OpenInit takes no IV length and would read a full IV from a
    // shorter buffer.
    if (wrappedLength != (size_t)EVP_PKEY_get_size(key.get()) || ivLength != (size_t)EVP_CIPHER_get_iv_length(cipher)) {
        error = "the wrapped key or IV does not fit the key";
        return false;
    }
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_OpenInit(ctx.get(), cipher, wrappedKey, (int)wrappedLength, iv, key.get()) != 1) {
        error = lastError("cannot unwrap the key");
        return false;
    }
    // Pieces small enough to stay in cache between the cipher and the sink.
    std::vector<uint8_t> piece(kStreamPiece + (size_t)EVP_CIPHER_get_block_size(cipher));
    for (size_t at = 0; at < cipherLength; at += kStreamPiece) {
        size_t n = std::min(kStreamPiece, cipherLength - at);
        size_t written = 0;
        if (!updateChunks(EVP_DecryptUpdate, ctx.get(), ciphertext + at, n, piece.data(), written)) {
            error = lastError("cannot open the envelope");
            return false;
        }
        // The cipher holds back the last block until it knows whether more follows: the first full
        // piece of 65536 bytes yields 65520. A ciphertext of 16 bytes yields nothing here, and its
        // plaintext comes from EVP_OpenFinal.
        if (written && !sink(piece.data(), written))
            return false;
    }
    int last = 0;
    // Overwrites the start of piece, so the sink must have finished with the earlier bytes when it
    // returned.
    if (EVP_OpenFinal(ctx.get(), piece.data(), &last) != 1) {
        error = lastError("cannot open the envelope");
        return false;
    }
    // last is 0 when the final block was all padding, as for plaintext whose length is a multiple
    // of 16.
    return last == 0 || sink(piece.data(), (size_t)last);
}

bool envelopeOpen(const std::string& keyPem, const uint8_t* wrappedKey, size_t wrappedLength, const uint8_t* iv,
                  size_t ivLength, const uint8_t* ciphertext, size_t cipherLength, std::vector<uint8_t>& plain,
                  std::string& error)
{
    plain.clear();
    // Plaintext is never longer than its ciphertext, so the appends do not reallocate.
    plain.reserve(cipherLength);
    return envelopeOpenStream(keyPem, wrappedKey, wrappedLength, iv, ivLength, ciphertext, cipherLength,
                              [&plain](const uint8_t* bytes, size_t length) {
                                  plain.insert(plain.end(), bytes, bytes + length);
                                  return true;
                              },
                              error);
}
