// The model stages' two record readers and the feature evaluators on one VCF
// data line: nothing may read outside the line, and the raw-text features
// must equal those of the record readModelRecord makes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/vmodel/VariantExpression.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"

namespace {

VCFHeader makeHeader()
{
    VCFHeader h;
    h.addInfo("DP", "1", "Integer", "\"d\"");
    h.addInfo("AF", "A", "Float", "\"f\"");
    h.addFormat("DP", "1", "Integer", "\"d\"");
    h.addFormat("AD", "R", "Integer", "\"a\"");
    h.addSample("T");
    h.addSample("N");
    return h;
}

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const VCFHeader header = makeHeader();
    static const VariantExpression features(
        header, {"QUAL", "DP", "AF", "AF[1]", "DP<0> + DP<1>", "AD<0>[1] / (AD<1> + 1)", "AD<1>[0] % DP"});
    std::vector<char> line(data, data + size);
    line.push_back(0);
    VcfEvent event;
    if (VcfLine::parse(event, line.data()) != 0)
        return 0;
    VariantContext parsed, kept;
    VariantGetter handle;
    parseVariantContext(handle, event, header, parsed);
    readModelRecord(event, kept, header);
    std::vector<double> raw, fromRecord, fromParsed;
    features.evaluator->evaluate(event, raw);
    features.evaluator->evaluate(kept, fromRecord);
    features.evaluator->evaluate(parsed, fromParsed);
    if (raw.size() != fromRecord.size())
        abort();
    for (size_t i = 0; i < raw.size(); ++i)
        if (!same(raw[i], fromRecord[i]))
            abort();
    return 0;
}
