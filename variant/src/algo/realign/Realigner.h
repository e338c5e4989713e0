// The "Realigner" stage: realigns reads around insertions and deletions and
// writes every read, realigned or not, to one coordinate-sorted BAM with its
// index. Each engine walks its shard widened by max_isize_for_matefix + 500
// bases on both sides, creates targets where reads carry indels or known
// indels lie, realigns the reads of every target of at most 500 bases
// against consensus sequences, and lets every read go through a mate fixer
// that keeps the output sorted and the mate fields of moved pairs right.
// Only reads that start inside the shard are written.
//
//   driver -r ref.fa -i in.bam --algo Realigner [-k known.vcf.gz]...
//          [--interval_list targets.bed] [--bam_compression N] out.bam
//
// The stage is built on the main thread and only read afterwards; engines
// run on walker threads. Construction failures throw InvalidArgument or
// RuntimeError with the algo name first.
#pragma once

#include "algo/ReadWriterAlgo.h"
#include "algo/realign/RealignMateFixer.h"
#include "algo/realign/RealignTargets.h"
#include "readdata/reference/Interval.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class AlignedRead;
class Read;
class VCFCache;

class Realigner : public ReadWriterAlgo {
public:
    class Engine;

    // Reads with any of these flag-word bits take no part in target creation.
    static constexpr uint32_t kTargetReadFlagMask = 0x3F0704;
    // Reads with any of these bits are passed through a target unchanged.
    static constexpr uint32_t kCleanReadFlagMask = 0x3B0304;

    // argv[0] is the algo name, then the options and the output path. In
    // help mode prints the usage and parses nothing.
    Realigner(const AlgoContext& ctx, int argc, char** argv);
    ~Realigner() override;

    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::vector<std::string> knownSitesPaths;
    std::vector<VCFCache*> knownSites;   // owned; engines use copies
    int32_t chunkSize = 10000;
    bool hasIntervalList = false;
    std::map<std::string, std::vector<Interval>> intervalTargets;
    bool allReadGroupsIonLike = false;
    bool anyReadGroupIonLike = false;
    int32_t maxIsizeForMatefix = 3000;
    uint32_t debugMask = 0;              // "dbglevel"

private:
    void loadIntervalList(const std::string& path);
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, Realigner& stage);
    ~Engine() override;

    // Widens the window, resets the targets, the last read and the mate fixer.
    void init() override;
    // One step: targets for the new range, reads emitted up to the targets'
    // anchors, closed targets realigned; the shard's last step (which runs
    // to the widened end) emits and writes everything.
    void exec(Locus begin, Locus end) override;

private:
    void emitUpTo(Locus u);
    void handOn(Read* read);
    void realignTarget(const TargetEvent& target);
    bool passesThrough(const Read& read) const;
    void outputCleanedReads(const std::vector<Read*>& toClean, const std::vector<Read*>& notToClean,
                            const std::unordered_map<Read*, AlignedRead*>& realigned);
    void locateLastRead();
    void writeRecord(variant::bam1_t* record);

    Realigner& realigner_;
    RealignMateFixer mateFixer_;
    RealignTargetFinder targetFinder_;
    Locus targetsDoneTo_ = 0;
    std::vector<TargetEvent> pending_;
    std::vector<std::unique_ptr<VCFCache>> known_;
    Read* lastRead_ = nullptr;
    std::vector<Read*> list_;    // the step's reads in cache order
    size_t cursor_ = 0;          // first entry after the last read
};
