// The calling step of LongReadSV: which candidates are called, how records
// become clusters and cluster shards, and whole driver runs over the calling
// kit (longread_kit.sh ... calls): the VCF and its index, the haplotype BAM,
// the staged runs, the model's choice, thread counts and shard sizes, the
// empty haplotype BAM of a group_mode-2 model, and a failing cluster on both
// calling paths; and over HiFi reads through
// planted inversions, which the stage does not call, no indels inside them.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/CandidateModel.h"
#include "algo/sv/longread/SvCaller.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/ModelKeys.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "support/VcfText.h"
#include "longread_kit.h"
#include "svcall_kit.h"

namespace {

// A passing junction on contig tid: ends at p0 ('+') and p1 ('-'), ranges
// [p0 - 10, p0 + 10] and [p1 - 10, p1 + 10].
SVCalledCandidate record(int32_t tid, uint32_t p0, uint32_t p1, int32_t len)
{
    // Net size of a candidate is len minus the distance between the ends: record(0, 1000, 1500, 0)
    // is a deletion of 500, and record(0, 1000, 1010, 50) an insertion of 40.
    SVCalledCandidate c;
    c.bnds[0] = {tid, p0, true};
    c.bnds[1] = {tid, p1, false};
    c.len = len;
    c.isSplit = true;
    // The positions are unsigned, so p0 and p1 must be at least 10; a smaller value would wrap
    // round to a huge lower bound.
    c.lo[0] = p0 - 10;
    c.hi[0] = p0 + 10;
    c.lo[1] = p1 - 10;
    c.hi[1] = p1 + 10;
    return c;
}

// The index values are positions in list and must agree with it, as records name their contig by
// that number: tid 0 is "1" and tid 1 is "2". Both are 10,000,000 long, far beyond the positions
// used in the grouping tests.
SvContigs twoContigs()
{
    SvContigs c;
    c.list = {{"1", 0, 10000000}, {"2", 0, 10000000}};
    c.index = {{"1", 0}, {"2", 1}};
    return c;
}

// The clusters as lists of record indexes.
std::vector<std::vector<size_t>> grouped(std::vector<SVCalledCandidate>& records, LongReadSV::Param p = {})
{
    const SvContigs contigs = twoContigs();
    // Grouping is the one step run here, so the caller gets a null reference and no read cache.
    SvCaller caller(p, nullptr, contigs);
    // The records have to be attached before groupRecords, which takes no input argument but the
    // list it fills.
    caller.records = &records;
    std::deque<SvBatch> clusters;
    caller.groupRecords(clusters);
    std::vector<std::vector<size_t>> out;
    for (const SvBatch& b : clusters) {
        out.emplace_back();
        // Clusters hold pointers into the records vector, so subtracting its first element gives
        // the index. This holds as long as the vector is not resized between grouping and this
        // loop.
        for (const SVCalledCandidate* r : b)
            out.back().push_back((size_t)(r - records.data()));
    }
    return out;
}

using Groups = std::vector<std::vector<size_t>>;

} // namespace

// The size rule works on len minus span, and both bounds are tested on each side: 40 is kept and
// 39 dropped at min_sv_size 40, 119,999 is kept and 120,000 dropped for a deletion. Contig,
// strands, status and the pass flag are varied one at a time from the same valid 500-base
// deletion, so a failing case points at one rule.
TEST(SvCallFilter, KeepsCallableCandidatesOnly)
{
    struct Case {
        const char* what;
        SVCalledCandidate c;
        int32_t minSvSize;
        bool kept;
    };
    // The candidate is taken by value, so an edit changes that case's own copy and the base record
    // stays valid for the others.
    auto edit = [](SVCalledCandidate c, auto fn) {
        fn(c);
        return c;
    };
    // The case with len 250,000 spans 199,000 bases, so its net size is an insertion of 51,000: a
    // long span alone does not drop a candidate. With len equal to span the net size is 0, which
    // passes just when min_sv_size is 0.
    const Case cases[] = {
        {"deletion of 500", record(0, 1000, 1500, 0), 40, true},
        {"deletion of 40 at min_sv_size 40", record(0, 1000, 1040, 0), 40, true},
        {"deletion of 39", record(0, 1000, 1039, 0), 40, false},
        {"inserted length equal to the span", record(0, 1000, 1500, 500), 40, false},
        {"inserted length equal to the span, min_sv_size 0", record(0, 1000, 1500, 500), 0, true},
        {"insertion of 40", record(0, 1000, 1010, 50), 40, true},
        {"insertion beyond 120 kb", record(0, 1000, 200000, 250000), 40, true},
        {"deletion of 119,999", record(0, 1000, 120999, 0), 40, true},
        {"deletion of 120,000", record(0, 1000, 121000, 0), 40, false},
        {"non-zero status", edit(record(0, 1000, 1500, 0), [](SVCalledCandidate& c) { c.status = 4; }), 40, false},
        {"no pass flag", edit(record(0, 1000, 1500, 0), [](SVCalledCandidate& c) { c.isSplit = false; }), 40, false},
        {"two contigs", edit(record(0, 1000, 1500, 0), [](SVCalledCandidate& c) { c.bnds[1].tid = 1; }), 40, false},
        {"equal strands", edit(record(0, 1000, 1500, 0), [](SVCalledCandidate& c) { c.bnds[1].ori = true; }), 40,
         false},
    };
    for (const Case& k : cases) {
        LongReadSV::Param p;
        // Each case carries its own minimum, since the zero-size candidate is tried both at 40 and
        // at 0.
        p.min_sv_size = k.minSvSize;
        EXPECT_EQ(callable(k.c, p), k.kept) << k.what;
    }
}

// The pad is exclusive. The second region starts at 2010, which is 1510 + 500, and opens a new
// group; the third starts at 2599, less than 500 after the second's end at 2110, and joins it.
TEST(SvCallGrouping, SmallRecordsJoinWhileTheirRegionsComeWithinThePad)
{
    // Regions [990, 1510], then one starting exactly 500 after 1510, then one
    // starting 499 after the previous end.
    std::vector<SVCalledCandidate> r = {record(0, 1000, 1500, 0), record(0, 2020, 2100, 0),
                                        record(0, 2609, 2700, 0)};
    EXPECT_EQ(grouped(r), (Groups{{0}, {1, 2}}));
    // Another contig closes the group; records without the pass flag are skipped.
    r = {record(0, 1000, 1500, 0), record(1, 1000, 1500, 0), record(1, 1600, 1700, 0)};
    // Record 1 covers [990, 1510] on the second contig and record 2 starts at 1590, near enough to
    // join. The result {2} rather than {1, 2} therefore shows that the flag was honoured, not that
    // the regions were too far apart.
    r[1].isSplit = false;
    EXPECT_EQ(grouped(r), (Groups{{0}, {2}}));
}

TEST(SvCallGrouping, BreakendsAndLongDeletions)
{
    // Records 0 to 3 overlap and records 4 and 5 lie close together, so distance would not
    // separate them; the groups come from the kind and length of each record.
    std::vector<SVCalledCandidate> r = {record(0, 1000, 1500, 0), record(0, 1100, 1200, 0),
                                        record(0, 1200, 1300, 0), record(0, 1300, 21300, 0),
                                        record(0, 30000, 30100, 0), record(0, 30200, 160000, 0)};
    r[1].bnds[1].tid = 1;     // two contigs
    // By default both breakends and the 129,800-base record 5 leave no group at all.
    r[2].bnds[1].ori = true;  // equal strands
    // Records 3 (20 kb) is a long deletion; record 5 spans beyond 120 kb.
    EXPECT_EQ(grouped(r), (Groups{{0}, {3}, {4}}));
    LongReadSV::Param keep;
    // Clearing ignore_bnd brings back records 1, 2 and 5, each as a cluster of its own. Record 3
    // still comes after group {0}, because a long deletion closes the open group first, while
    // record 5 is put out ahead of the still open {4}.
    keep.ignore_bnd = false;
    // Breakends come alone, before the open group they interrupt.
    EXPECT_EQ(grouped(r, keep), (Groups{{1}, {2}, {0}, {3}, {5}, {4}}));
}

// Count and span are separate limits, so each part exceeds one of them and stays under the other.
TEST(SvCallGrouping, OversizedGroupsAreSplit)
{
    // 1,001 overlapping records: above the count limit, split.
    std::vector<SVCalledCandidate> r;
    // Starts are 5 bases apart, so the whole run covers 990 to 6110, about 5 kb. The span limit is
    // not reached and the split must come from the count.
    for (uint32_t i = 0; i < 1001; ++i)
        r.push_back(record(0, 1000 + i * 5, 1100 + i * 5, 0));
    const Groups big = grouped(r);
    EXPECT_GT(big.size(), 1u);
    size_t n = 0;
    for (const std::vector<size_t>& g : big) {
        // Every piece must fall below the limit, and the sizes must add up to 1,001 again, so that
        // splitting neither drops a record nor counts one twice.
        EXPECT_LT(g.size(), 1000u);
        n += g.size();
    }
    EXPECT_EQ(n, 1001u);
    // 1,000 records within 10,000 bases stay one cluster.
    r.pop_back();
    EXPECT_EQ(grouped(r).size(), 1u);
    // A group of 12 kb is split by its span.
    r = {};
    // Neighbouring regions are 280 bases apart (1110 to 1390), within the pad, so they would chain
    // into one group from 990 to 12710. With 30 records the count limit plays no part.
    for (uint32_t i = 0; i < 30; ++i)
        r.push_back(record(0, 1000 + i * 400, 1100 + i * 400, 0));
    EXPECT_GT(grouped(r).size(), 1u);
}

// A shard is measured from its first cluster, not from the previous one: 101000 - 1000 = 100,000
// still joins, 101001 - 1000 = 100,001 does not. The last cluster is one base further on but on
// contig 1, so distance cannot explain its shard.
TEST(SvCallShards, ClustersJoinAShardUpToItsSize)
{
    std::vector<SVCalledCandidate> r = {record(0, 1000, 1100, 0), record(0, 101000, 101100, 0),
                                        record(0, 101001, 101100, 0), record(1, 101002, 101100, 0)};
    std::deque<SvBatch> clusters;
    // Clusters store addresses of elements of r, so r must not grow or be destroyed while clusters
    // and shards are in use.
    for (SVCalledCandidate& c : r)
        clusters.push_back({&c});
    std::deque<SvClusterShard> shards;
    makeClusterShards(clusters, 100000, shards);
    ASSERT_EQ(shards.size(), 3u);
    EXPECT_EQ(shards[0].size(), 2u) << "a cluster exactly 100,000 after the start joins";
    EXPECT_EQ(shards[1].size(), 1u) << "one base further opens a shard";
    EXPECT_EQ(shards[2].size(), 1u) << "another contig opens a shard";
}

// The name has to match in full, as "read" shows against "read1". Flag 0x10 (reverse strand) does
// not matter, while 0x100 (secondary) and 0x800 (supplementary) each reject the record, alone or
// together.
TEST(MainReadFilterTest, KeepsOnlyThePrimaryRecordOfTheTargetRead)
{
    Read target;
    target.qname = "read1";
    MainReadFilter filter(&target);
    struct Case {
        const char* name;
        uint16_t flag;
        bool kept;
    } cases[] = {
        {"read1", 0, true},      {"read1", 0x10, true},  {"read1", 0x100, false},
        {"read1", 0x800, false}, {"read1", 0x900, false}, {"read2", 0, false},
        {"read", 0, false},
    };
    for (const Case& c : cases) {
        Read r;
        r.qname = c.name;
        r.flag = c.flag;
        // A kept read comes back as the same pointer and a dropped one as null, so the comparison
        // checks identity and not just success.
        EXPECT_EQ(filter.apply(&r), c.kept ? &r : nullptr) << c.name << " " << c.flag;
    }
    // The clone is owned by the caller. It must carry the target along, as it is given none here,
    // and so has to accept a new Read of the same name.
    std::unique_ptr<ReadFilter> copy(filter.clone(nullptr));
    Read same;
    same.qname = "read1";
    EXPECT_EQ(copy->apply(&same), &same);
    EXPECT_EQ(copy->name(), "MainReadFilter");
}

// ---- runs over the calling kit

namespace {

const std::string& kitDir()
{
    return callingKit();
}

// The two texts serve different comparisons: vcf for the calls alone, text for whole runs whose
// arguments differ. They are read whatever the exit status, so tests check r.status before using
// them.
struct DriverRun {
    CommandResult r;
    std::string vcf;    // the records
    std::string text;   // the whole VCF but its command-line line
};

// Builds "env -C FOLDER [env...] DRIVER -r ... -i ... -t N [args...] OUT" and runs it on the
// calling kit. The output must be a path with a slash: "/x/o.vcf" gives the folder "/x/", but a
// bare name would give an empty one.
DriverRun driver(const std::string& out, std::vector<std::string> args, const std::string& threads = "8",
           const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv = {"/usr/bin/env"};
    // The run works in the output's folder, never the test's own.
    if (std::find(env.begin(), env.end(), "-C") == env.end())
        argv.insert(argv.end(), {"-C", out.substr(0, out.rfind('/') + 1)});
    // These entries stand before the driver's path, so that env itself reads them: an assignment
    // such as dbgshard=0, or a "-C" of the test's own, which replaces the default folder.
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {std::string(DRIVER_PATH), std::string("-r"), kitDir() + "/ref.fa",
                                 std::string("-i"), kitDir() + "/hifi.bam", std::string("-t"), threads})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    // The output is the driver's positional argument and goes last, after the options of the test.
    argv.push_back(out);
    DriverRun run;
    run.r = runCommand(argv);
    const std::string text = vcfText(out);
    run.vcf = dataLines(text);
    run.text = withoutCommandLine(text);
    return run;
}

// One scratch folder and one model serve every test of the suite. The tests write their own
// outputs to a folder of their own and leave the shared one as it is.
class LongReadSVCall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The key pair is set up before saveModel, and the model before any test asks for its
        // path; keep this order. The plain model is given neither features nor a booster.
        useModelKeyPair(buildDir() + "/model_key.pem");
        dir_ = new ScratchDir;
        CandidateModel plain;
        plain.model_id = "plain";
        plain.model_version = CandidateModel::kVersion;
        plain.saveModel(dir_->file("plain.model"));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid between SetUpTestSuite and TearDownTestSuite only, since dir_ is null outside them.
    static std::string model() { return dir_->file("plain.model"); }
    static ScratchDir* dir_;
};

ScratchDir* LongReadSVCall::dir_ = nullptr;

// Without header, samtools prints the alignment records alone; with it, the header lines alone.
// Comparisons of records are thus not disturbed by the program line.
std::string samtoolsView(const std::string& bam, bool header = false)
{
    std::vector<std::string> argv = {"/usr/bin/samtools", "view"};
    if (header)
        argv.push_back("-H");
    argv.push_back(bam);
    return runCommand(argv).out;
}

// The planted events of the kit: position, length (negative for deletions), haplotypes.
struct Planted {
    int64_t pos;
    int64_t svlen;
    bool hom;
};

// Each truth record must have SVLEN in INFO (column 8) and a sample in column 10. Adding 6 steps
// over "SVLEN=", and stoll stops at the next semicolon, so "SVLEN=-300;..." gives -300.
std::vector<Planted> planted()
{
    std::vector<Planted> out;
    for (const std::string& line : splitLines(readGzipFile(kitDir() + "/truth.vcf.gz"))) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const std::string& info = f[7];
        out.push_back({std::stoll(f[1]), std::stoll(info.substr(info.find("SVLEN=") + 6)), f[9] == "1|1"});
    }
    return out;
}

} // namespace

// One run is checked from several sides, mostly with bcftools, samtools and tabix as independent
// readers, so that a file which only our own code can read would fail.
TEST_F(LongReadSVCall, WholeRunWritesTheVcfIndexAndHaplotypeBam)
{
    ScratchDir d;
    const std::string out = d.file("out.vcf.gz"), hap = d.file("hap.bam");
    const DriverRun run = driver(out, {"--algo", "LongReadSV", "--model", model(), "--bam_output", hap});
    // Everything below reads the outputs, so a failed run ends the test here and shows the
    // driver's messages.
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_NE(run.r.err.find("Cluster candidates ...\n"), std::string::npos);
    EXPECT_NE(run.r.err.find("Calling candidates ...\n"), std::string::npos);

    // The header.
    const CommandResult h = runCommand({"/usr/bin/bcftools", "view", "-h", out});
    ASSERT_EQ(h.status, 0) << h.err;
    for (const char* line :
         {"##contig=<ID=20,length=300000>",
          "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">",
          "##INFO=<ID=SVLEN,Number=A,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">",
          "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele Frequency\">",
          "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position on CHROM\">", "##FORMAT=<ID=GT,",
          "##FORMAT=<ID=AD,", "##FORMAT=<ID=PID,", "##FORMAT=<ID=PGT,",
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\thifi\n"})
        EXPECT_NE(h.out.find(line), std::string::npos) << line;
    EXPECT_EQ(h.out.find("ID=CID"), std::string::npos);
    EXPECT_EQ(h.out.find("ID=RID"), std::string::npos);

    // bcftools reads every record; REF matches the reference.
    const CommandResult v = runCommand({"/usr/bin/bcftools", "view", "-H", out});
    ASSERT_EQ(v.status, 0) << v.err;
    // bcftools prints AF its own way; the records and their columns up to INFO agree.
    auto columns = [](const std::string& text) {
        // Keeps CHROM to FILTER, the first seven columns. The min stops resize from padding a
        // shorter line with empty fields, which would hide a missing column.
        std::vector<std::string> out;
        for (const std::string& line : splitLines(text)) {
            std::vector<std::string> f = splitTabs(line);
            f.resize(std::min<size_t>(f.size(), 7));
            std::string joined;
            for (const std::string& x : f)
                joined += x + "\t";
            out.push_back(joined);
        }
        return out;
    };
    EXPECT_TRUE(columns(v.out) == columns(run.vcf));
    EXPECT_EQ(run.vcf.find("CID="), std::string::npos) << "debug keys only with debug";
    // With "-c e" bcftools norm exits with an error when a REF allele disagrees with the
    // reference, so the exit status is the whole check and the output can be thrown away.
    const CommandResult norm =
        runCommand({"/usr/bin/bcftools", "norm", "-f", kitDir() + "/ref.fa", "-c", "e", "-o", "/dev/null", out});
    EXPECT_EQ(norm.status, 0) << norm.err;

    // Every planted event: a record of its kind within 100 bases and 20 % of its length.
    const std::vector<std::string> records = splitLines(run.vcf);
    for (const Planted& e : planted()) {
        bool found = false;
        for (const std::string& line : records) {
            const std::vector<std::string> f = splitTabs(line);
            const std::string& info = f[7];
            // For a record with several alternative alleles stoll reads the first length and stops
            // at the comma.
            const int64_t len = std::stoll(info.substr(info.find("SVLEN=") + 6));
            // A planted deletion of 300 allows a difference of 300 / 5 = 60, so lengths from -360
            // to -240 match. Comparing the signs keeps an insertion from standing in for a
            // deletion.
            if (std::llabs(std::stoll(f[1]) - e.pos) <= 100 && (len < 0) == (e.svlen < 0) &&
                std::llabs(len - e.svlen) <= std::llabs(e.svlen) / 5)
                found = true;
        }
        EXPECT_TRUE(found) << e.pos << " " << e.svlen << "\n" << run.vcf;
    }

    // Our index answers like tabix's own.
    const std::string copy = d.file("copy.vcf.gz");
    // Indexing is done on a copy, because tabix -f on the output itself would overwrite the index
    // under test and leave nothing to compare.
    mustRunCall({"/bin/cp", out, copy});
    mustRunCall({"/usr/bin/tabix", "-f", "-p", "vcf", copy});
    for (const char* region : {"20", "20:1-100000", "20:120000-200000", "20:249000-251000", "20:290000-300000"}) {
        const CommandResult ours = runCommand({"/usr/bin/tabix", out, region});
        const CommandResult theirs = runCommand({"/usr/bin/tabix", copy, region});
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.out, theirs.out) << region;
    }

    // The haplotype BAM: valid, indexable, with our program line, records in their regions.
    mustRunCall({"/usr/bin/samtools", "quickcheck", hap});
    // Indexing also proves the sort order, as samtools refuses to index a BAM that is not sorted
    // by coordinate.
    mustRunCall({"/usr/bin/samtools", "index", hap});
    EXPECT_NE(samtoolsView(hap, true).find("@PG\tID:mirovane-LongReadSV"), std::string::npos);
    size_t n = 0;
    for (const std::string& line : splitLines(samtoolsView(hap))) {
        if (line.empty())
            continue;
        ++n;
        const size_t at = line.find("\tZH:Z:A");
        ASSERT_NE(at, std::string::npos) << line.substr(0, 40);
        unsigned s = 0, e = 0;
        // The offset 7 is the tab plus "ZH:Z:A", so parsing starts at the first digit:
        // "ZH:Z:A1000_2000_H" gives s = 1000 and e = 2000.
        ASSERT_EQ(sscanf(line.c_str() + at + 7, "%u_%u_H", &s, &e), 2);
        // SAM positions count from 1, and the region is half-open and counts from 0, hence the
        // subtraction and the strict upper bound.
        const unsigned pos = (unsigned)std::stoul(splitTabs(line)[3]) - 1;
        EXPECT_TRUE(s <= pos && pos < e) << pos << " in " << s << "-" << e;
    }
    EXPECT_GT(n, 50u);
}

// The first variant, 8 threads with default traversal, is the baseline for the others. The calls
// must not depend on which thread finishes first or on where the genome is cut.
TEST_F(LongReadSVCall, SameOutputForThreadCountsAndShardSizes)
{
    ScratchDir d;
    std::vector<std::string> vcfs, haps;
    struct Variant {
        std::string threads;
        std::vector<std::string> traverse;
    };
    const Variant variants[] = {{"8", {}}, {"1", {}}, {"8", {"--traverse_param", "100000/1000"}},
                                {"3", {"--traverse_param", "1000000/1000"}}};
    std::string firstVcf, firstBam;
    for (size_t i = 0; i < std::size(variants); ++i) {
        const std::string out = d.file("out" + std::to_string(i) + ".vcf.gz");
        const std::string hap = d.file("hap" + std::to_string(i) + ".bam");
        std::vector<std::string> args = variants[i].traverse;
        for (const std::string& a : {std::string("--algo"), std::string("LongReadSV"), std::string("--model"), model(),
                                     std::string("--bam_output"), hap})
            args.push_back(a);
        const DriverRun run = driver(out, args, variants[i].threads);
        ASSERT_EQ(run.r.status, 0) << run.r.err;
        const std::string records = samtoolsView(hap);
        // Requiring some calls in the baseline keeps the later comparisons from passing on empty
        // outputs.
        if (i == 0) {
            firstVcf = run.text;
            firstBam = records;
            EXPECT_FALSE(run.vcf.empty());
            continue;
        }
        SCOPED_TRACE(variants[i].threads + " threads");
        // Only the provenance line, which holds the command line, may differ.
        EXPECT_TRUE(run.text == firstVcf);
        EXPECT_TRUE(records == firstBam);
    }
}

// Each stage reads the file the one before it wrote: stage 0 the signatures, stage 1 the
// candidates from them, stage 2 the VCF from those. The result must equal that of a single run,
// header included.
TEST_F(LongReadSVCall, StagedRunsGiveTheWholeRunsVcf)
{
    ScratchDir d;
    const std::string sig = d.file("s.txt"), cand = d.file("c.txt");
    const DriverRun whole =
        driver(d.file("whole.vcf.gz"), {"--algo", "LongReadSV", "--model", model()}, "8", {"-C", d.path()});
    ASSERT_EQ(whole.r.status, 0) << whole.r.err;
    // The whole run gets no candidate path, and this check has to come before stage 2, which
    // writes the call file under this very name.
    EXPECT_FALSE(std::ifstream(cand + ".call").good()) << "stage -1 without debug writes no call file";
    const DriverRun s0 = driver(d.file("s0.vcf"), {"--algo", "LongReadSV", "--stage", "0", "--signature", sig});
    ASSERT_EQ(s0.r.status, 0) << s0.r.err;
    const DriverRun s1 =
        driver(d.file("s1.vcf"), {"--algo", "LongReadSV", "--stage", "1", "--signature", sig, "--candidate", cand});
    ASSERT_EQ(s1.r.status, 0) << s1.r.err;
    const DriverRun s2 = driver(d.file("s2.vcf.gz"),
                          {"--algo", "LongReadSV", "--stage", "2", "--candidate", cand, "--model", model()});
    ASSERT_EQ(s2.r.status, 0) << s2.r.err;
    EXPECT_NE(s2.r.err.find("Loading candidate ... "), std::string::npos);
    EXPECT_TRUE(s2.text == whole.text);
    EXPECT_FALSE(whole.vcf.empty());

    // The call file: every candidate kept by filtering and the model, with its flags 0.
    const std::vector<std::string> calls = splitLines(readFile(cand + ".call"));
    const std::vector<std::string> applied = splitLines(readFile(cand + ".apply"));
    // The two files are compared line by line, so equal counts are needed before indexing both
    // with i.
    ASSERT_EQ(calls.size(), applied.size());
    ASSERT_FALSE(calls.empty());
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], applied[i] + "\t0");
}

namespace {

// Every name in a folder, hidden ones too, sorted.
std::vector<std::string> allNames(const std::string& path)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, just as an empty folder does. The names
    // are sorted because readdir promises no order.
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Without --candidate the model's choice is a scratch file of the run
// directory: a whole run from a folder it may not write leaves nothing there
// and nothing in the run directory's parent, and writes its named outputs.
TEST_F(LongReadSVCall, AWholeRunWithoutACandidatePathLeavesItsWorkingFolderAlone)
{
    ScratchDir d;
    // The local model hides the fixture's function of that name, which is why the call below is
    // qualified.
    const std::string here = d.file("here"), out = d.file("out"), tmp = d.file("tmp"), model = d.file("m.model");
    // Another user must be able to pass through the scratch folder to reach the four paths inside
    // it.
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(here.c_str(), 0555), 0);
    for (const std::string& dir : {out, tmp})
        ASSERT_EQ(mkdir(dir.c_str(), 0777) | chmod(dir.c_str(), 0777), 0);
    // A hard link gives the model a path inside the opened folder without copying it. Both names
    // share one file, so the chmod that follows also changes the mode of the suite's own model.
    ASSERT_EQ(link(LongReadSVCall::model().c_str(), model.c_str()), 0);
    ASSERT_EQ(chmod(model.c_str(), 0644), 0);
    // Root writes any folder: the run goes as nobody, where that user can
    // read the kit; else as root, the listing alone showing the fault.
    std::vector<std::string> argv;
    if (runCommand({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/test", "-r", kitDir() + "/hifi.bam", "-a",
                    "-x", DRIVER_PATH})
            .status == 0)
        argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    // Both temporary folder variables point at tmp, so scratch files left behind would show up in
    // its listing.
    for (const std::string& a :
         {std::string("/usr/bin/env"), std::string("-C"), here, "TMPDIR=" + tmp,
          std::string("MIROVANE_TMPDIR=") + tmp, std::string(DRIVER_PATH), std::string("-r"), kitDir() + "/ref.fa",
          std::string("-i"), kitDir() + "/hifi.bam", std::string("-t"), std::string("8"), std::string("--algo"),
          std::string("LongReadSV"), std::string("--model"), model, out + "/o.vcf.gz"})
        argv.push_back(a);
    const CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(allNames(here), std::vector<std::string>{});
    EXPECT_EQ(allNames(tmp), std::vector<std::string>{});
    // The named VCF and its index may appear, and nothing else. The check for the "Apply model"
    // message then shows that the step using the scratch file did run.
    EXPECT_EQ(allNames(out), (std::vector<std::string>{"o.vcf.gz", "o.vcf.gz.tbi"}));
    EXPECT_NE(r.err.find("Apply model ... \n"), std::string::npos) << r.err;
    EXPECT_FALSE(dataLines(vcfText(out + "/o.vcf.gz")).empty());
}

// A model that groups reads by consensus (the training script's) calls the
// kit but writes no haplotype BAM record, and says so; the kit's reads, like
// HiFi reads, differ too little from the reference for the warning about
// grouping by alignment.
TEST_F(LongReadSVCall, AGroupMode2ModelSaysWhyItsHaplotypeBamStaysEmpty)
{
    ScratchDir d;
    CandidateModel modes;
    modes.model_id = "modes";
    modes.model_version = CandidateModel::kVersion;
    // Haplotypes are written with group_mode 0 alone, so this option makes the run call variants
    // and still leave the BAM without records.
    modes.other_options = {{"call_mode", "1"}, {"group_mode", "2"}};
    const std::string path = d.file("modes.model"), hap = d.file("hap.bam");
    modes.saveModel(path);
    const DriverRun run = driver(d.file("o.vcf.gz"), {"--algo", "LongReadSV", "--model", path, "--bam_output", hap});
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_FALSE(run.vcf.empty());
    EXPECT_NE(run.r.err.find("WARN: LongReadSV: --bam_output " + hap + " gets no record: model " + path +
                             " sets group_mode 2 (\"other_options\" of the JSON it was trained from), and haplotypes "
                             "and realigned reads are written only with group_mode 0\n"),
              std::string::npos)
        << run.r.err;
    EXPECT_EQ(samtoolsView(hap), "");
    // A plain run on the same reads is the counterpart: it must not print the warning about
    // grouping by alignment.
    const DriverRun plain = driver(d.file("p.vcf.gz"), {"--algo", "LongReadSV", "--model", model()});
    ASSERT_EQ(plain.r.status, 0) << plain.r.err;
    EXPECT_EQ(plain.r.err.find("grouping reads by alignment"), std::string::npos) << plain.r.err;
}

TEST_F(LongReadSVCall, TheModelKeepsTheCandidatesItScoresAboveOneHalf)
{
    ScratchDir d;
    const std::string cand = d.file("c.txt");
    // Every candidate, through debug, with the booster-less model.
    const DriverRun all = driver(d.file("all.vcf.gz"),
                           {"--algo", "LongReadSV", "--model", model(), "--debug", "1", "--signature",
                            d.file("s.txt"), "--candidate", cand});
    ASSERT_EQ(all.r.status, 0) << all.r.err;
    // Read now, because the stage 2 run below is given the same candidate path and writes its own
    // ".apply" file over this one.
    const std::vector<std::string> passed = splitLines(readFile(cand + ".apply"));

    // A stump on "len": above 1,000 scores about 0.95, else about 0.05.
    CandidateModel stump;
    stump.model_id = "stump";
    stump.model_version = CandidateModel::kVersion;
    stump.setFeatures({"len"});
    // A single split on feature 0: values up to 1000 go left to leaf -3, larger ones right to leaf
    // 3. The sigmoid turns these into 1 / (1 + e^3), about 0.05, and about 0.95, on either side of
    // one half.
    stump.setBooster("tree\nversion=v3\nnum_class=1\nnum_tree_per_iteration=1\nlabel_index=0\nmax_feature_idx=0\n"
                     "objective=binary sigmoid:1\n\nTree=0\nnum_leaves=2\nnum_cat=0\nsplit_feature=0\n"
                     "threshold=1000\ndecision_type=2\nleft_child=-1\nright_child=-2\nleaf_value=-3 3\n"
                     "shrinkage=1\n\n\nend of trees\n");
    const std::string stumpPath = d.file("stump.model");
    stump.saveModel(stumpPath);
    const DriverRun some = driver(d.file("some.vcf.gz"), {"--algo", "LongReadSV", "--stage", "2", "--candidate", cand,
                                                    "--model", stumpPath});
    ASSERT_EQ(some.r.status, 0) << some.r.err;
    std::vector<std::string> expected;
    for (const std::string& line : passed) {
        const std::vector<std::string> f = splitTabs(line);
        // Recomputes the net size from the candidate's columns: the second and fifth are the two
        // ends, the seventh the inserted length. A deletion with ends 1,500 apart and L = 0 gives
        // 1,500 and is expected; one of exactly 1,000 is not, matching the split.
        const int64_t span = std::stoll(f[4]) - std::stoll(f[1]), L = std::stoll(f[6]);
        if (std::llabs(L - span) > 1000)
            expected.push_back(line);
    }
    EXPECT_FALSE(expected.empty());
    // The expected list must be neither empty nor complete, or a model that keeps nothing or
    // everything could pass.
    EXPECT_LT(expected.size(), passed.size());
    EXPECT_EQ(splitLines(readFile(cand + ".apply")), expected);
}

// The list is read from the dbgshard environment variable and applies to a run on one thread; the
// same setting with four threads must change nothing.
TEST_F(LongReadSVCall, DebugShardCallsOnlyTheListedShardsOnOneThread)
{
    ScratchDir d;
    // One cluster shard per planted place.
    const std::vector<std::string> args = {"--algo", "LongReadSV", "--model", model(), "--group_shard_size", "1000"};
    const DriverRun all = driver(d.file("all.vcf.gz"), args, "1");
    ASSERT_EQ(all.r.status, 0) << all.r.err;
    const DriverRun first = driver(d.file("first.vcf.gz"), args, "1", {"dbgshard=0"});
    ASSERT_EQ(first.r.status, 0) << first.r.err;
    const std::vector<std::string> every = splitLines(all.vcf), one = splitLines(first.vcf);
    ASSERT_GT(every.size(), 3u);
    ASSERT_FALSE(one.empty());
    EXPECT_LT(one.size(), every.size());
    // Shard 0 holds one planted place, so its records share the POS column, and the first must be
    // the first of the full run.
    for (const std::string& line : one)
        EXPECT_EQ(splitTabs(line)[1], splitTabs(one[0])[1]) << "one place only";
    EXPECT_EQ(one[0], every[0]);
    // With a pool of several threads the list does not apply.
    const DriverRun pooled = driver(d.file("pooled.vcf.gz"), args, "4", {"dbgshard=0"});
    ASSERT_EQ(pooled.r.status, 0) << pooled.r.err;
    EXPECT_TRUE(pooled.vcf == all.vcf);
}

// A failing cluster: the reference handed to calling is cut short of the
// reads, so the 300-base deletion's window cannot be fetched whole.
TEST(LongReadSVCallFailure, AFailingClusterIsNamedAndEndsTheRunWithItsMessage)
{
    const std::string& kit = callingKit();
    ScratchDir d;
    // The file ends after 30,100 bases, while the contig list below still states 300,000. The
    // second record ends at 30299, so the caller asks for bases that the list promises and the
    // file lacks.
    const std::string cut = d.file("cut.fa");
    {
        const std::string fa = readFile(kit + "/ref.fa");
        std::string seq;
        for (const std::string& line : splitLines(fa))
            if (!line.empty() && line[0] != '>')
                seq += line;
        std::ofstream(cut) << ">20\n" << seq.substr(0, 30100) << "\n";
    }
    // The FASTA needs its .fai index before it is opened for random access.
    mustRunCall({"/usr/bin/samtools", "faidx", cut});
    OpenedBams bams({kit + "/hifi.bam"});
    // The cache works on the handles of bams and is declared after it, so it is destroyed first.
    ReadCache cache(bams.handles, {});
    FAHandle reference(cut.c_str());
    SvContigs contigs;
    contigs.list = {{"20", 0, 300000}};
    contigs.index = {{"20", 0}};
    // With 0 the pool stays null and the clusters are called on the test's own thread; with 3 they
    // go through the pool. Both paths must report the same cluster and message.
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<thread_coop> pool;
        if (threads) {
            pool = std::make_unique<thread_coop>();
            for (int i = 0; i < threads; ++i)
                pool->addThread([] {});
        }
        LongReadSV::Param p;
        SvCaller caller(p, &reference, contigs, &cache);
        caller.pool = pool.get();
        VCFHeader header;
        caller.header = &header;
        // The vector is built anew for each pass. The first record lies well inside the cut
        // reference and forms cluster 0, so the failure must be pinned on cluster 1 and not simply
        // on the first one.
        std::vector<SVCalledCandidate> records = {record(0, 1000, 1500, 0), record(0, 29999, 30299, 0)};
        caller.records = &records;
        caller.outputPath = d.file("out" + std::to_string(threads) + ".vcf");
        testing::internal::CaptureStderr();
        std::string message;
        // If nothing is thrown, message stays empty and the last expectation fails, so a silent
        // success is caught too.
        try {
            caller.run();
        } catch (const RuntimeError& e) {
            message = e.what();
        }
        // Ends the capture begun before the run; gtest allows one capture of stderr at a time, so
        // the next pass depends on it.
        const std::string err = testing::internal::GetCapturedStderr();
        // The pool is shut down before its pointer goes out of scope at the end of the pass.
        if (pool)
            pool->shutdown();
        EXPECT_NE(err.find("Failed to call cluster shard 0 cluster 1\n"), std::string::npos) << err;
        EXPECT_NE(message.find("LongReadSV: short reference fetch of 20:"), std::string::npos) << message;
    }
}

// ---- runs over the kit with planted inversions

namespace {

struct TruthEvent {
    std::string contig;
    int64_t pos, end, svlen;
    std::string type;
};

std::vector<TruthEvent> truthEvents(const std::string& kit)
{
    std::vector<TruthEvent> out;
    for (const std::string& line : splitLines(readGzipFile(kit + "/truth.vcf.gz"))) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const std::string& info = f[7];
        // Returns the text between the key and the next semicolon, or to the end of INFO for the
        // last entry, since substr cuts an oversized count. A missing key gives an empty string,
        // on which stoll throws, so each truth record needs END and SVLEN.
        auto value = [&](const std::string& key) {
            const size_t at = info.find(key);
            if (at == std::string::npos)
                return std::string();
            const size_t from = at + key.size();
            return info.substr(from, info.find(';', from) - from);
        };
        out.push_back(
            {f[0], std::stoll(f[1]), std::stoll(value("END=")), std::stoll(value("SVLEN=")), value("SVTYPE=")});
    }
    return out;
}

} // namespace

// Makes the kit in a test of its own, so that a failure in making it shows here apart from the
// calling checks.
TEST(SharedData, MakeInversionKit)
{
    EXPECT_FALSE(inversionKit().empty());
}

// Reads through an inversion, cut between two same-strand alignments, carry
// its inverted bases; their consensus aligned to the reference looked like
// insertions and deletions of equal sizes inside the inversion.
TEST_F(LongReadSVCall, NoIndelsInsidePlantedInversionsWhilePlantedIndelsAreFound)
{
    const std::string& kit = inversionKit();
    ScratchDir d;
    const std::string out = d.file("out.vcf.gz");
    // The command is spelled out because driver() always passes the calling kit's reference and
    // reads.
    const CommandResult r = runCommand({"/usr/bin/env", "-C", d.path(), DRIVER_PATH, "-r", kit + "/ref.fa", "-i",
                                        kit + "/hifi.bam", "-t", "4", "--algo", "LongReadSV", "--model", model(), out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<TruthEvent> inversions, indels;
    for (const TruthEvent& e : truthEvents(kit)) {
        if (e.type == "INV")
            inversions.push_back(e);
        else if ((e.type == "DEL" || e.type == "INS") && std::llabs(e.svlen) >= 50)
            indels.push_back(e);
    }
    // The counts are asserted first: with no inversions or no indels parsed from the truth, the
    // checks below would pass without testing anything.
    ASSERT_EQ(inversions.size(), 6u);
    ASSERT_EQ(indels.size(), 54u);
    std::vector<bool> found(indels.size(), false);
    std::string inside;
    for (const std::string& line : splitLines(dataLines(vcfText(out)))) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const std::string& info = f[7];
        const std::string type = info.substr(info.find("SVTYPE=") + 7, 3);
        // END is needed along with POS, as the overlap test below compares closed intervals and
        // must catch a deletion that starts before an inversion and reaches into it.
        const int64_t pos = std::stoll(f[1]), end = std::stoll(info.substr(info.find("END=") + 4));
        const int64_t size = std::llabs(std::stoll(info.substr(info.find("SVLEN=") + 6)));
        // The kit keeps 12 kb free around every event: nothing true lies inside.
        for (const TruthEvent& v : inversions)
            if (f[0] == v.contig && pos <= v.end && end >= v.pos)
                inside += line + "\n";
        // Same kind, within 100 bases (an insertion also up to its size
        // before), size within a fifth.
        for (size_t i = 0; i < indels.size(); ++i) {
            const TruthEvent& t = indels[i];
            const int64_t n = std::llabs(t.svlen);
            // For an insertion of 300 planted at 50,000 the accepted positions are 49,600 to
            // 50,100; for a deletion of the same size 49,900 to 50,100.
            const int64_t lo = t.pos - 100 - (t.type == "INS" ? n : 0);
            // Multiplying by 5 instead of dividing avoids rounding: for n = 300 a difference of 60
            // gives 300 and passes, 61 gives 305 and fails.
            if (f[0] == t.contig && type == t.type && lo <= pos && pos <= t.pos + 100 &&
                std::llabs(size - n) * 5 <= n)
                found[i] = true;
        }
    }
    // Offending records are gathered as text, so a failure prints every one of them rather than a
    // count.
    EXPECT_EQ(inside, "");
    // Every planted deletion and insertion was found before the inversion check too.
    for (size_t i = 0; i < indels.size(); ++i)
        EXPECT_TRUE(found[i]) << indels[i].type << " " << indels[i].contig << ":" << indels[i].pos;
}
