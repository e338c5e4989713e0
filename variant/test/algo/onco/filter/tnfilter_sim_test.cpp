// TNfilter after TNhaplotyper2 on the simulated tumor/normal kit with three
// kinds of injected sequencing artefact (tnfilter_sim_fixture.sh): the
// called artefact sites get the filter of their kind, and the called true
// somatic SNVs of enough depth and allele fraction pass.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

TEST(TNfilterSim, ArtefactsFilteredAndSomaticCallsPass)
{
    const TumorNormalFixture kit(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7);
    const std::string dir = buildDir() + "/test-fixtures/tnfilter-sim-300000-7";
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/tnfilter_sim_fixture.sh", dir, kit.dir, "7", "100"});
    ScratchDir scratch;
    const std::string calls = scratch.file("calls.vcf.gz"), out = scratch.file("out.vcf.gz");
    mustRun({DRIVER_PATH, "-t", "8", "-r", dir + "/ref.fa", "-i", dir + "/tn.bam", "--algo", "TNhaplotyper2",
             "--tumor_sample", "tumor", "--normal_sample", "normal", calls});
    mustRun({DRIVER_PATH, "-t", "8", "-r", dir + "/ref.fa", "--algo", "TNfilter", "-v", calls, "--tumor_sample",
             "tumor", "--normal_sample", "normal", out});
    const std::string table = mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/algo/onco/filter/tn_artefacts.py",
                                       "score", dir + "/truth.tsv", kit.somatic, "tumor", out});
    std::map<std::string, std::pair<int, int>> counts;
    std::istringstream in(table);
    std::string kind;
    int called = 0, good = 0;
    while (in >> kind >> called >> good)
        counts[kind] = {called, good};
    ASSERT_EQ(counts.size(), 4u) << table;
    // The artefacts' base and mapping qualities are ones the caller keeps,
    // so most of those sites are called; read-end alternates far less often.
    // Called ones must be filtered.
    const std::pair<const char*, int> kinds[] = {{"base_qual", 50}, {"position", 1}, {"map_qual", 50}};
    for (const auto& [k, least] : kinds) {
        const auto [n, flagged] = counts[k];
        EXPECT_GE(n, least) << k << "\n" << table;
        EXPECT_GE(flagged, 0.9 * n) << k << "\n" << table;
    }
    const auto [somatic, passed] = counts["somatic"];
    EXPECT_GE(somatic, 50) << table;
    EXPECT_GE(passed, 0.9 * somatic) << table;
    RecordProperty("called_and_flagged", table);
}

} // namespace
