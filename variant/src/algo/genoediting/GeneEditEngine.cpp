// The GeneEditEvaluator engine: locus testing a margin behind the walker,
// the region step (records of the positions the shard owns) and the
// per-target metrics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "algo/annotator/Annotator.h"
#include "algo/genoediting/GeneEditEvaluator.h"
#include "algo/genoediting/GeneEditMetrics.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/SystemInfo.h"
#include "base/TextUtils.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"

using namespace variant;

namespace {

// Length bounds handed to the activity track when it cuts regions. kMaxRegion is also the longest
// piece that execRegion writes at once.
constexpr uint32_t kMinRegion = 50;
constexpr uint32_t kMaxRegion = 200;
// A one-character alt holding this byte stands for an edit whose sequence is not spelled out, such
// as a long deletion or an unmatched soft clip.
const char kNonRefByte = (char)*kNonRefAllele.bases;

// Turns a 0-based half-open range into 1-based inclusive text: begin 99 and end 200 print as
// 100-200.
std::string intervalText(const char* contig, Locus begin, Locus end)
{
    return formatText("%s:%u-%u", contig, begin + 1, end);
}

// Text for the debug log. An insertion has an empty left side and a deletion an empty right side,
// so deleting CAG prints as "CAG->".
std::string variantText(const EditVariant& v)
{
    auto allele = [](const std::string& a) {
        if (a.size() == 1 && (uint8_t)a[0] == 4)
            return std::string("<*:DEL>");
        if (a.size() == 1 && a[0] == kNonRefByte)
            return std::string("<NON_REF>");
        return a;
    };
    return allele(v.ref) + "->" + allele(v.alt);
}

// Paired, both mapped, mates on opposite strands, with an insert size.
bool fragmentKnown(const Read* r)
{
    // The mask 0xd joins paired (1), unmapped (4) and mate unmapped (8), so a result of 1 means
    // paired with neither end unmapped.
    return r->isize != 0 && (r->flag & 0xd) == 1 && ((r->flag & 0x10) != 0) != ((r->flag & 0x20) != 0);
}

} // namespace

bool variant::EditVariant::nonRef() const { return alt.size() == 1 && alt[0] == kNonRefByte; }

GeneEditEvaluator::Engine::Engine(const AlgoContext& ctx, GeneEditEvaluator& stage)
    : VariantCallAlgo::Engine(ctx, stage), stage_(stage), param_(stage.param), track_(50, 17.0, 1e-5)
{
}

GeneEditEvaluator::Engine::~Engine() = default;

Locus GeneEditEvaluator::Engine::margin() const
{
    // One distance serves two purposes: how far locus testing stays behind the walker in exec, and
    // how far the engine window reaches past the shard on both sides in init.
    return (Locus)std::max(param_.max_del_len + param_.region_ext, track_.extent());
}

// The result indexes the two-element arrays of depths and counts: column 0 is the treated sample
// and 1 the mock, as filterCandidates reads them. A read without a usable read group gives -1.
int32_t GeneEditEvaluator::Engine::sampleOf(const Read* r) const
{
    if (!r->readGroup || r->readGroup->sampleIndex < 0 ||
        (size_t)r->readGroup->sampleIndex >= readSampleColumn->size())
        return -1;
    return (*readSampleColumn)[(size_t)r->readGroup->sampleIndex];
}

void GeneEditEvaluator::Engine::fetchReads(Locus begin, Locus end, std::vector<Read*>& out) const
{
    out.clear();
    if (!ctx_->reads || begin >= end)
        return;
    ctx_->reads->fetch(begin, end, param_.read_flag_mask, out);
    // Reads without a sample column go here, so the locus steps can index by sampleOf without
    // testing again. remove_if keeps the order of the rest, which addAlignedCandidates needs for
    // its early break.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const Read* r) { return sampleOf(r) < 0 || r->qual < param_.min_map_qual; }),
              out.end());
}

void GeneEditEvaluator::Engine::init()
{
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx_->shard;
    const Locus M = margin();
    const Locus contigEnd = ctx_->contig->end;
    // The origin depends on the region and not on the shard, so shards of one region start their
    // tracks from the same place.
    track_.reset((int32_t)(s.region ? s.region->start : 0));
    start_ = s.begin > M ? s.begin - M : 0;
    Locus end = std::min<Locus>(s.end + M, contigEnd);
    // A target is measured by the shard holding its start, so that shard's
    // window reaches the target's end + 1 + M whatever the shard size.
    auto it = stage_.targets.find(s.contig ? s.contig : "");
    if (it != stage_.targets.end())
        for (const IntervalList::Target& t : it->second)
            if (t.start >= s.begin && t.start < s.end)
                end = std::max<Locus>(end, (Locus)std::min<uint64_t>((uint64_t)t.end + 1 + M, contigEnd));
    winBegin_ = start_;
    winEnd_ = end;
    {
        static Timer* fetchRefTimer = getTimer("fetch_ref");
        TimerScope t(fetchRefTimer);
        // The reference reaches another margin past the window on both sides, so alleles and clips
        // near its edges can still be compared. With a shard beginning at 10000 and a margin of
        // 300, start_ is 9700 and refws_ is 9400.
        refws_ = start_ > M ? start_ - M : 0;
        refwe_ = (Locus)std::min<uint64_t>((uint64_t)winEnd_ + M, contigEnd);
        refBases_.assign(refwe_ > refws_ ? refwe_ - refws_ : 0, 'N');
        if (refwe_ > refws_) {
            // The fetch must deliver the full length. Without a reference the count is -1, so a
            // non-empty window throws instead of going on with the N filler.
            const int64_t got =
                ctx_->reference ? ctx_->reference->fetch(s.contig, refws_, refwe_, refBases_.data()) : -1;
            if (got != (int64_t)(refwe_ - refws_))
                throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n",
                                               stage_.name().c_str(), s.contig, refws_ + 1, refwe_));
        }
    }
    candidates_.clear();
    summaries_.clear();
    pending_.clear();
    depthCarry_.clear();
    // Nothing is tested yet. execLoci moves this mark forward, and measureTargets uses it to
    // decide when a target's window is complete.
    testedTo_ = start_;
}

void GeneEditEvaluator::Engine::addSupport(Locus k, const EditVariant& v, CandidateInfo& c, Read* r,
                                           int32_t s) const
{
    // Mates share a name and so share one hash here, while support gets an entry per call. A
    // fragment whose two reads show the same edit therefore counts twice in alt_cnt.
    c.reads[s].insert(readNameHash(r->qname));
    c.support.emplace_back(r, s);
    if (param_.debug >= 10)
        fprintf(stderr, "Loc %d %s add read support %s/%d\n", (int)k, variantText(v).c_str(), r->qname,
                (r->flag & 0x80) ? 1 : 0);
}

// One locus-testing call: its reads, the depths of its positions per
// sample and the candidates keyed at them.
struct GeneEditEvaluator::Engine::LociStep {
    Locus start = 0;
    Locus end = 0;
    std::vector<Read*> reads;
    // Two interleaved counters per position: sample s at position p is at 2 * (p - start) + s.
    std::vector<int32_t> depth;
    // Candidates found by this call alone. Clips are matched against these and not against
    // candidates_, which receives them at the end of execLoci.
    CandidateMap local;

    // Clips [from, to) to the positions of this call, so callers may pass a span that sticks out.
    // With a call over 100-200, the span 195-210 counts at 195 to 199, and a span outside adds
    // nothing.
    void addDepth(int32_t s, Locus from, Locus to)
    {
        for (Locus p = std::max(from, start); p < std::min(to, end); ++p)
            ++depth[2 * (p - start) + (size_t)s];
    }
    // Returns the existing entry when the same edit is already keyed at k, so support from several
    // reads gathers in one candidate.
    std::pair<const EditVariant, CandidateInfo>& candidate(Locus k, EditVariant v)
    {
        return *local[k].try_emplace(std::move(v)).first;
    }
};

// There is no bounds check: the caller must keep [b, e) inside [refws_, refwe_).
std::string GeneEditEvaluator::Engine::refRange(Locus b, Locus e) const
{
    return std::string(refBases_.data() + (b - refws_), e - b);
}

// Tests the positions [start, end) in a fixed order. Aligned candidates come before clips, because
// a clip is first matched against the edits they found. Filtering needs the final support and
// depth of both, and activity reads the flags and p-values that filtering sets. The measures are
// fed last, since they read candidates_, which is filled just before.
void GeneEditEvaluator::Engine::execLoci(Locus start, Locus end)
{
    if (start >= end)
        return;
    testedTo_ = std::max(testedTo_, end);
    static Timer* fetchTimer = getTimer("fetch");
    static Timer* snpTimer = getTimer("loci_snp_indel");
    static Timer* sclTimer = getTimer("loci_scl");
    static Timer* filterTimer = getTimer("loci_filter");
    static Timer* activeTimer = getTimer("loci_active");
    static Timer* purgeTimer = getTimer("loci_purge");
    LociStep step;
    step.start = start;
    step.end = end;
    {
        TimerScope t(fetchTimer);
        fetchLociReads(step);
    }
    addCarriedDepth(step);
    {
        TimerScope t(snpTimer);
        addAlignedCandidates(step);
    }
    {
        TimerScope t(sclTimer);
        addClipCandidates(step);
    }
    {
        TimerScope t(filterTimer);
        filterCandidates(step);
    }
    {
        TimerScope t(activeTimer);
        addActivity(step);
    }
    {
        TimerScope t(purgeTimer);
        // Moves whole map nodes, so the edits and their support are not copied. A node whose
        // position is already in candidates_ would be dropped, so successive calls must not test a
        // position twice.
        while (!step.local.empty())
            candidates_.insert(step.local.extract(step.local.begin()));
    }
    feedMeasures(end);
}

void GeneEditEvaluator::Engine::fetchLociReads(LociStep& step) const
{
    const Locus start = step.start, end = step.end;
    const Locus D = (Locus)param_.max_del_len;
    // Reads are fetched up to max_del_len outside the call, so both sides of a deletion are seen.
    // With a limit of 100, a call over 5000-5200 looks at 4900-5300. The left end stops at start_,
    // because reads before it may have left the cache.
    const Locus sExt = std::max(start_, start < D ? 0 : start - D);
    // Up to the engine window's end: what a position sees does not
    // depend on where the shard ends.
    const Locus eExt = std::min<Locus>(end + D, winEnd_);
    if (param_.debug >= 10)
        fprintf(stderr, "GeneEditEvaluator::Engine::execLoci %d-%d ext %d-%d start\n", (int)start, (int)end,
                (int)sExt, (int)eExt);
    fetchReads(sExt, std::max(eExt, end), step.reads);
    step.depth.assign(2 * (size_t)(end - start), 0);
}

void GeneEditEvaluator::Engine::addCarriedDepth(LociStep& step)
{
    // These spans were left by clipMatchesAtKey in earlier calls. A span 200-450 adds 200-299 in a
    // call ending at 300 and stays in the list; a call over 300-500 adds the rest and drops it.
    for (const DepthSpan& span : depthCarry_)
        step.addDepth(span.sample, span.begin, span.end);
    depthCarry_.erase(std::remove_if(depthCarry_.begin(), depthCarry_.end(),
                                     [&](const DepthSpan& span) { return span.end <= step.end; }),
                      depthCarry_.end());
}

void GeneEditEvaluator::Engine::addAlignedCandidates(LociStep& step) const
{
    const Locus start = step.start, end = step.end;
    const Locus D = (Locus)param_.max_del_len;
    const std::string nonRefAlt(1, kNonRefByte);
    for (Read* r : step.reads) {
        // Reads come in position order, so nothing after this one can reach the call.
        if (r->pos >= end)
            break;
        const int32_t s = sampleOf(r);
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, start, 0xffffffffu, KIND_MATCH | KIND_INS | KIND_DEL);
        // Bases outside the fragment are left out. A forward read at 1000 with insert size 120 is
        // walked no further than 1120, and a reverse read starts no earlier than its mate's
        // position.
        if (fragmentKnown(r)) {
            const Locus span = (Locus)std::abs(r->isize);
            if (!r->isReverse()) {
                if ((int64_t)r->mpos + r->isize >= (int64_t)r->pos)
                    w.winEnd = std::min<uint64_t>(w.winEnd, (uint64_t)r->pos + span);
            } else if ((int64_t)r->end > (int64_t)r->mpos + 1) {
                w.winBegin = std::max<Locus>(w.winBegin, (Locus)r->mpos);
            }
        }
        while (r->nextCigarBlock(w)) {
            if (w.kind == KIND_MATCH) {
                const Locus b = w.blockRefStart, e = w.refPos;
                if (b >= end)
                    break;
                for (Locus p = b; p < e && p < end; ++p) {
                    const uint32_t o = w.blockQueryStart + (p - b);
                    // A base below the quality limit adds neither depth nor support, so it lowers
                    // no allele fraction.
                    if (quals[o] < (uint8_t)param_.min_base_qual)
                        continue;
                    ++step.depth[2 * (p - start) + (size_t)s];
                    if (refAt(p) != bases[o]) {
                        // A mismatch is keyed at its own position with both bases spelled out.
                        // Insertions and deletions below are keyed at the base before them, with
                        // one side left empty.
                        EditVariant v{std::string(1, (char)refAt(p)), std::string(1, (char)bases[o])};
                        auto& c = step.candidate(p, v);
                        addSupport(p, c.first, c.second, r, s);
                    }
                }
                continue;
            }
            // The block's true reference span, before the walk's cuts.
            const Locus b = w.blockRefStart - (w.kind == KIND_DEL ? w.leftCut : 0);
            const Locus e = w.kind == KIND_DEL ? w.refPos + w.rightCut : b;
            // An indel at the contig's first base has no base before it to serve as key.
            if (b == 0)
                continue;
            const Locus k = b - 1;
            if (k >= end)
                break;
            // Depth over a deletion counts whichever call keys it, so
            // depths do not depend on where the calls meet.
            step.addDepth(s, k, std::max(e, k + 1));
            // The key lies before this call's range, so just the depth inside the range was wanted
            // here.
            if (k < start)
                continue;
            EditVariant v;
            if (w.kind == KIND_INS) {
                // The reference side stays empty, which is how later steps recognize an insertion.
                v.alt.assign((const char*)bases + w.blockQueryStart, w.queryPos - w.blockQueryStart);
            } else if (e - b > D) {
                // A deletion longer than max_del_len is not spelled out, so long ones of different
                // lengths that start at the same place join in one candidate.
                v = {refRange(b, b + 1), nonRefAlt};
            } else {
                // The deleted bases must lie inside the fetched reference, since refRange does not
                // check.
                if (e > refwe_)
                    continue;
                v.ref = refRange(b, e);
            }
            auto& c = step.candidate(k, std::move(v));
            addSupport(k, c.first, c.second, r, s);
        }
    }
}

// Tries each soft clip in three ways and stops at the first that fits: as part of an edit keyed
// right before the clip, then, for a leading clip, as the bases before a deletion that ends there,
// and last as a candidate of its own with unknown sequence. A clip thus supports at most one
// candidate.
void GeneEditEvaluator::Engine::addClipCandidates(LociStep& step)
{
    const Locus start = step.start, end = step.end;
    const std::string nonRefAlt(1, kNonRefByte);
    for (Read* r : step.reads) {
        const int32_t s = sampleOf(r);
        // These defaults accept a clip anywhere, for reads whose fragment is not known.
        int64_t fragStart = 0, fragEnd = INT64_MAX;
        if (fragmentKnown(r)) {
            if (!r->isReverse()) {
                if ((int64_t)r->pos <= (int64_t)r->mpos + r->isize)
                    fragEnd = (int64_t)r->pos + std::abs(r->isize);
            } else if ((int64_t)r->end > (int64_t)r->mpos + 1) {
                fragStart = r->mpos;
            }
        }
        const uint8_t* bases = r->getBases();
        CigarWalk w;
        r->initCigarWalk(w, r->pos, r->end, KIND_SOFTCLIP);
        while (r->nextCigarBlock(w)) {
            const bool leading = w.prevKind == 0;
            // With nothing on either side there is no aligned base to anchor the clip.
            if (leading && w.nextKind == 0)
                break;
            const Locus rp = w.refPos;
            if (rp == 0)
                continue;
            const Locus k = rp - 1;
            // A leading clip may lie before the range while a trailing clip of the same read lies
            // inside it, so the walk goes on. Past the end it can stop, because later blocks lie
            // further right.
            if (k < start)
                continue;
            if (k >= end)
                break;
            const std::string C((const char*)bases + w.blockQueryStart, w.queryPos - w.blockQueryStart);
            const size_t len = C.size();
            if ((int64_t)len < param_.min_scl_len)
                continue;
            // A clip at the fragment's end holds bases from beyond the fragment and is no sign of
            // an edit. A forward read at 1000 with insert size 120 that aligns up to 1120 has its
            // trailing clip skipped.
            if (leading ? (int64_t)r->pos <= fragStart : (int64_t)r->end >= fragEnd)
                continue;
            if (clipMatchesAtKey(step, r, s, rp, C, leading))
                continue;
            if (leading && clipMatchesDeletionBefore(step, r, s, rp, C))
                continue;
            // No known edit explains the clip, so it becomes support for the allele without a
            // sequence at the base before the clip.
            auto& c = step.candidate(k, EditVariant{refRange(k, k + 1), nonRefAlt});
            addSupport(k, c.first, c.second, r, s);
            step.addDepth(s, k, k + 1);
        }
    }
}

bool GeneEditEvaluator::Engine::clipMatchesAtKey(LociStep& step, Read* r, int32_t s, Locus rp, const std::string& C,
                                                 bool leading)
{
    const Locus k = rp - 1;
    const size_t len = C.size();
    auto at = step.local.find(k);
    if (at == step.local.end())
        return false;
    // The first candidate that fits, in the map's order, takes the read.
    for (auto& [v, c] : at->second) {
        // A leading clip ends like the inserted bases, a trailing one starts
        // like them or like the reference after a deletion.
        if (leading) {
            // For an insertion of ACGT, a leading clip GT fits here because it equals the last two
            // bases; a trailing clip AC fits the branch below because it equals the first two.
            if (len <= v.alt.size() && v.alt.compare(v.alt.size() - len, len, C) == 0) {
                addSupport(k, v, c, r, s);
                step.addDepth(s, k, k + 1);
                return true;
            }
        } else if (len <= v.alt.size() && v.alt.compare(0, len, C) == 0) {
            addSupport(k, v, c, r, s);
            step.addDepth(s, k, k + 1);
            return true;
        } else {
            const Locus L = (Locus)v.ref.size();
            // Compares the clip with the reference beyond the removed bases. With key 500, rp 501,
            // three deleted bases and a clip of four, it must equal the bases 504 to 507, and
            // depth is added from 500 to 507. If the call ends at 506, the span 506-508 is carried
            // over.
            if (L > 0 && (uint64_t)rp + L + len <= refwe_ && refRange(rp + L, rp + L + (Locus)len) == C) {
                addSupport(k, v, c, r, s);
                step.addDepth(s, k, rp + L + (Locus)len);
                // The later calls count the rest, as they
                // do over a deletion keyed before them.
                if (rp + L + (Locus)len > step.end)
                    depthCarry_.push_back({step.end, rp + L + (Locus)len, s});
                return true;
            }
        }
    }
    return false;
}

// Handles a read that starts aligning right after a deletion, so its leading clip holds the bases
// from before the deletion. With 501 to 503 deleted, key 500 and rp 504, a clip of four must equal
// the reference at 497 to 500.
bool GeneEditEvaluator::Engine::clipMatchesDeletionBefore(LociStep& step, Read* r, int32_t s, Locus rp,
                                                          const std::string& C) const
{
    const Locus D = (Locus)param_.max_del_len;
    const Locus k = rp - 1;
    const size_t len = C.size();
    // A deletion ending at rp has its key at most max_del_len before k. The search also stops at
    // the call's start, as step.local holds no earlier keys.
    const Locus from = std::max(step.start, k < D ? 0 : k - D);
    for (auto it = step.local.lower_bound(from); it != step.local.end() && it->first < k; ++it) {
        const Locus kp = it->first;
        for (auto& [v, c] : it->second) {
            const Locus L = (Locus)v.ref.size();
            // The last position test keeps the compared range inside the fetched reference. It
            // must come before refRange, which does not check.
            if (!v.alt.empty() || L == 0 || kp + 1 + L != rp || kp + 1 < len + refws_ ||
                refRange(kp + 1 - (Locus)len, kp + 1) != C)
                continue;
            addSupport(kp, v, c, r, s);
            step.addDepth(s, kp + 1 - (Locus)len, kp + 1);
            return true;
        }
    }
    return false;
}

// Sets the counts, p-value and flag bits of each candidate; a v_flag of 0 means it passed. Bits
// 0x01, 0x02 and 0x04 stand for low treated depth, low allele fraction in both samples and few
// supporting reads. Bits 0x08, 0x10 and 0x40 come from the comparison with the mock, and
// measureCandidate treats those differently.
void GeneEditEvaluator::Engine::filterCandidates(LociStep& step) const
{
    const Locus start = step.start;
    const bool mock = stage_.hasMock();
    for (auto& [p, atP] : step.local)
        for (auto& [v, c] : atP) {
            c.alt_cnt[0] = c.alt_cnt[1] = 0;
            for (const auto& [read, s] : c.support)
                ++c.alt_cnt[s];
            c.depth[0] = step.depth[2 * (p - start)];
            c.depth[1] = step.depth[2 * (p - start) + 1];
            c.pvalue = 0;
            c.v_flag = 0;
            // The divisor is at least 1, so a position without depth does not divide by zero.
            const double af0 = (double)c.alt_cnt[0] / std::max(c.depth[0], 1);
            const double af1 = (double)c.alt_cnt[1] / std::max(c.depth[1], 1);
            if (c.depth[0] < param_.min_treat_depth)
                c.v_flag |= 0x01;
            if (af0 < param_.min_af && af1 < param_.min_af)
                c.v_flag |= 0x02;
            if (std::max(c.alt_cnt[0], c.alt_cnt[1]) < param_.min_alt_cnt)
                c.v_flag |= 0x04;
            // A mock without the allele is tested too: treated-only
            // sequencing errors must not pass as edits.
            if (!mock || c.depth[1] < param_.min_mock_depth || af1 == 1.0)
                continue;
            // The mock is clearly neither without the allele nor full of it, so it gives no firm
            // baseline.
            if (af1 >= 0.15 && af1 <= 0.85)
                c.v_flag |= 0x08;
            // The treated fraction must differ from the mock's by both an absolute and a relative
            // amount. With a ratio parameter of 0.5 and an absolute one of 0.01, a mock at 0.10
            // needs at least max(0.11, 0.15) = 0.15. Above one half the distance to 1 is scaled
            // instead: a mock at 0.90 needs at most min(0.89, 0.85) = 0.85.
            const double ratio = param_.min_af_diff_ratio + 1;
            if (af1 >= 0.5 ? af0 > std::min(af1 - param_.min_af_diff_abs, 1 - ratio * (1 - af1))
                           : af0 < std::max(af1 + param_.min_af_diff_abs, af1 * ratio))
                c.v_flag |= 0x10;
            // Reads supporting twice (both mates) can outnumber the depth.
            c.pvalue = geneEditFisherPValue(c.alt_cnt[0], c.alt_cnt[1], std::max(c.depth[0] - c.alt_cnt[0], 0),
                                            std::max(c.depth[1] - c.alt_cnt[1], 0));
            // Candidates that skipped the mock comparison keep the p-value 0 set above and do not
            // get this bit.
            if (c.pvalue > param_.max_fisher_pv)
                c.v_flag |= 0x40;
        }
}

void GeneEditEvaluator::Engine::addActivity(LociStep& step)
{
    const Locus start = step.start, end = step.end;
    const bool mock = stage_.hasMock();
    const size_t n = end - start;
    std::vector<double> activity(n, 0.0);
    for (auto& [p, atP] : step.local) {
        // Starts at 1, so with a mock a position whose candidates were all filtered gets activity
        // 1 - 1 = 0.
        double best = 1.0;
        bool pass = false;
        for (auto& [v, c] : atP) {
            if (param_.debug >= 2)
                fprintf(stderr, "%d %s depth %d,%d alt_cnt %d,%d pv %f", (int)p, variantText(v).c_str(),
                        c.depth[0], c.depth[1], c.alt_cnt[0], c.alt_cnt[1], c.pvalue);
            if (c.v_flag == 0) {
                pass = true;
                best = std::min(best, c.pvalue);
                if (param_.debug >= 2)
                    fprintf(stderr, " update min_pv to %f\n", best);
            } else if (param_.debug >= 2) {
                fprintf(stderr, " filtered by %d\n", (int)c.v_flag);
            }
        }
        // With a mock, the smallest passing p-value decides: 0.001 gives 0.999. Without one the
        // p-values are 0 for every candidate, so passing alone decides between 1 and 0.
        activity[p - start] = mock ? 1 - best : (pass ? 1.0 : 0.0);
        if (param_.debug >= 2)
            fprintf(stderr, "Set active loc %d %f by variant\n", (int)p + 1, activity[p - start]);
    }
    auto it = stage_.targets.find(ctx_->shard.contig);
    if (it != stage_.targets.end())
        for (const IntervalList::Target& t : it->second) {
            // This break relies on the targets of a contig being sorted by start.
            if (t.start >= end)
                break;
            // Target positions are fully active whether or not an edit was found there. This must
            // follow the candidate loop, which would otherwise overwrite the value.
            for (Locus p = std::max(t.start, start); p < std::min(t.end, end); ++p) {
                activity[p - start] = 1.0;
                if (param_.debug >= 2)
                    fprintf(stderr, "Set active loc %d %f by target\n", (int)p + 1, 1.0);
            }
        }
    track_.add(start, end, activity.data());
}

void GeneEditEvaluator::Engine::exec(Locus a, Locus b)
{
    const Shard& s = ctx_->shard;
    const Locus M = margin();
    if (param_.debug > 2) {
        std::vector<Read*> all;
        if (ctx_->reads)
            ctx_->reads->fetch(winBegin_, winEnd_, 0, all);
        fprintf(stderr, "GeneEditEvaluator::Engine::exec start %s:%d-%d start=%d reads %d, peakmem=%d\n", s.contig,
                (int)a, (int)b, (int)start_, (int)all.size(), (int)(peakRssBytes() >> 20));
    }
    // Testing covers the walker's range moved left by the margin. With a margin of 300, exec(1000,
    // 2000) tests 700-1700 and exec(2000, 3000) then tests 1700-2700, so the ranges meet without
    // overlap. The shard's first call also takes any positions between start_ and h, and its last
    // one goes on to winEnd_.
    const Locus h = std::max(refws_, a < M ? 0 : a - M);
    const Locus g = b < M ? 0 : b - M;
    try {
        static Timer* lociTimer = getTimer("loci");
        TimerScope t(lociTimer);
        if (a == s.begin && start_ < h)
            execLoci(start_, h);
        execLoci(h, g);
        if (b == s.end && g < winEnd_)
            execLoci(std::max(g, h), winEnd_);
    } catch (const std::exception& e) {
        fprintf(stderr, "Got exception when execLoci %s:%d-%d\n", s.contig, (int)a, (int)b);
        throw RuntimeError(e.what());
    }
    execRegion();
    // Runs after execRegion, which has moved start_. Candidates up to this distance before start_
    // stay, because startMeasure looks that far left of a target for deletions that reach into it.
    const Locus keep = (Locus)(param_.max_del_len + param_.region_ext);
    if (start_ >= keep)
        candidates_.erase(candidates_.begin(), candidates_.lower_bound(start_ - keep));
    winBegin_ = start_;
    if (param_.debug >= 10)
        fprintf(stderr, "GeneEditEvaluator::Engine::exec end %s:%d-%d start=%d\n", s.contig, (int)a, (int)b,
                (int)start_);
}

Algo::Result* GeneEditEvaluator::Engine::done()
{
    const Shard& s = ctx_->shard;
    const Locus intervalEnd = s.region ? std::min(s.region->end, ctx_->contig->end) : ctx_->contig->end;
    // Activity past the run's interval is removed before the last regions are cut. execRegion must
    // come before measureTargets(true), since it can still start measures, and before the base
    // class's done(), since it still writes records.
    track_.discardFrom(intervalEnd);
    execRegion();
    measureTargets(true);
    auto result = std::make_unique<GeneEditEvaluator::Result>();
    result->vcf.reset(VariantCallAlgo::Engine::done());
    result->summaries = std::move(summaries_);
    summaries_.clear();
    // The caller takes ownership of the result.
    return result.release();
}

// Takes the regions the track has ready, cuts them to the run's intervals and into short pieces,
// writes the records of each piece and starts a measure for each target that begins in it.
// Measures whose windows are fully tested are then finished, and start_ moves up.
void GeneEditEvaluator::Engine::execRegion()
{
    static Timer* regionTimer = getTimer("region");
    TimerScope timer(regionTimer);
    const Shard& s = ctx_->shard;
    const Locus keep = (Locus)(param_.max_del_len + param_.region_ext);
    // The run's intervals of this contig that a region may touch.
    std::vector<std::pair<Locus, Locus>> spans;
    if (!s.region) {
        spans.push_back({0, ctx_->contig->end});
    } else if (s.regionIndex >= 0) {
        // A region may reach back into the previous interval of the same contig, so its part there
        // is kept as well.
        if (s.previousRegion && s.previousRegion->contig && strcmp(s.previousRegion->contig, s.contig) == 0)
            spans.push_back({s.previousRegion->start, std::min(s.previousRegion->end, ctx_->contig->end)});
        spans.push_back({s.region->start, std::min(s.region->end, ctx_->contig->end)});
    }
    auto targetsIt = stage_.targets.find(s.contig);
    uint32_t begin = 0, end = 0;
    while (track_.nextRegion(begin, end, kMinRegion, kMaxRegion)) {
        std::vector<IntervalList::Target> pieces;
        for (const auto& [ib, ie] : spans) {
            Locus b = std::max(ib, (Locus)begin);
            const Locus e = std::min(ie, (Locus)end);
            // A span from 1000 to 1450 becomes the pieces 1000-1200, 1200-1400 and 1400-1450.
            for (; b < e; b = std::min<Locus>(e, b + kMaxRegion)) {
                IntervalList::Target piece;
                piece.contig = s.contig;
                piece.start = b;
                piece.end = std::min<Locus>(e, b + kMaxRegion);
                piece.name = intervalText(s.contig, piece.start, piece.end);
                pieces.push_back(std::move(piece));
            }
        }
        for (const IntervalList::Target& piece : pieces) {
            double t0 = 0;
            if (param_.debug >= 2) {
                fprintf(stderr, "GeneEditEvaluator::Engine::execRegion %s %s %c start=%d, peakmem=%d\n",
                        piece.name.c_str(), piece.name.c_str(), ' ', (int)start_, (int)(peakRssBytes() >> 20));
                t0 = wallSeconds();
            }
            try {
                execRegion_saveVariants(piece);
            } catch (const std::exception& e) {
                fprintf(stderr, "Got exception for region %s\n", piece.name.c_str());
                throw RuntimeError(e.what());
            }
            if (param_.debug >= 2)
                fprintf(stderr, "GeneEditEvaluator::Engine::execRegion end, elapsed %.1fs\n", wallSeconds() - t0);
            if (targetsIt == stage_.targets.end())
                continue;
            for (const IntervalList::Target& target : targetsIt->second) {
                if (target.end <= piece.start)
                    continue;
                // Needs the targets sorted by start, as addActivity does.
                if (target.start >= piece.end)
                    break;
                // Each target is measured once, by the shard holding its start.
                if (target.start < piece.start || target.start < s.begin || target.start >= s.end)
                    continue;
                IntervalList::Target window = target;
                // The window is one base longer than the target, and measureTargets takes that
                // base off again for its log text.
                window.end += 1;
                startMeasure(window);
            }
        }
    }
    measureTargets(false);
    // Never backwards: the read cache does not return what it let go.
    start_ = std::max(start_, end < keep ? 0 : end - keep);
}

void GeneEditEvaluator::Engine::startMeasure(const IntervalList::Target& window)
{
    pending_.push_back(std::make_unique<GETargetMeasure>(window, stage_.output, stage_.name(), param_,
                                                         stage_.hasMock(), *ctx_->reference, ctx_->contig->end));
    GETargetMeasure& measure = *pending_.back();
    const Locus keep = (Locus)(param_.max_del_len + param_.region_ext);
    // Feeding starts before the window, so a deletion keyed left of it but reaching inside is not
    // missed. The measure then catches up with everything tested so far, and execLoci feeds it
    // from there on.
    measure.fedTo = window.start < keep ? 0 : window.start - keep;
    feedMeasure(measure, testedTo_);
}

void GeneEditEvaluator::Engine::feedMeasures(Locus end)
{
    for (auto& measure : pending_)
        feedMeasure(*measure, end);
}

// Hands the measure what lies between fedTo and end: first the candidates, then the reads inside
// the window. fedTo then moves to end, so calling again with the same end does nothing and no
// candidate is handed over twice.
void GeneEditEvaluator::Engine::feedMeasure(GETargetMeasure& measure, Locus end)
{
    const IntervalList::Target& window = measure.window();
    if (end <= measure.fedTo)
        return;
    // Candidates keyed at the window's end may still reach into it.
    for (auto it = candidates_.lower_bound(measure.fedTo); it != candidates_.end() && it->first < end &&
                                                          it->first <= window.end;
         ++it)
        for (auto& [v, c] : it->second)
            measureCandidate(measure, it->first, v, c);
    // Read by read, so that the reads of the tested positions can go: the
    // union over the calls is every read touching the window.
    const Locus from = std::max(measure.fedTo, window.start), to = std::min(end, window.end);
    // Set before the early return, so stretches outside the window are also marked as done.
    measure.fedTo = end;
    if (from >= to)
        return;
    std::vector<Read*> reads;
    fetchReads(from, to, reads);
    std::vector<ReadClip> clips;
    makeReadClips(window.start, window.end, (uint8_t)param_.min_base_qual, reads, clips, param_.clip_flags);
    for (const ReadClip& clip : clips) {
        const Read* r = clip.read;
        // A read that spans two calls arrives twice under the same name hash, so addRead has to
        // cope with repeats.
        if (r->pos < window.end && r->end > window.start) {
            const int32_t s = sampleOf(r);
            if (s >= 0 && s < 2)
                measure.addRead(s, readNameHash(r->qname));
        }
    }
}

void GeneEditEvaluator::Engine::measureCandidate(GETargetMeasure& measure, Locus p, const EditVariant& v,
                                                 CandidateInfo& c) const
{
    const IntervalList::Target& window = measure.window();
    // Sets the half-open range the edit covers. A mismatch at 500 covers 500-501. Keyed at 500, a
    // deletion of three bases covers 501-504, and an insertion or an allele without a sequence
    // covers 501-502.
    if (v.nonRef()) {
        c.adj_start = p + 1;
        c.adj_end = p + 2;
    } else {
        c.adj_start = v.ref.size() != v.alt.size() ? p + 1 : p;
        c.adj_end = c.adj_start + (v.ref.empty() ? 1 : (uint32_t)v.ref.size());
    }
    if (!(c.adj_start < window.end && window.start < c.adj_end))
        return;
    // Filter 2 stands for an edit that passed. A candidate with a mock-comparison bit is still
    // handed over, with filter 0, even if other bits are set as well; one that failed just on
    // depth, fraction or count is dropped.
    int filter = 2;
    if (c.v_flag != 0) {
        if (!(c.v_flag & (0x08 | 0x10 | 0x40)))
            return;
        filter = 0;
    }
    const bool low = c.alt_cnt[1] <= 0.15 * c.depth[1];
    const bool high = !low && c.alt_cnt[1] > 0.85 * c.depth[1];
    if (param_.debug >= 10)
        fprintf(stderr, "V %d-%d %s (%d,%d) filter %d v_flag %d\n", (int)p, (int)c.adj_end, variantText(v).c_str(),
                (int)high, (int)!low, filter, (int)c.v_flag);
    const double af0 = (double)c.alt_cnt[0] / std::max(1, c.depth[0]);
    const double af1 = (double)c.alt_cnt[1] / std::max(1, c.depth[1]);
    // edit holds pointers to these local arrays, so they are valid only until addCandidate
    // returns.
    HashKeys supporting[2];
    EditReads edit;
    for (int s = 0; s < 2; ++s) {
        for (const std::string& h : c.reads[s])
            supporting[s].push_back(hashKey(h));
        edit.supporting[s] = &supporting[s];
    }
    // Only the measures of edits read the edited reads.
    if (filter == 2)
        edit.kind = high || af0 <= af1 ? EditReads::OTHERS : EditReads::SUPPORTING;
    measure.addCandidate(p, v, c, edit);
}

void GeneEditEvaluator::Engine::measureTargets(bool all)
{
    // In target order; a target waits until every position of its window
    // was tested, so a long target is measured on all its candidates.
    while (!pending_.empty() && (all || pending_.front()->window().end < testedTo_)) {
        // Taken out of the queue before the work, so a measure that throws is not left waiting
        // there.
        std::unique_ptr<GETargetMeasure> measure = std::move(pending_.front());
        pending_.pop_front();
        const IntervalList::Target& window = measure->window();
        const std::string text = intervalText(window.contig, window.start, window.end - 1);
        double t0 = 0;
        if (param_.debug >= 2) {
            fprintf(stderr, "GeneEditEvaluator::Engine::execRegion %s %s %c start=%d, peakmem=%d\n", text.c_str(),
                    window.name.c_str(), 'f', (int)start_, (int)(peakRssBytes() >> 20));
            t0 = wallSeconds();
        }
        try {
            // Untested positions at the shard's end: their reads as the cache holds them.
            feedMeasure(*measure, std::max(measure->fedTo, window.end));
            if (param_.debug >= 2)
                fprintf(stderr, "execRegion_calcMetric %s sample_inregion_rnamehash(%d,%d)\n",
                        intervalText(window.contig, window.start, window.end).c_str(), (int)measure->readCount(0),
                        (int)measure->readCount(1));
            summaries_.push_back(measure->finish());
        } catch (const std::exception& e) {
            fprintf(stderr, "Got exception for region %s\n", text.c_str());
            throw RuntimeError(e.what());
        }
        if (param_.debug >= 2)
            fprintf(stderr, "GeneEditEvaluator::Engine::execRegion end, elapsed %.1fs\n", wallSeconds() - t0);
    }
}

// Writes one record for each position of the piece that has candidates to write. Candidates at one
// position share a REF long enough for the longest of them, and each ALT is padded with reference
// bases to match.
void GeneEditEvaluator::Engine::execRegion_saveVariants(const IntervalList::Target& piece)
{
    const Shard& s = ctx_->shard;
    const Locus m = (Locus)(param_.max_del_len + param_.region_ext);
    std::vector<Read*> reads;
    fetchReads(piece.start < m ? 0 : piece.start - m, piece.end + m, reads);
    // Gives each fetched read its row in the support table, looked up by address.
    std::unordered_map<const Read*, size_t> number;
    for (size_t i = 0; i < reads.size(); ++i)
        number.emplace(reads[i], i);
    // Each name hashed once per piece, not once per record.
    {
        std::unordered_map<std::string, uint32_t> byText;
        // Reads with the same name share one id, so annotators can tell fragments apart without
        // comparing text.
        readIds_.id.resize(reads.size());
        readIds_.text.clear();
        for (size_t i = 0; i < reads.size(); ++i) {
            auto [it, added] = byText.try_emplace(readNameHash(reads[i]->qname), (uint32_t)readIds_.text.size());
            if (added)
                readIds_.text.push_back(it->first);
            readIds_.id[i] = it->second;
        }
    }

    static Timer* saveTimer = getTimer("saveVariants");
    TimerScope timer(saveTimer);
    // Cut to the shard, so a position where pieces of two shards overlap is written by the one
    // that owns it.
    const Locus lo = std::max<Locus>(piece.start, s.begin), hi = std::min<Locus>(piece.end, s.end);
    std::vector<double> pvalues;
    std::vector<const CandidateInfo*> written;
    std::vector<const EditVariant*> writtenVariants;
    for (auto it = candidates_.lower_bound(lo); it != candidates_.end() && it->first < hi; ++it) {
        const Locus p = it->first;
        written.clear();
        writtenVariants.clear();
        // M becomes the length of the shared REF. A pure deletion needs one base more than it
        // removes, because its ALT keeps the base at p: deleting three bases needs a REF of four.
        Locus M = 1;
        // With debug on, filtered candidates are written too.
        for (const auto& [v, c] : it->second)
            if (c.v_flag == 0 || param_.debug != 0) {
                written.push_back(&c);
                writtenVariants.push_back(&v);
                M = std::max<Locus>(M, (Locus)(v.ref.size() + (v.alt.empty() ? 1 : 0)));
            }
        if (written.empty())
            continue;
        // The whole REF must lie in the fetched reference, as it is read through a raw pointer
        // below.
        if (p < refws_ || p + M > refwe_)
            throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", stage_.name().c_str(),
                                           s.contig, p + 1, p + M));
        const char* ref = refBases_.data() + (p - refws_);
        // One buffer for every ALT text, sized first so the views stay put.
        size_t total = 0;
        for (const EditVariant* v : writtenVariants)
            total += v->alt.size() + M + 1;
        altBytes_.clear();
        altBytes_.reserve(total);
        alts_.clear();
        pvalues.clear();
        for (size_t i = 0; i < written.size(); ++i) {
            const EditVariant& v = *writtenVariants[i];
            pvalues.push_back(written[i]->pvalue);
            if (v.nonRef()) {
                alts_.push_back(kNonRefAllele);
                continue;
            }
            const size_t at = altBytes_.size();
            const Locus R = (Locus)v.ref.size();
            // Take reference ACAGT at p, with CAG deleted after the A, TT inserted after the A,
            // and the A changed to G. M is 4 and REF is ACAG. The three branches give A for the
            // deletion, ATTCAG for the insertion and GCAG for the mismatch.
            if (v.alt.empty()) {
                altBytes_.push_back(ref[0]);
                altBytes_.append(ref + 1 + R, M - 1 - R);
            } else if (R == 0) {
                altBytes_.push_back(ref[0]);
                altBytes_ += v.alt;
                altBytes_.append(ref + 1, M - 1);
            } else if (R < M) {
                altBytes_ += v.alt;
                altBytes_.append(ref + R, M - R);
            } else {
                altBytes_ += v.alt;
            }
            Allele a;
            a.bases = (const uint8_t*)altBytes_.data() + at;
            a.length = (int32_t)(altBytes_.size() - at);
            alts_.push_back(a);
        }
        const size_t columns = alts_.size() + 1;
        // One row per read and one column per allele. Column 0 belongs to REF and stays 0;
        // candidate i uses column i + 1.
        readIds_.support.assign(reads.size() * columns, 0);
        for (size_t i = 0; i < written.size(); ++i)
            for (const auto& [read, sample] : written[i]->support) {
                auto f = number.find(read);
                // A supporting read that is not among the reads fetched for this piece has no row
                // and is passed over.
                if (f != number.end())
                    readIds_.support[f->second * columns + i + 1] = 1;
            }
        Allele refAllele;
        refAllele.bases = (const uint8_t*)ref;
        refAllele.length = (int32_t)M;
        AnnotationContext c;
        c.contig = s.contig;
        c.pos = p;
        c.ref = &refAllele;
        c.alts = &alts_;
        c.qual = NAN;
        c.pileup = &reads;
        c.refStart = refws_;
        c.refEnd = refwe_;
        c.refBases = &refBases_;
        c.samples = samples;
        c.sampleReadIndex = sampleReadIndex;
        c.readSampleColumn = readSampleColumn;
        c.variantType = getVariantType(refAllele, alts_);
        c.header = header;
        c.setSite(vc);
        // Lends the annotators the read ids and the support table, so both must be complete before
        // they run.
        vc.priv = &readIds_;
        for (const Annotator* a : *annotators)
            a->annotate(vc, c);
        // One value per ALT, in the order of alts_.
        for (double pv : pvalues)
            vc.setInfoF("PV", "%.3f", pv);
        writeRecord(vc);
        // vc is reused, so nothing of this position may stay in it for the next.
        vc.clear();
    }
}
