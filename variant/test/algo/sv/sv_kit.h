// The structural-variant kits (sv_kit.sh) the short-read SV tests share, and
// driver runs on them that several test processes read: each made once per
// build tree.
#pragma once

#include "support/DriverRunsOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <string>
#include <vector>

inline const std::string kSvKitDir = VARIANT_TEST_SOURCE_DIR + "/algo/sv";

// sv_kit.sh LENGTH SEED THREADS [SHIFT], behind the script's own lock.
inline std::string madeSvKit(const std::string& length, const std::string& shift = "")
{
    const std::string d =
        buildDir() + "/test-fixtures/sv-kit-" + length + "-95" + (shift.empty() ? "" : "-" + shift);
    chr20Fasta();
    std::vector<std::string> argv = {"/bin/sh", kSvKitDir + "/sv_kit.sh", d, length, "95", "3"};
    if (!shift.empty())
        argv.push_back(shift);
    mustRun(argv);
    return d;
}

inline const std::string& svKit()
{
    static const std::string dir = madeSvKit("300000");
    return dir;
}

// Driver runs on a kit made once (driverRunsOnce), the kit's stamp among
// their inputs.
inline std::string kitRunsOnce(const std::string& name, const std::string& kitDir, const std::string& driver,
                               const std::vector<SharedRun>& runs)
{
    return driverRunsOnce(name, readFile(kitDir + "/complete"), driver, runs);
}
