#include "readdata/io/HTTPFile.h"

#include "readdata/io/AWSAuth.h"
#include "readdata/io/AliyunAuth.h"
#include "readdata/io/HTTPOpener.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kCalls = 3;

HTTPAuth& plainAuth()
{
    static HTTPAuth auth;
    return auth;
}

// Object-store path "scheme://bucket/key" into the request; false when it
// has another scheme, no bucket or key, or a port, user, password or query.
bool objectRequest(const char* path, const char* wanted, HTTPRequest& request)
{
    std::string scheme, host, port, user, password, key, query;
    parseURL(path, scheme, host, port, user, password, key, query);
    if (scheme != wanted || host.empty() || key.empty() || !port.empty() || !user.empty() || !password.empty() ||
        !query.empty())
        return false;
    request.method = "GET";
    request.scheme = "https";
    request.host = host;
    request.path = encodeObjectKey(key);
    return true;
}

// The error number a failed request leaves on the handle.
int failureCode(const HTTPResponse& response)
{
    if (response.status == 400 && response.reason == kSlowTransferReason)
        return ETIMEDOUT;
    return response.status == 404 ? ENOENT : response.status == 403 ? EACCES : EIO;
}

} // namespace

std::string encodeObjectKey(const std::string& key)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += (char)c;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int64_t HTTPFile::parseHttpDate(const std::string& text)
{
    for (const char* format : {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z", "%a %b %e %H:%M:%S %Y"}) {
        tm t{};
        if (strptime(text.c_str(), format, &t))
            return (int64_t)timegm(&t);
    }
    return -1;
}

HTTPFile::HTTPFile(HTTPAuth* auth, bool isClone)
    : BufferIOHandle(false, isClone, kBufferSize), config_(&ProxyConfig::shared()), auth_(auth)
{
}

HTTPFile::HTTPFile(const char* url, const char* mode) : HTTPFile(&plainAuth(), false)
{
    if (mode[0] == 'w') {
        errno = EROFS;
        fail(EROFS);
        return;
    }
    request_.setURL(url);
    queryHead();
}

HTTPFile::~HTTPFile() = default;

void HTTPFile::queryHead()
{
    request_.method = "HEAD";
    HTTPResponse response;
    bool ok = false;
    int64_t length = 0;
    for (int i = 0; i < kCalls && !ok; ++i) {
        response = HTTPResponse();
        length = 0;
        ok = performRequest(*config_, request_, response, *auth_) && response.status == 200 &&
             contentLength(response.headers, length);
    }
    request_.method = "GET";
    if (!ok) {
        request_.dump(response);
        int code = failureCode(response);
        errno = code;
        fail(code);
        return;
    }
    size_ = length;
    auto modified = response.headers.find("last-modified");
    mtime_ = modified == response.headers.end() ? -1 : parseHttpDate(modified->second);
}

int HTTPFile::fill()
{
    cursor = buffer.get();
    remaining = 0;
    int64_t start = offset;
    int64_t end = std::min(start + (int64_t)capacity, size_);
    if (end <= start)
        return 0;
    char range[64];
    snprintf(range, sizeof range, "bytes=%lld-%lld", (long long)start, (long long)(end - 1));
    request_.headers["Range"] = range;
    // A server that ignores the range and sends more is refused before the
    // body is read, not read whole and trimmed.
    request_.maxBody = end - start;
    HTTPResponse response;
    bool ok = false;
    for (int i = 0; i < kCalls && !ok; ++i) {
        response = HTTPResponse();
        ok = performRequest(*config_, request_, response, *auth_) && response.status >= 200 &&
             response.status <= 299;
    }
    if (!ok) {
        if (response.reason == kCutBodyReason) {
            // One line from the caller, which names the file: the request
            // and the bytes that came would bury it.
            cutShort_ = "response cut short: " + std::to_string(response.receivedBytes) + " of " +
                        std::to_string(response.expectedBytes) + " bytes received";
            return fail(EIO);
        }
        request_.dump(response);
        // A missing or forbidden range stays an I/O error: the object was there at open.
        return fail(failureCode(response) == ETIMEDOUT ? ETIMEDOUT : EIO);
    }
    std::string& body = response.body;
    size_t want = (size_t)(end - start);
    if (response.status == 200 && body.size() > want) {
        // The whole object: usable only when it starts where we asked.
        if (start != 0)
            return fail(EIO);
        body.resize(want);
    }
    if (body.size() > capacity)
        return fail(EIO);
    memcpy(buffer.get(), body.data(), body.size());
    remaining = body.size();
    offset += (int64_t)body.size();
    return 0;
}

int64_t HTTPFile::seek(int64_t target, int whence)
{
    int64_t here = offset - (int64_t)remaining;
    if (whence == SEEK_CUR)
        target += here;
    else if (whence == SEEK_END)
        target += size_;
    else if (whence != SEEK_SET)
        return fail(EINVAL);
    if (target < 0 || target > size_)
        return fail(EINVAL);
    int64_t windowStart = offset - (int64_t)(cursor - buffer.get()) - (int64_t)remaining;
    if (target >= windowStart && target <= offset && remaining + (size_t)(cursor - buffer.get()) > 0) {
        cursor = buffer.get() + (target - windowStart);
        remaining = (size_t)(offset - target);
        return target;
    }
    cursor = buffer.get();
    remaining = 0;
    offset = target;
    return target;
}

int HTTPFile::setbuf(size_t n)
{
    if (n > 0 && n < kBufferSize)
        n = kBufferSize;
    return BufferIOHandle::setbuf(n);
}

ssize_t HTTPFile::write(const void*, size_t)
{
    return fail(EBADF);
}

int HTTPFile::flush()
{
    return fail(EBADF);
}

int HTTPFile::close()
{
    return err ? -1 : 0;
}

const char* HTTPFile::strerror()
{
    return err == EIO && !cutShort_.empty() ? cutShort_.c_str() : IOHandle::strerror();
}

int64_t HTTPFile::size()
{
    return size_;
}

int64_t HTTPFile::mtime()
{
    return mtime_;
}

void HTTPFile::copyInto(HTTPFile& clone) const
{
    clone.config_ = config_;
    clone.request_ = request_;
    clone.size_ = size_;
    clone.mtime_ = mtime_;
}

IOHandle* HTTPFile::clone()
{
    auto* c = new HTTPFile(auth_, true);
    copyInto(*c);
    return c;
}

IOHandle* HTTPFile::open(const char* path, const char* mode)
{
    return IOHandle::create(path, mode);
}

S3File::S3File(const char* path, const char* mode)
    : HTTPFile(nullptr, false), signer_(std::make_unique<AWSAuth>(AWSCredentials::instance(), "s3"))
{
    auth_ = signer_.get();
    int code = mode[0] == 'w' ? EROFS : objectRequest(path, "s3", request_) ? 0 : ENOENT;
    if (code) {
        errno = code;
        fail(code);
        return;
    }
    queryHead();
}

S3File::S3File(const S3File& from, bool)
    : HTTPFile(nullptr, true), signer_(std::make_unique<AWSAuth>(from.signer_->credentials, from.signer_->service))
{
    signer_->region = from.signer_->region;
    auth_ = signer_.get();
    from.copyInto(*this);
}

S3File::~S3File() = default;

IOHandle* S3File::clone()
{
    return new S3File(*this, true);
}

OSSFile::OSSFile(const char* path, const char* mode)
    : HTTPFile(nullptr, false), signer_(std::make_unique<AliyunAuth>(AliyunCredentials::instance(), "oss"))
{
    auth_ = signer_.get();
    int code = mode[0] == 'w' ? EROFS : objectRequest(path, "oss", request_) ? 0 : ENOENT;
    if (code) {
        errno = code;
        fail(code);
        return;
    }
    queryHead();
}

OSSFile::OSSFile(const OSSFile& from, bool)
    : HTTPFile(nullptr, true),
      signer_(std::make_unique<AliyunAuth>(from.signer_->credentials, from.signer_->service))
{
    auth_ = signer_.get();
    from.copyInto(*this);
}

OSSFile::~OSSFile() = default;

IOHandle* OSSFile::clone()
{
    return new OSSFile(*this, true);
}
