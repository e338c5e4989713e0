// A parsed record built in memory for the TN filter tests: REF, ALTs
// ("<NON_REF>" and other table names become symbolic codes), INFO values
// and the tumor's AD.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

struct MemRecord {
    std::deque<std::string> bases; // storage the alleles point into
    VariantContext vc;
    VariantGetter g;

    MemRecord(const std::string& contig, int pos, const std::string& ref, const std::vector<std::string>& alts,
              const std::map<std::string, std::vector<std::string>>& info = {})
    {
        vc.CHROM = contig;
        vc.POS = pos;
        vc.REF = allele(ref);
        for (const std::string& a : alts)
            vc.ALT.push_back(allele(a));
        vc.INFO = info;
        g.vc = &vc;
    }
    MemRecord(const MemRecord&) = delete;
    MemRecord& operator=(const MemRecord&) = delete;

    Allele allele(const std::string& text)
    {
        Allele a;
        if (text[0] == '<') {
            a.bases = encodeSymbolicAllele(text.data(), text.size());
            a.length = 1;
            return a;
        }
        bases.push_back(text);
        a.bases = (const uint8_t*)bases.back().data();
        a.length = (int32_t)text.size();
        return a;
    }
};
