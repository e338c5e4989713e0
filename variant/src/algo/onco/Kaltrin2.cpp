/*
 * Builds the Kaltrin2 stage on the shared TNhaplotyper2Base by handing it a different option table
 * and policy. The constructor passes both to the base, which does the parsing and set-up, and then
 * picks the twin's annotation list. The option table is cut out of the TNhaplotyper2 one by row
 * position, so the two tables must change together.
 */
#include "algo/onco/Kaltrin2.h"

#include <cstring>
#include <vector>

#include "base/OptionSet.h"

namespace {

// TNhaplotyper2's rows 1-41 (call_pon_sites with its own help), the optional
// trim_adaptor, rows 42-50, then four hidden rows of the region frame.
std::vector<OptionSpec> twinOptions()
{
    const OptionSpec* base = tnhaplotyper2Options();
    // The cut falls after bam_output, so a row added above it in kOptions shifts both copied
    // ranges. The last three rows, call_germline_sites to dont_boost_quals, are left out.
    std::vector<OptionSpec> rows(base, base + 41);
    for (OptionSpec& row : rows)
        if (strcmp(row.name, "call_pon_sites") == 0)
            row.help = "Whether to call candidates even in the PoN";
    rows.push_back({"trim_adaptor", 2, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 1)"});
    rows.insert(rows.end(), base + 41, base + 50);
    for (const char* name : {"local_prune", "max_region_size", "region_extension", "expect_dcov_MK"})
        rows.push_back({name, 1, 0, nullptr});
    rows.push_back({nullptr, 0, 0, nullptr});
    return rows;
}

const OptionSpec* kaltrin2Options()
{
    // Static, because the returned pointer is read after this call ends.
    static const std::vector<OptionSpec> rows = twinOptions();
    return rows.data();
}

} // namespace

TNhaplotyper2Base::Policy Kaltrin2::twinPolicy()
{
    Policy p;
    p.boostOption = false;
    p.capClass4 = false;
    p.germlineRulesOptional = false;
    p.closeBamInDone = false;
    p.qualityTrack = true;
    p.regionNeedsClips = true;
    p.alwaysResolveOverlaps = true;
    p.depthScaledMultiKmer = true;
    p.germlineAltsAsWritten = true;
    p.extraGermlineAfs = true;
    return p;
}

Kaltrin2::Kaltrin2(const AlgoContext& ctx, int argc, char** argv)
    : TNhaplotyper2Base(ctx, argc, argv, kaltrin2Options(), twinPolicy(), stageLogger())
{
    // After the base: the somatic builders serve a Kaltrin2 by dynamic type.
    setDefaultAnnotations(true);
}

Logger& Kaltrin2::stageLogger()
{
    static Logger log("Kaltrin2");
    return log;
}

static TemplateAlgoBuilder<Kaltrin2> kaltrin2Builder("Kaltrin2", "__INTERNAL__");
