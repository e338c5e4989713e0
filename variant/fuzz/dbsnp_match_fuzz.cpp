// dbSNP identity of a site against the REF and ALT texts of a record read
// from a file: the first line of the input is the site (REF, then ALTs,
// blank-separated), the rest one record line's ID, REF and ALT columns
// (tab-separated). Any text gives an ID from the record or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "base/TextUtils.h"
#include "readdata/vcf/VcfLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    size_t newline = text.find('\n');
    if (newline == std::string::npos)
        return 0;
    std::vector<std::string> site = splitByChar(text.substr(0, newline), ' ');
    if (site[0].empty())
        return 0;
    std::string line = "chr1\t101\t" + text.substr(newline + 1);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    VcfEvent event;
    if (VcfLine::parse(event, buffer.data()) != 0)
        return 0;
    Allele ref{(const uint8_t*)site[0].data(), (int32_t)site[0].size(), 0};
    std::vector<Allele> alts;
    for (size_t i = 1; i < site.size(); ++i)
        alts.push_back(Allele{(const uint8_t*)site[i].data(), (int32_t)site[i].size(), 0});
    AnnotationContext ctx;
    ctx.pos = 100;
    ctx.ref = &ref;
    ctx.alts = &alts;
    VariantContext vc;
    ctx.setDbsnp(vc, {&event});
    if (!vc.ID.empty() && vc.INFO.count("DB") != 1)
        abort();
    return 0;
}
