/*
 * Turns the reads of each step into mate records and breakpoint records in the engine's two part
 * files. exec picks a region lagging the step, fetches its reads and runs the phases in a fixed
 * order: pairs are classified and written, the reference is loaded, tumor clips become candidates
 * grouped by breakpoint, and writeClusters merges, checks and prints them. Candidates hold
 * pointers into read bases, not copies; side 0 has its clip left of the breakpoint, side 1 right
 * of it. done closes both files before their paths go to the stage.
 */
#include "algo/sv/TNsvEngine.h"

#include "algo/ReadFragment.h"
#include "algo/sv/SVRecordKeys.h"
#include "algo/ReferenceWindow.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const Locus kWindowPad = 150;   // the engine window and the step regions' shift
// Must be at least kMaxShift: a breakpoint at regionBegin that moves left reads reference bases
// down to regionBegin - 10, the first one kept.
const int64_t kRefPad = 10;     // reference bases kept beyond the region
const uint32_t kMaxShift = 10;  // breakpoint moves onto the reference edge by at most this
const uint32_t kAnchorCompare = 25;
// Up to this many clusters are scanned on the calling thread; more go to the pool, if there is
// one.
const size_t kPoolClusters = 100;

// Loci are unsigned, so the difference stops at 0 instead of wrapping: below(100, 150) is 0.
Locus below(Locus x, Locus d) { return x >= d ? x - d : 0; }

// BAM packs an operation into one word, code in the low 4 bits and length above: 50S is 50 * 16 +
// 4 = 804.
uint32_t opOf(const Read& r, uint32_t i) { return r.cigarWord(i) & 0xf; }
uint32_t lengthOf(const Read& r, uint32_t i) { return r.cigarWord(i) >> 4; }
const uint32_t kHardClip = 5, kInsertion = 1;

// Pair class of a read of a mapped pair (0 insert outside (minGap, maxGap),
// 1 same strand, 2 mate unmapped), -1 for a concordant pair.
int pairClass(const Read& r, int32_t minGap, int32_t maxGap)
{
    if (r.flag & 0x8)
        return 2;
    if (((r.flag >> 4) & 1) == ((r.flag >> 5) & 1))
        return 1;
    // Measured from the forward read to the reverse one, so both reads of a pair get the same
    // value. With the default bounds -500 and 1000, a forward read at 1000 is concordant with its
    // mate at 1999 (insert 999) and discordant at 2000.
    const int64_t insert = r.isReverse() ? (int64_t)r.pos - r.mpos : (int64_t)r.mpos - r.pos;
    return insert <= minGap || insert >= maxGap ? 0 : -1;
}

// An aligned block of a read: reference [begin, end) from read offset offset.
struct AlignedBlock {
    uint32_t begin, end, offset;
};

// Refills the caller's vector, which saves an allocation per read. Only match blocks are kept, so
// the result can be empty, and scanClipSupport tests for that before it uses front() and back().
void alignedBlocks(const Read& r, std::vector<AlignedBlock>& blocks)
{
    blocks.clear();
    uint32_t b = r.pos, e = r.end;
    clipReadToFragment(r, b, e, -1);
    CigarWalk w;
    r.initCigarWalk(w, b, e, KIND_MATCH | KIND_INS | KIND_DEL | KIND_SOFTCLIP);
    while (r.nextCigarBlock(w))
        if (w.kind == KIND_MATCH)
            blocks.push_back({w.blockRefStart, w.refPos, w.blockQueryStart});
}

} // namespace

// ---- support scan

namespace {

// The match of a read with the cluster's clip at the breakpoint: 0 none, else
// its length; full when all compared bases agree.
uint32_t positionMatch(const ClipCandidate& c, const Read& r, const uint8_t* bases,
                       const std::vector<AlignedBlock>& blocks, bool tumor, bool& full)
{
    const uint32_t len = (uint32_t)r.len;
    // On side 0, c.pos is the first anchored base and the clip ends just before it. The read must
    // have an aligned base at c.pos and at least one base to its left.
    if (c.side == 0) {
        if (!(r.pos <= c.pos && c.pos < r.end))
            return 0;
        auto it = std::find_if(blocks.begin(), blocks.end(),
                               [&](const AlignedBlock& b) { return b.begin <= c.pos && c.pos < b.end; });
        if (it == blocks.end())
            return 0;
        const uint32_t q = it->offset + (c.pos - it->begin);
        if (q < 1 || q >= len)
            return 0;
        // A tumor read must also agree with the anchor over the whole overlap before it can
        // support the clip; a normal read is compared on the clip alone.
        if (tumor && memcmp(bases + q, c.anchor, std::min(len - q, c.anchorLen)) != 0)
            return 0;
        // Compares outward from the breakpoint. For clip ACGT and q = 3 only T, G and C are
        // tested; if they agree the result is 3 and full is set, although the read never reaches
        // the A.
        const uint32_t n = std::min(c.clipLen, q);
        uint32_t j = 0;
        while (j < n && bases[q - 1 - j] == c.clip[c.clipLen - 1 - j])
            ++j;
        full = j == n;
        return j;
    }
    // On side 1, c.pos is one past the last anchored base, so the lookup uses c.pos - 1. r.pos <
    // c.pos keeps that from wrapping at 0.
    if (!(r.pos < c.pos && c.pos <= r.end))
        return 0;
    auto it = std::find_if(blocks.begin(), blocks.end(),
                           [&](const AlignedBlock& b) { return b.begin <= c.pos - 1 && c.pos - 1 < b.end; });
    if (it == blocks.end())
        return 0;
    // Offset of the first base past the breakpoint: for a block starting at 100 with offset 5 and
    // c.pos = 120, q = 1 + 5 + 19 = 25.
    const uint32_t q = 1 + it->offset + (c.pos - 1 - it->begin);
    if (q < 1 || q >= len)
        return 0;
    if (tumor) {
        const uint32_t n = std::min(q, c.anchorLen);
        if (memcmp(bases + q - n, c.anchor + c.anchorLen - n, n) != 0)
            return 0;
    }
    const uint32_t n = std::min(len - q, c.clipLen);
    uint32_t j = 0;
    while (j < n && bases[q + j] == c.clip[j])
        ++j;
    full = j == n;
    return j;
}

// Whether a normal read holds the clip's bases next to the breakpoint with
// the anchor's, taken as one run from the seed read, anywhere.
bool holdsJunction(const ClipCandidate& c, uint32_t k, const uint8_t* bases, uint32_t len)
{
    // The run is located through the clip, which belongs to the seed read. The anchor cannot
    // serve, because bestCluster may have replaced it with a longer one from another read; for the
    // same reason m is cut below to what the seed itself has beyond the junction.
    const uint8_t* seed = c.read->bases;
    const uint32_t seedLen = (uint32_t)c.read->len;
    uint32_t m = std::min(k, c.anchorLen);
    const uint8_t* run;
    if (c.side == 0) {
        const uint32_t junction = (uint32_t)(c.clip + c.clipLen - seed);
        m = std::min(m, seedLen - junction);
        run = seed + junction - k;
    } else {
        const uint32_t junction = (uint32_t)(c.clip - seed);
        m = std::min(m, junction);
        run = seed + junction - m;
    }
    // With a clip of 30, an anchor of 60 and k = 10 the run is 20 bases, 10 from each side of the
    // junction.
    const size_t n = k + m;
    return n <= len && memmem(bases, len, run, n) != nullptr;
}

} // namespace

void scanClipSupport(ClipCandidate& c, const std::vector<Read*>& otherReads, const ClipScanSetting& s)
{
    // Status 1 means scanned and still valid, 2 rejected; writeClusters prints only status 1, so
    // it is set even when the range is empty.
    c.status = 1;
    if (s.low >= s.high)
        return;
    std::vector<AlignedBlock> blocks;
    for (Read* r : otherReads) {
        if (!(s.low <= r->end && r->pos <= s.high))
            continue;
        alignedBlocks(*r, blocks);
        if (blocks.empty())
            continue;
        const bool tumor = r->readGroup && r->readGroup->sampleIndex == s.tumorSampleId;
        const uint8_t* bases = r->bases;
        const uint32_t len = (uint32_t)r->len;
        uint32_t u = 0;
        bool full = false;
        if (!tumor) {
            // Finding the junction anywhere in a normal read counts as a match of k bases. Seeds
            // have at least min_mut_len clip bases, so k is then min_mut_len, and at the default
            // threshold of 1 a single such read makes matchLength return 10 or more, which drops
            // the cluster.
            const uint32_t k = std::min(s.minMutLen, c.clipLen);
            if (holdsJunction(c, k, bases, len))
                u = k, full = true;
        }
        // Also the fallback for a normal read without the junction, which may still share a few
        // clip bases at the breakpoint.
        if (u == 0)
            u = positionMatch(c, *r, bases, blocks, tumor, full);
        if (u == 0)
            continue;
        if (tumor) {
            // Full agreement adds support. A partial match goes into the same histogram as the
            // normal reads' matches and so counts against the cluster.
            if (full) {
                c.support += 1;
                c.mapqSum += r->qual;
            } else {
                c.matchHistogram[u] += 1;
            }
            continue;
        }
        if (s.synMode) {
            // The normal read's own alignment meets the breakpoint with a long overhang.
            const bool meets = c.side == 0 ? blocks.front().begin == c.pos && blocks.front().offset > s.minMutLen
                                           : blocks.back().end == c.pos && len - blocks.back().offset > s.minMutLen;
            // One strong normal read ends the scan and rejects the cluster. secondClipLen is the
            // clip length of the read that lifted the cluster over init_min_read_support.
            if (u >= s.minMutLen || u >= c.secondClipLen || meets) {
                c.support = 0;
                c.status = 2;
                return;
            }
        }
        c.matchHistogram[u] += 1;
    }
}

// ---- engine

TNsv::Engine::Engine(const AlgoContext& ctx, TNsv& stage)
    : Algo::Engine(ctx, stage), stage_(&stage), param_(stage.param)
{
}

TNsv::Engine::~Engine()
{
    // Open only if closeFiles did not get to them; it clears each pointer as it closes the file,
    // so nothing is closed twice.
    if (dataFile)
        fclose(dataFile);
    if (mateFile)
        fclose(mateFile);
}

void TNsv::Engine::init()
{
    Algo::Engine::init();
    winBegin_ = below(ctx_->shard.begin, kWindowPad);
    const Locus length = ctx_->contig ? ctx_->contig->end : UINT32_MAX;
    // Added in 64 bits so that a shard end near the top of the 32-bit range cannot wrap before the
    // clamp to the contig's end.
    winEnd_ = (Locus)std::min<uint64_t>(length, (uint64_t)ctx_->shard.end + kWindowPad);
    auto open = [this](const std::string& name, std::string& path) {
        FILE* f = openTempfile(name, 0, path);
        if (!f)
            throw InvalidArgument(stage_->name() + ": cannot open file " + redactSecrets(path.empty() ? name : path) +
                                  ", " + strerror(errno));
        return f;
    };
    // The stage's init has filled in both names by now; the paths that come back are what done
    // reports.
    dataFile = open(stage_->data_tmp_output, dataTmpPath);
    mateFile = open(stage_->mate_tmp_output, mateTmpPath);
}

void TNsv::Engine::closeFiles()
{
    // A failure names the output a part is for, not the part.
    std::pair<FILE**, const std::string*> files[] = {{&dataFile, &stage_->dataShown},
                                                     {&mateFile, &stage_->mateShown}};
    for (auto& [file, path] : files) {
        if (!*file)
            continue;
        // A failed earlier write leaves the stream's error flag; the close alone may not report it.
        const bool failed = ferror(*file) != 0;
        // errno is read before fclose can overwrite it. The pointer is cleared before the throw,
        // so the destructor leaves this file alone.
        const int saved = errno;
        const int closed = fclose(*file);
        *file = nullptr;
        if (failed || closed != 0)
            throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", stage_->name().c_str(),
                                           redactSecrets(*path).c_str(), strerror(closed != 0 ? errno : saved)));
    }
}

Algo::Result* TNsv::Engine::done()
{
    // Closing first flushes the buffers; merge reopens the files by path and would otherwise miss
    // their tails.
    closeFiles();
    auto* r = new TNsv::Result();
    r->dataTmpPath = dataTmpPath;
    r->mateTmpPath = mateTmpPath;
    return r;
}

char TNsv::Engine::refAt(int64_t position) const
{
    // ref_[0] is position regionBegin - 10: with regionBegin = 1000, position 990 is index 0 and
    // 985 falls outside, giving N.
    const int64_t i = position - ((int64_t)regionBegin - kRefPad);
    return i >= 0 && i < (int64_t)ref_.size() ? ref_[(size_t)i] : 'N';
}

void TNsv::Engine::exec(Locus begin, Locus end)
{
    static Timer* travTimer = getTimer("SVTrav");
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* scanTimer = getTimer("SCDet");
    static Timer* candidateTimer = getTimer("TranCount1");
    TimerScope trav(travTimer);
    const Shard& shard = ctx_->shard;
    // Regions lag the steps by 150 so that a read start or breakpoint near a
    // step's end is seen with the reads of the next step too, once.
    // Clamped to the shard so that steps shorter than 150 still tile it.
    regionBegin = begin == shard.begin ? begin : std::max(shard.begin, below(begin, kWindowPad));
    // For a shard [10000, 12000) in steps of 1000 the regions are [10000, 10850) and [10850,
    // 12000), with reads fetched from 9850 to 11000 and from 10700 to winEnd_. A first step of 100
    // bases gets an empty region and returns below; its bases fall to a later step.
    regionEnd = end == shard.end ? end : std::max(shard.begin, below(end, kWindowPad));
    fetchBegin = below(regionBegin, kWindowPad);
    fetchEnd = end == shard.end ? winEnd_ : end;
    // The next region begins no earlier than end - 150 and its fetch 150 before that, so reads
    // from end - 300 on may still be needed. Set before the early return so that empty steps move
    // it too.
    winBegin_ = below(end, 2 * kWindowPad);
    if (regionBegin >= regionEnd)
        return;
    reads_.clear();
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(fetchBegin, fetchEnd, param_.flag_mask, reads_);
    }
    if (reads_.empty())
        return;
    TimerScope scan(scanTimer);
    // The order matters: writeMates prints what classifyPairs sorted out, collectCandidates needs
    // the reference through refAt, and writeClusters uses the depth, other reads and breakpoints
    // left by the earlier phases.
    classifyPairs();
    writeMates();
    fetchReference();
    {
        TimerScope t(candidateTimer);
        collectCandidates();
    }
    writeClusters();
}

void TNsv::Engine::classifyPairs()
{
    depth_.assign(fetchEnd > fetchBegin ? fetchEnd - fetchBegin : 0, 0);
    for (auto& byClass : pairs_)
        for (auto& byKind : byClass)
            for (auto& list : byKind)
                list.clear();
    const uint8_t minMapq = (uint8_t)(param_.min_mapQ & 0xff);
    for (Read* r : reads_) {
        const bool tumor = stage_->isTumor(*r);
        // Testing the read's start against the region gives each pair read to one step only,
        // although neighbouring steps fetch it too. Mapping quality 255 means unavailable and is
        // refused whatever the minimum.
        if (r->pos >= regionBegin && r->pos < regionEnd && r->qual != 255 && r->qual >= minMapq &&
            (r->flag & 0x1) && !(r->flag & 0x4)) {
            const int cls = pairClass(*r, param_.MinGap, param_.MaxGap);
            if (cls >= 0)
                pairs_[cls][tumor][!r->isReverse()].push_back(r);
        }
        // Depth counts every fetched tumor read from start to end, deletions included, with no
        // quality test. Both ends are clamped because reads can reach past the fetched range.
        if (tumor)
            for (Locus p = std::max(r->pos, fetchBegin), e = std::min(r->end, fetchEnd); p < e; ++p)
                ++depth_[p - fetchBegin];
    }
}

void TNsv::Engine::writeMates()
{
    struct MateEntry {
        Read* read;
        uint32_t pairClass, tumor, forward;
    };
    std::vector<MateEntry> rows;
    for (uint32_t cls = 0; cls < 3; ++cls)
        for (uint32_t tumor = 0; tumor < 2; ++tumor)
            for (uint32_t forward = 0; forward < 2; ++forward)
                for (Read* r : pairs_[cls][tumor][forward])
                    rows.push_back({r, cls, tumor, forward});
    // The casts are unchecked, so the fetched reads must be BAMRead objects. Stability keeps reads
    // that compare equal in the order of class, sample and strand built above.
    std::stable_sort(rows.begin(), rows.end(), [](const MateEntry& a, const MateEntry& b) {
        return variant::bam1_compare(&static_cast<BAMRead*>(a.read)->bam, &static_cast<BAMRead*>(b.read)->bam, 2,
                                     true) < 0;
    });
    for (const MateEntry& m : rows) {
        const Read& r = *m.read;
        const char* mateContig = r.mateContigName();
        const char* contig = r.contigName();
        // The record sits at the mate's position, written 1-based (mpos 4999 gives 5000), with the
        // read's flag in the quality column. The read's own start and end stay 0-based in the info
        // fields.
        fprintf(mateFile, "%s\t%u\t%s\t*\t*\t%d\t*\t%s=%d;%s=%d;%s=%d;%s=%s;%s=%u;%s=%d;%s=%d\n",
                mateContig ? mateContig : "*", (uint32_t)(r.mpos + 1), r.qname, (int)r.flag, "AR", (int)m.pairClass,
                "TN", (int)m.tumor, "OR", (int)m.forward, svkeys::kReadContig, contig ? contig : "*",
                svkeys::kReadPos, (uint32_t)r.pos, svkeys::kReadMapq, (int)r.qual, svkeys::kReadEnd, (int)r.end);
    }
}

void TNsv::Engine::fetchReference()
{
    const int64_t first = (int64_t)regionBegin - kRefPad;
    ref_.assign((size_t)(regionEnd - regionBegin + 2 * kRefPad), 'N');
    // Near the contig's start the window begins below 0: with regionBegin = 4, first is -6, the
    // copy starts at index 6 and the six entries before it stay N.
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = (int64_t)regionEnd + kRefPad;
    // Bases past the contig's end stay 'N'.
    if (ctx_->reference)
        fetchInto((uint32_t)from, (uint32_t)to, &ref_[(size_t)(from - first)]);
}

void TNsv::Engine::fetchInto(uint32_t from, uint32_t to, char* out)
{
    // A FASTA that cannot be read fails the run rather than reading as a gap.
    const size_t got = fetchReferenceWindow(*ctx_->reference, stage_->name(), ctx_->shard.contig, from, to, window_);
    // Copies only the bases that were read, so any rest of out keeps the caller's filler. The two
    // callers rely on this with different fillers.
    std::copy(window_.begin(), window_.begin() + (long)got, out);
}

void TNsv::Engine::collectCandidates()
{
    otherReads_.clear();
    breakpoints_.clear();
    for (Read* r : reads_) {
        // Every normal read is kept for the support scan, even outside the region, while a tumor
        // read must overlap the region to be used at all.
        if (!stage_->isTumor(*r)) {
            otherReads_.push_back(r);
            continue;
        }
        if (r->end <= regionBegin || r->pos >= regionEnd || (r->qual == 255 && param_.syn_mode == 0))
            continue;
        collectReadCandidates(r);
    }
}

void TNsv::Engine::collectReadCandidates(Read* r)
{
    const uint8_t* bases = r->getBases();
    const uint32_t len = (uint32_t)r->len;
    uint32_t b = r->pos, e = r->end;
    clipReadToFragment(*r, b, e, -1);
    CigarWalk w;
    r->initCigarWalk(w, b, e, KIND_INS | KIND_SOFTCLIP);
    std::vector<ClipCandidate> found;
    // Counts clipped or inserted read ends even when the end yields no candidate, because the last
    // test of this method must know that the read was not plainly aligned.
    uint32_t clipEnds = 0;
    while (r->nextCigarBlock(w)) {
        const uint32_t index = w.opIndex - 1;   // the reported operation
        // Hard-clipped bases are not stored in the read, so an operation next to a hard clip still
        // counts as the read's end.
        const bool first = index == 0 || opOf(*r, index - 1) == kHardClip;
        const bool last = index + 1 >= r->n_cigar_op || opOf(*r, index + 1) == kHardClip;
        if (!first && !last) {
            if (w.kind == KIND_SOFTCLIP)
                fprintf(stderr, "Read %s has soft clips in the middle!", r->qname);
            continue;
        }
        ++clipEnds;
        ClipCandidate c;
        c.read = r;
        if (first) {
            // Side 0 takes read starts in [regionBegin, regionEnd), side 1 read ends in
            // (regionBegin, regionEnd], so neighbouring steps never both take the same read end.
            if (regionBegin > r->pos)
                continue;
            c.side = 0;
            c.pos = r->pos;
            uint32_t clipEnd = w.queryPos;
            // An insertion right after the clip joins it, as its bases have no reference position:
            // 20S3I77M gives a clip of 23 and an anchor of 77.
            if (index + 1 < r->n_cigar_op && opOf(*r, index + 1) == kInsertion)
                clipEnd += lengthOf(*r, index + 1);
            clipEnd = std::min(clipEnd, len);
            uint32_t clipStart = w.blockQueryStart;
            // Keeps only the N-free part touching the breakpoint: ACNGT becomes GT.
            for (uint32_t i = clipEnd; i > clipStart; --i)
                if (bases[i - 1] == 'N') {
                    clipStart = i;
                    break;
                }
            c.clip = bases + clipStart;
            c.clipLen = clipEnd - clipStart;
            c.anchor = bases + clipEnd;
            c.anchorLen = len - clipEnd;
            // Aligned bases that disagree with the reference move into the clip. For anchor TTACG
            // over reference CCACG, k stops at 2, so pos and clipLen grow by 2. Without any match
            // the shift stops at 10 or at the anchor's end.
            if (c.anchorLen > 0 && c.anchor[0] != (uint8_t)refAt(c.pos)) {
                uint32_t k = 1;
                while (k < c.anchorLen && k < kMaxShift && c.anchor[k] != (uint8_t)refAt((int64_t)c.pos + k))
                    ++k;
                c.pos += k, c.clipLen += k, c.anchor += k, c.anchorLen -= k;
            } else if (c.clipLen > 0 && c.clip[c.clipLen - 1] == (uint8_t)refAt((int64_t)c.pos - 1)) {
                uint32_t k = 0;
                while (k < c.clipLen && k < kMaxShift && c.clip[c.clipLen - 1 - k] == (uint8_t)refAt((int64_t)c.pos - 1 - k))
                    ++k;
                c.pos -= k, c.clipLen -= k, c.anchor -= k, c.anchorLen += k;
            }
            // Cut after the shift, which may have moved the anchor's start past an N.
            const uint8_t* n = (const uint8_t*)memchr(c.anchor, 'N', c.anchorLen);
            if (n)
                c.anchorLen = (uint32_t)(n - c.anchor);
        } else {
            if (r->end > regionEnd)
                continue;
            c.side = 1;
            c.pos = r->end;
            uint32_t clipStart = w.blockQueryStart;
            // Mirror of side 0: 70M5I25S puts the clip's start at 70 instead of 75. The minimum
            // keeps the unsigned offset from wrapping.
            if (index > 0 && opOf(*r, index - 1) == kInsertion)
                clipStart -= std::min(clipStart, lengthOf(*r, index - 1));
            uint32_t anchorStart = 0;
            for (uint32_t i = clipStart; i > 0; --i)
                if (bases[i - 1] == 'N') {
                    anchorStart = i;
                    break;
                }
            c.clip = bases + clipStart;
            c.clipLen = std::min(w.queryPos, len) - clipStart;
            c.anchor = bases + anchorStart;
            c.anchorLen = clipStart - anchorStart;
            // Same two shifts in the other direction. Here the anchor's start stays fixed and the
            // clip's start moves, so both pieces still meet at the breakpoint.
            if (c.anchorLen > 0 && c.anchor[c.anchorLen - 1] != (uint8_t)refAt((int64_t)c.pos - 1)) {
                uint32_t k = 1;
                while (k < c.anchorLen && k < kMaxShift &&
                       c.anchor[c.anchorLen - 1 - k] != (uint8_t)refAt((int64_t)c.pos - 1 - k))
                    ++k;
                c.pos -= k, c.clip -= k, c.clipLen += k, c.anchorLen -= k;
            } else if (c.clipLen > 0 && c.clip[0] == (uint8_t)refAt(c.pos)) {
                uint32_t k = 0;
                while (k < c.clipLen && k < kMaxShift && c.clip[k] == (uint8_t)refAt((int64_t)c.pos + k))
                    ++k;
                c.pos += k, c.clip += k, c.clipLen -= k, c.anchorLen += k;
            }
            const uint8_t* n = (const uint8_t*)memchr(c.clip, 'N', c.clipLen);
            if (n)
                c.clipLen = (uint32_t)(n - c.clip);
        }
        // Moving bases to the anchor or cutting at an N can use up the whole clip.
        if (c.clipLen == 0)
            continue;
        // The clip must be shorter than 1.5 times its anchor: with 40 anchored bases a clip of 59
        // passes and one of 60 does not.
        if (c.anchorLen > 0 && (float)c.clipLen < 1.5f * (float)c.anchorLen) {
            c.mapqSum = r->qual;
            found.push_back(std::move(c));
        }
    }
    if (param_.syn_mode != 0 && clipEnds >= 2)
        found.clear();
    for (ClipCandidate& c : found)
        fileCandidate(std::move(c));
    // Moving the candidates out leaves the size of found unchanged, so empty() still tells whether
    // the read gave any. Outside synthetic mode a read whose clipped end was passed over is left
    // out of both lists.
    if (found.empty() && (clipEnds == 0 || param_.syn_mode != 0))
        otherReads_.push_back(r);
}

void TNsv::Engine::fileCandidate(ClipCandidate&& c)
{
    const uint32_t gap = param_.max_locus_gap;
    const uint64_t high = (uint64_t)c.pos + gap;
    // Takes the lowest existing key within the gap, else opens one at c.pos. With gap 5 and key
    // 100, position 104 joins 100 and 108 opens its own. Keys do not move afterwards, so grouping
    // depends on the order of the reads.
    auto it = breakpoints_.lower_bound(below(c.pos, gap));
    const uint32_t key = it != breakpoints_.end() && it->first <= high ? it->first : c.pos;
    breakpoints_[key].side[c.side].push_back(std::move(c));
}

namespace {

// Clusters of one key and side: the clips aligned to one breakpoint, seeds
// longest first, members joining on agreeing clip and anchor. The best
// cluster, or none.
bool bestCluster(std::vector<ClipCandidate>& list, int side, const TNsv::OncoSVAlgoParam& p, ClipCandidate& best)
{
    // Side 0 aligns on the largest breakpoint, side 1 on the smallest: the
    // anchor bases between move into the clip.
    uint32_t at = side == 0 ? 0 : UINT32_MAX;
    for (const ClipCandidate& c : list)
        at = side == 0 ? std::max(at, c.pos) : std::min(at, c.pos);
    for (ClipCandidate& c : list) {
        // With side 0 positions 100 and 103 all candidates align at 103: the first moves three
        // anchor bases into its clip. One with fewer anchor bases than that is excluded with
        // status 2.
        const uint32_t d = side == 0 ? at - c.pos : c.pos - at;
        if (d == 0)
            continue;
        if (c.anchorLen < d) {
            c.status = 2;
            continue;
        }
        c.status = 0;
        if (side == 0)
            c.anchor += d;
        else
            c.clip -= d;
        c.anchorLen -= d, c.clipLen += d, c.pos = at;
    }
    if (list.size() > p.init_min_read_support)
        std::stable_sort(list.begin(), list.end(),
                         [](const ClipCandidate& a, const ClipCandidate& b) { return a.clipLen > b.clipLen; });
    bool found = false;
    // Relies on the sort: the first clip shorter than min_mut_len ends the search for seeds.
    for (size_t i = 0; i < list.size() && list[i].clipLen >= p.min_mut_len; ++i) {
        if (list[i].status != 0)
            continue;
        ClipCandidate cluster = list[i];
        cluster.secondClipLen = 0;
        uint32_t members = 1;
        for (size_t j = i + 1; j < list.size(); ++j) {
            ClipCandidate& m = list[j];
            // A candidate that joined an earlier cluster can no longer be a seed but may still
            // join this one; only status 2 bars it. The length test protects the subtraction below
            // in short lists, which are left unsorted.
            if (m.status == 2 || m.clipLen > cluster.clipLen)
                continue;
            // Clips line up at the breakpoint, so side 0 compares the seed's tail: for seed ACGTT
            // and member GTT the offset is 2.
            const uint8_t* seedClip = side == 0 ? cluster.clip + cluster.clipLen - m.clipLen : cluster.clip;
            if (memcmp(m.clip, seedClip, m.clipLen) != 0)
                continue;
            uint32_t n = std::min(cluster.anchorLen, m.anchorLen);
            if (p.syn_mode == 0)
                n = std::min(n, kAnchorCompare);
            const bool agree = side == 0 ? memcmp(m.anchor, cluster.anchor, n) == 0
                                         : memcmp(m.anchor + m.anchorLen - n, cluster.anchor + cluster.anchorLen - n,
                                                  n) == 0;
            if (!agree)
                continue;
            cluster.support += 1;
            cluster.mapqSum += m.mapqSum;
            // The longest anchor seen becomes the cluster's, for later comparisons and for the
            // reference text of the record. It may then point into another read than the clip.
            if (m.anchorLen > cluster.anchorLen)
                cluster.anchor = m.anchor, cluster.anchorLen = m.anchorLen;
            if (++members == p.init_min_read_support + 1)
                cluster.secondClipLen = m.clipLen;
            m.status = 1;
        }
        // On equal support the earlier cluster stays, which is the one whose seed has the longer
        // clip.
        if (cluster.support > p.init_min_read_support && (!found || cluster.support > best.support)) {
            best = std::move(cluster);
            found = true;
        }
    }
    if (found)
        best.matchLen = 0;
    return found;
}

// One output line: ref holds the anchor bases, alt the clip bases; pos and end are 0-based until
// printed.
struct ClipRecord {
    uint32_t pos, end;
    char type;
    std::string ref, alt;
    uint32_t rct, tmapq, rd;
};

// The length of the match that enough other reads show: from the longest
// down, the first at which the counts reach threshold or 0.8 of the support.
uint32_t matchLength(const ClipCandidate& c, uint32_t threshold)
{
    // With threshold 10, support 10 and counts of 3 at length 12 and 6 at length 5, the sum is 3
    // and then 9; 9 reaches 0.8 * 10, so the result is 5. An empty histogram gives 0.
    uint64_t sum = 0;
    for (auto it = c.matchHistogram.rbegin(); it != c.matchHistogram.rend(); ++it) {
        sum += it->second;
        if (sum >= threshold || (double)sum >= 0.8 * (double)c.support)
            return it->first;
    }
    return 0;
}

} // namespace

void TNsv::Engine::writeClusters()
{
    static Timer* clusterTimer = getTimer("TranCount");
    static Timer* supportTimer = getTimer("HAPCMP");
    static Timer* filterTimer = getTimer("VARFINALFILTERING");
    struct Bounds {
        uint32_t low[2] = {2147483647u, 2147483647u};
        uint32_t high[2] = {0, 0};
    };
    std::map<uint32_t, Bounds> bounds;
    std::map<uint32_t, std::vector<ClipCandidate>> clusters;
    bool anySpan = false;
    {
        TimerScope t(clusterTimer);
        for (auto& [key, sides] : breakpoints_) {
            for (int side = 0; side < 2; ++side) {
                std::vector<ClipCandidate>& list = sides.side[side];
                if (list.empty())
                    continue;
                Bounds& b = bounds[key];
                uint32_t spanFrom = UINT32_MAX, spanTo = 0;
                for (const ClipCandidate& c : list) {
                    // Taken before bestCluster shifts positions and lengths. The minimum stops at
                    // 0 for clips that would reach past the contig's start.
                    const uint32_t before = c.pos - std::min(c.pos, side == 0 ? c.clipLen : c.anchorLen);
                    const uint32_t after = c.pos + (side == 0 ? c.anchorLen : c.clipLen);
                    b.low[side] = std::min(b.low[side], before);
                    b.high[side] = std::max(b.high[side], after);
                    spanFrom = std::min(spanFrom, side == 0 ? before : c.pos);
                    spanTo = std::max(spanTo, side == 0 ? c.pos : after);
                }
                // Happens for left clips at position 0, which have no reference span before them.
                if (spanFrom >= spanTo)
                    continue;
                anySpan = true;
                ClipCandidate best;
                if (bestCluster(list, side, param_, best))
                    clusters[key].push_back(std::move(best));
            }
        }
    }
    if (!anySpan)
        return;
    {
        TimerScope t(supportTimer);
        std::vector<std::pair<ClipCandidate*, ClipScanSetting>> work;
        for (auto& [key, list] : clusters) {
            for (ClipCandidate& c : list) {
                ClipScanSetting s;
                // These bounds cover all candidates of the key and side, not just the members of
                // the best cluster.
                s.low = bounds[key].low[c.side];
                s.high = bounds[key].high[c.side];
                s.minMutLen = param_.min_mut_len;
                s.tumorSampleId = stage_->tumorSampleId;
                s.synMode = param_.syn_mode;
                work.emplace_back(&c, s);
            }
        }
        // Reads decode their bases on first use without a lock: decode here,
        // before any pool thread reads them.
        for (Read* r : otherReads_)
            (void)r->getBases();
        // Each task changes only its own cluster and just reads the shared list, which lets the
        // scans run side by side.
        auto scanOne = [&](size_t i) { scanClipSupport(*work[i].first, otherReads_, work[i].second); };
        if (ctx_->pool && work.size() > kPoolClusters)
            runTasks(ctx_->pool, work.size(), scanOne);
        else
            for (size_t i = 0; i < work.size(); ++i)
                scanOne(i);
    }
    TimerScope t(filterTimer);
    // Unless the option was given, one matching read is enough to set the match length; the
    // field's default of 10 is not used.
    const uint32_t threshold = param_.SVIntrusionThres_given ? param_.SVIntrusionThres : 1;
    std::vector<ClipRecord> records;
    for (auto& [key, list] : clusters) {
        if (param_.syn_mode != 0) {
            uint64_t total = 0;
            for (const ClipCandidate& c : list)
                total += c.support;
            // Adds up both sides of the breakpoint; with the default of 3 at least 4 supporting
            // reads are needed.
            if (total <= param_.clip_min_read_support)
                continue;
        }
        for (ClipCandidate& c : list) {
            c.matchLen = matchLength(c, threshold);
            // At least min_mut_len clip bases must remain beyond the match: at 10, a clip of 15
            // passes with a match of 4 (14 <= 15) and fails with 6 (16 > 15).
            if (!(c.status == 1 && c.matchLen < param_.min_mut_len && (double)c.matchLen < 0.8 * (double)c.clipLen &&
                  c.matchLen + param_.min_mut_len <= c.clipLen && c.matchLen <= c.pos))
                continue;
            ClipRecord rec;
            rec.alt.assign((const char*)c.clip, c.clipLen);
            rec.ref.assign((const char*)c.anchor, c.anchorLen);
            uint32_t pos = c.pos;
            if (c.anchorLen > 1) {
                // A breakpoint beside a reference gap moves past it; the gap's
                // read bases join the clip.
                const uint32_t most = c.anchorLen - 1;
                // Filled with A, not N, so that positions past the contig's end do not count as a
                // gap. One anchor base is left out of the search, so ref never becomes empty.
                std::string gap(most, 'A');
                if (c.side == 0) {
                    fetchInto(pos, pos + most, gap.data());
                    // With anchor ACGTT at 100 and N at 100 to 102, n is 3: pos becomes 103, alt
                    // gains ACG and ref keeps TT.
                    const uint32_t n = (uint32_t)(std::find_if(gap.begin(), gap.end(), [](char x) { return x != 'N'; }) -
                                                  gap.begin());
                    pos += n;
                    rec.alt += rec.ref.substr(0, n);
                    rec.ref.erase(0, n);
                } else if (pos > 0) {
                    const uint32_t from = below(pos, most);
                    // Shortened near the contig's start so that the last character is still
                    // position pos - 1, where the backward count begins.
                    gap.resize(pos - from, 'A');
                    fetchInto(from, pos, gap.data());
                    const uint32_t n = (uint32_t)(std::find_if(gap.rbegin(), gap.rend(), [](char x) { return x != 'N'; }) -
                                                  gap.rbegin());
                    pos -= n;
                    rec.alt = rec.ref.substr(rec.ref.size() - n) + rec.alt;
                    rec.ref.resize(rec.ref.size() - n);
                }
            }
            rec.pos = pos;
            rec.end = pos + 1;
            rec.type = c.side == 0 ? 'L' : 'R';
            rec.rct = c.support;
            rec.tmapq = c.mapqSum;
            // The gap step can carry pos out of the fetched range, so the index is clamped to the
            // nearest counted position. For an empty depth_ the index is meaningless, and the next
            // line does not use it.
            const size_t at = pos < fetchBegin ? 0 : std::min<size_t>(pos - fetchBegin, depth_.size() - 1);
            rec.rd = depth_.empty() ? 0 : (uint32_t)depth_[at];
            records.push_back(std::move(rec));
        }
    }
    // Clusters come in key order, but aligning and gap moves can change positions, so the step's
    // records are sorted again.
    std::stable_sort(records.begin(), records.end(),
                     [](const ClipRecord& a, const ClipRecord& b) { return a.pos < b.pos; });
    for (const ClipRecord& r : records)
        fprintf(dataFile, "%s\t%u\t*\t*\t*\t*\t*\t%s=%u;%s=%u;%s=%c;%s=%s;%s=%s;%s=%u;%s=%u\n", ctx_->shard.contig,
                r.pos + 1, svkeys::kEnd, r.end + 1, svkeys::kReadCount, r.rct, svkeys::kType, r.type, svkeys::kRef,
                r.ref.c_str(), svkeys::kAlt, r.alt.c_str(), svkeys::kTumorMapq, r.tmapq, svkeys::kReadDepth, r.rd);
}
