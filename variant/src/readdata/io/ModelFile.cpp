#include "readdata/io/ModelFile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Redact.h"
#include "base/TextUtils.h"
#include "external/openssl/Envelope.h"
#include "readdata/io/ArFile.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/io/WholeFile.h"

const char* const kModelKeyVariable = "MIROVANE_MODEL_KEY";

namespace {

const size_t kWindow = 4096;
// Key files are a certificate and a key in PEM: a few kilobytes.
const int64_t kMaxKeyFileSize = 1 << 20;
// The wrapped key's length, then the cipher's IV, precede the ciphertext.
const size_t kLengthBytes = 4;
const size_t kIvBytes = 16;
// ar members are read in pieces so a lying size field cannot force a large allocation.
const size_t kMemberPiece = 1 << 20;

// zlib counts input in uInt; feeds in at most that much at a time.
void feed(z_stream& z, const std::vector<uint8_t>& in, size_t& fed)
{
    if (z.avail_in == 0 && fed < in.size()) {
        size_t n = std::min(in.size() - fed, (size_t)UINT_MAX);
        z.next_in = const_cast<Bytef*>(in.data() + fed);
        z.avail_in = (uInt)n;
        fed += n;
    }
}

// The member named after the last '/' of path in the archive before it;
// false with errno set (ENOENT when the archive has no such member).
bool readArchiveMember(const std::string& path, std::string& out)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENOENT;
        return false;
    }
    std::string archive = path.substr(0, slash);
    std::string member = path.substr(slash + 1);
    ar_file* ar = ar_open(archive.c_str(), "r");
    if (!ar)
        return false;
    bool ok = false;
    int code = ENOENT;
    ar_member m{};
    while (ar_next(ar, &m) == 0 && m.name) {
        if ((size_t)m.nameLength != member.size() || std::memcmp(m.name, member.data(), member.size()) != 0)
            continue;
        if ((int64_t)m.size > kModelFileLimit) {
            code = EFBIG;
            break;
        }
        out.clear();
        ok = true;
        while (out.size() < (size_t)m.size) {
            size_t piece = std::min(kMemberPiece, (size_t)m.size - out.size());
            size_t at = out.size();
            out.resize(at + piece);
            errno = 0;
            if (ar_read(ar, &m, &out[at], piece) != (int64_t)piece) {
                code = errno ? errno : EIO;
                ok = false;
                break;
            }
        }
        break;
    }
    ar_close(ar);
    if (!ok)
        errno = code;
    return ok;
}

bool readKeyFile(std::string& pem)
{
    std::string path = modelKeyPath();
    std::string why;
    if (readWholeFile(path, pem, kMaxKeyFileSize, why) == WholeFileRead::kRead)
        return true;
    std::fprintf(stderr, "Failed to read model key file %s: %s\n", redactSecrets(path).c_str(),
                 wholeFileFailure(why).c_str());
    return false;
}

bool sealPayload(const std::string& json, std::vector<uint8_t>& envelope)
{
    std::vector<uint8_t> compressed;
    std::string pem, error;
    if (!zlibCompress(std::vector<uint8_t>(json.begin(), json.end()), compressed) || !readKeyFile(pem))
        return false;
    SealedEnvelope sealed;
    if (!envelopeSeal(pem, compressed.data(), compressed.size(), sealed, error)) {
        std::fprintf(stderr, "Model key %s: %s\n", redactSecrets(modelKeyPath()).c_str(), error.c_str());
        return false;
    }
    uint32_t l = (uint32_t)sealed.wrappedKey.size();
    envelope.clear();
    envelope.reserve(kLengthBytes + l + sealed.iv.size() + sealed.ciphertext.size());
    for (int i = 0; i < 4; ++i)
        envelope.push_back((uint8_t)(l >> (8 * i)));
    envelope.insert(envelope.end(), sealed.wrappedKey.begin(), sealed.wrappedKey.end());
    envelope.insert(envelope.end(), sealed.iv.begin(), sealed.iv.end());
    envelope.insert(envelope.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return true;
}

// Inflates the opened payload as it arrives, straight into the JSON text, so
// the compressed and the plain payload are never held whole beside it.
class PayloadInflater {
public:
    explicit PayloadInflater(size_t expected) : started_(inflateInit(&z_) == Z_OK)
    {
        text_.resize(std::max(expected, kMinRoom));
    }
    ~PayloadInflater()
    {
        if (started_)
            inflateEnd(&z_);
    }
    PayloadInflater(const PayloadInflater&) = delete;
    PayloadInflater& operator=(const PayloadInflater&) = delete;

    // False once the stream is broken; bytes after its end are ignored.
    bool take(const uint8_t* bytes, size_t length)
    {
        if (!started_)
            return false;
        z_.next_in = const_cast<Bytef*>(bytes);
        z_.avail_in = (uInt)length;
        while (rc_ == Z_OK && z_.avail_in > 0) {
            if (text_.size() - produced_ < kMinRoom)
                text_.resize(text_.size() * 2);
            size_t room = std::min(text_.size() - produced_, (size_t)UINT_MAX);
            z_.next_out = reinterpret_cast<Bytef*>(&text_[produced_]);
            z_.avail_out = (uInt)room;
            rc_ = inflate(&z_, Z_NO_FLUSH);
            produced_ += room - z_.avail_out;
            // With input and room left, no progress means a broken stream.
            if (rc_ == Z_BUF_ERROR)
                rc_ = Z_DATA_ERROR;
        }
        return rc_ == Z_OK || rc_ == Z_STREAM_END;
    }

    // True when the stream ended properly; json then holds its text.
    bool finish(std::string& json)
    {
        if (rc_ != Z_STREAM_END)
            return false;
        text_.resize(produced_);
        json.swap(text_);
        return true;
    }

private:
    static constexpr size_t kMinRoom = 64u << 10;
    z_stream z_{};
    bool started_;
    int rc_ = Z_OK;
    std::string text_;
    size_t produced_ = 0;
};

bool openPayload(const uint8_t* env, size_t size, std::string& json)
{
    if (size < kLengthBytes)
        return false;
    uint32_t l = (uint32_t)env[0] | (uint32_t)env[1] << 8 | (uint32_t)env[2] << 16 | (uint32_t)env[3] << 24;
    // Unsigned, so a length with the top bit set cannot pass as small.
    if (l == 0 || (uint64_t)l + kIvBytes + kLengthBytes > size)
        return false;
    std::string pem, error;
    if (!readKeyFile(pem))
        return false;
    const uint8_t* iv = env + kLengthBytes + l;
    const uint8_t* body = iv + kIvBytes;
    size_t bodyLength = size - (size_t)(body - env);
    // Model JSON packs about fourfold; a guess only, the text grows as needed.
    PayloadInflater inflater(bodyLength * 4);
    PlainSink sink = [&inflater](const uint8_t* bytes, size_t length) { return inflater.take(bytes, length); };
    return envelopeOpenStream(pem, env + kLengthBytes, l, iv, kIvBytes, body, bodyLength, sink, error) &&
           inflater.finish(json);
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

} // namespace

std::string modelKeyPath()
{
    const char* set = std::getenv(kModelKeyVariable);
    if (set && *set)
        return set;
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        std::string self(exe, (size_t)n);
        size_t slash = self.rfind('/');
        if (slash != std::string::npos)
            dir = self.substr(0, slash);
    }
    return dir + "/model_key.pem";
}

bool zlibCompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    out.clear();
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    size_t fed = 0;
    uint8_t window[kWindow];
    int rc = Z_OK;
    while (rc == Z_OK) {
        feed(z, in, fed);
        z.next_out = window;
        z.avail_out = kWindow;
        rc = deflate(&z, fed == in.size() ? Z_FINISH : Z_NO_FLUSH);
        out.insert(out.end(), window, window + (kWindow - z.avail_out));
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;   // no progress possible this round; more input or room follows
    }
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool zlibInflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    size_t fed = 0;
    uint8_t window[kWindow];
    int rc = Z_OK;
    while (rc == Z_OK) {
        feed(z, in, fed);
        z.next_out = window;
        z.avail_out = kWindow;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), window, window + (kWindow - z.avail_out));
        // Out of input before the end: a truncated stream, not a retry.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && fed == in.size() && z.avail_out != 0))
            break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool saveModelFile(const std::string& path, const std::string& header, const std::string& json)
{
    std::vector<uint8_t> envelope;
    if (!sealPayload(json, envelope) || envelope.size() > (size_t)INT32_MAX) {
        std::fprintf(stderr, "Failed to encode model data\n");
        return false;
    }
    std::string text = header;
    if (!text.empty() && text.back() != '\n')
        text.push_back('\n');
    text += base64Encode(envelope.data(), (int32_t)envelope.size(), false);

    PendingOutput out;
    if (out.open(path) != 0) {
        std::fprintf(stderr, "Failed to create model file %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno));
        return false;
    }
    int fd = out.releaseFd();
    bool ok = writeAll(fd, text);
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && out.commit() != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        std::fprintf(stderr, "Failed to write to model file %s: %s\n", redactSecrets(path).c_str(), std::strerror(code));
        return false;
    }
    return true;
}

bool loadModelFile(const std::string& path, std::string& header, std::string& json)
{
    std::string text, why;
    bool read = readWholeFile(path, text, kModelFileLimit, why) == WholeFileRead::kRead;
    if (!read && why.empty() && errno == ENOTDIR)
        read = readArchiveMember(path, text);
    if (!read) {
        std::fprintf(stderr, "Failed to load model file %s: %s\n", redactSecrets(path).c_str(),
                     wholeFileFailure(why).c_str());
        return false;
    }
    size_t at = 0;
    while (at < text.size() && text[at] == '#') {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        header.append(text, at, end - at);
        at = end;
    }
    // Decoded in place: the bytes never overtake the text they come from.
    uint8_t* body = reinterpret_cast<uint8_t*>(text.data()) + at;
    size_t bodyLength = text.size() - at;
    size_t n = bodyLength <= (size_t)INT32_MAX ? base64DecodeBytes(body, bodyLength, body) : 0;
    // Nothing decoded leaves the text untouched: the raw envelope.
    bool ok = openPayload(body, n > 0 ? n : bodyLength, json);
    if (!ok)
        std::fprintf(stderr, "Failed to decode model data\n");
    return ok;
}
