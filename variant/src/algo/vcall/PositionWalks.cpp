// The per-position read walks: activity evidence over a step's reads and
// reference confidence over the clips of a read window.
#include "algo/vcall/PositionWalks.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

// Neighbouring CIGAR kinds that turn the adjoining end base of a match block into non-reference
// evidence for activity.
constexpr uint32_t kBorderKinds = KIND_INS | KIND_DEL | KIND_SOFTCLIP;
constexpr uint8_t kSoftClipQuality = 29;
constexpr int32_t kDeletionQuality = 30;
constexpr int32_t kMaxAdapterInsert = 100;
// Exclusive bound: quality 7 is the lowest that adds to reference confidence.
constexpr uint8_t kRefConfMinQuality = 6;
constexpr int32_t kRefConfMaxIndel = 10;
constexpr int32_t kRefConfMinClip = 10;

// The part of [lo, hi) a short fragment's read covers before reading into
// the adapter past its mate.
void narrowForAdapter(const Read& r, Locus& lo, Locus& hi)
{
    const uint16_t f = r.flag;
    // Only a paired read with both mates mapped to opposite strands is narrowed; on equal strands
    // the reads do not face each other, so the fragment's ends cannot be told this way.
    if (!(f & 0x1) || (f & 0x4) || (f & 0x8) || ((f & 0x10) != 0) == ((f & 0x20) != 0))
        return;
    if (r.isize == 0 || r.isize > kMaxAdapterInsert)
        return;
    // A reverse read runs into adapter on its left, before its mate's start: pos 90 with mpos 100
    // raises lo to 100.
    if (r.isReverse()) {
        if ((int64_t)r.end > (int64_t)r.mpos + 1)
            lo = std::max<Locus>(lo, (Locus)std::max(r.mpos, 0));
    } else if ((int64_t)r.mpos + r.isize >= (int64_t)r.pos) {
        // A forward read runs into adapter past the fragment's end: pos 1000 with isize 60 limits
        // hi to 1060.
        hi = std::min<Locus>(hi, r.pos + (Locus)std::abs(r.isize));
    }
}

// The evidence flag shares one word with the position's read count. Setting it with OR leaves the
// count intact, and later increments leave the flag intact as long as the count stays below that
// bit.
void addEvidence(double* acc, const double* row, int32_t W, bool reference, int32_t& depthWord)
{
    if (reference) {
        addPositionRow(acc, row, W);
    } else {
        addReversedPositionRow(acc, row, W);
        depthWord |= kEvidenceBit;
    }
}

// The matched bases of one walked block.
void walkMatchBlock(const Read& r, const CigarWalk& w, Locus a, const uint8_t* ref, const PositionQualTable& table,
                    int32_t sample, int32_t softClips, const WalkSettings& s, PositionWork& work)
{
    // Callers size work for the table's wide rows, so W is at least 2 here even for haploid
    // samples; a narrower accumulator would not match the kWideBase rows.
    const int32_t W = work.width - 1;
    const uint8_t* bases = r.bases;
    const uint8_t* quals = r.quals;
    const uint32_t n = w.refPos - w.blockRefStart;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t qo = w.blockQueryStart + j;
        const uint8_t q = quals[qo];
        if (q <= s.minBaseQual)
            continue;
        const uint32_t i = w.blockRefStart + j - a;
        // A block of one base takes both neighbours into account. A border base counts as
        // non-reference even when it equals the reference.
        const uint32_t border = (j == 0 ? w.prevKind & kBorderKinds : 0) | (j + 1 == n ? w.nextKind & kBorderKinds : 0);
        addEvidence(work.at(sample, (int32_t)i), table.row(PositionQualTable::kWideBase + q), W,
                    bases[qo] == ref[i] && !border, work.depth[i]);
        if (border & KIND_SOFTCLIP) {
            const int32_t c = ++work.counts[i];
            // Running mean of the reads' soft-clip counts, without keeping a sum: values 4 then 8
            // give 4, then 4 + (8 - 4) / 2 = 6.
            work.means[i] += (softClips - work.means[i]) / c;
        }
    }
}

// The run of adjacent deletions of the read holding reference position p:
// [first, last); false when p is not deleted.
bool deletionRun(const Read& r, Locus p, Locus& first, Locus& last)
{
    // Walks the whole CIGAR, merging adjacent D operations: pos 100 with 10M3D2D5M yields [110,
    // 115) for p = 112. Any other operation between two deletions, even an insertion that moves no
    // reference position, ends the run.
    Locus at = r.pos, runStart = r.pos;
    bool inRun = false;
    // The extra round past the last operation tests a run that ends the CIGAR; its word of 0 moves
    // nothing.
    for (uint32_t i = 0; i <= r.n_cigar_op; ++i) {
        const uint32_t word = i < r.n_cigar_op ? r.cigarWord(i) : 0, op = word & 0xf, len = word >> 4;
        if (i < r.n_cigar_op && op == 2) {
            if (!inRun)
                runStart = at;
            inRun = true;
            at += len;
            continue;
        }
        // Tested before this operation moves at, so at is still the end of the run.
        if (inRun && runStart <= p && p < at) {
            first = runStart;
            last = at;
            return true;
        }
        inRun = false;
        if (op == 0 || op == 3 || op == 7 || op == 8)
            at += len;
    }
    return false;
}

// The deleted positions of one walked block that receive evidence.
void walkDeletionBlock(const Read& r, const CigarWalk& w, Locus a, const double* row, int32_t sample,
                       const WalkSettings& s, PositionWork& work)
{
    const int32_t W = work.width - 1;
    Locus first = 0, last = 0;
    Locus keep = 0;
    // The length that decides on trimming is that of the whole run in the CIGAR, not of this
    // block, which may be only one of several adjacent deletions.
    if (s.largeIndelTrim >= 1 && deletionRun(r, w.blockRefStart, first, last)) {
        // Leaves keep at 0, meaning no trimming, for runs up to the limit. A limit of 10 on the
        // run [100, 130) gives keep 5: positions 105 to 124 are skipped and five at each end still
        // add evidence.
        if (last - first > (Locus)s.largeIndelTrim)
            keep = (Locus)(s.largeIndelTrim + 1) / 2;
    }
    for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
        if (keep && p >= first + keep && p + keep < last)
            continue;
        addEvidence(work.at(sample, (int32_t)(p - a)), row, W, false, work.depth[p - a]);
    }
}

} // namespace

double givenActivity(int32_t metric)
{
    return metric == ACTIVITY_QUAL ? 1000.0 : metric == ACTIVITY_PER_READ ? 10.0 : 1.0;
}

// Buffers only grow, so one PositionWork can serve many windows without allocating each time.
// Growth may move them, so pointers taken from at() do not survive a reset. depth, counts and
// means are always resized together, which is why testing depth alone suffices.
void PositionWork::reset(int32_t positions, int32_t sampleCount, int32_t W)
{
    n = positions;
    width = W + 1;
    samples = sampleCount;
    const size_t values = (size_t)n * (size_t)width * (size_t)std::max(samples, 1);
    if (acc.size() < values)
        acc.resize(values);
    if (depth.size() < (size_t)n) {
        depth.resize((size_t)n);
        counts.resize((size_t)n);
        means.resize((size_t)n);
    }
    // Clears just the part in use; whatever lies beyond it may be left from a larger window.
    std::fill_n(acc.begin(), values, 0.0);
    std::fill_n(depth.begin(), n, 0);
    std::fill_n(counts.begin(), n, 0);
    std::fill_n(means.begin(), n, 0.0);
}

// Growing replaces the buffer without copying, so earlier marks are lost and earlier pointers
// become invalid. A reused buffer still holds old marks, and markIndelInformative overwrites those
// of its stretch before they are read.
bool* PositionWork::marks(int32_t n)
{
    if ((size_t)n > markRoom) {
        markRoom = std::max((size_t)n, 2 * markRoom);
        markBuffer = std::make_unique<bool[]>(markRoom);
    }
    return markBuffer.get();
}

// Gives -1 for a read without a read group, without a column map, or with a sample index outside
// that map. Both walks skip reads with a negative result.
int32_t sampleOfRead(const Read& read, const WalkSettings& s)
{
    const ReadGroup* rg = read.readGroup;
    if (!rg || !s.readSampleColumn || rg->sampleIndex < 0 || (size_t)rg->sampleIndex >= s.readSampleColumn->size())
        return -1;
    return (*s.readSampleColumn)[(size_t)rg->sampleIndex];
}

void addActivityEvidence(const std::vector<Read*>& reads, Locus a, Locus b, const uint8_t* ref,
                         const PositionQualTable& table, const WalkSettings& s, PositionWork& work)
{
    const double* deletionRow = table.row(PositionQualTable::kWideBase + kDeletionQuality);
    for (Read* r : reads) {
        const int32_t sample = sampleOfRead(*r, s);
        if (sample < 0 || r->qual < s.minMapQual)
            continue;
        // These bounds serve the depth count only, which takes in deleted positions and ignores
        // base quality. Narrowing may leave lo at or past hi, and then nothing is counted.
        Locus lo = std::max(a, r->pos), hi = std::min(b, r->end);
        narrowForAdapter(*r, lo, hi);
        for (Locus p = lo; p < hi; ++p)
            ++work.depth[p - a];
        // Fetched before the walk, because walkMatchBlock reads r.bases and r.quals directly.
        r->getBases();
        r->getQuals();
        int32_t lead = 0, trail = 0;
        r->softClipQualCounts(lead, trail, kSoftClipQuality);
        CigarWalk w;
        r->initCigarWalk(w, a, b, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            if (w.kind == KIND_MATCH) {
                walkMatchBlock(*r, w, a, ref, table, sample, lead + trail, s, work);
            } else if (w.kind == KIND_DEL && s.minBaseQual <= 29) {
                // A deletion counts as a base of quality 30, so, as with real bases, it must
                // exceed minBaseQual: 29 still lets it in, 30 does not.
                walkDeletionBlock(*r, w, a, deletionRow, sample, s, work);
            }
        }
    }
}

namespace {

// One clip's contribution to reference confidence.
class RefConfWalk {
public:
    // Keeps references to its arguments and uses the clip buffers inside work, so two walks on the
    // same work must not overlap. addRefConfidence builds each one as a temporary and runs it at
    // once.
    RefConfWalk(const ReadClip& clip, int32_t sample, Locus first, Locus last, const uint8_t* ref, Locus refStart,
                Locus refEnd, const PositionQualTable& table, const WalkSettings& settings, PositionWork& work)
        : clip_(clip), read_(*clip.read), sample_(sample), first_(first), last_(last), ref_(ref),
          refStart_(refStart), refEnd_(refEnd), table_(table), settings_(settings), work_(work)
    {
        from_ = first_, to_ = last_;
        // A negative reach means no limit. With reach 20, a read at 1000 and a window from 900,
        // from_ becomes 980; 64-bit arithmetic keeps a read near position 0 from wrapping.
        if (settings_.softClipReach >= 0) {
            const int64_t reach = settings_.softClipReach;
            from_ = (Locus)std::max<int64_t>(first_, (int64_t)read_.pos - reach);
            to_ = (Locus)std::min<int64_t>(last_, (int64_t)read_.end + reach);
        }
        // Bases and qualities from the padded start on: a padded clip's
        // buffers are wider than the clip.
        clip.paddedRange(padStart_, padEnd_);
        const size_t n = (size_t)std::max(padEnd_ - padStart_, 1);
        if (work.clipBases.size() < n) {
            work.clipBases.resize(n);
            work.clipQuals.resize(n);
        }
        bases_ = ReadClip::getBases(work.clipBases.data(), clip);
        quals_ = ReadClip::getQuals(work.clipQuals.data(), clip);
    }

    void run()
    {
        // A clip that ends before its alignment starts has no CIGAR operation to follow, so its
        // bases are compared as one gapless block from refStart, with no indel at either side.
        if (settings_.clipBeforeAlignAsStretch && clip_.refEnd <= clip_.alignStart) {
            matchBlock(clip_.refStart, clip_.readStart, clip_.readEnd - clip_.readStart, false, false);
            return;
        }
        // r and q follow the reference and read positions of the current operation. Each case must
        // advance them by what it consumes, or all later bases would be compared at the wrong
        // place.
        Locus r = read_.pos;
        int32_t q = 0;
        const uint32_t ops = read_.n_cigar_op;
        for (uint32_t k = 0; k < ops; ++k) {
            const uint32_t word = read_.cigarWord(k);
            const uint32_t op = word & 0xf, l = word >> 4;
            switch (op) {
            case 0: case 7: case 8:   // M = X
                matchBlock(r, q, (int32_t)l, k > 0 && isIndel(k - 1), k + 1 < ops && isIndel(k + 1));
                r += l, q += (int32_t)l;
                break;
            case 1:   // I
                q += (int32_t)l;
                break;
            case 2:   // D
                // Deleted positions have no read base to test against the clip's read range, so
                // they are bounded by its reference range instead, as well as by the part this
                // read may reach.
                for (Locus p = std::max({r, clip_.refStart, from_}); p < std::min({r + l, clip_.refEnd, to_}); ++p)
                    add(p, kDeletionQuality, false);
                r += l;
                break;
            case 3:   // N
                r += l;
                break;
            case 4:   // S: compared without gaps beside the alignment
                // A leading clip lies left of the alignment: pos 100 with 5S starts at 95. A
                // trailing one starts at r, just past the last aligned base. The signed 64-bit
                // start may be negative, and softClip drops those bases.
                softClip(q, (int32_t)l, q == 0 ? (int64_t)read_.pos - l : (int64_t)r);
                q += (int32_t)l;
                break;
            default:
                break;
            }
        }
    }

private:
    bool isIndel(uint32_t k) const
    {
        const uint32_t op = read_.cigarWord(k) & 0xf;
        return op == 1 || op == 2;
    }
    bool inClip(int32_t q) const { return q >= clip_.readStart && q < clip_.readEnd; }
    // Read positions count from the read's first base, whereas the buffers start at the padded
    // start.
    uint8_t qualAt(int32_t q) const { return quals_[q - padStart_]; }
    uint8_t baseAt(int32_t q) const { return bases_[q - padStart_]; }
    uint8_t refAt(Locus p) const { return ref_[p - refStart_]; }

    void add(Locus p, int32_t quality, bool reference)
    {
        const int32_t i = (int32_t)(p - first_);
        // Uses the table's plain rows of ploidy + 1 values, not the wide ones of activity, so work
        // must have been reset with W equal to the ploidy.
        double* acc = work_.at(sample_, i);
        if (reference)
            addPositionRow(acc, table_.row(quality), work_.width - 1);
        else
            addReversedPositionRow(acc, table_.row(quality), work_.width - 1);
        ++work_.depth[(size_t)i];
    }

    void base(Locus p, int32_t q, bool border)
    {
        // Soft-clipped bases can project beyond the reference on either side, so its bounds are
        // tested before refAt reads it.
        if (p < from_ || p >= to_ || p < refStart_ || p >= refEnd_)
            return;
        const uint8_t quality = qualAt(q);
        if (quality > kRefConfMinQuality)
            add(p, quality, baseAt(q) == refAt(p) && !border);
    }

    // Adds the evidence of one gapless block and counts its indel-informative bases. l may reach
    // past the clip at either end; the bases outside take no part.
    void matchBlock(Locus r, int32_t q, int32_t l, bool indelBefore, bool indelAfter)
    {
        // The stretch: the block's bases the clip keeps.
        const int32_t s = std::max(q, clip_.readStart), e = std::min(q + l, clip_.readEnd);
        if (s >= e)
            return;
        // Moves the reference start along with the read start when the clip cuts off the front of
        // the block, which keeps the two aligned.
        const Locus rs = r + (Locus)(s - q);
        if (rs >= refEnd_ || rs < refStart_)
            return;
        const int32_t stretch = e - s;
        // Bases before the window count nowhere, and a base's mark depends
        // only on the stretch after it: mark from the window's first base on.
        const int32_t skip = (int32_t)std::clamp<int64_t>((int64_t)from_ - rs, 0, stretch);
        // Only positions inside both the computed range and the reference
        // count; an informative mark implies the latter.
        const int32_t end = (int32_t)std::min<int64_t>({stretch, (int64_t)to_ - rs, (int64_t)refEnd_ - rs});
        if (skip >= end)
            return;
        // Sized to the end of the stretch and not just to end, because a mark depends on the bases
        // that follow, including those past the window.
        bool* marks = work_.marks(stretch - skip);
        // The read length runs to the padded end, so shifted comparisons can use bases beyond the
        // clip itself.
        markIndelInformative(bases_ + (s + skip - padStart_), quals_ + (s + skip - padStart_), padEnd_ - s - skip,
                             ref_ + (rs + skip - refStart_), (int32_t)(refEnd_ - rs) - skip, stretch - skip,
                             kRefConfMaxIndel, marks);
        // Index of the block's last base within the stretch. For q = 10, l = 20 and s = 12 it is
        // 17; if the clip ends at read base 25 the stretch has 13 bases, so no index reaches 17
        // and the indel border does not apply.
        const int32_t lastOfBlock = q + l - 1 - s;
        const bool lastCounts = settings_.informativeBeforeIndel || !indelAfter;
        const int32_t W = work_.width - 1;
        // Arrays indexed from the stretch's first computed base.
        const int32_t at0 = (int32_t)(rs + (Locus)skip - first_);
        double* acc = work_.at(sample_, at0);
        int32_t* depth = work_.depth.data() + at0;
        int32_t* counts = work_.counts.data() + at0;
        const uint8_t* bases = bases_ + (s + skip - padStart_);
        const uint8_t* quals = quals_ + (s + skip - padStart_);
        const uint8_t* ref = ref_ + (rs + (Locus)skip - refStart_);
        const int32_t n = end - skip, lastAt = lastOfBlock - skip;
        // The first computed base borders the preceding indel only if neither the window nor the
        // clip has cut anything off the block's front.
        const bool borderFirst = skip == 0 && s == q && indelBefore;
        for (int32_t j = 0; j < n; ++j) {
            const uint8_t quality = quals[j];
            if (quality > kRefConfMinQuality) {
                const bool border = (j == 0 && borderFirst) || (j == lastAt && indelAfter);
                const double* row = table_.row(quality);
                double* a = acc + (size_t)j * (size_t)(W + 1);
                if (bases[j] == ref[j] && !border)
                    addPositionRow(a, row, W);
                else
                    addReversedPositionRow(a, row, W);
                ++depth[j];
            }
            // Counted whatever the base's quality, unlike depth. The last base before an indel
            // counts only when informativeBeforeIndel is set.
            if (marks[j] && (lastCounts || j != lastAt))
                ++counts[j];
        }
    }

    // Places clipped bases one after another from refOfFirst. They add evidence and depth through
    // base() but no indel-informative counts, since only matchBlock marks bases.
    void softClip(int32_t q, int32_t l, int64_t refOfFirst)
    {
        for (int32_t j = 0; j < l; ++j) {
            // Stays signed until the test for zero, as the cast to Locus must only see positions
            // that exist.
            const int64_t p = refOfFirst + j;
            if (p >= 0 && inClip(q + j))
                base((Locus)p, q + j, false);
        }
    }

    const ReadClip& clip_;
    Read& read_;
    int32_t sample_;
    Locus first_, last_;
    Locus from_ = 0, to_ = 0;   // the part of [first_, last_) this read may reach
    const uint8_t* ref_;
    Locus refStart_, refEnd_;
    const PositionQualTable& table_;
    const WalkSettings& settings_;
    PositionWork& work_;
    // Read range covered by bases_ and quals_; their element 0 is read base padStart_.
    int32_t padStart_ = 0, padEnd_ = 0;
    const uint8_t* bases_ = nullptr;
    const uint8_t* quals_ = nullptr;
};

} // namespace

void addRefConfidence(const std::vector<ReadClip>& clips, Locus first, Locus last, const uint8_t* ref,
                      Locus refStart, Locus refEnd, const PositionQualTable& table, const WalkSettings& s,
                      PositionWork& work)
{
    for (const ReadClip& clip : clips) {
        const Read& r = *clip.read;
        const int32_t sample = sampleOfRead(r, s);
        // Besides weak or flagged reads, this drops clips that only touch the window: refEnd and
        // last are exclusive, so a clip ending at first has no position in it.
        if (sample < 0 || clip.readEnd - clip.readStart < kRefConfMinClip || r.qual < s.minMapQual ||
            (r.flagWord() & s.callReadFlagMask) || clip.refEnd <= first || clip.refStart >= last)
            continue;
        RefConfWalk(clip, sample, first, last, ref, refStart, refEnd, table, s, work).run();
    }
    const int32_t W = work.width - 1;
    // Capping waits until all clips are added, because it compares totals and may replace the
    // accumulator; evidence added afterwards would escape the cap.
    for (int32_t sample = 0; sample < work.samples; ++sample)
        for (int32_t i = 0; i < work.n; ++i) {
            double* acc = work.at(sample, i);
            // An all-zero accumulator received no evidence and is left alone, as capRefConfidence
            // requires.
            if (std::any_of(acc, acc + W + 1, [](double v) { return v != 0; }))
                capRefConfidence(acc, W, work.counts[(size_t)i], table);
        }
}
