// The germline feature layer on outside VCF lines: each line of the input
// is parsed, turned into a feature record (a bad number may only raise the
// library's conversion error), and the batch gets its neighbour features,
// codes, mirrored forms and rows; nothing may read outside the records.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "algo/vmodel/DNAModelData.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"

namespace {

std::vector<std::string> withExtras(const std::vector<std::string>& extra)
{
    std::vector<std::string> v = DNAModelData::defaultFeatureNames;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

const DNAModelData& modelData()
{
    static DNAModelData* data = [] {
        auto* d = new DNAModelData();
        d->setModel(20220301, {}, withExtras(DNAModelData::snpExtraFeatureNames),
                    withExtras(DNAModelData::indelExtraFeatureNames));
        return d;
    }();
    return *data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DNAModelData& model = modelData();
    VCFHeader header;
    header.samples = {"S"};
    std::vector<DNAModelData::Record> batch;
    for (std::string line : splitInput(inputText(data, size), "\n")) {
        VcfEvent ev;
        if (VcfLine::parse(ev, line.data()) != 0)
            continue;
        VariantContext vc;
        VariantGetter handle;
        parseVariantContext(handle, ev, header, vc);
        DNAModelData::Record r;
        try {
            model.makeRecord(vc, header, r);
        } catch (const std::invalid_argument&) {
            continue;
        } catch (const std::out_of_range&) {
            continue;
        }
        if (r.type >= 0)
            batch.push_back(r);
    }
    model.setDbPresent(batch, 1);
    model.setNeighborFeatures(batch);
    std::vector<double> row;
    for (DNAModelData::Record& r : batch) {
        model.encodeRecord(r);
        model.featureRow(row, r);
        if (model.mirrorRecord(r)) {
            model.encodeRecord(r);
            model.featureRow(row, r);
        }
        if (model.featureValues(r).size() != DNAModelData::kFeatureCount)
            abort();
    }
    return 0;
}
