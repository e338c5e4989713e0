// The Genotyper end to end on a 250 kb slice of human chromosome 20 (from
// Debian's vt-examples) with reads simulated by dwgsim at 30x and aligned by
// bwa mem: precision and recall against dwgsim's own list of the variants it
// planted, genotype agreement with it and with bcftools mpileup | call -m,
// what bcftools and tabix make of the output, identical output for any
// thread count and shard size, partial runs merged, given alleles, dbSNP IDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/MadeOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kSamtools = "/usr/bin/samtools";
const char* kTabix = "/usr/bin/tabix";
const char* kChr20 = "/usr/share/doc/vt/examples/ref/20.fa.gz";
// The region is 1-based with both ends included, which makes 250,000 bases.
const char* kSlice = "20:40000001-40250000";

// args is taken by value, so the caller's vector stays as it was and one base command can be
// extended several times.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// 37,500 pairs of 150 bases: 45x over 250 kb; one variant in 1,000 bases,
// 15 percent of them indels. Made once per build tree (a ctest setup test).
struct Chr20Reads {
    Chr20Reads()
    {
        // This list serves both as the start of the simulator's command and as part of the stamp.
        // The fixed seed (-z) makes the simulation repeatable, and -y 0 turns off reads of random
        // sequence.
        const std::vector<std::string> dwgsim = {"/usr/bin/dwgsim", "-N", "37500", "-1", "150", "-2", "150", "-z", "11",
                                                 "-e", "0.005", "-E", "0.005", "-r", "0.001", "-R", "0.15", "-y", "0"};
        // The stamp spells out the slice, the aligner call and the simulator's options, so a
        // change to one of these changes the stamp. The other steps below are not part of it.
        std::string stamp = std::string(kSlice) + " bwa mem -t 3";
        for (const std::string& a : dwgsim)
            stamp += " " + a;
        // Within the recipe, dir is the lambda's parameter. The outer dir gets its value only when
        // madeOnce returns, so the recipe must not use that one.
        const std::string dir = madeOnce("genotyper-chr20-reads", stamp, [&](const std::string& dir) {
            // The package's FASTA is decompressed and indexed here, then cut.
            const std::string whole = dir + "/chr20.fa", ref = dir + "/ref.fa";
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before samtools reads it.
            std::ofstream(whole) << mustRun({"/usr/bin/bgzip", "-dc", kChr20});
            std::string slice = mustRun({kSamtools, "faidx", whole, kSlice});
            // samtools names the sequence after the whole region. Renaming it to 20 gives a contig
            // whose positions count from 1 within the slice: 40100000 on the chromosome is 100000
            // here.
            slice.replace(0, slice.find('\n'), ">20");
            std::ofstream(ref) << slice;
            unlink(whole.c_str());
            unlink((whole + ".fai").c_str());
            mustRun({kSamtools, "faidx", ref});
            const std::string prefix = dir + "/sim";
            mustRun(with(dwgsim, {ref, prefix}));
            mustRun({"/usr/bin/bwa", "index", ref});
            // The doubled backslashes hand bwa a literal \t, which it turns into a tab in the read
            // group line. The group sets the sample name to s1.
            samToIndexedBam(mustRun({"/usr/bin/bwa", "mem", "-t", "3", "-R", "@RG\\tID:rg1\\tSM:s1", ref,
                                     prefix + ".bwa.read1.fastq.gz", prefix + ".bwa.read2.fastq.gz"}),
                            dir + "/sim.bam");
            // tabix needs a bgzip-compressed file, so the simulator's plain VCF is rewritten
            // before it is indexed.
            mustRun({kBcftools, "view", "-Oz", "-o", dir + "/truth.vcf.gz", prefix + ".mutations.vcf"});
            mustRun({kTabix, "-p", "vcf", dir + "/truth.vcf.gz"});
        });
        // The paths are set on every construction, whether or not the recipe had to run.
        ref = dir + "/ref.fa";
        bam = dir + "/sim.bam";
        truth = dir + "/truth.vcf.gz";
    }

    std::string ref, bam, truth;
};

TEST(CallerData, MakeGenotyperChr20Reads) { EXPECT_FALSE(Chr20Reads().bam.empty()); }

// One allele of a normalised, split record.
struct Site {
    long pos;
    std::string ref, alt;
    // Allele strings take part in the order, so two ALTs at one position are two keys of a map.
    bool operator<(const Site& o) const { return std::tie(pos, ref, alt) < std::tie(o.pos, o.ref, o.alt); }
    // Whatever is not one base against one base is counted as an indel by the accuracy test.
    bool snp() const { return ref.size() == 1 && alt.size() == 1; }
};

class GenotyperOnChr20 : public testing::Test {
protected:
    // The data is set up once for the whole suite and shared; the tests only read from it.
    static void SetUpTestSuite() { data = new Chr20Reads; }
    static void TearDownTestSuite() { delete data; }

    // driver -r ref -i bam driverArgs --algo Genotyper stageArgs OUT; OUT.
    std::string genotyper(const std::string& name, const std::vector<std::string>& stageArgs,
                          const std::vector<std::string>& driverArgs = {"-t", "4"})
    {
        // A second call with the same name within a test writes to the same path, so read the
        // first output before making the next.
        const std::string out = dir.file(name);
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", data->ref, "-i", data->bam}, driverArgs);
        argv = with(with(argv, {"--algo", "Genotyper"}), stageArgs);
        CommandResult r = runCommand(with(argv, {out}));
        // A failed run is recorded but does not stop the test, and the path is returned all the
        // same.
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // Sites of a VCF split into one ALT each and normalised against the
    // reference, with the first sample's genotype as sorted allele numbers;
    // for dwgsim's list "het" or "hom" from its AF.
    std::map<Site, std::string> sites(const std::string& vcf, bool planted = false)
    {
        const std::string norm = dir.file("norm.vcf");
        // An indel in a repeat can be written at several positions. Splitting and left-aligning
        // both call sets the same way lets equal variants compare equal as Site keys.
        mustRun({kBcftools, "norm", "-m-", "-f", data->ref, "-o", norm, vcf});
        std::map<Site, std::string> out;
        const std::string format = planted ? "%POS\t%REF\t%ALT\t%INFO/AF\n" : "%POS\t%REF\t%ALT[\t%GT]\n";
        for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", format, norm}))) {
            std::vector<std::string> f = splitTabs(line);
            std::string gt = !planted ? f[3] : f[3] == "1" ? "hom" : "het";
            // Splitting a 1/2 record can leave 1/0 for one of its alleles, which becomes 0/1 here.
            // The words het and hom also have three letters, but their first letter sorts before
            // their last, so they pass unchanged.
            if (gt.size() == 3 && gt[0] > gt[2])
                std::swap(gt[0], gt[2]);
            out[Site{std::stol(f[0]), f[1], f[2]}] = gt;
        }
        return out;
    }

    static Chr20Reads* data;
    // googletest builds a new fixture object per test, so each test has its own directory, unlike
    // the shared data.
    ScratchDir dir;
};

Chr20Reads* GenotyperOnChr20::data = nullptr;

TEST_F(GenotyperOnChr20, CallsMatchThePlantedVariantsAndThePeer)
{
    // The planted variants with IDs rs1, rs2, ... serve as dbSNP.
    std::string dbsnp;
    int n = 0;
    for (const std::string& line : splitLines(vcfText(data->truth))) {
        std::vector<std::string> f = splitTabs(line);
        // Header lines keep their text; in data lines the third column, ID, is replaced by a
        // running number.
        if (!line.empty() && line[0] != '#')
            f[2] = "rs" + std::to_string(++n);
        for (size_t i = 0; i < f.size(); ++i)
            dbsnp += (i ? "\t" : "") + f[i];
        dbsnp += "\n";
    }
    const std::string plain = dir.file("dbsnp.vcf"), gz = dir.file("dbsnp.vcf.gz");
    std::ofstream(plain) << dbsnp;
    mustRun({kBcftools, "view", "-Oz", "-o", gz, plain});
    mustRun({kTabix, "-p", "vcf", gz});

    const std::string out = genotyper("calls.vcf.gz", {"--var_type", "both", "-d", gz});
    EXPECT_EQ(runCommand({kBcftools, "view", "-o", "/dev/null", out}).status, 0);
    // No REF differs from the reference.
    CommandResult check = runCommand({kBcftools, "norm", "-c", "e", "-f", data->ref, "-o", "/dev/null", out});
    EXPECT_EQ(check.status, 0) << check.err;
    // The index finds exactly the records of a region.
    std::string inRegion;
    for (const std::string& line : splitLines(dataLines(vcfText(out)))) {
        long pos = std::stol(splitTabs(line)[1]);
        // Both ends are included, as in the tabix region below. The lines stay in file order
        // because the comparison is on the exact text.
        if (pos >= 100000 && pos <= 150000)
            inRegion += line + "\n";
    }
    // Without this, two empty results would count as a match.
    EXPECT_FALSE(inRegion.empty());
    EXPECT_EQ(mustRun({kTabix, out, "20:100000-150000"}), inRegion);

    std::map<Site, std::string> truth = sites(data->truth, true), calls = sites(out);
    size_t truthSnps = 0, truthIndels = 0, callSnps = 0, foundSnps = 0, foundIndels = 0, sameGenotype = 0;
    for (auto& [site, zygosity] : truth) {
        (site.snp() ? truthSnps : truthIndels)++;
        auto it = calls.find(site);
        if (it == calls.end())
            continue;
        (site.snp() ? foundSnps : foundIndels)++;
        // A planted het must be called 0/1; for a planted hom, any genotype other than 0/1 counts
        // as agreement.
        sameGenotype += (zygosity == "het") == (it->second == "0/1");
    }
    for (auto& [site, gt] : calls)
        callSnps += site.snp();
    // At one variant in 1,000 bases about 250 are expected, some 212 SNPs and 38 indels. These
    // floors stop the test before ratios are taken over too few sites or over zero.
    ASSERT_GT(truthSnps, 150u);
    ASSERT_GT(truthIndels, 20u);
    // The denominator is all called SNPs, so this is precision; the next check divides by the
    // planted SNPs and is recall.
    EXPECT_GE((double)foundSnps / (double)callSnps, 0.95) << foundSnps << " of " << callSnps << " called SNPs";
    EXPECT_GE((double)foundSnps / (double)truthSnps, 0.95) << foundSnps << " of " << truthSnps << " SNPs";
    EXPECT_GE((double)foundIndels / (double)truthIndels, 0.8) << foundIndels << " of " << truthIndels << " indels";
    EXPECT_GE((double)sameGenotype / (double)(foundSnps + foundIndels), 0.95);
    size_t records = 0, known = 0;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%ID\t%INFO/DB\n", out}))) {
        ++records;
        // A known record prints like "rs12", a tab and 1; both the ID and the DB flag are
        // required.
        known += line.rfind("rs", 0) == 0 && line.find("\t1") != std::string::npos;
    }
    EXPECT_GE((double)known / (double)records, 0.95) << known << " of " << records << " records known to dbSNP";

    // Genotypes agree with bcftools on the sites either calls.
    const std::string peer = dir.file("peer.vcf.gz");
    const std::string pileupPath = dir.file("pileup.bcf");
    mustRun({kBcftools, "mpileup", "-Ou", "-o", pileupPath, "-f", data->ref, data->bam});
    mustRun({kBcftools, "call", "-mv", "-Oz", "-o", peer, pileupPath});
    std::map<Site, std::string> theirs = sites(peer);
    std::set<Site> either;
    size_t agree = 0;
    // The denominator is the union of both call sets, so a site called by one side only counts as
    // a disagreement. With 200 equal genotypes and 5 one-sided sites the ratio is 200 / 205, about
    // 0.976.
    for (auto& [site, gt] : calls)
        either.insert(site);
    for (auto& [site, gt] : theirs)
        either.insert(site);
    for (const Site& s : either)
        agree += calls.count(s) && theirs.count(s) && calls[s] == theirs[s];
    EXPECT_GE((double)agree / (double)either.size(), 0.95) << agree << " of " << either.size();
}

TEST_F(GenotyperOnChr20, OutputIsTheSameForAnyThreadCountAndShardSize)
{
    struct Run {
        const char* name;
        std::vector<std::string> args;
    };
    const Run runs[] = {{"calls.vcf.gz", {"--var_type", "both"}},
                        {"given.vcf.gz", {"--var_type", "both", "--given", data->truth, "--emit_mode", "all"}}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        std::string first;
        for (const char* sizes : {"1000000/1000", "20000/1000", "7000/300"})
            for (const char* threads : {"1", "8"}) {
                // The runs differ in their thread and shard arguments, so the command line is
                // taken out before the texts are compared.
                const std::string text = withoutCommandLine(
                    vcfText(genotyper(run.name, run.args, {"-t", threads, "--traverse_param", sizes})));
                // The run with one thread and the largest shards comes first and is the reference
                // for the other five.
                if (first.empty())
                    first = text;
                // Comparing inside EXPECT_TRUE keeps a failure message to the thread count and
                // sizes instead of printing two whole VCFs.
                EXPECT_TRUE(text == first) << threads << " threads, " << sizes;
            }
        // Equal but nearly empty outputs would otherwise pass.
        EXPECT_GT(splitLines(dataLines(first)).size(), 200u);
    }
}

TEST_F(GenotyperOnChr20, GivenAllelesInEmitModeAllReportEverySite)
{
    const std::string out = genotyper("given.vcf.gz", {"--var_type", "both", "--given", data->truth, "--emit_mode",
                                                       "all"});
    // Sets of positions are compared, so several records at one position count once, while a
    // missing or an extra position fails.
    std::set<long> planted, written;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%POS\n", data->truth})))
        planted.insert(std::stol(line));
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%POS\n", out})))
        written.insert(std::stol(line));
    EXPECT_EQ(written, planted);
    // The given alleles are the planted ones, so nearly all are called.
    std::map<Site, std::string> truth = sites(data->truth, true), calls = sites(out);
    size_t called = 0;
    // Emit mode all also writes sites without a variant genotype, so 0/0 and ./. are left out, and
    // the allele itself must be a planted one.
    for (auto& [site, gt] : calls)
        called += truth.count(site) && gt != "0/0" && gt != "./.";
    EXPECT_GE((double)called / (double)truth.size(), 0.95);
}

TEST_F(GenotyperOnChr20, PartialRunsMergeIntoTheWholeRun)
{
    std::vector<std::string> parts;
    for (const char* shard : {"20:1-100000", "20:100001-"}) {
        // The size is read before the push, so the names are part0 and part1; the next line
        // replaces each name with the full path of the output.
        parts.push_back("part" + std::to_string(parts.size()) + ".vcf.gz");
        parts.back() = genotyper(parts.back(), {"--var_type", "both"}, {"-t", "4", "--shard", shard});
    }
    const std::string merged = dir.file("merged.vcf.gz");
    // The merged output comes first, then the parts in the order of their regions, which meet at
    // 100000 without gap or overlap.
    CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "Genotyper", "--merge", merged}, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("input file size:"), std::string::npos);
    const std::string whole = genotyper("whole.vcf.gz", {"--var_type", "both"});
    EXPECT_EQ(withoutCommandLine(vcfText(merged)), withoutCommandLine(vcfText(whole)));
    // The region spans the boundary between the parts, so the merged file's index has to work
    // across the join.
    EXPECT_EQ(mustRun({kTabix, merged, "20:90000-110000"}), mustRun({kTabix, whole, "20:90000-110000"}));
}

} // namespace
