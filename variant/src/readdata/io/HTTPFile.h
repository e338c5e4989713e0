// Remote objects read as seekable files: "http://" and "https://" URLs
// (HTTPFile), "s3://bucket/key" (S3File) and "oss://bucket/key" (OSSFile).
// Size and modification time come from one HEAD request at open; each refill
// is one ranged GET of the next megabyte. Read-only.
#pragma once

#include "readdata/io/BufferIOHandle.h"
#include "readdata/io/HTTPClient.h"

#include <memory>
#include <string>

class ProxyConfig;

class HTTPFile : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 1048576;

    // Mode "w": EROFS. Otherwise the HEAD query; on failure the request is
    // dumped to standard error and the error code is ENOENT (404), EACCES
    // (403) or EIO.
    HTTPFile(const char* url, const char* mode);
    ~HTTPFile() override;

    [[nodiscard]] IOHandle* clone() override;
    [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int setbuf(size_t size) override;
    [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
    [[nodiscard]] ssize_t write(const void* buffer, size_t n) override;
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override;
    [[nodiscard]] int64_t mtime() override;
    // After a body cut short, the bytes received and expected.
    [[nodiscard]] const char* strerror() override;
    // One ranged GET (three calls at most). A 200 answer (a server that
    // ignores "Range") is used only at offset 0, cut to the asked range;
    // elsewhere, or a body longer than asked, is EIO.
    [[nodiscard]] int fill() override;

    // "last-modified" text as seconds since the epoch (UTC), -1 unknown.
    static int64_t parseHttpDate(const std::string& text);

protected:
    // For the object-store kinds: the request is filled by the caller.
    HTTPFile(HTTPAuth* auth, bool isClone);
    // Runs the HEAD query and records its result or failure.
    void queryHead();
    // Copies state into a fresh clone.
    void copyInto(HTTPFile& clone) const;

    ProxyConfig* config_;
    HTTPAuth* auth_;
    HTTPRequest request_;
    int64_t size_ = -1;
    int64_t mtime_ = -1;
    std::string cutShort_;   // the failure of a body cut short, else empty
};

class AWSAuth;
class AliyunAuth;

class S3File : public HTTPFile {
public:
    // path "s3://bucket/key" (no port, user, password or query) or ENOENT.
    // Throws RuntimeError when no credentials can be found.
    S3File(const char* path, const char* mode);
    ~S3File() override;
    [[nodiscard]] IOHandle* clone() override;

private:
    S3File(const S3File& from, bool);
    std::unique_ptr<AWSAuth> signer_;
};

class OSSFile : public HTTPFile {
public:
    OSSFile(const char* path, const char* mode);
    ~OSSFile() override;
    [[nodiscard]] IOHandle* clone() override;

private:
    OSSFile(const OSSFile& from, bool);
    std::unique_ptr<AliyunAuth> signer_;
};

// The object key percent-encoded once, '/' kept: the same text goes on the
// wire and into a signature.
std::string encodeObjectKey(const std::string& key);
