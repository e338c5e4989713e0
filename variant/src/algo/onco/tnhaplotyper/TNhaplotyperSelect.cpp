// Which reads of a TNhaplotyper region count: usable reads before the
// PairHMM, the event alleles and the reads covering an event, contamination
// downsampling and one read per overlapping pair at an event, and the area
// information of a region.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

using std::isnan;

namespace {

// Fills allele matrix cells that have no score. Readers of a row test only its first cell, so a
// NaN there marks the whole row as unscored.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A read left out of the PairHMM: the sign bit tells it from a read the
// model could not score, so its BAM record keeps its own MAPQ.
const double kUnscored = -std::numeric_limits<double>::quiet_NaN();
// The two bits that outlive an event. buildEventAlleles masks with them, so coverage, downsampling
// and overlap bits from the previous event do not leak into the next.
constexpr int32_t kBits01 = TNhaplotyper::CLIP_PASS_BASE_FILTER | TNhaplotyper::CLIP_MATCH_HAPLOTYPE;

void printReadLine(int32_t i, const ReadClip& c, int32_t tumorIndex, bool withSample)
{
    Read& r = *c.read;
    fprintf(stderr, "R%d %s\t%u\t%d\t%s", i, r.qname, c.refStart + 1, c.readEnd - c.readStart,
            r.cigarString().c_str());
    if (withSample)
        fprintf(stderr, "\t%c", isTumorRead(&r, tumorIndex) ? 'T' : 'N');
    fputc('\n', stderr);
}

// Tumor rows, then normal rows, of the reads whose status holds mask: the
// read line and its allele likelihoods.
void printAlleleRows(const std::vector<ReadClip>& clips, const std::vector<int32_t>& status, int32_t mask,
                     const std::vector<double>& matrix, size_t A, int32_t tumorIndex, const char* prefix)
{
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < clips.size(); ++i) {
            if ((status[i] & mask) != mask || isTumorRead(clips[i].read, tumorIndex) != (pass == 0))
                continue;
            fputs(prefix, stderr);
            printReadLine((int32_t)i, clips[i], tumorIndex, true);
            for (size_t a = 0; a < A; ++a)
                fprintf(stderr, "\t%f", matrix[i * A + a]);
            fputc('\n', stderr);
        }
}

// Each linked pair (mates[c] > c; a clip linked to itself has no mate) of
// clips holding bits 0-2 counts once: both rows become their sum, and the
// clip of lower mapping quality, the later on equality, is marked.
void mergePairRows(const std::vector<ReadClip>& clips, const std::vector<int32_t>& mates, size_t A, int32_t bit,
                   int32_t tumorIndex, bool trace, std::vector<int32_t>& status, std::vector<double>& matrix)
{
    if (trace)
        fputs("combine read pair likelihoods per allele\n", stderr);
    for (size_t c = 0; c < clips.size() && c < mates.size(); ++c) {
        const int32_t m = mates[c];
        // Taking only m > c sums a pair once, from its earlier clip, and passes over clips without
        // a mate or linked to themselves. A pair with one clip lacking a bit keeps its separate
        // rows.
        if (m <= (int32_t)c || (size_t)m >= clips.size() || (status[c] & 7) != 7 || (status[(size_t)m] & 7) != 7)
            continue;
        double* a = matrix.data() + c * A;
        double* b = matrix.data() + (size_t)m * A;
        const Read& rc = *clips[c].read;
        const Read& rm = *clips[(size_t)m].read;
        if (trace) {
            fprintf(stderr, "R%d,%d %s\t%c\t%u,%u\n", (int)c, m, rc.qname, isTumorRead(&rc, tumorIndex) ? 'T' : 'N',
                    (unsigned)rc.qual, (unsigned)rm.qual);
            for (size_t k = 0; k < A; ++k)
                fprintf(stderr, "\t%f,%f", a[k], b[k]);
            fputc('\n', stderr);
        }
        // Both cells take the old a[k] + b[k], since the sum is formed before either is written. A
        // NaN in one row makes the cell NaN in both.
        for (size_t k = 0; k < A; ++k)
            a[k] = b[k] = a[k] + b[k];
        status[rc.qual < rm.qual ? c : (size_t)m] |= bit;
    }
}

} // namespace

// Sorts reads for the PairHMM. Bits are only added here, never cleared, so clipStatus must not
// already hold a stale filter bit.
void TNhaplotyper::markUsable(const Param& p, int32_t normalIndex, const std::vector<ReadClip>& reads, size_t H,
                              std::vector<int32_t>& clipStatus, std::vector<double>& likelihoods)
{
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i].read;
        const int32_t n = reads[i].readEnd - reads[i].readStart;
        const bool normal = r.readGroup && r.readGroup->sampleIndex == normalIndex;
        // The clipped length applies to every read, but a normal read is excused from the mapping
        // quality and flag tests. A read without a read group counts as not normal and must pass
        // them all.
        const bool usable = n >= p.min_read_clip_len &&
                            (normal || (r.qual >= p.clip_min_map_qual && !(r.flagWord() & 0x10000)));
        // Only the first cell of a rejected row is written, because the later tests look at row[0]
        // alone.
        if (usable)
            clipStatus[i] |= CLIP_PASS_BASE_FILTER;
        else
            likelihoods[i * H] = kUnscored;
    }
}

// Gives the reads per chunk, or 0 for no splitting: no pool, no haplotypes, or work that fits one
// chunk. chunkSize counts read-haplotype pairs, not reads.
int64_t TNhaplotyper::pairHmmChunkReads(int32_t chunkSize, size_t reads, size_t H, bool pool)
{
    if (chunkSize < 1 || !pool || H == 0 || (uint64_t)reads * H <= (uint64_t)chunkSize)
        return 0;
    // Rounded up, so a chunk holds at least one read even when H exceeds chunkSize. With chunkSize
    // 1000 and H 7 this gives 1006 / 7 = 143 reads.
    return ((int64_t)chunkSize + (int64_t)H - 1) / (int64_t)H;
}

// Counts the bytes buildEventAlleles will write for the events in [begin, end), using the same
// test and the same length, so the two must change together. With R = 3, an entry of refLen 1 and
// altLen 2 needs 3 + 2 - 1 = 4 bytes.
size_t TNhaplotyper::paddedAlleleLength(Locus begin, Locus end, const VarMap& events)
{
    size_t need = 0;
    for (auto it = events.lower_bound(begin); it != events.end() && it->first < end; ++it) {
        int32_t R = 0;
        for (const VarEntry& e : it->second)
            R = std::max(R, e.refLen);
        for (const VarEntry& e : it->second)
            if (e.altLen > 0 && (e.refLen < R || e.word != 0))
                need += (size_t)(R + e.altLen - e.refLen);
    }
    return need;
}

// Builds the allele list of one event, maps haplotypes to alleles and reduces haplotype
// likelihoods to one column per allele. Entries are rewritten in place and refLen stays as it was,
// so a second call on the same list would pad shorter entries again. Returns whether a read covers
// the event, even if none of them is scored.
bool TNhaplotyper::buildEventAlleles(Locus loc, const std::vector<ReadClip>& clips, size_t H,
                                     const std::vector<double>& hapLik, std::vector<VarEntry>& events,
                                     int32_t debug, int32_t tumorIndex, std::vector<uint8_t>& buffer, size_t& cursor,
                                     std::vector<int32_t>& clipStatus, std::vector<char>& hapBits, EventAlleles& out,
                                     const EventAlleleExtras* more)
{
    static const EventAlleleExtras kNone;
    const EventAlleleExtras& extras = more ? *more : kNone;
    out.R = 0;
    out.ref = nullptr;
    // The longest REF becomes the common one; on equal lengths the first entry supplies it.
    for (const VarEntry& e : events)
        if (e.refLen > out.R) {
            out.R = e.refLen;
            out.ref = e.ref;
        }
    const int32_t R = out.R;
    out.alts.clear();
    out.origin.clear();
    out.haplotypes.resize(1);
    out.haplotypes[0].clear();
    for (VarEntry& e : events) {
        // An entry without an ALT can still set R, but its haplotype stays unmarked and is counted
        // under REF below.
        if (e.altLen == 0)
            continue;
        const bool given = e.haplotype < 0;
        // A given allele may have its REF pointer replaced, and this has to happen before the
        // padding below reads bases from it.
        if (given && extras.refAtLoc)
            e.ref = extras.refAtLoc;
        else if (!given)
            hapBits[(size_t)e.haplotype] = 1;
        // Brings the ALT to the common REF by appending the reference bases it lacks. With REF ACC
        // chosen, an insertion A to AT gets added = 2 and becomes ATCC.
        if (e.refLen < R || e.word != 0) {
            const int32_t added = R - e.refLen;
            const size_t need = (size_t)(e.altLen + added);
            // Alleles keep pointers into buffer, so it cannot grow here; the room has to be there
            // beforehand.
            ALWAYS_ASSERT(cursor + need <= buffer.size());
            uint8_t* at = buffer.data() + cursor;
            at[0] = e.word != 0 ? e.ref[0] : e.alt[0];
            if (e.altLen > 1)
                memcpy(at + 1, e.alt + 1, (size_t)e.altLen - 1);
            // Reads past the entry's own refLen, so e.ref must point at reference sequence with at
            // least R bases.
            if (added > 0)
                memcpy(at + e.altLen, e.ref + e.refLen, (size_t)added);
            e.word = (uint32_t)added;
            e.altLen += added;
            e.alt = at;
            cursor += need;
        }
        // Entries are compared after padding, so equal changes written with different REF lengths
        // fall together as one allele.
        size_t k = 0;
        while (k < out.alts.size() &&
               !(out.alts[k].length == e.altLen && memcmp(out.alts[k].bases, e.alt, (size_t)e.altLen) == 0))
            ++k;
        if (k == out.alts.size()) {
            // An unlisted allele is left out, but its haplotype stays marked in hapBits and so
            // supports neither REF nor an ALT. A called entry joins a given one only if the given
            // one comes earlier in events.
            if (extras.givenOnly && !given)
                continue;
            out.alts.push_back(Allele{e.alt, e.altLen, 0});
            // Points into events, so that vector must not be resized while out is in use.
            out.origin.push_back(&e);
            out.haplotypes.emplace_back();
            if (!given)
                out.haplotypes.back().push_back(e.haplotype);
        } else if (!given) {
            out.haplotypes[k + 1].push_back(e.haplotype);
        }
    }
    // Haplotypes not marked by an event support REF. The marks are cleared on the way, which
    // leaves hapBits ready for the next event, as each call expects it to be all zero.
    for (size_t h = 0; h < hapBits.size(); ++h) {
        if (!hapBits[h])
            out.haplotypes[0].push_back((int)h);
        hapBits[h] = 0;
    }
    out.names.clear();
    out.names.emplace_back(std::string((const char*)out.ref, out.ref ? (size_t)R : 0), 0);
    for (size_t k = 0; k < out.alts.size(); ++k)
        out.names.emplace_back(std::string((const char*)out.alts[k].bases, (size_t)out.alts[k].length), (int)k + 1);
    // Sorting starts after REF, which stays first; the second field keeps each ALT's index in the
    // unsorted list.
    std::sort(out.names.begin() + 1, out.names.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (debug & 256) {
        fprintf(stderr, "Events at loc %d\n", (int)loc + 1);
        fprintf(stderr, "[%s*", out.names[0].first.c_str());
        for (const Allele& a : out.alts)
            fprintf(stderr, ", %.*s", a.length, (const char*)a.bases);
        fputs("]\n", stderr);
        for (const auto& list : out.haplotypes) {
            for (size_t i = 0; i < list.size(); ++i)
                fprintf(stderr, i ? " %d" : "%d", list[i]);
            fputc('\n', stderr);
        }
    }
    bool any = false;
    const size_t A = out.alts.size() + 1;
    out.matrix.assign(clips.size() * A, kNaN);
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& c = clips[i];
        clipStatus[i] &= kBits01;
        // Extends the clip to the whole read, as if the clipped ends lay along the reference:
        // refStart 100 with readStart 5 gives S = 95. The 64-bit type lets S go below zero near
        // the contig start.
        const int64_t S = (int64_t)c.refStart - c.readStart;
        const int64_t E = (int64_t)c.refEnd + (c.read->len - c.readEnd);
        // The read may miss the event by a small margin. For loc 100 and R 1, S up to 102 and E
        // from 99 still cover it.
        if (!(S < (int64_t)loc + R + 2 && (int64_t)loc < E + 2))
            continue;
        clipStatus[i] |= CLIP_COVER_EVENT;
        any = true;
        if ((clipStatus[i] & 7) != 7)
            continue;
        const double* row = hapLik.data() + i * H;
        if (isnan(row[0]))
            continue;
        // A read's score for an allele is its best score over the haplotypes carrying it. An
        // allele without haplotypes, such as a given one that was not assembled, stays at
        // -INFINITY.
        for (size_t a = 0; a < A; ++a) {
            double v = -INFINITY;
            for (int h : out.haplotypes[a])
                v = std::max(v, row[h]);
            out.matrix[i * A + a] = v;
        }
    }
    // Pairs are merged last because the sums need finished rows for both mates.
    if (extras.mates)
        mergePairRows(clips, *extras.mates, A, extras.pairBit, tumorIndex, debug & 256, clipStatus, out.matrix);
    if (debug & 256) {
        fputs("org read likelihoods per allele\n", stderr);
        printAlleleRows(clips, clipStatus, 7, out.matrix, A, tumorIndex, "");
    }
    return any;
}

// Keeps one read of each overlapping pair at locus p. It needs the downsampling bits set and
// matrix rows filled, and leaves mateIndex linked in both directions.
void TNhaplotyper::removeOverlap(Locus p, const std::vector<ReadClip>& reads, const std::vector<double>& matrix,
                                 int32_t alleles, int32_t tumorIndex, int32_t debug, std::vector<int32_t>& mateIndex,
                                 std::vector<int32_t>& clipStatus, bool earlierLosesTie)
{
    const int32_t n = (int32_t)reads.size();
    const size_t A = (size_t)alleles;
    // Keeps only links to an earlier read. This also undoes the forward links written at the end,
    // so the same vector can serve the next event.
    for (int32_t i = 0; i < n; ++i)
        if (mateIndex[(size_t)i] >= i)
            mateIndex[(size_t)i] = -1;
    auto covers = [&](int32_t i) { return reads[(size_t)i].refStart <= p && p < reads[(size_t)i].refEnd; };
    auto bestOf = [&](int32_t i) {
        int32_t best, second;
        bestTwoAlleles(matrix.data() + (size_t)i * A, alleles, 2e-6, best, second);
        return best;
    };
    for (int32_t i = 0; i < n; ++i) {
        if (!(clipStatus[(size_t)i] & CLIP_PASS_DOWNSAMPLE))
            continue;
        const double* t = matrix.data() + (size_t)i * A;
        // A read that passed downsampling must have been scored; the comparisons below would be
        // meaningless with NaN.
        ALWAYS_ASSERT(!isnan(*t));
        clipStatus[(size_t)i] |= CLIP_PASS_OVERLAP;
        const int32_t m = mateIndex[(size_t)i];
        // The first read of a pair links to itself, which tells its later mate that it was kept by
        // downsampling.
        if (m == -1) {
            mateIndex[(size_t)i] = i;
            continue;
        }
        // The earlier read did not pass downsampling, so this one stands in for it and has nothing
        // to be compared with yet.
        if (mateIndex[(size_t)m] == -1) {
            mateIndex[(size_t)m] = i;
            continue;
        }
        const int32_t k = mateIndex[(size_t)m];
        // Both reads stay unless both cover p with aligned bases.
        if (!(clipStatus[(size_t)k] & CLIP_PASS_DOWNSAMPLE) || !covers(i) || !covers(k))
            continue;
        const int32_t bi = bestOf(i), bk = bestOf(k);
        const double* rk = matrix.data() + (size_t)k * A;
        // When the mates agree, the one with the higher likelihood for the shared allele stays. On
        // a tie the later read goes, unless earlierLosesTie is set.
        if (alleles == 1 || bi == bk) {
            const int32_t a = alleles == 1 ? 0 : bi;
            const bool earlierLoses = t[a] > rk[a] || (earlierLosesTie && t[a] == rk[a]);
            clipStatus[(size_t)(earlierLoses ? k : i)] &= ~CLIP_PASS_OVERLAP;
        } else if (isTumorRead(reads[(size_t)i].read, tumorIndex)) {
            // Tumor mates that disagree are both dropped.
            clipStatus[(size_t)i] &= ~CLIP_PASS_OVERLAP;
            clipStatus[(size_t)k] &= ~CLIP_PASS_OVERLAP;
        } else {
            // Disagreeing normal mates keep a read supporting an ALT. With bk = 0 and bi = 2 read
            // k goes; with bk = 1 and bi = 2 read i goes.
            clipStatus[(size_t)(bk != 0 ? i : k)] &= ~CLIP_PASS_OVERLAP;
        }
    }
    // Makes the links symmetric: for a pair 2 and 5, entry 5 already holds 2 and entry 2 changes
    // from 2 to 5.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t m = mateIndex[(size_t)i];
        if (m >= 0)
            mateIndex[(size_t)m] = i;
    }
    if (!(debug & 0x100))
        return;
    for (int pass = 0; pass < 2; ++pass) {
        fputs(pass == 0 ? "tumor read filtered by overlapping reads\n" : "normal read filtered by overlapping reads\n",
              stderr);
        for (int32_t i = 0; i < n; ++i)
            if ((clipStatus[(size_t)i] & (CLIP_PASS_DOWNSAMPLE | CLIP_PASS_OVERLAP)) == CLIP_PASS_DOWNSAMPLE &&
                isTumorRead(reads[(size_t)i].read, tumorIndex) == (pass == 0))
                printReadLine(i, reads[(size_t)i], tumorIndex, true);
    }
}

// Summarizes how the reads of a region spread over its haplotypes. info.totalReads is added to
// rather than reset, so it must start at zero; without a scored read the other fields stay
// untouched and the result is false.
bool TNhaplotyper::calc_area_info(const std::vector<Allele>& haplotypes, const std::vector<int32_t>& order,
                                  const std::vector<double>& likelihoods, const std::vector<ReadClip>& reads,
                                  const std::vector<int32_t>& clipStatus, AreaInfo& info, bool tumor, bool normal,
                                  int32_t tumorIndex, std::vector<int32_t>* readsPerHaplotype)
{
    const size_t H = haplotypes.size();
    // Sized by order but indexed by haplotype, so order must hold only values below its own
    // length.
    std::vector<int32_t> counts(order.size(), 0);
    int32_t assigned = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const bool isTumor = isTumorRead(reads[i].read, tumorIndex);
        if (!(isTumor ? tumor : normal))
            continue;
        const double* row = likelihoods.data() + i * H;
        if (isnan(row[0]))
            continue;
        ++info.totalReads;
        // Such a read is in totalReads but not in assigned, which makes it a poor read below.
        if (!(clipStatus[i] & CLIP_MATCH_HAPLOTYPE))
            continue;
        int32_t ih = -1;
        // A later haplotype must win by more than 1e-6, so near ties go to the one that comes
        // first in order.
        for (int32_t h : order)
            if (ih < 0 || row[h] > row[ih] + 1e-6)
                ih = h;
        ALWAYS_ASSERT(ih >=0);
        ++counts[(size_t)ih];
        ++assigned;
    }
    if (info.totalReads == 0)
        return false;
    const double total = info.totalReads;
    info.poorReads = info.totalReads - assigned;
    info.haplotypeCount = (int32_t)H;
    // Each poor read enters the entropy as a group of its own. With 4 reads, 2 on one haplotype
    // and 2 poor, the sum is 0.5 ln 2 + 2 * 0.25 ln 4, about 1.04.
    double entropy = 0;
    for (int32_t c : counts)
        if (c > 0)
            entropy -= c / total * std::log(c / total);
    if (info.poorReads > 0)
        entropy -= info.poorReads * (1 / total) * std::log(1 / total);
    info.entropy = entropy;
    // Copied before the sort below, which loses the link between count and haplotype.
    if (readsPerHaplotype)
        *readsPerHaplotype = counts;
    if (H > 2) {
        std::sort(counts.begin(), counts.end());
        // The reads explained by the two best supported haplotypes; with two or fewer haplotypes
        // that is every assigned read.
        info.diploidReads = counts[counts.size() - 1] + counts[counts.size() - 2];
    } else {
        info.diploidReads = info.totalReads - info.poorReads;
    }
    return true;
}
