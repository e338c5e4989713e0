/*
 * Printing, contig checks and views of sites for the recalibration code. A mixture works on Datum
 * pointers, which pointers() takes from the site vector and site() turns back into sites.
 */
#include "algo/vqsr/vqsr_internal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "algo/vqsr/VariantDatum.h"
#include "base/Contig.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/vcf/VCFCache.h"

void vqsrPrint(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    vappendFormat(text, format, args);
    va_end(args);
    std::fputs(text.c_str(), stderr);
}

void checkContigs(FAHandle* reference, const ContigChecks& files, const std::string& stage)
{
    for (const auto& [path, strict] : files) {
        std::string problem;
        // The check explains a mismatch in problem, which ends the message.
        if (!checkVcfContigs(reference, path.c_str(), strict, &problem))
            throw InvalidArgument(stage + ": Contigs in vcf " + redactSecrets(path) +
                                  " are not compatible with reference: " + problem);
    }
}

std::string siteLocation(const std::vector<Contig>& contigs, const VariantDatum& site)
{
    // Positions are stored 0-based, so 99 prints as 100.
    return formatText("%s:%u", site.contig >= 0 ? contigs[(size_t)site.contig].name : ".", site.pos + 1);
}

namespace vqsr {

std::vector<Datum*> pointers(std::vector<VariantDatum>& sites)
{
    std::vector<Datum*> out;
    // The pointers lead into sites itself and dangle once that vector reallocates.
    out.reserve(sites.size());
    for (VariantDatum& d : sites)
        out.push_back(&d);
    return out;
}

const VariantDatum& site(const Datum* d)
{
    // The cast is unchecked: d must point to a VariantDatum.
    return static_cast<const VariantDatum&>(*d);
}

} // namespace vqsr
