// The accumulator of one read metric (ReadMetrics) and its maker
// (ReadMetricsFactory). The read-metrics framework (ReadMetricsAlgo) makes one
// accumulator per factory and shard, feeds it every read of the shard once,
// merges the shards' accumulators in shard order and writes their tables.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <string>
#include <vector>

class Read;

class ReadMetrics {
public:
    virtual ~ReadMetrics();

    // Takes one read into the counts. Byte i of refBases is the reference
    // base at refStart + i of the read's contig (NUL past the contig end and
    // for unmapped reads without coordinates).
    virtual void handleRead(Read* read, const std::string& refBases, Locus refStart) = 0;
    // The same with the read's overlapping mate, or null; by default the
    // mate is ignored and handleRead runs.
    virtual void handleReadPair(Read* read, Read* mate, const std::string& refBases, Locus refStart);
    // Adds the counts of another accumulator of the same class; another
    // class throws std::bad_cast.
    virtual void merge(const ReadMetrics& other) = 0;
    // Back to the empty state.
    virtual void reset() = 0;
    // Derives the summary values from the counts; called once, before the
    // tables are produced.
    virtual void finalize() {}
    // The number of output tables.
    virtual int nType() const = 0;
    // Replaces titles with one title line per table (no line ends).
    virtual void getTitles(std::vector<std::string>& titles) const = 0;
    // Replaces lines with one list of row lines per table (no line ends).
    virtual void getTextOutputs(std::vector<std::vector<std::string>>& lines) const = 0;
    // The number of reads the accumulator accepted.
    virtual int64_t count() const = 0;
};

// Holds the settings of one accumulator kind, which the accumulators it
// makes may point to: a factory outlives every accumulator it made.
class ReadMetricsFactory {
public:
    virtual ~ReadMetricsFactory();
    // A new, empty accumulator owned by the caller.
    virtual ReadMetrics* create() const = 0;
};

// The factory of an accumulator class built from a pointer to settings the
// factory keeps.
template <class Metric, class Settings>
class SettingsMetricsFactory : public ReadMetricsFactory {
public:
    explicit SettingsMetricsFactory(const Settings& settings) : settings_(settings) {}
    ReadMetrics* create() const override { return new Metric(&settings_); }
    const Settings& settings() const { return settings_; }

private:
    Settings settings_;
};
