// The counting engine of CoverageMetrics: aligned bases per read group and
// position, then per position the groups' depths, a per-locus line and the
// shard's depth statistics.
#include "algo/metrics/CoverageMetrics.h"

#include "base/Redact.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/TextUtils.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/io/StdioClose.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// Reference bases fetched on each side of a window.
constexpr Locus kReferencePad = 200;
// Locus texts up to this length are copied as one fixed block.
constexpr size_t kShortLocus = 32;
// Per-locus text a shard keeps in memory before it spills to its part file.
constexpr size_t kMemoryLines = 64u << 20;
// Fragments at most this long are counted only once, inside the fragment.
constexpr int32_t kShortFragment = 100;

// The counter of each base letter; every other byte counts as N.
constexpr std::array<uint8_t, 256> makeBaseColumns()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[(size_t)i] = CoverageMetrics::Engine::BASE_N;
    // Letters and columns pair up by index, so both arrays must change together. The loop bound of
    // 6 leaves out the string's closing zero byte, which keeps its place under N.
    const char letters[] = "ACGTND";
    const uint8_t columns[] = {CoverageMetrics::Engine::BASE_A, CoverageMetrics::Engine::BASE_C,
                               CoverageMetrics::Engine::BASE_G, CoverageMetrics::Engine::BASE_T,
                               CoverageMetrics::Engine::BASE_N, CoverageMetrics::Engine::BASE_D};
    for (int k = 0; k < 6; ++k) {
        t[(uint8_t)letters[k]] = columns[k];
        // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, 'A' (0x41)
        // into 'a' (0x61), so both cases share one counter.
        t[(uint8_t)(letters[k] | 0x20)] = columns[k];
    }
    return t;
}
constexpr std::array<uint8_t, 256> kBaseColumns = makeBaseColumns();

// Tells emitPositions whether a reference base is a real one. Case is folded first, so lower-case
// stretches of the reference are reported like the rest.
bool isAcgt(char c)
{
    switch (c | 0x20) {
    case 'a': case 'c': case 'g': case 't':
        return true;
    default:
        return false;
    }
}

}  // namespace

// One read's CIGAR blocks over its span, consumed block by block.
struct CoverageMetrics::Engine::Walk {
    Read* read = nullptr;
    CigarWalk walk{};
    Block block;
    bool live = false;

    // With from >= to the walk stays not live and the CIGAR is never opened. countPair relies on
    // this: it ignores the result of span() and passes an empty range straight on.
    void start(Read* r, uint32_t from, uint32_t to)
    {
        read = r;
        live = from < to;
        if (live) {
            r->initCigarWalk(walk, from, to, KIND_MATCH | KIND_DEL);
            advance();
        }
    }
    void advance()
    {
        // After the last block only live changes and block keeps its old content, so callers must
        // test live before they read block.
        live = read->nextCigarBlock(walk);
        if (live)
            block = Block{walk.kind, walk.blockRefStart, walk.refPos, walk.blockQueryStart};
    }
    // Drops the block's part before pos; a block used up moves the walk on.
    void skipTo(uint32_t pos)
    {
        // Only a match consumes read bases, so only there does the read offset move along with the
        // reference position. A match over [120, 170) with readStart 0, skipped to 150, becomes
        // [150, 170) with readStart 30.
        if (block.kind == KIND_MATCH)
            block.readStart += pos - block.start;
        block.start = pos;
        if (block.start >= block.end)
            advance();
    }
};

CoverageMetrics::Engine::Engine(const AlgoContext& ctx, CoverageMetrics& stage)
    : Algo::Engine(ctx, stage),
      stage_(stage),
      param_(stage.param()),
      readGroups_(stage.attributes().size()),
      fetchRefTimer_(getTimer("fetch_ref")),
      fetchTimer_(getTimer("fetch")),
      overlapTimer_(getTimer("find_overlaps")),
      docTimer_(getTimer("doc"))
{
    // The quality limits are worked out once for all 256 byte values, so the loop over a block's
    // bases needs a single lookup instead of two comparisons. A minimum of -1 lets quality 0
    // through.
    for (int q = 0; q < 256; ++q)
        qualityOk_[(size_t)q] = q >= param_.minBaseQual && q <= param_.maxBaseQual;
}

CoverageMetrics::Engine::~Engine()
{
    // part_ is still set only when done() was never reached or failed early. After a normal end
    // the file belongs to the Result, which deletes it.
    if (part_) {
        std::fclose(part_);
        unlink(partPath_.c_str());
    }
}

void CoverageMetrics::Engine::init()
{
    Algo::Engine::init();
    // done() moves the histograms, ranks and lines out of the engine, so this has to rebuild the
    // per-group state before more loci are counted.
    loci_ = depthSum_ = 0;
    const std::vector<Partition>& partitions = stage_.partitions();
    groupCounts_.resize(partitions.size());
    groupDepths_.resize(partitions.size());
    ranks_.resize(partitions.size());
    for (size_t i = 0; i < partitions.size(); ++i) {
        const size_t n = partitions[i].keys.size();
        // Each partition keeps one flat array with COUNTERS entries per group, the same layout
        // that counts_ uses per read group. emitPositions can therefore add the two column by
        // column.
        groupCounts_[i].assign(n * COUNTERS, 0);
        groupDepths_[i].assign(n, GroupDepth());
        for (GroupDepth& g : groupDepths_[i])
            g.reset(&stage_.bins());
        ranks_[i].assign(n, DepthHistogram());
        for (DepthHistogram& h : ranks_[i])
            h.reset(&stage_.bins());
    }
    writing_ = !param_.omitBaseOutput;
}

void CoverageMetrics::Engine::openPart()
{
    const std::string& output = stage_.outputPath();
    if (ctx_->tempDir.empty()) {
        // Without a run directory the part goes beside the output, under a
        // unique name, never over a file of that name.
        const size_t slash = output.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
        part_ = Algo::openTempfile(dir, output + "_" + std::to_string(ctx_->shard.serial), 0, partPath_);
    } else {
        part_ = openTempfile(output, 0, partPath_);
    }
    if (!part_)
        throw RuntimeError(stage_.name() + ": Cannot open file " + redactSecrets(partPath_) + ", " +
                           std::strerror(errno));
    // Lines are gathered in out_ and written in large pieces.
    std::setvbuf(part_, nullptr, _IONBF, 0);
}

bool CoverageMetrics::Engine::mapQualOk(const Read* read) const
{
    return read->qual >= param_.minMapQual && read->qual <= param_.maxMapQual;
}

bool CoverageMetrics::Engine::baseQualOk(uint8_t q) const { return qualityOk_[q]; }

int32_t* CoverageMetrics::Engine::counters(const Read* read, uint32_t pos)
{
    // counts_ is ordered by position, then read group, then counter. The position must lie inside
    // the current window: the subtraction is unsigned, so a smaller one would wrap to a huge
    // index.
    return &counts_[(((size_t)(pos - winStart_)) * readGroups_ + (size_t)read->readGroup->index) * COUNTERS];
}

// Counts one window: fetches the reference, fetches the reads, counts single reads and mate pairs
// into counts_, then turns the counters into lines and statistics. Since counts_ is cleared for
// each window, emitPositions has to run before the next call.
void CoverageMetrics::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    if (end <= begin)
        return;
    const char* contig = ctx_->shard.contig;
    const Locus fetchStart = begin > kReferencePad ? begin - kReferencePad : 0;
    // Comparing against UINT32_MAX - kReferencePad avoids the overflow that end + kReferencePad
    // would cause near the top of the range.
    const Locus fetchEnd = end > UINT32_MAX - kReferencePad ? UINT32_MAX : end + kReferencePad;
    int64_t fetched;
    {
        TimerScope scope(fetchRefTimer_);
        ref_.resize(fetchEnd - fetchStart);
        fetched = ctx_->reference->fetch(contig, fetchStart, fetchEnd, ref_.data());
    }
    if (fetched < 0)
        throw RuntimeError(formatError("%s: Failed to fetch reference bases of contig %s\n", stage_.name().c_str(),
                                       contig));
    if (fetched < 1)
        return;
    // The window is cut where the reference ends. For [1000, 2000) the fetch asks for [800, 2200);
    // if only 700 bases come back, stop is 1500 and nothing past it is counted or printed.
    const Locus stop = (Locus)std::min<int64_t>(end, (int64_t)fetchStart + fetched);
    if (stop <= begin)
        return;
    winStart_ = begin;
    winLength_ = stop - begin;
    counts_.assign(winLength_ * readGroups_ * COUNTERS, 0);

    reads_.clear();
    pairs_.clear();
    {
        TimerScope scope(fetchTimer_);
        ctx_->reads->fetch(begin, stop, param_.readFlagMask, reads_);
    }
    // With count type 0 no pairs are formed and both mates count in full where they overlap.
    // Otherwise a read must end up in either reads_ or pairs_, since one present in both would be
    // counted twice.
    if (param_.countType != 0) {
        TimerScope scope(overlapTimer_);
        extractOverlappingMatePairs(reads_, pairs_);
    }
    {
        TimerScope scope(docTimer_);
        for (Read* r : reads_)
            countRead(r, begin, stop);
        for (const auto& [first, second] : pairs_)
            countPair(first, second, begin, stop);
    }
    emitPositions(begin, stop);
}

// Clips a read to the window and, for short fragments, to the fragment itself. Returns false if
// nothing is left, with from and to set in either case.
bool CoverageMetrics::Engine::span(const Read* read, Locus begin, Locus end, uint32_t& from, uint32_t& to) const
{
    from = std::max(begin, read->pos);
    to = std::min(end, read->end);
    const uint16_t f = read->flag;
    const bool reverse = f & 0x10;
    // Applies to paired reads where both mates are mapped (flags 0x1 and 0xc) and lie on opposite
    // strands. isize is signed, so any negative value passes the length test; a reverse read whose
    // mate starts at or before from is still left whole by the test below.
    if ((f & 0x1) && !(f & 0xc) && reverse != ((f & 0x20) != 0) && read->isize != 0 &&
        read->isize <= kShortFragment) {
        const int64_t mate = read->mpos, isize = read->isize;
        if (reverse) {
            if ((int64_t)read->end > mate + 1 && mate > (int64_t)from)
                from = (uint32_t)mate;
        } else if (mate + isize >= (int64_t)read->pos) {
            // A forward read ends at most |isize| bases after its start. With pos 1000, end 1100
            // and isize 60, to drops from 1100 to 1060, and the 40 bases beyond the fragment are
            // not counted.
            const int64_t limit = (int64_t)read->pos + (isize < 0 ? -isize : isize);
            if (limit < (int64_t)to)
                to = (uint32_t)std::max<int64_t>(limit, 0);
        }
    }
    return from < to;
}

void CoverageMetrics::Engine::countRead(Read* read, Locus begin, Locus end)
{
    if (!mapQualOk(read))
        return;
    uint32_t from, to;
    if (!span(read, begin, end, from, to))
        return;
    CigarWalk w;
    read->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
    while (read->nextCigarBlock(w))
        countBlock(read, Block{w.kind, w.blockRefStart, w.refPos, w.blockQueryStart});
}

void CoverageMetrics::Engine::countBlock(Read* read, const Block& b)
{
    // The mapping quality is tested here as well as in countRead, because countPair hands over
    // blocks of reads it has not tested.
    if (!mapQualOk(read) || b.start >= b.end)
        return;
    if (b.kind == KIND_DEL) {
        if (param_.ignoreDelSites)
            return;
        // A deletion has no base and no quality, so the base quality limits do not apply. It
        // raises the D counter, and the depth only with include_del.
        for (uint32_t p = b.start; p < b.end; ++p) {
            int32_t* c = counters(read, p);
            ++c[BASE_D];
            if (param_.includeDel)
                ++c[DEPTH];
        }
        return;
    }
    if (b.kind != KIND_MATCH)
        return;
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    const uint32_t length = (uint32_t)std::max(read->len, 0);
    if (b.readStart >= length)
        return;
    // Positions whose read offset lies beyond the stored bases count nothing.
    const uint32_t end = std::min(b.end, b.start + (length - b.readStart));
    // One stride leads from a read group's counters at one position to the same read group's
    // counters at the next, which spares a call of counters() per base.
    const size_t stride = readGroups_ * COUNTERS;
    int32_t* c = counters(read, b.start);
    const uint8_t* base = bases + b.readStart;
    const uint8_t* qual = quals + b.readStart;
    for (uint32_t p = b.start; p < end; ++p, c += stride, ++base, ++qual) {
        if (!qualityOk_[*qual])
            continue;
        ++c[kBaseColumns[*base]];
        ++c[DEPTH];
    }
}

// Counts the overlap of two mates once per position, and only where both show the same byte. Both
// blocks must be matches that cover [from, to).
void CoverageMetrics::Engine::countAgreeing(Read* first, const Block& a, Read* second, const Block& b,
                                            uint32_t from, uint32_t to)
{
    const uint8_t* bases1 = first->getBases();
    const uint8_t* quals1 = first->getQuals();
    const uint8_t* bases2 = second->getBases();
    const uint8_t* quals2 = second->getQuals();
    const uint32_t len1 = (uint32_t)std::max(first->len, 0), len2 = (uint32_t)std::max(second->len, 0);
    const bool mq1 = mapQualOk(first), mq2 = mapQualOk(second);
    for (uint32_t p = from; p < to; ++p) {
        const uint32_t o1 = a.readStart + (p - a.start), o2 = b.readStart + (p - b.start);
        if (o1 >= len1 || o2 >= len2 || bases1[o1] != bases2[o2])
            continue;
        Read* by = nullptr;
        // The first mate is preferred and the second steps in if the first fails a quality limit.
        // The count goes to the read group of the mate chosen, which matters if the mates belong
        // to different groups.
        if (mq1 && baseQualOk(quals1[o1]))
            by = first;
        else if (mq2 && baseQualOk(quals2[o2]))
            by = second;
        if (!by)
            continue;
        int32_t* c = counters(by, p);
        ++c[kBaseColumns[bases1[o1]]];
        ++c[DEPTH];
    }
}

// Walks both mates' blocks in step, like a merge of two sorted lists. Whatever only one mate
// covers goes to countBlock at once; only where two match blocks overlap does the count type
// decide.
void CoverageMetrics::Engine::countPair(Read* first, Read* second, Locus begin, Locus end)
{
    uint32_t from, to;
    Walk x, y;
    span(first, begin, end, from, to);
    x.start(first, from, to);
    span(second, begin, end, from, to);
    y.start(second, from, to);
    const bool sameStart = first->pos == second->pos;
    while (x.live || y.live) {
        if (!y.live) {
            countBlock(first, x.block);
            x.advance();
            continue;
        }
        if (!x.live) {
            countBlock(second, y.block);
            y.advance();
            continue;
        }
        // Deletions take no part in the overlap rules: each mate's deletion block is counted whole
        // by itself. After this point both blocks are matches, as the code below assumes.
        if (x.block.kind == KIND_DEL) {
            countBlock(first, x.block);
            x.advance();
            continue;
        }
        if (y.block.kind == KIND_DEL) {
            countBlock(second, y.block);
            y.advance();
            continue;
        }
        if (x.block.end <= y.block.start) {
            countBlock(first, x.block);
            x.advance();
            continue;
        }
        if (y.block.end <= x.block.start) {
            countBlock(second, y.block);
            y.advance();
            continue;
        }
        // Take matches x = [100, 150) and y = [120, 170), both with readStart 0. Then o = 120 and
        // e = 150: [100, 120) counts for the first mate alone, a starts at read offset 20 and b at
        // 0, and y goes on from 150 with readStart 30.
        const uint32_t o = std::max(x.block.start, y.block.start), e = std::min(x.block.end, y.block.end);
        if (x.block.start < o)
            countBlock(first, Block{KIND_MATCH, x.block.start, o, x.block.readStart});
        if (y.block.start < o)
            countBlock(second, Block{KIND_MATCH, y.block.start, o, y.block.readStart});
        const Block a{KIND_MATCH, o, e, x.block.readStart + (o - x.block.start)};
        const Block b{KIND_MATCH, o, e, y.block.readStart + (o - y.block.start)};
        // Count type 1, or mates starting at the same position, takes the first mate alone in the
        // overlap, whatever the second one shows.
        if (param_.countType == 1 || sameStart)
            countBlock(first, a);
        else
            countAgreeing(first, a, second, b, o, e);
        // e is the nearer of the two ends, so at least one walk moves to its next block and the
        // loop comes to an end.
        x.skipTo(e);
        y.skipTo(e);
    }
}

void CoverageMetrics::Engine::emitPositions(Locus begin, Locus end)
{
    const std::vector<Partition>& partitions = stage_.partitions();
    const char* contig = ctx_->shard.contig;
    // Must be the same calculation as fetchStart in exec, because ref_ begins there.
    const Locus refStart = begin > kReferencePad ? begin - kReferencePad : 0;
    for (Locus p = begin; p < end; ++p) {
        // A skipped position gets no line and is not counted as a locus, so it is also absent from
        // the divisor of every mean.
        if (!param_.includeRefN && !isAcgt(ref_[p - refStart]))
            continue;
        const int32_t* at = &counts_[(size_t)(p - begin) * readGroups_ * COUNTERS];
        int64_t total = 0;
        for (size_t rg = 0; rg < readGroups_; ++rg)
            total += at[rg * COUNTERS + DEPTH];
        ++loci_;
        depthSum_ += total;
        for (size_t i = 0; i < partitions.size(); ++i) {
            std::vector<int32_t>& g = groupCounts_[i];
            std::fill(g.begin(), g.end(), 0);
            const std::vector<int32_t>& groupOf = partitions[i].groupOf;
            for (size_t rg = 0; rg < readGroups_; ++rg) {
                // Each read group belongs to exactly one group of a partition, so the group depths
                // of any partition add up to total.
                int32_t* into = &g[(size_t)groupOf[rg] * COUNTERS];
                for (int c = 0; c < COUNTERS; ++c)
                    into[c] += at[rg * COUNTERS + c];
            }
        }
        if (writing_)
            writeLine(contig, p, total);
        for (size_t i = 0; i < partitions.size(); ++i) {
            const std::vector<int32_t>& g = groupCounts_[i];
            const size_t n = partitions[i].keys.size();
            for (size_t k = 0; k < n; ++k)
                groupDepths_[i][k].count(g[k * COUNTERS + DEPTH]);
            if (param_.omitLocusStat)
                continue;
            sorted_.resize(n);
            for (size_t k = 0; k < n; ++k)
                sorted_[k] = g[k * COUNTERS + DEPTH];
            // After the descending sort, ranks_[i][k] collects the depth of the (k + 1)th deepest
            // group. Depths 12, 30 and 7 are added as 30, 12 and 7, so rank 1 receives 12: two
            // groups reach at least 12 here.
            std::sort(sorted_.begin(), sorted_.end(), std::greater<int64_t>());
            for (size_t k = 0; k < n; ++k)
                ranks_[i][k].add(sorted_[k]);
        }
    }
}

void CoverageMetrics::Engine::advanceLocusText(const char* contig, Locus p)
{
    // Lines mostly follow each other base by base: counting up in the text
    // is cheaper than formatting the position anew.
    if (contig == locusContig_ && (int64_t)p == locusPos_ + 1) {
        // Trailing nines become zeros and the digit before them goes up: "199" turns to "100",
        // then "200". If every digit was a nine, as in "99", the zeros "00" get a 1 in front at
        // locusDigits_, the index of the first digit.
        size_t i = locusText_.size();
        while (i > locusDigits_ && locusText_[i - 1] == '9')
            locusText_[--i] = '0';
        if (i > locusDigits_)
            ++locusText_[i - 1];
        else
            locusText_.insert(locusDigits_, 1, '1');
    } else {
        locusText_.reserve(kShortLocus);
        locusText_.assign(contig);
        locusText_ += ':';
        locusDigits_ = locusText_.size();
        // Positions are 0-based inside the engine and 1-based in the text.
        locusText_ += std::to_string((uint64_t)p + 1);
        locusContig_ = contig;
    }
    locusPos_ = p;
}

void CoverageMetrics::Engine::writeLine(const char* contig, Locus p, int64_t total)
{
    const std::vector<Partition>& partitions = stage_.partitions();
    if (lineBound_ == 0) {
        size_t groups = 0;
        for (const Partition& part : partitions)
            groups += part.keys.size();
        // An upper bound on everything after the locus text. A counter has at most 10 digits, so a
        // group with base counts needs at most 1 + 10 + 1 + 5 * 13 + 12 = 89 bytes of its 96, and
        // one without needs 11 of 24. A new column must be added here too.
        lineBound_ = 64 + 48 * partitions.size() + groups * (param_.printBaseCounts ? 96 : 24);
    }
    advanceLocusText(contig, p);
    const size_t need = locusText_.size() + lineBound_;
    if (out_.empty() || out_.back().capacity - out_.back().used < need) {
        // Lines stay in memory for the output thread; past the bound they
        // go to the shard's part file, which the output thread copies first.
        if (outHeld_ + need > kMemoryLines)
            flushPart();
        if (out_.empty() || out_.back().used != 0) {
            out_.push_back(stage_.takeChunk(need));
            outHeld_ += out_.back().capacity;
        }
    }
    LineChunk& chunk = out_.back();
    char* w = chunk.bytes.get() + chunk.used;
    char* const limit = chunk.bytes.get() + chunk.capacity;
    auto putInt = [&](int64_t v) { w = std::to_chars(w, limit, v).ptr; };
    // A fixed-size copy is a few moves where a sized one is a call; the
    // chunk's slack covers the bytes past the text, which the fields overwrite.
    if (locusText_.size() <= kShortLocus)
        std::memcpy(w, locusText_.data(), kShortLocus);
    else
        std::memcpy(w, locusText_.data(), locusText_.size());
    w += locusText_.size();
    *w++ = '\t';
    putInt(total);
    for (const Partition& part : partitions) {
        const int64_t n = (int64_t)part.keys.size();
        *w++ = '\t';
        // A whole average is written without floating-point formatting: 30 over 2 groups gives
        // "15.00", while 31 goes through snprintf as "15.50". Without any group the average is
        // 0.00.
        if (n == 0 || total % n == 0) {
            putInt(n == 0 ? 0 : total / n);
            std::memcpy(w, ".00", 3);
            w += 3;
        } else {
            w += snprintf(w, 40, "%.2f", (double)total / (double)n);
        }
    }
    for (size_t i = 0; i < partitions.size(); ++i) {
        const std::vector<int32_t>& g = groupCounts_[i];
        for (size_t k = 0; k < partitions[i].keys.size(); ++k) {
            const int32_t* c = &g[k * COUNTERS];
            *w++ = '\t';
            putInt(c[DEPTH]);
            if (!param_.printBaseCounts)
                continue;
            // The labels follow the order of the counters from BASE_A on, so the two must stay in
            // step.
            static const char kLabels[] = "ACGTN";
            *w++ = '\t';
            for (int b = 0; b < 5; ++b) {
                *w++ = kLabels[b];
                *w++ = ':';
                putInt(c[BASE_A + b]);
                *w++ = ' ';
            }
            if (param_.includeDel) {
                *w++ = 'D';
                *w++ = ':';
                putInt(c[BASE_D]);
            }
        }
    }
    *w++ = '\n';
    chunk.used = (size_t)(w - chunk.bytes.get());
}

void CoverageMetrics::Engine::flushPart()
{
    // The file is opened at the first spill, so a shard that stays within its memory bound never
    // creates one. Later spills append to the same file, which keeps the lines in position order.
    if (out_.empty())
        return;
    if (!part_)
        openPart();
    for (LineChunk& chunk : out_)
        std::fwrite(chunk.bytes.get(), 1, chunk.used, part_);
    stage_.giveChunks(out_);
    out_.clear();
    outHeld_ = 0;
}

void CoverageMetrics::Engine::closePart()
{
    if (!part_)
        return;
    const int failure = flushAndClose(part_);
    // Cleared before the throw so that the destructor does not close the stream again. The
    // destructor then no longer deletes the file either, so the failure branch does it here.
    part_ = nullptr;
    if (failure) {
        unlink(partPath_.c_str());
        const std::string shown = redactSecrets(partPath_);
        partPath_.clear();
        throw RuntimeError(formatError("Failed to close file %s: %s\n", shown.c_str(), std::strerror(failure)));
    }
}

Algo::Result* CoverageMetrics::Engine::done()
{
    // Comes first: the stream must be written out before merge reads the file by name, and a
    // failure here throws before a Result exists.
    closePart();
    auto* r = new Result;
    // From here on the Result owns the part file and deletes it when destroyed. The explicit clear
    // is needed because a moved-from string has no guaranteed content.
    r->partPath = std::move(partPath_);
    partPath_.clear();
    r->lines = std::move(out_);
    out_.clear();
    outHeld_ = 0;
    // A shard without a counted locus hands over no groups. writeInterval and writeSummary divide
    // by the number of loci only inside their loops over groups, so they never meet a zero divisor
    // through it.
    if (loci_ > 0) {
        r->stats.loci = loci_;
        r->stats.depthSum = depthSum_;
        const std::vector<Partition>& partitions = stage_.partitions();
        for (size_t i = 0; i < partitions.size(); ++i) {
            GroupDepths& groups = r->stats.groups[partitions[i].mask];
            for (size_t k = 0; k < partitions[i].keys.size(); ++k)
                groups.emplace(partitions[i].keys[k], std::move(groupDepths_[i][k]));
            if (!param_.omitLocusStat)
                r->stats.ranks[partitions[i].mask] = std::move(ranks_[i]);
        }
    }
    loci_ = depthSum_ = 0;
    return r;
}
