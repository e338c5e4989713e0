// The family observation routines: consensus maps, per-read records, mate
// pairing and the hand-off to the model context or the allele counts.
#include "algo/umi/FamilyObs.h"

#include "algo/umi/LocusStat.h"
#include "base/BaseCodes.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/IntervalList.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace UMI_MODEL {

namespace {

int signOf(int v) { return (v > 0) - (v < 0); }

// Saturates instead of wrapping: an indel of length 200 is kept as 127 and does not turn negative.
int8_t clampCode(int v) { return (int8_t)std::clamp(v, -128, 127); }

// Only the presence of the variable counts, so a value of 0 turns the flag on just like 1.
bool envFlag(const char* name) { return std::getenv(name) != nullptr; }

// Text that does not start with a number gives 0 from atoi, not the fallback, so calc_overlap=yes
// switches the overlap handling off.
int envInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// Each routine keeps its own copy, as the consensus and training paths may
// be configured apart.
bool baseCalcOverlap()
{
    // Read once, on the first call; a later change of the environment has no effect in this
    // process.
    static const bool on = envInt("calc_overlap", 1) != 0;
    return on;
}

bool indelCalcOverlap()
{
    static const bool on = envInt("calc_overlap", 1) != 0;
    return on;
}

bool skipCoordEnd()
{
    static const bool on = envFlag("skip_coord_end");
    return on;
}

bool debugBibd()
{
    static const bool on = envFlag("debug_bibd");
    return on;
}

// What one read shows at one consensus index. offset is the index of the base in the read and also
// selects its vector in the read's model row; code is 0 to 3 in a set record.
struct BaseRecord {
    int32_t offset;   // -1 unset
    uint8_t code;
    uint8_t qual;
};

// What one read shows at one consensus index: length 0 is agreement, positive means extra read
// bases, negative means missing ones. Agreement is an observation too, so offset and not length
// tells whether the record is set.
struct IndelRecord {
    int32_t offset;   // -1 unset
    int32_t length;
};

// Scratch of one routine on one thread, kept between families so that a
// family allocates only when it is larger than every earlier one.
struct FamilyObsTable {
    int32_t tid = -1;
    int32_t npos = 0;
    std::vector<std::vector<bq_t>> simplex;
    std::vector<std::vector<dbq_t>> duplex;
    bool hasSimplex = false;
    bool hasDuplex = false;
    const int64_t* refPos = nullptr;

    // Consensus maps over window positions (one more for an insertion at
    // the window end) and consensus indexes.
    std::vector<int32_t> winToCons;
    // The consensus insertion in front of window position w: its length, and in insFirst the
    // consensus index of its first base. winToCons[w] already lies behind the insertion.
    std::vector<int32_t> insLength;
    std::vector<int32_t> insFirst;
    // Set only at the first position of a consensus deletion; its other positions keep 0.
    std::vector<int32_t> delLength;
    // Reference position of each consensus base, -1 for inserted and soft-clipped ones.
    std::vector<int64_t> consToRef;
    // Two sets, so that the first read of a pair can wait while its mate is filled in.
    std::vector<BaseRecord> baseRecords[2];
    std::vector<IndelRecord> indelRecords[2];

    // Starts a family. The clearing is bounded by the npos of the previous family, so it has to
    // run before npos is replaced. Cleared lists keep their memory.
    void begin(int32_t contig, int n)
    {
        for (int32_t i = 0; i < std::min<int32_t>(npos, (int32_t)simplex.size()); ++i)
            simplex[(size_t)i].clear();
        for (int32_t i = 0; i < std::min<int32_t>(npos, (int32_t)duplex.size()); ++i)
            duplex[(size_t)i].clear();
        tid = contig;
        npos = n;
        hasSimplex = hasDuplex = false;
        refPos = nullptr;
    }

    // Provides one list per position; begin must have set npos. The outer vector only grows,
    // because shrinking it would free the memory of the lists.
    void openSimplex()
    {
        if (!hasSimplex && simplex.size() < (size_t)npos)
            simplex.resize((size_t)npos);
        hasSimplex = true;
    }

    void openDuplex()
    {
        if (!hasDuplex && duplex.size() < (size_t)npos)
            duplex.resize((size_t)npos);
        hasDuplex = true;
    }

    void addSimplex(int i, bq_t o)
    {
        openSimplex();
        std::vector<bq_t>& list = simplex[(size_t)i];
        // A list used for the first time gets room for 16 entries, which spares the small early
        // reallocations.
        if (list.capacity() == 0)
            list.reserve(16);
        list.push_back(o);
    }

    void addDuplex(int i, dbq_t o)
    {
        openDuplex();
        std::vector<dbq_t>& list = duplex[(size_t)i];
        if (list.capacity() == 0)
            list.reserve(16);
        list.push_back(o);
    }
};

// One walk of the consensus CIGAR from (start, 0).
void buildMaps(FamilyObsTable& t, int64_t start, int64_t end, int n, const std::vector<uint32_t>& cigar)
{
    // An end before the start counts as an empty window, which still has the one slot for its end.
    const int64_t width = std::max<int64_t>(end - start, 0);
    t.winToCons.assign((size_t)width + 1, 0);
    t.insLength.assign((size_t)width + 1, 0);
    t.insFirst.assign((size_t)width + 1, 0);
    t.delLength.assign((size_t)width + 1, 0);
    t.consToRef.assign((size_t)std::max(n, 0), -1);
    t.refPos = t.consToRef.data();
    int64_t r = start;
    int32_t c = 0;
    for (uint32_t word : cigar) {
        const uint32_t op = word & 0xf, k = word >> 4;
        switch (op) {
        case variant::BAM_CINS:
            // r == end is accepted here, unlike below: an insertion behind the last window
            // position goes into the extra slot.
            if (r >= start && r <= end) {
                t.insLength[(size_t)(r - start)] = (int32_t)k;
                t.insFirst[(size_t)(r - start)] = c;
            }
            c += (int32_t)k;
            break;
        case variant::BAM_CMATCH: case variant::BAM_CEQUAL: case variant::BAM_CDIFF:
        case variant::BAM_CSOFT_CLIP:
            // The consensus is laid out from the window start, so a soft clip uses up reference
            // positions just like a match.
            for (uint32_t j = 0; j < k; ++j, ++r, ++c) {
                if (r >= start && r < end)
                    t.winToCons[(size_t)(r - start)] = c;
                if (op != variant::BAM_CSOFT_CLIP && c < n)
                    t.consToRef[(size_t)c] = r;
            }
            break;
        case variant::BAM_CDEL: case variant::BAM_CREF_SKIP:
            if (op == variant::BAM_CDEL && r >= start && r < end)
                t.delLength[(size_t)(r - start)] = (int32_t)k;
            // Deleted positions map to the next consensus base. With start 100 and 3M2D4M, window
            // positions 3, 4 and 5 all give index 3, and delLength[3] is 2.
            for (uint32_t j = 0; j < k; ++j, ++r)
                if (r >= start && r < end)
                    t.winToCons[(size_t)(r - start)] = c;
            break;
        default:
            break;
        }
    }
}

// Only the first two reads are compared. When they match, the callers take the whole array as
// neighbouring pairs, so mates must stand next to each other throughout.
bool firstTwoShareName(const ReadArray& reads)
{
    return reads.size() >= 2 && reads[0]->qname && reads[1]->qname && std::strcmp(reads[0]->qname, reads[1]->qname) == 0;
}

// Null tells the caller that this read has no model values and has to be handled as an
// observation; rows may be shorter than the read list.
const double* rowsOf(const ReadRows* rows, size_t r) { return rows && r < rows->size() ? (*rows)[r] : nullptr; }

// Likelihoods build up as products over the reads, so the vectors need their starting values
// before the first call; a 0 would stay 0.
void multiplyInto(double* values, const double* row, int dim)
{
    for (int s = 0; s < dim; ++s)
        values[s] *= row[s];
}

// This is the stride of likelihoods, counts and rows, so the buffers of the caller must be laid
// out with the same dimension.
int modelDim(const RepAwareErrorModel& ctx) { return ctx.em ? ctx.em->dim : ctx.dim; }

// The hand-off of step 4 of both routines: to the allele counts, or into
// the likelihood vectors (starting at vector first).
void finishFamily(const RepAwareErrorModel& ctx, FamilyObsTable& t, double* likelihoods, int dim, int first,
                  LocusAlleleCount* alleleCount, bool isBase)
{
    // With an allele count the lists go there and applyAllObs is not run.
    if (alleleCount) {
        // The duplex strand comparison needs one list per position even
        // when a strand recorded nothing.
        t.openSimplex();
        alleleCount->collectFamily(t.tid, t.npos, t.refPos, t.simplex, isBase, dim);
        if (t.hasDuplex)
            alleleCount->collectFamily(t.tid, t.npos, t.refPos, t.duplex, isBase, dim);
        return;
    }
    // When model rows covered all the reads no list was opened, and the likelihoods already hold
    // their factors.
    if (!likelihoods || (!t.hasSimplex && !t.hasDuplex))
        return;
    for (int i = 0; i < t.npos; ++i)
        ctx.applyAllObs(t.hasSimplex ? &t.simplex[(size_t)i] : nullptr, t.hasDuplex ? &t.duplex[(size_t)i] : nullptr,
                        i, likelihoods + (size_t)(i + first) * (size_t)dim);
}

// ---- bases ----

struct BaseJob {
    // Turns the filled records of one family into counts, likelihood factors and observations. It
    // only borrows the context, table and buffers, so it must not outlive the call that built it.
    const RepAwareErrorModel& ctx;
    FamilyObsTable& t;
    int minBaseQual;
    const ReadRows* rows;
    double* likelihoods;
    int32_t* counts;
    int dim;
    int n;

    void count(int i, int code) const
    {
        // A code beyond the dimension would land among the counters of the next position.
        if (counts && code < dim)
            counts[(size_t)i * (size_t)dim + (size_t)code] += 1;
    }

    void lone(int i, const BaseRecord& rec, size_t read) const
    {
        // A model row is multiplied in at once and the base stays out of the lists, or it would
        // count twice. The quality limit applies only to bases without a row.
        if (const double* row = rowsOf(rows, read)) {
            count(i, rec.code);
            if (likelihoods)
                multiplyInto(likelihoods + (size_t)i * (size_t)dim, row + (size_t)rec.offset * (size_t)dim, dim);
        } else if (rec.qual >= minBaseQual) {
            t.addSimplex(i, bq_t{(int8_t)rec.code, rec.qual});
            count(i, rec.code);
        }
    }

    void emitLone(const std::vector<BaseRecord>& recs, size_t read) const
    {
        for (int i = 0; i < n; ++i)
            if (recs[(size_t)i].offset >= 0)
                lone(i, recs[(size_t)i], read);
    }

    void emitPair(const std::vector<BaseRecord>& a, size_t readA, const std::vector<BaseRecord>& b, size_t readB) const
    {
        for (int i = 0; i < n; ++i) {
            const BaseRecord& x = a[(size_t)i];
            const BaseRecord& y = b[(size_t)i];
            // Both mates show this index, so they form one joint observation. Neither the model
            // rows nor the minimum quality is consulted for it, while an index seen by one mate
            // alone goes through lone.
            if (x.offset >= 0 && y.offset >= 0) {
                t.addDuplex(i, dbq_t{(int8_t)x.code, x.qual, (int8_t)y.code, y.qual});
                count(i, x.code);
                count(i, y.code);
            } else if (x.offset >= 0) {
                lone(i, x, readA);
            } else if (y.offset >= 0) {
                lone(i, y, readB);
            }
        }
    }
};

// Stores one read base under its consensus index. The caller has to make sure that p lies in the
// window and offset in the read. A base with a code above 3 leaves the slot as it was.
void recordBase(std::vector<BaseRecord>& recs, const FamilyObsTable& t, int64_t start, int n, int64_t p,
                int32_t offset, const uint8_t* bases, const uint8_t* quals)
{
    const uint8_t code = upperBaseCode[bases[offset]];
    if (code > 3)
        return;
    const int32_t c = t.winToCons[(size_t)(p - start)];
    if (c < n)
        recs[(size_t)c] = BaseRecord{offset, code, quals[offset]};
}

void fillBaseRecords(std::vector<BaseRecord>& recs, const FamilyObsTable& t, Read* read,
                     const std::pair<int32_t, int32_t>* clip, int64_t start, int64_t end, int n,
                     const std::vector<uint8_t>& events, bool forTraining)
{
    // All n slots are reset even if nothing can be recorded, because the emit loops read every one
    // of them.
    recs.assign((size_t)n, BaseRecord{-1, 0, 0});
    if (read->len <= 0 || end <= start)
        return;
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    CigarWalk w;
    // The cap keeps an end beyond 32 bits from wrapping to a small position.
    read->initCigarWalk(w, read->pos, (uint32_t)std::min<int64_t>(end, UINT32_MAX), KIND_MATCH | KIND_INS);
    while (read->nextCigarBlock(w)) {
        if (w.kind == KIND_MATCH) {
            for (uint32_t p = w.blockRefStart; p < w.refPos; ++p) {
                const int32_t q = (int32_t)(w.blockQueryStart + (p - w.blockRefStart));
                // A position deleted in the consensus shares its index with the base behind the
                // deletion, so recording it would put the wrong base into that slot.
                if (p < start || p >= end || q >= read->len || events[(size_t)(p - start)] == EVENT_DELETED)
                    continue;
                recordBase(recs, t, start, n, p, q, bases, quals);
            }
        } else if (w.kind == KIND_INS) {
            const int64_t p = w.blockRefStart;
            const int32_t k = (int32_t)(w.queryPos - w.blockQueryStart);
            // Inserted bases are matched one to one, and only with a consensus insertion of the
            // same length at the same place: 2 bases against 3 record nothing.
            if (p < start || p > end || t.insLength[(size_t)(p - start)] != k)
                continue;
            const int32_t first = t.insFirst[(size_t)(p - start)];
            for (int32_t j = 0; j < k; ++j) {
                const int32_t q = (int32_t)w.blockQueryStart + j;
                // A base past the stored ones gets code 4, which the next test drops before its
                // quality is read.
                const uint8_t code = q < read->len ? upperBaseCode[bases[q]] : 4;
                if (code <= 3 && first + j < n)
                    recs[(size_t)(first + j)] = BaseRecord{q, code, quals[q]};
            }
        }
    }
    if (forTraining || !clip)
        return;
    // Clipped bases lie on the reference line beside the alignment.
    auto clipped = [&](int64_t p, int32_t q) {
        if (p >= start && p < end && q >= 0 && q < read->len && events[(size_t)(p - start)] == EVENT_CLIPPED)
            recordBase(recs, t, start, n, p, q, bases, quals);
    };
    // With pos 100 and 3 clipped bases in front, read bases 0 to 2 fall on positions 97 to 99.
    for (int32_t j = 0; j < clip->first; ++j)
        clipped((int64_t)read->pos - clip->first + j, j);
    for (int32_t j = 0; j < clip->second; ++j)
        clipped((int64_t)read->end + j, read->len - clip->second + j);
}

// ---- indels ----

int indelMaxLength(const RepAwareErrorModel& ctx, int dim)
{
    // Without an indel model the longest length comes from the dimension: 12 values give 5.
    if (auto* indel = dynamic_cast<const IndelErrorModel*>(ctx.em))
        return indel->maxLength();
    return std::max(dim / 2 - 1, 0);
}

void setIfUnset(std::vector<IndelRecord>& recs, int32_t x, int32_t offset, int32_t length)
{
    if (recs[(size_t)x].offset < 0)
        recs[(size_t)x] = IndelRecord{offset, length};
}

// Adds up events that meet on one index: a 2-base insertion followed by a 1-base deletion there
// gives +1. The offset of the first event is kept.
void growOrSet(std::vector<IndelRecord>& recs, int32_t x, int32_t offset, int32_t length)
{
    if (recs[(size_t)x].offset < 0)
        recs[(size_t)x] = IndelRecord{offset, length};
    else
        recs[(size_t)x].length += length;
}

// Compares the blocks of one read with the consensus and records the differences by consensus
// index. When collecting, the consensus indels are ignored and the lengths are those of the read
// against the reference.
struct IndelWalk {
    const FamilyObsTable& t;
    std::vector<IndelRecord>& recs;
    int64_t start;
    int64_t end;
    int n;
    const std::vector<uint8_t>& events;
    bool collecting;   // raw read indels for the allele counts

    bool inConsensus(int32_t x) const { return x >= 0 && x < n; }
    // Valid only for p from start to end; there is no check here.
    int32_t consAt(int64_t p) const { return t.winToCons[(size_t)(p - start)]; }

    // Returns how many further positions of the block to skip.
    uint32_t aligned(int64_t p, int32_t q, int64_t readInsertionAt) const
    {
        if (p < start || p >= end)
            return 0;
        const int32_t x = consAt(p);
        if (!inConsensus(x))
            return 0;
        const size_t w = (size_t)(p - start);
        // Here and in the next branch only an unset slot is filled, as the read's own indel may
        // already be recorded at this index and must survive.
        if (collecting) {
            setIfUnset(recs, x, q, 0);
        } else if (p == readInsertionAt) {
            setIfUnset(recs, x, q, 0);
        } else if (const int32_t k = t.insLength[w]; k > 0) {
            // The read lacks the consensus insertion, and the loss is noted on the first inserted
            // base. For 3M2I4M from 100, position 103 maps to index 5 and the -2 goes to index 3.
            if (inConsensus(x - k))
                recs[(size_t)(x - k)] = IndelRecord{q, -k};
        } else if (const int32_t k2 = t.delLength[w]; k2 > 0) {
            // The read base after the deleted stretch carries this record:
            // it is skipped too, or it would count once more.
            recs[(size_t)x] = IndelRecord{q, k2};
            // The loop of the caller adds its own step: a 2-base deletion at 103 makes the walk go
            // on at 106, behind the base at 105.
            return (uint32_t)k2;
        } else if (events[w] == EVENT_ALIGNED) {
            if (recs[(size_t)x].offset < 0)
                recs[(size_t)x] = IndelRecord{q, 0};
            else
                recs[(size_t)x].length += 1;
        }
        return 0;
    }

    void inserted(int64_t p, int32_t q, int32_t k) const
    {
        if (p < start || p > end)
            return;
        const size_t w = (size_t)(p - start);
        if (collecting) {
            // winToCons holds 0 and no real index for the window end, so p == end is left out.
            if (p < end && inConsensus(consAt(p)))
                recs[(size_t)consAt(p)] = IndelRecord{q, k};
        } else if (const int32_t K = t.insLength[w]; K > 0) {
            // The shared bases agree and the difference goes to the index behind them. Against a
            // consensus insertion of 3, a read insertion of 1 records 0 at first and -2 at first +
            // 1.
            const int32_t first = t.insFirst[w], m = std::min(k, K);
            for (int32_t j = 0; j < m; ++j)
                if (inConsensus(first + j))
                    recs[(size_t)(first + j)] = IndelRecord{q + j, 0};
            if (k != K && inConsensus(first + m))
                recs[(size_t)(first + m)] = IndelRecord{q + m, k - K};
        } else if (p < end) {
            if (const int32_t D = t.delLength[w]; D > 0)
                k += D;
            if (inConsensus(consAt(p)))
                growOrSet(recs, consAt(p), q, k);
        }
    }

    void deleted(int64_t p, int32_t q, int32_t k) const
    {
        if (p < start || p >= end)
            return;
        const size_t w = (size_t)(p - start);
        const int32_t x = consAt(p);
        if (!inConsensus(x))
            return;
        if (collecting) {
            recs[(size_t)x] = IndelRecord{q, -k};
        } else if (const int32_t K = t.insLength[w]; K > 0) {
            // The read misses the k reference bases and also the K bases that the consensus
            // inserts.
            recs[(size_t)x] = IndelRecord{q, -k - K};
        } else if (const int32_t D = t.delLength[w]; D > 0) {
            // Equal deletions record nothing here; the next aligned base then notes the agreement.
            // A read deletion of 3 against a consensus deletion of 2 leaves -1.
            if (D != k)
                recs[(size_t)x] = IndelRecord{q, D - k};
        } else {
            growOrSet(recs, x, q, -k);
        }
    }
};

// Resets the slots and walks the read's CIGAR once, in order. The later blocks depend on what the
// earlier ones recorded, since slots are filled, kept or added to according to their state.
void fillIndelRecords(IndelWalk& walk, Read* read)
{
    walk.recs.assign((size_t)walk.n, IndelRecord{-1, 0});
    if (walk.end <= walk.start)
        return;
    int64_t readInsertionAt = -1;
    CigarWalk w;
    read->initCigarWalk(w, read->pos, (uint32_t)std::min<int64_t>(walk.end, UINT32_MAX),
                        KIND_MATCH | KIND_INS | KIND_DEL);
    while (read->nextCigarBlock(w)) {
        if (w.kind == KIND_MATCH) {
            // p can move twice per round, by the skip that aligned returns and by the loop's own
            // step.
            for (uint32_t p = w.blockRefStart; p < w.refPos; ++p)
                p += walk.aligned(p, (int32_t)(w.blockQueryStart + (p - w.blockRefStart)), readInsertionAt);
        } else if (w.kind == KIND_INS) {
            // Remembered for the match block that follows, whose first base would otherwise be
            // compared with the consensus insertion a second time.
            readInsertionAt = w.blockRefStart;
            walk.inserted(w.blockRefStart, (int32_t)w.blockQueryStart, (int32_t)(w.queryPos - w.blockQueryStart));
        } else if (w.kind == KIND_DEL) {
            // The cut parts are added back, so the length covers more than the span from
            // blockRefStart to refPos when the walk has cut the block.
            walk.deleted(w.blockRefStart, (int32_t)w.blockQueryStart,
                         (int32_t)(w.refPos - w.blockRefStart + w.leftCut + w.rightCut));
        }
    }
}

// A reverse family's reads end at its 5' end: a read ending short of (or
// past) the window end records that difference at the consensus end.
void applyEndRule(std::vector<IndelRecord>& recs, const Read* read, int32_t trailingClip, int64_t end, int n)
{
    // With the window end at 200, a read ending at 197 without a clip gives q = -3. For n = 100
    // the -3 goes to index 96, with offset len - 4.
    const int64_t q = (int64_t)read->end + trailingClip - end;
    if (q == 0)
        return;
    const int64_t x = q < 0 ? n + q - 1 : n - 1;
    const int64_t offset = q < 0 ? read->len - 1 + q : read->len - 1;
    // This replaces whatever the walk recorded at that index.
    if (x >= 0 && x < n)
        recs[(size_t)x] = IndelRecord{(int32_t)offset, (int32_t)std::clamp<int64_t>(q, INT32_MIN, INT32_MAX)};
}

// Prints name and CIGAR, one line per indel, then a line with '-' for set and '#' for unset slots.
// The marks so far indent each indel: three set slots with a -2 in the middle give "-DD" and then
// "---".
void printIndelPicture(const Read* read, const std::vector<IndelRecord>& recs)
{
    std::string text = read->qname ? read->qname : "";
    text += ' ';
    text += read->cigarString();
    text += '\n';
    std::string marks;
    for (const IndelRecord& rec : recs) {
        if (rec.length != 0) {
            text += marks;
            text.append((size_t)std::abs(rec.length), rec.length > 0 ? 'I' : 'D');
            text += '\n';
        }
        marks += rec.offset >= 0 ? '-' : '#';
    }
    text += marks;
    text += '\n';
    std::fputs(text.c_str(), stderr);
}

// The indel counterpart of the base job. Its likelihood and count vectors are shifted by one, so
// consensus index i uses vector i + 1.
struct IndelJob {
    const RepAwareErrorModel& ctx;
    FamilyObsTable& t;
    const ReadRows* rows;
    double* likelihoods;
    int32_t* counts;
    LocusAlleleCount* alleleCount;
    IndelHistogram* insertionHist;
    IndelHistogram* deletionHist;
    int dim;
    int L;
    int n;

    void count(int i, int v) const
    {
        // Slot L stands for agreement. With L = 5 and dim = 12, v = -2 counts in slot 3, and v = 9
        // is clamped to slot 11.
        if (counts)
            counts[(size_t)(i + 1) * (size_t)dim + (size_t)std::clamp(L + v, 0, dim - 1)] += 1;
    }

    void histogram(int v) const
    {
        // Agreement belongs to neither histogram, and either one may be null.
        IndelHistogram* h = v > 0 ? insertionHist : v < 0 ? deletionHist : nullptr;
        if (h)
            (*h)[std::abs(v)] += 1;
    }

    void lone(int i, const IndelRecord& rec, size_t read) const
    {
        const int v = rec.length;
        const double* row = rowsOf(rows, read);
        // A model row is used only where the read agrees with the consensus. An indel goes on to
        // the observation branch even if the read has a row.
        if (row && v == 0) {
            if (likelihoods)
                multiplyInto(likelihoods + (size_t)(i + 1) * (size_t)dim, row + (size_t)rec.offset * (size_t)dim,
                             dim);
            count(i, 0);
        } else if (ctx.getObsProb(signOf(v), std::abs(v), i)) {
            t.addSimplex(i, bq_t{clampCode(v), 0});
            count(i, v);
            histogram(v);
        } else if (alleleCount) {
            // Refused by getObsProb, the indel keeps only its direction, and only for the allele
            // counts; counts and histograms leave it out.
            t.addSimplex(i, bq_t{(int8_t)signOf(v), 0});
        }
    }

    void emitLone(const std::vector<IndelRecord>& recs, size_t read) const
    {
        for (int i = 0; i < n; ++i)
            if (recs[(size_t)i].offset >= 0)
                lone(i, recs[(size_t)i], read);
    }

    void emitPair(const std::vector<IndelRecord>& a, size_t readA, const std::vector<IndelRecord>& b,
                  size_t readB) const
    {
        for (int i = 0; i < n; ++i) {
            const IndelRecord& x = a[(size_t)i];
            const IndelRecord& y = b[(size_t)i];
            if (x.offset >= 0 && y.offset >= 0) {
                // The pair is accepted or refused as a whole: after a refusal the mates are not
                // tried one by one.
                if (ctx.getDuplexObsProb(signOf(x.length), std::abs(x.length), signOf(y.length), std::abs(y.length), i)) {
                    t.addDuplex(i, dbq_t{clampCode(x.length), 0, clampCode(y.length), 0});
                    count(i, x.length);
                    count(i, y.length);
                    histogram(x.length);
                    histogram(y.length);
                } else if (alleleCount) {
                    t.addDuplex(i, dbq_t{(int8_t)signOf(x.length), 0, (int8_t)signOf(y.length), 0});
                }
            } else if (x.offset >= 0) {
                lone(i, x, readA);
            } else if (y.offset >= 0) {
                lone(i, y, readB);
            }
        }
    }
};

// One table per routine and thread needs no lock, and the three routines cannot overwrite each
// other's lists. The contents last only until the next begin on the same thread.
FamilyObsTable& baseTable()
{
    static thread_local FamilyObsTable table;
    return table;
}

FamilyObsTable& indelTable()
{
    static thread_local FamilyObsTable table;
    return table;
}

FamilyObsTable& tallyTable()
{
    static thread_local FamilyObsTable table;
    return table;
}

}  // namespace

// Places the bases of each read on the consensus, emits them singly or per pair of mates, and
// hands the lists over at the end.
void accumBaseDatum(const RepAwareErrorModel& ctx, int minBaseQual, const ReadArray& reads, const ReadRows* rows,
                    const ReadClips& clips, int64_t start, int64_t end, int n, const std::vector<uint8_t>& events,
                    const std::vector<uint32_t>& cigar, const InsertionMap&, double* likelihoods, int32_t* counts,
                    LocusAlleleCount* alleleCount, bool forTraining)
{
    // events is indexed by window position without further checks, so a shorter one ends the call
    // before any output is touched.
    if (reads.empty() || n <= 0 || (int64_t)events.size() < end - start)
        return;
    FamilyObsTable& t = baseTable();
    t.begin(reads[0]->tid, n);
    buildMaps(t, start, end, n, cigar);
    const int dim = modelDim(ctx);
    const BaseJob job{ctx, t, minBaseQual, rows, likelihoods, counts, dim, n};
    const bool pairs = baseCalcOverlap() && firstTwoShareName(reads);
    for (size_t r = 0; r < reads.size(); ++r) {
        const bool second = pairs && (r & 1);
        std::vector<BaseRecord>& recs = t.baseRecords[second ? 1 : 0];
        fillBaseRecords(recs, t, reads[r], r < clips.size() ? &clips[r] : nullptr, start, end, n, events,
                        forTraining);
        // The first mate is held back until the second is filled in. Of 5 paired reads the last
        // has no mate and is emitted alone.
        if (second)
            job.emitPair(t.baseRecords[0], r - 1, recs, r);
        else if (!pairs || r + 1 == reads.size())
            job.emitLone(recs, r);
    }
    finishFamily(ctx, t, likelihoods, dim, 0, alleleCount, true);
}

// Same course as for bases, but with indel lengths relative to the consensus and with the end rule
// between filling and emitting.
void accumIndelDatum(const RepAwareErrorModel& ctx, const ReadArray& reads, const ReadRows* rows,
                     const ReadClips& clips, int64_t start, int64_t end, int n, const std::vector<uint8_t>& events,
                     const std::vector<uint32_t>& cigar, const InsertionMap&, double* likelihoods, int32_t* counts,
                     LocusAlleleCount* alleleCount, IndelHistogram* insertionHist, IndelHistogram* deletionHist,
                     bool forTraining)
{
    // Flag 0x4 is the SAM bit of an unmapped read; only the first read is tested for it.
    if (reads.empty() || (reads[0]->flag & 0x4) || n <= 0 || (int64_t)events.size() < end - start)
        return;
    FamilyObsTable& t = indelTable();
    t.begin(reads[0]->tid, n);
    buildMaps(t, start, end, n, cigar);
    const int dim = modelDim(ctx);
    const IndelJob job{ctx, t, rows, likelihoods, counts, alleleCount, insertionHist, deletionHist,
                       dim, indelMaxLength(ctx, dim), n};
    const bool pairs = indelCalcOverlap() && firstTwoShareName(reads);
    // The strand of the first read decides for the whole family.
    const bool endRule = !forTraining && !skipCoordEnd() && reads[0]->isReverse();
    for (size_t r = 0; r < reads.size(); ++r) {
        const bool second = pairs && (r & 1);
        std::vector<IndelRecord>& recs = t.indelRecords[second ? 1 : 0];
        IndelWalk walk{t, recs, start, end, n, events, alleleCount != nullptr};
        fillIndelRecords(walk, reads[r]);
        // This has to follow the walk, which resets every slot, and come before the records are
        // emitted.
        if (endRule)
            applyEndRule(recs, reads[r], r < clips.size() ? clips[r].second : 0, end, n);
        if (debugBibd())
            printIndelPicture(reads[r], recs);
        if (second)
            job.emitPair(t.indelRecords[0], r - 1, recs, r);
        else if (!pairs || r + 1 == reads.size())
            job.emitLone(recs, r);
    }
    // Starting at vector 1 leaves vector 0 as the caller filled it.
    finishFamily(ctx, t, likelihoods, dim, 1, alleleCount, false);
}

// Counts base i of each read at position i, without CIGAR, consensus or mate pairing. The first
// read sets the number of positions, so longer reads are cut to its length.
void tallyFamilyBases(const RepAwareErrorModel& ctx, int minBaseQual, const ReadArray& reads, double* likelihoods,
                      int32_t* counts)
{
    if (reads.empty() || reads[0]->len <= 0)
        return;
    const int n = reads[0]->len;
    const int dim = modelDim(ctx);
    FamilyObsTable& t = tallyTable();
    t.begin(reads[0]->tid, n);
    // Opened before any base has passed the quality limit, because the last loop takes the list of
    // each of the n positions, empty or not.
    t.openSimplex();
    for (Read* read : reads) {
        // A shorter read (or one stored without bases) counts only what it has.
        const int length = std::min(n, read->len);
        if (length <= 0)
            continue;
        const uint8_t* bases = read->getBases();
        const uint8_t* quals = read->getQuals();
        for (int i = 0; i < length; ++i) {
            const uint8_t code = upperBaseCode[bases[i]];
            if (code > 3 || quals[i] < minBaseQual)
                continue;
            t.addSimplex(i, bq_t{(int8_t)code, quals[i]});
            if (counts && code < dim)
                counts[(size_t)i * (size_t)dim + code] += 1;
        }
    }
    if (!likelihoods)
        return;
    for (int i = 0; i < n; ++i)
        ctx.applyAllObs(&t.simplex[(size_t)i], nullptr, i, likelihoods + (size_t)i * (size_t)dim);
}

// Translates regions from their own contig numbering to indexes into contigs, matched by name. The
// result follows the order of regions and is not sorted by the new index.
std::shared_ptr<std::vector<TidInterval>> toTidIntervals(const char* name, const IntervalList& regions,
                                                         const std::vector<Contig>& contigs)
{
    std::unordered_map<std::string, int32_t> index;
    // Should a name occur twice, emplace keeps the first index.
    for (size_t i = 0; i < contigs.size(); ++i)
        if (contigs[i].name)
            index.emplace(contigs[i].name, (int32_t)i);
    // A list without a single target is an error, not an empty result.
    bool any = false;
    for (const auto& targets : regions.targets())
        any = any || !targets.empty();
    if (!any)
        throw InvalidArgument(formatError("Empty interval %s\n", name ? name : ""));
    auto out = std::make_shared<std::vector<TidInterval>>();
    for (size_t c = 0; c < regions.contigs().size(); ++c) {
        const char* contig = regions.contigs()[c].name;
        // An unknown contig is refused even if it has no targets of its own.
        auto found = index.find(contig ? contig : "");
        if (found == index.end())
            throw InvalidArgument(
                formatError("Invalid interval %s: %s not found in input header\n", name ? name : "", contig ? contig : ""));
        for (const IntervalList::Target& target : regions.targets()[c])
            out->push_back(TidInterval{found->second, target.start, target.end});
    }
    return out;
}

}  // namespace UMI_MODEL
