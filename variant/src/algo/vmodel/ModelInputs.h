// The input VCFs of one model stage on one thread: per input its header,
// cached reader, optional truth reader, optional output part and weight, all
// moved together over the walker's windows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

class VCFWriter;
class VariantContext;

struct ModelInput {
    VCFHeader header;
    std::unique_ptr<VCFCache> calls;
    std::unique_ptr<VCFCache> truth; // none without a truth VCF
    VCFWriter* output = nullptr;     // borrowed; none while training
    double weight = 1.0;
};

class ModelInputs {
public:
    std::vector<ModelInput> inputs;
    // Bases by which reading extends the window on both sides (negative narrows it).
    int32_t padding = 0;
    // Training rows of a holdout shard carry their weight negated.
    bool holdout = false;
    Locus begin = 0;
    Locus end = 0;

    // Stores the window and moves every calls and truth cache to the padded window.
    void setWindow(Locus begin, Locus end);
    // which 0: calls, 1: truth of input index. False when that cache is
    // absent; otherwise appends the cached events overlapping the padded window.
    bool getEvents(size_t index, std::vector<const VCFCache::Event*>& events, int which);
    // Appends record to input index's output part with its index entry when
    // its start lies in [begin, end) (so one window writes it); false only when
    // the part's stream reports an error.
    [[nodiscard]] bool writeRecord(size_t index, const VariantContext& record);

    // The padded window, clamped to the 32-bit coordinate range.
    Locus paddedBegin() const;
    Locus paddedEnd() const;
};
