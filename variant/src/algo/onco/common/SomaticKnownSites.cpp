/*
 * Fills the readers and priors of its own struct, but puts the dbSNP reader on the caller.
 */
#include "algo/onco/common/SomaticKnownSites.h"

#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/vcalgo/VariantCallAlgo.h"

void SomaticKnownSites::openKnownSites(VariantCallAlgo& caller)
{
    // Without a path, caller.dbsnp keeps its value.
    if (!caller.dbsnpPath.empty())
        caller.dbsnp = new VCFCache(caller.dbsnpPath, GenomeIndex::Param{"vcf"});
    cosmic = openVcfCaches(cosmicPaths);
    pon = openVcfCaches(ponPaths);
    somaticPriors(snpPriors, indelPriors);
}
