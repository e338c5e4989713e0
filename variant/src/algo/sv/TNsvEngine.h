// The TNsv engine of one walker thread: per step it classifies read pairs and
// writes the discordant ones as mate records, turns clipped tumor read ends
// into breakpoint candidates, clusters them per breakpoint, tests each cluster
// against the reads not clipped there and writes the survivors as data
// records (SVRecordKeys.h holds the key texts).
#pragma once

#include "algo/sv/TNsv.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// One clipped read end, and later a cluster of them. clip and anchor point
// into reads' decoded bases, which the read cache keeps during the step.
struct ClipCandidate {
    uint32_t pos = 0;   // 0-based breakpoint: side 0 the first anchored base, side 1 the first clipped position
    const uint8_t* clip = nullptr;
    uint32_t clipLen = 0;
    const uint8_t* anchor = nullptr;
    uint32_t anchorLen = 0;
    int side = 0;       // 0: clip left of the breakpoint ('L'), 1: right ('R')
    uint32_t support = 1;
    uint32_t mapqSum = 0;
    uint32_t matchLen = 0;
    uint32_t secondClipLen = 0;
    std::map<uint32_t, uint32_t> matchHistogram;
    int status = 0;     // 0 free, 1 taken (a cluster: scanned), 2 excluded
    // The read whose clip the candidate (a cluster: its seed) holds: the clip
    // and its junction with the anchor are contiguous in its bases.
    Read* read = nullptr;
};

// What the support scan of one cluster reads.
struct ClipScanSetting {
    uint32_t low = 0, high = 0;   // the key's bounds for the cluster's side
    uint32_t minMutLen = 10;
    int32_t tumorSampleId = -1;
    int32_t synMode = 0;
};

// Tests one cluster against the reads not clipped at its breakpoint: tumor
// reads carrying the junction add support, other matches go into the
// cluster's histogram; with synMode a normal read showing the clip rejects
// it. Changes only the cluster; the reads' bases must be decoded already.
void scanClipSupport(ClipCandidate& cluster, const std::vector<Read*>& otherReads, const ClipScanSetting& setting);

class TNsv::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNsv& stage);
    ~Engine() override;

    // Widens the window by 150 on each side and opens the shard's two files.
    void init() override;
    // One step: mate records and data records of [begin, end).
    void exec(Locus begin, Locus end) override;
    // Closes both files and hands their paths over.
    Algo::Result* done() override;

private:
    struct Sides {
        std::vector<ClipCandidate> side[2];
    };

    void classifyPairs();
    void writeMates();
    void fetchReference();
    // The bases of [from, to) of the shard's contig into out, cut at the
    // contig's end; RuntimeError naming the FASTA when it cannot be read.
    void fetchInto(uint32_t from, uint32_t to, char* out);
    void collectCandidates();
    void collectReadCandidates(Read* r);
    void fileCandidate(ClipCandidate&& c);
    void writeClusters();
    char refAt(int64_t position) const;
    void closeFiles();

    TNsv* stage_;
    const TNsv::OncoSVAlgoParam& param_;
    std::string dataTmpPath, mateTmpPath;
    FILE* dataFile = nullptr;
    FILE* mateFile = nullptr;
    Locus regionBegin = 0, regionEnd = 0, fetchBegin = 0, fetchEnd = 0;

    // Working sets of one step.
    std::vector<Read*> reads_;
    std::vector<uint64_t> depth_;
    std::vector<Read*> pairs_[3][2][2];   // class, tumor, forward
    std::vector<char> ref_;               // [regionBegin - 10, regionEnd + 10)
    std::vector<char> window_;            // scratch of fetchInto
    std::vector<Read*> otherReads_;
    std::map<uint32_t, Sides> breakpoints_;
};
