#include "readdata/cram/OpenAlignment.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

// The magic plus the rest of the file definition: 26 bytes.
bool isCramFile(const std::string& path)
{
    std::unique_ptr<IOHandle> h(IOHandle::create(path.c_str(), "r"));
    if (!h)
        return false;
    char head[26];
    const ssize_t got = h->readUpTo(head, sizeof head);
    (void)h->close();
    return got == (ssize_t)sizeof head && std::memcmp(head, "CRAM", 4) == 0;
}

// What a path that is no BAM is, in words, or empty: checked before the
// index, so that a reference, an empty file or a directory named by -i is
// called what it is rather than a BAM without an index.
std::string notAlignmentFile(const std::string& path)
{
    if (!IOHandle::isRemote(path.c_str())) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return "is a directory";
    }
    std::unique_ptr<IOHandle> h(IOHandle::create(path.c_str(), "r"));
    if (!h)
        return {};   // the opening of the handle names the reason
    char head[4];
    ssize_t n = h->readUpTo(head, sizeof head);
    if (n < 0)
        return {};
    if (n == 0)
        return "is empty";
    if (head[0] == '>')
        return "is a FASTA file, not a BAM or CRAM file";
    // A BAM is a gzip-compatible stream; what it holds is the header
    // reader's to judge.
    if (n < 2 || (uint8_t)head[0] != 0x1f || (uint8_t)head[1] != 0x8b)
        return "is not a BAM or CRAM file";
    // A compressed VCF or table is gzip too: a BAM's content starts "BAM\1".
    std::unique_ptr<IOHandle> raw(IOHandle::create(path.c_str(), "r"));
    if (!raw)
        return {};
    GzipHandle content(raw.release(), -1);
    char magic[16];
    const ssize_t m = content.readUpTo(magic, sizeof magic);
    if (m < 4)
        return {};   // the header reader says what is wrong
    if (std::memcmp(magic, "BAM\1", 4) == 0)
        return {};
    if (m >= 16 && std::memcmp(magic, "##fileformat=VCF", 16) == 0)
        return "is a VCF file, not a BAM or CRAM file";
    return "is not a BAM or CRAM file";
}

}  // namespace

BAMHandle* openBAMHandle(const std::string& path, FAHandle* reference, bool loadIndex)
{
    if (isCramFile(path)) {
        std::unique_ptr<CRAMImpl> h(new CRAMImpl(path));
        h->open("r");
        if (loadIndex && !reference)
            throw InvalidArgument(formatError("cram input needs reference (-r) to read %s", path.c_str()));
        h->setReference(reference);
        if (loadIndex)
            h->setIndex(CramIndex::load(path, nullptr, "0"));
        return h.release();
    }
    if (loadIndex) {
        const std::string kind = notAlignmentFile(path);
        if (!kind.empty())
            throw InvalidArgument(formatError("Input file %s %s\n", path.c_str(), kind.c_str()));
    }
    std::unique_ptr<BAMImpl> h(new BAMImpl(path));
    h->open("r");
    if (loadIndex) {
        std::unique_ptr<BamIndex> index(new BamIndex(path, "0"));
        index->loadOrBuild(path);
        index->print(stderr);
        h->setIndex(index.release());
    }
    return h.release();
}

void releaseReferenceCache(FAHandle* reference) { CramRef::unregister(reference); }
