// The joins of the Kaltrin stage on hand-made VCFs: the final merge of small
// variants with structural variants (masking, interleaving, which records
// pass, temporary files) and the merge runs of partial files (genome order
// of mode 1, missing partials).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/kaltrin/Kaltrin.h"
#include "base/Exception.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Both kinds of hand-made VCF share these contig lines. Their order, a before b, is the genome
// order that the expected outputs below follow.
const char kHeader[] = "##fileformat=VCFv4.2\n"
                       "##contig=<ID=a,length=100000>\n"
                       "##contig=<ID=b,length=100000>\n";

std::string smallHeader()
{
    return std::string(kHeader) + "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n" +
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n";
}

// The samples here are NORMAL then TUMOR while smallHeader() has T then N, so a merged header that
// took its samples from the wrong input is noticed.
std::string svHeader()
{
    return std::string(kHeader) +
           "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type\">\n"
           "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
           "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise\">\n"
           "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"CI\">\n"
           "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"CI\">\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR\n";
}

// A small-variant line at pos (1-based) on contig.
std::string snv(const char* contig, int pos)
{
    return std::string(contig) + "\t" + std::to_string(pos) + "\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/0\n";
}

// REF is a single N, so the span of the record comes from END in info. The filter is a parameter
// because the merge keeps PASS and "." but drops other values such as LowQual.
std::string sv(const char* contig, int pos, const std::string& info, const char* filter = "PASS")
{
    return std::string(contig) + "\t" + std::to_string(pos) + "\t.\tN\t<DEL>\t.\t" + filter + "\t" + info +
           "\tGT\t0/0\t0/1\n";
}

// The data lines' (contig, POS) pairs of a VCF.
std::vector<std::string> positions(const std::string& vcf)
{
    std::vector<std::string> out;
    // Records are returned in file order, neither sorted nor made unique, so comparing the result
    // with a list checks the order of the output as well as its content.
    std::istringstream in(readGzipFile(vcf));
    for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#')
            continue;
        std::istringstream c(l);
        std::string contig, pos;
        std::getline(c, contig, '\t');
        std::getline(c, pos, '\t');
        out.push_back(contig + ":" + pos);
    }
    return out;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The final merge of one stage built as a solver run over hand-made files.
struct FinalMerge {
    // Writes all four inputs before the stage is built. The two record files hold only "x" because
    // the tests look at whether they are kept or deleted, not at their content.
    FinalMerge(const std::string& small, const std::string& svs, int maskExt, bool keep = false)
    {
        std::ofstream(dir.file("pre.vcf")) << smallHeader() << small;
        std::ofstream(dir.file("sv.vcf")) << svHeader() << svs;
        std::ofstream(dir.file("data.vcf")) << "x";
        std::ofstream(dir.file("mate.vcf")) << "x";
        text = {"Kaltrin", "--sv_solver", "--pre_output", dir.file("pre.vcf"), "--sv_data_tmp_output",
                dir.file("data.vcf"), "--sv_mate_tmp_output", dir.file("mate.vcf"), "--sv_mask_ext",
                std::to_string(maskExt), dir.file("out.vcf.gz")};
        // The flag has to go in before argv is filled: inserting moves the strings, and pointers
        // taken earlier would no longer point at them.
        if (keep)
            text.insert(text.begin() + 1, "--keep_tmp_output");
        for (std::string& a : text)
            argv.push_back(a.data());
        stage = std::make_unique<Kaltrin>(ctx, (int)argv.size(), argv.data());
        // No solver has run here to produce this file, so its path is set by hand, after
        // construction and before run().
        stage->svVcfPath = dir.file("sv.vcf");
    }
    // As when the temporaries are the run's own (no user paths).
    void ownTemporaries()
    {
        // Must be called between construction and run(). Construction needs the three paths on the
        // command line, and clearing the stored copies afterwards makes the stage treat the files
        // as its own and delete them.
        stage->callerInputs.pre_output.clear();
        stage->svInputs[3].clear();
        stage->svInputs[4].clear();
    }
    std::vector<std::string> run()
    {
        stage->mergeOutputs();
        return positions(dir.file("out.vcf.gz"));
    }
    // The member order matters, as destruction runs in reverse: the stage goes first, then the
    // context and the argument strings it was built from, and the directory with the files last.
    ScratchDir dir;
    std::vector<std::string> text;
    std::vector<char*> argv;
    AlgoContext ctx;
    std::unique_ptr<Kaltrin> stage;
};

TEST(KaltrinFinalMerge, MaskedSpansAndInterleaving)
{
    // The positions sit in pairs on either side of each mask edge: 8999 and 9000, 11500 and 11501,
    // 50949 and 50950. The record on b checks that a mask on contig a does not reach another
    // contig.
    const std::string small = snv("a", 100) + snv("a", 8999) + snv("a", 9000) + snv("a", 10200) + snv("a", 11500) +
                              snv("a", 11501) + snv("a", 50949) + snv("a", 50950) + snv("b", 50);
    // The records are deliberately out of genome order, with a:500 last, so the merge has to sort
    // them before interleaving. The LowQual one at 30000 must vanish from both expected lists,
    // while the one with filter "." stays.
    const std::string svs =
        sv("a", 10000, "SVTYPE=DEL;END=10500") +
        // Imprecise: [start - 1050, end + 1030) with CIPOS -50 and CIEND 30.
        sv("a", 52000, "SVTYPE=DEL;END=52500;IMPRECISE;CIPOS=-50,50;CIEND=-30,30") +
        sv("a", 30000, "SVTYPE=DEL;END=30100", "LowQual") + sv("b", 90000, "SVTYPE=DEL;END=90500") +
        sv("a", 500, "SVTYPE=DEL;END=600", ".");
    struct Case {
        int ext;
        std::vector<std::string> expected;
    };
    // An extension of 0 switches masking off altogether: a:10200 lies inside the deletion 10000 to
    // 10500 and is still kept. With 1000 the 0-based span is [9999 - 1000, 10500 + 1000) = [8999,
    // 11500), which is POS 9000 to 11500.
    const Case cases[] = {
        {0, {"a:100", "a:500", "a:8999", "a:9000", "a:10000", "a:10200", "a:11500", "a:11501", "a:50949", "a:50950",
             "a:52000", "b:50", "b:90000"}},
        // The SV at 10,000 masks POS 9,000 to 11,500, the imprecise one from POS 50,950, the one at 500 POS 100.
        {1000, {"a:500", "a:8999", "a:10000", "a:11501", "a:50949", "a:52000", "b:50", "b:90000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        FinalMerge m(small, svs, c.ext);
        EXPECT_EQ(m.run(), c.expected);
        // The output's samples are the caller's only.
        const std::string out = readGzipFile(m.dir.file("out.vcf.gz"));
        EXPECT_NE(out.find("\tFORMAT\tT\tN\n"), std::string::npos);
        EXPECT_NE(out.find("##INFO=<ID=SVTYPE"), std::string::npos);
        // A region query needs a block-compressed file with an index beside it. The test builds no
        // index, so this also checks that the merge wrote one.
        EXPECT_EQ(mustRun({"/usr/bin/tabix", m.dir.file("out.vcf.gz"), "a:9000-10000"}).size() > 0, true);
    }
}

TEST(KaltrinFinalMerge, NoSmallVariantsAndTrailingStructuralVariants)
{
    // With no small variants at all, everything is written from the structural variants, which
    // come in as b then a and must leave as a then b.
    FinalMerge m("", sv("b", 5, "SVTYPE=DEL;END=50") + sv("a", 7, "SVTYPE=DEL;END=90"), 1000);
    EXPECT_EQ(m.run(), (std::vector<std::string>{"a:7", "b:5"}));
}

TEST(KaltrinFinalMerge, TemporaryFiles)
{
    // The three blocks cover user paths, the run's own temporaries, and the run's own temporaries
    // with --keep_tmp_output. In the last, even sv.vcf stays, which is deleted in the other two.
    const char* kFiles[] = {"pre.vcf", "sv.vcf", "data.vcf", "mate.vcf"};
    {
        FinalMerge m(snv("a", 5), "", 0);
        m.run();
        for (const char* f : kFiles)   // the user's files stay; the SV VCF is the run's
            EXPECT_EQ(exists(m.dir.file(f)), std::string(f) != "sv.vcf") << f;
    }
    {
        FinalMerge m(snv("a", 5), "", 0);
        m.ownTemporaries();
        m.run();
        for (const char* f : kFiles)
            EXPECT_FALSE(exists(m.dir.file(f))) << f;
        EXPECT_TRUE(exists(m.dir.file("out.vcf.gz")));
    }
    {
        FinalMerge m(snv("a", 5), "", 0, true);
        m.ownTemporaries();
        m.run();
        for (const char* f : kFiles)
            EXPECT_TRUE(exists(m.dir.file(f))) << f;
    }
}

TEST(KaltrinFinalMerge, MissingInputAndLongLines)
{
    FinalMerge m(snv("a", 5), "", 0);
    m.stage->svVcfPath = m.dir.file("none.vcf");
    // The exact text is checked, including the reason given by the system. An exception of another
    // type is not caught here and fails the test as well.
    try {
        m.stage->mergeOutputs();
        ADD_FAILURE() << "merged without its input";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file " + m.dir.file("none.vcf") + ", No such file or directory");
    }
    // A record with a long inserted sequence stays one line.
    const std::string longAlt(200000, 'A');
    FinalMerge big(snv("a", 5), "a\t10\t.\tN\tN" + longAlt + "\t.\tPASS\tSVTYPE=INS\tGT\t0/0\t0/1\n", 0);
    EXPECT_EQ(big.run(), (std::vector<std::string>{"a:5", "a:10"}));
    // Matching the end of the sequence together with the columns after it shows that the line was
    // neither cut nor split at some buffer size.
    EXPECT_NE(readGzipFile(big.dir.file("out.vcf.gz")).find(longAlt + "\t.\tPASS"), std::string::npos);
}

// ---- merge runs

std::string writePart(const ScratchDir& dir, const std::string& name, const std::string& body)
{
    const std::string plain = dir.file(name);
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before bgzip reads it. bgzip then replaces it with the .gz file, whose path is returned.
    std::ofstream(plain) << smallHeader() << body;
    mustRun({"/usr/bin/bgzip", "-f", plain});
    mustRun({"/usr/bin/tabix", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

CommandResult mergeRun(const std::vector<std::string>& args)
{
    // No reference or reads are passed, since merge runs refuse them. The args start with the
    // merge option, then the output, then the partial files in the order to be merged.
    std::vector<std::string> argv = {DRIVER_PATH, "--algo", "Kaltrin"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

TEST(KaltrinMergeRuns, VcfPartsInGenomeOrderOnly)
{
    ScratchDir dir;
    const std::string p1 = writePart(dir, "p1.vcf", snv("a", 10) + snv("a", 20));
    const std::string p2 = writePart(dir, "p2.vcf", snv("a", 30) + snv("b", 5));
    const std::string empty = writePart(dir, "p0.vcf", "");
    const std::string out = dir.file("out.vcf.gz");
    // The parts are joined in the order given, and a part without records may stand between two
    // others without disturbing the order check.
    CommandResult r = mergeRun({"--merge", out, p1, empty, p2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(positions(out), (std::vector<std::string>{"a:10", "a:20", "a:30", "b:5"}));

    const std::string bad = dir.file("bad.vcf.gz");
    // Swapped, p2 ends at b:5 and p1 starts at a:10, which lies before it. The run must name p1,
    // the part that breaks the order, and leave no output behind.
    r = mergeRun({"--merge", bad, p2, p1});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Kaltrin: partial file " + p1 + " is not in genome order"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(bad));
}

TEST(KaltrinMergeRuns, RecordFilesByPositionAndMissingParts)
{
    ScratchDir dir;
    const std::string p1 = writePart(dir, "p1.vcf", snv("a", 10) + snv("b", 20));
    const std::string p2 = writePart(dir, "p2.vcf", snv("a", 30) + snv("a", 40));
    const std::string o1 = dir.file("o1.vcf.gz"), o2 = dir.file("o2.vcf.gz");
    // Record files, unlike the parts of --merge, may overlap: p1 spans a:10 to b:20 and p2 lies
    // wholly inside that range, so the records have to be interleaved by position.
    CommandResult r = mergeRun({"--merge_sv_data", o1, p1, p2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("hdr contig set size 1\n"), std::string::npos);
    r = mergeRun({"--merge_sv_mate", o2, p2, p1});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(positions(o1), (std::vector<std::string>{"a:10", "a:30", "a:40", "b:20"}));
    // The second run had the parts the other way round and used the other option, so equal content
    // shows that neither changes the result.
    EXPECT_EQ(readGzipFile(o1), readGzipFile(o2));

    const std::string missing = dir.file("missing.vcf.gz"), o3 = dir.file("o3.vcf.gz");
    r = mergeRun({"--merge_sv_data", o3, missing, p1});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to open file " + missing + ": No such file or directory"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(o3));
    // A merge run with reads is refused.
    std::ofstream(dir.file("ref.fa")) << ">a\nACGTACGTAC\n";
    mustRun({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
    // The reference alone is enough for the refusal, as no reads are passed. It is indexed first
    // so that the driver can open it and reach the stage's own check.
    r = runCommand({DRIVER_PATH, "-r", dir.file("ref.fa"), "--algo", "Kaltrin", "--merge", o3, p1});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Kaltrin: --merge must not have input reference or bam files"), std::string::npos)
        << r.err;
}

} // namespace
