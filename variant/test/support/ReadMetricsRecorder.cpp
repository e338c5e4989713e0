// A test-only read-metrics stage ("_ReadMetricsRecorder") whose accumulator
// writes one row per read it is handed: name, flag, start, the reference
// span it came with (start and length), the reference byte at the read's
// start (its code, "-" outside the span) and the mate's name ("-" for none).
// Rows follow the merge order, so the table also shows that order.
#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/NumberFormat.h"
#include "readdata/reads/Read.h"

namespace {

struct RecorderSettings {};

class RecorderMetric : public ReadMetrics {
public:
    explicit RecorderMetric(const RecorderSettings*) {}

    void handleRead(Read* read, const std::string& refBases, Locus refStart) override
    {
        handleReadPair(read, nullptr, refBases, refStart);
    }
    void handleReadPair(Read* read, Read* mate, const std::string& refBases, Locus refStart) override
    {
        rows_.push_back(formatText("%s\t%u\t%u\t%u\t%zu\t%s\t%s\t%s", read->qname, (unsigned)read->flag,
                                   (unsigned)read->pos, (unsigned)refStart, refBases.size(),
                                   byteAt(refBases, (uint64_t)read->pos - refStart).c_str(),
                                   byteAt(refBases, 0).c_str(), mate ? mate->qname : "-"));
    }
    void merge(const ReadMetrics& other) override
    {
        const auto& o = dynamic_cast<const RecorderMetric&>(other);
        rows_.insert(rows_.end(), o.rows_.begin(), o.rows_.end());
    }
    void reset() override { rows_.clear(); }
    int nType() const override { return 1; }
    void getTitles(std::vector<std::string>& titles) const override
    {
        titles.assign(1, "READ\tFLAG\tPOS\tREF_START\tREF_LENGTH\tREF_AT_POS\tREF_FIRST\tMATE");
    }
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override { lines.assign(1, rows_); }
    int64_t count() const override { return (int64_t)rows_.size(); }

private:
    static std::string byteAt(const std::string& bases, uint64_t i)
    {
        return i < bases.size() ? std::to_string((unsigned char)bases[i]) : "-";
    }

    std::vector<std::string> rows_;
};

class ReadMetricsRecorder : public ReadMetricsAlgo {
public:
    ReadMetricsRecorder(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
    {
        static const MetricsStageForm form = {"Usage for %s: --algo %s out.txt\n"};
        if (setUp(argc, argv, form))
            addFactory(new SettingsMetricsFactory<RecorderMetric, RecorderSettings>({}));
    }
};

TemplateAlgoBuilder<ReadMetricsRecorder> recorderBuilder("_ReadMetricsRecorder", "_");

}  // namespace
