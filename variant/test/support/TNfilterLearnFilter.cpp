// A test-only TN filter ("_learn") that learns across the TNfilter passes,
// so that the pass machinery is tested before the learning filters exist.
// It counts the records its clones learn from; finishLearning keeps the count
// and the number of passes finished. Its probability for every ALT allele is
// 0.1 per finished pass, plus 0.05 once a finished pass had learned records:
// 0 in pass 1, 0.15 in pass 2, 0.25 in pass 3 and the output.
// Option "_learn_fail" N: predict throws at 0-based position N.
#include <string>

#include "algo/onco/filter/TNFilter.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

class LearnTestFilter : public PerAlleleTNFilter {
public:
    LearnTestFilter(const std::map<std::string, std::string>& o, const TNFilterContext&, const std::string& id)
        : PerAlleleTNFilter(id), failAt_(tnFilterIntOption(o, "_learn_fail", -1))
    {
    }
    TNFilter* clone() const override { return new LearnTestFilter(*this); }
    void merge(const TNFilter& other) override { seen_ += static_cast<const LearnTestFilter&>(other).seen_; }
    void learn(const VariantGetter&, const std::vector<double>&, const std::vector<std::vector<double>>&,
               const std::map<TNFilter*, std::vector<double>>&) override
    {
        ++seen_;
    }
    void finishLearning() override
    {
        ++finished_;
        learned_ = seen_;
        seen_ = 0;
    }
    NumberList<double> predict(const VariantGetter& record, const std::vector<unsigned char>&,
                               Locus) const override
    {
        if (record.vc->POS == failAt_)
            throw RuntimeError("_learn: planted failure at " + std::to_string(failAt_));
        return NumberList<double>(record.vc->ALT.size(), 0.1 * finished_ + (learned_ > 0 ? 0.05 : 0));
    }
    void addHeader(VCFHeader& h) const override { addFilterLine(h, id_, "\"test filter learning across passes\""); }
    int errorType() const override { return kArtifact; }

private:
    int32_t failAt_;
    int finished_ = 0;
    long learned_ = 0;
    long seen_ = 0;
};

const OptionSpec kLearnOptions[] = {
    {"_learn_fail", 1, 0, "Position at which predict fails (test only)", OptionArg::kInteger, -1, INT32_MAX},
    {nullptr, 0, 0, nullptr},
};

TemplateTNFilterBuilder<LearnTestFilter> learnBuilder("_learn", "Learning test filter", kLearnOptions);

} // namespace
