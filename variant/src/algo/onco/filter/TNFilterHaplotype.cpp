// The haplotype filter: a phased candidate inherits the highest probability
// that other artifact filters gave a candidate of its haplotype nearby in the
// previous learning pass.
#include <algorithm>

#include "algo/onco/filter/TNFilter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// Learning and prediction use separate maps. learn gathers into pending_, merge joins the pending_
// maps of other instances, finishLearning publishes the result as artifacts_, and predict reads
// only artifacts_. Before the first finishLearning call predict therefore has no opinion.
class FilteredHaplotypeTNFilter : public SiteTNFilter {
public:
    // haplotype key -> position -> probability
    using Artifacts = std::map<std::string, std::multimap<int32_t, double>>;

    FilteredHaplotypeTNFilter(const std::map<std::string, std::string>& o, const TNFilterContext& ctx,
                              const std::string& id)
        : SiteTNFilter(id), tumor_(ctx.tumorSample),
          maxDistance_(tnFilterIntOption(o, "max_haplotype_distance", 100))
    {
    }
    TNFilter* clone() const override { return new FilteredHaplotypeTNFilter(*this); }
    // The cast is unchecked, so other must be of this same class. Repeated entries do no harm and
    // the order of merges does not matter, because predict takes a maximum.
    void merge(const TNFilter& other) override
    {
        for (const auto& [key, entries] : static_cast<const FilteredHaplotypeTNFilter&>(other).pending_)
            pending_[key].insert(entries.begin(), entries.end());
    }
    void learn(const VariantGetter& record, const std::vector<double>&, const std::vector<std::vector<double>>&,
               const std::map<TNFilter*, std::vector<double>>& probabilities) override
    {
        const std::string key = haplotypeKey(record);
        if (key.empty())
            return;
        double p = 0;
        for (const auto& [filter, values] : probabilities) {
            // Skipping this filter's own output stops a probability from travelling along the
            // haplotype pass after pass. Names are compared, not pointers, so a clone is
            // recognised too.
            if (filter->errorType() == kWeakEvidence || filter->name() == id_)
                continue;
            for (double v : values)
                p = std::max(p, v);
        }
        // A candidate with no artifact evidence is stored with 0, which predict treats like no
        // entry.
        pending_[key].emplace(record.vc->POS, p);
    }
    void finishLearning() override
    {
        // Replaces the previous pass's findings entirely. The clear is needed because a moved-from
        // map is left in an unspecified state.
        artifacts_ = std::move(pending_);
        pending_.clear();
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        const std::string key = haplotypeKey(record);
        auto it = key.empty() ? artifacts_.end() : artifacts_.find(key);
        if (it == artifacts_.end())
            return {};
        const int64_t pos = record.vc->POS;
        double best = -1;
        // The window includes both ends: position 1000 with distance 100 covers 900 to 1100, and
        // so also the record's own entry. The sums use 64 bits because the distance may be
        // INT32_MAX, and the lower end is clamped before it is narrowed to the key type.
        const auto from = it->second.lower_bound((int32_t)std::max<int64_t>(INT32_MIN, pos - maxDistance_));
        for (auto e = from; e != it->second.end() && e->first <= pos + maxDistance_; ++e)
            best = std::max(best, e->second);
        // Covers both an empty window, where best is still -1, and one that holds only zeros.
        if (!(best > 0))
            return {};
        return NumberList<double>(altCount(record), best);
    }
    void addHeader(VCFHeader& h) const override
    {
        addFilterLine(h, id_, "\"Variant near filtered variant on same haplotype.\"");
    }
    int errorType() const override { return kArtifact; }

private:
    // The tumor's first PGT followed by its first PID; empty when either is missing.
    std::string haplotypeKey(const VariantGetter& record) const
    {
        auto first = [&](FormatKey key) -> std::string {
            const std::vector<std::string>* entry = formatEntry(record, tumor_, key);
            if (!entry || entry->empty() || (*entry)[0] == ".")
                return "";
            return (*entry)[0];
        };
        const std::string pgt = first(FormatKey::PGT), pid = first(FormatKey::PID);
        // Both parts are needed: PGT 0|1 and 1|0 with the same PID are opposite haplotypes and
        // must not share a key.
        return pgt.empty() || pid.empty() ? "" : pgt + pid;
    }

    std::string tumor_;
    int32_t maxDistance_;
    Artifacts artifacts_; // what the last finished learning pass found
    Artifacts pending_;   // what the current pass gathers
};

const OptionSpec kHaplotypeOptions[] = {
    {"max_haplotype_distance", 1, 0,
     "Maximum distance within a haplotype to determine \nartifact probablity (default: 100)",
      OptionArg::kInteger, 0, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};

TemplateTNFilterBuilder<FilteredHaplotypeTNFilter> haplotypeBuilder("haplotype", "Haplotype Filter",
                                                                    kHaplotypeOptions);

} // namespace
