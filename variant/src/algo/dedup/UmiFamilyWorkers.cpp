// The family workers of the block consensus: each UMI family of a range of
// clusters ordered, named, called (after read-pair realignment for pairs),
// finished and emitted with flagged copies of its member reads.
#include "algo/dedup/DedupImpl.h"
#include "algo/umi/Nsections.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/dedup/PairRealign.h"
#include "algo/umi/ReadCluster.h"
#include "algo/dedup/UmiConsensus_internal.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/UmiSwitches.h"
#include "algo/umi/umi.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

using namespace variant;

namespace {

// Turns clusters of reads into consensus records, one UMI family at a time. A worker call takes a
// range of clusters, splits each into families when an error-correcting model is set (otherwise
// the whole cluster is one family), and calls a consensus for families that reach min_reads.
// Results and statistics collect in a local WorkerOutput and reach the shared containers only in
// finishWorker, under the lock. Within a family the order is fixed: members are sorted before the
// name is built from the first one, soft clips are polished before the records are paired up, and
// emission by window comes last.
typedef std::deque<std::pair<bam1_t*, ReadGroup*>> RecordQueue;
typedef ReadPairList PairList;

// Scores of a cluster's members by read, looked up by binary search: most
// clusters are small, and a hash map would cost an allocation per member.
class ScoreMap {
public:
    void add(const Read* r, int32_t score) { entries_.emplace_back(r, score); }
    // Must run after the last add and before the first lookup, because the lookup is a binary
    // search over entries sorted by read pointer.
    void seal() { std::sort(entries_.begin(), entries_.end()); }
    bool empty() const { return entries_.empty(); }
    // A read without a recorded score counts 0.
    int32_t operator()(const Read* r) const
    {
        // Pairing the read with the smallest score finds its first entry whatever its score. A
        // read added twice, with 3 and 7, would return 3.
        auto it = std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(r, INT32_MIN));
        return it != entries_.end() && it->first == r ? it->second : 0;
    }

private:
    std::vector<std::pair<const Read*, int32_t>> entries_;
};

// A missing read gets the empty name, which sorts before any real name and keeps strcmp away from
// a null pointer.
const char* nameOf(const Read* r) { return r ? r->qname : ""; }

// The records of one family, freed unless handed on.
struct FamilyRecords {
    // Owning raw pointers: code that takes a record over must also remove it from the list, or the
    // destructor frees it a second time.
    std::deque<bam1_t*> list;
    ~FamilyRecords() { clear(); }
    void clear()
    {
        for (bam1_t* b : list)
            bam1_destroy(b);
        list.clear();
    }
};

// What one worker call gathers before its end step.
struct WorkerOutput {
    RecordQueue records;
    // Deferred members point at tag objects held through unique_ptr, so those addresses stay valid
    // when the holders move to another container.
    DeferredMembers deferred;
    ConsensusStat stat;
    // Member reads the single-strand callers report as kept. They are not emitted again as flagged
    // duplicates, and they leave the duplicate set when marking.
    std::set<Read*> kept;
    // Frees what finishWorker did not hand over, which is everything when an exception ends the
    // worker early.
    ~WorkerOutput()
    {
        for (auto& entry : records)
            bam1_destroy(entry.first);
    }
};

// The end step of a worker: one merge under the block's lock.
void finishWorker(WorkerOutput& out, std::mutex* lock, bool removing, std::set<Read*>& duplicates,
                  RecordQueue& newRecords, DeferredMembers* deferred, ConsensusStat& total)
{
    // A default guard holds nothing, so a null lock means the merge runs without locking.
    std::unique_lock<std::mutex> guard;
    if (lock)
        guard = std::unique_lock<std::mutex>(*lock);
    // Reads kept by a consensus stand for themselves when marking, so they must not stay in the
    // duplicate set. With removal on, the set is left alone.
    if (!removing)
        for (Read* r : out.kept)
            duplicates.erase(r);
    // One at a time, so a failed append leaves every record in one owner.
    while (!out.records.empty()) {
        newRecords.push_back(out.records.front());
        out.records.pop_front();
    }
    if (deferred) {
        // The member entries are copied while only the owners of their tags move, so the tag
        // pointers inside the copies still hold.
        deferred->members.insert(deferred->members.end(), out.deferred.members.begin(), out.deferred.members.end());
        for (auto& tags : out.deferred.tags)
            deferred->tags.push_back(std::move(tags));
    }
    total += out.stat;
}

// The first member's name is appended unless skipGroupIndex is set. Prefix "UMI-", id "12" and
// first read "r7" give "UMI-12-r7", or just "UMI-12" with the switch.
std::string familyName(const std::string& prefix, const std::string& id, const char* firstName)
{
    if (UmiSwitches::get().skipGroupIndex != 0)
        return prefix + id;
    return prefix + id + "-" + firstName;
}

// True for two-digit or larger levels ending in 1, such as 11 or 21, but not for 1, 10 or 12.
bool listing(int32_t debug) { return debug >= 10 && debug % 10 == 1; }

std::string clusterLine(const std::string& id, int32_t serial, size_t members)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "cluster %s %d (%ld):\n", id.c_str(), serial, (long)members);
    return buf;
}

// Debug listing fields: "name pos flag cigar" of a read or record, and
// "pos flag cigar" of its mate.
std::string memberLine(const std::string& name, int64_t pos, int flag, const std::string& cigar)
{
    // snprintf cuts the line at 1023 characters, so a very long name or CIGAR shortens the listing
    // and does not overrun the buffer.
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s\t%d\t%d\t%s", name.c_str(), (int)pos, flag, cigar.c_str());
    return buf;
}

std::string mateLine(int64_t pos, int flag, const std::string& cigar)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "\t%d\t%d\t%s", (int)pos, flag, cigar.c_str());
    return buf;
}

std::string readLine(Read* r)
{
    return r ? memberLine(r->qname, r->pos, r->flag, r->cigarString()) : memberLine("", -1, 0, "");
}

// Missing mates are filled with position -1, flag 0 and an empty CIGAR, so a pair line keeps seven
// tab-separated fields.
std::string pairLine(Read* a, Read* b)
{
    return readLine(a) + (b ? mateLine(b->pos, b->flag, b->cigarString()) : mateLine(-1, 0, "")) + "\n";
}

// The leading plus sign tells consensus records from member reads in the listing.
std::string recordLine(const bam1_t* b)
{
    return "+" + memberLine(bam1_qname(b), b->core.pos, b->core.flag, bam1_cigar_string(b));
}

void removeTag(bam1_t* b, const char tag[2])
{
    if (uint8_t* type = bam1_aux_find(b, tag))
        bam1_aux_remove(b, type);
}

// The end is exclusive, so of the adjoining windows [100, 200) and [200, 300) a start at 200
// belongs only to the second. Signed 64-bit comparison keeps position -1 below a window that
// starts at 0.
bool inWindow(int64_t pos, Locus emitStart, Locus emitEnd)
{
    return pos >= (int64_t)emitStart && pos < (int64_t)emitEnd;
}

// The family's records inside the emission window, tagged, go to the
// worker's list; the others are freed.
void emitRecords(const UmiContext& ctx, FamilyRecords& records, const std::string& id, ReadGroup* group,
                 Locus emitStart, Locus emitEnd, WorkerOutput& out)
{
    while (!records.list.empty()) {
        // The record belongs to this pointer from here on, so both the early continue and an
        // exception from tagging free it.
        std::unique_ptr<bam1_t, void (*)(bam1_t*)> b(records.list.front(), bam1_destroy);
        records.list.pop_front();
        if (!inWindow(b->core.pos, emitStart, emitEnd))
            continue;
        // MD and NM describe differences from the reference and would no longer fit once the bases
        // or the alignment have changed.
        if (ctx.caller) {
            removeTag(b.get(), "MD");
            removeTag(b.get(), "NM");
        }
        // "MI" whatever the configured family tag.
        umi_consensus::setTextTag(b.get(), "MI", id.c_str());
        // The queue entry is made before the pointer lets go. If the append throws, the record
        // still has exactly one owner.
        out.records.emplace_back(b.get(), group);
        b.release();
    }
}

// A member read inside the window that the consensus did not keep, as a
// duplicate of its family.
void emitMember(const UmiContext& ctx, Read* r, const std::string& id, const std::string& umi, ReadGroup* group,
                Locus emitStart, Locus emitEnd, WorkerOutput& out)
{
    if (!r || out.kept.count(r) || !inWindow(r->pos, emitStart, emitEnd))
        return;
    // In deferred mode no record is built here: the read is queued with its family's tags. Only
    // the last tag set is compared, which is enough because a family's members arrive one after
    // another, so three pairs share one tag object.
    if (ctx.deferredMembers) {
        FamilyTags tags{id, ctx.tagUmi ? umi : std::string()};
        if (out.deferred.tags.empty() || out.deferred.tags.back()->id != tags.id ||
            out.deferred.tags.back()->umi != tags.umi)
            out.deferred.tags.push_back(std::make_unique<FamilyTags>(std::move(tags)));
        out.deferred.members.push_back({r, out.deferred.tags.back().get(), group});
        return;
    }
    // Each tag: two name bytes, the type, the text and its terminator.
    const size_t room = id.size() + 4 + (ctx.tagUmi && !umi.empty() ? umi.size() + 4 : 0);
    std::unique_ptr<bam1_t, void (*)(bam1_t*)> b(umi_consensus::recordOf(r, room), bam1_destroy);
    // 0x400 is the SAM duplicate bit. It is set on the copy, and the input read keeps its own
    // flag.
    b->core.flag |= 0x400;
    umi_consensus::setTextTag(b.get(), "MI", id.c_str());
    if (ctx.tagUmi && !umi.empty())
        umi_consensus::setTextTag(b.get(), ctx.param.umi_tag, umi.c_str());
    out.records.emplace_back(b.get(), group);
    b.release();
}

// Emits a family: its records inside the window, then, when marking, the
// member reads there that it did not keep. Its statistics join the call's
// once it emitted anything; a family below min_reads counted them already,
// and counts once.
void emitFamily(const UmiContext& ctx, FamilyRecords& records, const ReadCluster& family,
                const std::vector<Read*>& members, ReadGroup* group, Locus emitStart, Locus emitEnd,
                const ConsensusStat& fam, bool counted, const std::string& text, WorkerOutput& out)
{
    // Queued records and deferred members are counted together, since a family may produce either
    // kind.
    const size_t before = out.records.size() + out.deferred.members.size();
    emitRecords(ctx, records, family.molId, group, emitStart, emitEnd, out);
    if (!ctx.removeDuplicates)
        for (Read* r : members)
            emitMember(ctx, r, family.molId, family.umi, group, emitStart, emitEnd, out);
    // A family with nothing in the window adds no statistics and prints no listing at this point.
    if (out.records.size() + out.deferred.members.size() == before)
        return;
    if (!counted)
        out.stat += fam;
    if (!text.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
}

// Polishes each record's soft clips; a changed record left with no aligned
// base is dropped.
void polishRecords(const UmiContext& ctx, FamilyRecords& records)
{
    if (!ctx.polishSoftClip)
        return;
    std::deque<bam1_t*> kept;
    while (!records.list.empty()) {
        bam1_t* b = records.list.front();
        records.list.pop_front();
        // The clip totals below matter only for a record this call changed; an unchanged one is
        // kept even if it is clipped throughout.
        const bool changed = polish_soft_clips(b, ctx.refBases.data(), ctx.refStart, ctx.refEnd, ctx.polishSoftClip);
        int64_t clipped = 0;
        const uint32_t n = b->core.n_cigar_op;
        if (changed && n > 0) {
            const uint32_t firstOp = bam1_cigar_word(bam1_cigar(b), 0);
            const uint32_t lastOp = bam1_cigar_word(bam1_cigar(b), n - 1);
            if ((firstOp & 0xf) == BAM_CSOFT_CLIP)
                clipped += firstOp >> 4;
            // The n > 1 test keeps a CIGAR of a single soft clip from being counted as both first
            // and last operation.
            if (n > 1 && (lastOp & 0xf) == BAM_CSOFT_CLIP)
                clipped += lastOp >> 4;
        }
        // A changed record of 100 bases with CIGAR 40S60S has 100 clipped bases and is dropped,
        // while 40S60M has 40 and stays.
        if (changed && clipped >= b->core.l_seq) {
            bam1_destroy(b);
            continue;
        }
        // At this point the record is in neither list, so a failed append must free it together
        // with those already kept. Records still waiting are freed by their owner.
        try {
            kept.push_back(b);
        } catch (...) {
            bam1_destroy(b);
            for (bam1_t* k : kept)
                bam1_destroy(k);
            throw;
        }
    }
    records.list.swap(kept);
}

// Runs before the pair is finished, so a mirrored copy made there inherits the tag.
void setUmiTag(const UmiContext& ctx, FamilyRecords& records, const std::string& umi)
{
    if (!ctx.tagUmi || umi.empty())
        return;
    for (bam1_t* b : records.list)
        umi_consensus::setTextTag(b, ctx.param.umi_tag, umi.c_str());
}

// The read a member is known by: a pair's first read, or the read.
BAMRead* leadOf(const std::pair<BAMRead*, BAMRead*>& pair) { return pair.first; }
BAMRead* leadOf(BAMRead* read) { return read; }

// The cluster's member scores by lead read; none with a caller, which
// orders by name alone.
template <class Cluster>
ScoreMap memberScores(const Cluster& cluster, bool withCaller)
{
    // An empty map is the signal to orderMembers that only names decide the order.
    ScoreMap scores;
    if (withCaller || cluster.scores.empty())
        return scores;
    // Scores match reads by index, so unequal sizes would pair scores with the wrong members.
    ALWAYS_ASSERT(cluster.reads.size() == cluster.scores.size());
    // Keyed by read and not by index, because grouping spreads the cluster's members over families
    // where their old positions mean nothing.
    for (size_t k = 0; k < cluster.reads.size(); ++k)
        scores.add(leadOf(cluster.reads[k]), cluster.scores[k]);
    scores.seal();
    return scores;
}

// Orders a family's members by descending score when the cluster had
// scores, then by the lead read's name.
template <class Member>
void orderMembers(std::vector<Member>& members, const ScoreMap& scores, thread_coop* pool)
{
    auto byName = [](const Member& a, const Member& b) {
        return std::strcmp(nameOf(leadOf(a)), nameOf(leadOf(b))) < 0;
    };
    if (scores.empty()) {
        parallelSort(pool, members.begin(), members.end(), byName);
        return;
    }
    // Scores are looked up once per member here, not at each comparison of the sort.
    std::vector<std::pair<int32_t, Member>> scored;
    scored.reserve(members.size());
    for (const Member& m : members)
        scored.emplace_back(scores(leadOf(m)), m);
    // Equal scores fall back to the name. Members c, b and a with scores 5, 9 and 9 come out as a,
    // b, c.
    parallelSort(pool, scored.begin(), scored.end(), [&byName](const auto& x, const auto& y) {
        if (x.first != y.first)
            return x.first > y.first;
        return byName(x.second, y.second);
    });
    for (size_t i = 0; i < scored.size(); ++i)
        members[i] = scored[i].second;
}

// ---- pairs ----

bool anyNsection(const PairList& pairs)
{
    for (const auto& [a, b] : pairs)
        if ((a && has_Nsection(a)) || (b && has_Nsection(b)))
            return true;
    return false;
}

// A pair with a missing mate does not count as agreeing, so one such pair is enough to keep the
// result below the family size.
int32_t agreeingPairs(const PairList& pairs)
{
    int32_t n = 0;
    for (const auto& [a, b] : pairs)
        if (a && b && mates_agree_in_overlap(a, b))
            ++n;
    return n;
}

// Walks a CIGAR from pos: deletions by (position, length); leading and
// trailing soft clips; the end.
struct CigarEvents {
    std::multiset<std::pair<int64_t, uint32_t>> deletions;
    int64_t leading = 0, trailing = 0, end = 0;
};

// Taking the CIGAR word through a callable lets the same walk serve both BAM records and reads.
// From position 100, 5S10M2D8M3S gives leading 5, deletion (110, 2), end 120 and trailing 3.
template <class WordAt>
CigarEvents walkCigar(int64_t pos, uint32_t n, const WordAt& wordAt)
{
    CigarEvents ev;
    int64_t p = pos;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t word = wordAt(i);
        const uint32_t op = word & 0xf, length = word >> 4;
        if (op == BAM_CSOFT_CLIP) {
            (i == 0 ? ev.leading : ev.trailing) = length;
            continue;
        }
        // Recorded before the position advances, so the key is the first deleted reference base.
        if (op == BAM_CDEL)
            ev.deletions.emplace(p, length);
        // Only operations that consume reference move the position; insertions, clips and padding
        // leave it where it is.
        if (op == BAM_CMATCH || op == BAM_CDEL || op == BAM_CREF_SKIP || op == BAM_CEQUAL || op == BAM_CDIFF)
            p += length;
    }
    ev.end = p;
    return ev;
}

// Positions are printed 1-based. A "*" after "updated" marks a realigned record that failed its
// check and is about to be replaced.
void traceRecords(const FamilyRecords& records, const char* mark)
{
    for (const bam1_t* b : records.list)
        std::fprintf(stderr, "%s %d %d %s (updated%s)\n", bam1_qname(b), b->core.tid, b->core.pos + 1,
                     bam1_cigar_string(b).c_str(), mark);
}

bam1_t* mirroredCopy(const bam1_t* b)
{
    bam1_t* copy = bam1_init();
    if (!copy || !bam1_assign(copy, b)) {
        bam1_destroy(copy);
        throw RuntimeError(formatError("UMI consensus: out of memory copying record %s\n", bam1_qname(b)));
    }
    // Flips only the strand bit; bases, qualities and CIGAR stay as copied.
    copy->core.flag ^= 0x10;
    return copy;
}

// Finishing by the number of records: one record becomes an unpaired read
// (or, with output_overlapped_pairs, a pair with its other-strand copy),
// two records become mates.
void finishPairRecords(const UmiContext& ctx, std::deque<bam1_t*>& list, const PairedReadCluster& family,
                       std::string& text)
{
    // The added copy makes the list two long, so control skips the single-record branch and goes
    // on to the mate handling below.
    if (list.size() == 1 && ctx.param.output_overlapped_pairs) {
        std::unique_ptr<bam1_t, void (*)(bam1_t*)> copy(mirroredCopy(list.front()), bam1_destroy);
        list.push_back(copy.get());
        copy.release();
    }
    if (list.size() == 1) {
        bam1_t* b = list.front();
        b->core.isize = 0;
        // Clears the pairing, mate and duplicate bits but leaves the record's own strand bit 0x10.
        b->core.flag &= (uint16_t) ~(0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x80 | 0x400);
        // No mate: RNEXT "*" and PNEXT 0 as SAM shows them (core -1, -1),
        // the form validators accept for an unpaired read.
        b->core.mtid = -1;
        b->core.mpos = -1;
        // MC holds the mate's CIGAR, which has no meaning for a read without a mate.
        removeTag(b, "MC");
        if (!text.empty())
            text += recordLine(b) + "\n";
        return;
    }
    // An empty list, or one of more than two records, is left as it is.
    if (list.size() != 2)
        return;
    // First and second in pair come from the family's leading pair: record 0 follows its first
    // read, record 1 its second. With that read missing, both bits stay clear.
    if (ctx.caller && !family.reads.empty()) {
        const Read* mates[2] = {family.reads.front().first, family.reads.front().second};
        for (int k = 0; k < 2; ++k) {
            list[(size_t)k]->core.flag &= (uint16_t) ~(0x400 | 0x40 | 0x80);
            if (mates[k])
                list[(size_t)k]->core.flag |= (uint16_t)(mates[k]->flag & 0xC0);
        }
    }
    bam1_t* two[2] = {list[0], list[1]};
    // Called after the first and second bits are settled, and before the listing line so that it
    // shows the final mate fields.
    fix_mate_info(two, 2);
    if (!text.empty())
        text += recordLine(two[0]) + mateLine(two[1]->core.pos, two[1]->core.flag, bam1_cigar_string(two[1])) + "\n";
}

}  // namespace

namespace umi_consensus {

void countCorrections(const std::deque<ReadAndEd>& report, Locus statStart, Locus emitEnd, ConsensusStat& stat)
{
    const bool trace = UmiSwitches::get().debugTagMatch;
    for (const ReadAndEd& e : report) {
        if (!e.read || e.read->pos < statStart || e.read->pos >= emitEnd)
            continue;
        // Distance 1 goes to slot 0 and distance 10 to slot 9. The trace below also prints reads
        // whose distance is not counted.
        if (e.distance >= 1 && e.distance <= 10)
            ++stat.necc[(size_t)e.distance - 1];
        if (trace)
            std::fprintf(stderr, "%s", e.text);
    }
}

bool realignedRecordHolds(const bam1_t* b, int64_t savedStart, int64_t savedEnd, const PairList& saved)
{
    const uint8_t* cigar = bam1_cigar(b);
    CigarEvents ev =
        walkCigar(b->core.pos, b->core.n_cigar_op, [cigar](uint32_t i) { return bam1_cigar_word(cigar, i); });
    // Clips are added back on both sides: a record at 105 with CIGAR 5S20M spans 100 to 125, and
    // both ends must match exactly.
    if (savedStart != b->core.pos - ev.leading || savedEnd != ev.end + ev.trailing)
        return false;
    // Deletions found in a member read are struck from the record's set, so one supporting read is
    // enough for each. What remains has no support. Insertions are not checked.
    for (const auto& pair : saved)
        for (const Read* r : {(const Read*)pair.first, (const Read*)pair.second}) {
            if (!r)
                continue;
            CigarEvents shown = walkCigar(r->pos, r->n_cigar_op, [r](uint32_t i) { return r->cigarWord(i); });
            for (const auto& d : shown.deletions) {
                auto it = ev.deletions.find(d);
                if (it != ev.deletions.end())
                    ev.deletions.erase(it);
            }
        }
    return ev.deletions.empty();
}

}  // namespace umi_consensus

// Realignment may replace the family's reads, so the originals are kept for three uses: checking
// the result, falling back to them, and emitting the members.
void UmiContext::consensusOnePair(const PairedReadClusterArray& pairs, int first, int last, Locus emitStart,
                                  Locus statStart, Locus emitEnd, std::set<Read*>& duplicates, RecordQueue& newRecords,
                                  std::mutex* lock, thread_coop* pool)
{
    const UmiSwitches& sw = UmiSwitches::get();
    const bool skipOverlap = sw.skipOverlapConsensus;
    const bool traceRealign = sw.debugLocalRealign || debug > 2;
    const std::string prefix = eccModel ? "UMI-" : "CSS-";
    WorkerOutput out;
    for (int i = first; i < last; ++i) {
        const PairedReadCluster& pc_orig = pairs[(size_t)i];
        const ScoreMap scores = memberScores(pc_orig, caller != nullptr);
        PairedReadClusterArray families;
        if (eccModel) {
            std::deque<ReadAndEd> report;
            eccModel->groupPaired(pc_orig, families, &report, pool);
            umi_consensus::countCorrections(report, statStart, emitEnd, out.stat);
        } else {
            // A copy, because sorting and realignment change the family while the caller's cluster
            // is const.
            families.push_back(pc_orig);
        }
        ReadGroup* group = nullptr;
        // Taken from the original cluster, before sorting, and shared by all of its families. It
        // stays null when the first pair has no first read.
        if (!pc_orig.reads.empty() && pc_orig.reads.front().first)
            group = pc_orig.reads.front().first->readGroup;

        for (PairedReadCluster& family : families) {
            orderMembers(family.reads, scores, pool);
            const size_t npairs = family.reads.size();
            const std::string name =
                familyName(prefix, family.molId, npairs ? nameOf(family.reads.front().first) : "");
            std::string text;
            if (listing(debug)) {
                text = clusterLine(prefix + family.molId, family.serial, npairs);
                for (const auto& [a, b] : family.reads)
                    text += pairLine(a, b);
            }
            // Copied after sorting, so a fallback call sees the members in the same order as the
            // first call.
            const PairList saved = family.reads;
            int64_t savedStart = family.pos, savedEnd = family.posEnd;
            FamilyRecords records;
            ConsensusStat fam;
            fam.groupSizeHist[(int32_t)npairs] += 1;
            OwnedReads owned;
            bool counted = false;
            // Too small for a consensus: the size is counted at once, and the members still go
            // through emission without any consensus record.
            if ((int64_t)npairs < param.min_reads) {
                out.stat += fam;
                counted = true;
            } else {
                // Realignment needs a caller, a known family position and reads without N
                // sections; INT64_MIN stands for no position.
                const bool realign = !skipOverlap && caller && family.pos != INT64_MIN && !anyNsection(family.reads);
                int32_t keepApart = skipOverlap ? 1 : 0;
                size_t mark = owned.size();
                uint32_t realigned = 0;
                if (realign) {
                    const RefWindow ref{refBases.data(), refStart, refEnd};
                    // A nonzero result makes the family's current bounds the reference for the
                    // later span check and for the realignment window.
                    if (projectMateIndels(param, family.pos, family.posEnd, family.reads, owned, ref) != 0) {
                        savedStart = family.pos;
                        savedEnd = family.posEnd;
                    }
                    // Moved past the reads added by the projection, so growth beyond it shows that
                    // realignReadPairs added some, and a fallback can drop just those.
                    mark = owned.size();
                    // When all pairs already agree in their overlap there is nothing to realign,
                    // and the record check below is skipped as well.
                    if ((size_t)agreeingPairs(family.reads) < npairs)
                        realigned = realignReadPairs(param, family.pos, family.posEnd, family.reads, owned, ref);
                    keepApart = 0;
                }
                // Shared by the first call and the fallback, so both use the same caller. The
                // duplex path does not report kept reads.
                auto call = [&](int32_t apart) {
                    if (duplexCaller)
                        duplexConsensusPairs(family, name, records.list, fam, apart);
                    else
                        singleStrandConsensusPairs(family, name, records.list, &out.kept, fam, apart);
                };
                call(keepApart);
                bool polish = true;
                if (owned.size() > mark) {
                    // The padded window is clamped to what fits an unsigned 32-bit position: a
                    // start of 30 less a pad of 100 would become 0.
                    for (bam1_t* b : records.list)
                        realignConsensusRecord(b, (uint32_t)std::max<int64_t>(savedStart - refPad, 0),
                                               (uint32_t)std::min<int64_t>(savedEnd + refPad, UINT32_MAX));
                    if (realigned != 0 && records.list.size() == 1) {
                        const bool holds =
                            umi_consensus::realignedRecordHolds(records.list.front(), savedStart, savedEnd, saved);
                        if (traceRealign)
                            traceRecords(records, holds ? "" : "*");
                        if (!holds) {
                            owned.resize(mark);
                            records.clear();
                            // The rejected call has already added to these counters, so they
                            // restart before the second call. The group size stays, as it is
                            // counted only once per family.
                            fam.nobs = fam.nsub = fam.nins = fam.ndel = 0;
                            fam.dupNobs = fam.dupNsub = fam.dupNins = fam.dupNdel = 0;
                            // Restored before the second call, so that it does not use reads just
                            // dropped from owned.
                            family.reads = saved;
                            family.pos = savedStart;
                            family.posEnd = savedEnd;
                            const int32_t agree = agreeingPairs(family.reads);
                            // Mates are kept apart when at most half the pairs, rounded up, agree.
                            // Of five pairs, three agreeing give 1 and four give 0; a single pair
                            // gives 1 either way.
                            call(agree <= (int32_t)std::ceil((double)npairs * 0.5) ? 1 : 0);
                        }
                    } else {
                        if (traceRealign)
                            traceRecords(records, "");
                        // Records of realigned reads that did not go through the single-record
                        // check skip soft-clip polishing.
                        polish = false;
                    }
                }
                if (polish)
                    polishRecords(*this, records);
                setUmiTag(*this, records, family.umi);
                // Must follow polishing, which can drop a record and so turn a pair into a single
                // read.
                finishPairRecords(*this, records.list, family, text);
            }
            std::vector<Read*> members;
            // Uses the saved input reads, so flagged copies show their original alignments and can
            // be matched against the kept set. Null mates are passed on and skipped at emission.
            for (const auto& [a, b] : saved) {
                members.push_back(a);
                members.push_back(b);
            }
            emitFamily(*this, records, family, members, group, emitStart, emitEnd, fam, counted, text, out);
        }
    }
    // Shared containers are first touched here, so a worker that throws earlier leaves them
    // unchanged.
    finishWorker(out, lock, removeDuplicates != 0, duplicates, newRecords, deferredMembers, stat);
}

// Follows the pair worker without the mate steps: there is no realignment, no fallback call and no
// pairing of records.
void UmiContext::consensusOneSingle(const SingleReadClusterArray& singles, int first, int last, Locus emitStart,
                                    Locus statStart, Locus emitEnd, std::set<Read*>& duplicates,
                                    RecordQueue& newRecords, std::mutex* lock, thread_coop* pool)
{
    const std::string prefix = eccModel ? "UMI-" : "CSS-";
    WorkerOutput out;
    for (int i = first; i < last; ++i) {
        const SingleReadCluster& sc_orig = singles[(size_t)i];
        const ScoreMap scores = memberScores(sc_orig, caller != nullptr);
        SingleReadClusterArray families;
        if (eccModel) {
            std::deque<ReadAndEd> report;
            eccModel->groupSingle(sc_orig, families, &report, pool);
            // Splits families further after the UMI grouping, and before the loop below sorts and
            // names them. Without a model this step does not run.
            if (coordTol)
                coordTol->splitSingleClusters(families, pool);
            umi_consensus::countCorrections(report, statStart, emitEnd, out.stat);
        } else {
            families.push_back(sc_orig);
        }
        ReadGroup* group = !sc_orig.reads.empty() && sc_orig.reads.front() ? sc_orig.reads.front()->readGroup : nullptr;

        for (SingleReadCluster& family : families) {
            orderMembers(family.reads, scores, pool);
            const size_t nreads = family.reads.size();
            Read* lead = nreads ? family.reads.front() : nullptr;
            const std::string name = familyName(prefix, family.molId, nameOf(lead));
            std::string text;
            if (listing(debug)) {
                text = clusterLine(prefix + family.molId, family.serial, nreads);
                for (Read* r : family.reads)
                    text += readLine(r) + "\n";
            }
            FamilyRecords records;
            ConsensusStat fam;
            // Second mates would count their template twice.
            if (!lead || !(lead->flag & 0x80))
                fam.groupSizeHist[(int32_t)nreads] += 1;
            bool counted = false;
            if ((int64_t)nreads < param.min_reads) {
                out.stat += fam;
                counted = true;
            } else {
                if (duplexCaller)
                    duplexConsensusSingles(family, name, records.list, fam);
                else
                    singleStrandConsensusSingles(family, name, records.list, &out.kept, fam);
                polishRecords(*this, records);
                setUmiTag(*this, records, family.umi);
                // Only a lone record still marked as paired is adjusted and listed; other results
                // go to emission as called.
                if (records.list.size() == 1 && (records.list.front()->core.flag & 0x1)) {
                    bam1_t* b = records.list.front();
                    if (caller && lead) {
                        // The mate number is taken from the leading read, since the other mate is
                        // not at hand to set it from.
                        b->core.flag &= (uint16_t) ~(0x400 | 0x40 | 0x80);
                        b->core.flag |= (uint16_t)(lead->flag & 0xC0);
                    }
                    if (!text.empty())
                        text += recordLine(b) + "\n";
                }
            }
            const std::vector<Read*> members(family.reads.begin(), family.reads.end());
            // Also runs for families below min_reads, with an empty record list, so their members
            // can still be emitted as duplicates when marking.
            emitFamily(*this, records, family, members, group, emitStart, emitEnd, fam, counted, text, out);
        }
    }
    finishWorker(out, lock, removeDuplicates != 0, duplicates, newRecords, deferredMembers, stat);
}
