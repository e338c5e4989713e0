/*
 * Limits a BAM handle to one run of a file by checking the offset before each read. cloneRange
 * gives a further handle its stream and header first and then calls setRange, whose seek needs
 * that stream.
 */
#include "readdata/streams/BamChunkImpl.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <memory>

BamChunkImpl::BamChunkImpl(const std::string& p) : BAMImpl(p) {}

BamChunkImpl::~BamChunkImpl() = default;

int BamChunkImpl::bam_read1(variant::bam1_t*& b)
{
    // An end of -1 becomes the largest unsigned value here, so only the end of the file stops such
    // a run.
    if (tell() >= (uint64_t)end)
        return 0;
    int r = BAMImpl::bam_read1(b);
    // A run that promises more than the file holds is a cut file, not an end.
    if (r == 0 && end != -1 && end != kWholeFileEnd && tell() < (uint64_t)end)
        return setError(64, "corrupted or truncated");
    return r;
}

void BamChunkImpl::setRange(int64_t b, int64_t e)
{
    begin = b;
    end = e;
    if (seek((uint64_t)b) < 0)
        throw RuntimeError(formatError("Failed to read %s: %s\n", path.c_str(), "corrupted or truncated"));
}

BamChunkImpl* BamChunkImpl::cloneRange(int64_t b, int64_t e)
{
    if (!isOpen())
        return nullptr;
    // The unique_ptr frees the clone if a later step throws.
    std::unique_ptr<BamChunkImpl> c(new BamChunkImpl(path));
    cloneStreamInto(c.get());
    c->setHeader(header);
    c->setRange(b, e);
    return c.release();
}

BamChunkImpl* openBamChunk(const std::string& path)
{
    std::unique_ptr<BamChunkImpl> h(new BamChunkImpl(path));
    h->open("r");
    if (h->readHeader() < 0)
        throw RuntimeError(formatError("Failed to read %s: %s\n", path.c_str(), h->strerror()));
    return h.release();
}
