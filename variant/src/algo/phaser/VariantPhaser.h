// The stage "VariantPhaser": read-backed phasing of the heterozygous
// single-base variants of one single-sample VCF. Engines trail the walker
// by process_lag bases, load reads, pileup candidates and admitted VCF
// events window by window, cut the admitted events into regions and phase
// each region into blocks; the output thread joins the blocks that cross
// shard borders by read evidence and writes the VCF again with phased
// genotypes and a PS value, plus optionally a VCF of the phased variants
// and a BED of phased stretches.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/phaser/PhaserRecords.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

class TextFileWriter;
class OptionTable;
class Read;
class VCFCache;

class VariantPhaser : public Algo {
public:
    class Engine;
    class Result;
    using PhaseBlock = PHASER::PhaseBlock;
    using PhaseRegion = PHASER::PhaseRegion;

    struct Param {
        uint32_t read_flag_mask = 0x360704;
        uint32_t read_flag_keep_mask = 0x360204;
        int32_t var_type = 1;  // stored only
        int32_t ploidy = 2;
        double call_conf = 30.0;
        uint32_t process_lag = 10000;
        int32_t max_region_size = 100000000;
        int32_t max_region_vars = 50000000;
        int32_t min_region_link = 1;
        bool trust_input_gt = false;  // stored only
        int32_t prune_factor = 3;
        double prune_ratio = 0.15;
        bool write_unphased = true;
        int32_t min_phase_depth = 0;
        double min_phase_depth_ratio = 0.2;
        double min_phase_relative_ratio = 0.2;
        double max_poor_depth_ratio = 1.0;
        int32_t ignore_del_len = 300;
        std::string out_bed;
        bool output_bed_tag = false;
        int32_t max_depth = 0;  // 0: no limit
        int32_t debug = 0;      // the level of "dbgloc"; 0 is silent
    };

    // The input hets cut into regions with at least two reads over them,
    // and those of them left unphased because fewer than two of those reads
    // have the base qualities to take a phase: phasing starved of weight,
    // not of reads.
    struct ReadQualityTally {
        uint64_t covered = 0;
        uint64_t starved = 0;
        void add(const ReadQualityTally& o)
        {
            covered += o.covered;
            starved += o.starved;
        }
    };

    // A merged stretch of input whose records are not written yet.
    struct UnphasedRegion {
        const char* contig = nullptr;
        uint32_t begin = 0;
        uint32_t end = 0;
    };

    // Parses the options, opens the input VCF and builds the output header.
    // Throws InvalidArgument with the stage name first.
    VariantPhaser(const AlgoContext& ctx, int argc, char** argv);
    ~VariantPhaser() override;

    // Opens the outputs and writes their headers; RuntimeError when the BED
    // cannot be opened.
    void init() override;
    // Writes the open block, the remaining unphased stretches and BED
    // regions, and closes every output.
    void done() override;
    // Joins, writes and releases one shard's blocks and regions.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // "output file size" of the main output.
    void reportStats(RunSummary& summary) override;

    // Joins pb1 onto pb0 when reads link them with confidence call_conf;
    // true with the joined block in pb0. Separates the output stretches
    // whenever both lie on one contig.
    bool mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, bool likelihoodJoin, bool keepLeftOverhang) const;
    // Ends pb0's output stretch where pb1 begins and trims both blocks to it.
    static void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1);
    // After a failed join: pending regions end at head.rs, the shard's
    // regions start at tail.re.
    static void trimRegionsAtBoundary(const PhaseBlock& tail, const PhaseBlock& head,
                                      std::deque<PhaseRegion>& pending, std::deque<PhaseRegion>& shard);

    // The unphased stretches before the block, its records with its phase,
    // its extra lines; drops the stretches it covers.
    void writeOutPhaseBlock(VCFWriter* out, VCFWriter* ext, VCFCache* cache, PhaseBlock& pb);
    // The input records starting in [begin, end), unphased.
    void writeOutUnphasedRegion(VCFWriter* out, VCFCache* cache, const char* contig, Locus begin, Locus end);
    // Commits the finished contig's index on both writers and starts c.
    void switchOutputContig(const char* c);
    // One main-output line: rec rewritten with ps and gt, or unphased when
    // ps is empty.
    void writeOutEventWithPhase(VCFWriter& w, const VcfEvent& rec, const std::string& ps, const std::vector<int>& gt,
                                bool writeUnphased);
    // One extra-output line of a block variant.
    void writeOutSnpWithPhase(VCFWriter& w, const PHASER::SNPEvent& v, const std::string& ps,
                              const std::vector<int>& gt, bool writeUnphased);
    void writeBedRegion(const PhaseRegion& r);

    Param param;
    std::string inputPath;
    std::string outputPath;
    std::string extPath;
    std::unique_ptr<VCFWriter> writer;
    std::unique_ptr<VCFWriter> extWriter;
    std::unique_ptr<VCFCache> inputCache;
    VCFHeader header;
    std::unique_ptr<TextFileWriter> bed;
    std::unique_ptr<PhaseBlock> currTailBlock;
    std::string currentContig;
    std::deque<UnphasedRegion> unphasedRegions;
    std::deque<PhaseRegion> phaseRegions;
    std::string commandLine;
    ReadQualityTally readQuality;  // of the merged shards

private:
    void declareOptions(OptionTable& options);
    void requireSampleInReads(const AlgoContext& ctx) const;
    // Writes the open block of merge's order (the contig switch and the
    // invariants of the unphased queue first) and clears it.
    void writeTailBlock();
    // Releases BED regions no later shard can change.
    void releaseBedRegions(const Shard& shard);
    // Writes r, when its flags are written at all, cut to the merged
    // intervals of the run: one line per piece inside them.
    void writeBedRegionInIntervals(const PhaseRegion& r);
    void writeLine(VCFWriter& w, const std::string& line, uint32_t start, uint32_t end);
    [[noreturn]] void bedWriteFailed();
    // Once per run: when at least half the covered hets stay unphased for
    // lack of weight, the run says so.
    void warnAboutBaseQualities() const;

    // The run's intervals per contig, merged; empty for the whole genome.
    std::map<std::string, std::vector<Interval>> bedIntervals_;
    std::string line_;  // scratch of the line writers
    std::vector<std::string> keys_, values_;
    std::vector<const VcfEvent*> records_;
};

class VariantPhaser::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::unique_ptr<PhaseBlock> headBlock;  // joins the previous shard's tail
    std::unique_ptr<PhaseBlock> tailBlock;  // joins the next shard's head
    std::deque<PhaseBlock> blocks;          // the finished blocks between
    std::deque<PhaseRegion> regions;        // every BED stretch of the shard
    ReadQualityTally readQuality;
};

class VariantPhaser::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VariantPhaser& stage);
    ~Engine() override;

    // Seeks the VCF clone, widens the window by process_lag and resets the tracker.
    void init() override;
    // Loads the windows process_lag behind [a, b), cuts the complete regions
    // and advances the tracker.
    void exec(Locus a, Locus b) override;
    // Flushes the pending events and hands over the shard's blocks.
    Algo::Result* done() override;

    // Loads the reads, pileup candidates and admitted VCF events of [s, e).
    void execLoci(Locus s, Locus e);
    void processRegions(bool final);
    // Cuts the next region off pendingEvents; false when none is ready.
    bool nextRegion(bool final, std::vector<PHASER::SNPEvent>& events, Locus& start, Locus& end);
    void runRegion(const std::vector<PHASER::SNPEvent>& events, Locus start, Locus end);
    // Phases one region into blocks and their regions.
    void execRegionByClustering(const std::vector<PHASER::SNPEvent>& events, Locus start, Locus end);

    const Param* param;
    std::unique_ptr<VCFCache> vcfcache;
    Locus vcfcache_start = 0;
    std::deque<PHASER::PendingVcfEvent> pendingEvents;
    std::deque<PhaseBlock> blocks;
    std::deque<std::deque<PhaseRegion>> blockRegions;
    PHASER::ReadVariantTracker readVariantTracker;
    ReadQualityTally readQuality;  // of the shard
    // The covered hets of the region being phased whose reads are too weak
    // to phase them; checked against its block.
    std::vector<uint32_t> weakEvents;

private:
    // Pileup candidates of [s, e) in position order.
    void pileup(Locus s, Locus e, std::vector<PHASER::SNPEvent>& out);
    // Admits the VCF records starting in [s, e) and in the shard.
    void admitRecords(Locus s, Locus e, std::vector<PHASER::SNPEvent>& out);
    // Holds the reads of [s, e) first fetched now and adds to every fetched
    // read its bases at the events tracked in [s, e) (in stepLoci_).
    void holdReads(Locus s, Locus e);
    // Drops the held reads before the tracker's start.
    void releaseHeldReads();

    const VariantPhaser* stage_;  // its input path and sample name, for errors
    Locus W0_ = 0, W1_ = 0;  // the widened window of the shard
    std::vector<Read*> reads_;
    std::vector<char> ref_;
    std::vector<int32_t> span_, qdepth_, mismatch_, deletion_;
    std::vector<std::array<int32_t, 5>> counts_;
    std::vector<const VcfEvent*> records_;
    // The reads regions may still phase, in cache order; heldBase_ counts
    // those released before the first.
    std::deque<PHASER::HeldRead> held_;
    uint64_t heldBase_ = 0;
    Locus heldFrom_ = 0;  // reads starting before it are held already
    // The last step's reads with their held index, and this step's.
    std::vector<std::pair<const Read*, uint64_t>> prevHeld_, stepHeld_;
    std::vector<uint32_t> stepLoci_;
    std::vector<std::pair<uint8_t, uint8_t>> stepBases_;
    PHASER::Stretches stretches_;
};
