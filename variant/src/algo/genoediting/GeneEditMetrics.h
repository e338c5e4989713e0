// The report tables of one edit target: each metric is fed every candidate
// edit that touches the target window, then writes its files named
// <output>_<target name><suffix> (through MetricsFile, so a failed run
// leaves none that looks complete). MutationFreq also fills the target's
// summary counters, whether or not its own file is written.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/genoediting/GeneEditEvaluator.h"
#include "algo/metrics/MetricsFile.h"

class FAHandle;

using HashSet = std::set<std::string>;

class GERegionMetric {
public:
    // window: the target copy whose end is the window end.
    GERegionMetric(const IntervalList::Target& window, const std::string& output, const std::string& owner)
        : window_(window), output_(output), owner_(owner)
    {
    }
    virtual ~GERegionMetric();

    // One candidate at key position p with its adjusted span set; editReads
    // are the reads counted as edited by it (treated, mock).
    virtual void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info,
                                const HashSet (&editReads)[2]) = 0;
    // Writes and commits the files.
    virtual void done() = 0;

protected:
    std::string path(const std::string& suffix) const { return output_ + "_" + window_.name + suffix; }
    // Opens a report file; RuntimeError naming the path and the system error.
    void openReport(MetricsFile& file, const std::string& suffix) const;
    size_t length() const { return window_.end - window_.start; }

    const IntervalList::Target& window_;
    const std::string& output_;
    const std::string& owner_;
};

class GERegionMetric_Mutations : public GERegionMetric {
public:
    GERegionMetric_Mutations(const IntervalList::Target& window, const std::string& output, const std::string& owner,
                             int32_t debug);
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info,
                        const HashSet (&editReads)[2]) override;
    void done() override;

private:
    MetricsFile mutations_;
    MetricsFile nonRef_;
    int32_t debug_;
};

class GERegionMetric_IndelSize : public GERegionMetric {
public:
    using GERegionMetric::GERegionMetric;
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info,
                        const HashSet (&editReads)[2]) override;
    void done() override;

private:
    std::map<int32_t, HashSet> sizes_;
};

class GERegionMetric_Nucleotide : public GERegionMetric {
public:
    // Fetches the window's reference bases; RuntimeError when that fails.
    GERegionMetric_Nucleotide(const IntervalList::Target& window, const std::string& output,
                              const std::string& owner, const HashSet (&targetReads)[2], bool mock,
                              FAHandle& reference, Locus contigLength);
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info,
                        const HashSet (&editReads)[2]) override;
    void done() override;

private:
    const HashSet (&targetReads_)[2];
    // Per sample and window position: A, C, G, T, deletion.
    std::vector<HashSet> sets_[2];
    std::vector<char> bases_;
    std::vector<uint8_t> codes_;
    bool mock_;
};

class GERegionMetric_MutationFreq : public GERegionMetric {
public:
    GERegionMetric_MutationFreq(const IntervalList::Target& window, const std::string& output,
                                const std::string& owner, const HashSet (&targetReads)[2], RegionSummary& summary,
                                bool mock, bool omit);
    void processVariant(Locus p, const EditVariant& v, const CandidateInfo& info,
                        const HashSet (&editReads)[2]) override;
    void done() override;

private:
    const HashSet (&targetReads_)[2];
    RegionSummary& summary_;
    bool mock_;
    bool omit_;
    // Per sample and window position: substitutions, insertions, deletions, NON_REF.
    std::vector<HashSet> support_[2];
};
