// The "LongReadDedup" stage: one-pass duplicate marking of long reads. Each
// engine fetches the reads of its step with a read-behind and read-ahead
// margin, groups the reads of a range that lags the step by the read-ahead
// (LongReadDedupMark.h: unclipped ends within a tolerance, library, "CB"
// text, skipped sections), flags all but the best read of each group 0x400
// (or drops them with --rmdup) and writes every read through an embedded
// ReadWriterAlgo. Unmapped reads are written unchanged. With --umi_tag the
// groups become UMI families, records get a "UB" tag and cell barcodes can be
// counted into a file, optionally limited to a barcode superlist.
//
//   driver -r ref.fa -i lr.bam --algo LongReadDedup [options] out.bam
//
// Hidden from the algo list. Construction, init and done run on the main
// thread, merge on the output thread, engines on walker threads;
// releaseEngine may run on several walker threads at once (mergeLock).
#pragma once

#include "algo/Algo.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/umi/TagStat.h"
#include "algo/umi/UmiContext.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace variant {
struct bam1_t;
}

class Read;
class OptionTable;
class ReadWriterAlgo;

class LongReadDedup : public Algo {
public:
    class Engine;
    class Result;

    // Reads with these flag-word bits are not grouped: unmapped, secondary,
    // QC-failed, supplementary and the Malformed-Ncigar mark; UMI mode
    // groups unmapped, secondary and supplementary reads too.
    static constexpr uint32_t kGroupMask = 0x20B04;
    static constexpr uint32_t kUmiGroupMask = 0x20200;

    // argv[0] is the algo name, then the options and the output. Throws
    // InvalidArgument for refused command lines, RuntimeError when the
    // superlist cannot be loaded. In help mode prints the usage only.
    LongReadDedup(const AlgoContext& ctx, int argc, char** argv);
    ~LongReadDedup() override;

    // The run-mode check, then the writer's init (header, @PG, output).
    void init() override;
    // Finishes the output, drops the UMI context and writes the counts file
    // (RuntimeError when it cannot be written).
    void done() override;
    // Appends the shard's part of the output.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Adds the engine's consensus statistics and barcode counts (taking its
    // barcode texts over) to the stage's, then deletes it.
    void releaseEngine(Algo::Engine* engine) override;
    bool ignoreNoCoor() const override { return false; }

    int32_t readahead() const { return readahead_; }
    int32_t readbehind() const { return readbehind_; }
    int32_t coordTolerance() const { return coordTolerance_; }
    int32_t coordRange() const { return coordRange_; }
    // How far an engine looks past a step (at least readahead) and before
    // it (at least readbehind): every range sees the candidates one
    // coordinate range around it, whatever readahead is.
    int32_t lookAhead() const;
    int32_t lookBehind() const;

private:
    friend class Engine;

    // The option rows, each storing into the stage or the read writer it embeds.
    void declareOptions(OptionTable& options, ReadWriterAlgo& writer);
    void setUpUmi(const std::string& outputPath);

    std::unique_ptr<ReadWriterAlgo> writer_;
    std::string commandLine_;
    uint32_t fetchMask_ = 0;
    int32_t readbehind_ = 0;
    int32_t readahead_ = 0;
    uint32_t groupMask_ = kGroupMask;
    int32_t rmdup_ = 0;
    bool merge_ = false;
    std::vector<int32_t> libraryOfReadGroup_;
    std::map<std::string, int32_t> libraryIndex_;
    std::vector<std::string> libraryNames_;
    UmiOptions umiOptions_;
    std::unique_ptr<UmiContext> umiContext_;
    int32_t debug_ = 0;
    int32_t cellBarcodeLen_ = 0;
    int32_t umiLen_ = 0;
    int32_t coordTolerance_ = 4;
    int32_t coordRange_ = -1;
    int32_t coordEnd5Only_ = 0;
    std::string cellBarcodeCountsPath_;
    std::string superlistPath_;
    TagStat cellBarcodeCounts_;
    std::mutex mergeLock_;
    TagStat superlist_;
};

class LongReadDedup::Result : public Algo::Result {
public:
    explicit Result(Algo::Result* writerResult) : writerResult(writerResult) {}
    ~Result() override;

    Algo::Result* writerResult;   // owned; taken by merge
};

class LongReadDedup::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, LongReadDedup& stage);
    ~Engine() override;

    // The writer part, then the window [shard begin - lookBehind, shard end
    // + lookAhead).
    void init() override;
    // Fetches the step's reads (timer "fetch") and decides the range that
    // lags the step by readahead (timer "calc").
    void exec(Locus begin, Locus end) override;
    // Writes the unmapped reads unchanged.
    void exec_no_coor() override;
    Algo::Result* done() override;
    // Decides and writes the reads that start in [rangeBegin, rangeEnd).
    void processBlock(Locus rangeBegin, Locus rangeEnd, std::vector<Read*>& reads);
    // Hands one record to the writer part; RuntimeError
    // "<algo>: Failed to write to <part>: <reason>" when it fails.
    void writeRecord(variant::bam1_t* record);

private:
    friend class LongReadDedup;

    // Marks the range's duplicates in duplicate_ (by position in reads); in
    // UMI mode fills newRecords instead and counts cell barcodes. Groups are
    // formed from the reads starting up to one coordinate range before
    // emitStart (not before the shard) and after rangeEnd, so that a range
    // decides its reads as one pass over the shard would.
    void markDuplicates(Locus emitStart, Locus rangeBegin, Locus rangeEnd, const std::vector<Read*>& reads,
                        uint32_t mask, ConsensusQueue& newRecords);
    void toRecord(Read* r);
    // A copy of the current record, queued with r's read group.
    void appendRecord(ConsensusQueue& queue, Read* r);

    LongReadDedup& stage_;
    std::unique_ptr<Algo::Engine> writerEngine_;   // a ReadWriterAlgo::Engine
    std::vector<Read*> reads_;
    std::vector<uint8_t> duplicate_;   // one per read of the step
    std::unique_ptr<UmiContext> umiContext_;
    TagStat cellBarcodeCounts_;
    variant::bam1_t* record_ = nullptr;   // reused for every write
};
