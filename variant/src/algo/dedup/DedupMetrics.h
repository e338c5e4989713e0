// The duplicate metrics of the marking pass: per-library counters
// (DedupCounter, DedupImpl.h) reported on standard error at the end of a run
// and written as a table with an estimate of each library's size, or, in a
// sharded run, as a partial file that a later merge run adds up.
//
// Partial file: "#MirovaneCommandLine: ..." first, one "#LIBRARY <name>"
// line per library in index order, then "<library index> <counter name>
// <value>" for every counter that is not 0.
#pragma once

#include "algo/dedup/DedupImpl.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct Histogram;

struct DedupMetrics {
    std::vector<DedupCounter> counters;   // one row per library
    std::vector<std::string> libraries;   // names by library index; "" when unnamed
    int32_t partialFiles = 0;             // partial files added so far
};

// Adds from's rows into into's, row by row; into grows to from's length.
void addCounterRows(std::vector<DedupCounter>& into, const std::vector<DedupCounter>& from);

// The library size solving c / x = 1 - exp(-n / x) for n pairs that can be
// duplicates of one another and c distinct pairs among them, as Picard
// estimates it (libraryComplexityEstimate: its bisection, truncated): 0 when
// max(c, 0) >= n (nothing to estimate), -1 when c <= 0 or when the bracket
// [c / n, -1 / ln(c / n)] fails in double precision (ratios below about
// 1/745; "range (%f, %f) doesn't bracket a root for c = %f\n" goes to
// standard error).
int64_t estimateLibrarySize(int64_t n, int64_t c);

// The end-of-run report: per library its name, its counters that are not 0,
// and with histograms (one per library, or null) the optical-duplicate
// summary; withHistogram adds the histogram's bins.
void printDedupReport(FILE* out, const DedupMetrics& metrics, const std::vector<Histogram>* histograms,
                      bool withHistogram);

// The text of the metrics file: the partial form when partial, else the
// table (QCFAIL_READS only when some library has QC-failed reads; the
// histogram of expected unique pairs for a single library with an estimate).
std::string formatDedupMetrics(const DedupMetrics& metrics, bool partial, const std::string& commandLine);

// Writes formatDedupMetrics to path, committed only when complete. Throws
// RuntimeError "Failed to open file <path> for write, <reason>" or
// "Dedup: Failed to close file ...".
void writeDedupMetrics(const DedupMetrics& metrics, const std::string& path, int runMode,
                       const std::string& commandLine);

// Adds one partial file's text (path for messages) into metrics. The first
// file's "#LIBRARY" list becomes metrics.libraries; every later file must
// carry the same list ("Dedup: cannot merge file <path>", as for an unknown
// counter name), and each counter line must name a library of the list with
// a decimal value ("Dedup: cannot read file <path>"). Throws InvalidArgument;
// on failure metrics may hold part of the file.
void addPartialMetrics(DedupMetrics& metrics, const std::string& path, std::string_view text);

// Reads the partial files in order into metrics; a file that cannot be read
// throws InvalidArgument "Dedup: cannot open file <path>, <reason>".
void mergePartialMetricsFiles(DedupMetrics& metrics, const std::vector<std::string>& paths);
