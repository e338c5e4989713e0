// Small GeneEditEvaluator inputs written by the tests: a random reference of
// one contig, reads given as SAM records of the read groups T and M (and X,
// a third sample), and a runner of the stage over them.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

class GeneEditInputs {
public:
    explicit GeneEditInputs(int length = 3000, uint32_t seed = 7)
    {
        uint64_t x = seed;
        for (int i = 0; i < length; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            ref.push_back("ACGT"[(x >> 33) & 3]);
        }
        std::ofstream(dir.file("ref.fa")) << ">c1\n" << ref << "\n";
        mustRun({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
    }

    // One SAM record; pos is 0-based; qual defaults to 'I' for every base.
    void read(const std::string& name, const std::string& rg, int flag, long pos, const std::string& cigar,
              const std::string& seq, std::string qual = "", long mpos = -1, long isize = 0)
    {
        if (qual.empty())
            qual.assign(seq.size(), 'I');
        std::ostringstream s;
        s << name << '\t' << flag << "\tc1\t" << pos + 1 << "\t60\t" << cigar << '\t' << (mpos >= 0 ? "=" : "*")
          << '\t' << mpos + 1 << '\t' << isize << '\t' << seq << '\t' << qual << "\tRG:Z:" << rg;
        records.push_back(s.str());
    }
    // n unpaired forward reads of sample rg copying the reference at pos.
    void plain(const std::string& prefix, const std::string& rg, int n, long pos, int length)
    {
        for (int i = 0; i < n; ++i)
            read(prefix + std::to_string(i), rg, 0, pos, std::to_string(length) + "M", ref.substr(pos, length));
    }

    std::string writeBam(const std::string& name = "in.bam")
    {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(ref.size()) +
                          "\n@RG\tID:T\tSM:T\n@RG\tID:M\tSM:M\n@RG\tID:X\tSM:X\n";
        for (const std::string& r : records)
            sam += r + "\n";
        samToIndexedBam(sam, dir.file(name));
        return dir.file(name);
    }

    std::string bed(const std::string& text, const std::string& name = "t.bed")
    {
        std::ofstream(dir.file(name)) << text;
        return dir.file(name);
    }

    // The stage on the BAM with the given options, output prefix out/o.
    CommandResult run(const std::vector<std::string>& options, const std::vector<std::string>& driverOptions = {},
                      const std::string& bam = "in.bam")
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file(bam)};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        argv.insert(argv.end(), {"--algo", "GeneEditEvaluator"});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out.file("o"));
        return runCommand(argv);
    }

    // The data lines of the output VCF.
    std::vector<std::vector<std::string>> vcfRecords() const
    {
        std::vector<std::vector<std::string>> lines;
        for (const std::string& l : splitLines(readGzipFile(out.file("o.vcf.gz"))))
            if (!l.empty() && l[0] != '#')
                lines.push_back(splitTabs(l));
        return lines;
    }
    std::string report(const std::string& suffix) const { return readFile(out.file("o" + suffix)); }

    ScratchDir dir, out;
    std::string ref;
    std::vector<std::string> records;
};

// FORMAT values of one sample column by key.
inline std::map<std::string, std::string> formatOf(const std::vector<std::string>& record, size_t sample)
{
    std::map<std::string, std::string> m;
    std::vector<std::string> keys, values;
    std::stringstream k(record[8]), v(record[9 + sample]);
    for (std::string s; std::getline(k, s, ':');)
        keys.push_back(s);
    for (std::string s; std::getline(v, s, ':');)
        values.push_back(s);
    for (size_t i = 0; i < keys.size(); ++i)
        m[keys[i]] = i < values.size() ? values[i] : "";
    return m;
}
