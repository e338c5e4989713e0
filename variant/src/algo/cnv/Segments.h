// Copy-number segmentation: one signal value per target (a log2 copy ratio,
// or a minor allele fraction) split per contig into segments of one level by
// circular binary segmentation with permutation tests, then called gain, loss
// or neutral and written to (or read from) the segment file.
//
// The permutation draws come from the process-wide MTRandom and the stopping
// rows from the process-wide boundary table, both shared without a lock: at
// most one object is prepared or segmented at a time in a process.
#pragma once

#include "readdata/reference/IntervalList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Segments;
struct SegmentRecord;

// The test settings that every piece copies from its owner.
struct SegmentSettings {
    int32_t minWidth = 2;
    double alpha = 0.01;
    int32_t nperm = 10000;
    std::string method = "hybrid";   // any other text: the brute-force test
    int32_t kmax = 25;
    int32_t nmin = 200;
    double eta = 0.05;
    double trim = 0.025;
    double undoPrune = 0.05;
    int32_t undoSD = 3;
    int32_t debug = 0;  // non-zero reports the steps; 2 also the permutation tests
};

// A target range [begin, end) of one contig of the owner's signal, with its
// own copy of the values (which the test centres in place).
class SegmentPiece : public SegmentSettings {
public:
    // Over the range, values copied from the owner's signal.
    SegmentPiece(const Segments* owner, const std::string& contig, int32_t begin, int32_t end);
    // An arc of piece: its settings, the given values.
    SegmentPiece(const SegmentPiece& piece, int32_t begin, int32_t end, std::vector<double> values);
    SegmentPiece(const SegmentPiece&) = default;
    SegmentPiece& operator=(const SegmentPiece&) = delete;
    virtual ~SegmentPiece() = default;

    // Keeps the first values when the piece only shrinks at its end; copies
    // the owner's signal over the new range otherwise.
    void setRange(int32_t newBegin, int32_t newEnd);
    // InvalidArgument outside [begin, end) or without values.
    double valueAt(int32_t index) const;

    std::string contig;
    const Segments* owner;
    int32_t begin;
    int32_t end;
    int32_t count;
    double statistic = -1;
    double totalSS = 0;
    std::vector<double> values;
    double mean = 0;
    double rangeSum = 0;
    double levelMedian = 0;
    bool hybrid = false;
    double delta = 0;
    int32_t ngrid = 100;
    double tol = 1e-6;
    int32_t call = 0;
};

class Segments : public SegmentSettings {
public:
    using Targets = std::vector<const IntervalList::Target*>;

    // values (one per target; may be null, then the caller fills signal before
    // prepare) stay the caller's, and so do the target records.
    Segments(const Targets& targets, const double* values);
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;
    virtual ~Segments();

    // undoSDValue is truncated toward zero.
    void setParameters(int32_t minWidth, int32_t nperm, int32_t kmax, int32_t nmin, const std::string& undoSplits,
                       double alpha, double eta, double trim, double undoPrune, double undoSDValue);
    // Optional log2 transform (non-positive values drop their targets),
    // contig runs, optional outlier smoothing, the trimmed SD, the boundary
    // table.
    void prepare(bool smooth, bool log2);
    // Fills segments (appends: once per object). Contigs are tested in name
    // order, reported in target order.
    void segment();
    // Sets every segment's call: -1 loss, 0 neutral, +1 gain.
    void callSegments(double outlierCutoff, double neutralThreshold);
    // Joins each run of neighbouring neutral segments of one contig; the
    // joined segment keeps its first part's mean.
    void mergeNeutralSegments();
    // One piece per record over its site range of the signal (empty without
    // sites), replacing segments.
    void rebuildFromRecords(const std::vector<SegmentRecord>& records);
    // The segment file; contigs in the given (reference) order, others not
    // written. RuntimeError when the file cannot be written.
    void write(const std::string& path, const std::string& sample, const std::vector<std::string>& contigs) const;

    // Trimmed standard deviation of the first differences of the whole
    // signal; a negative x means trim.
    double trimmedSD(double x) const;
    void smoothOutliers();
    // The undo steps on one run's segments (in position order).
    void pruneSegments(std::vector<std::unique_ptr<SegmentPiece>>& run) const;
    void sdUndoSegments(std::vector<std::unique_ptr<SegmentPiece>>& run) const;

    int32_t count;
    Targets targets;
    const double* sourceValues;
    std::vector<double> signal;
    std::string tag = "CNV";
    double trimmedSd = 0;
    std::string undoSplits;
    int32_t outlierSDScale = 4;
    int32_t smoothSDScale = 2;
    int32_t smoothRegion = 10;
    std::vector<std::unique_ptr<SegmentPiece>> segments;
    std::vector<std::pair<std::string, int32_t>> contigRuns;
    // The boundary table of this object's nperm, alpha and eta (set by prepare).
    const std::vector<int32_t>* boundary = nullptr;

private:
    void log2Transform();
};

// The segments of sample in the segment file at path, over targets (which
// the file's lines must follow one range after the other) and values (may be
// null), read through the one text-table reader for owner (a stage's name).
// InvalidArgument naming the file when it cannot be opened, RuntimeError for
// a read error, a malformed line (naming the file and line), another sample
// or a locus mismatch.
std::unique_ptr<Segments> loadSegments(const std::string& sample, const std::string& path,
                                       const Segments::Targets& targets, const double* values,
                                       const std::string& owner);
// The same from the file's text (whole lines of any length); source names
// it in messages.
std::unique_ptr<Segments> parseSegments(const std::string& sample, std::string_view text,
                                        const Segments::Targets& targets, const double* values,
                                        const std::string& source = "");
