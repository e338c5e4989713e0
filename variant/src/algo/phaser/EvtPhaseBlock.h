// A phase block over the event indices of one region: two haplotypes of
// allele indices per event and the read evidence behind them. Region
// phasing grows blocks from the reads (extend), links them into one, derives
// the linked block's alleles and read phases again (update) and turns it
// into an output phase block with its BED stretches (generatePhaseBlock).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "algo/phaser/VariantPhaser.h"

namespace PHASER {

// Event flag bits of a block.
enum : uint8_t {
    EVT_IMPURE = 8,
    EVT_UNBALANCED = 16,
    EVT_THIN = 128,
    EVT_UNUSABLE = EVT_THIN | EVT_UNBALANCED | EVT_IMPURE,
};
// Read flag bits of a block.
enum : uint8_t { READ_POOR = 1, READ_SETTLED = 2 };

using EvtDeque = std::deque<SNPEvent>;
using Evidence = std::array<double, 5>;

// The phase of a read from its mismatch sums against the two haplotypes.
struct ReadCall {
    int32_t phase = 0;
    bool poor = false;
    double weight = 0;
};
// Rule of extension and of update's first pass.
ReadCall phaseByRuleA(double m0, double m1);
// Rule of update's second pass, over a read of len bases covering nEvents events.
ReadCall phaseByRuleB(double m0, double m1, uint32_t len, uint64_t nEvents);
// False when the read's bases at its events, weighed by quality as rule A
// weighs mismatches, sum to less than rule A's margin: whatever its bases,
// rule A never gives the read a phase.
bool canTakePhase(const ReadEvtThread& t);

// An unphased side takes the other side's allele; both unphased become 0.
inline void fillUnphased(int32_t& a0, int32_t& a1)
{
    if (a0 < 0 && a1 < 0)
        a0 = a1 = 0;
    else if (a0 < 0)
        a0 = a1;
    else if (a1 < 0)
        a1 = a0;
}

// The alleles of one event from the per-haplotype evidence; returns the flags
// EVT_IMPURE and EVT_UNBALANCED. trace prints the evidence.
uint8_t callEventAlleles(const SNPEvent& ev, const std::pair<Evidence, Evidence>& evidence,
                         const std::pair<double, double>& totWt, int32_t& a0, int32_t& a1, bool trace);

class EvtPhaseBlock {
public:
    EvtPhaseBlock() = default;
    EvtPhaseBlock(int32_t s_, int32_t e_, int32_t ext_s_, int32_t ext_e_) : s(s_), e(e_), ext_s(ext_s_), ext_e(ext_e_)
    {
    }

    // Grows [s, e) within [ext_s, ext_e) by calling alleles from the reads
    // phased against it. haps: two vectors of one allele per event. Above
    // debug level 3 each step is printed.
    void extend(const EvtDeque& events, const std::vector<ReadEvtThread>& threads,
                const std::vector<std::vector<int32_t>>& haps, int debug);
    // Calls every event again from all reads and trims the phased range to
    // usable heterozygous ends. Requires hc_evts < hc_evte. Above debug
    // level 3 each read and event is printed, above 7 also the events where
    // a read matches neither haplotype.
    void update(const EvtDeque& events, const std::vector<ReadEvtThread>& threads, int debug);
    void trimToHighConf();
    void flip();
    // Reads by their ids.
    void debugPrint(FILE* f, const std::vector<ReadEvtThread>& threads) const;
    // The output block and its per-base BED stretches; its reads are left
    // packed (PhaseBlock::unpackReads). Requires hc_evts < hc_evte. The
    // block's reads are the threads and the quiet reads; without quiet
    // reads the threads are the region's reads in order (their ids unread).
    void generatePhaseBlock(const VariantPhaser::Param& param, const char* chr, const EvtDeque& events,
                            const std::vector<ReadEvtThread>& threads, const std::vector<QuietRead>& quiet,
                            const ReadVariantTracker& tracker, PhaseBlock& pb, std::deque<PhaseRegion>& regions) const;

    int32_t s = 0, e = 0;
    int32_t ext_s = 0, ext_e = 0;
    int32_t hc_evts = 0, hc_evte = 0;
    std::vector<int32_t> haps[2];
    std::vector<uint8_t> evt_flags;
    std::vector<int32_t> read_phase;
    std::vector<uint8_t> read_flags;
    std::vector<double> read_wt;
    std::vector<std::pair<int32_t, int32_t>> evt_depth;
    std::vector<std::pair<double, double>> tot_wt;
    std::vector<std::pair<Evidence, Evidence>> evidence;

private:
    // Mismatch sums of one read over the events [from, to) that are phased
    // and, with skipUnusable, usable; trace prints the events that match
    // neither haplotype.
    void mismatchSums(const EvtDeque& events, const ReadEvtThread& t, uint64_t from, uint64_t to, bool skipUnusable,
                      bool trace, double& m0, double& m1) const;
    // Takes 1 from a haplotype's score at each usable event where the read's
    // base (quality 10 or more) is not that haplotype's.
    void addMismatches(const EvtDeque& events, const ReadEvtThread& t, int32_t* scores) const;
    void applyCall(size_t r, const ReadCall& c);
    void tallyEvidence(const std::vector<ReadEvtThread>& threads);
    void resetReads(size_t R);
    // Calls event i with the debug lines of extension; returns the flags.
    uint8_t callEvent(const EvtDeque& events, size_t i, int32_t& a0, int32_t& a1, bool trace) const;
};

} // namespace PHASER
