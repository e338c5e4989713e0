// Envelope sealing with one RSA recipient (AES-128-CBC, PKCS #1 v1.5 key
// wrapping) over OpenSSL's EVP interface. The key pair comes as PEM text
// holding an X.509 certificate (sealing) and its private key (opening).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SealedEnvelope {
    std::vector<uint8_t> wrappedKey;   // the public key's size in bytes
    std::vector<uint8_t> iv;           // 16 bytes
    std::vector<uint8_t> ciphertext;
};

// Seals plain with a fresh random key and IV for the certificate in keyPem.
// False with error set when the certificate or the seal fails.
[[nodiscard]] bool envelopeSeal(const std::string& keyPem, const uint8_t* plain, size_t length,
                                SealedEnvelope& out, std::string& error);

// Opens ciphertext with the private key in keyPem. The wrapped key must be
// exactly the key's size and the IV 16 bytes. False with error set on any
// failure (bad key, wrong length, bad padding); plain is then unspecified.
[[nodiscard]] bool envelopeOpen(const std::string& keyPem, const uint8_t* wrappedKey, size_t wrappedLength,
                                const uint8_t* iv, size_t ivLength, const uint8_t* ciphertext,
                                size_t cipherLength, std::vector<uint8_t>& plain, std::string& error);

// Receives opened bytes in order; returning false stops the opening.
using PlainSink = std::function<bool(const uint8_t* bytes, size_t length)>;

// Opens like envelopeOpen, handing the plain bytes to sink in pieces of at
// most 64 KiB instead of holding them whole. The last bytes arrive only once
// the padding checked out. False with error set on any failure, or when sink
// stopped the opening (error then empty).
[[nodiscard]] bool envelopeOpenStream(const std::string& keyPem, const uint8_t* wrappedKey, size_t wrappedLength,
                                      const uint8_t* iv, size_t ivLength, const uint8_t* ciphertext,
                                      size_t cipherLength, const PlainSink& sink, std::string& error);
