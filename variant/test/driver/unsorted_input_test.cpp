// Inputs whose records are out of coordinate order, read by position through
// an index that matches their bytes: the driver refuses them, naming the file
// and both reads, instead of ending windows early and losing reads. The
// unmapped reads a sorted file may hold are no such fault.
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/bam1.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kSamtools = "/usr/bin/samtools";

struct Record {
    int pos;  // 0-based
    std::string line;
};

// Reads of 100 bases every 7 bases along chrA and every 11 along chrB, each
// exactly the reference, with their files in one scratch directory.
struct Reads {
    ScratchDir dir;
    std::string ref = dir.file("ref.fa");
    std::string header;
    std::vector<Record> chrA, chrB;

    Reads()
    {
        const std::string a = randomBases(60000, 5), b = randomBases(20000, 6);
        std::ofstream(ref) << ">chrA\n" << a << "\n>chrB\n" << b << "\n";
        mustRun({kSamtools, "faidx", ref});
        header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrA\tLN:60000\n@SQ\tSN:chrB\tLN:20000\n@RG\tID:g\tSM:s\n";
        auto lay = [](const std::string& contig, const std::string& bases, int step, std::vector<Record>& out) {
            for (int pos = 0; pos + 100 <= (int)bases.size(); pos += step)
                out.push_back({pos, contig + std::to_string(pos) + "\t0\t" + contig + "\t" + std::to_string(pos + 1) +
                                        "\t60\t100M\t*\t0\t0\t" + bases.substr((size_t)pos, 100) + "\t" +
                                        std::string(100, 'I') + "\tRG:Z:g"});
        };
        lay("chrA", a, 7, chrA);
        lay("chrB", b, 11, chrB);
    }

    std::string sam(const std::vector<Record>& first, const std::vector<Record>& second,
                    const std::string& tail = "") const
    {
        std::string text = header;
        for (const auto* list : {&first, &second})
            for (const Record& r : *list)
                text += r.line + "\n";
        return text + tail;
    }
};

// The BAI of a BAM file as its records are stored, in whatever order: each
// record's bin holds the stretch of the file it takes, each 16 kb window the
// first offset of a mapped record reaching it, the pseudo-bin the contig's
// stretch and counts; for a sorted file that is what samtools index writes.
void indexAsStored(const std::string& bamPath)
{
    BAMImpl bam(bamPath);
    bam.open("r");
    ASSERT_EQ(bam.readHeader(), 0);
    const int n = bam.getHeader()->n_ref;
    BamIndex index(bamPath + ".bai", "0");
    index.n_ref = n;
    index.bins.assign((size_t)n, {});
    index.linear.assign((size_t)n, {});
    variant::bam1_t* b = nullptr;
    for (uint64_t at = bam.tell(); bam.bam_read1(b) > 0; at = bam.tell()) {
        const uint64_t after = bam.tell();
        const int32_t tid = b->core.tid;
        if (tid < 0) {
            ++index.n_no_coor;
            continue;
        }
        const uint32_t beg = (uint32_t)b->core.pos, end = std::max(variant::bam1_end(b), beg + 1);
        BamChunkList& list = index.bins[(size_t)tid][(int32_t)variant::reg2bin(beg, end)];
        if (!list.empty() && list.back().second == at)
            list.back().second = after;
        else
            list.push_back({at, after});
        BamChunkList& pseudo = index.bins[(size_t)tid][(int32_t)BamIndex::kPseudoBin];
        if (pseudo.empty())
            pseudo = {{at, after}, {0, 0}};
        pseudo[0] = {std::min(pseudo[0].first, at), std::max(pseudo[0].second, after)};
        ++(b->core.flag & 4 ? pseudo[1].second : pseudo[1].first);
        if (b->core.flag & 4)
            continue;
        std::vector<uint64_t>& lin = index.linear[(size_t)tid];
        if (lin.size() <= (end - 1) >> 14)
            lin.resize(((end - 1) >> 14) + 1, 0);
        for (uint32_t w = beg >> 14; w <= (end - 1) >> 14; ++w)
            if (!lin[w] || at < lin[w])
                lin[w] = at;
    }
    variant::bam1_destroy(b);
    ASSERT_EQ(bam.error(), 0) << bam.strerror();
    index.save(bamPath + ".bai");
}

CommandResult runDriver(std::vector<std::string> args)
{
    args.insert(args.begin(), DRIVER_PATH);
    return runCommand(args);
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string where(const std::string& contig, int pos) { return contig + ":" + std::to_string(pos + 1); }

}  // namespace

// 200 reads from chrA:50,001 moved before chrA:10,001: every stage reading
// by position stops with the one message naming the file and the two reads,
// for any thread count, BAM or CRAM, and leaves no output behind.
TEST(UnsortedInput, ReadsMovedBeforeEarlierOnesAreRefusedNamingBothReads)
{
    Reads reads;
    const auto from = std::find_if(reads.chrA.begin(), reads.chrA.end(), [](const Record& r) { return r.pos >= 50000; });
    std::vector<Record> moved(from, from + 200), order(reads.chrA.begin(), from);
    order.insert(order.end(), from + 200, reads.chrA.end());
    const auto before = std::find_if(order.begin(), order.end(), [](const Record& r) { return r.pos >= 10000; });
    const Record next = *before;
    order.insert(before, moved.begin(), moved.end());
    const std::string sam = reads.dir.file("moved.sam");
    std::ofstream(sam) << reads.sam(order, reads.chrB);

    const std::string bam = reads.dir.file("moved.bam"), cram = reads.dir.file("moved.cram");
    mustRun({kSamtools, "view", "--no-PG", "-b", "-o", bam, sam});
    indexAsStored(bam);
    mustRun({kSamtools, "view", "--no-PG", "-C", "-T", reads.ref, "--output-fmt-option", "seqs_per_slice=500", "-o",
             cram, sam});
    mustRun({kSamtools, "index", cram});

    const std::string wantReads = "read chrA" + std::to_string(next.pos) + " at " + where("chrA", next.pos) +
                                  " follows read chrA" + std::to_string(moved.back().pos) + " at " +
                                  where("chrA", moved.back().pos) + ";";
    struct Case {
        std::string input;
        std::vector<std::string> stage;
        std::string threads;
    };
    const std::vector<Case> cases = {
        {bam, {"ReadWriter", "out.bam"}, "1"},
        {bam, {"ReadWriter", "out.bam"}, "4"},
        {bam, {"Haplotyper", "out.vcf.gz"}, "3"},
        {bam, {"LocusCollector", "out.score.txt.gz"}, "1"},
        {cram, {"ReadWriter", "out.bam"}, "1"},
        {cram, {"Haplotyper", "out.vcf.gz"}, "4"},
    };
    for (const Case& c : cases) {
        const std::string out = reads.dir.file(c.stage[1]);
        CommandResult r =
            runDriver({"-r", reads.ref, "-i", c.input, "-t", c.threads, "--algo", c.stage[0], out});
        const std::string label = c.input + " " + c.stage[0] + " -t " + c.threads;
        EXPECT_EQ(r.status, 1) << label << "\n" << r.err;
        const std::string want = "Error: Failed to read " + c.input + ": " + wantReads;
        EXPECT_NE(r.err.find(want), std::string::npos) << label << "\n" << r.err;
        size_t errors = 0;
        for (const std::string& line : splitLines(r.err))
            errors += line.rfind("Error", 0) == 0;
        EXPECT_EQ(errors, 1u) << label << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << label;
    }
}

// A sorted file keeps the unmapped mates placed at their mapped mates'
// positions and the unmapped reads at its end: the driver takes them all,
// whether samtools or the index builder above indexed the file.
TEST(UnsortedInput, UnmappedReadsOfASortedFileAreTaken)
{
    Reads reads;
    std::string tail;
    for (size_t i = 0; i < reads.chrA.size(); i += 25) {
        const std::string p = std::to_string(reads.chrA[i].pos + 1), name = "pair" + std::to_string(i);
        const std::string bases = splitTabs(reads.chrA[i].line)[9];
        tail += name + "\t73\tchrA\t" + p + "\t60\t100M\t=\t" + p + "\t0\t" + bases + "\t" + std::string(100, 'I') +
                "\tRG:Z:g\n";
        tail += name + "\t133\tchrA\t" + p + "\t0\t*\t=\t" + p + "\t0\t" + bases + "\t" + std::string(100, 'I') +
                "\tRG:Z:g\n";
    }
    for (int i = 0; i < 40; ++i)
        tail += "lost" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n";
    const std::string bam = reads.dir.file("sorted.bam");
    samToIndexedBam(reads.sam(reads.chrA, reads.chrB, tail), bam);
    const std::string want = mustRun({kSamtools, "view", bam});
    ASSERT_NE(want.find("\t133\tchrA\t"), std::string::npos);

    for (const std::string index : {"samtools", "as stored"}) {
        if (index != "samtools")
            indexAsStored(bam);
        for (const std::string threads : {"1", "4"}) {
            const std::string out = reads.dir.file("out" + threads + ".bam"), vcf = reads.dir.file("out.vcf.gz");
            CommandResult r = runDriver({"-r", reads.ref, "-i", bam, "-t", threads, "--algo", "ReadWriter", out,
                                         "--algo", "Haplotyper", vcf});
            ASSERT_EQ(r.status, 0) << index << " -t " << threads << "\n" << r.err;
            EXPECT_EQ(mustRun({kSamtools, "view", out}), want) << index << " -t " << threads;
        }
    }
}
