// Running metric stages through the driver in the tests of this folder.
#pragma once

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <string>
#include <vector>

namespace metrics_test {

// One "--algo NAME [options] OUTPUT" group.
struct StageRun {
    std::string name;
    std::vector<std::string> options;
    std::string output;
};

// driver (or driver_test) [driverArgs] and the groups; no shell.
inline CommandResult runStages(const std::string& program, const std::vector<std::string>& driverArgs,
                               const std::vector<StageRun>& stages)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    for (const StageRun& s : stages) {
        argv.push_back("--algo");
        argv.push_back(s.name);
        argv.insert(argv.end(), s.options.begin(), s.options.end());
        argv.push_back(s.output);
    }
    return runCommand(argv);
}

// The four per-read stages writing into dir as <prefix>.{mq,qd,qy,bd}.
inline std::vector<StageRun> fourStages(const ScratchDir& dir, const std::string& prefix)
{
    return {{"MeanQualityByCycle", {}, dir.file(prefix + ".mq")},
            {"QualDistribution", {}, dir.file(prefix + ".qd")},
            {"QualityYield", {}, dir.file(prefix + ".qy")},
            {"BaseDistributionByCycle", {}, dir.file(prefix + ".bd")}};
}

// The SAM header of TestReference's contigs with read group rg1.
inline const char kSamHeader[] =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:25000\n@SQ\tSN:chr2\tLN:13001\n@SQ\tSN:chrM\tLN:700\n"
    "@RG\tID:rg1\tSM:s1\tLB:lib1\n";

// dir/in.bam (sorted, indexed) of kSamHeader and the SAM records.
inline std::string writeBam(const ScratchDir& dir, const std::vector<std::string>& records)
{
    std::string sam = kSamHeader;
    for (const std::string& r : records)
        sam += r + "\n";
    const std::string bam = dir.file("in.bam");
    samToIndexedBam(sam, bam);
    return bam;
}

// The lines, each followed by '\n' (differences printed by a failing check).
inline std::string joinLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// A file without its first line (which holds the command line).
inline std::string afterFirstLine(const std::string& path)
{
    const std::string text = readFile(path);
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

}  // namespace metrics_test
