// Consensus haplotypes of read clips: clips aligned to a consensus, one
// refinement pass, and the call of a window from its clusters' consensuses.
#include "algo/sv/longread/SvCaller.h"

#include "base/BaseCodes.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/sv/longread/longread_internal.h"
#include "algo/vcall/HapRealign.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>

using namespace SMITHWATERMAN;

namespace {

// Scoring that lets the engine leave out cells no best alignment passes.
Parameters farCellsSkipped(int match, int mismatch, int open, int extend)
{
    Parameters p(match, mismatch, open, extend);
    p.skipFarCells = true;
    return p;
}

// base with the engine's block limit set, and every trace kept in 4 bits a
// cell: the vector fill stores them so straight from its registers, at no
// more cost than bytes, and the workers' buffers shrink by up to half.
Parameters withBlockCells(const Parameters& base, int64_t blockCells)
{
    Parameters p(base);
    p.blockCells = blockCells;
    p.packCells = 1;
    return p;
}

const Parameters& clipScoring()
{
    static const Parameters p = farCellsSkipped(1, -4, -6, -1);
    return p;
}
const Parameters& haplotypeScoring()
{
    static const Parameters p = farCellsSkipped(4, -3, -50, -1);
    return p;
}
// Clip scores of a few kilobases exceed 16-bit lanes: the engine takes its wide path.
const Parameters& bamScoring()
{
    static const Parameters p = farCellsSkipped(200, -150, -260, -11);
    return p;
}

int32_t longestIndel(const Cigar& c)
{
    int32_t m = 0;
    for (uint32_t x : c) {
        const CigarOperator op = Cigar::getOp(x);
        if (op == CigarOperator::I || op == CigarOperator::D)
            m = std::max(m, (int32_t)Cigar::getLen(x));
    }
    return m;
}

bool isIndel(uint32_t x)
{
    const CigarOperator op = Cigar::getOp(x);
    return op == CigarOperator::I || op == CigarOperator::D;
}

bool isUpperACGT(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

bool allUpperACGT(const char* p, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        if (!isUpperACGT(p[i]))
            return false;
    return true;
}

void addZh(variant::bam1_t* b, int64_t s, int64_t e, int32_t k)
{
    char text[96];
    snprintf(text, sizeof text, "A%u_%u_H%d", (unsigned)s, (unsigned)e, k);
    if (!variant::bam1_aux_add(b, "ZH", 'Z', (int32_t)strlen(text) + 1, text)) {
        variant::bam1_destroy(b);
        throw RuntimeError("LongReadSV: out of memory for a haplotype record");
    }
}

// The record of a clip's stored bases placed at start of contig tid with cigar.
variant::bam1_t* clipRecord(const AlignedClip& c, int32_t tid, int64_t start, const Cigar& cigar, int32_t k, int64_t s,
                            int64_t e)
{
    ReadClip clip;
    clip.read = c.read;
    clip.readStart = c.soff;
    clip.readEnd = c.eoff;
    RealignedRead rr(clip, (Locus)start, std::span<const uint32_t>(cigar.data(), cigar.size()), k, true);
    // A clip cut from a primary record found elsewhere is placed on the window's contig.
    rr.tid = tid;
    variant::bam1_t* b = variant::bam1_init();
    if (!b || !rr.toBam(b)) {
        variant::bam1_destroy(b);
        throw RuntimeError("LongReadSV: cannot build a realigned clip record");
    }
    addZh(b, s, e, k);
    return b;
}

// Clips of the alleles' haplotypes, and those among them whose reads hold
// [from, to) of contig on the other strand as well.
std::pair<int64_t, int64_t> invertedClips(const std::vector<std::vector<int32_t>>& alleleHaps,
                                          const std::vector<std::vector<AlignedClip>>& support, const char* contig,
                                          int64_t from, int64_t to)
{
    int64_t all = 0, inverted = 0;
    for (size_t i = 1; i < alleleHaps.size(); ++i)
        for (int32_t k : alleleHaps[i])
            for (const AlignedClip& c : support[(size_t)k]) {
                ++all;
                if (c.read && hasOppositeAlignmentOver(*c.read, contig, from, to))
                    ++inverted;
            }
    return {all, inverted};
}

struct EventEntry {
    int32_t hap;
    const char* ref;
    int64_t refLen;
    const char* alt;
    int64_t altLen;
    int32_t kind;
};

} // namespace

bool hasLinkedIndel(const Cigar& c, int32_t m)
{
    for (size_t i = 0; i + 1 < c.size(); ++i)
        if (isIndel(c[i]) && isIndel(c[i + 1]) &&
            (int64_t)std::min(Cigar::getLen(c[i]), Cigar::getLen(c[i + 1])) >= m)
            return true;
    return false;
}

void anchorLeadingIndel(Cigar& c)
{
    if (c.size() < 2 || !isIndel(c[0]) || Cigar::getOp(c[1]) != CigarOperator::M)
        return;
    Cigar out;
    out.pushBack(Cigar::makeElement(1, CigarOperator::M));
    out.pushBack(c[0]);
    if (Cigar::getLen(c[1]) > 1)
        out.pushBack(Cigar::makeElement(Cigar::getLen(c[1]) - 1, CigarOperator::M));
    for (size_t i = 2; i < c.size(); ++i)
        out.pushBack(c[i]);
    c = std::move(out);
}

int64_t traceBlockCells(const thread_coop* pool)
{
    // A band keeps only its own trace, so small shares cost little: 32 MB in
    // all at one byte a cell left the 5 Mb benchmark kit's CPU time as it was
    // at -t 1 and lowered it at -t 8, where first touches of larger buffers
    // cost more than the blocked fills they saved.
    constexpr int64_t kTraceCells = int64_t(1) << 25;
    const int64_t workers = pool ? std::max<int64_t>(1, (int64_t)pool->threadCount()) : 1;
    return kTraceCells / workers;
}

namespace {

// Whether q[0, n) is the consensus itself, of plain upper-case bases (whose
// pairs the engines score as matches).
bool sameBases(const std::string& consensus, const char* q, int32_t n)
{
    if (consensus.size() != (size_t)n)
        return false;
    for (int32_t i = 0; i < n; ++i) {
        const char c = q[i];
        if (c != consensus[(size_t)i] || (c != 'A' && c != 'C' && c != 'G' && c != 'T'))
            return false;
    }
    return true;
}

} // namespace

void alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose, bool overhangAsIndel,
                      int64_t blockCells)
{
    clip.nMatch = clip.nMismatch = clip.nGap = clip.nExt = clip.maxGap = 0;
    int32_t n = 0;
    const char* q = clip.sequence(n);
    if (!q)
        return;
    clip.cigar.clear();
    clip.cstart = clip.cend = 0;
    // The engines need bases on both sides; an empty side aligns nothing.
    if (n > 0 && sameBases(consensus, q, n)) {
        // Under either strategy the whole diagonal is the one best
        // alignment: any other path loses a match.
        clip.cigar.append((uint32_t)n, CigarOperator::M);
    } else if (n > 0 && !consensus.empty()) {
        SWPairwiseAlignment sw(overhangAsIndel ? OVERHANG_GAP : OVERHANG_CLIP);
        SWPairwiseAlignmentResult r(&clip.cigar);
        sw.align(r, (const uint8_t*)consensus.data(), (int32_t)consensus.size(), (const uint8_t*)q, n,
                 withBlockCells(clipScoring(), blockCells));
        clip.cstart = clip.cend = r.offset;
    }
    int64_t at = 0;
    for (uint32_t x : clip.cigar) {
        const int32_t len = (int32_t)Cigar::getLen(x);
        switch (Cigar::getOp(x)) {
        case CigarOperator::M:
            ALWAYS_ASSERT(clip.cend + (int64_t)len <= (int64_t)consensus.size() && at + len <= n);
            for (int32_t i = 0; i < len; ++i, ++clip.cend, ++at) {
                if (consensus[(size_t)clip.cend] == q[at])
                    ++clip.nMatch;
                else
                    ++clip.nMismatch;
            }
            break;
        case CigarOperator::I:
        case CigarOperator::S:
        case CigarOperator::D:
            ++clip.nGap;
            clip.nExt += len;
            clip.maxGap = std::max(clip.maxGap, len);
            if (Cigar::getOp(x) == CigarOperator::D)
                clip.cend += len;
            else
                at += len;
            break;
        default:
            ALWAYS_ASSERT(!"clip alignment holds only M, I, D and S");
        }
    }
    if (verbose)
        fprintf(stderr, "Clip %s align to anchor at %d-%d, cigar %s, nMatch=%d nMismatch=%d nGap=%d nExt=%d maxGap=%d\n",
                clip.read ? clip.read->qname : "", clip.cstart, clip.cend, clip.cigar.toString().c_str(), clip.nMatch,
                clip.nMismatch, clip.nGap, clip.nExt, clip.maxGap);
}

namespace {

constexpr int kGramBases = 8;

// Calls fn(code, plain) for each q-gram of s[0, n) in order; plain when it
// holds only A, C, G and T (either case), code then its 2-bit packing.
template <class Fn>
void forEachGram(const char* s, int64_t n, const Fn& fn)
{
    constexpr uint32_t mask = (uint32_t(1) << (2 * kGramBases)) - 1;
    uint32_t code = 0;
    int64_t lastOther = -1;
    for (int64_t i = 0; i < n; ++i) {
        const int letter = assemblyBaseCode[(uint8_t)s[i]];
        if (letter >= 4)
            lastOther = i;
        code = ((code << 2) | (uint32_t)(letter & 3)) & mask;
        if (i + 1 >= kGramBases && !fn(code, lastOther <= i - kGramBases))
            return;
    }
}

} // namespace

ConsensusGrams::ConsensusGrams(const std::string& consensus)
    : seen_(size_t(1) << (2 * kGramBases - 6)), length_((int64_t)consensus.size())
{
    forEachGram(consensus.data(), length_, [&](uint32_t code, bool plain) {
        if (plain)
            seen_[code >> 6] |= uint64_t(1) << (code & 63);
        return true;
    });
}

bool ConsensusGrams::fewerMatches(const char* q, int32_t n, int64_t least) const
{
    if (least > std::min<int64_t>(n, length_))
        return true;
    // Matches form runs split by a mismatch or an indel: with m matches, x
    // mismatches and i inserted and d deleted bases, x + i <= n - m and
    // d <= length - m, so at most 1 + n + length - 2m runs. A run of l
    // matches keeps l - q + 1 or more q-grams of the clip, each a q-gram of
    // the consensus; the clip thus holds m - (q - 1)(1 + n + length - 2m) or
    // more of those, a bound growing with m. Letters equal in either case
    // and grams with other letters count as held, which only raises the
    // count.
    const int64_t need = (2 * kGramBases - 1) * least - (kGramBases - 1) * (1 + (int64_t)n + length_);
    if (need <= 0)
        return false;
    int64_t held = 0;
    forEachGram(q, n, [&](uint32_t code, bool plain) {
        if (!plain || (seen_[code >> 6] >> (code & 63) & 1))
            ++held;
        return held < need;
    });
    return held < need;
}

void prepareClips(std::vector<AlignedClip>& clips)
{
    for (AlignedClip& c : clips) {
        int32_t n = 0;
        (void)c.sequence(n);
    }
}

void alignClipsToConsensus(const std::string& consensus, std::vector<AlignedClip>& clips, bool verbose,
                           bool overhangAsIndel, thread_coop* pool)
{
    TimerScope timed(getTimer("alignToConsensus"));
    if (verbose)
        pool = nullptr;
    else
        prepareClips(clips);
    const int64_t blockCells = traceBlockCells(pool);
    runEach(pool, clips.size(),
            [&](size_t i) { alignToConsensus(consensus, clips[i], verbose, overhangAsIndel, blockCells); });
}

void refineConsensusOnce(SvCaller& caller, ClipCluster& cluster)
{
    const bool verbose = caller.param.debug >= 2;
    alignClipsToConsensus(cluster.first, cluster.second, verbose, true, caller.pool);
    updateConsensus(cluster.first, cluster.second, verbose);
}

namespace {

using Haplotypes = std::vector<std::unique_ptr<Haplotype>>;
using ClipLists = std::vector<std::vector<AlignedClip>>;
using EventTable = std::map<int64_t, std::vector<EventEntry>>;

// The reference, then each cluster that differs from it; support[k] holds
// haplotype k's clips.
void consensusHaplotypes(const char* contig, int64_t s, int64_t e, const std::string& ref,
                         const std::vector<ClipCluster>& clusters, Haplotypes& haps, ClipLists& support)
{
    support.assign(1, {});
    auto addHaplotype = [&](const std::string& bases, bool isRef) {
        auto h = std::make_unique<Haplotype>();
        h->bases = bases.data();
        h->len = bases.size();
        h->loc.start = (int32_t)s;
        h->loc.end = (int32_t)e;
        h->loc.contigName = contig;
        h->isRef = isRef;
        haps.push_back(std::move(h));
    };
    addHaplotype(ref, true);
    if (!ref.empty())
        haps[0]->cigar.append((uint32_t)ref.size(), CigarOperator::M);
    for (const ClipCluster& c : clusters) {
        if (c.first == ref) {
            support[0] = c.second;
        } else {
            addHaplotype(c.first, false);
            support.push_back(c.second);
        }
    }
}

SWPairwiseAlignmentResult alignHaplotype(SWPairwiseAlignment& sw, const Parameters& scoring, const Haplotype& target,
                                         const Haplotype& query, Cigar& cigar)
{
    SWPairwiseAlignmentResult r(&cigar);
    if (target.len == 0 || query.len == 0) {
        // Nothing to align: the whole of one side is a gap.
        if (query.len)
            cigar.append((uint32_t)query.len, CigarOperator::I);
        if (target.len)
            cigar.append((uint32_t)target.len, CigarOperator::D);
        r.offset = 0;
        return r;
    }
    sw.align(r, (const uint8_t*)target.bases, (int32_t)target.len, (const uint8_t*)query.bases, (int32_t)query.len,
             scoring);
    return r;
}

void checkWhole(const SWPairwiseAlignmentResult& r, const Cigar& c, const Haplotype& h, const std::string& ref)
{
    // Overhangs scored as indels cover both sequences from 0.
    ALWAYS_ASSERT(r.offset == 0 && c.getReferenceLength() == (int32_t)ref.size() &&
                  c.getReadLength() == (int32_t)h.len);
}

// Each haplotype's CIGAR against the reference; of two, with combine, the
// one whose longest indel is shorter may go through the other instead.
void alignHaplotypes(Haplotypes& haps, const std::string& ref, const LongReadSV::Param& p, bool combine,
                     const thread_coop* pool)
{
    const bool dbg = p.debug >= 2;
    const size_t H = haps.size();
    SWPairwiseAlignment sw(OVERHANG_GAP);
    const Parameters hapScoring = withBlockCells(haplotypeScoring(), traceBlockCells(pool));
    if (H == 2) {
        Cigar c;
        const SWPairwiseAlignmentResult r = alignHaplotype(sw, hapScoring, *haps[0], *haps[1], c);
        checkWhole(r, c, *haps[1], ref);
        if (dbg)
            fprintf(stderr, "hap 1 align to ref at %d, cigar %s, matching score (%d) \n", r.offset,
                    c.toString().c_str(), r.score);
        haps[1]->cigar = std::move(c);
        return;
    }
    if (H != 3)
        return;
    int32_t score[3] = {0, 0, 0}, maxIndel[3] = {0, 0, 0};
    for (size_t k = 1; k < 3; ++k) {
        Cigar c;
        const SWPairwiseAlignmentResult r = alignHaplotype(sw, hapScoring, *haps[0], *haps[k], c);
        checkWhole(r, c, *haps[k], ref);
        score[k] = r.score;
        maxIndel[k] = longestIndel(c);
        if (dbg)
            fprintf(stderr, "hap %d align to ref at %d, cigar %s, matching score (%d), maxindel %d \n", (int)k,
                    r.offset, c.toString().c_str(), r.score, maxIndel[k]);
        haps[k]->cigar = std::move(c);
    }
    if (!combine)
        return;
    const int a = maxIndel[1] < maxIndel[2] ? 1 : 2, b = 3 - a;
    Cigar ab;
    const SWPairwiseAlignmentResult r = alignHaplotype(sw, hapScoring, *haps[b], *haps[a], ab);
    if (dbg)
        fprintf(stderr, "hap %d align to hap%d at %d, cigar %s, matching score (%d) \n", a, b, r.offset,
                ab.toString().c_str(), r.score);
    if (r.score > score[a]) {
        Cigar composed;
        const int offset = CigarUtils::composeCigar(ab, haps[b]->cigar, composed, r.offset);
        if (dbg)
            fprintf(stderr, "comine hap%dtohap%d(%s) on hap%d cigar(%s) and get final hap%d cigar %s\n", a, b,
                    ab.toString().c_str(), b, haps[b]->cigar.toString().c_str(), a, composed.toString().c_str());
        if (offset == 0 && !hasLinkedIndel(composed, p.min_sv_size))
            haps[(size_t)a]->cigar = std::move(composed);
        else if (dbg)
            fputs("newStart!=0 or hasLinkedIndel in combined cigar, skip\n", stderr);
    }
}

// The haplotype BAM's records of a window: haplotypes, unsupporting clips,
// supporting clips.
void haplotypeBamRecords(std::vector<variant::bam1_t*>& records, thread_coop* pool, const Haplotypes& haps,
                         const ClipLists& support, const std::vector<AlignedClip>& unsupporting, const Read& first,
                         int32_t tid, int64_t s, int64_t e, const std::string& ref)
{
    const size_t H = haps.size();
    for (size_t k = 0; k < H; ++k)
        records.push_back(haplotypeRecord(*haps[k], first, (Locus)s, (Locus)e, k, "LongReadSV"));
    // Unsupporting clips against the reference (hap -1), then each
    // haplotype's clips against it; aligned as tasks, recorded in order.
    struct BamClip {
        const AlignedClip* clip;
        int32_t hap;
        const uint8_t* bases;
        int32_t n;
        Cigar cigar;
        int32_t offset = 0;
    };
    std::vector<BamClip> jobs;
    auto addJob = [&](const AlignedClip& c, int32_t k) {
        const int32_t n = c.eoff - c.soff;
        // Decoded here, so that the tasks only read the bases.
        if (c.read && n > 0)
            jobs.push_back({&c, k, c.read->getBases() + c.soff, n, Cigar()});
    };
    for (const AlignedClip& c : unsupporting)
        addJob(c, -1);
    for (size_t k = 0; k < H; ++k)
        if (haps[k]->len != 0)
            for (const AlignedClip& c : support[k])
                addJob(c, (int32_t)k);
    const Parameters bamAlign = withBlockCells(bamScoring(), traceBlockCells(pool));
    runEach(pool, jobs.size(), [&](size_t i) {
        BamClip& job = jobs[i];
        SWPairwiseAlignment bamSw(OVERHANG_GAP);
        if (job.hap < 0) {
            SWPairwiseAlignmentResult r(&job.cigar);
            bamSw.align(r, (const uint8_t*)ref.data(), (int32_t)ref.size(), job.bases, job.n, bamAlign);
            ALWAYS_ASSERT(r.offset >= 0);
            job.offset = r.offset;
            return;
        }
        const Haplotype& h = *haps[(size_t)job.hap];
        Cigar toHap;
        SWPairwiseAlignmentResult r(&toHap);
        bamSw.align(r, (const uint8_t*)h.bases, (int32_t)h.len, job.bases, job.n, bamAlign);
        job.offset = CigarUtils::composeCigar(toHap, h.cigar, job.cigar, r.offset);
        ALWAYS_ASSERT(job.offset >= 0 && job.cigar.getReadLength() == job.n);
    });
    for (const BamClip& job : jobs)
        records.push_back(clipRecord(*job.clip, tid, s + job.offset, job.cigar, job.hap, s, e));
}

// Insertions and deletions of every haplotype, by anchor position; a
// haplotype's second event at one position widens its first.
void haplotypeEvents(const Haplotypes& haps, const std::string& ref, int64_t s, bool withoutBaseCheck,
                     EventTable& table)
{
    std::vector<Event> events;
    for (size_t k = 0; k < haps.size(); ++k) {
        const Haplotype& h = *haps[k];
        events.clear();
        if (withoutBaseCheck)
            h.getEventsWithoutBaseCheck(*haps[0], events, 0);
        else
            h.getEvents(*haps[0], events, 0);
        int64_t lastPos = -1;
        for (const Event& ev : events) {
            if (ev.type != Event::INSERTION && ev.type != Event::DELETION)
                continue;
            const int64_t pos = ev.loc.start, refLen = (int64_t)ev.loc.end - ev.loc.start;
            const char* refAllele = ref.data() + (pos - s);
            const char* alt = h.bases + ev.offset;
            if (!withoutBaseCheck && (!allUpperACGT(refAllele, refLen) || !allUpperACGT(alt, ev.length)))
                continue;
            std::vector<EventEntry>& list = table[pos];
            if (pos == lastPos) {
                EventEntry& last = list.back();
                last.refLen = std::max(last.refLen, refLen);
                last.altLen = std::max(last.altLen, (int64_t)ev.length);
                continue;
            }
            list.push_back({(int32_t)k, refAllele, refLen, alt, ev.length, 1});
            lastPos = pos;
        }
    }
}

// The distinct alternate texts of a position's entries, each padded to the
// longest reference L (at: the position in ref), and the haplotypes of each
// allele, the reference's (those without an entry) first.
void positionAlleles(const std::vector<EventEntry>& entries, const std::string& ref, int64_t at, int64_t L, size_t H,
                     std::vector<std::string>& alleles, std::vector<std::vector<int32_t>>& alleleHaps)
{
    alleleHaps.assign(1, {});
    std::vector<bool> hasEntry(H, false);
    for (const EventEntry& x : entries) {
        hasEntry[(size_t)x.hap] = true;
        std::string a(x.alt, (size_t)x.altLen);
        if (!a.empty())
            a[0] = ref[(size_t)at];
        if (x.refLen < L)
            a.append(ref, (size_t)(at + x.refLen), (size_t)(L - x.refLen));
        const auto found = std::find(alleles.begin(), alleles.end(), a);
        if (found == alleles.end()) {
            alleles.push_back(std::move(a));
            alleleHaps.push_back({x.hap});
        } else {
            alleleHaps[(size_t)(found - alleles.begin()) + 1].push_back(x.hap);
        }
    }
    for (size_t k = 0; k < H; ++k)
        if (!hasEntry[k])
            alleleHaps[0].push_back((int32_t)k);
}

// The clips of each allele's haplotypes; with halfWeightOneSided a clip
// reaching one end only counts half.
std::vector<int32_t> alleleDepths(const std::vector<std::vector<int32_t>>& alleleHaps, const ClipLists& support,
                                  bool halfWeightOneSided)
{
    std::vector<int32_t> depth;
    for (const std::vector<int32_t>& list : alleleHaps) {
        int64_t n = 0;
        for (int32_t k : list)
            for (const AlignedClip& c : support[(size_t)k])
                n += halfWeightOneSided ? (c.bothEnds ? 2 : 1) : 1;
        depth.push_back((int32_t)(halfWeightOneSided ? n / 2 : n));
    }
    return depth;
}

void traceEvents(int64_t pos, const std::string& refText, const std::vector<std::string>& alleles,
                 const std::vector<std::vector<int32_t>>& alleleHaps, const std::vector<int32_t>& depth)
{
    fprintf(stderr, "Events at loc %d\n", (int)pos + 1);
    fprintf(stderr, "[%s*", refText.c_str());
    for (const std::string& a : alleles)
        fprintf(stderr, ", %s", a.c_str());
    fputs("]\n", stderr);
    for (size_t i = 0; i < alleleHaps.size(); ++i) {
        for (size_t j = 0; j < alleleHaps[i].size(); ++j)
            fprintf(stderr, j ? " %d" : "%d", alleleHaps[i][j]);
        fprintf(stderr, "\t: %d\n", depth[i]);
    }
}

} // namespace

void SvCaller::Engine::callFromConsensus(int32_t tid, int64_t s, int64_t e, const std::string& ref,
                                         const std::vector<Read*>& reads, std::vector<ClipCluster>& clusters,
                                         const std::vector<AlignedClip>& unsupporting, bool combineHaplotypes,
                                         bool eventsWithoutBaseCheck, bool halfWeightOneSided,
                                         std::deque<SVCalledCandidate>& out)
{
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    ALWAYS_ASSERT(tid >= 0 && (size_t)tid < caller.contigs.list.size() && s >= 0 && (int64_t)ref.size() == e - s);
    const char* contig = caller.contigs.list[(size_t)tid].name;

    Haplotypes haps;
    ClipLists support;
    consensusHaplotypes(contig, s, e, ref, clusters, haps, support);
    const size_t H = haps.size();
    alignHaplotypes(haps, ref, p, combineHaplotypes, caller.pool);
    // A leading indel gets an anchor base.
    for (size_t k = 0; k < H; ++k)
        anchorLeadingIndel(haps[k]->cigar);
    if (dbg)
        for (size_t k = 0; k < H; ++k) {
            fprintf(stderr, "H%d : ", (int)k);
            haps[k]->print(stderr, *haps[0], false);
            fputc('\n', stderr);
        }
    if (caller.hapBam && p.group_mode == 0 && !reads.empty() && H > 0 && !ref.empty())
        haplotypeBamRecords(hapRecords, caller.pool, haps, support, unsupporting, *reads.front(), tid, s, e, ref);
    EventTable table;
    haplotypeEvents(haps, ref, s, eventsWithoutBaseCheck, table);

    // One record per position with an event of min_sv_size or more.
    char name[512];
    snprintf(name, sizeof name, "%s_%d_%d", contig, (int)s, (int)e);
    for (const auto& [pos, entries] : table) {
        int64_t L = 0, M = 0;
        for (const EventEntry& x : entries) {
            L = std::max(L, x.refLen);
            M = std::max(M, std::abs(x.refLen - x.altLen));
        }
        if (M < p.min_sv_size)
            continue;
        const int64_t at = pos - s;
        std::vector<std::string> alleles;
        std::vector<std::vector<int32_t>> alleleHaps;
        positionAlleles(entries, ref, at, L, H, alleles, alleleHaps);
        // Reads through an inversion show its inverted bases here as an
        // insertion and a deletion; the stage writes no inversions, so it
        // writes nothing for them.
        const auto [altClips, invertedAlt] =
            invertedClips(alleleHaps, support, contig, pos, pos + std::max<int64_t>(L, 1));
        if (invertedAlt > 0) {
            if (dbg)
                fprintf(stderr, "Skip events at loc %d: %d of %d supporting clips inverted\n", (int)pos + 1,
                        (int)invertedAlt, (int)altClips);
            continue;
        }
        std::vector<int32_t> depth = alleleDepths(alleleHaps, support, halfWeightOneSided);
        if (dbg)
            traceEvents(pos, ref.substr((size_t)at, (size_t)L), alleles, alleleHaps, depth);
        SVCalledCandidate r;
        r.bnds[0] = {tid, (uint32_t)pos, true};
        r.bnds[1] = {tid, (uint32_t)(pos + L), false};
        r.len = 0;
        r.isSplit = true;
        r.consensuses = std::move(alleles);
        r.alleleDepths = std::move(depth);
        r.phaseSetId = name;
        r.phaseMode = (int32_t)H;
        r.alleleHaps = std::move(alleleHaps);
        out.push_back(std::move(r));
    }
}
