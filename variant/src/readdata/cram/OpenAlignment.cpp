#include "readdata/cram/OpenAlignment.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/io/IOHandle.h"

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
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = h->read(head + got, sizeof head - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    (void)h->close();
    return got == sizeof head && std::memcmp(head, "CRAM", 4) == 0;
}

}  // namespace

BAMHandle* openBAMHandle(const std::string& path, FAHandle* reference, bool loadIndex)
{
    if (isCramFile(path)) {
        std::unique_ptr<CRAMImpl> h(new CRAMImpl(path));
        h->open("r");
        if (loadIndex && !reference)
            throw InvalidArgument(lookupErrorFormat("cram input needs reference"));
        h->setReference(reference);
        if (loadIndex)
            h->setIndex(CramIndex::load(path, nullptr, "0"));
        return h.release();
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
