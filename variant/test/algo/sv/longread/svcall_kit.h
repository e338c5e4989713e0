// The calling kit the long-read calling tests share (longread_kit.sh with
// KIND "calls": CLR-like reads, 15x per haplotype, seed 121), made once per
// build tree behind the script's lock.
#pragma once

#include "algo/sv/longread/SvCaller.h"
#include "support/DriverRunsOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline void mustRunCall(const std::vector<std::string>& argv)
{
    const CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << "\n" << r.out << r.err;
}

inline const std::string& callingKit()
{
    static const std::string dir = [] {
        const std::string d = buildDir() + "/test-fixtures/longread-calls-15-121";
        chr20Fasta();
        mustRunCall({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/algo/sv/longread/longread_kit.sh", d, "1", "15", "121", "2",
                     "calls"});
        return d;
    }();
    return dir;
}

// The calling kit's candidates (stages 0 and 1 at the default threads) in
// the returned folder's cand.txt, made once per build of the driver
// (SharedData.MakeCallingKitCandidates makes them under ctest).
inline std::string callingKitCandidates()
{
    const std::string& kit = callingKit();
    return driverRunsOnce("longread-calls-candidates", kit + " " + readFile(kit + "/complete"), DRIVER_PATH,
                          {{"signatures", {"-r", kit + "/ref.fa", "-i", kit + "/hifi.bam", "--algo", "LongReadSV",
                                           "--stage", "0", "--signature", "{out}/sig.txt", "{out}/s.vcf"}},
                           {"candidates", {"-r", kit + "/ref.fa", "--algo", "LongReadSV", "--stage", "1", "--signature",
                                           "{out}/sig.txt", "--candidate", "{out}/cand.txt", "{out}/c.vcf"}}});
}

// The length of allele i of a called record (negative: shorter than REF).
inline int64_t alleleLength(const SVCalledCandidate& r, size_t i)
{
    return (int64_t)r.consensuses[i].size() - (int64_t)(r.bnds[1].pos - r.bnds[0].pos);
}
