#include "support/MetricsData.h"

#include "support/PicardRunner.h"

#include <fstream>

MetricsData::MetricsData(int pairs, unsigned seed) : sim(pairs, seed), ref(sim.ref)
{
    const std::string byName = sim.dir.file("byname.bam"), fixed = sim.dir.file("fixmate.bam");
    const std::string sorted = sim.dir.file("fixmate.sorted.bam");
    mustRun({"/usr/bin/samtools", "sort", "-n", "-o", byName, sim.bam});
    mustRun({"/usr/bin/samtools", "fixmate", "-m", byName, fixed});
    mustRun({"/usr/bin/samtools", "sort", "-o", sorted, fixed});
    bam = sim.dir.file("marked.bam");
    runPicard("MarkDuplicates", {"I=" + sorted, "O=" + bam, "M=" + sim.dir.file("marked.dup_metrics")});
    mustRun({"/usr/bin/samtools", "index", bam});
}

const std::string& MetricsData::multiSampleBam()
{
    if (!multi_.empty())
        return multi_;
    std::string header;
    std::vector<std::string> records;
    splitSam(mustRun({"/usr/bin/samtools", "view", "-h", bam}), header, records);
    std::string kept;
    for (const std::string& line : splitLines(header))
        if (line.rfind("@RG\t", 0) != 0)
            kept += line + "\n";
    // Mates share a name, so a pair stays in one group.
    std::string parts[3] = {kept, kept, kept};
    for (const std::string& r : records) {
        unsigned h = 0;
        for (char c : r.substr(0, r.find('\t')))
            h = h * 31 + (unsigned char)c;
        parts[h % 3] += r + "\n";
    }
    const char* groups[3] = {"@RG\\tID:rgA\\tSM:s1\\tLB:libA\\tPU:rgA", "@RG\\tID:rgB\\tSM:s1\\tLB:libB\\tPU:rgB",
                             "@RG\\tID:rgC\\tSM:s2\\tLB:libC\\tPU:rgC"};
    std::vector<std::string> merge = {"/usr/bin/samtools", "merge", "-f", "-o", sim.dir.file("multi.bam")};
    for (int i = 0; i < 3; ++i) {
        const std::string sam = sim.dir.file("part" + std::to_string(i) + ".sam");
        const std::string out = sim.dir.file("part" + std::to_string(i) + ".bam");
        std::ofstream(sam) << parts[i];
        mustRun({"/usr/bin/samtools", "addreplacerg", "-m", "overwrite_all", "-r", groups[i], "-o", out, sam});
        merge.push_back(out);
    }
    mustRun(merge);
    mustRun({"/usr/bin/samtools", "index", sim.dir.file("multi.bam")});
    multi_ = sim.dir.file("multi.bam");
    return multi_;
}
