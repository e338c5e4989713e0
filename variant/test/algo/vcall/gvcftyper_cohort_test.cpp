// Joint genotyping of a simulated cohort: three samples with their own
// dwgsim variants on one slice of chromosome 20, each turned into a gVCF by
// bcftools mpileup (its likelihood records with "<*>" written as NON_REF and
// the genotype of the best PL added). The joint calls are compared with the
// truth and with bcftools calling the same reads jointly; the output is read
// by bcftools; its bytes do not depend on threads, shard sizes or a split
// into shard runs merged back. A second cohort of Haplotyper gVCFs (mason
// samples) is checked against its truth and bcftools the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CallerSims.h"
#include "support/MadeOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kSamtools = "/usr/bin/samtools";
// Both cohorts below use this count: it sets how many gVCFs are made, how they are named (s1 to
// s3) and how many genotype columns each joint record is expected to have.
const int kSamples = 3;
// The shard bounds and the index query further down are computed from this length, so they follow
// it when it changes.
const int kSliceLength = 40000;

// Splitting by getline keeps empty fields in the middle but gives none after a trailing separator,
// and an empty string gives an empty vector. "a,,b" has three fields, "a," has one.
std::vector<std::string> fieldsOf(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string f;
    while (std::getline(in, f, sep))
        out.push_back(f);
    return out;
}

// The mpileup likelihood records as a gVCF: NON_REF for "<*>", the
// definitions a gVCF has, and GT from the smallest PL (diploid).
std::string toGvcf(const std::string& pileup)
{
    std::string out;
    for (const std::string& line : splitLines(pileup)) {
        // The one ALT definition for "*" is the anchor for the gVCF header lines: it is replaced
        // by the NON_REF definition, a GVCFBlock line and the GT definition that the added
        // genotypes need.
        if (line.rfind("##ALT=<ID=*", 0) == 0) {
            out += "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
                   "##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n"
                   "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
            continue;
        }
        if (line.empty() || line[0] == '#') {
            out += line + "\n";
            continue;
        }
        std::vector<std::string> f = splitTabs(line);
        // The search can restart from the beginning each time because the replacement does not
        // itself contain "<*>", so the loop ends.
        for (size_t at = f[4].find("<*>"); at != std::string::npos; at = f[4].find("<*>"))
            f[4].replace(at, 3, "<NON_REF>");
        std::vector<std::string> keys = fieldsOf(f[8], ':'), vals = fieldsOf(f[9], ':');
        // This stays when the record has no PL key.
        std::string gt = "./.";
        for (size_t k = 0; k < keys.size() && k < vals.size(); ++k) {
            if (keys[k] != "PL")
                continue;
            std::vector<std::string> pl = fieldsOf(vals[k], ',');
            int best = 0;
            // The strict comparison keeps the lowest index on a tie, so PL 0,0,0 gives 0/0.
            for (size_t g = 1; g < pl.size(); ++g)
                if (std::stol(pl[g]) < std::stol(pl[(size_t)best]))
                    best = (int)g;
            // Inverts the VCF order of diploid genotypes, where a/b with a <= b has index b(b+1)/2
            // + a. For best = 4, b stops at 2 because 3 <= 4 < 6, and a = 4 - 3 = 1, so the
            // genotype is 1/2.
            int b = 0;
            while ((b + 1) * (b + 2) / 2 <= best)
                ++b;
            gt = std::to_string(best - b * (b + 1) / 2) + "/" + std::to_string(b);
        }
        // VCF requires GT to be the first key when it is present, so key and value both go in
        // front. Only column 9 is changed: each pileup converted here comes from a single BAM and
        // has one sample.
        f[8] = "GT:" + f[8];
        f[9] = gt + ":" + f[9];
        std::string joined;
        for (const std::string& x : f)
            joined += (joined.empty() ? "" : "\t") + x;
        out += joined + "\n";
    }
    return out;
}

// Made once per build tree (a ctest setup test); the gVCFs are written by
// this file's code, whose text joins the stamp.
struct Cohort {
    Cohort()
    {
        // Hashing this source file into the stamp ties the cached gVCFs to toGvcf and the commands
        // below; the stamps of the simulations tie them to their input reads.
        std::string stamp = std::to_string(std::hash<std::string>()(
            readFile(VARIANT_TEST_SOURCE_DIR + "/algo/vcall/gvcftyper_cohort_test.cpp")));
        for (int s = 0; s < kSamples; ++s) {
            sims.push_back(sharedChr20Simulation(3000000, kSliceLength, 6000, 41 + s));
            stamp += " " + madeStamp(sims.back().dir);
        }
        // The reference and contig of the first simulation serve all samples, which relies on the
        // simulations sharing one reference slice.
        ref = sims[0].ref;
        contig = sims[0].contig;
        const std::string dir = madeOnce("gvcftyper-cohort", stamp, [&](const std::string& dir) {
            std::vector<std::string> bams;
            for (int s = 0; s < kSamples; ++s) {
                const std::string id = "s" + std::to_string(s + 1);
                bams.push_back(dir + "/" + id + ".bam");
                // Every read gets a read group with the sample's own SM name. bcftools assigns
                // reads to samples by SM, so the joint pileup of all BAMs below needs distinct
                // names to keep three separate columns.
                mustRun({kSamtools, "addreplacerg", "-m", "overwrite_all", "-r", "ID:rg" + id, "-r", "SM:" + id,
                         "-o", bams.back(), sims[(size_t)s].bam});
                mustRun({kSamtools, "index", bams.back()});
            }
            for (int s = 0; s < kSamples; ++s) {
                // Text output is needed here because toGvcf works on lines. With -g, positions
                // without a variant are grouped into blocks, which become the reference blocks of
                // the gVCF.
                const std::string pileup =
                    mustRun({kBcftools, "mpileup", "-f", ref, "-a", "AD,DP", "-g", "5", "-Ov", bams[(size_t)s]});
                const std::string plain = dir + "/s" + std::to_string(s + 1) + ".g.vcf";
                FILE* f = fopen(plain.c_str(), "w");
                const std::string text = toGvcf(pileup);
                fwrite(text.data(), 1, text.size(), f);
                // The close flushes the buffered text, so it has to come before bgzip reads the
                // file and replaces it with the .gz one.
                fclose(f);
                mustRun({"/usr/bin/bgzip", "-f", plain});
                mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
            }
            // The comparison callset: one pileup over all BAMs without gVCF blocks, then the
            // multiallelic caller writing variant sites only.
            const std::string mp = dir + "/peer.bcf";
            std::vector<std::string> argv = {kBcftools, "mpileup", "-f", ref, "-a", "AD,DP", "-Ob", "-o", mp};
            argv.insert(argv.end(), bams.begin(), bams.end());
            mustRun(argv);
            mustRun({kBcftools, "call", "-mv", "-o", dir + "/peer.vcf", mp});
        });
        for (int s = 0; s < kSamples; ++s)
            gvcfs.push_back(dir + "/s" + std::to_string(s + 1) + ".g.vcf.gz");
        peer = dir + "/peer.vcf";
    }

    std::vector<SharedSimulation> sims;
    std::vector<std::string> gvcfs;
    std::string ref, contig, peer;
};

// Constructing the cohort is the real work of this test. The count itself follows from the
// constructor's loop over the samples.
TEST(CallerData, MakeGvcftyperCohort) { EXPECT_EQ(Cohort().gvcfs.size(), (size_t)kSamples); }

// position -> {ALT, per sample GT, per sample DP}
struct Call {
    std::string alt;
    // One entry per sample column, in the order of the file's header. The tests index it with the
    // same number as sims and gvcfs, so these orders have to stay the same.
    std::vector<std::string> gt;
};

std::map<long, Call> calls(const std::string& vcf)
{
    std::map<long, Call> out;
    for (const std::string& l : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%ALT[\t%GT]\n", vcf}))) {
        std::vector<std::string> f = splitTabs(l);
        Call c{f[1], {}};
        for (size_t i = 2; i < f.size(); ++i)
            c.gt.push_back(f[i]);
        // emplace keeps the first record when a position occurs twice; later ones are dropped.
        out.emplace(std::stol(f[0]), c);
    }
    return out;
}

// The truth of one sample: position -> {ALT, "0/1" or "1/1"}.
std::map<long, std::pair<std::string, std::string>> truthOf(const std::string& vcf)
{
    std::map<long, std::pair<std::string, std::string>> out;
    for (const std::string& l : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%ALT\t%INFO/AF\n", vcf}))) {
        std::vector<std::string> f = splitTabs(l);
        // The genotype is derived from the allele frequency text: exactly "1" or "1.0" is
        // homozygous and everything else counts as heterozygous.
        out[std::stol(f[0])] = {f[1], f[2] == "1" || f[2] == "1.0" ? "1/1" : "0/1"};
    }
    return out;
}

// Unphased, ordered genotype text.
std::string normalGt(std::string gt)
{
    std::replace(gt.begin(), gt.end(), '|', '/');
    // Only three-character genotypes, two single-digit alleles, are sorted: "1|0" becomes "0/1".
    // Since '.' sorts before the digits, "1/." becomes "./1". Haploid or longer texts only get
    // their separator replaced.
    if (gt.size() == 3 && gt[0] > gt[2])
        std::swap(gt[0], gt[2]);
    return gt;
}

// The ALT a sample's genotype carries ("" for none), by the call's ALT list.
std::string carried(const Call& c, size_t sample)
{
    std::vector<std::string> alts = fieldsOf(c.alt, ',');
    std::string gt = normalGt(c.gt[sample]);
    // After sorting, the last character is the higher allele, so it is '.' only if both alleles
    // are missing and '0' only if no ALT is carried. With ALT "A,T", "2|0" becomes "0/2" and
    // yields "T"; for "1/2" only allele 2 is reported.
    if (gt.size() != 3 || gt[2] == '.' || gt[2] == '0')
        return "";
    size_t k = (size_t)(gt[2] - '0');
    return k >= 1 && k <= alts.size() ? alts[k - 1] : "";
}

// F1 of the sample's carried (position, ALT) against its truth.
double f1(const std::map<long, Call>& cs, size_t sample, const std::map<long, std::pair<std::string, std::string>>& t)
{
    double tp = 0, fp = 0;
    for (const auto& [pos, c] : cs) {
        std::string alt = carried(c, sample);
        if (alt.empty())
            continue;
        // Only position and ALT count here, not zygosity. A wrong ALT at a truth site is a false
        // positive and also leaves that site among the false negatives: 10 truth sites with 9
        // right and 1 wrong give 18 / (18 + 1 + 1) = 0.9.
        auto it = t.find(pos);
        (it != t.end() && it->second.first == alt ? tp : fp) += 1;
    }
    double fn = (double)t.size() - tp;
    // Returning 0 without true positives also avoids dividing zero by zero when both calls and
    // truth are empty.
    return tp == 0 ? 0 : 2 * tp / (2 * tp + fp + fn);
}

// AD has one value per allele, PL one per diploid genotype.
void expectAdAndPlLengths(const std::string& vcf)
{
    // REF and ALT are joined with a comma so that one split counts all alleles. Two alleles need 2
    // AD and 3 PL values, three alleles need 3 and 6.
    for (const std::string& l :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF,%ALT[\t%AD\t%PL]\n", vcf}))) {
        std::vector<std::string> f = splitTabs(l);
        const size_t n = fieldsOf(f[1], ',').size();
        // Each sample contributes an AD field followed by a PL field, hence the step of two. A
        // lone "." means the value is missing and has no length to check.
        for (size_t i = 2; i + 1 < f.size(); i += 2) {
            if (f[i] != ".") {
                EXPECT_EQ(fieldsOf(f[i], ',').size(), n) << l;
            }
            if (f[i + 1] != ".") {
                EXPECT_EQ(fieldsOf(f[i + 1], ',').size(), n * (n + 1) / 2) << l;
            }
        }
    }
}

// The cohort is built once for the suite and only read by the tests. The scratch directory is a
// plain member and gtest makes a new fixture object per test, so tests may reuse file names such
// as joint.vcf.gz.
class GVCFtyperCohort : public testing::Test {
protected:
    static void SetUpTestSuite() { data = new Cohort; }
    static void TearDownTestSuite() { delete data; }

    // Argument order matters: driver options go before --algo, stage options after it, then the
    // output, then the input gVCFs in sample order. The exit status is not checked here, so each
    // caller has to do it.
    static CommandResult joint(const std::vector<std::string>& driverArgs, const std::vector<std::string>& args,
                               const std::string& out)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", data->ref};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"--algo", "GVCFtyper"});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(out);
        argv.insert(argv.end(), data->gvcfs.begin(), data->gvcfs.end());
        return runCommand(argv);
    }

    ScratchDir dir;
    static Cohort* data;
};

Cohort* GVCFtyperCohort::data = nullptr;

TEST_F(GVCFtyperCohort, JointCallsMatchTheTruthAndThePeer)
{
    const std::string out = dir.file("joint.vcf.gz");
    CommandResult r = joint({"-t", "4"}, {}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runCommand({kBcftools, "index", "-f", out}).status, 0);
    CommandResult view = runCommand({kBcftools, "view", "-H", out});
    ASSERT_EQ(view.status, 0);
    // bcftools can print warnings about a header or record and still exit with 0, so an empty
    // error stream is checked as well as the status.
    EXPECT_EQ(view.err, "");
    const std::map<long, Call> ours = calls(out), peer = calls(data->peer);
    ASSERT_FALSE(ours.empty());
    for (size_t s = 0; s < (size_t)kSamples; ++s) {
        SCOPED_TRACE("sample " + std::to_string(s + 1));
        const auto truth = truthOf(data->sims[s].truth);
        const double ourF1 = f1(ours, s, truth), peerF1 = f1(peer, s, truth);
        printf("sample %zu: F1 %.4f (bcftools joint call %.4f) over %zu truth sites\n", s + 1, ourF1, peerF1,
               truth.size());
        // Two bounds: an absolute one, and one relative to bcftools on the same reads. If bcftools
        // reaches 0.96, the joint calls need at least 0.93.
        EXPECT_GE(ourF1, 0.9);
        EXPECT_GE(ourF1, peerF1 - 0.03);
        // Genotypes at the truth sites both call.
        size_t agree = 0, both = 0;
        // Only sites where our call carries the truth's ALT are compared. Were there none, 0 >= 0
        // would pass below, but F1 would then be 0 and the check above would already fail.
        for (const auto& [pos, t] : truth) {
            auto o = ours.find(pos);
            if (o == ours.end() || carried(o->second, s) != t.first)
                continue;
            ++both;
            // The carried ALT is already known to match, so the lower allele is enough to tell
            // heterozygous ("0") from homozygous ("1").
            agree += normalGt(o->second.gt[s]).substr(0, 1) == t.second.substr(0, 1);
        }
        EXPECT_GE((double)agree, 0.98 * (double)both);
        // Samples without the variant are called hom-ref.
        size_t refCalls = 0, others = 0;
        // Records outside this sample's truth come mainly from variants of the other samples. A
        // no-call there is not "0/0" and so counts against the 95% bound.
        for (const auto& [pos, c] : ours) {
            if (truth.count(pos))
                continue;
            ++others;
            refCalls += normalGt(c.gt[s]) == "0/0";
        }
        EXPECT_GE((double)refCalls, 0.95 * (double)others);
    }
    // Sites both callers make mostly get the same genotypes.
    size_t same = 0, shared = 0;
    // Records are comparable only when the whole ALT text is equal, because genotype digits refer
    // to positions in that list. Column s must be the same sample in both files.
    for (const auto& [pos, c] : ours) {
        auto p = peer.find(pos);
        if (p == peer.end() || p->second.alt != c.alt)
            continue;
        for (size_t s = 0; s < (size_t)kSamples; ++s) {
            ++shared;
            same += normalGt(p->second.gt[s]) == normalGt(c.gt[s]);
        }
    }
    EXPECT_GE((double)same, 0.97 * (double)shared);
}

TEST_F(GVCFtyperCohort, CountsAndLengthsAgreeWithBcftools)
{
    const std::string out = dir.file("joint.vcf.gz");
    ASSERT_EQ(joint({"-t", "2"}, {}, out).status, 0);
    const std::string filled = dir.file("filled.vcf");
    mustRun({kBcftools, "+fill-tags", out, "-o", filled, "--", "-t", "AC,AN"});
    const char* fmt = "%POS\t%AC\t%AN\n";
    // fill-tags recomputes both counts from the genotypes, so equal text means that the written AC
    // and AN agree with the written GT at every record.
    EXPECT_EQ(mustRun({kBcftools, "query", "-f", fmt, out}), mustRun({kBcftools, "query", "-f", fmt, filled}));
    expectAdAndPlLengths(out);
}

TEST_F(GVCFtyperCohort, OutputIsTheSameForThreadsShardSizesStreamingAndMergedShardRuns)
{
    const std::string base = dir.file("t1.vcf.gz");
    ASSERT_EQ(joint({"-t", "1"}, {}, base).status, 0);
    const std::string expected = dataLines(vcfText(base));
    // Without this check, two empty outputs would compare as equal and every run below would pass.
    ASSERT_FALSE(expected.empty());
    const std::string allBase = dir.file("all1.vcf.gz");
    ASSERT_EQ(joint({"-t", "1"}, {"--emit_mode", "all"}, allBase).status, 0);
    const std::string allExpected = dataLines(vcfText(allBase));
    struct Run {
        const char* name;
        std::vector<std::string> driverArgs;
        std::vector<std::string> args;
        bool all; // emit mode "all": compared with the one-thread shard-mode run of that mode
    };
    // Each entry changes threads, shard geometry or reading mode. The ones with --io_threads read
    // in streaming mode, and those with emit mode "all" are compared with their own baseline
    // because they write other records.
    const Run runs[] = {
        {"t8", {"-t", "8"}, {}, false},
        {"small shards", {"-t", "8", "--traverse_param", "10000/1000"}, {}, false},
        {"large shards", {"-t", "3", "--traverse_param", "1000000/10000"}, {}, false},
        {"all positions", {"-t", "8", "--traverse_param", "7000/500"}, {"--emit_mode", "all"}, true},
        {"streaming t1", {"-t", "1"}, {"--io_threads", "1"}, false},
        {"streaming t8", {"-t", "8"}, {"--io_threads", "2"}, false},
        {"streaming small windows", {"-t", "8", "--traverse_param", "5000/300"},
         {"--io_threads", "3", "--io_qdepth", "2", "--io_winsize", "1000"}, false},
        {"streaming more io threads than inputs", {"-t", "4", "--traverse_param", "20000/2000"},
         {"--io_threads", "8"}, false},
        {"streaming all positions", {"-t", "8", "--traverse_param", "7000/500"},
         {"--emit_mode", "all", "--io_threads", "2"}, true},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const std::string out = dir.file(std::string(run.name) + ".vcf.gz");
        CommandResult r = joint(run.driverArgs, run.args, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dataLines(vcfText(out)), run.all ? allExpected : expected);
        // The index finds records near the slice's end.
        const std::string region = data->contig + ":" + std::to_string(kSliceLength - 5000) + "-";
        // Nothing in this test indexes the output, so the query succeeds only if the driver wrote
        // the index itself. The region runs from 35000 to the end of the contig.
        EXPECT_EQ(mustRun({"/usr/bin/tabix", out, region}), mustRun({"/usr/bin/tabix", run.all ? allBase : base, region}));
    }
    // Three shard runs merged give the whole run, in both reading modes.
    const int third = kSliceLength / 3;
    // The shards touch without a gap or overlap, so no position is lost or handled twice: 1-13333,
    // 13334-26666 and 26667 onwards. The last one is open because three thirds of 13333 only reach
    // 39999.
    const std::vector<std::string> shards = {
        data->contig + ":1-" + std::to_string(third),
        data->contig + ":" + std::to_string(third + 1) + "-" + std::to_string(2 * third),
        data->contig + ":" + std::to_string(2 * third + 1) + "-"};
    // The first element names its type because a nested braced list alone gives the compiler
    // nothing to deduce the element type from.
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--io_threads", "2"}}) {
        SCOPED_TRACE(mode.empty() ? "shard mode" : "streaming");
        std::vector<std::string> parts;
        for (const std::string& shard : shards) {
            // The name uses the size before the push, giving part0 to part2. The second mode
            // overwrites the files of the first, which were already merged and compared by then.
            parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
            CommandResult r = joint({"-t", "4", "--traverse_param", "5000/500", "--shard", shard}, mode, parts.back());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string merged = dir.file("merged.vcf.gz");
        // In merge mode the output follows --merge, and the parts are passed in genome order.
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "4", "--algo", "GVCFtyper", "--merge", merged};
        argv.insert(argv.end(), parts.begin(), parts.end());
        CommandResult m = runCommand(argv);
        ASSERT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(dataLines(vcfText(merged)), expected);
    }
}

// The same joint genotyping on Haplotyper gVCFs of a mason cohort: six
// haplotypes of one slice as three diploid samples that share some of their
// variants, 2x150 at 30x each, with strand counts per allele (SAC).
const int kMasonSlice = 100000;

struct HaplotyperCohort {
    HaplotyperCohort() : sim(sharedMasonChr20Cohort(30000000, kMasonSlice, 21, kSamples))
    {
        // The stamp text repeats the options used in the command below. Changing those options
        // means changing this text too, so that gVCFs made with the earlier ones are not reused.
        const std::string dir = madeByDriver("gvcftyper-haplotyper-cohort", madeStamp(sim.dir) + " -t 3 SAC",
                                             {DRIVER_PATH}, [&](const std::string& dir) {
            for (int s = 0; s < kSamples; ++s) {
                CommandResult r = runCommand({DRIVER_PATH, "-r", sim.ref, "-i", sim.bams[(size_t)s], "-t", "3",
                                              "--algo", "Haplotyper", "--emit_mode", "gvcf", "--annotation", "SAC",
                                              dir + "/s" + std::to_string(s + 1) + ".g.vcf.gz"});
                // A gtest ASSERT cannot be used in a constructor, so a failed run is reported by
                // throwing, which also stops the cohort from being used half made.
                if (r.status != 0)
                    throw std::runtime_error(r.err);
            }
        });
        for (int s = 0; s < kSamples; ++s)
            gvcfs.push_back(dir + "/s" + std::to_string(s + 1) + ".g.vcf.gz");
    }

    SharedCohort sim;
    std::vector<std::string> gvcfs;
};

// Made once per build (a ctest setup test).
TEST(CallerData, MakeHaplotyperCohortGvcfs) { EXPECT_EQ(HaplotyperCohort().gvcfs.size(), (size_t)kSamples); }

// An allele as "REF>ALT" with the common tail trimmed (one base kept), "" for REF.
std::string alleleKey(const std::string& ref, const std::string& alt)
{
    if (alt == ref)
        return "";
    size_t r = ref.size(), a = alt.size();
    // A record with several ALTs pads its alleles to the longest REF, so the same variant can look
    // different in truth and output. "CAA" to "CA" becomes "CA>C", and "CAA" to "TAA" becomes
    // "C>T". Only the tail is cut, so the position stays valid.
    while (r > 1 && a > 1 && ref[r - 1] == alt[a - 1])
        --r, --a;
    return ref.substr(0, r) + ">" + alt.substr(0, a);
}

// Per position, the sample's two alleles as sorted keys.
using Diploid = std::map<long, std::pair<std::string, std::string>>;

Diploid truthAlleles(const std::string& vcf)
{
    Diploid out;
    for (const std::string& l : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF\t%ALT[\t%GT]\n", vcf}))) {
        const std::vector<std::string> f = splitTabs(l);
        const long pos = std::stol(f[0]);
        // Several records at one position share an entry, so two different ALTs on the two
        // haplotypes end up as one pair. An entry is made even if the genotype carries no ALT.
        auto& d = out[pos];
        const std::string key = alleleKey(f[1], f[2]);
        if (f[3].size() == 3 && f[3][0] == '1')
            d.first = key;
        if (f[3].size() == 3 && f[3][2] == '1')
            d.second = key;
    }
    // Sorting drops the phase, since the joint genotypes are compared unphased. The empty REF key
    // sorts first, so a heterozygous site is always {"", key}.
    for (auto& [pos, d] : out)
        if (d.first > d.second)
            std::swap(d.first, d.second);
    return out;
}

// Reference blocks [begin, end] with their GQ, and variant record spans.
struct SampleGvcf {
    std::vector<std::pair<std::pair<long, long>, int>> blocks;
    std::vector<std::pair<long, long>> variants;
    bool refOnlyWithGq20(long pos) const
    {
        // Variant records are checked first, so a position inside a deletion's REF span is
        // rejected even if a block covers it too. A position that no record covers is also false.
        for (const auto& [begin, end] : variants)
            if (begin <= pos && pos <= end)
                return false;
        for (const auto& [range, gq] : blocks)
            if (range.first <= pos && pos <= range.second)
                return gq >= 20;
        return false;
    }
};

SampleGvcf readGvcf(const std::string& gvcf)
{
    SampleGvcf out;
    for (const std::string& l :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF\t%ALT\t%INFO/END[\t%GQ]\n", gvcf}))) {
        const std::vector<std::string> f = splitTabs(l);
        const long pos = std::stol(f[0]);
        // Only a record whose sole ALT is NON_REF is a block. Without END it covers one base, and
        // a missing GQ becomes 0 and fails the threshold. Other records span their REF: "CAA" at
        // 100 covers 100 to 102.
        if (f[2] == "<NON_REF>")
            out.blocks.push_back({{pos, f[3] == "." ? pos : std::stol(f[3])}, f[4] == "." ? 0 : std::stoi(f[4])});
        else
            out.variants.push_back({pos, pos + (long)f[1].size() - 1});
    }
    return out;
}

class GVCFtyperHaplotyperCohort : public testing::Test {
protected:
    static void SetUpTestSuite() { data = new HaplotyperCohort; }
    static void TearDownTestSuite() { delete data; }
    ScratchDir dir;
    static HaplotyperCohort* data;
};

HaplotyperCohort* GVCFtyperHaplotyperCohort::data = nullptr;

// bcftools reads and indexes the joint output; each sample's genotypes agree
// with its truth where it has depth, at sites of one, two or three carriers;
// a sample with only a confident reference block at a site is 0/0; AC, AN
// and AF are what bcftools recomputes from GT; AD, PL and SAC have the
// lengths their Number gives, as pysam reads them.
TEST_F(GVCFtyperHaplotyperCohort, JointCallsOfHaplotyperGvcfs)
{
    const std::string out = dir.file("joint.vcf.gz");
    std::vector<std::string> argv = {DRIVER_PATH, "-r", data->sim.ref, "-t", "4", "--algo", "GVCFtyper", out};
    argv.insert(argv.end(), data->gvcfs.begin(), data->gvcfs.end());
    CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::vector<std::string>& peer :
         {std::vector<std::string>{kBcftools, "index", "-f", out}, {kBcftools, "view", "-o", "/dev/null", out},
          {kBcftools, "query", "-f", "%POS\n", out}}) {
        CommandResult p = runCommand(peer);
        EXPECT_EQ(p.status, 0) << peer[1] << ": " << p.err;
        EXPECT_EQ(p.err, "") << peer[1];
    }

    struct Row {
        // The alleles start with REF, so a genotype digit indexes them directly; gt and dp have
        // one entry per sample.
        std::vector<std::string> alleles, gt, dp;
    };
    std::map<long, Row> rows;
    for (const std::string& l :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF,%ALT[\t%GT\t%DP]\n", out}))) {
        const std::vector<std::string> f = splitTabs(l);
        Row row{fieldsOf(f[1], ','), {}, {}};
        for (size_t i = 2; i + 1 < f.size(); i += 2) {
            row.gt.push_back(f[i]);
            row.dp.push_back(f[i + 1]);
        }
        rows[std::stol(f[0])] = row;
    }
    ASSERT_GT(rows.size(), 100u);
    // Shared variants: truth sites by their number of carriers, and joint
    // records where several samples carry an ALT.
    std::map<long, int> carriers;
    // Each sample's map holds a position once, so the count is of samples and not of alleles: a
    // homozygous carrier adds one.
    for (const std::string& truth : data->sim.truths)
        for (const auto& entry : truthAlleles(truth))
            ++carriers[entry.first];
    std::map<int, long> sitesByCarriers;
    for (const auto& entry : carriers)
        ++sitesByCarriers[entry.second];
    long sharedCalls = 0;
    for (const auto& [pos, row] : rows) {
        int n = 0;
        // No-calls and hom-ref genotypes are not carriers. A record counts as shared from two
        // carrying samples on.
        for (const std::string& gt : row.gt)
            n += normalGt(gt) != "0/0" && normalGt(gt) != "./.";
        sharedCalls += n >= 2;
    }
    printf("truth sites with 1, 2 and 3 carriers: %ld, %ld, %ld; joint records with two or more carriers: %ld\n",
           sitesByCarriers[1], sitesByCarriers[2], sitesByCarriers[3], sharedCalls);
    // These two bounds make sure that the simulated cohort really has shared variants; the next
    // check would mean little without them.
    EXPECT_GT(sitesByCarriers[2], 10);
    EXPECT_GT(sitesByCarriers[3], 10);
    EXPECT_GE((double)sharedCalls, 0.9 * (double)(sitesByCarriers[2] + sitesByCarriers[3]));
    for (size_t s = 0; s < (size_t)kSamples; ++s) {
        SCOPED_TRACE("sample " + std::to_string(s + 1));
        long sites = 0, agree = 0, uncalled = 0;
        for (const auto& [pos, truth] : truthAlleles(data->sim.truths[s])) {
            auto it = rows.find(pos);
            uncalled += it == rows.end();
            // The order of the conditions matters: the end iterator must not be dereferenced, and
            // std::stol would throw on ".". Sites without a record or with depth below 10 are left
            // out of the agreement; the missing ones are only printed.
            if (it == rows.end() || it->second.dp[s] == "." || std::stol(it->second.dp[s]) < 10)
                continue;
            const std::string gt = normalGt(it->second.gt[s]);
            std::pair<std::string, std::string> called;
            if (gt.size() == 3 && gt[0] != '.' && gt[2] != '.') {
                const std::vector<std::string>& a = it->second.alleles;
                // Alleles are turned into the same keys as the truth, with REF as "". For alleles
                // C,T, "0/1" gives {"", "C>T"}. A no-call leaves both keys empty and so matches no
                // site where the sample carries an ALT.
                called = {alleleKey(a[0], a[(size_t)(gt[0] - '0')]), alleleKey(a[0], a[(size_t)(gt[2] - '0')])};
                if (called.first > called.second)
                    std::swap(called.first, called.second);
            }
            ++sites;
            agree += called == truth;
        }
        printf("sample %zu: GT agrees with the truth at %ld of %ld truth sites with depth >= 10; %ld truth sites "
               "without a record\n",
               s + 1, agree, sites, uncalled);
        EXPECT_GT(sites, 40);
        EXPECT_GE((double)agree, 0.98 * (double)sites);
        const SampleGvcf gvcf = readGvcf(data->gvcfs[s]);
        long refOnly = 0;
        for (const auto& [pos, row] : rows)
            if (gvcf.refOnlyWithGq20(pos)) {
                ++refOnly;
                // The sample's own gVCF shows only confident reference here, so the record exists
                // because of another sample and must not give this one an ALT or a no-call.
                EXPECT_EQ(normalGt(row.gt[s]), "0/0") << pos;
            }
        printf("sample %zu: 0/0 at the %ld sites where it has only a reference block of GQ >= 20\n", s + 1, refOnly);
        EXPECT_GT(refOnly, 20);
    }

    const std::string filled = dir.file("filled.vcf");
    mustRun({kBcftools, "+fill-tags", out, "-o", filled, "--", "-t", "AC,AN,AF"});
    const std::vector<std::string> ours = splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%AC\t%AN\t%AF\n", out})),
                                   theirs = splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%AC\t%AN\t%AF\n", filled}));
    // The loop pairs records by index, which needs equal counts and relies on fill-tags keeping
    // the record order.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::vector<std::string> a = splitTabs(ours[i]), b = splitTabs(theirs[i]);
        // AC and AN are integers and must match as text. AF is compared with a tolerance because
        // the two programs may round its decimals differently.
        EXPECT_EQ(a[1] + " " + a[2], b[1] + " " + b[2]) << ours[i];
        const std::vector<std::string> afA = fieldsOf(a[3], ','), afB = fieldsOf(b[3], ',');
        ASSERT_EQ(afA.size(), afB.size()) << ours[i];
        for (size_t k = 0; k < afA.size(); ++k)
            EXPECT_NEAR(std::stod(afA[k]), std::stod(afB[k]), 0.001) << ours[i];
    }
    const std::string lengths =
        mustRun({"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/vcf_format_lengths.py", out});
    // Both checks are needed: the absence of "bad " would also hold if the script had looked at
    // nothing, so each key must also be reported as checked.
    EXPECT_EQ(lengths.find("bad "), std::string::npos) << lengths;
    for (const char* key : {"AD", "PL", "SAC"})
        EXPECT_NE(lengths.find(std::string(key) + " checked "), std::string::npos) << key << "\n" << lengths;
}

// Haplotyper gVCFs (multi-allelic records, deletions, blocks) give the same
// records for any thread count, shard size and in streaming mode.
TEST_F(GVCFtyperHaplotyperCohort, SameOutputForThreadsShardsAndStreaming)
{
    // Every call overwrites the same file, which is fine because the records are returned as text
    // before the next run. EXPECT is used for the status since ASSERT does not compile in a lambda
    // that returns a value.
    auto joint = [&](const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs) {
        const std::string out = dir.file("o.vcf.gz");
        std::vector<std::string> argv = {DRIVER_PATH, "-r", data->sim.ref};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"--algo", "GVCFtyper"});
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        argv.push_back(out);
        argv.insert(argv.end(), data->gvcfs.begin(), data->gvcfs.end());
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return dataLines(vcfText(out));
    };
    // One thread with the default shard size is the baseline; it must have records for the
    // comparisons to mean anything.
    const std::string expected = joint({"-t", "1"}, {});
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(joint({"-t", "8", "--traverse_param", "10000/1000"}, {}), expected);
    EXPECT_EQ(joint({"-t", "8"}, {"--io_threads", "2"}), expected);
}

} // namespace
