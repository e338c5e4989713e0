/*
 * Builds the alignment files of the metric tests by running samtools and picard step by step, each
 * step reading the file the one before wrote. A MetricsData marks duplicates when constructed and
 * derives the three-group file from that on first request. sharedMetricsData runs both inside
 * madeOnce and hands out paths into the shared folder.
 */
#include "support/MetricsData.h"

#include "support/MadeOnce.h"
#include "support/PicardRunner.h"
#include "support/ProgramStamp.h"

#include <fstream>

std::string markDuplicates(const std::string& bam, const ScratchDir& dir, const std::string& name)
{
    const std::string byName = dir.file(name + ".byname.bam"), fixed = dir.file(name + ".fixmate.bam");
    const std::string sorted = dir.file(name + ".fixmate.sorted.bam"), marked = dir.file(name);
    // fixmate needs mates next to each other, hence the sort by name; the second sort restores
    // coordinate order for duplicate marking and indexing.
    mustRun({"/usr/bin/samtools", "sort", "-n", "-o", byName, bam});
    mustRun({"/usr/bin/samtools", "fixmate", "-m", byName, fixed});
    mustRun({"/usr/bin/samtools", "sort", "-o", sorted, fixed});
    runPicard("MarkDuplicates", {"I=" + sorted, "O=" + marked, "M=" + dir.file(name + ".dup_metrics")});
    mustRun({"/usr/bin/samtools", "index", marked});
    return marked;
}

std::string splitIntoThreeReadGroups(const std::string& bam, const ScratchDir& dir, const std::string& name)
{
    std::string header;
    std::vector<std::string> records;
    splitSam(mustRun({"/usr/bin/samtools", "view", "-h", bam}), header, records);
    // The old @RG lines are dropped so that the merged header lists just the three new groups.
    std::string kept;
    for (const std::string& line : splitLines(header))
        if (line.rfind("@RG\t", 0) != 0)
            kept += line + "\n";
    // Mates share a name, so a pair stays in one group.
    std::string parts[3] = {kept, kept, kept};
    for (const std::string& r : records) {
        // The hash depends on the name alone, so every run splits alike; unsigned overflow simply
        // wraps. The name "ab" gives 97 * 31 + 98 = 3105, and 3105 % 3 = 0 puts it in the first
        // group.
        unsigned h = 0;
        for (char c : r.substr(0, r.find('\t')))
            h = h * 31 + (unsigned char)c;
        parts[h % 3] += r + "\n";
    }
    // The doubled backslashes pass a literal \t to samtools, which turns it into a tab itself.
    const char* groups[3] = {"@RG\\tID:rgA\\tSM:s1\\tLB:libA\\tPU:rgA", "@RG\\tID:rgB\\tSM:s1\\tLB:libB\\tPU:rgB",
                             "@RG\\tID:rgC\\tSM:s2\\tLB:libC\\tPU:rgC"};
    const std::string merged = dir.file(name);
    std::vector<std::string> merge = {"/usr/bin/samtools", "merge", "-f", "-o", merged};
    for (int i = 0; i < 3; ++i) {
        const std::string sam = dir.file(name + ".part" + std::to_string(i) + ".sam");
        const std::string out = dir.file(name + ".part" + std::to_string(i) + ".bam");
        std::ofstream(sam) << parts[i];
        mustRun({"/usr/bin/samtools", "addreplacerg", "-m", "overwrite_all", "-r", groups[i], "-o", out, sam});
        merge.push_back(out);
    }
    // Each part kept the record order of the input, so for a coordinate-sorted bam the merge
    // output is sorted and can be indexed.
    mustRun(merge);
    mustRun({"/usr/bin/samtools", "index", merged});
    return merged;
}

MetricsData::MetricsData(int pairs, unsigned seed) : sim(pairs, seed), ref(sim.ref)
{
    bam = markDuplicates(sim.bam, sim.dir, "marked.bam");
}

const std::string& MetricsData::multiSampleBam()
{
    if (multi_.empty())
        multi_ = splitIntoThreeReadGroups(bam, sim.dir, "multi.bam");
    return multi_;
}

SharedMetricsData sharedMetricsData(int pairs, unsigned seed)
{
    // With the program's own stamp included, a rebuilt test binary makes the data again even for
    // the same pairs and seed.
    const std::string stamp = "MetricsData " + std::to_string(pairs) + " " + std::to_string(seed) + "; " + programStamp();
    const std::string dir = madeOnce("metrics-data-" + std::to_string(pairs) + "-" + std::to_string(seed), stamp,
                                     [&](const std::string& to) {
                                         // The files are copied out while data, which holds the
                                         // scratch folder, still exists.
                                         MetricsData data(pairs, seed);
                                         data.multiSampleBam();
                                         copyFiles(data.sim.dir.path(), to,
                                                   {"ref.fa", "ref.fa.fai", "marked.bam", "marked.bam.bai",
                                                    "multi.bam", "multi.bam.bai"});
                                     });
    return {dir + "/ref.fa", dir + "/marked.bam", dir + "/multi.bam"};
}
