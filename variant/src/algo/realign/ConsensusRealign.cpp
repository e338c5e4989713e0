/*
 * Realigns the reads around one target against alternative sequences that each carry one indel,
 * and keeps the result when it lowers the quality-weighted mismatches enough. cleanReads drives
 * it: it fixes a reference window, collects consensuses from known indels and then from the reads,
 * scores the mismatching reads against them, and hands the best one to realignToBest. Window
 * coordinates are reference positions minus left, and consensus indexes share that origin.
 * Placements tie the stages together: each pairs an index into the scored reads, which is also the
 * index into altReads, with a start on the consensus. Accepted reads leave through the realigned
 * map as owned raw pointers.
 */
#include "algo/realign/ConsensusRealign.h"

#include "algo/assembler/CigarUtils.h"
#include "algo/realign/AlignedRead.h"
#include "algo/realign/RealignTargets.h"
#include "algo/realign/Realign_internal.h"
#include "algo/ReferenceWindow.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <climits>
#include <future>
#include <memory>
#include <unordered_set>

namespace {

constexpr int64_t kNoBound = INT64_MAX;
// Marks a row entry whose read gains nothing from the consensus. It must be a value that no window
// index can take, because rowPlacements tells placed reads from others by it alone.
constexpr int32_t kNotPlaced = INT32_MIN;
constexpr int32_t kMargin = 30;
// Cost of each read base that hangs over either end of the sequence, charged in place of a base
// quality so that sliding a read off the end does not look like a good fit.
constexpr int64_t kBeyondSequence = 99;

bool isMatchOp(CigarOperator op) { return op == CigarOperator::M || op == CigarOperator::EQ || op == CigarOperator::X; }
bool isIndelOp(CigarOperator op) { return op == CigarOperator::I || op == CigarOperator::D; }

// The quality of a read base that differs from the sequence base, both
// nucleotides; else 0.
inline uint32_t mismatchQuality(uint8_t a, uint8_t b, uint8_t q)
{
    return a != b && realign::baseCode(a) < 4 && realign::baseCode(b) < 4 ? q : 0;
}

bool isDuplicate(const Read& r) { return (r.flag & 0x400) != 0; }

// The best placement of one read on a consensus: the old one first, then the
// leftmost; only a strictly smaller score replaces it, 0 ends the search.
int64_t bestPlacement(const ScoredRead& r, std::string_view seq, int32_t left, int32_t& index)
{
    const int32_t length = r.length - r.leadingClip - r.trailingClip;
    const int32_t old = r.start - left;
    // The old placement is scored without a bound, so its sum is exact even where the read hangs
    // over an end. The loop below tries only starts at which the whole unclipped read fits.
    int64_t best = mismatchQualitySum(r, seq, left, 0, kNoBound);
    index = old;
    for (int64_t w = 0; best != 0 && w + length <= (int64_t)seq.size(); ++w) {
        if (w == old)
            continue;
        // Passing best as the bound lets the sum stop early. A stopped sum is already above best,
        // so the test below rejects it although it is incomplete.
        int64_t s = mismatchQualitySum(r, seq, left, (int32_t)(w - old), best);
        if (s < best) {
            best = s;
            index = (int32_t)w;
        }
    }
    return best;
}

// Scores one consensus into row (one entry per read); false when its sum
// passed the bound and it was abandoned.
bool scoreConsensus(int32_t left, const std::vector<ScoredRead>& reads, Consensus& c, int32_t* row,
                    const std::atomic<int64_t>& bound)
{
    // Counts a read at its old ungapped score unless the consensus beats that score and is no
    // worse than the read's own gapped alignment. With mismatchScore 120 and alignedScore 30, a
    // best of 30 places the read, while 31 leaves it unplaced and adds 120.
    c.mismatchSum = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const ScoredRead& r = reads[i];
        int32_t index = kNotPlaced;
        int64_t best = bestPlacement(r, c.sequence, left, index);
        int64_t score = r.mismatchScore;
        if (best <= r.alignedScore && best < r.mismatchScore) {
            row[i] = index;
            score = best;
        }
        // Duplicates still get a placement and can be realigned, but they carry no weight in
        // choosing the consensus. alignedReads leaves them out of its total too, so the two sums
        // can be compared.
        if (!r.duplicate)
            c.mismatchSum += score;
        // The test is strict, so a consensus that ties with the bound is still finished. An
        // abandoned one keeps a partial sum that is above the bound, which findBestConsensusCoop
        // relies on when it picks the smallest.
        if (c.mismatchSum > bound.load(std::memory_order_relaxed))
            return false;
    }
    return true;
}

// Turns a score row into (read index, consensus index) pairs in read order, dropping the unplaced
// reads.
void rowPlacements(const int32_t* row, size_t n, Placements& placements)
{
    placements.clear();
    for (size_t i = 0; i < n; ++i)
        if (row[i] != kNotPlaced)
            placements.emplace_back((int32_t)i, row[i]);
}

// The half-open span the read would cover if its soft clips were aligned. The start stops at 0:
// pos 5 with 10 clipped bases gives 0, not -5.
void unclippedBounds(Read& r, int64_t& start, int64_t& end)
{
    int32_t lead = 0, trail = 0;
    r.clipLengths(lead, trail);
    start = std::max<int64_t>((int64_t)r.pos - lead, 0);
    end = (int64_t)r.end + trail;
}

// Counts match elements, not bases. A result of 2 fits a read with one gap, such as 50M2D50M, but
// also 20=1X, so callers still have to check for the indel itself.
int countMatchElements(const Read& r)
{
    int n = 0;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i)
        if (isMatchOp(Cigar::getOp(r.cigarWord(i))))
            ++n;
    return n;
}

// Keeps consensuses in the order they were added and drops a later one with the same sequence,
// whatever its cigar or position. That order also settles ties in scoring, where the first of
// equal sums wins.
class ConsensusSet {
public:
    void add(Consensus&& c)
    {
        // The set takes its own copy of the sequence, so c can still be moved into the list
        // afterwards.
        if (seen_.insert(c.sequence).second)
            list.push_back(std::move(c));
    }
    std::vector<Consensus> list;

private:
    std::unordered_set<std::string> seen_;
};

// Known indels of the reads' span that give a consensus.
void consensusesFromKnown(const RealignContext& ctx, const std::vector<Read*>& reads, const std::string& window,
                          const std::vector<uint8_t>& covered, int64_t left, int64_t right, int64_t lo, int64_t hi,
                          ConsensusSet& set)
{
    std::vector<const VcfEvent*> events;
    for (VCFCache* k : ctx.known) {
        // The window of the step may stop short of the reads' ends.
        k->setWindow(ctx.knownWindowStart, (Locus)std::max<int64_t>(hi, ctx.knownWindowStart));
        k->getEvents((Locus)lo, (Locus)hi, events);
    }
    for (const VcfEvent* r : events) {
        if (!hasAlt(*r))
            continue;
        // An event counts when it touches a read's aligned span; soft-clipped bases do not count
        // here.
        bool overlaps = false;
        for (Read* read : reads)
            if (r->end >= read->pos && r->pos < read->end) {
                overlaps = true;
                break;
            }
        if (!overlaps || (int64_t)r->end < lo || (int64_t)r->pos >= hi)
            continue;
        const std::string_view ref(r->column(1), r->columnLength(1));
        const std::string_view alt(r->column(2), r->columnLength(2));
        // Single-base substitutions, events with several alternates and empty alleles are passed
        // over.
        if ((ref.size() == 1 && alt.size() == 1) || alt.find(',') != std::string_view::npos || ref.empty() ||
            alt.empty())
            continue;
        // Takes plain insertions and deletions: one allele is a single base and both begin with
        // the same base. A to ATG and ATG to A pass, ATG to AC does not. Together with the test
        // above this makes the allele lengths differ, without which createConsensus throws.
        if (variantTypeOf(ref, alt) != VT_INDEL || !(ref.size() == 1 || alt.size() == 1) || alt[0] != ref[0])
            continue;
        // The whole reference allele must lie inside the window, and the window is checked by its
        // real size as well as by right, since createConsensus cuts it at p and at p + ref.size().
        const int64_t p = (int64_t)r->pos - left;
        if ((int64_t)r->pos < left || (int64_t)r->pos + (int64_t)ref.size() >= right ||
            p + (int64_t)ref.size() > (int64_t)window.size())
            continue;
        // At least one base of the event must be covered by an aligned read; an event lying wholly
        // in a gap between reads is dropped.
        bool isCovered = false;
        const int64_t stop = std::min<int64_t>((int64_t)r->end - left, (int64_t)window.size());
        for (int64_t w = p; w < stop && !isCovered; ++w)
            isCovered = covered[(size_t)w] != 0;
        if (!isCovered)
            continue;
        set.add(createConsensus(window, (int32_t)left, (int32_t)r->pos, (int32_t)ref.size(), alt));
    }
}

void printConsensuses(const std::vector<Consensus>& list)
{
    for (const Consensus& c : list)
        fprintf(stderr, "%s\n", c.toString().c_str());
}

}  // namespace

std::string Consensus::toString() const
{
    std::string s = "Consensus(" + std::to_string(position) + ":" + sequence + ":";
    s += cigar.empty() ? "*" : cigar.toString();
    s += ":" + std::to_string(mismatchSum) + ")";
    return s;
}

// Fills in the view of a read that the scoring loops use. The bases and qualities are unowned
// pointers obtained from the read, and mismatchScore and alignedScore are left for alignedReads to
// set.
ScoredRead scoredRead(Read& read, int32_t leadingClip, int32_t trailingClip)
{
    ScoredRead r;
    r.bases = read.getBases();
    r.quals = read.getQuals();
    r.length = read.len;
    r.start = (int32_t)read.pos;
    r.leadingClip = leadingClip;
    r.trailingClip = trailingClip;
    r.duplicate = isDuplicate(read);
    return r;
}

// Sums the qualities of mismatching bases with the unclipped read laid on seq without gaps, offset
// bases away from its mapped start. A result up to bound is exact; a larger one may be partial. A
// read with no unclipped bases scores 0.
int64_t mismatchQualitySum(const ScoredRead& r, std::string_view seq, int32_t left, int32_t offset, int64_t bound)
{
    const int64_t n = (int64_t)r.length - r.leadingClip - r.trailingClip;
    if (n <= 0)
        return 0;
    // s0 is the index in seq of the first unclipped base, and [first, last) are the read bases
    // that land on seq. With n = 100, s0 = 60 and a sequence of 150, bases 0 to 89 are compared
    // and the other 10 cost 990.
    const int64_t s0 = (int64_t)r.start - left + offset;
    const int64_t first = std::max<int64_t>(0, -s0);
    const int64_t last = std::min<int64_t>(n, (int64_t)seq.size() - s0);
    if (last <= first)
        return kBeyondSequence * n;
    const uint8_t* a = r.bases + r.leadingClip;
    const uint8_t* q = r.quals + r.leadingClip;
    const uint8_t* b = (const uint8_t*)seq.data() + s0;
    int64_t sum = 0;
    int64_t k = first;
    // The bound is tested after every fourth compared base.
    for (; k + 4 <= last; k += 4) {
        for (int64_t j = k; j < k + 4; ++j)
            sum += mismatchQuality(a[j], b[j], q[j]);
        if (sum > bound)
            return sum;
    }
    for (; k < last; ++k)
        sum += mismatchQuality(a[k], b[k], q[k]);
    return sum + kBeyondSequence * (n - (last - first));
}

// Scores the read in its present alignment by walking its cigar. Unlike mismatchQualitySum, it
// charges nothing for bases outside the window, and it counts any differing letter, including one
// that is not a nucleotide. Gaps cost nothing, so a well-placed indel scores far below the
// ungapped sum.
int64_t alignedMismatchQualitySum(Read& read, std::string_view window, int32_t left)
{
    const uint8_t* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    int64_t sum = 0, refPos = read.pos, readPos = 0;
    for (uint32_t i = 0; i < read.n_cigar_op; ++i) {
        const uint32_t e = read.cigarWord(i);
        const CigarOperator op = Cigar::getOp(e);
        const int64_t len = Cigar::getLen(e);
        if (isMatchOp(op)) {
            for (int64_t k = 0; k < len && readPos + k < read.len; ++k) {
                const int64_t w = refPos + k - left;
                if (w >= 0 && w < (int64_t)window.size() && bases[readPos + k] != (uint8_t)window[(size_t)w])
                    sum += quals[readPos + k];
            }
        }
        if (Cigar::consumesReference(op))
            refPos += len;
        // Soft-clipped bases move readPos on without being scored, which is why the walk can start
        // at read base 0.
        if (Cigar::consumesRead(op))
            readPos += len;
    }
    return sum;
}

// Builds the whole window with one allele swapped in, and a cigar that spans all of it. For a
// window of 100 and an event at index 40, A to ATG gives 102 bases and 41M2I59M, while ATG to A
// gives 98 bases and 41M2D57M. Equal allele lengths throw, since no indel would result.
Consensus createConsensus(std::string_view window, int32_t left, int32_t locus, int32_t refLen, std::string_view alt)
{
    const int32_t p = locus - left, a = (int32_t)alt.size(), wl = (int32_t)window.size();
    if (a == refLen)
        throw RuntimeError("altLen == refLen in createConsensus");
    Consensus c;
    c.sequence.reserve(window.size() + alt.size());
    c.sequence.append(window.substr(0, (size_t)p));
    c.sequence.append(alt);
    c.sequence.append(window.substr((size_t)(p + refLen)));
    if (a > refLen) {
        c.cigar.append((uint32_t)(p + refLen), CigarOperator::M);
        c.cigar.append((uint32_t)(a - refLen), CigarOperator::I);
    } else {
        c.cigar.append((uint32_t)(p + a), CigarOperator::M);
        c.cigar.append((uint32_t)(refLen - a), CigarOperator::D);
    }
    c.cigar.append((uint32_t)(wl - refLen - p), CigarOperator::M);
    return c;
}

// Builds a consensus from the single indel in a.cigar, which must hold no clips because reading
// starts at leadingClip. Returns false and leaves out untouched when the cigar does not fit. For
// position 30, 50M2D50M and a window of 200, the sequence is window bases 0 to 79 followed by 132
// to 199, 198 in all. The cigar covers just the read's span, from position on.
bool createConsensusFromRead(std::string_view window, int32_t left, AlignedRead& a, Consensus& out)
{
    const int64_t s = a.start();
    if (s < left || s - left > (int64_t)window.size())
        return false;
    const uint8_t* bases = a.read->getBases();
    Consensus c;
    c.position = (int32_t)(s - left);
    c.sequence.assign(window.substr(0, (size_t)c.position));
    int64_t wi = c.position, ri = a.leadingClip;
    int indels = 0;
    for (uint32_t e : a.cigar) {
        const CigarOperator op = Cigar::getOp(e);
        const int64_t len = Cigar::getLen(e);
        switch (op) {
        case CigarOperator::M:
        case CigarOperator::EQ:
        case CigarOperator::X:
        case CigarOperator::N:
            // A skipped stretch uses no read bases, but its reference bases go into the sequence,
            // so in the consensus cigar it becomes M.
            if (op != CigarOperator::N)
                ri += len;
            if (wi + len > (int64_t)window.size())
                return false;
            // Matched stretches are copied from the window and not from the read, so the read's
            // own mismatches do not enter the consensus.
            c.sequence.append(window.substr((size_t)wi, (size_t)len));
            c.cigar.append((uint32_t)len, CigarOperator::M);
            wi += len;
            break;
        case CigarOperator::D:
            c.cigar.append(e);
            wi += len;
            ++indels;
            break;
        case CigarOperator::I:
            if (ri + len > a.read->len)
                return false;
            for (int64_t k = 0; k < len; ++k) {
                // An inserted base that is not a nucleotide rejects the consensus: mismatchQuality
                // charges nothing against such a base, so it would match any read for free.
                if (realign::baseCode(bases[ri + k]) >= 4)
                    return false;
                c.sequence += (char)bases[ri + k];
            }
            ri += len;
            c.cigar.append(e);
            ++indels;
            break;
        default:
            break;
        }
    }
    // A deletion moves wi without a check of its own, so its end is tested here. The test must
    // come before the substr below, which throws when its start is past the end.
    if (indels != 1 || wi > (int64_t)window.size())
        return false;
    c.sequence.append(window.substr((size_t)wi));
    out = std::move(c);
    return true;
}

// Shifts the one indel of a cigar as far left as the sequences allow. ri and qi are the indexes in
// ref and bases at which the cigar begins. A cigar without exactly one indel, or a negative index,
// comes back unchanged.
Cigar leftAlignIndel(const Cigar& cigar, std::string_view ref, std::string_view bases, int32_t ri, int32_t qi)
{
    int indels = 0;
    for (uint32_t e : cigar)
        indels += isIndelOp(Cigar::getOp(e));
    if (indels != 1 || ri < 0 || qi < 0)
        return cigar;
    // EQ and X become M, so that the test for an M just before the indel accepts them too. The
    // later early returns hand back this rewritten cigar rather than the one passed in.
    Cigar c;
    for (uint32_t e : cigar)
        c.append(Cigar::getLen(e), isMatchOp(Cigar::getOp(e)) ? CigarOperator::M : Cigar::getOp(e));
    // The stretch the shift compares must lie inside both sequences.
    int64_t refPos = ri, readPos = qi;
    for (size_t k = 0; k < c.size(); ++k) {
        const CigarOperator op = Cigar::getOp(c[k]);
        if (isIndelOp(op)) {
            // An indel with no M directly before it has nothing to shift across.
            if (k == 0 || Cigar::getOp(c[k - 1]) != CigarOperator::M)
                return c;
            const int64_t n = Cigar::getLen(c[k - 1]), g = Cigar::getLen(c[k]);
            const int64_t groupRef = refPos - n, groupRead = readPos - n;
            // A deletion needs its removed bases inside ref, and an insertion its added bases
            // inside bases. With the deletion at reference index 80 and length 3, ref must hold at
            // least 83 bases.
            bool fits = op == CigarOperator::D
                            ? groupRef + n + g <= (int64_t)ref.size()
                            : groupRead + n + g <= (int64_t)bases.size() && groupRef + n <= (int64_t)ref.size();
            if (!fits)
                return c;
            break;
        }
        if (Cigar::consumesReference(op))
            refPos += Cigar::getLen(c[k]);
        if (Cigar::consumesRead(op))
            readPos += Cigar::getLen(c[k]);
    }
    Cigar out;
    CigarUtils::leftAlignCigarSequentially(c, ref.data(), ref.size(), bases.data(), bases.size(), ri, qi, out, true);
    return out;
}

// Serial scoring: returns the index of the consensus with the smallest sum and fills placements
// for it, or returns -1 when the list is empty. Each new best lowers the bound, so later
// consensuses are abandoned sooner.
int32_t findBestConsensus(std::string_view window, int32_t left, const std::vector<ScoredRead>& reads,
                          std::vector<Consensus>& consensuses, Placements& placements)
{
    static Timer* timer = getTimer("cleanReads_findBestCon");
    TimerScope t(timer);
    int32_t best = -1;
    std::atomic<int64_t> bound(kNoBound);
    std::vector<int32_t> row(reads.size());
    placements.clear();
    for (size_t k = 0; k < consensuses.size(); ++k) {
        // The row is reused, and scoreConsensus writes only the reads it places, so entries from
        // the previous consensus must be wiped first.
        std::fill(row.begin(), row.end(), kNotPlaced);
        Consensus& c = consensuses[k];
        if (!scoreConsensus(left, reads, c, row.data(), bound))
            continue;
        // The strict comparison keeps the earlier consensus on a tie, the same choice
        // findBestConsensusCoop makes.
        if (best < 0 || c.mismatchSum < consensuses[(size_t)best].mismatchSum) {
            best = (int32_t)k;
            bound.store(c.mismatchSum);
            rowPlacements(row.data(), row.size(), placements);
        }
    }
    return best;
}

// Scores consensuses [first, end) as one pool task. Each task writes its own consensuses and its
// own matrix rows, so the tasks share only the atomic best. That value only falls, so a stale read
// of it merely delays an abandonment.
void findBestConsensusChunk(std::string_view window, int32_t left, const std::vector<ScoredRead>& reads,
                            std::vector<Consensus>& consensuses, std::vector<int32_t>& matrix, size_t first,
                            size_t end, std::atomic<int64_t>& best)
{
    static Timer* timer = getTimer("cleanReads_findBestConChunk");
    TimerScope t(timer);
    for (size_t k = first; k < end; ++k) {
        Consensus& c = consensuses[k];
        if (!scoreConsensus(left, reads, c, matrix.data() + k * reads.size(), best))
            continue;
        // Lowers best to this sum unless another task got below it first. A failed exchange
        // reloads seen, so the loop ends once the stored sum is as small as this one.
        int64_t seen = best.load();
        while (c.mismatchSum < seen && !best.compare_exchange_weak(seen, c.mismatchSum)) {
        }
    }
}

int32_t findBestConsensusCoop(thread_coop* pool, std::string_view window, int32_t left,
                              const std::vector<ScoredRead>& reads, std::vector<Consensus>& consensuses,
                              Placements& placements, int32_t chunkSize)
{
    static Timer* timer = getTimer("cleanReads_findBestConCoop");
    TimerScope t(timer);
    const size_t r = reads.size(), k = consensuses.size();
    placements.clear();
    if (k == 0)
        return -1;
    // One row per consensus, all starting as unplaced. The row must be kept for each one because
    // the winner is known only after every task has ended.
    std::vector<int32_t> matrix(k * std::max<size_t>(r, 1), kNotPlaced);
    std::atomic<int64_t> best(kNoBound);
    // Consensuses per task, rounded up so that a task does about chunkSize read-consensus pairs. A
    // chunkSize of 1000 with 300 reads gives 4. Taking at least one read avoids a division by
    // zero.
    const size_t per = std::max<size_t>(1, ((size_t)std::max(chunkSize, 1) + std::max<size_t>(r, 1) - 1) /
                                               std::max<size_t>(r, 1));
    std::vector<std::future<void>> futures;
    for (size_t first = 0; first < k; first += per) {
        const size_t end = std::min(k, first + per);
        // The task captures locals of this function by reference, so they must outlive it, which
        // makes the wait below necessary before any result is used. first and end change with the
        // loop and are therefore captured by value.
        futures.push_back(pool->submit([&, first, end] {
            findBestConsensusChunk(window, left, reads, consensuses, matrix, first, end, best);
        }));
    }
    waitFutures(pool, futures);
    // Abandoned consensuses stopped above a finished sum, so the smallest sum
    // is a finished one; the first of them wins, as in the serial scoring.
    int32_t winner = -1;
    for (size_t i = 0; i < k; ++i)
        if (winner < 0 || consensuses[i].mismatchSum < consensuses[(size_t)winner].mismatchSum)
            winner = (int32_t)i;
    if (winner >= 0)
        rowPlacements(matrix.data() + (size_t)winner * r, r, placements);
    return winner;
}

// Rewrites a read's start and cigar so that it follows consensus b, where w is the index of its
// first unclipped base on the consensus. Returns false only when b's cigar does not open with an
// insertion and M, or with M and an indel. A read that does not reach the indel gets an empty
// cigar, which finalizeUpdate later refuses, so it keeps its old alignment.
bool updateRead(const Consensus& b, int32_t left, AlignedRead& a, int32_t w)
{
    if (b.cigar.size() < 2)
        return false;
    const CigarOperator e0 = Cigar::getOp(b.cigar[0]), e1 = Cigar::getOp(b.cigar[1]);
    uint32_t indel;
    int64_t lead;
    if (e0 == CigarOperator::I && e1 == CigarOperator::M) {
        indel = b.cigar[0];
        lead = 0;
    } else if (e0 == CigarOperator::M && (e1 == CigarOperator::I || e1 == CigarOperator::D)) {
        indel = b.cigar[1];
        lead = Cigar::getLen(b.cigar[0]);
    } else {
        return false;
    }
    const int64_t length = a.unclippedLength();
    // endFirst is the consensus index at which the indel begins. No indel comes before it, so up
    // to there consensus and window indexes are the same.
    const int64_t endFirst = b.position + lead, readEnd = (int64_t)w + length;
    const int64_t g = Cigar::getLen(indel);
    const bool insertion = Cigar::getOp(indel) == CigarOperator::I;
    Cigar c;
    bool complete = false;
    // The read starts before the indel. With w = 40, length 100 and endFirst = 90, a 5-base
    // insertion gives 50M5I45M and a 5-base deletion 50M5D50M. A 60-base insertion outlasts the
    // read and gives 50M50I.
    if (endFirst > w) {
        a.newStart = left + w;
        if (endFirst >= readEnd) {
            a.cigar.clear();
            return true;
        }
        c.append((uint32_t)(endFirst - w), CigarOperator::M);
        if (insertion && endFirst + g > readEnd) {
            c.append((uint32_t)(readEnd - endFirst), CigarOperator::I);
            complete = true;
        } else {
            c.append((uint32_t)g, insertion ? CigarOperator::I : CigarOperator::D);
        }
    } else {
        const int64_t endIns = endFirst + g;
        // A read wholly inside the insertion would have no aligned base: it
        // keeps its alignment, like a read that does not reach the indel.
        if (!insertion || readEnd < endIns || w >= endIns) {
            a.cigar.clear();
            return true;
        }
        // The read begins inside the insertion, so its first aligned base is the reference base
        // right after it. With endFirst = 90, 5 inserted bases, w = 92 and length 100, the cigar
        // is 3I97M and the start is left + 90.
        a.newStart = (int32_t)(left + endFirst);
        c.append((uint32_t)(endIns - w), CigarOperator::I);
    }
    if (!complete) {
        // The read bases not used so far become the closing M. Deletions are left out of the count
        // because they use no read bases.
        int64_t used = 0;
        for (uint32_t e : c)
            if (Cigar::getOp(e) != CigarOperator::D)
                used += Cigar::getLen(e);
        if (length - used > 0)
            c.append((uint32_t)(length - used), CigarOperator::M);
    }
    a.setCigar(c);
    return true;
}

// Compares, for each window column, the quality-weighted mismatches of the reads before and after
// realignment, and accepts when fewer columns stand out afterwards or none did before. Reads that
// were not placed count in both sums, which keeps the column totals comparable.
bool alternateReducesMismatches(const std::vector<AlignedRead*>& altReads, std::string_view window, int32_t left,
                                FILE* debug)
{
    const size_t n = window.size();
    std::vector<int64_t> oldMismatch(n), oldTotal(n), cleanMismatch(n), cleanTotal(n);
    for (AlignedRead* a : altReads) {
        Read& r = *a->read;
        // A read that already had several match elements is left out of both sides, because the
        // old side below lays reads down without gaps.
        if (countMatchElements(r) > 1)
            continue;
        const uint8_t* bases = r.getBases();
        const uint8_t* quals = r.getQuals();
        const int64_t length = a->unclippedLength();
        for (int64_t k = 0; k < length; ++k) {
            const int64_t w = (int64_t)r.pos - left + k;
            if (w >= (int64_t)n)
                break;
            if (w < 0)
                continue;
            const int64_t ri = a->leadingClip + k;
            oldTotal[(size_t)w] += quals[ri];
            if (bases[ri] != (uint8_t)window[(size_t)w])
                oldMismatch[(size_t)w] += quals[ri];
        }
        const Cigar cigar = a->cigar.empty() ? readCigar(r) : a->cigar;
        // Both indexes start at the first unclipped base. Clip elements match none of the branches
        // below, so they move neither index.
        int64_t w = (int64_t)a->start() - left, ri = a->leadingClip;
        for (uint32_t e : cigar) {
            const CigarOperator op = Cigar::getOp(e);
            const int64_t len = Cigar::getLen(e);
            if (isMatchOp(op)) {
                for (int64_t k = 0; k < len && w < (int64_t)n; ++k, ++w, ++ri) {
                    if (w < 0 || ri >= r.len)
                        continue;
                    cleanTotal[(size_t)w] += quals[ri];
                    if (bases[ri] != (uint8_t)window[(size_t)w])
                        cleanMismatch[(size_t)w] += quals[ri];
                }
            } else if (op == CigarOperator::I) {
                ri += len;
            } else if (op == CigarOperator::D) {
                w += len;
            }
        }
    }
    int oldColumns = 0, cleanColumns = 0;
    for (size_t i = 0; i < n; ++i) {
        // Only columns whose mismatch sum changed can speak for or against the realignment.
        if (cleanMismatch[i] == oldMismatch[i])
            continue;
        // A column stands out when over 15% of its quality mismatches, and it still does unless
        // its mismatch share falls to a quarter or less. From 40 of 100, a new 12 of 100 still
        // counts (1200 > 1000) and 8 of 100 does not. Multiplying across avoids dividing by a
        // total of zero.
        if ((double)oldMismatch[i] > (double)oldTotal[i] * 0.15) {
            ++oldColumns;
            if ((double)cleanMismatch[i] * (double)oldTotal[i] >
                (double)oldMismatch[i] * (double)cleanTotal[i] * 0.25)
                ++cleanColumns;
        } else if ((double)cleanMismatch[i] > (double)cleanTotal[i] * 0.15) {
            ++cleanColumns;
        }
    }
    const bool reduces = oldColumns == 0 || cleanColumns < oldColumns;
    if (debug)
        fprintf(debug, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", oldColumns, cleanColumns,
                reduces ? 't' : 'f');
    return reduces;
}

namespace {

// Debug listing of the target and its reads; the 0-based event positions are printed 1-based.
void traceTarget(const RealignContext& ctx, const TargetEvent& target, const std::vector<Read*>& reads)
{
    fprintf(stderr, "clean reads for %s:%d", ctx.contig, target.eventStart + 1);
    if (target.eventStop > target.eventStart)
        fprintf(stderr, "-%d", target.eventStop + 1);
    fputc('\n', stderr);
    for (Read* r : reads)
        fprintf(stderr, "%s\n", realign::readLine(r).c_str());
    fputs("-----\n", stderr);
}

// The span of the event and the reads' unclipped ends [lo, hi), widened by
// the margin to the window [left, right).
void targetRange(const TargetEvent& target, const std::vector<Read*>& reads, int64_t& lo, int64_t& hi,
                 int64_t& left, int64_t& right)
{
    int64_t s, e;
    unclippedBounds(*reads.front(), s, e);
    // lo takes the start of the first read alone while hi takes the largest end of all, so the
    // reads must come leftmost first, and there must be at least one. Unclipped ends of 1000 and
    // 1150 around the event give the window 970 to 1180.
    lo = std::min<int64_t>(target.eventStop, s);
    hi = target.eventStart;
    for (Read* r : reads) {
        unclippedBounds(*r, s, e);
        hi = std::max(hi, e);
    }
    left = lo < kMargin ? 0 : lo - kMargin;
    right = hi + kMargin;
}

// The reads of a target in their alignments: those without mismatches stay
// reference reads; each other one is scored, and one with a single indel
// (left-aligned, a leading deletion dropped) adds its consensus to set.
// Returns the mismatch sum of the reads that are not duplicates.
int64_t alignedReads(const RealignContext& ctx, const std::vector<Read*>& reads, const std::string& window,
                     int64_t left, ConsensusSet& set, std::vector<std::unique_ptr<AlignedRead>>& altReads,
                     std::vector<ScoredRead>& scored, std::vector<Read*>& refReads)
{
    const bool dbg = ctx.debug & realign::DBG_CLEAN;
    int64_t totalRawMismatchSum = 0;
    for (Read* r : reads) {
        if (r->n_cigar_op == 0) {
            refReads.push_back(r);
            continue;
        }
        int32_t lead = 0, trail = 0;
        r->clipLengths(lead, trail);
        ScoredRead sr = scoredRead(*r, lead, trail);
        // The read is compared without gaps even when its cigar has an indel. A read with 0 here
        // matches the reference as it lies and has nothing to gain from any consensus.
        const int64_t s0 = mismatchQualitySum(sr, window, (int32_t)left, 0, kNoBound);
        if (s0 <= 0) {
            refReads.push_back(r);
            continue;
        }
        auto a = std::make_unique<AlignedRead>(r, lead, trail);
        a->mismatchScore = sr.mismatchScore = s0;
        a->alignedScore = sr.alignedScore = alignedMismatchQualitySum(*r, window, (int32_t)left);
        if (!sr.duplicate)
            totalRawMismatchSum += s0;
        if (countMatchElements(*r) == 2) {
            // The cigar is taken without its clips because leftAlignIndel and
            // createConsensusFromRead both start at leadingClip.
            a->takeReadCigar();
            const std::string_view bases((const char*)r->getBases(), (size_t)r->len);
            Cigar c = leftAlignIndel(a->cigar, window, bases, a->start() - (int32_t)left, a->leadingClip);
            // A deletion before the first aligned base spans nothing within the read. If it was
            // the only indel, createConsensusFromRead then finds none and adds no consensus.
            if (!c.empty() && Cigar::getOp(c[0]) == CigarOperator::D) {
                Cigar rest;
                for (size_t k = 1; k < c.size(); ++k)
                    rest.pushBack(c[k]);
                c = std::move(rest);
            }
            a->cigar = std::move(c);
            Consensus cons;
            bool made = createConsensusFromRead(window, (int32_t)left, *a, cons);
            if (dbg) {
                fprintf(stderr, "generate consensus by read:\n%s", a->debugLine().c_str());
                fprintf(stderr, "%s\n", made ? cons.toString().c_str() : "");
            }
            if (made)
                set.add(std::move(cons));
        }
        // The two lists must grow together: scoring numbers the reads by their place in scored,
        // and realignToBest uses the same number to index altReads.
        altReads.push_back(std::move(a));
        scored.push_back(sr);
    }
    return totalRawMismatchSum;
}

// The best consensus's reads realigned into realigned when every placed
// read follows it and it lowers the mismatches.
void realignToBest(const RealignContext& ctx, Consensus& b, const std::string& window, int64_t left,
                   const Placements& placements, std::vector<std::unique_ptr<AlignedRead>>& altReads,
                   std::unordered_map<Read*, AlignedRead*>& realigned)
{
    const bool dbg = ctx.debug & realign::DBG_CLEAN;
    // The window and the consensus sequence are identical up to position, so one index serves for
    // both. Only the cigar changes, not the sequence, so the placements found by scoring stay
    // valid.
    b.cigar = leftAlignIndel(b.cigar, window, b.sequence, b.position, b.position);
    if (dbg)
        fprintf(stderr, "left aligned bestConsensus:%s\nupdated reads:\n", b.toString().c_str());
    for (auto& p : placements)
        if (!updateRead(b, (int32_t)left, *altReads[(size_t)p.first], p.second))
            return;   // a read that cannot follow leaves the whole target as it was
    // The check looks at all the scored reads, including those that were not placed.
    std::vector<AlignedRead*> view;
    for (auto& a : altReads)
        view.push_back(a.get());
    if (!alternateReducesMismatches(view, window, (int32_t)left, dbg ? stderr : nullptr))
        return;
    for (auto& p : placements) {
        std::unique_ptr<AlignedRead>& a = altReads[(size_t)p.first];
        // Refuses reads whose cigar updateRead left empty, reads whose alignment did not change
        // and reads that moved more than 200 bases. They stay out of the map and are freed with
        // altReads.
        if (!a->finalizeUpdate(200))
            continue;
        const int32_t q = a->read->qual;
        // Raises the mapping quality by 10, at most to 254: 60 becomes 70 and 250 becomes 254. In
        // SAM, 255 means that the quality is not available, so it is kept and never reached by
        // adding.
        a->realignedMappingQual = q == 255 ? 255 : std::min(q + 10, 254);
        a->computeMdNm(window, (int32_t)left);
        if (dbg)
            fputs(a->debugLine().c_str(), stderr);
        // The key is copied out first because a is null once release has run. The map then holds a
        // raw pointer that whoever empties it must delete.
        Read* key = a->read;
        realigned[key] = a.release();
    }
}

}  // namespace

// Realigns the reads of one target and adds the accepted ones to realigned; on any early return
// the map is left as it was. reads must not be empty, since its first element is used at once.
void cleanReads(const RealignContext& ctx, const TargetEvent& target, const std::vector<Read*>& reads,
                std::unordered_map<Read*, AlignedRead*>& realigned)
{
    static Timer* checkTimer = getTimer("cleanReads_check");
    static Timer* rangeTimer = getTimer("cleanReads_getRange");
    static Timer* coveredTimer = getTimer("cleanReads_getCoveredByRead");
    static Timer* fetchTimer = getTimer("cleanReads_fetchRef");
    static Timer* knownTimer = getTimer("cleanReads_generateAltConByKnown");
    static Timer* byReadTimer = getTimer("cleanReads_generateAltConByRead");
    static Timer* realignTimer = getTimer("cleanReads_realignReads");
    const bool dbg = ctx.debug & realign::DBG_CLEAN;
    {
        TimerScope t(checkTimer);
        // Near an overflow flush the reads' mates may already be written.
        if (ctx.lastLocFlushed != -1 &&
            (int64_t)reads.front()->pos <= (int64_t)ctx.lastLocFlushed + ctx.maxIsizeForMatefix)
            return;
        if (dbg)
            traceTarget(ctx, target, reads);
    }
    int64_t lo, hi, left, right;
    {
        TimerScope t(rangeTimer);
        targetRange(target, reads, lo, hi, left, right);
    }
    // One flag per window position, set where a read's aligned span lies. consensusesFromKnown
    // uses it to ignore events that no read covers.
    std::vector<uint8_t> covered((size_t)(right - left), 0);
    {
        TimerScope t(coveredTimer);
        for (Read* r : reads)
            for (int64_t p = std::max<int64_t>(r->pos, left); p < (int64_t)r->end && p < right; ++p)
                covered[(size_t)(p - left)] = 1;
    }
    std::string window;
    {
        TimerScope t(fetchTimer);
        if (!ctx.reference)
            return;
        std::vector<char> bases;
        if (fetchReferenceWindow(*ctx.reference, "Realigner", ctx.contig, (Locus)left, (Locus)right, bases) < 1)
            return;
        window.assign(bases.begin(), bases.end());
        if (dbg)
            fprintf(stderr, "leftMostIndex=%d ref=%s\n", (int)left + 1, window.c_str());
    }
    // Known indels go in before those from the reads, so when both give the same sequence the
    // known one's cigar is kept and it wins ties.
    ConsensusSet set;
    {
        TimerScope t(knownTimer);
        consensusesFromKnown(ctx, reads, window, covered, left, right, lo, hi, set);
        if (dbg) {
            fputs("altConsenses from knownIndels:\n", stderr);
            printConsensuses(set.list);
        }
    }
    std::vector<std::unique_ptr<AlignedRead>> altReads;
    std::vector<ScoredRead> scored;
    // These reads take no further part; the list feeds only the debug output.
    std::vector<Read*> refReads;
    int64_t totalRawMismatchSum = 0;
    {
        TimerScope t(byReadTimer);
        totalRawMismatchSum = alignedReads(ctx, reads, window, left, set, altReads, scored, refReads);
    }
    std::vector<Consensus>& consensuses = set.list;
    if (dbg) {
        fprintf(stderr, "From reads totalRawMismatchSum=%lu\naltConsenses:\n", (unsigned long)totalRawMismatchSum);
        printConsensuses(consensuses);
        fputs("refReads:\n", stderr);
        for (Read* r : refReads)
            fprintf(stderr, "%s\n", realign::readLine(r).c_str());
        fputs("altReads:\n", stderr);
        for (auto& a : altReads)
            fputs(a->debugLine().c_str(), stderr);
    }
    Placements placements;
    int32_t best;
    // The pool is used only when there are at least two consensuses and more read-consensus pairs
    // than one chunk holds. Both ways choose the same consensus and placements, so this affects
    // speed alone.
    const uint64_t work = (uint64_t)altReads.size() * consensuses.size();
    if (ctx.chunkSize >= 1 && ctx.pool && consensuses.size() >= 2 && work > (uint64_t)ctx.chunkSize)
        best = findBestConsensusCoop(ctx.pool, window, (int32_t)left, scored, consensuses, placements, ctx.chunkSize);
    else
        best = findBestConsensus(window, (int32_t)left, scored, consensuses, placements);
    // A tenth of the summed quality saved by the best consensus. From 400 down to 340 gives 6.0
    // and goes ahead, while 360 gives 4.0 and stops below. With no consensus the value is -1, so
    // the return below also keeps best = -1 from being used as an index.
    const double improvement = best < 0 ? -1.0 : (double)(totalRawMismatchSum - consensuses[(size_t)best].mismatchSum) * 0.1;
    if (dbg) {
        fprintf(stderr, "bestConsensus:%s\nreadIdx", best < 0 ? "" : consensuses[(size_t)best].toString().c_str());
        for (auto& p : placements)
            fprintf(stderr, ":%d-%d", p.first, p.second);
        fprintf(stderr, "\nrealign improve:%d*0.001\n", (int)(improvement * 1000));
    }
    TimerScope t(realignTimer);
    if (improvement < 5.0)
        return;
    realignToBest(ctx, consensuses[(size_t)best], window, left, placements, altReads, realigned);
}
