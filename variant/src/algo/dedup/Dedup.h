// The "Dedup" stage, second pass of duplicate marking: it walks the
// coordinate-sorted reads with the score files of the first pass
// (LocusCollector.h) and writes every read once, flagged 0x400 when it is a
// duplicate or left out with --rmdup, and the duplicate metrics
// (DedupMetrics.h). Its functions:
//   dedup (default)     duplicates found window by window (DedupImpl::markDup)
//   fixmate             mate fields corrected from the score files, nothing marked
//   score_info          runs the first pass itself through an embedded
//                       LocusCollector and writes its score file
//   read-name mode      (--dup_read_name) the listed reads are the duplicates
// With --output_dup_read_name the output receives the duplicates' names (one
// per line, or an LMDB set for ".db") instead of reads; --merge adds up the
// partial metrics files of sharded runs. When the score file carries UMI
// options, the duplicate groups are split into UMI families, every family
// member tagged "MI": without a consensus model each keeps its best
// template; with the models LocusCollector --consensus stored there, each
// family of at least umi_min_reads gives a consensus record or pair. The
// other members are flagged (or left out with --rmdup).
//
//   driver -r ref.fa -i in.bam --algo Dedup --score_info score.txt.gz
//          [--metrics m.txt] [--rmdup] out.bam
//
// The stage is not a ReadWriterAlgo: it embeds one built from its output
// options and drives its init, merge and done; engines write through an
// embedded ReadWriterAlgo::Engine. Construction, init and done run on the
// main thread, merge on the output thread, engines on walker threads;
// releaseEngine touches only the UMI statistics and barcode counts, under a
// lock. Errors throw InvalidArgument or
// RuntimeError, most with the algo name first.
#pragma once

#include "algo/Algo.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/DedupMetrics.h"
#include "algo/dedup/LocusCollector.h"
#include "algo/dedup/MateFix.h"
#include "algo/dedup/MateInfoByVcf.h"
#include "algo/umi/TagStat.h"
#include "algo/umi/UmiContext.h"
#include "algo/demo/LocusStat.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace variant {
struct bam1_t;
}

class BAMRead;
class FAHandle;
class OptionTable;
class PendingOutput;
class ReadCache;
class ReadFilter;
class ReadWriterAlgo;
class StringMdbSet;
class UmiContext;
class VCFCache;
class VCFHeader;

class Dedup : public Algo {
public:
    class Engine;
    class Result;

    enum Function : int32_t { SCORE_INFO = 0, DEDUP = 1, FIXMATE = 2, READ_NAME = 3 };

    // Reads with these flag-word bits are not keyed: unmapped, secondary,
    // QC-failed, supplementary and the Malformed-Ncigar mark; with fixmate
    // unmapped and QC-failed reads take part.
    static constexpr uint32_t kDetectMask = 0x20B04;
    static constexpr uint32_t kFixmateDetectMask = 0x20900;

    // argv[0] is the algo name, then the options and the output (several
    // partial metrics files after it with --merge). In help mode prints the
    // usage and parses nothing; in the non-traversal mode with --merge the
    // partial files are read here.
    Dedup(const AlgoContext& ctx, int argc, char** argv);
    ~Dedup() override;

    // Initialises the embedded stage, opens the name output and builds the
    // name-list filter.
    void init() override;
    // Finishes the outputs, prints the report and writes the metrics.
    void done() override;
    // Adds the shard's counters and appends its part of the output.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void releaseEngine(Algo::Engine* engine) override;
    // The embedded LocusCollector's answer in score_info; false otherwise.
    bool ignoreNoCoor() const override;
    // Adds the partial metrics files to the counters (paths in order).
    virtual void mergePartialMetrics(int count, char** paths);

    int32_t function() const { return function_; }
    const DedupMetrics& metrics() const { return metrics_; }

private:
    friend class Engine;

    // The option rows, each storing into the stage, the first pass's
    // settings or the read writer the marking pass may embed.
    void declareOptions(OptionTable& options, ReadWriterAlgo& writer);
    // Construction steps after the options, for dedup, fixmate and read-name
    // mode; writer is kept when the pass writes reads.
    void setUpMarking(const std::vector<std::string>& outputs, std::unique_ptr<ReadWriterAlgo> writer);
    // Declares the marking pass's files other than the read output.
    void declareMarkingFiles(const std::vector<std::string>& outputs) const;
    // The score file header's lines: provenance for @PG, UMI and RNA options.
    void applyScoreHeader();
    void setUpLargeSpan(int32_t maxReadSpan);
    // UMI mode: the stage-level context, with the header's consensus models
    // in consensus mode.
    void setUpUmi(const std::vector<std::string>& outputs, const VCFHeader& header, bool consensus);
    void openNameOutput();
    void appendNamePart(const std::string& part);
    void finishNameOutput();

    int32_t function_ = DEDUP;
    int32_t rmdup_ = 0;
    int32_t fixmate_ = 0;
    int32_t fixisize_ = 0;
    int32_t opticalDist_ = 100;
    bool opticalHistogram_ = false;
    bool merge_ = false;
    int32_t debug_ = 0;
    int32_t stepSize_ = -1;
    uint32_t detectMask_ = kDetectMask;
    std::string fun_ = "dedup";

    DedupImpl impl_;
    std::unique_ptr<DedupImpl> engineImpl_;   // after the score header, for the engines

    std::vector<int32_t> rgToLib_;
    std::map<std::string, int32_t> libraryIndex_;
    DedupMetrics metrics_;
    std::vector<Histogram> histograms_;
    bool haveHistograms_ = false;
    std::string metricsPath_;

    std::vector<std::string> scorePaths_;
    std::vector<std::unique_ptr<VCFCache>> scoreFiles_;

    std::unique_ptr<ReadWriterAlgo> writer_;
    std::unique_ptr<LocusCollector> collector_;
    bool outputDupNames_ = false;
    std::string dupNamePath_;
    std::unique_ptr<PendingOutput> dupNamePending_;
    FILE* dupNameText_ = nullptr;
    std::unique_ptr<StringMdbSet> dupNameDb_;

    std::vector<std::string> nameLists_;
    std::unique_ptr<ReadFilter> nameFilter_;

    int32_t maxReadSpan_ = 0;
    std::unique_ptr<FAHandle> spanReference_;
    std::unique_ptr<ReadCache> spanReads_;

    // UMI mode: the stage-level context (engines work on copies), and the
    // lock under which released engines add their statistics.
    std::unique_ptr<UmiContext> umi_;
    std::mutex umiMutex_;
    int32_t cellBarcodeLen_ = 0;
    int32_t umiLen_ = 0;
    std::string cellBarcodeCountsPath_;
    std::string cellBarcodeSuperlistPath_;
    TagStat cellBarcodeCounts_;   // added up from the engines
    TagStat superlist_;
    // First-pass options by name (alphabetical) with their values, and the
    // pass-1-only option names in command-line order.
    std::map<std::string, std::string> firstPassOptions_;
    std::vector<std::string> passOneOnly_;
    // What score_info mode builds its LocusCollector from; the pass-1-only
    // options' effects on it, in command-line order.
    LocusCollector::Settings firstPass_;
    std::vector<std::function<void()>> passOneEffects_;
    std::string commandLine_;
};

class Dedup::Result : public Algo::Result {
public:
    Result(Algo::Result* writerResult, Algo::Result* collectorResult, const std::vector<DedupCounter>& counters,
           const std::vector<Histogram>& histograms, const std::string& partPath);
    ~Result() override;

    Algo::Result* writerResult;      // owned; taken by merge
    Algo::Result* collectorResult;   // owned; taken by merge
    std::vector<DedupCounter> counters;
    std::vector<Histogram> histograms;
    std::string partPath;            // the shard's name list, or empty
};

class Dedup::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, Dedup& stage);
    ~Engine() override;

    // Declares the window [shard begin - readbehind, shard end + readahead]
    // and resets the shard's counters and score readers.
    void init() override;
    // One walker step: the window that lags readahead behind the fetched
    // reads is processed (with a step size, steps accumulate first).
    void exec(Locus begin, Locus end) override;
    // Counts and writes a batch of unmapped reads.
    void exec_no_coor() override;
    Algo::Result* done() override;
    // The reads of [a, b) by the stage's function.
    virtual void processWindow(Locus a, Locus b, std::vector<Read*>& reads);
    // Writes one record through the writer part; throws RuntimeError
    // "<algo>: Failed to write to <part>: <reason>".
    void emitRecord(variant::bam1_t* record);

private:
    friend class Dedup;

    void dedupWindow(Locus a, Locus b, std::vector<Read*>& reads);
    void fixMateWindow(Locus a, Locus b, std::vector<Read*>& reads);
    void nameListWindow(Locus a, Locus b, std::vector<Read*>& reads);
    // Adds the far mates of large-span pairs to reads from the span cache.
    void fetchLargeSpan(Locus g, Locus f, std::vector<Read*>& reads);
    Read* findLargeSpanMate(const Read& r) const;
    // Whether one of the name filters drops the read.
    bool listed(Read* r) const;
    // r into the reused record.
    void toRecord(Read* r);
    // The mate correction of r applied to a record made from it, and counted
    // in its library's row (once per read when counted is given).
    void applyMateFix(Read* r, variant::bam1_t* record, std::set<const Read*>* counted = nullptr);
    // UMI mode: the records made from reads with a mate correction (member
    // copies, kept and passed-through reads) take it, each read's errors
    // counted once.
    void fixMadeRecords(ConsensusQueue& made);
    // Appends the names to the shard's part file, opened on first use.
    void writeNames(const std::set<std::string>& names);
    // UMI mode: the reference around the window's reads for the consensus.
    void fetchUmiReference(const std::vector<Read*>& reads);
    // UMI mode: the records the consensus made (its members flagged where
    // they are duplicates, and the reads passed through), in coordinate
    // order; takes the records.
    void writeUmiWindow(ConsensusQueue& made);

    Dedup& stage_;
    const DedupImpl& impl_;
    std::unique_ptr<Algo::Engine> writer_;       // a ReadWriterAlgo::Engine
    std::unique_ptr<Algo::Engine> collector_;    // a LocusCollector::Engine
    std::vector<DedupCounter> counters_;
    std::vector<Histogram> histograms_;
    std::vector<Read*> reads_;
    DupSet dups_;
    FixMap fixMap_;
    MateInfoByVcf mateInfo_;
    std::vector<std::unique_ptr<VCFCache>> scoreFiles_;
    std::vector<std::unique_ptr<ReadFilter>> nameFilters_;
    std::unique_ptr<FAHandle> spanReference_;
    std::unique_ptr<ReadCache> spanReads_;
    std::multimap<std::string, std::unique_ptr<BAMRead>> spanCopies_;
    int64_t accBegin_ = -1;
    std::string partPath_;
    FILE* part_ = nullptr;
    variant::bam1_t* record_ = nullptr;   // reused for every write
    std::unique_ptr<UmiContext> umi_;     // UMI mode: a copy of the stage's
    DeferredMembers deferred_;            // UMI mode: the window's member copies to make
    TagStat cellBarcodeCounts_;
};
