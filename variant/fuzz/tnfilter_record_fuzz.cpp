// One tumor/normal record as the TNfilter stage reads it (the input is the
// line after CHROM and POS, samples T and N): every registered filter's
// predict and the clustering model's gathering either succeed with at most
// one probability in [0, 1] per ALT allele or throw InvalidArgument. The same
// bytes are read as an input statistics file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/TNfilter.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    (void)parseTNStats(text);
    std::string line = "c1\t101\t" + text;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    VcfEvent event;
    if (VcfLine::parse(event, buffer.data()) != 0)
        return 0;
    VCFHeader header;
    header.samples = {"T", "N"};
    VariantContext record;
    VariantGetter getter;
    parseVariantContext(getter, event, header, record);
    SomaticClustering model(1000);
    TNFilterContext context{"T", "N", &model};
    const std::vector<unsigned char> bases(200, 'A');
    const size_t alts = record.ALT.size();
    for (const auto& [id, builder] : tnFilterRegistry()) {
        TNFilter* filter = builder->create({}, context, id);
        try {
            const std::vector<double> p = filter->predict(getter, bases, 95);
            if (p.size() > alts)
                abort();
            for (double v : p)
                if (!(v >= 0 && v <= 1))
                    abort();
        } catch (const InvalidArgument&) {
        }
        delete filter;
    }
    try {
        model.accumulate(getter, "T", std::vector<double>(alts, 0.0), std::vector<double>(alts, 0.0));
    } catch (const InvalidArgument&) {
    }
    return 0;
}
