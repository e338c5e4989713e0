// Small VariantPhaser inputs written by the tests: a random reference of two
// contigs, reads as SAM records on c1, a single-sample VCF, and the stage
// built in-process over them with a walker context for engines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/phaser/VariantPhaser.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace phasertest {

constexpr int kContigLength = 30000;

inline std::string vcfHeader(const std::string& samples = "S1")
{
    std::string h = "##fileformat=VCFv4.2\n";
    for (const char* c : {"c1", "c2"})
        h += std::string("##contig=<ID=") + c + ",length=" + std::to_string(kContigLength) + ">\n";
    h += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
         "##FORMAT=<ID=PS,Number=1,Type=String,Description=\"Old phase set\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (!samples.empty())
        h += "\tFORMAT\t" + samples;
    return h + "\n";
}

// One tab-separated record line from its columns (1-based pos).
inline std::string rec(const std::string& contig, long pos, const std::string& ref, const std::string& alt,
                       const std::string& filter, const std::string& format, const std::string& sample)
{
    std::string line = contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t.";
    if (!format.empty())
        line += "\t" + format + "\t" + sample;
    return line + "\n";
}

class Inputs {
public:
    explicit Inputs(uint32_t seed = 11)
    {
        uint64_t x = seed;
        std::ofstream fa(dir.file("ref.fa"));
        for (const char* c : {"c1", "c2"}) {
            std::string& s = c[1] == '1' ? ref : ref2;
            for (int i = 0; i < kContigLength; ++i) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                s.push_back("ACGT"[(x >> 33) & 3]);
            }
            fa << '>' << c << '\n' << s << '\n';
        }
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
    }

    // One SAM record on c1; pos is 0-based.
    void read(const std::string& name, int flag, long pos, const std::string& cigar, const std::string& seq,
              std::string qual = "")
    {
        if (qual.empty())
            qual.assign(seq.size(), 'I');
        std::ostringstream s;
        s << name << '\t' << flag << "\tc1\t" << pos + 1 << "\t60\t" << cigar << "\t*\t0\t0\t" << seq << '\t' << qual
          << "\tRG:Z:S1";
        records.push_back(s.str());
    }

    // n reads of length len copying the reference from pos, with base at site.
    void stack(const std::string& prefix, int n, long pos, int len, long site = -1, char base = 0)
    {
        for (int i = 0; i < n; ++i) {
            std::string seq = ref.substr((size_t)pos, (size_t)len);
            if (site >= pos && site < pos + len)
                seq[(size_t)(site - pos)] = base;
            read(prefix + std::to_string(records.size()), 0, pos, std::to_string(len) + "M", seq);
        }
    }

    std::string bam()
    {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) +
                          "\n@SQ\tSN:c2\tLN:" + std::to_string(kContigLength) + "\n@RG\tID:S1\tSM:S1\n";
        for (const std::string& r : records)
            sam += r + "\n";
        samToIndexedBam(sam, dir.file("in.bam"));
        return dir.file("in.bam");
    }

    // Writes the VCF bgzipped and indexed.
    std::string vcf(const std::string& body, const std::string& samples = "S1", const std::string& name = "in.vcf")
    {
        std::ofstream(dir.file(name)) << vcfHeader(samples) << body;
        mustRun({"/usr/bin/bgzip", "-f", dir.file(name)});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", dir.file(name + ".gz")});
        return dir.file(name + ".gz");
    }

    ScratchDir dir;
    std::string ref, ref2;
    std::vector<std::string> records;
};

// The stage built in-process over inputs: main context with the reference
// and the reads, and a walker context for engines.
class Stage {
public:
    Stage(Inputs& in, const std::string& vcf, std::vector<std::string> options)
    {
        fa = std::make_unique<FAHandle>(in.dir.file("ref.fa").c_str());
        bams = std::make_unique<OpenedBams>(std::vector<std::string>{in.bam()});
        cache = std::make_unique<ReadCache>(bams->handles, std::vector<ReadHeaderModifier*>{});
        ctx.reference = fa.get();
        ctx.reads = cache.get();
        std::vector<std::string> args = {"VariantPhaser", "-v", vcf};
        args.insert(args.end(), options.begin(), options.end());
        args_ = args;
        for (std::string& a : args_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        stage = std::make_unique<VariantPhaser>(ctx, (int)args_.size(), argv_.data());
    }

    ~Stage()
    {
        engine.reset();
        walkerRef.reset();
        walkerReads.reset();
    }

    // An engine on shard [begin, end) of contig c1 (length: the contig's),
    // initialised, with every read of the contig loaded.
    VariantPhaser::Engine& engineOn(Locus begin, Locus end, Locus length = kContigLength)
    {
        walkerRef = std::make_unique<FAHandle>(*fa);
        walkerReads.reset(cache->clone(walkerRef.get()));
        walker = ctx;
        walker.reference = walkerRef.get();
        walker.reads = walkerReads.get();
        contig = {"c1", 0, length};
        walker.contig = &contig;
        walker.shard.contig = "c1";
        walker.shard.begin = begin;
        walker.shard.end = end;
        walkerReads->setContig("c1");
        walkerReads->advance(0, kContigLength);
        engine.reset(static_cast<VariantPhaser::Engine*>(stage->createEngine(walker)));
        engine->init();
        return *engine;
    }

    std::unique_ptr<FAHandle> fa;
    std::unique_ptr<OpenedBams> bams;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx, walker;
    Contig contig{};
    std::unique_ptr<FAHandle> walkerRef;
    std::unique_ptr<ReadCache> walkerReads;
    std::unique_ptr<VariantPhaser> stage;
    std::unique_ptr<VariantPhaser::Engine> engine;

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

// The data lines of a VCF text (header lines dropped).
inline std::vector<std::string> bodyLines(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& l : splitLines(text))
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    return out;
}

} // namespace phasertest
