// The VCF records of called long-read candidates: kind and size from the
// consensuses, the fraction and depth limits, genotype, phasing, breakend
// notation and the index; then every planted variant of the long-read kit
// written through the test stage and checked with bcftools.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/longread/SvCaller.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "longread_kit.h"
#include "support/RunCommand.h"

namespace {

const std::string kKitDir = VARIANT_TEST_SOURCE_DIR + "/algo/sv/longread";

// A fatal check leaves only the function it stands in, so a caller goes on after a failed command,
// with the failure recorded. Such a check also needs a function that returns void.
void mustRun(const std::vector<std::string>& argv)
{
    const CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << "\n" << r.out << r.err;
}

// A split candidate with 0-based breakends. Orientation true keeps the bases before the position,
// false those from it on, so true at 1000 with false at 2000 removes bases 1000 to 1999. The first
// depth belongs to the reference, the rest to the consensuses in order.
SVCalledCandidate called(int32_t tid0, uint32_t p0, bool ori0, int32_t tid1, uint32_t p1, bool ori1,
                         std::vector<std::string> consensuses, std::vector<int32_t> depths)
{
    SVCalledCandidate c;
    c.isSplit = true;
    c.bnds[0] = {tid0, p0, ori0};
    c.bnds[1] = {tid1, p1, ori1};
    c.consensuses = std::move(consensuses);
    c.alleleDepths = std::move(depths);
    return c;
}

class SvCallerRecords : public ::testing::Test {
protected:
    // Runs once for all tests of the fixture: two random contigs, named 1 and 2, are written and
    // indexed, and their bases are kept to build the expected REF texts.
    static void SetUpTestSuite()
    {
        std::mt19937 rng(24124);
        for (size_t n : {200000u, 1000u}) {
            std::string s(n, 'A');
            for (char& c : s)
                c = "ACGT"[rng() % 4];
            bases.push_back(s);
        }
        std::ofstream fa(dir().file("ref.fa"));
        for (size_t i = 0; i < bases.size(); ++i)
            fa << ">" << i + 1 << "\n" << bases[i] << "\n";
        // Closed by hand so that everything is on disk before samtools reads it.
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", dir().file("ref.fa")});
    }
    static ScratchDir& dir()
    {
        // Created at the first call and shared by all tests, so the reference written once stays
        // available to them.
        static ScratchDir d;
        return d;
    }

    SvCallerRecords() : reference(dir().file("ref.fa").c_str())
    {
        reference.getContigs(contigs.list, contigs.index);
    }

    // The data lines written for the candidates, in one run of the writer.
    std::vector<std::string> write(const std::vector<SVCalledCandidate>& list)
    {
        // A new name for each run within a test, so a result does not mix with an earlier one.
        const std::string path = dir().file("out" + std::to_string(runs++) + ".vcf");
        VCFWriter w("LongReadSV");
        w.open(path);
        // Built anew for every run, so a change a test makes to param counts from the next call
        // on.
        SvCaller caller(param, &reference, contigs);
        for (const SVCalledCandidate& c : list)
            caller.saveRecord(w, c);
        // The file has to be closed before it is read back. No header was written, so every line
        // in it is a record.
        w.close();
        return splitLines(readFile(path));
    }
    std::string one(const SVCalledCandidate& c)
    {
        const std::vector<std::string> lines = write({c});
        // The text for several lines matches no expected record, so a comparison with it fails
        // visibly.
        return lines.empty() ? "" : lines.size() == 1 ? lines[0] : "more than one line";
    }
    // Half-open and 0-based, like the candidates' positions.
    static std::string ref(size_t contig, uint32_t from, uint32_t to) { return bases[contig].substr(from, to - from); }

    static std::vector<std::string> bases;
    LongReadSV::Param param;
    SvContigs contigs;
    FAHandle reference;
    int runs = 0;
};

std::vector<std::string> SvCallerRecords::bases;

TEST_F(SvCallerRecords, DepthsGiveFractionsGenotypeAndLimits)
{
    // The 1000 deleted bases are the REF. With the one-base consensus A, SVLEN is 1 - 1000 = -999,
    // POS is the 0-based start plus one, and AF is 5 / 15.
    const std::string del = ref(0, 1000, 2000);
    EXPECT_EQ(one(called(0, 1000, true, 0, 2000, false, {"A"}, {10, 5})),
              "1\t1001\t.\t" + del + "\tA\t60\t.\tSVTYPE=DEL;SVLEN=-999;AF=0.333;END=2000\tGT:AD\t0/1:10,5");
    struct Case {
        std::vector<int32_t> depths;
        const char* sample;   // empty: no record
    };
    // The genotype names the two deepest alleles, lower number first: 10,1,9 gives 0/2 and 1,9,10
    // gives 1/2. With support for one allele only, 0,2 gives 1/1. For 20,2 the fraction 2 / 22 is
    // too low for a record, while a weak allele beside a strong one stays in AD.
    const Case cases[] = {
        {{20, 2}, ""},  {{0, 0}, ""},  {{1, 0}, ""},        {{0, 2}, "1/1:0,2"},
        {{2, 0, 0}, ""}, {{5, 10, 10}, "1/2:5,10,10"}, {{10, 5, 1}, "0/1:10,5,1"}, {{1, 9, 10}, "1/2:1,9,10"},
        {{10, 1, 9}, "0/2:10,1,9"},
    };
    for (const Case& t : cases) {
        // One allele fewer than depths, as the first depth is the reference's.
        std::vector<std::string> alleles(t.depths.size() - 1, "A");
        const std::string line = one(called(0, 1000, true, 0, 2000, false, alleles, t.depths));
        if (!*t.sample) {
            EXPECT_EQ(line, "") << t.depths[0] << "," << t.depths[1];
            continue;
        }
        ASSERT_NE(line, "") << t.depths[0] << "," << t.depths[1];
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), t.sample);
    }
    // Missing alleles or depths, or a segment, write nothing.
    EXPECT_EQ(one(called(0, 1000, true, 0, 2000, false, {}, {10})), "");
    EXPECT_EQ(one(called(0, 1000, true, 0, 2000, false, {"A"}, {10})), "");
    // Two alleles need three depths; the counts must fit exactly.
    EXPECT_EQ(one(called(0, 1000, true, 0, 2000, false, {"A", "C"}, {10, 5})), "");
    SVCalledCandidate segment = called(0, 1000, true, 0, 2000, false, {"A"}, {10, 5});
    segment.isSplit = false;
    EXPECT_EQ(one(segment), "");
}

TEST_F(SvCallerRecords, KindAndSizeFromTheConsensuses)
{
    const std::string in300(300, 'C'), in100(100, 'G');
    std::vector<std::string> f =
        splitTabs(one(called(0, 5000, true, 0, 5050, false, {in300, in100}, {10, 5, 5})));
    // Eight fixed columns, FORMAT and one sample. Fatal, because the checks below index the
    // fields.
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[1], "5001");
    EXPECT_EQ(f[3], ref(0, 5000, 5050));
    EXPECT_EQ(f[4], in300 + "," + in100);
    // Each size is the consensus length minus the replaced 50 bases: 300 - 50 and 100 - 50. Each
    // allele has 5 of the 20 reads.
    EXPECT_EQ(f[7], "SVTYPE=INS;SVLEN=250,50;AF=0.250,0.250;END=5050");

    // Beyond min_large_del_span the last consensus short enough decides.
    const std::string c100(100, 'T'), c200(200, 'T');
    f = splitTabs(one(called(0, 10000, true, 0, 25000, false, {c100, c200}, {10, 5, 5})));
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[3].size(), 15000u);
    EXPECT_EQ(f[7], "SVTYPE=DEL;SVLEN=-14900,-14800;AF=0.250,0.250;END=25000");
    // The sizes are 14,900 for c100 and 14,800 for c200, so the limit falls between them. With
    // c200 last the record is dropped, with c100 last it is written.
    param.min_sv_size = 14850;
    EXPECT_EQ(one(called(0, 10000, true, 0, 25000, false, {c100, c200}, {10, 5, 5})), "");
    EXPECT_NE(one(called(0, 10000, true, 0, 25000, false, {c200, c100}, {10, 5, 5})), "");
    param.min_sv_size = 40;

    // Below min_sv_size: nothing.
    EXPECT_EQ(one(called(0, 1000, true, 0, 1030, false, {"A"}, {10, 5})), "");
    // 41 bases replaced by one give a size of 40, which meets the limit; the 30 bases above give
    // 29.
    EXPECT_NE(one(called(0, 1000, true, 0, 1041, false, {"A"}, {10, 5})), "");
}

TEST_F(SvCallerRecords, BreakendNotation)
{
    const std::string s(100, 'G');
    // The two possible anchors around position 1000: an end that keeps the bases before it is
    // anchored on base 999, written as POS 1000, the other kind on base 1000, written as 1001.
    const std::string before = ref(0, 999, 1000), at = ref(0, 1000, 1001);
    struct Case {
        SVCalledCandidate c;
        std::string expected;   // POS, REF, ALT, INFO
    };
    // The mate's position follows the same rule: a false end at 151000 is written as 151001 and a
    // true end at 151000 as it stands. The consensus goes between anchor and bracket, on the side
    // where the join is. SVLEN is its length less one, so an empty consensus gives -1.
    const Case cases[] = {
        {called(0, 1000, true, 0, 151000, false, {s}, {10, 5}),
         "1000\t.\t" + before + "\t" + before + s + "[1:151001[\t60\t.\tSVTYPE=BND;SVLEN=99;AF=0.333;END=1000"},
        {called(0, 1000, false, 0, 151000, true, {s}, {10, 5}),
         "1001\t.\t" + at + "\t]1:151000]" + s + at + "\t60\t.\tSVTYPE=BND;SVLEN=99;AF=0.333;END=1001"},
        {called(0, 1000, true, 1, 500, true, {""}, {10, 5}),
         "1000\t.\t" + before + "\t" + before + "]2:500]\t60\t.\tSVTYPE=BND;SVLEN=-1;AF=0.333;END=1000"},
        {called(0, 1000, false, 0, 5000, false, {s}, {10, 5}),
         "1001\t.\t" + at + "\t[1:5001[" + s + at + "\t60\t.\tSVTYPE=BND;SVLEN=99;AF=0.333;END=1001"},
        // An insertion whose ends do not span reference bases.
        {called(0, 1000, true, 0, 1000, false, {s}, {10, 5}),
         "1000\t.\t" + before + "\t" + before + s + "[1:1001[\t60\t.\tSVTYPE=INS;SVLEN=99;AF=0.333;END=1000"},
    };
    for (const Case& t : cases) {
        const std::string line = one(t.c);
        // Cuts off the contig name in front and everything from FORMAT on, leaving the columns
        // from POS to INFO.
        EXPECT_EQ(line.substr(line.find('\t') + 1, line.rfind("\tGT:AD") - line.find('\t') - 1), t.expected);
    }
    // No base before a '+' end at the contig's start.
    EXPECT_EQ(one(called(0, 0, true, 1, 500, true, {""}, {10, 5})), "");
}

TEST_F(SvCallerRecords, PhasingAndDebugFields)
{
    struct Case {
        int32_t mode;
        std::vector<std::vector<int32_t>> haps;
        const char* tail;   // FORMAT and sample
    };
    // alleleHaps holds, for each allele, the haplotypes that carry it. Mode 2 numbers them 0 and
    // 1; mode 3 uses 1 and 2, and 0 decides nothing. In mode 3 the lists {0, 2} and {1} put allele
    // 1 on the first haplotype and allele 0 on the second, hence 1|0. An allele without a deciding
    // haplotype leaves the record unphased, as does mode 1.
    const Case cases[] = {
        {2, {{1}, {0}}, "GT:AD:PID:PGT\t0/1:10,5:ps7:1|0"},
        {2, {{0}, {1}}, "GT:AD:PID:PGT\t0/1:10,5:ps7:0|1"},
        {2, {{0}, {}}, "GT:AD\t0/1:10,5"},
        {2, {{}, {1}}, "GT:AD\t0/1:10,5"},
        {3, {{0, 2}, {1}}, "GT:AD:PID:PGT\t0/1:10,5:ps7:1|0"},
        {3, {{1, 0}, {2}}, "GT:AD:PID:PGT\t0/1:10,5:ps7:0|1"},
        {3, {{0}, {1}}, "GT:AD\t0/1:10,5"},
        {1, {{1}, {0}}, "GT:AD\t0/1:10,5"},
    };
    for (const Case& t : cases) {
        SVCalledCandidate c = called(0, 1000, true, 0, 2000, false, {"A"}, {10, 5});
        c.phaseMode = t.mode;
        c.alleleHaps = t.haps;
        // Set in every row, so the unphased rows show that an id alone adds no PID field.
        c.phaseSetId = "ps7";
        const std::string line = one(c);
        EXPECT_EQ(line.substr(line.find("\tGT") + 1), t.tail) << t.mode;
    }
    SVCalledCandidate c = called(0, 1000, true, 0, 2000, false, {"A"}, {10, 5});
    c.clusterId = 7;
    c.regionId = 9;
    EXPECT_NE(one(c).find(";END=2000\tGT"), std::string::npos);
    // The cluster and region numbers were set before as well, but they appear in INFO only with
    // debug on.
    param.debug = 1;
    EXPECT_NE(one(c).find(";END=2000;CID=7;RID=9\tGT"), std::string::npos);
}

TEST_F(SvCallerRecords, ContigIndexIsCommittedWhenTheContigChanges)
{
    // Uses the writer directly, since its state has to be looked at between the records.
    VCFWriter w("LongReadSV");
    w.open(dir().file("switch.vcf.gz"));
    // The index is given the contigs before the first record is written.
    w.index->setContigs(contigs.list);
    SvCaller caller(param, &reference, contigs);
    caller.saveRecord(w, called(0, 1000, true, 0, 2000, false, {"A"}, {10, 5}));
    ASSERT_NE(w.cur, nullptr);
    EXPECT_EQ(w.cur->name, "1");
    // Contig 1 is still open in cur, so asking the index for it gives null; a second record on the
    // same contig does not change that.
    EXPECT_EQ(w.index->getContigIndex("1"), nullptr);
    caller.saveRecord(w, called(0, 3000, true, 0, 4000, false, {"A"}, {10, 5}));
    EXPECT_EQ(w.index->getContigIndex("1"), nullptr);
    // The first record on another contig closes contig 1 and puts it into the index, with the two
    // records counted so far.
    caller.saveRecord(w, called(1, 100, true, 1, 200, false, {"A"}, {10, 5}));
    GenomeIndex::ContigIndex* first = w.index->getContigIndex("1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->recordCount, 2);
    // What getContigIndex handed out is given back before the writer is closed.
    w.index->releaseContigIndex(first);
    EXPECT_EQ(w.cur->name, "2");
    // Counted from 0, so 1 is the contig named 2.
    EXPECT_EQ(caller.currentContig, 1);
    w.close();
}

// Every planted variant of the long-read kit, written by the test stage.
TEST(SvCallerKitRecords, TruthWrittenThroughTheRecordWriter)
{
    const std::string kit = longReadKit();
    ScratchDir dir;
    // Leaves the candidates and the expected table in the scratch directory, where the steps below
    // pick them up.
    mustRun({"/usr/bin/python3", kKitDir + "/svcaller_truth.py", kit, "0.15", "113", dir.path()});
    const std::string vcf = dir.file("calls.vcf.gz");
    mustRun({DRIVER_TEST_PATH, "-r", kit + "/ref.fa", "--algo", "_SvRecordStage", "--candidates",
             dir.file("candidates.tsv"), vcf});

    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", vcf});
    ASSERT_EQ(view.status, 0) << view.err;
    const std::vector<std::string> expected = splitLines(readFile(dir.file("expected.tsv")));
    ASSERT_EQ(splitLines(view.out).size(), expected.size());
    // Guards against a truth table so short that the comparisons would prove little.
    ASSERT_GT(expected.size(), 10u);

    // With --check-ref e bcftools stops with an error when a REF text differs from the reference,
    // so the exit status tests every record's REF.
    const CommandResult norm = runCommand(
        {"/usr/bin/bcftools", "norm", "--check-ref", "e", "-f", kit + "/ref.fa", "-o", dir.file("norm.vcf"), vcf});
    EXPECT_EQ(norm.status, 0) << norm.err;
    EXPECT_EQ(norm.err.find("REF_MISMATCH"), std::string::npos) << norm.err;

    // The doubled backslashes leave \t and \n in the argument for bcftools to expand. PGT is
    // included, so the phasing is compared too.
    const CommandResult query = runCommand({"/usr/bin/bcftools", "query", "-f",
                                            "%CHROM\\t%POS\\t%INFO/SVTYPE\\t%INFO/SVLEN\\t%INFO/END\\t[%PGT]\\n", vcf});
    ASSERT_EQ(query.status, 0) << query.err;
    // Compared line by line, so the order of the records must match as well.
    EXPECT_EQ(splitLines(query.out), expected);

    // The index written with the records serves regions like a fresh one.
    mustRun({"/bin/cp", vcf, dir.file("copy.vcf.gz")});
    // Made on a copy, so the index that came with the records stays untouched for the comparison.
    mustRun({"/usr/bin/bcftools", "index", "-t", dir.file("copy.vcf.gz")});
    // Whole contigs and partial ranges, so both the contig entries and the lookup by position are
    // used.
    for (const char* region : {"1", "2", "20", "1:1-100000", "1:100000-400000", "2:50000-150000", "20:1-1000000"}) {
        const CommandResult a = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", region, vcf});
        const CommandResult b = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", region, dir.file("copy.vcf.gz")});
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out) << region;
    }
}

} // namespace
