// Feature records of the germline model built from hand-written VCF lines,
// as the apply and training stages build them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelData.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/vcf_test_line.h"

namespace dnamodeltest {

// Words separated by single spaces become tab-separated columns.
inline std::string tabs(std::string s)
{
    for (char& c : s)
        if (c == ' ')
            c = '\t';
    return s;
}

// A header with one sample "S".
inline VCFHeader sampleHeader()
{
    VCFHeader h;
    h.samples = {"S"};
    return h;
}

inline DNAModelData::Record makeRecord(const DNAModelData& data, const std::string& spaced)
{
    static const VCFHeader header = sampleHeader();
    vcftest::Line line(tabs(spaced));
    VariantContext vc;
    VariantGetter handle;
    parseVariantContext(handle, line.event, header, vc);
    DNAModelData::Record r;
    data.makeRecord(vc, header, r);
    return r;
}

inline double feature(const DNAModelData& data, const DNAModelData::Record& r, const std::string& name)
{
    return data.featureValues(r)[(size_t)data.featureIndex.at(name)];
}

} // namespace dnamodeltest

