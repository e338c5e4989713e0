/*
 * Builds the bins and linear windows of a BAI index from records that arrive in file order. add
 * keeps one chunk open for as long as the bin stays the same and files it under that bin when the
 * bin or contig changes. finish closes the last chunk, then compacts the bins and fills the gaps
 * in the windows. A helper writes either straight into a BamIndex or into arrays of its own for
 * one contig. The latter is a part: it is finished as partial, then joined in contig order by
 * merge_one, which shifts its offsets, and the receiving helper is finished last.
 */
#include "readdata/bam/BamIndexHelper.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Read once at start-up: set (even empty) means no pseudo-bin is ever made.
const bool kDisableMaxBin = std::getenv("disable_bam_max_bin") != nullptr;

constexpr int32_t kPseudo = (int32_t)BamIndex::kPseudoBin;
// Compressed bytes below which a bin's chunks move into its parent, as
// samtools index does, so a query reads a few larger chunks.
constexpr uint64_t kMinMarkerDist = 0x10000;

// Level n has 8^n bins, so level 1 starts at 1 and level 5 at 4681. Level 6 gives 37449, one past
// the last bin that compact looks at.
int32_t firstBinOfLevel(int level) { return ((1 << (3 * level)) - 1) / 7; }

bool dumpAdds()
{
    // The environment is read on the first call and the answer kept, since add asks for every
    // record.
    static const bool dump = std::getenv("bam_index_dump") != nullptr;
    return dump;
}

}  // namespace

BamIndexBaseHelper::~BamIndexBaseHelper() = default;

// The end is exclusive. A mapped read at 100 covering 50 reference bases ends at 150; an unmapped
// read, or one covering none, counts as one base and ends at 101.
int32_t baiRecordEnd(const variant::bam1_t* b)
{
    uint32_t rlen = 0;
    if (!(b->core.flag & 4))
        rlen = variant::cigar_ref_length(variant::bam1_cigar(b), b->core.n_cigar_op);
    return b->core.pos + (int32_t)(rlen ? rlen : 1);
}

BamIndexHelper::BamIndexHelper(BamIndex* index, uint64_t startOffset, bool countBack)
    : contigCount_(index->n_ref),
      saveOffset_(startOffset),
      lastOffset_(startOffset),
      contigBegin_(startOffset),
      contigEnd_(startOffset),
      noCoor_(countBack ? index->n_no_coor : 0),
      countTarget_(countBack ? &index->n_no_coor : nullptr)
{
    index->bins.resize((size_t)std::max(0, index->n_ref));
    index->linear.resize((size_t)std::max(0, index->n_ref));
    // These point into the index's own vectors, so the index must outlive the helper and its two
    // vectors must not be resized meanwhile.
    bins_ = index->bins.data();
    linear_ = index->linear.data();
}

BamIndexHelper::BamIndexHelper(int32_t tid, int32_t linearBase)
    : baseTid_(tid), contigCount_(1), linearBase_(linearBase), ownBins_(1), ownLinear_(1)
{
    bins_ = ownBins_.data();
    linear_ = ownLinear_.data();
}

BamIndexHelper::~BamIndexHelper()
{
    // The count reaches the index only here; until the helper is destroyed n_no_coor keeps its old
    // value.
    if (countTarget_)
        *countTarget_ = noCoor_;
}

BamIndex::BinMap& BamIndexHelper::binsOf(int32_t tid)
{
    // Records of another contig than a part's would write outside the arrays.
    if (tid < baseTid_ || tid - baseTid_ >= contigCount_)
        throw RuntimeError(formatError("Read with refID %d is outside the bam index of refID %d to %d\n", tid,
                                       baseTid_, baseTid_ + contigCount_ - 1));
    return bins_[tid - baseTid_];
}

std::vector<uint64_t>& BamIndexHelper::linearOf(int32_t tid)
{
    // Called for its range check alone, which must come before the array access.
    binsOf(tid);
    return linear_[tid - baseTid_];
}

// The pseudo-bin holds two pairs: the contig's offset range, then its mapped and unmapped counts.
// fillLinear and merge_one rely on that order.
void BamIndexHelper::appendPseudo(int32_t tid, uint64_t end)
{
    if (kDisableMaxBin)
        return;
    BamChunkList& p = binsOf(tid)[kPseudo];
    p.emplace_back(contigBegin_, end);
    p.emplace_back(mapped_, unmapped_);
}

// offset is where the record itself starts. Returns 0 for an indexed record or a repeated one
// without coordinates, -1 for the first without coordinates and -2 for one out of range; unsorted
// input throws.
int BamIndexHelper::add(int32_t tid, int32_t begin, int32_t end, uint32_t flag, uint64_t offset, const char* name)
{
    if (dumpAdds())
        fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, begin, end, (int)flag, (long long)offset);
    if (!name)
        name = "";
    if (tid < 0) {
        ++noCoor_;
        if (firstNoCoor_ == kNone)
            firstNoCoor_ = offset;
        // Records without coordinates have no contig whose bins they could
        // touch: only the first one does something, closing the last contig.
        if (inNoCoor_)
            return 0;
        inNoCoor_ = true;
        if (saveBin_ != kNoBin && saveTid_ >= 0) {
            // Chunk ends are exclusive, so when two records share an offset the end moves one
            // further, or the earlier record would fall outside its chunk.
            uint64_t e = offset == lastOffset_ ? offset + 1 : offset;
            binsOf(saveTid_)[saveBin_].emplace_back(saveOffset_, e);
            contigEnd_ = offset;
            appendPseudo(saveTid_, e);
            mapped_ = unmapped_ = 0;
            contigBegin_ = offset;
        }
        // With no chunk left open, finish has nothing more to close for this contig.
        lastTid_ = saveTid_ = -1;
        lastBin_ = saveBin_ = kNoBin;
        saveOffset_ = lastOffset_ = offset;
        return -1;
    }
    // BAI bins are 16 bits over positions below 2^29 (and the one window at
    // 2^29, which samtools still takes): a record past that would get a
    // wrapped bin, so it is refused before the bin is taken.
    bool inRange = (uint32_t)begin <= (1u << 29) && (uint32_t)end - 1 < (1u << 29) + (1u << 14);
    // The unsigned casts turn a negative begin, or an end of 0, into a huge number that fails the
    // range test. A one-base read at 2^29 gets bin 4681 + 32768 = 37449, just below the limit.
    uint32_t bin = inRange ? (uint16_t)variant::reg2bin((uint32_t)begin, (uint32_t)end) : BamIndex::kPseudoBin;
    if (bin >= BamIndex::kPseudoBin) {
        fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n", name, tid,
                (uint32_t)begin + 1, (uint32_t)end);
        // No member has changed yet, so a caller may skip the record and go on.
        return -2;
    }
    if (inNoCoor_)
        throw RuntimeError(formatError("Read %s is not sorted: refID %d > refID %d\n", name, -1, tid));
    if (lastTid_ < tid) {
        binsOf(tid);
        lastTid_ = tid;
        // Forces the open chunk to close below even when the new contig starts in the same bin
        // number.
        lastBin_ = kNoBin;
        firstBin_ = (int32_t)bin;
    } else if ((uint32_t)lastTid_ > (uint32_t)tid) {
        throw RuntimeError(formatError("Read %s is not sorted: refID %d > refID %d\n", name, lastTid_, tid));
    } else {
        if (lastBegin_ > begin)
            throw RuntimeError(formatError("Read %s is not sorted: %u > %u on refID %d\n", name,
                                           (uint32_t)lastBegin_, (uint32_t)begin, tid));
        if (firstBin_ == kNoBin)
            firstBin_ = (int32_t)bin;
    }
    // Unmapped records placed on a contig stay out of the linear index, as
    // with samtools index; their bins still find them.
    if (!(flag & 4)) {
        std::vector<uint64_t>& l = linearOf(tid);
        // A read of [16000, 20000) with base 0 touches windows 0 and 1. Each window keeps the
        // first offset it gets, which is the lowest because records come in file order.
        int32_t wb = (begin - linearBase_) >> 14;
        int32_t we = (end - linearBase_ - 1) >> 14;
        we = std::max(we, wb);
        if (wb >= 0) {
            if ((size_t)we >= l.size())
                l.resize((size_t)we + 1, kNone);
            for (int32_t w = wb; w <= we; ++w)
                if (l[(size_t)w] == kNone)
                    l[(size_t)w] = offset;
        }
    }
    // With records at offsets 100, 200 and 300 in bins 4681, 4681 and 585, the third files chunk
    // (100, 300) under 4681 and opens a new one at 300.
    if ((int32_t)bin != lastBin_) {
        uint64_t e = offset == lastOffset_ ? offset + 1 : offset;
        if (saveBin_ != kNoBin)
            binsOf(saveTid_)[saveBin_].emplace_back(saveOffset_, e);
        // lastBin_ is empty while a contig is still saved only when the contig has just changed,
        // so the old one gets its pseudo-bin before saveTid_ is overwritten.
        if (lastBin_ == kNoBin && saveTid_ >= 0) {
            contigEnd_ = offset;
            appendPseudo(saveTid_, e);
            mapped_ = unmapped_ = 0;
            contigBegin_ = offset;
        }
        lastBin_ = saveBin_ = (int32_t)bin;
        saveTid_ = tid;
        saveOffset_ = lastOffset_ = offset;
    }
    // Counted after the closing step, which resets the counts, so the record belongs to its own
    // contig.
    if (flag & 4)
        ++unmapped_;
    else
        ++mapped_;
    lastBegin_ = begin;
    lastOffset_ = offset;
    return 0;
}

void BamIndexHelper::compact(BamIndex::BinMap& map)
{
    // Small bins move into their parent when it exists, deepest level first;
    // each bin is sorted before its own level is judged.
    for (int level = 5; level > 0; --level) {
        int32_t lo = firstBinOfLevel(level), hi = firstBinOfLevel(level + 1);
        for (auto it = map.lower_bound(lo); it != map.end() && it->first < hi;) {
            BamChunkList& list = it->second;
            // Level 5 chunks are still in file order; higher levels may have received chunks from
            // their children.
            if (level < 5 && list.size() > 1)
                std::sort(list.begin(), list.end());
            // The upper 48 bits of a virtual offset are the compressed block's file position, so
            // this measures compressed distance.
            if (!list.empty() && (list.back().second >> 16) - (list.front().first >> 16) < kMinMarkerDist) {
                // Bins 4681 to 4688 all lead to 585, and 585 to 73. Parents are visited later, so
                // chunks can climb several levels.
                auto parent = map.find((it->first - 1) >> 3);
                if (parent != map.end()) {
                    parent->second.insert(parent->second.end(), list.begin(), list.end());
                    it = map.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    // The loop stops at level 1, so the root bin is sorted separately.
    auto root = map.find(0);
    if (root != map.end())
        std::sort(root->second.begin(), root->second.end());
    // Chunks that meet in one compressed block become one.
    for (auto& [bin, list] : map) {
        // Its second pair holds counts, which must not be merged as offsets.
        if (bin == kPseudo)
            continue;
        if (list.empty()) {
            list.emplace_back(0, 0);
            continue;
        }
        size_t m = 0;
        for (size_t k = 1; k < list.size(); ++k) {
            // An end of 0x50010 and a begin of 0x5ff00 both lie in block 5 and join. The larger
            // end is kept because a chunk may lie inside the one before it.
            if (list[m].second >> 16 >= list[k].first >> 16)
                list[m].second = std::max(list[m].second, list[k].second);
            else
                list[++m] = list[k];
        }
        list.resize(m + 1);
    }
}

void BamIndexHelper::fillLinear(int32_t i)
{
    std::vector<uint64_t>& l = linear_[i];
    // Windows before the contig's first read hold the contig's first offset
    // and later gaps the offset of the window after them, as samtools index
    // writes them.
    uint64_t first = 0;
    // Without a pseudo-bin, leading windows get 0.
    auto pseudo = bins_[i].find(kPseudo);
    if (pseudo != bins_[i].end() && !pseudo->second.empty())
        first = pseudo->second[0].first;
    size_t w = 0;
    for (; w < l.size() && l[w] == kNone; ++w)
        l[w] = first;
    // Going backwards lets a whole run of gaps take the same later offset: with first 100, (none,
    // 500, none, none, 900) becomes (100, 500, 900, 900, 900).
    for (size_t k = l.size(); k > w + 1; --k)
        if (l[k - 2] == kNone)
            l[k - 2] = l[k - 1];
    // Trailing gaps repeat the last offset. The first loop stopped on a filled window, so w - 1 is
    // never read at 0.
    for (; w < l.size(); ++w)
        if (l[w] == kNone)
            l[w] = l[w - 1];
}

void BamIndexHelper::finish(uint64_t endOffset, bool partial)
{
    if (partial || endOffset != kNone) {
        // The last contig ends where the first record without coordinates starts, if there is one.
        uint64_t e = firstNoCoor_ != kNone ? firstNoCoor_ : endOffset;
        if (saveTid_ >= 0 && saveBin_ != kNoBin) {
            binsOf(saveTid_)[saveBin_].emplace_back(saveOffset_, e);
            appendPseudo(saveTid_, e);
        } else if (saveTid_ < 0 && lastTid_ >= 0 && !inNoCoor_) {
            // Parts were merged: the last one ended where the next data begins.
            BamIndex::BinMap& map = binsOf(lastTid_);
            auto last = map.find(lastBin_);
            if (last != map.end() && !last->second.empty())
                last->second.back().second = e;
            auto pseudo = map.find(kPseudo);
            if (pseudo != map.end() && !pseudo->second.empty())
                pseudo->second[0].second = e;
        }
        // Closed: a second finish must not append again.
        saveTid_ = -1;
        saveBin_ = kNoBin;
    }
    // A part keeps its raw chunks and gaps: compacting would move chunks out of the bins that
    // merge_one joins at the seam.
    if (partial)
        return;
    for (int32_t i = 0; i < contigCount_; ++i) {
        compact(bins_[i]);
        fillLinear(i);
    }
}

void BamIndexHelper::merge_one(BamIndexBaseHelper* partBase, int32_t tid, uint64_t shift, bool rawLinear)
{
    BamIndexHelper* part = dynamic_cast<BamIndexHelper*>(partBase);
    if (!part)
        throw RuntimeError(formatError("Failed to merge bam index: no part index\n"));
    noCoor_ += part->noCoor_;
    if (tid < 0) {
        if (firstNoCoor_ == kNone && part->firstNoCoor_ != kNone)
            firstNoCoor_ = part->firstNoCoor_ + shift;
        return;
    }
    if (firstNoCoor_ != kNone || lastTid_ > tid)
        throw RuntimeError(formatError("Reads are not sorted: refID %d > refID %d\n",
                                       firstNoCoor_ != kNone ? -1 : lastTid_, tid));
    if (lastTid_ < tid) {
        binsOf(tid);
        // Keeps a chunk from being joined across two contigs.
        lastBin_ = kNoBin;
        lastTid_ = tid;
    } else if (lastBegin_ > part->lastBegin_) {
        throw RuntimeError(formatError("Reads are not sorted: %u > %u on refID %d\n", (uint32_t)lastBegin_,
                                       (uint32_t)part->lastBegin_, tid));
    }

    const std::vector<uint64_t>& p = part->linear_[0];
    std::vector<uint64_t>& l = linearOf(tid);
    // Turns the part's base into a window number: base 32768 puts its window 0 at window 2. The
    // base should be a multiple of 16384 to agree with the windows add computes.
    size_t s = (size_t)(part->linearBase_ >> 14);
    if (l.size() < s + p.size())
        l.resize(s + p.size(), kNone);
    for (size_t w = s; w < s + p.size(); ++w) {
        uint64_t v = p[w - s];
        // rawLinear says how the part marks a gap: kNone as add leaves it, otherwise 0. Windows
        // already set win, as they come from earlier data.
        bool set = rawLinear ? v != kNone : v != 0;
        if (l[w] == kNone && set)
            l[w] = v + shift;
    }

    BamIndex::BinMap& mine = binsOf(tid);
    for (const auto& [bin, list] : part->bins_[0]) {
        if (bin == kPseudo) {
            if (list.size() < 2)
                continue;
            BamChunkList& here = mine[kPseudo];
            if (here.size() >= 2) {
                // The start stays, the end moves and the counts add up: (100, 500), (10, 1) with a
                // part's (0, 300), (5, 0) at shift 500 gives (100, 800), (15, 1).
                here[0].second = list[0].second + shift;
                here[1].first += list[1].first;
                here[1].second += list[1].second;
            } else {
                here.clear();
                here.emplace_back(list[0].first + shift, list[0].second + shift);
                here.push_back(list[1]);
            }
            continue;
        }
        BamChunkList& here = mine[bin];
        size_t k = 0;
        // One chunk split at the seam between two parts becomes one again.
        if (bin == lastBin_ && bin == part->firstBin_ && !here.empty() && !list.empty()) {
            // With shift 2000, a chunk (1000, 2000) followed by the part's (0, 700) becomes (1000,
            // 2700).
            here.back().second = list[0].second + shift;
            k = 1;
        }
        for (; k < list.size(); ++k)
            here.emplace_back(list[k].first + shift, list[k].second + shift);
    }
    // Set after the loop, which still compares against the bin that ended the previous part.
    lastBin_ = part->lastBin_;
    lastBegin_ = part->lastBegin_;
}

void BamIndexHelper::merge(BamIndexBaseHelper* otherBase, uint64_t shift)
{
    BamIndexHelper* other = dynamic_cast<BamIndexHelper*>(otherBase);
    // Another kind of helper is ignored here, while merge_one throws for it.
    if (!other)
        return;
    for (int32_t i = 0; i < other->contigCount_; ++i) {
        if (other->bins_[i].empty())
            continue;
        // Each contig is copied into a temporary part, in ascending order because merge_one
        // refuses a contig below the last one.
        BamIndexHelper temp(other->baseTid_ + i, 0);
        temp.lastBegin_ = other->lastBegin_;
        temp.ownBins_[0] = other->bins_[i];
        temp.ownLinear_[0] = other->linear_[i];
        merge_one(&temp, other->baseTid_ + i, shift, false);
    }
}
