/*
 * Holds a candidate new alignment beside a Read and turns it into a BAM record on request. The
 * cigar is filled by takeReadCigar or setCigar, finalizeUpdate decides whether it counts as a
 * change and settles newStart, and computeMdNm derives md and nm from both. It has to run before
 * toRecord, which copies nm into the record. The built record is cached, so later changes to the
 * cigar or start do not reach it until finalizeUpdate discards it or toRecord releases it.
 */
#include "algo/realign/AlignedRead.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using variant::bam1_t;

namespace {

bool isClipOrPad(CigarOperator op) { return op == CigarOperator::S || op == CigarOperator::H || op == CigarOperator::P; }

// The read's leading, respectively trailing, run of S, H and P elements.
size_t leadingClipElements(const Read& r)
{
    size_t i = 0;
    while (i < r.n_cigar_op && isClipOrPad(Cigar::getOp(r.cigarWord((uint32_t)i))))
        ++i;
    return i;
}

size_t trailingClipElements(const Read& r, size_t lead)
{
    size_t i = r.n_cigar_op;
    // Stopping at lead keeps a cigar made only of clips from being counted twice: a lone 5S gives
    // lead 1 and trail 0.
    while (i > lead && isClipOrPad(Cigar::getOp(r.cigarWord((uint32_t)(i - 1)))))
        --i;
    return r.n_cigar_op - i;
}

// Replaces the record's data with name, cigar, the old bases, qualities and tags.
bool replaceCigar(bam1_t* b, const Cigar& cigar)
{
    const size_t nameLength = b->core.l_read_name;
    const size_t oldCigarBytes = 4 * (size_t)b->core.n_cigar_op;
    const size_t tail = (size_t)b->data_len - nameLength - oldCigarBytes;
    const size_t newCigarBytes = 4 * cigar.size();
    // The tail is copied out first, because a longer cigar would overwrite its start. With a
    // 10-byte name and a cigar growing from 1 to 3 elements, the tail moves from offset 14 to 22.
    std::vector<uint8_t> rest(b->data + nameLength + oldCigarBytes, b->data + b->data_len);
    if (!variant::bam1_reserve(b, nameLength + newCigarBytes + tail))
        return false;
    std::memcpy(b->data + nameLength, cigar.data(), newCigarBytes);
    if (tail)
        std::memcpy(b->data + nameLength + newCigarBytes, rest.data(), tail);
    b->core.n_cigar_op = (uint16_t)cigar.size();
    b->data_len = (int32_t)(nameLength + newCigarBytes + tail);
    return true;
}

}  // namespace

Cigar readCigar(const Read& read)
{
    Cigar c;
    for (uint32_t i = 0; i < read.n_cigar_op; ++i)
        c.pushBack(read.cigarWord(i));
    return c;
}

AlignedRead::AlignedRead(Read* r, int32_t leading, int32_t trailing)
    : read(r), leadingClip(leading), trailingClip(trailing), realignedMappingQual(r->qual)
{
}

// Only the record is freed; the Read is not.
AlignedRead::~AlignedRead() { variant::bam1_destroy(record); }

int32_t AlignedRead::start() const { return newStart == -1 ? (int32_t)read->pos : newStart; }

int32_t AlignedRead::unclippedLength() const { return read->len - leadingClip - trailingClip; }

// Keeps the elements between the outer clips: 5S90M5S gives 90M.
void AlignedRead::takeReadCigar()
{
    cigar.clear();
    for (size_t i = leadingClipElements(*read); i < read->n_cigar_op; ++i) {
        uint32_t e = read->cigarWord((uint32_t)i);
        if (isClipOrPad(Cigar::getOp(e)))
            break;
        cigar.pushBack(e);
    }
}

// The core must come without clips, since the read's own are put back around it: for a read of
// 5S90M5S, a core of 40M2D50M becomes 5S40M2D50M5S.
void AlignedRead::setCigar(const Cigar& core)
{
    if (leadingClip == 0 && trailingClip == 0) {
        cigar = core;
        return;
    }
    const size_t lead = leadingClipElements(*read), trail = trailingClipElements(*read, lead);
    Cigar c;
    for (size_t i = 0; i < lead; ++i)
        c.pushBack(read->cigarWord((uint32_t)i));
    for (uint32_t e : core)
        c.pushBack(e);
    for (size_t i = read->n_cigar_op - trail; i < read->n_cigar_op; ++i)
        c.pushBack(read->cigarWord((uint32_t)i));
    cigar = std::move(c);
}

bool AlignedRead::finalizeUpdate(int32_t maxMove)
{
    // A record built earlier describes the former alignment. Pointers that toRecord handed out
    // without release are invalid from here on.
    variant::bam1_destroy(record);
    record = nullptr;
    if (cigar.empty() || cigar == readCigar(*read))
        return false;
    // The limit is inclusive: with maxMove 200 and a read at 1000, starts 800 to 1200 pass. A
    // false answer leaves cigar and newStart as they are, so the caller must act on it.
    if (newStart != -1)
        return std::llabs((long long)newStart - (long long)read->pos) <= maxMove;
    newStart = (int32_t)read->pos;
    return true;
}

void AlignedRead::computeMdNm(const std::string& window, int32_t left)
{
    const uint8_t* bases = read->getBases();
    md.clear();
    // Index into the window, whose first base lies at reference position left: start 105 with left
    // 100 begins at 5. It can be negative or run past the end, hence the bounds checks below.
    int64_t wi = (int64_t)start() - left;
    int64_t ri = 0;
    int64_t run = 0, mismatches = 0, edits = 0;
    const int64_t winLen = (int64_t)window.size();
    auto flushRun = [&] {
        // Written even when zero, so that neighbouring mismatches stay apart, as in 2T0C1.
        md += std::to_string(run);
        run = 0;
    };
    for (size_t k = 0; k < cigar.size(); ++k) {
        const CigarOperator op = Cigar::getOp(cigar[k]);
        const int64_t len = Cigar::getLen(cigar[k]);
        switch (op) {
        case CigarOperator::M:
        case CigarOperator::EQ:
        case CigarOperator::X:
            for (int64_t j = 0; j < len; ++j, ++wi, ++ri) {
                const uint8_t b = ri < read->len ? bases[ri] : 'N';
                if (wi >= 0 && wi < winLen) {
                    // Read bases ACGT against window ACTT give md 2T1 and one mismatch.
                    if (b == (uint8_t)window[(size_t)wi]) {
                        ++run;
                    } else {
                        flushRun();
                        md += window[(size_t)wi];
                        ++mismatches;
                    }
                } else if (b != 'N') {
                    flushRun();
                    md += 'N';
                } else {
                    ++run;
                }
            }
            break;
        case CigarOperator::D:
            // A deletion that is the first or last element adds nothing to md or nm, but still
            // moves the window index.
            if (k != 0 && k + 1 != cigar.size()) {
                flushRun();
                md += '^';
                for (int64_t j = 0; j < len; ++j)
                    md += wi + j >= 0 && wi + j < winLen ? window[(size_t)(wi + j)] : 'N';
                edits += len;
            }
            wi += len;
            break;
        case CigarOperator::N:
            wi += len;
            break;
        // Inserted bases count in nm but neither show in md nor end the run: 3M1I2M with all bases
        // matching gives md 5 and nm 1.
        case CigarOperator::I:
            edits += len;
            ri += len;
            break;
        case CigarOperator::S:
            ri += len;
            break;
        default:
            break;
        }
    }
    flushRun();
    nm = (int32_t)(mismatches + edits);
}

// With release the caller owns the record and a later call builds a new one; without it this
// object keeps ownership. An empty cigar yields the read's record unchanged.
bam1_t* AlignedRead::toRecord(bool release)
{
    if (!record) {
        bam1_t* b = variant::bam1_init();
        if (!b || !read->toBam(b)) {
            variant::bam1_destroy(b);
            throw RuntimeError(formatError("Realigner: out of memory for read %s\n", read->qname));
        }
        if (!cigar.empty()) {
            const std::string oldCigar = cigarToString(read->cigar, read->n_cigar_op);
            const int32_t oldStart = (int32_t)read->pos;
            const int32_t pos = start();
            b->core.pos = pos;
            b->core.qual = (uint8_t)realignedMappingQual;
            bool ok = replaceCigar(b, cigar);
            const uint32_t end = (uint32_t)pos + (uint32_t)cigar.getReferenceLength();
            // An alignment covering no reference base is treated as one base long. Otherwise
            // position 100 with 40M2D50M ends at 192. The bin depends on both ends, so it is
            // recomputed too.
            b->cached_end = cigar.getReferenceLength() > 0 ? end : (uint32_t)pos + 1;
            b->core.bin = (uint16_t)variant::reg2bin((uint32_t)pos, std::max(end, (uint32_t)pos + 1));
            ok = ok && variant::bam1_aux_set(b, "OC", 'Z', (int32_t)oldCigar.size() + 1, oldCigar.c_str());
            if (ok && pos != oldStart) {
                // Positions are 0-based in the record, but this tag holds the old start 1-based:
                // 99 is written as 100.
                int32_t op = oldStart + 1;
                ok = variant::bam1_aux_set(b, "OP", 'i', 4, &op);
            }
            // The old MD text describes the former alignment, so it is dropped.
            if (uint8_t* t = variant::bam1_aux_find(b, "MD"))
                variant::bam1_aux_remove(b, t);
            if (ok && variant::bam1_aux_find(b, "NM")) {
                if (nm < 256) {
                    uint8_t v = (uint8_t)nm;
                    ok = variant::bam1_aux_set(b, "NM", 'C', 1, &v);
                } else {
                    ok = variant::bam1_aux_set(b, "NM", 'i', 4, &nm);
                }
            }
            // The steps above share one flag, so a failure in any of them frees b here, before
            // record could point to it.
            if (!ok) {
                variant::bam1_destroy(b);
                throw RuntimeError(formatError("Realigner: out of memory for read %s\n", read->qname));
            }
        }
        record = b;
    }
    bam1_t* out = record;
    if (release)
        record = nullptr;
    return out;
}

std::string AlignedRead::debugLine()
{
    char head[160];
    snprintf(head, sizeof head, "ns=%d mismatchScore=%lld alignedScore=%lld realignedMappingQual=%d\t", start() + 1,
             (long long)mismatchScore, (long long)alignedScore, realignedMappingQual);
    std::string s = head;
    s += read->qname;
    s += '\t';
    s.append((const char*)read->getBases(), (size_t)read->len);
    s += '\t';
    const uint8_t* q = read->getQuals();
    // A first quality byte of 0xff marks a read without stored qualities, which prints as all
    // stars.
    for (int32_t i = 0; i < read->len; ++i)
        s += q[0] == 0xff ? '*' : (char)(q[i] + 33);
    s += '\t';
    s += cigar.empty() ? cigarToString(read->cigar, read->n_cigar_op) : cigar.toString();
    s += '\n';
    return s;
}
