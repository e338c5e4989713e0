/*
 * Answers the same questions about a read from either a decoded Read or a raw BAM record. Most
 * accessors pass a field through; fragmentExtent is built on them and so serves both, and both
 * take their clip lengths from softClipLengths. The raw variant works out the alignment end at
 * construction and unpacks the bases on first use. Neither owns its source, which must outlive it.
 */
#include "readdata/filters/ReadLite.h"

#include "readdata/reads/Read.h"

#include <algorithm>

using namespace variant;

ReadLite::~ReadLite() = default;

ReadLite::Extent ReadLite::fragmentExtent()
{
    const uint16_t f = flag();
    if (!(f & 0x1))
        return {position(), end()};
    // Mates of a pair can agree on the span: a forward read at 100 with insert size 250 gives
    // {100, 350}, and its reverse mate ending at 350 takes 100 from matePosition.
    if (f & 0x10)
        return {(uint32_t)matePosition(), end()};
    return {position(), (uint32_t)((int64_t)position() + insertSize())};
}

// "5H3S90M2S" gives front 3 and back 2. A CIGAR of clips alone, such as "10S", is counted from
// both ends: front 10 and back 10.
void softClipLengths(const uint8_t* cigar, uint32_t count, int32_t& front, int32_t& back)
{
    front = back = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = bam1_cigar_word(cigar, i);
        if ((w & 0xf) == BAM_CHARD_CLIP)
            continue;
        if ((w & 0xf) != BAM_CSOFT_CLIP)
            break;
        front += (int32_t)(w >> 4);
    }
    // The test comes before the decrement, so the unsigned index runs from count - 1 to 0 and a
    // count of 0 does nothing.
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t w = bam1_cigar_word(cigar, i);
        if ((w & 0xf) == BAM_CHARD_CLIP)
            continue;
        if ((w & 0xf) != BAM_CSOFT_CLIP)
            break;
        back += (int32_t)(w >> 4);
    }
}

const char* ReadLiteOnRead::name() { return read_.qname; }
const char* ReadLiteOnRead::contigName() { return read_.contigName(); }
const char* ReadLiteOnRead::mateContigName() { return read_.mateContigName(); }
int32_t ReadLiteOnRead::length() { return read_.len; }
uint16_t ReadLiteOnRead::flag() { return read_.flag; }
const uint8_t* ReadLiteOnRead::bases() { return read_.getBases(); }
uint32_t ReadLiteOnRead::position() { return read_.pos; }
uint32_t ReadLiteOnRead::end() { return read_.end; }
int32_t ReadLiteOnRead::matePosition() { return read_.mpos; }
int32_t ReadLiteOnRead::insertSize() { return read_.isize; }
void ReadLiteOnRead::softClips(int32_t& front, int32_t& back)
{
    softClipLengths(read_.cigar, read_.n_cigar_op, front, back);
}

ReadLiteOnBam::ReadLiteOnBam(const std::vector<Contig>* contigs, const bam1_t* record)
    : contigs_(contigs), record_(record), end_(bam1_end(record))
{
}

const char* ReadLiteOnBam::contigAt(int32_t index) const
{
    // BAM uses -1 for "no contig"; that and an index past the list give null.
    if (!contigs_ || index < 0 || (size_t)index >= contigs_->size())
        return nullptr;
    return (*contigs_)[(size_t)index].name;
}

const char* ReadLiteOnBam::name() { return bam1_qname(record_); }
const char* ReadLiteOnBam::contigName() { return contigAt(record_->core.tid); }
const char* ReadLiteOnBam::mateContigName() { return contigAt(record_->core.mtid); }
int32_t ReadLiteOnBam::length() { return record_->core.l_seq; }
uint16_t ReadLiteOnBam::flag() { return record_->core.flag; }
const uint8_t* ReadLiteOnBam::bases()
{
    // A separate flag lets a record without sequence count as decoded too. The buffer is sized
    // only once, so the returned pointer stays valid while this object lives.
    if (!decoded_) {
        bases_.resize((size_t)std::max(record_->core.l_seq, 0));
        bam1_seq_unpack(bases_.size(), bam1_seq(record_), bases_.data(), false);
        decoded_ = true;
    }
    return (const uint8_t*)bases_.data();
}
uint32_t ReadLiteOnBam::position() { return (uint32_t)record_->core.pos; }
uint32_t ReadLiteOnBam::end() { return end_; }
int32_t ReadLiteOnBam::matePosition() { return record_->core.mpos; }
int32_t ReadLiteOnBam::insertSize() { return record_->core.isize; }
void ReadLiteOnBam::softClips(int32_t& front, int32_t& back)
{
    softClipLengths(bam1_cigar(record_), record_->core.n_cigar_op, front, back);
}
