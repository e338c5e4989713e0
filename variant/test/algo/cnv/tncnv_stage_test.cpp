// The tumor/normal copy-number stage end to end on the simulated tumor and
// matched normal of the copy-number fixture (segments of 10 to 80 targets:
// gains, losses, a copy-neutral LOH): site counts against a peer's pileup,
// heterozygous sites against the simulation's truth, segments and their
// posterior summaries against the truth, the run without reads, and the same
// outputs for any thread count and shard size.
#include "cnv_stage_inputs.h"

#include "algo/cnv/TNcnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace cnvtest;

namespace {

// One simulated segment, covering [start, end). A copy-neutral LOH has 2 and 0 copies, so its
// ratio is 1, as for a balanced 1 and 1, and only maf (0 against 0.5) tells the two apart.
struct Truth {
    std::string contig;
    uint32_t start, end;
    double ratio;   // copies / 2
    double maf;     // minor copies / copies
};

// Parses each line as data, with no header skipped, unlike readSites and readSeg. Fields 3 and 4
// are the copies of the two haplotypes. Their sum divides maf, so a segment needs at least one
// copy.
std::vector<Truth> readTruth(const std::string& path)
{
    std::vector<Truth> truth;
    for (const std::string& line : splitLines(readFile(path))) {
        const std::vector<std::string> f = splitTabs(line);
        const int c1 = std::stoi(f[3]), c2 = std::stoi(f[4]);
        // For 1 and 2 copies this gives ratio 3 / 2.0 = 1.5 and maf 1 / 3. The 2.0 and the cast to
        // double keep both divisions from truncating to integers.
        truth.push_back({f[0], (uint32_t)std::stoul(f[1]), (uint32_t)std::stoul(f[2]), (c1 + c2) / 2.0,
                         (double)std::min(c1, c2) / (c1 + c2)});
    }
    return truth;
}

// Counts of a samtools pileup column: A, C, G, T, N, and the reference base.
struct PileCounts {
    int counts[5] = {0, 0, 0, 0, 0};
    char refBase = 'N';
    // An N reference has no reference count, so reads showing N there are not taken as support for
    // it.
    int ref() const { return refBase == 'N' ? 0 : counts[tncnv::baseSlot((uint8_t)refBase)]; }
    // Leaves out the N slot, so depth() - ref() is the count of called bases that differ from the
    // reference. A caller that wants N in the coverage adds counts[4] itself.
    int depth() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
};

// Runs samtools over the targets and tallies each column by contig and 0-based position. With -B,
// -x and -A, base qualities are not realigned, both mates count where they overlap, and reads
// without a proper pair stay in. These filters decide the counts that the stage's own must equal.
// A position without a usable row is absent from the map, so look it up with find.
std::map<std::pair<std::string, uint32_t>, PileCounts> pileup(const CnvFixture& fx, const std::string& bam)
{
    const std::string text =
        mustRun({"/usr/bin/samtools", "mpileup", "-B", "-x", "-A", "-q", "30", "-Q", "20", "--ff",
                 "UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY", "-l", fx.file("targets.bed"), "-f", fx.file("ref.fa"),
                 bam});
    std::map<std::pair<std::string, uint32_t>, PileCounts> out;
    for (const std::string& line : splitLines(text)) {
        const std::vector<std::string> f = splitTabs(line);
        // The bases are in f[4], so a shorter row has nothing to tally.
        if (f.size() < 5)
            continue;
        PileCounts c;
        // A soft-masked reference is in lower case, while ref() tests for a capital N only.
        c.refBase = (char)std::toupper((unsigned char)f[2][0]);
        const std::string& b = f[4];
        // Walks the base string by symbol. Those with no branch, such as $ for a read end or * for
        // a deleted base, add nothing to the counts.
        for (size_t i = 0; i < b.size(); ++i) {
            const char x = b[i];
            if (x == '^') {
                // That quality is an arbitrary printable character. Left in place, an A or a +
                // there would be read as a base or as the start of an indel.
                ++i;   // the mapping quality after a read start
            } else if (x == '+' || x == '-') {
                // Steps over an indel, written as a sign, a length and that many bases. For +2AC
                // with i at the sign, j stops at A with len 2, so i becomes the index of C and the
                // loop's ++i moves past it. Otherwise A and C would be counted as bases of this
                // column.
                size_t j = i + 1;
                int len = 0;
                while (j < b.size() && std::isdigit((unsigned char)b[j]))
                    len = len * 10 + (b[j++] - '0');
                i = j + len - 1;
            } else if (x == '.' || x == ',') {
                // A dot or comma is a match on the forward or reverse strand, so it goes to the
                // slot of the reference base.
                ++c.counts[tncnv::baseSlot((uint8_t)c.refBase)];
            } else if (std::strchr("ACGTNacgtn", x)) {
                // Mismatches come in upper case for the forward strand and lower case for the
                // reverse, and both strands share one slot.
                ++c.counts[tncnv::baseSlot((uint8_t)x)];
            }
        }
        // samtools prints 1-based positions. The keys are 0-based, to agree with readSites and the
        // BED targets.
        out[{f[0], (uint32_t)std::stoul(f[1]) - 1}] = c;
    }
    return out;
}

// 2 P(X <= d - m) for X ~ Binomial(d, 1/2), summed term by term.
double binomialTwoSided(int d, int m)
{
    double sum = 0;
    // lgamma(n + 1) is the log of n!, so deep columns do not overflow a factorial. For d = 15 and
    // m = 12 the terms k = 0 to 3 add up to 576 / 32768, which doubles to 0.035; for m = 11 the
    // result is 0.118.
    for (int k = 0; k <= d - m; ++k)
        sum += std::exp(std::lgamma(d + 1.0) - std::lgamma(k + 1.0) - std::lgamma(d - k + 1.0) - d * std::log(2.0));
    // The result is not capped at 1: d = 2 and m = 1 give 1.5. It serves for the comparison with
    // 0.05, not as a probability to report.
    return 2 * sum;
}

// A row of a .het file. The position is 0-based once readSites has lowered it, so it can be used
// directly as a key into the pileup maps.
struct Site {
    std::string contig;
    uint32_t position;
    int ref, alt;
};

// Skips the header line and turns the file's 1-based positions into 0-based ones. An empty file
// gives an empty list, which is why the tests check the size before they compare.
std::vector<Site> readSites(const std::string& path)
{
    std::vector<Site> sites;
    const std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        sites.push_back({f[0], (uint32_t)std::stoul(f[1]) - 1, std::stoi(f[2]), std::stoi(f[3])});
    }
    return sites;
}

struct SegRow {
    std::string contig;
    uint32_t start, end;
    double mean, maf;
};

// Fields 6 and 18 are Segment_Mean_Post_Mode and MAF_Post_Mode in the header that the segment test
// pins. A column added before them would shift both indices. Start and end are taken as they
// stand, with no shift by one.
std::vector<SegRow> readSeg(const std::string& path)
{
    std::vector<SegRow> rows;
    const std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = splitTabs(lines[i]);
        rows.push_back({f[1], (uint32_t)std::stoul(f[2]), (uint32_t)std::stoul(f[3]), std::stod(f[6]),
                        std::stod(f[18])});
    }
    return rows;
}

// Holds what the tests of this suite share: the simulated inputs, a scratch folder for new outputs
// and the folder of the reference run. Tests write through file() and compare with shared().
// sharedRuns is public because the SharedData test calls it from outside the fixture.
class TncnvStage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The fixture has to exist before sharedRuns, which takes its paths from it.
        fx_ = new CnvFixture("long");
        dir_ = new ScratchDir;
        shared_ = new std::string(sharedRuns(*fx_));
    }
    static void TearDownTestSuite()
    {
        delete shared_;
        delete dir_;
        delete fx_;
    }
public:
    // The panel, the tumor's segments and the stage's run at 8 threads on
    // them, which every test reads: made once per build of the driver
    // (SharedData.MakeTncnvStageRuns makes them under ctest).
    static std::string sharedRuns(const CnvFixture& fx)
    {
        const std::string panel = sharedPanel(fx, true);
        // The second run reads the tumor.seg and tumor.seg.tn.tsv that the first one writes into
        // the same {out} folder, so their order matters.
        return driverRunsOnce(
            "tncnv-stage-runs", fx.dir + " " + readFile(fx.file("complete")) + readFile(panel + "/.made"),
            DRIVER_PATH,
            {{"seg", {"-r", fx.file("ref.fa"), "-i", fx.file("tumor.bam"), "--algo", "CNV", "--pon",
                      panel + "/pon.h5", "{out}/tumor.seg"}},
             {"out", run(fx, "{out}", "{out}/out", {"-t", "8"})}});
    }

protected:
    static std::string file(const std::string& name) { return dir_->file(name); }
    static std::string shared(const std::string& name) { return *shared_ + "/" + name; }
    // The stage on the tumor and the matched normal.
    static std::vector<std::string> run(const std::string& out, const std::vector<std::string>& driverOptions,
                                        const std::vector<std::string>& options = {})
    {
        return run(*fx_, *shared_, out, driverOptions, options);
    }
    // Takes the fixture and the segment folder as arguments because sharedRuns calls it before
    // shared_ is set. The order of the command line counts: driver options come before --algo, the
    // algorithm's own options after it, and the output prefix last.
    static std::vector<std::string> run(const CnvFixture& fx, const std::string& segs, const std::string& out,
                                        const std::vector<std::string>& driverOptions,
                                        const std::vector<std::string>& options = {})
    {
        return with(with(with(driverOptions, {"-r", fx.file("ref.fa"), "-i", fx.file("tumor.bam"), "-i",
                                              fx.file("mn.bam"), "--interval", fx.file("targets.bed"), "--algo",
                                              "TNcnv", "--tumor_sample", "tumor", "--normal_sample", "mn",
                                              "--tan_normal", segs + "/tumor.seg.tn.tsv", "--cnv",
                                              segs + "/tumor.seg"}),
                         options),
                    {out});
    }

    static CnvFixture* fx_;
    static ScratchDir* dir_;
    static std::string* shared_;
};

CnvFixture* TncnvStage::fx_ = nullptr;
ScratchDir* TncnvStage::dir_ = nullptr;
std::string* TncnvStage::shared_ = nullptr;

TEST(SharedData, MakeTncnvStageRuns)
{
    // Builds its own fixture, since the suite's static pointers are null outside TncnvStage.
    EXPECT_FALSE(readFile(TncnvStage::sharedRuns(CnvFixture("long")) + "/out.seg").empty());
}

// What a run with reads writes after its output prefix. A run from a tumor site file makes no
// _normal.het, so the test without reads lists its suffixes itself.
const char* const kOutputs[] = {"_normal.het", "_tumor.het", ".seg", ".af.param", ".cr.param"};

} // namespace

TEST_F(TncnvStage, SiteCountsMatchThePeersPileup)
{
    const auto normal = pileup(*fx_, fx_->file("mn.bam"));
    const auto tumor = pileup(*fx_, fx_->file("tumor.bam"));
    // Every heterozygous position of the peer's normal pileup, by the exact
    // binomial sums.
    std::set<std::pair<std::string, uint32_t>> expected;
    for (const auto& [at, c] : normal) {
        const int d = c.depth();
        const int m = *std::max_element(c.counts, c.counts + 5);
        // N reads count towards the coverage of 15 but not towards the test: 14 called bases and
        // one N pass, with d = 14. The condition m < d drops columns where a single base holds all
        // the calls.
        if (d + c.counts[4] >= 15 && c.refBase != 'N' && m > 0 && m < d && binomialTwoSided(d, m) > 0.05)
            expected.insert(at);
    }
    const std::vector<Site> normalSites = readSites(shared("out_normal.het"));
    // Guards the comparisons below against passing on a nearly empty file.
    ASSERT_GT(normalSites.size(), 100u);
    std::set<std::pair<std::string, uint32_t>> got;
    for (const Site& s : normalSites) {
        got.insert({s.contig, s.position});
        const auto it = normal.find({s.contig, s.position});
        ASSERT_NE(it, normal.end()) << s.contig << ":" << s.position;
        EXPECT_EQ(s.ref, it->second.ref()) << s.contig << ":" << s.position;
        // The alt count takes in all non-reference calls, not just those of the commonest other
        // base.
        EXPECT_EQ(s.alt, it->second.depth() - it->second.ref()) << s.contig << ":" << s.position;
    }
    // Equality of the sets catches missed sites as well as extra ones.
    EXPECT_EQ(got, expected);
    const std::vector<Site> tumorSites = readSites(shared("out_tumor.het"));
    ASSERT_FALSE(tumorSites.empty());
    // Tumor sites need only be a subset of the normal ones, so a normal site missing from the
    // tumor file does not fail here.
    for (const Site& s : tumorSites) {
        EXPECT_TRUE(got.count({s.contig, s.position})) << s.contig << ":" << s.position;
        const auto it = tumor.find({s.contig, s.position});
        ASSERT_NE(it, tumor.end());
        EXPECT_EQ(s.ref, it->second.ref()) << s.contig << ":" << s.position;
        EXPECT_EQ(s.alt, it->second.depth() - it->second.ref()) << s.contig << ":" << s.position;
    }
}

TEST_F(TncnvStage, TheTruthsHeterozygousSitesReachTheNormalFile)
{
    const auto normal = pileup(*fx_, fx_->file("mn.bam"));
    std::set<std::pair<std::string, uint32_t>> found;
    for (const Site& s : readSites(shared("out_normal.het")))
        found.insert({s.contig, s.position});
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> targets;
    for (const std::string& line : splitLines(readFile(fx_->file("targets.bed")))) {
        const std::vector<std::string> f = splitTabs(line);
        targets.emplace_back(f[0], (uint32_t)std::stoul(f[1]), (uint32_t)std::stoul(f[2]));
    }
    int truthSites = 0, reached = 0;
    const std::string vcf = mustRun({"/usr/bin/bcftools", "query", "-f", "%CHROM\\t%POS\\n", fx_->file("het.vcf.gz")});
    std::set<std::pair<std::string, uint32_t>> truth;
    for (const std::string& line : splitLines(vcf)) {
        const std::vector<std::string> f = splitTabs(line);
        // VCF positions are 1-based; this brings them to the 0-based keys of the pileup and of
        // found.
        const std::pair<std::string, uint32_t> at = {f[0], (uint32_t)std::stoul(f[1]) - 1};
        truth.insert(at);
        const bool inside = std::any_of(targets.begin(), targets.end(), [&](const auto& t) {
            return std::get<0>(t) == at.first && std::get<1>(t) <= at.second && at.second < std::get<2>(t);
        });
        const auto pile = normal.find(at);
        // Only truth sites that the stage could have called are counted: inside a half-open target
        // and with at least 15 called bases in the normal.
        if (!inside || pile == normal.end() || pile->second.depth() < 15)
            continue;
        ++truthSites;
        reached += found.count(at) ? 1 : 0;
    }
    ASSERT_GT(truthSites, 50);
    // A few misses are expected, because a test at 0.05 rejects up to one in twenty truly balanced
    // sites by chance. Of 100 eligible sites, 95 must be found.
    EXPECT_GE(reached, 0.95 * truthSites) << reached << " of " << truthSites;
    // Sites that are not the individual's SNPs would be sequencing errors.
    int others = 0;
    for (const auto& at : found)
        others += truth.count(at) ? 0 : 1;
    // Integer division allows one stray site per full fifty: 149 sites allow 2.
    EXPECT_LE(others, (int)found.size() / 50) << others << " of " << found.size();
}

TEST_F(TncnvStage, SegmentsAndTheirSummariesFollowTheTruth)
{
    const std::vector<std::string> seg = splitLines(readFile(shared("out.seg")));
    ASSERT_GE(seg.size(), 2u);
    for (const std::string& line : seg)
        EXPECT_EQ(splitTabs(line).size(), 30u) << line;
    EXPECT_EQ(seg[0], "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\t"
                      "Segment_Mean_Post_Lo\tSegment_Mean_Post_Hi\tSegment_Mean_Post_10\tSegment_Mean_Post_20\t"
                      "Segment_Mean_Post_30\tSegment_Mean_Post_40\tSegment_Mean_Post_50\tSegment_Mean_Post_60\t"
                      "Segment_Mean_Post_70\tSegment_Mean_Post_80\tSegment_Mean_Post_90\tMAF_Post_Mode\tMAF_Post_Lo\t"
                      "MAF_Post_Hi\tMAF_Post_10\tMAF_Post_20\tMAF_Post_30\tMAF_Post_40\tMAF_Post_50\tMAF_Post_60\t"
                      "MAF_Post_70\tMAF_Post_80\tMAF_Post_90");
    for (size_t i = 1; i < seg.size(); ++i)
        EXPECT_EQ(splitTabs(seg[i])[0], "tumor");
    for (const char* param : {".af.param", ".cr.param"}) {
        const std::vector<std::string> lines = splitLines(readFile(shared(std::string("out") + param)));
        for (const std::string& line : lines)
            EXPECT_EQ(splitTabs(line).size(), 13u) << line;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Parameter\tPost_Mode\tPost_Lo\tPost_Hi\tPost_10\tPost_20\tPost_30\tPost_40\tPost_50\t"
                            "Post_60\tPost_70\tPost_80\tPost_90");
    }
    // at(1) throws when a file holds only its header, so a missing parameter row fails the test
    // instead of reading past the end.
    EXPECT_EQ(splitTabs(splitLines(readFile(shared("out.af.param"))).at(1))[0], "MEAN_BIAS");
    EXPECT_EQ(splitTabs(splitLines(readFile(shared("out.cr.param"))).at(1))[0], "VARIANCE");

    const std::vector<Truth> truth = readTruth(fx_->file("truth.tsv"));
    const std::vector<SegRow> rows = readSeg(shared("out.seg"));
    std::vector<std::pair<std::string, uint32_t>> targetStarts;
    for (const std::string& line : splitLines(readFile(fx_->file("targets.bed")))) {
        const std::vector<std::string> f = splitTabs(line);
        targetStarts.emplace_back(f[0], (uint32_t)std::stoul(f[1]));
    }
    // The index of the first target of a contig at or after a position.
    auto targetIndex = [&](const std::string& contig, uint32_t at) {
        int k = 0;
        // Counts the contig's targets that start before the position, so the order of the BED
        // lines does not matter.
        for (const auto& [c, s] : targetStarts)
            k += c == contig && s < at ? 1 : 0;
        return k;
    };
    for (const Truth& t : truth) {
        // The row is looked up at the middle of the true segment, so a boundary that is off by a
        // few targets does not pick the neighbour's row.
        const uint32_t middle = t.start + (t.end - t.start) / 2;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const SegRow& r) {
            return r.contig == t.contig && r.start <= middle && middle < r.end;
        });
        ASSERT_NE(row, rows.end()) << t.contig << ":" << t.start;
        // The file holds log2 ratios: 3 copies should give about 0.585 and 1 copy about -1.
        EXPECT_NEAR(row->mean, std::log2(t.ratio), 0.15) << t.contig << ":" << t.start;
        // With both haplotypes present the estimate must lie close to the truth on either side;
        // with one lost it only has to stay near zero. A truth of 1 and 3 copies (0.25) would fall
        // into the low branch, so adding one to the fixture calls for a new case here.
        if (t.maf > 0.3)
            EXPECT_NEAR(row->maf, t.maf, 0.05) << t.contig << ":" << t.start;
        else
            EXPECT_LT(row->maf, 0.08) << t.contig << ":" << t.start;
    }
    // Change points: every truth change has a segment boundary near it, and
    // every boundary is near a truth change, in targets.
    auto near = [&](const std::string& contig, uint32_t a, uint32_t b, int slack) {
        // Measures distance in targets because the bases between two targets carry no data to
        // place a boundary with.
        return std::abs(targetIndex(contig, a) - targetIndex(contig, b)) <= slack;
    };
    for (size_t i = 1; i < truth.size(); ++i) {
        // The first segment of a contig starts there without being a copy-number change.
        if (truth[i].contig != truth[i - 1].contig)
            continue;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const SegRow& r) {
            return r.contig == truth[i].contig && near(r.contig, r.start, truth[i].start, 3);
        })) << "truth change at " << truth[i].contig << ":" << truth[i].start;
    }
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].contig != rows[i - 1].contig)
            continue;
        // The condition t.start > 0 leaves out contig starts, so a false boundary within the first
        // three targets is not excused by being near one.
        EXPECT_TRUE(std::any_of(truth.begin(), truth.end(), [&](const Truth& t) {
            return t.contig == rows[i].contig && t.start > 0 && near(t.contig, t.start, rows[i].start, 3);
        })) << "boundary at " << rows[i].contig << ":" << rows[i].start;
    }
}

TEST_F(TncnvStage, TheSameOutputsWithoutReadsAndForAnyThreadsOrShards)
{
    // Without reads: the tumor site file in place of the reads.
    auto withoutReads = [](const std::string& sites, const std::string& out) {
        // There is no -i option here: copy ratios come from the shared segment files and allele
        // counts from the given site file.
        return driver({"-r", fx_->file("ref.fa"), "--interval", fx_->file("targets.bed"), "--algo", "TNcnv",
                       "--tumor_sample", "tumor", "--normal_sample", "mn", "--tan_normal", shared("tumor.seg.tn.tsv"),
                       "--cnv", shared("tumor.seg"), "--tumor_het", sites, out});
    };
    CommandResult r = withoutReads(shared("out_tumor.het"), file("noreads"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix : {".seg", ".af.param", ".cr.param"})
        EXPECT_EQ(readFile(file(std::string("noreads") + suffix)), readFile(shared(std::string("out") + suffix)))
            << suffix;
    EXPECT_FALSE(std::ifstream(file("noreads_normal.het")).good());
    // The same sites in another order: segmented along the contigs, not in
    // file order (in file order the LOH was lost and MAFs came out nan).
    std::vector<std::string> lines = splitLines(readFile(shared("out_tumor.het")));
    ASSERT_GT(lines.size(), 100u);
    // Shuffling from begin() + 1 keeps the header on top, and the fixed seed repeats the same
    // order on each run.
    std::shuffle(lines.begin() + 1, lines.end(), std::mt19937(7));
    std::string shuffled;
    for (const std::string& line : lines)
        shuffled += line + "\n";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // driver opens it.
    std::ofstream(file("shuffled.het")) << shuffled;
    r = withoutReads(file("shuffled.het"), file("shuffled"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix : {".seg", ".af.param", ".cr.param"})
        EXPECT_EQ(readFile(file(std::string("shuffled") + suffix)), readFile(shared(std::string("out") + suffix)))
            << suffix;

    struct Case {
        const char* name;
        std::vector<std::string> driverOptions;
    } cases[] = {
        {"again", {"-t", "8"}},
        {"one", {"-t", "1"}},
        {"mb", {"-t", "8", "--traverse_param", "1000000"}},
        {"kb", {"-t", "8", "--traverse_param", "100000"}},
    };
    // The case named again repeats the options of the shared run, so a difference there means that
    // two identical runs disagree, whatever the threads or shards.
    for (const Case& c : cases) {
        r = driver(run(file(c.name), c.driverOptions));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        for (const char* suffix : kOutputs)
            EXPECT_EQ(readFile(file(c.name + std::string(suffix))), readFile(shared(std::string("out") + suffix)))
                << c.name << suffix;
    }
}

TEST_F(TncnvStage, MergingIterationsAndAMissingOutputFolder)
{
    // No merging iteration: the first fit's list, at least as long as the
    // merged one; refits only at the end give a valid file too.
    CommandResult r = driver(run(file("nomerge"), {"-t", "8"}, {"--segment_merging_iter", "0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Both counts include one header line, so comparing lines compares numbers of segments.
    EXPECT_GE(splitLines(readFile(file("nomerge.seg"))).size(), splitLines(readFile(shared("out.seg"))).size());
    r = driver(run(file("late"), {"-t", "8"}, {"--resample_after_iterations", "0", "--segment_merging_iter", "3"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : splitLines(readFile(file("late.seg"))))
        EXPECT_EQ(splitTabs(line).size(), 30u);

    // Refused at start-up, before any file is made.
    r = driver(run(file("missing/out"), {"-t", "8"}));
    EXPECT_NE(r.status, 0);
    // Looks for the folder itself: the driver must not create it either.
    EXPECT_FALSE(std::ifstream(file("missing")).good());
}

TEST_F(TncnvStage, TheDebugLevelReportsEachFinishingStep)
{
    const CommandResult r = driver(run(file("debug"), {"-t", "8"}, {"--debug", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each text is searched for on its own in the error stream, so a missing step fails but a
    // changed order does not.
    for (const char* line :
         {"tumor_sample = tumor.\n", "normal_sample = mn.\n", "Performing SNP segmentation.\n",
          "SNP segmentation result:\n0: chr20a ", "Merging SNP and CNV segments.\n", "Merged segments:1: chr20a ",
          "Merged segments after removing spurious middles:1: ", "After merging small segments:0: ",
          "Number of segments after initial merging: ", "Iteration 1: before merging: ",
          "Performing final model fitting.\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // The debug level changes no output.
    for (const char* suffix : kOutputs)
        EXPECT_EQ(readFile(file(std::string("debug") + suffix)), readFile(shared(std::string("out") + suffix)))
            << suffix;
}
