// The report tables of one edit target: each metric is fed every candidate
// edit that touches the target window, then writes its files named
// <output>_<target name><suffix> (through TextFileWriter, so a failed run
// leaves none that looks complete). MutationFreq also fills the target's
// summary counters, whether or not its own file is written.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/genoediting/GeneEditEvaluator.h"
#include "readdata/io/TextFileWriter.h"

class FAHandle;

namespace variant {

using HashSet = std::set<std::string>;

// Read-name hashes as 30-bit keys in the order of their texts, sorted.
using HashKeys = std::vector<uint32_t>;
// The key of a hash of readNameHash.
uint32_t hashKey(const std::string& hash);
// Sorts keys and drops repeats.
void sortKeys(HashKeys& keys);

// The reads a metric counts as edited by one candidate, per sample: none
// (filtered candidates), its supporting reads, or the target's other reads
// (known only once the target's reads all passed). supporting always holds
// the candidate's supporting reads.
struct EditReads {
    enum Kind { NONE, SUPPORTING, OTHERS };
    Kind kind = NONE;
    const HashKeys* supporting[2] = {nullptr, nullptr};
};

// A set of target reads: the listed keys, and with others set, every read of
// the target outside the keys of kept. Per-position sets stay small while
// the target's reads are still coming.
struct KeySet {
    HashKeys listed;
    bool others = false;
    HashKeys kept;

    void add(const EditReads& edit, int sample);
    // Adds the other set (its kept keys sorted); normalize before sizes.
    void add(const KeySet& other);
    void normalize() { sortKeys(listed); }
    // Sizes against the target's reads (both normalised).
    size_t size(const HashKeys& target) const;
    // |target - this|.
    size_t outside(const HashKeys& target) const;
};

class GERegionMetric {
public:
    // window: the target copy whose end is the window end.
    GERegionMetric(const IntervalList::Target& window, const std::string& output, const std::string& owner)
        : window_(window), output_(output), owner_(owner)
    {
    }
    virtual ~GERegionMetric();

    // One candidate at key position p with its adjusted span set, in
    // position order; edit names the reads counted as edited by it.
    virtual void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit) = 0;
    // Writes and commits the files; targetReads (treated, mock) are the
    // sorted keys of the reads whose clips touch the window.
    virtual void done(const HashKeys (&targetReads)[2]) = 0;

protected:
    std::string path(const std::string& suffix) const { return output_ + "_" + window_.name + suffix; }
    // Opens a report file; RuntimeError naming the path and the system error.
    void openReport(TextFileWriter& file, const std::string& suffix) const;
    size_t length() const { return window_.end - window_.start; }

    const IntervalList::Target& window_;
    const std::string& output_;
    const std::string& owner_;
};

class GERegionMetric_Mutations : public GERegionMetric {
public:
    GERegionMetric_Mutations(const IntervalList::Target& window, const std::string& output, const std::string& owner,
                             int32_t debug);
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit) override;
    void done(const HashKeys (&targetReads)[2]) override;

private:
    TextFileWriter mutations_;
    TextFileWriter nonRef_;
    int32_t debug_;
};

class GERegionMetric_IndelSize : public GERegionMetric {
public:
    using GERegionMetric::GERegionMetric;
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit) override;
    void done(const HashKeys (&targetReads)[2]) override;

private:
    std::map<int32_t, KeySet> sizes_;
};

class GERegionMetric_Nucleotide : public GERegionMetric {
public:
    // Fetches the window's reference bases; RuntimeError when that fails.
    GERegionMetric_Nucleotide(const IntervalList::Target& window, const std::string& output,
                              const std::string& owner, bool mock, FAHandle& reference, Locus contigLength);
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit) override;
    void done(const HashKeys (&targetReads)[2]) override;

private:
    // Per touched window offset and sample: key << 3 | column (A, C, G, T,
    // deletion), unsorted until done.
    std::map<uint32_t, std::array<std::vector<uint64_t>, 2>> sets_;
    std::vector<char> bases_;
    bool mock_;
};

class GERegionMetric_MutationFreq : public GERegionMetric {
public:
    GERegionMetric_MutationFreq(const IntervalList::Target& window, const std::string& output,
                                const std::string& owner, RegionSummary& summary, bool mock, bool omit);
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit) override;
    void done(const HashKeys (&targetReads)[2]) override;

private:
    RegionSummary& summary_;
    bool mock_;
    bool omit_;
    // Per touched window offset, sample and column: substitutions,
    // insertions, deletions, NON_REF.
    std::map<uint32_t, std::array<std::array<KeySet, 4>, 2>> support_;
};

// One target measured while the walker passes it: candidates come in
// position order as they are tested, read hashes as their reads are loaded,
// so that neither stays in memory until the target's end.
class GETargetMeasure {
public:
    // window: the target with end + 1. Opens the report files.
    GETargetMeasure(const IntervalList::Target& window, const std::string& output, const std::string& owner,
                    const GeneEditEvaluator::Param& param, bool mock, FAHandle& reference, Locus contigLength);

    const IntervalList::Target& window() const { return window_; }
    void addRead(int32_t sample, const std::string& hash);
    void addCandidate(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit);
    // The distinct reads so far per sample.
    size_t readCount(int32_t sample);
    // Writes and commits the tables; the summary row.
    RegionSummary finish();

    // Candidates before it and reads touching the window before it are in.
    Locus fedTo = 0;

private:
    IntervalList::Target window_;
    RegionSummary summary_;
    HashKeys reads_[2];
    size_t sortedReads_[2] = {0, 0};
    std::vector<std::unique_ptr<GERegionMetric>> metrics_;
};

} // namespace variant
