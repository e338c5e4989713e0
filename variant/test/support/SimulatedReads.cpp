#include "support/SimulatedReads.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

std::string mustRun(const std::vector<std::string>& argv)
{
    CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
    return r.out;
}

void splitSam(const std::string& sam, std::string& header, std::vector<std::string>& records)
{
    std::istringstream in(sam);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '@')
            header += line + "\n";
        else if (!line.empty())
            records.push_back(line);
    }
}

void samToIndexedBam(const std::string& sam, const std::string& bamPath)
{
    std::string samPath = bamPath + ".sam";
    std::ofstream(samPath) << sam;
    mustRun({"/usr/bin/samtools", "sort", "-o", bamPath, samPath});
    mustRun({"/usr/bin/samtools", "index", bamPath});
}

SimulatedReads::SimulatedReads(int pairs, unsigned seed)
{
    std::mt19937 rng(seed);
    ref = dir.file("ref.fa");
    {
        std::ofstream fa(ref);
        for (auto& [name, length] : contigs) {
            fa << '>' << name << '\n';
            for (int i = 0; i < length; ++i) {
                fa << "ACGT"[rng() & 3];
                if (i % 60 == 59 || i == length - 1)
                    fa << '\n';
            }
        }
    }
    std::string prefix = dir.file("sim");
    mustRun({"/usr/bin/samtools", "faidx", ref});
    mustRun({"/usr/bin/dwgsim", "-N", std::to_string(pairs), "-1", "100", "-2", "100", "-z", std::to_string(seed),
             "-y", "0.05", ref, prefix});
    mustRun({"/usr/bin/bwa", "index", ref});
    std::string sam = mustRun({"/usr/bin/bwa", "mem", "-t", "2", "-R", "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref,
                               prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz"});
    std::ofstream(dir.file("sim.sam")) << sam;
    bam = dir.file("sim.bam");
    mustRun({"/usr/bin/samtools", "sort", "-o", bam, dir.file("sim.sam")});
    mustRun({"/usr/bin/samtools", "index", bam});
}
