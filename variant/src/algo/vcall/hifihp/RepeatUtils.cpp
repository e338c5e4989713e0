/*
 * Finds short repeats in a reference window and measures how long each one is in the reads.
 * stepWindow gives the bounds, fetchStepReference fills the window, and findRepeats builds a table
 * indexed by anchor position, in which excludeKnownSites then blanks entries. noiseProfile has to
 * run before measureRepeatLength and on the same window, since the counts are indexed from the
 * window's start. siteSupported and countsAgree are plain tests on the tallies of those
 * measurements. The window only points at the fetched bases, so their vector must outlive it.
 */
#include "algo/vcall/hifihp/RepeatUtils.h"
#include "algo/ReferenceWindow.h"

#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace RepeatUtils {

Code Code::encode(const char* bases, size_t size, size_t offset, int unitLength, uint32_t count, uint32_t flank)
{
    // The offset < flank test keeps the left flank's index, offset - flank, from wrapping below
    // zero.
    if (unitLength < 1 || unitLength > kMaxUnit || count > kMaxCount || flank > (uint32_t)kMaxFlank ||
        offset < flank)
        return Code();
    const size_t e = offset + (size_t)unitLength * count;
    // The first test matters for count 0, where e equals offset but one unit is still read below.
    // The last one catches a wrapped sum.
    if (offset + (size_t)unitLength > size || e + flank > size || e < offset)
        return Code();
    uint64_t v = count | (uint64_t)(unitLength - 1) << 10 | (uint64_t)flank << 20;
    for (int k = 0; k < unitLength; ++k) {
        const uint8_t b = kBaseCode[(uint8_t)bases[offset + (size_t)k]];
        if (b > 3)
            return Code();
        v |= (uint64_t)b << (12 + 2 * k);
    }
    // The right flank is read from its outermost base inward and complemented (A with T, C with
    // G), which makes it the left flank as seen from the other strand. Both flanks thus hold their
    // outermost base in the lowest two bits, and parent() depends on that.
    for (uint32_t m = 0; m < flank; ++m) {
        const uint8_t b = kBaseCode[(uint8_t)bases[e + flank - 1 - m]];
        if (b > 3)
            return Code();
        v |= (uint64_t)(3 - b) << (24 + 2 * m);
    }
    for (uint32_t k = 0; k < flank; ++k) {
        const uint8_t b = kBaseCode[(uint8_t)bases[offset - flank + k]];
        if (b > 3)
            return Code();
        v |= (uint64_t)b << (44 + 2 * k);
    }
    return Code(v);
}

Code Code::parent() const
{
    const uint32_t n = flank();
    if (n == 0)
        return *this;
    const uint64_t keep = value & 0xFFFFF;   // count, unit length, unit
    // Shifting by one base drops the outermost one on each side: a left flank gt is 2 | 3 << 2 =
    // 14, and 14 >> 2 = 3 is the inner t.
    return Code(keep | (uint64_t)(n - 1) << 20 | (uint64_t)(rightBits() >> 2) << 24 | (uint64_t)(leftBits() >> 2) << 44);
}

std::string Code::context() const
{
    const uint32_t n = flank();
    const int z = unitLength();
    std::string s(2 * n + (size_t)z, ' ');
    // Setting bit 0x20 turns an ASCII capital into its lower-case letter.
    for (uint32_t k = 0; k < n; ++k)
        s[k] = (char)(kBaseCode[256 + ((leftBits() >> (2 * k)) & 3)] | 0x20);
    for (int k = 0; k < z; ++k)
        s[n + (size_t)k] = (char)kBaseCode[256 + ((unitBits() >> (2 * k)) & 3)];
    // Filling from the end of the string and taking 3 - code again undoes the reversal and the
    // complement made by encode.
    for (uint32_t m = 0; m < n; ++m)
        s[s.size() - 1 - m] = (char)(kBaseCode[256 + (3 - ((rightBits() >> (2 * m)) & 3))] | 0x20);
    return s;
}

// Comparing value directly would sort by the left flank first, as it sits in the highest bits.
bool textOrder(const Code& a, const Code& b)
{
    return std::make_tuple(a.unitLength(), a.unitBits(), a.count(), a.flank(), a.leftBits(), a.rightBits()) <
           std::make_tuple(b.unitLength(), b.unitBits(), b.count(), b.flank(), b.leftBits(), b.rightBits());
}

void stepWindow(Locus begin, Locus end, uint32_t flank, int maxUnit, uint32_t maxCount, Locus& refStart,
                Locus& refEnd)
{
    // The sums are made in 64 bits so that they cannot wrap before clamping. With begin 100, end
    // 1100, flank 10, maxUnit 4 and maxCount 50 the window is [86, 1310).
    const uint64_t before = (uint64_t)flank + (uint64_t)maxUnit;
    refStart = begin > before ? (Locus)(begin - before) : 0;
    const uint64_t after = (uint64_t)end + flank + (uint64_t)maxUnit * maxCount;
    refEnd = (Locus)std::min<uint64_t>(after, UINT32_MAX);
}

namespace {

// Copies of ref[p, p + u) that follow each other from p, counted while a
// whole copy fits before the window's end.
uint32_t countCopies(const RefWindow& ref, Locus p, int u)
{
    const char* unit = ref.bases + (p - ref.start);
    // The first copy is counted without a comparison, so the caller must make sure that it fits in
    // the window.
    uint32_t k = 1;
    for (uint64_t f = (uint64_t)u; p + f + (uint64_t)u <= ref.end; f += (uint64_t)u) {
        if (std::memcmp(unit, unit + f, (size_t)u) != 0)
            break;
        ++k;
    }
    return k;
}

}  // namespace

std::vector<RepeatSite> findRepeats(const RefWindow& ref, Locus begin, Locus end, int maxUnit, uint32_t minCount,
                                    uint32_t flank)
{
    std::vector<RepeatSite> table(end > begin ? end - begin : 0);
    // Starting at the window's start rather than at begin lets a repeat that began in the bases
    // before the step be met at its first copy and jumped over, instead of being entered midway.
    uint64_t p = ref.start;
    while (p <= end && p < ref.end) {
        // A run of N would otherwise pass as a repeat of the unit N.
        if (ref.at((Locus)p) == 'N') {
            ++p;
            continue;
        }
        bool found = false;
        // Trying short units first reports AAAA as four copies of A, not two of AA. Once minCount
        // copies no longer fit, longer units cannot fit either.
        for (int u = 1; u <= maxUnit && p + (uint64_t)minCount * (uint64_t)u <= ref.end; ++u) {
            const uint32_t k = p + 2 * (uint64_t)u <= ref.end ? countCopies(ref, (Locus)p, u) : 1;
            if (k < 2 || k < minCount)
                continue;
            // p > begin here and p <= end in the loop condition keep the index p - 1 - begin
            // inside the table. A repeat that fails the test is still jumped over below.
            if (p > begin && p >= (uint64_t)ref.start + flank && p + flank + (uint64_t)k * (uint64_t)u <= ref.end) {
                RepeatSite& site = table[p - 1 - begin];
                site.unit.assign(ref.bases + (p - ref.start), (size_t)u);
                site.count = (int32_t)std::min<uint32_t>(k, INT32_MAX);
            }
            // Five copies of CA at 100 move the scan to 108, so the last copy's bases can still
            // open a repeat of another unit. As k is at least 2, the scan moves forward.
            p += (uint64_t)u * (k - 1);
            found = true;
            break;
        }
        if (!found)
            ++p;
    }
    return table;
}

std::vector<std::unique_ptr<VCFCache>> openKnownSites(const std::string& stage, const std::vector<std::string>& paths,
                                                      FAHandle* reference)
{
    std::vector<std::unique_ptr<VCFCache>> caches;
    for (const std::string& path : paths) {
        auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"});
        // Without a reference the contigs are not compared. A mismatch throws at the first such
        // file, and the caches already opened are released with the vector.
        if (reference) {
            std::vector<Contig> contigs;
            std::map<std::string, uint32_t> names;
            reference->getContigs(contigs, names);
            if (!cache->checkContigs(contigs, names, true))
                throw InvalidArgument(stage + ": contigs in vcf " + redactSecrets(path) +
                                      " are not compatible with the reference: " + cache->contigProblem());
        }
        caches.push_back(std::move(cache));
    }
    return caches;
}

void excludeKnownSites(const std::vector<VCFCache*>& caches, Locus begin, Locus end, std::vector<RepeatSite>& table)
{
    std::vector<const VCFCache::Event*> events;
    for (VCFCache* cache : caches) {
        events.clear();
        cache->setWindow(begin, end);
        cache->getEvents(begin, end, events);
        // A record at begin + 7 clears entry 7. Only the unit is emptied, which is what marks an
        // entry as no repeat; its count stays behind.
        for (const VCFCache::Event* e : events)
            if (e->pos >= begin && e->pos < end && (size_t)(e->pos - begin) < table.size())
                table[e->pos - begin].unit.clear();
    }
}

bool hasWalkableBases(const Read& read)
{
    // The length is tested for being positive first, so the cast to unsigned never sees a negative
    // value.
    return read.len > 0 && variant::cigar_query_length(read.cigar, read.n_cigar_op) == (uint32_t)read.len;
}

void noiseProfile(const RefWindow& ref, const std::vector<Read*>& reads, std::vector<uint32_t>& noise)
{
    noise.assign(ref.end > ref.start ? ref.end - ref.start : 0, 0);
    CigarWalk w;
    for (Read* r : reads) {
        if (!hasWalkableBases(*r))
            continue;
        const uint8_t* bases = r->getBases();
        r->initCigarWalk(w, ref.start, ref.end, KIND_MATCH | KIND_INS | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            if (w.kind == KIND_MATCH) {
                for (Locus q = w.blockRefStart; q < w.refPos; ++q)
                    if (bases[w.blockQueryStart + (q - w.blockRefStart)] != (uint8_t)ref.at(q))
                        ++noise[q - ref.start];
            } else if (w.kind == KIND_INS) {
                // An insertion counts once whatever its length, at the reference base that follows
                // it. That base can be ref.end, which has no counter, hence the bounds test.
                if (w.blockRefStart < ref.end && w.blockRefStart >= ref.start)
                    ++noise[w.blockRefStart - ref.start];
            } else {
                for (Locus q = w.blockRefStart; q < w.refPos; ++q)
                    ++noise[q - ref.start];
            }
        }
    }
}

namespace {

bool noisy(const RefWindow& ref, const std::vector<uint32_t>& noise, Locus q)
{
    const size_t k = q - ref.start;
    // One event is taken as a chance error; a position is noisy from two on. Positions outside the
    // profile count as quiet.
    return k < noise.size() && noise[k] > 1;
}

// An insertion right after the anchor base counts only as whole copies of
// the unit in phase with it.
bool insertionIsCopies(const uint8_t* bases, uint32_t from, uint32_t m, const RepeatSpan& site)
{
    // For the unit CA an insertion of CACA passes, ACAC is out of phase and CAC is not a whole
    // number of copies.
    if (m % (uint32_t)site.unitLength != 0)
        return false;
    for (uint32_t j = 0; j < m; ++j)
        if (bases[from + j] != (uint8_t)site.unit[j % (uint32_t)site.unitLength])
            return false;
    return true;
}

}  // namespace

Measure measureRepeatLength(Read& read, const RefWindow& ref, const RepeatSpan& site,
                            const std::vector<uint32_t>& noise, int32_t& length)
{
    const Locus i = site.start, e = site.end();
    const int32_t z = site.unitLength;
    // The read has to cover the anchor base and at least one base beyond the repeat; otherwise its
    // length could be cut short by the read's own end.
    if (read.pos >= i || read.end <= e)
        return Measure::kNotSpanning;
    const uint8_t* bases = read.getBases();
    int64_t delta = 0;
    CigarWalk w;
    read.initCigarWalk(w, i, e, KIND_MATCH | KIND_INS | KIND_DEL);
    while (read.nextCigarBlock(w)) {
        if (w.kind == KIND_MATCH) {
            // A mismatch at a quiet position is tolerated and leaves the length as it is.
            for (Locus q = w.blockRefStart; q < w.refPos; ++q)
                if (bases[w.blockQueryStart + (q - w.blockRefStart)] != (uint8_t)ref.at(q) && noisy(ref, noise, q))
                    return Measure::kRejected;
        } else if (w.kind == KIND_INS) {
            const uint32_t m = w.queryPos - w.blockQueryStart;
            // An insertion at e lies behind the last copy and is not part of the repeat.
            if (w.blockRefStart == e)
                continue;
            // At i whole copies are accepted in any number and without asking for noise; further
            // in, only a piece shorter than one unit at a quiet position is.
            if (w.blockRefStart == i) {
                if (!insertionIsCopies(bases, w.blockQueryStart, m, site))
                    return Measure::kRejected;
            } else if (m >= (uint32_t)z || noisy(ref, noise, w.blockRefStart)) {
                return Measure::kRejected;
            }
            delta += m;
        } else {
            const uint32_t d = w.refPos - w.blockRefStart;
            // The walk is limited to [i, e), so a cut on the right of a block that ends at e means
            // the deletion runs on past the repeat.
            const bool pastEnd = w.refPos == e && w.rightCut > 0;
            if (w.blockRefStart == i) {
                // A left cut here means the deletion began before i and took the anchor base.
                if (w.leftCut > 0 || pastEnd)
                    return Measure::kRejected;
                delta -= d;   // the whole repeat when it reaches e
                // Skipping the rest exempts deletions at i from the unit-length and noise rules
                // below.
                continue;
            }
            if (pastEnd || d >= (uint32_t)z)
                return Measure::kRejected;
            for (Locus q = w.blockRefStart; q < w.refPos; ++q)
                if (noisy(ref, noise, q))
                    return Measure::kRejected;
            delta -= d;
        }
    }
    // Six copies of a 2-base unit with 4 bases inserted at i and 1 deleted further in give 12 + 4
    // - 1 = 15, so the length need not be a multiple of the unit.
    length = (int32_t)((int64_t)z * site.count + delta);
    return Measure::kAccepted;
}

bool siteSupported(int64_t accepted, int64_t rejected, bool exempt)
{
    // With 20 accepted and 3 rejected reads a site passes only when exempt: 20 >= 6 holds, 20 >=
    // 30 does not.
    return accepted >= 1 && accepted >= 2 * rejected && (exempt || accepted >= 10 * rejected);
}

bool countsAgree(const std::map<int32_t, int32_t>& counts, int32_t h, double decay)
{
    if (counts.size() == 1)
        return counts.begin()->first == h;
    const std::pair<const int32_t, int32_t>* top = nullptr;
    const std::pair<const int32_t, int32_t>* second = nullptr;
    for (const auto& entry : counts) {
        // The map ascends by copy count, so the strict comparison leaves a tie with the smaller
        // count. The displaced top becomes the runner-up.
        if (!top || entry.second > top->second) {
            second = top;
            top = &entry;
        } else if (!second || entry.second > second->second) {
            second = &entry;
        }
    }
    // For h = 10 and {9:20, 10:100, 11:15} the runner-up is 9: decay 4 agrees (80 <= 100), decay 6
    // does not (120 > 100). An empty map leaves top null and gives false.
    return top && second && top->first == h && std::abs(top->first - second->first) <= 1 &&
           (double)second->second * decay <= (double)top->second;
}

bool fetchStepReference(FAHandle& reference, const std::string& stage, const char* contig, Locus start, Locus stop,
                        std::vector<char>& bases, RefWindow& window)
{
    static Timer* fetchRefTimer = getTimer("fetch_ref");
    size_t fetched = 0;
    {
        TimerScope t(fetchRefTimer);
        fetched = fetchReferenceWindow(reference, stage, contig, start, stop, bases);
    }
    if (fetched == 0)
        return false;
    // The fetch can return fewer bases than asked for, so buffer and window end are both set from
    // the fetched size. When nothing was fetched, window is left untouched.
    bases.resize((size_t)fetched);
    window = RefWindow{bases.data(), start, start + (Locus)fetched};
    return true;
}

}  // namespace RepeatUtils
