/*
 * Sorts the reads and variant events of one block onto two haplotypes and writes out the result.
 * extend starts from a seed window of phased events and widens it in steps: reads are phased
 * against the haplotypes known so far, their weights are tallied per event, and events beyond the
 * edges are called from that tally. update recalls the events from the final window and phases the
 * reads once more under a smaller margin. generatePhaseBlock then derives positions, flagged
 * stretches, tagged variants and packed reads. Read state is indexed like the thread list and
 * event state like the event list.
 */
#include "algo/phaser/EvtPhaseBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "base/Assert.h"
#include "base/BaseCodes.h"
#include "readdata/reads/Read.h"

namespace PHASER {

namespace {

constexpr double kPhaseMargin = 1000;     // rule A: one quality-30 mismatch
constexpr double kPoorMismatch = 10000;   // rule A: more mismatch than this is noise
constexpr double kFinalMargin = 100;      // rule B
constexpr int32_t kFarDepth = 9;          // beyond kFarDistance an addition needs more reads
constexpr uint64_t kFarDistance = 4000;
// Bases below this quality carry no weight in phasing; mismatchSums makes the same cut as q <= 9,
// so the two must change together.
constexpr uint8_t kMinQual = 10;

uint8_t alleleBase(const SNPEvent& ev, int32_t a)
{
    // Allele 0 is the reference and allele n the n-th alternate; a negative, unphased allele also
    // reads as the reference. An index past the alternates gives N, which mismatches a read's A,
    // C, G or T.
    if (a <= 0)
        return ev.ref;
    return (size_t)a <= ev.alts.size() ? ev.alts[(size_t)a - 1] : (uint8_t)'N';
}

// The phased alleles at an event with one side filled from the other; false
// when both are unphased.
bool eventAlleles(const std::vector<int32_t>* haps, size_t j, int32_t& a0, int32_t& a1)
{
    const int32_t h0 = haps[0][j], h1 = haps[1][j];
    if (h0 < 0 && h1 < 0)
        return false;
    // With haplotypes -1 and 2 both alleles become 2. A read base then adds the same amount to
    // both mismatch sums, which leaves their difference alone but can still make the read look
    // poor.
    a0 = h0 < 0 ? h1 : h0;
    a1 = h1 < 0 ? h0 : h1;
    return true;
}

uint64_t nameWord(const char* name, size_t len, size_t at)
{
    // The first byte lands in the highest position, so comparing words as integers orders them
    // like the bytes. "AB" at 0 gives 0x4142000000000000, and a start past the end gives 0.
    uint64_t w = 0;
    for (size_t i = at; i < at + 8; ++i)
        w = w << 8 | (i < len ? (uint8_t)name[i] : 0u);
    return w;
}

// A thread's name for sorting: its first 16 bytes as two big-endian words
// (zero past its end), so that most comparisons and the rebuilding of a
// short name touch no string. The span stays on the thread: a region of
// long reads sorts every short read of a shard, at the region's peak.
struct NameKey {
    uint64_t w0 = 0, w1 = 0;
    // Borrowed from the thread or the held read, which must outlive the key.
    const char* name = nullptr;
    uint32_t len = 0;
    uint32_t r = 0;
};

// Byte order of the names (as the block's map compares them), then thread order.
class NameOrder {
public:
    void appendName(const NameKey& k, std::string& out) const
    {
        if (k.len > 16) {
            out.append(k.name, k.len);
            return;
        }
        // Short names are unpacked from the words: byte 0 is w0 shifted right by 56, byte 8 is w1
        // shifted right by 56.
        for (uint32_t i = 0; i < k.len; ++i)
            out += (char)((i < 8 ? k.w0 >> (56 - 8 * i) : k.w1 >> (56 - 8 * (i - 8))) & 0xff);
    }
    bool operator()(const NameKey& a, const NameKey& b) const
    {
        if (a.w0 != b.w0)
            return a.w0 < b.w0;
        if (a.w1 != b.w1)
            return a.w1 < b.w1;
        // With equal words, two names of at most 16 bytes are the same name, since a C string
        // holds no zero byte of its own. If just one is longer, the other's empty tail sorts
        // first.
        if (a.len > 16 || b.len > 16) {
            const int c = tail(a).compare(tail(b));
            if (c != 0)
                return c < 0;
        }
        // Ties go by read index, which places the last read of a name at the end of its group;
        // lastOfEachName depends on that.
        return a.r < b.r;
    }
    bool same(const NameKey& a, const NameKey& b) const
    {
        // Leaves r out, so two reads sharing a name compare as the same here although operator()
        // still orders them.
        return a.w0 == b.w0 && a.w1 == b.w1 && a.len == b.len && tail(a) == tail(b);
    }

private:
    static std::string_view tail(const NameKey& k)
    {
        return k.len > 16 ? std::string_view(k.name + 16, k.len - 16) : std::string_view();
    }
};

// A block's reads, threads and quiet reads, by their index among the
// region's reads (a key's r).
struct BlockReads {
    const std::vector<ReadEvtThread>& threads;
    const std::vector<QuietRead>& quiet;

    // Without quiet reads an id is simply the position in threads. Otherwise the ids run over both
    // lists together and the thread has to carry its own.
    uint32_t id(size_t r) const { return quiet.empty() ? (uint32_t)r : threads[r].id; }
    // The thread of id i, null for a quiet read (then in q).
    const ReadEvtThread* thread(uint32_t i, const QuietRead*& q) const
    {
        q = nullptr;
        if (quiet.empty())
            return &threads[i];
        // Both lists must be sorted by id for these searches. An id that no thread has must belong
        // to a quiet read, as the second search is dereferenced without an end check.
        const auto t = std::partition_point(threads.begin(), threads.end(),
                                            [&](const ReadEvtThread& x) { return x.id < i; });
        if (t != threads.end() && t->id == i)
            return &*t;
        q = &*std::partition_point(quiet.begin(), quiet.end(), [&](const QuietRead& x) { return x.id < i; });
        return nullptr;
    }
};

NameKey nameKey(const char* name, uint32_t r)
{
    NameKey k;
    // A null name counts as the empty name, so nameless reads all fall into one group.
    k.name = name ? name : "";
    k.len = (uint32_t)std::strlen(k.name);
    k.w0 = nameWord(k.name, k.len, 0);
    k.w1 = nameWord(k.name, k.len, 8);
    k.r = r;
    return k;
}

// The names of the reads not flagged poor, in order, each with the last
// read of that name (mates share one). A region of long reads may carry
// every short read of a shard.
std::vector<NameKey> lastOfEachName(const BlockReads& reads, const std::vector<uint8_t>& readFlags)
{
    std::vector<NameKey> byName;
    // Counted up front to size the vector once; quiet reads have no flags and are all taken.
    byName.reserve(reads.quiet.size() + (size_t)std::count_if(readFlags.begin(), readFlags.end(),
                                                              [](uint8_t f) { return !(f & READ_POOR); }));
    for (size_t r = 0; r < reads.threads.size(); ++r)
        if (!(readFlags[r] & READ_POOR))
            byName.push_back(nameKey(reads.threads[r].name, reads.id(r)));
    for (const QuietRead& q : reads.quiet)
        byName.push_back(nameKey(q.held->name.c_str(), q.id));
    const NameOrder order;
    std::sort(byName.begin(), byName.end(), order);
    size_t w = 0;
    // An entry survives when the next one has another name. Keys (a, 3), (a, 7), (b, 1) shrink in
    // place to (a, 7), (b, 1).
    for (size_t i = 0; i < byName.size(); ++i)
        if (i + 1 == byName.size() || !order.same(byName[i + 1], byName[i]))
            byName[w++] = byName[i];
    byName.resize(w);
    return byName;
}

bool overlapsRange(const ReadEvtThread& t, int32_t from, int32_t to)
{
    // Both ranges are half-open and an empty thread range overlaps nothing. A thread over events
    // [3, 6) overlaps [5, 9) but not [6, 9). The casts require from and to not to be negative.
    return t.iEvt_s < (uint64_t)to && t.iEvt_s < t.iEvt_e && (uint64_t)from < t.iEvt_e;
}

// Coverage of phase 1 and 2 (index 1 and 2) and of poor reads (index 0)
// over [cs, ce); that of the unphased is never read. Kept as the runs of
// equal coverage: a store per base took 12 bytes a base of a region linked
// by long reads, at its peak.
class Coverage {
public:
    using Counts = std::array<int32_t, 3>;

    Coverage(uint32_t cs, uint32_t ce) : cs_(cs), ce_(ce) {}
    // Adds 1 to slot over [from, to), cut to [cs, ce).
    void add(uint32_t from, uint32_t to, size_t slot)
    {
        const uint32_t a = std::max(from, cs_), b = std::min(to, ce_);
        if (a >= b)
            return;
        // A stretch is stored as a rise at its first base and a fall just past its last; finish
        // sums these up.
        steps_.push_back({a, (uint8_t)slot, 1});
        steps_.push_back({b, (uint8_t)slot, -1});
    }
    // Turns the steps into runs; add no more after.
    void finish()
    {
        std::sort(steps_.begin(), steps_.end(), [](const Step& x, const Step& y) { return x.pos < y.pos; });
        Counts c{0, 0, 0};
        for (size_t i = 0; i < steps_.size(); ++i) {
            c[steps_[i].slot] += steps_[i].delta;
            // A run is emitted after the last step at a position, so run starts are distinct and
            // the order of steps within one position has no effect. Stretches [10, 20) and [20,
            // 30) in slot 1 give runs at 10 and 20 with count 1 and at 30 with count 0.
            if (i + 1 == steps_.size() || steps_[i + 1].pos != steps_[i].pos)
                runs_.push_back({steps_[i].pos, c});
        }
        // Swapping with an empty vector gives the memory back, which clear would not do.
        std::vector<Step>().swap(steps_);
    }
    // Fastest when p grows from one call to the next.
    Counts at(uint32_t p) const
    {
        if (p < cs_ || p >= ce_ || runs_.empty() || p < runs_[0].from)
            return {0, 0, 0};
        // The run of p: the last one from p or before.
        auto holds = [&](size_t i) { return runs_[i].from <= p && (i + 1 == runs_.size() || runs_[i + 1].from > p); };
        if (!holds(hint_)) {
            // Tries the remembered run, then its neighbour, and searches all runs only after a
            // jump. The search cannot yield -1, because p before the first run has already
            // returned above.
            if (hint_ + 1 < runs_.size() && holds(hint_ + 1))
                ++hint_;
            else
                hint_ = (size_t)(std::partition_point(runs_.begin(), runs_.end(),
                                                      [&](const Run& r) { return r.from <= p; }) -
                                 runs_.begin() - 1);
        }
        return runs_[hint_].counts;
    }
    bool phased(uint32_t p) const
    {
        // Poor reads, in slot 0, do not make a base phased.
        const Counts c = at(p);
        return c[1] + c[2] > 0;
    }

private:
    struct Step {
        uint32_t pos;
        uint8_t slot;
        int8_t delta;
    };
    struct Run {
        uint32_t from;
        Counts counts;
    };
    uint32_t cs_, ce_;
    std::vector<Step> steps_;
    std::vector<Run> runs_;
    // Changed by at() although that is const, so one object must not be queried from two threads
    // at once.
    mutable size_t hint_ = 0;
};

Coverage countCoverage(const VariantPhaser::Param& param, const BlockReads& reads,
                       const std::vector<uint8_t>& read_flags, const std::vector<int32_t>& read_phase, uint32_t s,
                       uint32_t e)
{
    const std::vector<ReadEvtThread>& threads = reads.threads;
    // The given range matters only when there are no reads; otherwise the span runs from the
    // lowest start to the highest end of threads and quiet reads, poor ones included. Quiet reads
    // widen the span but add no coverage.
    uint32_t cs = s, ce = e;
    if (!threads.empty() || !reads.quiet.empty()) {
        cs = UINT32_MAX;
        ce = 0;
        for (const ReadEvtThread& t : threads) {
            cs = std::min(cs, t.start);
            ce = std::max(ce, t.end);
        }
        for (const QuietRead& q : reads.quiet) {
            cs = std::min(cs, q.held->start);
            ce = std::max(ce, q.held->end);
        }
    }
    Coverage out(cs, ce);
    Stretches own;
    for (size_t r = 0; r < threads.size(); ++r) {
        const ReadEvtThread& t = threads[r];
        if (!t.read && !t.held)
            continue;
        const bool poor = read_flags[r] & READ_POOR;
        const int32_t phase = read_phase[r];
        ALWAYS_ASSERT((phase>=0)&&(phase<3));
        // A poor read has phase 0 as well, so the flag has to be looked at before the phase. Reads
        // that are merely unphased are dropped on the next line.
        const size_t slot = poor ? 0 : (size_t)phase;
        if (!poor && phase == 0)
            continue;
        if (!t.held)
            coveredStretches(*t.read, param.ignore_del_len, own);
        else if (t.held->whole)
            own.assign(1, {t.start, t.end});
        // A held read that is not whole brings its own stretches; in the other cases they were put
        // into own just above.
        const Stretches& mine =
            t.held && !t.held->whole ? t.held->stretches() : own;
        for (const auto& [from, to] : mine)
            out.add(from, to, slot);
    }
    out.finish();
    return out;
}

// The block's stretches from ext_s to ext_e, one for each run of bases with
// equal flags (the bases come in order).
void addFlagStretches(const VariantPhaser::Param& param, const char* chr, const ReadVariantTracker& tracker,
                      const Coverage& coverage, uint32_t ext_s, uint32_t ext_e, std::deque<PhaseRegion>& regions)
{
    // Summed in 64 bits so that the end cannot wrap around.
    const uint64_t trackerEnd = (uint64_t)tracker.start + tracker.depth.size();
    uint32_t runStart = ext_s;
    uint8_t runFlags = 0;
    for (uint32_t p = ext_s; p < ext_e; ++p) {
        const auto [c0, c1, c2] = coverage.at(p);
        uint8_t flags = c1 + c2 > 0 ? REGION_PHASED : 0;
        const double r = param.min_phase_relative_ratio;
        // With a ratio of 0.2, counts 1 and 10 are biased since 1 < 2. Two zero counts are not,
        // because 0 < 0 fails.
        if (c1 < c2 * r || c2 < c1 * r)
            flags |= REGION_PHASEBIAS;
        if (p >= tracker.start && p < trackerEnd) {
            const double D = tracker.depth[p - tracker.start];
            // Both phases must reach their share of the tracked depth and, below, an absolute
            // minimum. At depth 40 and a ratio of 0.25 a phase covered by 9 reads is flagged.
            if (c1 < D * param.min_phase_depth_ratio || c2 < D * param.min_phase_depth_ratio)
                flags |= REGION_LOWCOV;
            if (c1 < param.min_phase_depth || c2 < param.min_phase_depth)
                flags |= REGION_LOWCOV;
            if (c0 > D * param.max_poor_depth_ratio)
                flags |= REGION_POOR;
        } else {
            flags |= REGION_EXT_LOWCOV;
        }
        // The first base has no run before it, hence the test on p. The run is closed with the
        // flags of the bases before p, so runFlags is updated afterwards.
        if (p > runStart && flags != runFlags) {
            addPhaseRegion(regions, PhaseRegion{chr, runStart, p, runFlags});
            runStart = p;
        }
        runFlags = flags;
    }
    // The loop closes a run on a change of flags, which leaves the last one open.
    if (ext_s < ext_e)
        addPhaseRegion(regions, PhaseRegion{chr, runStart, ext_e, runFlags});
}

} // namespace

ReadCall phaseByRuleA(double m0, double m1)
{
    // m0 and m1 are the mismatch sums against haplotypes 0 and 1, and phase 1 means haplotype 0
    // fits better. Sums 0 and 1000 give phase 1 with weight 1000. Sums 1000 and 3000 differ by
    // 2000, less than three times the smaller, so the read is poor. Two zero sums leave it
    // unphased but not poor.
    ReadCall c;
    const double d = std::fabs(m0 - m1), m = std::min(m0, m1);
    c.phase = d < kPhaseMargin ? 0 : (m0 < m1 ? 1 : 2);
    c.weight = d;
    if (m > kPoorMismatch || d < 3 * m) {
        c.phase = 0;
        c.poor = true;
    }
    return c;
}

ReadCall phaseByRuleB(double m0, double m1, uint32_t len, uint64_t nEvents)
{
    ReadCall c;
    const double d = std::fabs(m0 - m1), m = std::min(m0, m1);
    c.phase = d < kFinalMargin ? 0 : (m0 < m1 ? 1 : 2);
    c.weight = d;
    // Both limits must be met before the read is poor, so a long read or one over many events
    // tolerates more mismatch. With length 150 and 5 events the smaller sum has to reach 300 and
    // 1.5 times qualToOdds[40].
    if ((int64_t)m >= 2 * (int64_t)len && m >= 0.3 * qualToOdds[40] * (double)nEvents) {
        c.phase = 0;
        c.poor = true;
    }
    return c;
}

bool canTakePhase(const ReadEvtThread& t)
{
    // Adds up the largest margin the read could show under rule A, reached when its usable bases
    // all match one haplotype and mismatch the other. Below kPhaseMargin that rule can never phase
    // it.
    double weight = 0;
    for (const auto& bq : t.basequals)
        if (bq.second >= kMinQual)
            weight += qualToOdds[bq.second];
    return weight >= kPhaseMargin;
}

uint8_t callEventAlleles(const SNPEvent& ev, const std::pair<Evidence, Evidence>& evidence,
                         const std::pair<double, double>& totWt, int32_t& a0, int32_t& a1, bool trace)
{
    // Maps a base code to its allele number; a code that is neither the reference nor an alternate
    // stays -1.
    int32_t alleleOf[5] = {-1, -1, -1, -1, -1};
    alleleOf[upperBaseCode[ev.ref]] = 0;
    for (size_t i = 0; i < ev.alts.size(); ++i)
        alleleOf[upperBaseCode[ev.alts[i]]] = (int32_t)i + 1;
    const size_t c0 = (size_t)(std::max_element(evidence.first.begin(), evidence.first.end()) - evidence.first.begin());
    const size_t c1 =
        (size_t)(std::max_element(evidence.second.begin(), evidence.second.end()) - evidence.second.begin());
    a0 = alleleOf[c0];
    a1 = alleleOf[c1];
    fillUnphased(a0, a1);
    const double g = evidence.first[c0], h = evidence.second[c1];
    const double l = totWt.first, m = totWt.second;
    // The weaker phase needs a fifth of the combined weight of the two winning bases: 9000 against
    // 1000 is unbalanced, as 1000 < 2000.
    const bool balanced = g >= 0.2 * (g + h) && h >= 0.2 * (g + h);
    // One phase is enough to make the event impure, when over a tenth of its weight backs other
    // bases than its winner. A total of 5000 with 4400 for the winner leaves 600 > 500.
    const bool impure = l - g > 0.1 * l || m - h > 0.1 * m;
    if (trace)
        std::fprintf(stderr, "evidence %f/%f err %f/%f tot_wt  %s %s ", g, h, l - g, m - h, impure ? "P" : "",
                     balanced ? "" : "B");
    return (uint8_t)((impure ? EVT_IMPURE : 0) | (balanced ? 0 : EVT_UNBALANCED));
}

void EvtPhaseBlock::resetReads(size_t R)
{
    read_phase.assign(R, 0);
    read_flags.assign(R, 0);
    read_wt.assign(R, 0.0);
}

void EvtPhaseBlock::applyCall(size_t r, const ReadCall& c)
{
    read_phase[r] = c.phase;
    // The flag is added and never cleared here, so a poor read stays poor until resetReads.
    read_wt[r] = c.weight;
    if (c.poor)
        read_flags[r] |= READ_POOR;
}

void EvtPhaseBlock::mismatchSums(const EvtDeque& events, const ReadEvtThread& t, uint64_t from, uint64_t to,
                                 bool skipUnusable, bool trace, double& m0, double& m1) const
{
    // The range must lie inside the thread's own events, because basequals is indexed from iEvt_s.
    // For alleles A and G a read base A adds its odds to m1 alone, while a T adds to both sums.
    m0 = m1 = 0;
    for (uint64_t j = from; j < to; ++j) {
        int32_t a0, a1;
        if ((skipUnusable && (evt_flags[j] & EVT_UNUSABLE)) || !eventAlleles(haps, j, a0, a1))
            continue;
        const auto [b, q] = t.basequals[j - t.iEvt_s];
        if (q <= 9)
            continue;
        const uint8_t b0 = alleleBase(events[j], a0), b1 = alleleBase(events[j], a1);
        if (b != b0)
            m0 += qualToOdds[q];
        if (b != b1)
            m1 += qualToOdds[q];
        if (trace && b != b0 && b != b1)
            std::fprintf(stderr, "%d/%d ", (int)j, (int)events[j].pos);
    }
}

void EvtPhaseBlock::tallyEvidence(const std::vector<ReadEvtThread>& threads)
{
    // The event count comes from evt_flags, so that vector must be sized before the first tally.
    const size_t N = evt_flags.size();
    evt_depth.assign(N, {0, 0});
    tot_wt.assign(N, {0.0, 0.0});
    evidence.assign(N, {Evidence{}, Evidence{}});
    for (size_t r = 0; r < threads.size(); ++r) {
        const int32_t p = read_phase[r];
        if (p == 0)
            continue;
        const ReadEvtThread& t = threads[r];
        const double w = read_wt[r];
        for (uint64_t j = t.iEvt_s; j < t.iEvt_e; ++j) {
            const uint8_t code = upperBaseCode[t.basequals[j - t.iEvt_s].first];
            if (p == 1) {
                // A base counts with the weight of its whole read, not with its own quality, so
                // clearly phased reads dominate the call.
                evidence[j].first[code] += w;
                tot_wt[j].first += w;
                ++evt_depth[j].first;
            } else {
                evidence[j].second[code] += w;
                tot_wt[j].second += w;
                ++evt_depth[j].second;
            }
        }
    }
}

uint8_t EvtPhaseBlock::callEvent(const EvtDeque& events, size_t i, int32_t& a0, int32_t& a1, bool trace) const
{
    if (trace)
        std::fprintf(stderr, "E%d %d exp %d/%d depth %d ", (int)i, (int)events[i].pos, haps[0][i], haps[1][i],
                     evt_depth[i].first + evt_depth[i].second);
    // The flags are returned, not stored: extend uses them to steer its walk, update records them.
    const uint8_t flags = callEventAlleles(events[i], evidence[i], tot_wt[i], a0, a1, trace);
    if (trace) {
        const bool mismatch = (haps[0][i] >= 0 && haps[0][i] != a0) || (haps[1][i] >= 0 && haps[1][i] != a1);
        std::fprintf(stderr, "called %d/%d %s %s %s\n", a0, a1, (flags & EVT_IMPURE) ? "POOR" : "",
                     (flags & EVT_UNBALANCED) ? "BIAS" : "", mismatch ? "MISMATCH" : "");
    }
    return flags;
}

void EvtPhaseBlock::extend(const EvtDeque& events, const std::vector<ReadEvtThread>& threads,
                           const std::vector<std::vector<int32_t>>& h, int debug)
{
    const size_t N = events.size();
    ALWAYS_ASSERT(s < e && ext_s <= s && e <= ext_e && (size_t)ext_e <= N);
    ALWAYS_ASSERT(h.size() == 2 && h[0].size() == N && h[1].size() == N);
    const bool dbg = debug > 3;
    if (dbg)
        std::fprintf(stderr, "HighConfEvtRange %d/%d-%d/%d ext_range %d/%d-%d/%d\n", s, (int)events[(size_t)s].pos, e,
                     (int)(events[(size_t)e - 1].pos + 1), ext_s, (int)events[(size_t)ext_s].pos, ext_e,
                     (int)(events[(size_t)ext_e - 1].pos + 1));
    for (int k = 0; k < 2; ++k) {
        // Events outside the seed window start unphased even when h has alleles for them; they
        // have to be earned from the reads.
        haps[k].assign(N, -1);
        std::copy(h[(size_t)k].begin() + s, h[(size_t)k].begin() + e, haps[k].begin() + s);
    }
    evt_flags.assign(N, 0);
    hc_evts = s;
    hc_evte = e;
    resetReads(threads.size());

    for (int step = 0;; ++step) {
        // The window's span in bases, fixed for this step: distances are measured from here even
        // after the window has grown during the step.
        const uint64_t F = events[(size_t)hc_evts].pos;
        const uint64_t L = (uint64_t)events[(size_t)hc_evte - 1].pos + 1;
        if (dbg)
            std::fprintf(stderr, "Step %d highconf evt (%d-%d) range (%d-%d)\n", step, hc_evts, hc_evte, (int)F,
                         (int)L);
        for (size_t r = 0; r < threads.size(); ++r) {
            const ReadEvtThread& t = threads[r];
            if (!overlapsRange(t, hc_evts, hc_evte) || (read_flags[r] & (READ_POOR | READ_SETTLED)))
                continue;
            // The window now covers all of the read's events, and events inside it are not called
            // again, so the call made below is final and later steps can skip the read.
            if (t.iEvt_s >= (uint64_t)hc_evts && t.iEvt_e <= (uint64_t)hc_evte)
                read_flags[r] |= READ_SETTLED;
            const uint64_t r_hc_evts = std::max<uint64_t>(t.iEvt_s, (uint64_t)hc_evts);
            const uint64_t r_hc_evte = std::min<uint64_t>(t.iEvt_e, (uint64_t)hc_evte);
            ALWAYS_ASSERT(r_hc_evts < r_hc_evte);
            double m0, m1;
            // Flags play no part during the extension; events passed over as impure are left out
            // because both their haplotypes are still -1.
            mismatchSums(events, t, r_hc_evts, r_hc_evte, false, false, m0, m1);
            applyCall(r, phaseByRuleA(m0, m1));
        }
        // Rebuilt from zero in each step, with the settled reads contributing through their kept
        // phase and weight.
        tallyEvidence(threads);

        // Tries event i; false ends the walk in that direction.
        auto tryEvent = [&](int32_t i, bool added, bool far, bool& stored) {
            const int32_t D = evt_depth[(size_t)i].first + evt_depth[(size_t)i].second;
            stored = false;
            // A single phased read is no basis for a call. Once this step has added an event, one
            // more than 4000 bases outside the step's starting window needs at least 10 reads; in
            // a later step, with reads phased again, it may pass as the first.
            if (D <= 1 || (D <= kFarDepth && added && far))
                return false;
            int32_t a0, a1;
            const uint8_t flags = callEvent(events, (size_t)i, a0, a1, dbg);
            // An impure event is stepped over and stays unphased, whereas an unbalanced one ends
            // the walk in this direction.
            if (flags & EVT_IMPURE)
                return true;
            if (flags & EVT_UNBALANCED)
                return false;
            haps[0][(size_t)i] = a0;
            haps[1][(size_t)i] = a1;
            // A homozygous event gets its alleles but does not move the window edge, as it cannot
            // tell the haplotypes apart. It ends up inside if a heterozygous event further out is
            // added.
            stored = a0 != a1;
            return true;
        };
        bool headAdded = false, tailAdded = false, stored;
        for (int32_t i = hc_evts - 1; i >= ext_s; --i) {
            if (!tryEvent(i, headAdded, (uint64_t)events[(size_t)i].pos + kFarDistance < F, stored))
                break;
            if (stored) {
                hc_evts = i;
                headAdded = true;
                if (dbg)
                    std::fprintf(stderr, "ext_head to %d\n", i);
            }
        }
        for (int32_t i = hc_evte; i < ext_e; ++i) {
            if (!tryEvent(i, tailAdded, (uint64_t)events[(size_t)i].pos > L + kFarDistance, stored))
                break;
            if (stored) {
                hc_evte = i + 1;
                tailAdded = true;
                if (dbg)
                    std::fprintf(stderr, "ext_tail to %d\n", i + 1);
            }
        }
        // Any further step has a wider window than the one before, and ext_s and ext_e bound it,
        // so the loop ends.
        if (!headAdded && !tailAdded)
            break;
    }
    if (dbg) {
        std::fprintf(stderr, "Final highConf_evt (%d-%d) range (%d-%d)\n", hc_evts, hc_evte,
                     (int)events[(size_t)hc_evts].pos, (int)(events[(size_t)hc_evte - 1].pos + 1));
        for (size_t r = 0; r < threads.size(); ++r)
            if (read_phase[r] != 0)
                std::fprintf(stderr, "R%d phase_ret %d wt %f %s\n", (int)threads[r].id, read_phase[r], read_wt[r],
                             (read_flags[r] & READ_SETTLED) ? "" : "*");
    }
}

void EvtPhaseBlock::update(const EvtDeque& events, const std::vector<ReadEvtThread>& threads, int debug)
{
    ALWAYS_ASSERT(hc_evts < hc_evte);
    const size_t N = events.size();
    const bool dbg = debug > 3, traceEvents = debug > 7;
    // Earlier read calls and event flags are dropped; the haplotypes stay, since the first pass
    // below measures the reads against them.
    resetReads(threads.size());
    evt_flags.assign(N, 0);
    for (size_t r = 0; r < threads.size(); ++r) {
        const ReadEvtThread& t = threads[r];
        if (!overlapsRange(t, hc_evts, hc_evte))
            continue;
        const uint64_t r_hc_evts = std::max<uint64_t>(t.iEvt_s, (uint64_t)hc_evts);
        const uint64_t r_hc_evte = std::min<uint64_t>(t.iEvt_e, (uint64_t)hc_evte);
        ALWAYS_ASSERT(r_hc_evts < r_hc_evte);
        double m0, m1;
        if (dbg)
            std::fprintf(stderr, " R%d %s", (int)t.id, t.name ? t.name : "");
        mismatchSums(events, t, r_hc_evts, r_hc_evte, false, traceEvents, m0, m1);
        const ReadCall c = phaseByRuleA(m0, m1);
        applyCall(r, c);
        if (dbg)
            std::fprintf(stderr, " mismatch %f %f phase_ret %d %s \n", m0, m1, c.phase, c.poor ? "POOR_READ_POST" : "");
    }
    tallyEvidence(threads);
    for (size_t i = 0; i < N; ++i) {
        // Fewer than two phased reads: the alleles are erased, so that no haplotype from before
        // survives without support.
        if (evt_depth[i].first + evt_depth[i].second < 2) {
            evt_flags[i] = EVT_THIN | EVT_IMPURE;
            haps[0][i] = haps[1][i] = -1;
            continue;
        }
        int32_t a0, a1;
        // Unlike extend, the alleles are stored whatever the flags say, for events inside and
        // outside the window; the final read pass filters by flag instead.
        evt_flags[i] |= callEvent(events, i, a0, a1, dbg);
        haps[0][i] = a0;
        haps[1][i] = a1;
    }
    // The final pass starts afresh, so a read judged poor over the window can still be phased over
    // its full event range, and reads outside the window get their turn.
    resetReads(threads.size());
    for (size_t r = 0; r < threads.size(); ++r) {
        const ReadEvtThread& t = threads[r];
        if (t.iEvt_s >= t.iEvt_e)
            continue;
        double m0, m1;
        if (dbg)
            std::fprintf(stderr, " R%d %s", (int)t.id, t.name ? t.name : "");
        mismatchSums(events, t, t.iEvt_s, t.iEvt_e, true, traceEvents, m0, m1);
        const ReadCall c = phaseByRuleB(m0, m1, t.len, t.iEvt_e - t.iEvt_s);
        applyCall(r, c);
        if (dbg)
            std::fprintf(stderr, " mismatch %f %ffinal phase_ret %d %s \n", m0, m1, c.phase,
                         c.poor ? "POOR_READ_POST" : "");
    }
    auto unusable = [&](int32_t i) {
        return (evt_flags[(size_t)i] & EVT_UNUSABLE) || haps[0][(size_t)i] == haps[1][(size_t)i];
    };
    // Both edges move to the nearest event that is usable and heterozygous. If there is none,
    // hc_evts ends at N and hc_evte at 0, an empty window that generatePhaseBlock's assertion
    // rejects.
    while (hc_evts < (int32_t)N && unusable(hc_evts))
        ++hc_evts;
    while (hc_evte > 0 && unusable(hc_evte - 1))
        --hc_evte;
}

void EvtPhaseBlock::trimToHighConf()
{
    // Unphases the events outside the window; flags and read calls stay as they are.
    for (auto& h : haps)
        for (size_t i = 0; i < h.size(); ++i)
            if ((int32_t)i < hc_evts || (int32_t)i >= hc_evte)
                h[i] = -1;
}

void EvtPhaseBlock::flip()
{
    // Haplotypes and read phases have to change together, phase 1 becoming 2 and 2 becoming 1
    // through 3 - p. The tallies keep their old order until tallyEvidence rebuilds them.
    haps[0].swap(haps[1]);
    for (int32_t& p : read_phase)
        if (p == 1 || p == 2)
            p = 3 - p;
}

void EvtPhaseBlock::debugPrint(FILE* f, const std::vector<ReadEvtThread>& threads) const
{
    std::fprintf(f, "PhaseBlock %d-%d ext %d-%d hc %d-%d\n", s, e, ext_s, ext_e, hc_evts, hc_evte);
    std::fprintf(f, "Evts: ");
    // The bounds checks allow printing while the event vectors are still empty or shorter than the
    // window.
    for (int32_t i = std::max(hc_evts, 0); i < hc_evte && (size_t)i < haps[0].size(); ++i) {
        const uint8_t fl = (size_t)i < evt_flags.size() ? evt_flags[(size_t)i] : 0;
        std::fprintf(f, "%d:%d/%d%s%s ", i, haps[0][(size_t)i], haps[1][(size_t)i], (fl & EVT_IMPURE) ? "P" : "",
                     (fl & EVT_UNBALANCED) ? "B" : "");
    }
    std::fprintf(f, "\nReads: ");
    for (size_t r = 0; r < read_phase.size(); ++r)
        if (read_phase[r] != 0)
            std::fprintf(f, "%d:%d ", (int)threads[r].id, read_phase[r]);
    std::fputc('\n', f);
}

void EvtPhaseBlock::addMismatches(const EvtDeque& events, const ReadEvtThread& t, int32_t* scores) const
{
    const size_t N = events.size();
    // Scores count mismatches downwards, one per base regardless of its quality. A read that fits
    // haplotype 0 everywhere and differs from haplotype 1 at two events adds 0 and -2.
    for (uint64_t j = t.iEvt_s; j < t.iEvt_e && j < N; ++j) {
        if (evt_flags[j] & EVT_UNUSABLE)
            continue;
        int32_t a0 = haps[0][j], a1 = haps[1][j];
        fillUnphased(a0, a1);
        const auto [b, q] = t.basequals[j - t.iEvt_s];
        if (q < kMinQual)
            continue;
        if (b != alleleBase(events[j], a0))
            scores[0] -= 1;
        if (b != alleleBase(events[j], a1))
            scores[1] -= 1;
    }
}

void EvtPhaseBlock::generatePhaseBlock(const VariantPhaser::Param& param, const char* chr, const EvtDeque& events,
                                       const std::vector<ReadEvtThread>& threads, const std::vector<QuietRead>& quiet,
                                       const ReadVariantTracker& tracker, PhaseBlock& pb,
                                       std::deque<PhaseRegion>& regions) const
{
    const BlockReads reads{threads, quiet};
    ALWAYS_ASSERT(hc_evts < hc_evte);
    const size_t N = events.size();
    regions.clear();
    pb.chr = chr;
    pb.s = events[(size_t)hc_evts].pos;
    pb.e = events[(size_t)hc_evte - 1].pos + 1;

    Coverage coverage = countCoverage(param, reads, read_flags, read_phase, pb.s, pb.e);
    // Gathers the event range and base range of the reads that are not poor. The any flag keeps
    // the initial zeros from being taken as a minimum.
    uint64_t es = 0, ee = 0;
    uint32_t rs = 0, re = 0;
    bool any = false;
    for (size_t r = 0; r < threads.size(); ++r) {
        if (read_flags[r] & READ_POOR)
            continue;
        const ReadEvtThread& t = threads[r];
        if (!any) {
            es = t.iEvt_s;
            ee = t.iEvt_e;
            rs = t.start;
            re = t.end;
            any = true;
            continue;
        }
        es = std::min<uint64_t>(es, t.iEvt_s);
        ee = std::max<uint64_t>(ee, t.iEvt_e);
        rs = std::min(rs, t.start);
        re = std::max(re, t.end);
    }
    // A quiet read covers no event: evt is both ends of its event range.
    for (const QuietRead& q : quiet) {
        es = any ? std::min<uint64_t>(es, q.evt) : q.evt;
        ee = any ? std::max<uint64_t>(ee, q.evt) : q.evt;
        rs = any ? std::min(rs, q.held->start) : q.held->start;
        re = any ? std::max(re, q.held->end) : q.held->end;
        any = true;
    }
    ee = std::min<uint64_t>(ee, N);
    while (es < N && (evt_flags[es] & EVT_UNUSABLE))
        ++es;
    while (ee > es && (evt_flags[ee - 1] & EVT_UNUSABLE))
        --ee;
    // When the events from es on are all unusable, es can run past ee; this makes the range empty
    // instead of reversed.
    ee = std::max(ee, es);

    pb.rs = rs;
    pb.re = re;
    // The block stops short of the nearest events left out on either side. With events at 100,
    // 200, 300 and 400, es = 1, ee = 3 and reads over [50, 450), it extends over [101, 400).
    pb.ext_s = es == 0 ? rs : std::max(rs, events[es - 1].pos + 1);
    pb.ext_e = ee == N ? re : std::min(re, events[ee].pos);
    // The window's positions were taken before the trimming and must not reach beyond the extended
    // range.
    pb.s = std::max(pb.s, pb.ext_s);
    pb.e = std::min(pb.e, pb.ext_e);

    addFlagStretches(param, chr, tracker, coverage, pb.ext_s, pb.ext_e, regions);

    pb.haps.assign(2, {});
    pb.variants.clear();
    pb.variant_tags.clear();
    for (uint64_t k = es; k < ee; ++k) {
        // An event whose base no read of the final pass phases lies in an
        // UNPHASED stretch: tagged as thinly covered, it is written unphased.
        const uint32_t p = events[k].pos;
        const bool unphasedBase = !coverage.phased(p);
        const uint8_t flags = (uint8_t)(evt_flags[k] | (unphasedBase ? EVT_THIN | EVT_IMPURE : 0));
        pb.variants.push_back(events[k]);
        // The same flags go into the variant's source and its tag, so the two agree.
        pb.variants.back().source |= flags;
        pb.haps[0].push_back(haps[0][k]);
        pb.haps[1].push_back(haps[1][k]);
        pb.variant_tags.push_back(flags);
    }

    // Releases the runs before the name keys are built, so that both do not occupy memory
    // together.
    coverage = Coverage(0, 0);

    const std::vector<NameKey> byName = lastOfEachName(reads, read_flags);
    const NameOrder order;
    PackedReads& out = pb.packed;
    out.clear();
    out.entries.reserve(byName.size());
    size_t nameBytes = 0;
    for (const NameKey& k : byName)
        nameBytes += k.len;
    // Exact: appending would leave up to half the names' bytes spare.
    out.names.reserve(nameBytes);
    for (const NameKey& k : byName) {
        const QuietRead* q;
        // A null t means the id belongs to a quiet read, and q is then set.
        const ReadEvtThread* t = reads.thread(k.r, q);
        PackedReads::Entry e;
        // The offset must be taken before the name is appended below.
        e.at = (uint32_t)out.names.size();
        e.len = k.len;
        e.start = t ? t->start : q->held->start;
        e.end = t ? t->end : q->held->end;
        // Quiet reads and threads without events have no bases to compare, so their scores are
        // left untouched.
        if (t && t->iEvt_s < t->iEvt_e)
            addMismatches(events, *t, e.scores);
        order.appendName(k, out.names);
        out.entries.push_back(e);
    }
}

} // namespace PHASER
