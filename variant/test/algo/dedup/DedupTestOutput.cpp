/*
 * Lists alignments as SAM lines with the duplicate mark taken out, so that runs differing in marks
 * alone compare equal, and spells out which strings one set holds and another lacks.
 */
#include "algo/dedup/DedupTestOutput.h"

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <vector>

std::multiset<std::string> recordsWithoutDupFlag(const std::string& bam, const std::set<std::string>& skip)
{
    // A multiset, so a line that occurs twice counts twice in a comparison.
    std::multiset<std::string> out;
    for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "view", "--no-PG", bam}))) {
        if (line.empty())
            continue;
        std::vector<std::string> f = splitTabs(line);
        if (skip.count(f[0]))
            continue;
        // Column two is the flag: 1107 (0x453) becomes 83 (0x53), other bits kept.
        f[1] = std::to_string(std::stoi(f[1]) & ~0x400);
        std::string joined;
        for (const std::string& x : f)
            joined += (joined.empty() ? "" : "\t") + x;
        out.insert(joined);
    }
    return out;
}

std::string difference(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::string out;
    for (const std::string& x : a)
        if (!b.count(x))
            out += "  " + x + "\n";
    return out;
}
