/*
 * Configures the shared TNhaplotyper2Base caller through a policy, passes that policy and a logger
 * to the base constructor, and registers the result so that it can be created by name.
 */
#include "algo/onco/tnhaplotyper2/Kaltrin2.h"

TNhaplotyper2Base::Policy Kaltrin2::twinPolicy()
{
    Policy p;
    p.boostOption = false;
    p.capClass4 = false;
    p.germlineRulesOptional = false;
    p.qualityTrack = true;
    p.regionNeedsClips = true;
    p.alwaysResolveOverlaps = true;
    p.depthScaledMultiKmer = true;
    p.germlineAltsAsWritten = true;
    p.extraGermlineAfs = true;
    p.twinOptionTable = true;
    return p;
}

Kaltrin2::Kaltrin2(const AlgoContext& ctx, int argc, char** argv)
    : TNhaplotyper2Base(ctx, argc, argv, twinPolicy(), stageLogger())
{
    // After the base: the somatic builders serve a Kaltrin2 by dynamic type.
    setDefaultAnnotations(true);
}

Logger& Kaltrin2::stageLogger()
{
    // Built on the first call, so it exists by the time the base constructor receives it.
    static Logger log("Kaltrin2");
    return log;
}

static TemplateAlgoBuilder<Kaltrin2> kaltrin2Builder("Kaltrin2", "__INTERNAL__");
