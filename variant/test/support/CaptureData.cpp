/*
 * Builds a capture data set in one scratch folder by running a chain of command-line tools from
 * the constructor, each step reading files that earlier steps wrote. The reference comes first,
 * then the target and bait regions, then two sets of read pairs that are aligned, joined, altered
 * by read name and marked for duplicates. The path members point into that folder.
 */
#include "support/CaptureData.h"

#include "support/PicardRunner.h"
#include "support/SimulatedReads.h"

#include <fstream>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Region = std::tuple<std::string, long, long>;   // contig, 0-based start, end

void writeBed(const std::string& path, const std::vector<Region>& regions)
{
    std::ofstream out(path);
    for (const auto& [contig, start, end] : regions)
        out << contig << '\t' << start << '\t' << end << '\n';
}

// Mates share a read name and so a hash, which gives both the same treatment. Unsigned overflow
// wraps, so long names are fine.
unsigned nameHash(const std::string& record)
{
    unsigned h = 0;
    for (char c : record.substr(0, record.find('\t')))
        h = h * 31 + (unsigned char)c;
    return h;
}

// QC-failed pairs and low-quality read starts, chosen by read name.
std::string rewriteRecords(const std::string& sam)
{
    std::string header, out;
    std::vector<std::string> records;
    splitSam(sam, header, records);
    out = header;
    for (const std::string& r : records) {
        std::vector<std::string> f = splitTabs(r);
        const unsigned h = nameHash(r);
        // 0x200 is the SAM flag for failed quality checks: flag 99 becomes 611. Hashes chosen here
        // are even and those of the next test odd, so no record gets both changes.
        if (h % 50 == 0)
            f[1] = std::to_string(std::stoi(f[1]) | 0x200);
        if (h % 20 == 1 && f[10].size() > 5)
            f[10].replace(0, 5, "#####");
        for (size_t i = 0; i < f.size(); ++i)
            out += f[i] + (i + 1 < f.size() ? "\t" : "\n");
    }
    return out;
}

}  // namespace

CaptureData::CaptureData(int capturePairs, int backgroundPairs, unsigned seed)
{
    const std::vector<std::pair<std::string, long>> contigs = {{"chrA", 300000}, {"chrB", 150000}};
    const std::string bases = chr20Bases(30000000, 650000);
    ref = dir.file("ref.fa");
    {
        std::ofstream fa(ref);
        long from = 0;
        for (const auto& [name, length] : contigs) {
            fa << '>' << name << '\n';
            for (long i = 0; i < length; i += 60)
                fa << bases.substr((size_t)(from + i), (size_t)std::min(60L, length - i)) << '\n';
            // chrA takes bases 0 to 300000 and chrB 500000 to 650000, which ends exactly at the
            // 650000 bases fetched above.
            from += 500000;
        }
    }
    mustRun({"/usr/bin/samtools", "faidx", ref});
    mustRun({"/usr/bin/samtools", "dict", "-o", dir.file("ref.dict"), ref});

    std::mt19937 rng(seed);
    auto uniform = [&](long lo, long hi) { return lo + (long)(rng() % (unsigned long)(hi - lo + 1)); };
    std::vector<Region> targets = {{"chrA", 9900, 10150}, {"chrA", 19950, 20110}}, baits;
    for (const auto& [name, length] : contigs)
        for (long p = name == "chrA" ? 21000 : 1000; p < length - 3000;) {
            const long n = uniform(80, 400);
            targets.emplace_back(name, p, p + n);
            // The gap of at least 600 exceeds the 300 bases that two neighbours' padding takes, so
            // padded targets never overlap. Stopping 3000 short of the contig end leaves room for
            // the longest target and its padding.
            p += n + uniform(600, 6000);
        }
    for (const auto& [contig, start, end] : targets)
        baits.emplace_back(contig, std::max(0L, start - uniform(0, 60)), end + uniform(0, 60));
    for (long p : {3000L, 120000L, 280000L})
        baits.emplace_back("chrA", p, p + 120);
    // Filled before the overlapping chrB line joins the targets, so that stretch is not simulated
    // twice.
    std::string padded;
    // samtools regions are 1-based and include both ends, so 150 bases of padding turn 0-based
    // 9900-10150 into 9751-10300, which is 550 bases: 250 of target and 300 of padding.
    for (const auto& [contig, start, end] : targets)
        padded += contig + ":" + std::to_string(std::max(1L, start - 149)) + "-" + std::to_string(end + 150) + "\n";
    // The same territory written as two overlapping lines.
    targets.emplace_back("chrB", std::get<1>(targets.back()) + 10, std::get<2>(targets.back()) + 20);

    targetsBed = dir.file("t.bed");
    baitsBed = dir.file("b.bed");
    writeBed(targetsBed, targets);
    writeBed(baitsBed, baits);
    targetsList = dir.file("t.interval_list");
    baitsList = dir.file("b.interval_list");
    runPicard("BedToIntervalList", {"I=" + targetsBed, "O=" + targetsList, "SD=" + dir.file("ref.dict")});
    runPicard("BedToIntervalList", {"I=" + baitsBed, "O=" + baitsList, "SD=" + dir.file("ref.dict")});

    std::ofstream(dir.file("padded.txt")) << padded;
    std::ofstream(dir.file("padded.fa")) << mustRun({"/usr/bin/samtools", "faidx", ref, "-r", dir.file("padded.txt")});
    const std::string z = std::to_string(seed), e = "0.0002-0.02";
    mustRun({"/usr/bin/dwgsim", "-N", std::to_string(capturePairs), "-1", "100", "-2", "100", "-d", "220", "-s", "30",
             "-e", e, "-E", e, "-y", "0", "-z", z, dir.file("padded.fa"), dir.file("cap")});
    mustRun({"/usr/bin/dwgsim", "-N", std::to_string(backgroundPairs), "-1", "100", "-2", "100", "-e", e, "-E", e,
             "-y", "0", "-z", z, ref, dir.file("bg")});
    mustRun({"/usr/bin/bwa", "index", ref});
    std::string sam;
    for (const std::string& prefix : {dir.file("cap"), dir.file("bg")}) {
        std::string header;
        std::vector<std::string> records;
        // -K fixes the number of bases per batch, so the alignments do not depend on the thread
        // count given by -t.
        splitSam(mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-K", "10000000", "-R", "@RG\\tID:rg1\\tSM:s1\\tLB:lib1",
                          ref, prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz"}),
                 header, records);
        if (sam.empty())
            sam = header;
        for (const std::string& r : records)
            sam += r + "\n";
    }
    std::ofstream(dir.file("all.sam")) << rewriteRecords(sam);
    // fixmate needs mates next to each other, hence the sort by name; duplicate marking and
    // indexing then need coordinate order, hence the second sort.
    const std::string byName = dir.file("byname.bam"), fixed = dir.file("fixmate.bam"), sorted = dir.file("sorted.bam");
    mustRun({"/usr/bin/samtools", "sort", "-n", "-o", byName, dir.file("all.sam")});
    mustRun({"/usr/bin/samtools", "fixmate", "-m", byName, fixed});
    mustRun({"/usr/bin/samtools", "sort", "-o", sorted, fixed});
    bam = dir.file("capture.bam");
    runPicard("MarkDuplicates", {"I=" + sorted, "O=" + bam, "M=" + dir.file("dup_metrics.txt")});
    mustRun({"/usr/bin/samtools", "index", bam});
}
