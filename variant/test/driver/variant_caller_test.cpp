// The caller base end to end: the real driver with the test caller on
// simulated reads. Output identity across thread counts and shard sizes,
// what bcftools and tabix make of the files and indexes, gVCF blocks across
// shard seams, split-by-sample output, partial outputs merged back, and the
// configuration errors a user meets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kTabix = "/usr/bin/tabix";

// A second input with the same reads under sample s2.
std::string secondSample(const SimulatedReads& sim)
{
    // The SAM text is edited rather than the BAM, so the copy has the same reads at the same
    // positions and differs only in read group and sample.
    std::string header;
    std::vector<std::string> records;
    splitSam(mustRun({"/usr/bin/samtools", "view", "-h", sim.bam}), header, records);
    auto rename = [](std::string text, const std::string& from, const std::string& to) {
        // The search resumes after the inserted text, so a replacement that itself contained the
        // searched string could not be matched again and loop forever.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // Header and records have to change together: a record still tagged rg1 would name a read
    // group the new header no longer defines. The match needs ID directly followed by SM, with one
    // tab between them.
    std::string sam = rename(header, "ID:rg1\tSM:s1", "ID:rg2\tSM:s2");
    for (const std::string& r : records)
        sam += rename(r, "RG:Z:rg1", "RG:Z:rg2") + "\n";
    // The file goes into the directory owned by sim, not into a test's own, so it can serve the
    // whole suite.
    std::string path = sim.dir.file("s2.bam");
    samToIndexedBam(sam, path);
    return path;
}

// Declared ahead because shardedParts takes a Mode by reference inside the class; its body has to
// come after the full definition below.
struct Mode;

// Simulating reads is done once per suite, while each test gets its own fixture object and with it
// its own scratch directory. Tests may therefore reuse file names such as out.vcf.gz, but must
// leave the shared inputs unchanged.
class VariantCaller : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // sim has to exist first: secondSample reads its BAM and writes the second one beside it.
        sim = new SimulatedReads(10000, 21);
        bam2 = new std::string(secondSample(*sim));
    }
    static void TearDownTestSuite()
    {
        // bam2 holds just a path; the file it names lies in the directory that sim owns.
        delete bam2;
        delete sim;
    }

    // driver -r ref [-i bam...] driverArgs --algo _TestCaller stageArgs
    static CommandResult caller(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                                const std::vector<std::string>& inputs = {sim->bam})
    {
        // Position matters on this command line: options before --algo go to the driver, those
        // after it to the caller stage. Tests put the output path last in stageArgs. The default
        // for inputs is evaluated at each call, so it reads sim after the suite setup has filled
        // it.
        std::vector<std::string> argv = {DRIVER_TEST_PATH, "-r", sim->ref};
        for (const std::string& in : inputs)
            argv.insert(argv.end(), {"-i", in});
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"--algo", "_TestCaller"});
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        return runCommand(argv);
    }
    // A failing run is recorded with EXPECT, so the test goes on and later checks on the missing
    // output may fail too; the first failure carries the driver's own messages. Returns the
    // standard error text.
    static std::string mustCall(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                                const std::vector<std::string>& inputs = {sim->bam})
    {
        CommandResult r = caller(driverArgs, stageArgs, inputs);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.err;
    }
    // The outputs of three runs limited to shards that together cover the
    // genome, named in dir.
    std::vector<std::string> shardedParts(const Mode& m) const;
    static std::string query(const std::string& format, const std::string& file)
    {
        return mustRun({kBcftools, "query", "-f", format, file});
    }

    static SimulatedReads* sim;
    static std::string* bam2;
    // Not static, unlike the inputs: tests must not see each other's outputs, and several compare
    // a full directory listing.
    ScratchDir dir;
};

SimulatedReads* VariantCaller::sim = nullptr;
std::string* VariantCaller::bam2 = nullptr;

// The name doubles as the tail of file names: tests prepend "t1.", "copy." or "p0." to it, which
// keeps the extension. The args come before the output path on the stage's command line.
struct Mode {
    const char* name;
    std::vector<std::string> args;
};
// With a SNP every 47 bases none sits just before a 10 kb seam, so blocks cross seams.
const Mode kModes[] = {{"out.vcf.gz", {"--snp_every", "47"}},
                       {"out.g.vcf.gz", {"--snp_every", "47", "--emit_mode", "gvcf"}}};

// Takes args by value, so the caller's vector stays as it was; this lets the constant kModes
// entries and a shared argv be extended again and again.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> VariantCaller::shardedParts(const Mode& m) const
{
    std::vector<std::string> parts;
    // The ranges meet without gap or overlap at chrA:30000/30001 and chrB:20000/20001, and an open
    // end such as "30001-" runs to the end of the contig. The middle shard spans two contigs.
    // Parts are returned in genome order, the order in which the merges receive them.
    for (const char* shard : {"chrA:1-30000", "chrA:30001-,chrB:1-20000", "chrB:20001-,chrC"}) {
        // The size before the push numbers the file, giving p0, p1 and p2; the run below then
        // writes to parts.back().
        parts.push_back(dir.file("p" + std::to_string(parts.size()) + "." + m.name));
        // The border at 30000 is no multiple of 7000, so the parts are not cut where a plain run
        // of 7000-base steps from the contig start would be.
        mustCall({"-t", "4", "--traverse_param", "7000/1000", "--shard", shard}, with(m.args, {parts.back()}));
    }
    return parts;
}

// The band of a GQ under the default boundaries 1, 2, ..., 60, 70, 80, 90, 99.
int bandOf(int gq) { return gq < 60 ? gq : gq < 99 ? 60 + (gq - 60) / 10 * 10 : 99; }

// One line of the output, either a reference block or a variant record; pos and end are 1-based
// and both inclusive, as in VCF.
struct BlockRecord {
    std::string contig;
    long pos, end;
    int gq;
    bool block;
};

std::vector<BlockRecord> records(const std::string& file)
{
    std::vector<BlockRecord> out;
    // The brackets make bcftools loop over samples, so GQ is a single number only for a one-sample
    // file. A missing GQ would print as "." and make stoi throw.
    std::string text = mustRun({kBcftools, "query", "-f", "%CHROM\t%POS\t%END\t%ALT\t[%GQ]\n", file});
    for (const std::string& line : splitLines(text)) {
        std::vector<std::string> f = splitTabs(line);
        // The whole ALT field is compared: "<NON_REF>" alone marks a block, while "C,<NON_REF>" is
        // a variant record.
        out.push_back({f[0], std::stol(f[1]), std::stol(f[2]), std::stoi(f[4]), f[3] == "<NON_REF>"});
    }
    return out;
}

TEST_F(VariantCaller, OutputIsTheSameForAnyThreadCountAndShardSize)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        std::string text;
        size_t blocks = 0;
        bool first = true;
        // The first size is larger than the longest contig, 60000 bases, so no contig is cut; the
        // second cuts chrA into six shards.
        for (const char* sizes : {"1000000/1000", "10000/1000"}) {
            std::string one = dir.file(std::string("t1.") + m.name), eight = dir.file(std::string("t8.") + m.name);
            mustCall({"-t", "1", "--traverse_param", sizes}, with(m.args, {one}));
            mustCall({"-t", "8", "--traverse_param", sizes}, with(m.args, {eight}));
            // The command-line lines name the thread counts; nothing else differs.
            std::string t = withoutCommandLine(vcfText(eight));
            // Comparing inside EXPECT_TRUE means a mismatch prints the size setting rather than
            // two whole files.
            EXPECT_TRUE(withoutCommandLine(vcfText(one)) == t) << sizes;
            if (text.empty())
                text = t;
            // On the first pass text was just set from t, so this holds trivially; on the second
            // it compares the two shard sizes. Together with the check above it ties all four runs
            // to one text.
            EXPECT_TRUE(t == text) << sizes;
            size_t n = 0;
            for (const BlockRecord& r : records(eight))
                n += r.block;
            // A flag marks the first pass because a block count of 0 is a possible baseline and
            // could not tell "not set yet" from "none found".
            if (first)
                blocks = n;
            first = false;
            EXPECT_EQ(n, blocks) << sizes;
        }
        // Guards the comparisons above, which empty files would also pass.
        EXPECT_GT(splitLines(dataLines(text)).size(), 1000u);
    }
}

TEST_F(VariantCaller, PeersReadTheOutputAndItsIndex)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        std::string out = dir.file(m.name);
        mustCall({"-t", "8", "--traverse_param", "10000/1000"}, with(m.args, {out}));
        CommandResult view = runCommand({kBcftools, "view", out});
        EXPECT_EQ(view.status, 0);
        // An empty standard error means bcftools had no warning about the header or records
        // either, which the exit status alone would not show.
        EXPECT_EQ(view.err, "");
        EXPECT_EQ(splitLines(dataLines(view.out)).size(), splitLines(dataLines(vcfText(out))).size());
        // The same queries through our index and through one tabix made.
        std::string copy = dir.file(std::string("copy.") + m.name);
        // Only the data file is copied, so tabix builds its index beside the copy and the one the
        // driver wrote stays in place for the comparison.
        mustRun({"/bin/cp", out, copy});
        mustRun({kTabix, "-p", "vcf", copy});
        // The regions take a whole contig, the very first base, 21 bases around the seam at 10000,
        // a stretch across the seams at 20000, 30000 and 40000, the last bases of chrB, and the
        // short last contig. Long blocks that start before a region must be found as well.
        for (const char* region :
             {"chrA", "chrA:1-1", "chrA:9990-10010", "chrA:19000-41000", "chrB:39990-40000", "chrC:1-5000"}) {
            EXPECT_EQ(mustRun({kTabix, out, region}), mustRun({kTabix, copy, region})) << region;
            EXPECT_EQ(mustRun({kBcftools, "view", "-H", "-r", region, out}),
                      mustRun({kBcftools, "view", "-H", "-r", region, copy}))
                << region;
        }
    }
}

// Blocks are cut only by band changes and records: never at a shard seam.
TEST_F(VariantCaller, GvcfBlocksTileTheContigsAndJoinAcrossSeams)
{
    std::string out = dir.file("out.g.vcf.gz");
    mustCall({"-t", "8", "--traverse_param", "10000/1000"}, with(kModes[1].args, {out}));
    std::map<std::string, long> next, lengths;
    const BlockRecord* last = nullptr;
    std::vector<BlockRecord> all = records(out);
    size_t seams = 0;
    for (const BlockRecord& r : all) {
        // emplace inserts 1 only for a contig not met before and otherwise returns the existing
        // entry. As expected is a reference into the map, assigning to it below moves the contig
        // on: a record covering 1 to 250 makes 251 the next start allowed, so a gap and an overlap
        // both fail.
        long& expected = next.emplace(r.contig, 1).first->second;
        EXPECT_EQ(r.pos, expected) << r.contig << ":" << r.pos;
        expected = r.end + 1;
        lengths[r.contig] = r.end;
        // Only adjoining blocks of one contig are compared; a variant record between two blocks is
        // a valid reason for both to have the same band.
        if (last && last->contig == r.contig && last->block && r.block) {
            // GQ 61 and 68 both fall in band 60, so two such neighbours should have been one
            // block; 59 and 60 are different bands and may be split.
            EXPECT_NE(bandOf(last->gq), bandOf(r.gq)) << r.contig << ":" << r.pos;
        }
        // Subtracting 1 turns positions into 0-based shard numbers. A block 9990-10010 gives 0 and
        // 1 and counts as crossing; one ending at 10000 gives 0 and 0 and does not.
        if (r.block && (r.pos - 1) / 10000 != (r.end - 1) / 10000)
            ++seams;
        // Points into all, which must not change while the loop runs.
        last = &r;
    }
    // With the start checks above, reaching each contig's length shows the records cover it from
    // first to last base. Comparing whole maps also catches a contig that is absent.
    EXPECT_EQ(lengths, (std::map<std::string, long>{{"chrA", 60000}, {"chrB", 40000}, {"chrC", 5000}}));
    // Blocks cross shard seams.
    EXPECT_GT(seams, 0u);
}

// Blocks always write MIN_DP, so the header defines it with or without the
// depth annotation; bcftools then reads every block without a warning.
TEST_F(VariantCaller, GvcfHeaderDefinesMinDpWhateverTheAnnotations)
{
    const char* annotations[] = {"DP", "!DP", "none"};
    for (int i = 0; i < 3; ++i) {
        const char* annotation = annotations[i];
        SCOPED_TRACE(annotation);
        std::string out = dir.file("mindp" + std::to_string(i) + ".g.vcf.gz");
        mustCall({"-t", "2"}, {"--emit_mode", "gvcf", "--annotation", annotation, out});
        std::string text = vcfText(out);
        EXPECT_NE(text.find("##FORMAT=<ID=MIN_DP,"), std::string::npos);
        // In a record the FORMAT keys are joined by colons, while the definition has "ID=MIN_DP",
        // so this match shows the key in use and not merely defined.
        EXPECT_NE(text.find(":MIN_DP"), std::string::npos);
        CommandResult view = runCommand({kBcftools, "view", "-H", out});
        EXPECT_EQ(view.status, 0);
        // Looks only for complaints about MIN_DP; other messages from bcftools do not fail the
        // test.
        EXPECT_EQ(view.err.find("MIN_DP"), std::string::npos) << view.err;
    }
}

TEST_F(VariantCaller, SplitBySampleWritesOneFilePerGroup)
{
    std::string groups = dir.file("groups.txt");
    // Each line gives a group's output path, a tab and its samples; the line starting with # is a
    // comment. The temporary stream is closed at the end of this statement, so the file is
    // complete before the driver opens it.
    std::ofstream(groups) << "# two groups\n" << dir.file("g1.vcf.gz") << "\ts1\n" << dir.file("g2.vcf.gz") << "\ts2\n";
    std::string sites = dir.file("sites.vcf.gz"), whole = dir.file("whole.vcf.gz");
    std::vector<std::string> inputs = {sim->bam, *bam2};
    // The split and the whole run differ in threads and shard size too, so the record numbers
    // compared below cannot depend on the order in which shards finish.
    mustCall({"-t", "8", "--traverse_param", "10000/1000"}, {"--split_by_sample", groups, sites}, inputs);
    mustCall({"-t", "1"}, {whole}, inputs);
    EXPECT_EQ(mustRun({kBcftools, "query", "-l", whole}), "s1\ns2\n");
    EXPECT_EQ(mustRun({kBcftools, "query", "-l", dir.file("g1.vcf.gz")}), "s1\n");
    EXPECT_EQ(mustRun({kBcftools, "query", "-l", dir.file("g2.vcf.gz")}), "s2\n");
    // The sites file lists no samples at all; genotypes are found only in the group files.
    EXPECT_EQ(mustRun({kBcftools, "query", "-l", sites}), "");
    // The bracketed part repeats per sample with a tab after each, so field 4 is GT:DP of s1 and
    // field 5 that of s2.
    std::vector<std::string> full = splitLines(query("%CHROM\t%POS\t%REF\t%ALT\t[%GT:%DP\t]\n", whole));
    std::vector<std::string> s = splitLines(query("%INFO/RECID\t%CHROM\t%POS\t%REF\t%ALT\n", sites));
    std::vector<std::string> g1 = splitLines(query("%INFO/RECID\t%CHROM\t%POS\t[%GT:%DP]\n", dir.file("g1.vcf.gz")));
    std::vector<std::string> g2 = splitLines(query("%INFO/RECID\t%CHROM\t%POS\t[%GT:%DP]\n", dir.file("g2.vcf.gz")));
    ASSERT_GT(full.size(), 100u);
    // These are ASSERTs because the loop below uses one index for the four lists.
    ASSERT_EQ(s.size(), full.size());
    ASSERT_EQ(g1.size(), full.size());
    ASSERT_EQ(g2.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        std::vector<std::string> f = splitTabs(full[i]);
        // RECID counts records from 0 in file order, so line i of the whole run, the sites file
        // and both group files must describe the same site and have number i.
        std::string id = std::to_string(i), site = f[0] + "\t" + f[1];
        EXPECT_EQ(s[i], id + "\t" + site + "\t" + f[2] + "\t" + f[3]);
        EXPECT_EQ(g1[i], id + "\t" + site + "\t" + f[4]);
        EXPECT_EQ(g2[i], id + "\t" + site + "\t" + f[5]);
    }
    // Each file's own index answers like one made by tabix.
    for (const std::string& name : {sites, dir.file("g1.vcf.gz"), dir.file("g2.vcf.gz")}) {
        std::string copy = name + ".copy.vcf.gz";
        mustRun({"/bin/cp", name, copy});
        mustRun({kTabix, "-p", "vcf", copy});
        EXPECT_EQ(mustRun({kTabix, name, "chrA:20000-45000"}), mustRun({kTabix, copy, "chrA:20000-45000"})) << name;
    }
}

TEST_F(VariantCaller, PartialOutputsMergeIntoTheWholeRun)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        std::vector<std::string> parts = shardedParts(m);
        std::string merged = dir.file(m.name), whole = dir.file(std::string("whole.") + m.name);
        // No reference or BAM is given: a merge works from the parts alone and refuses such
        // inputs. The output follows --merge, and the parts are appended after it.
        std::vector<std::string> argv = {DRIVER_TEST_PATH, "--passthru", "--algo", "_TestCaller", "--merge", merged};
        CommandResult r = runCommand(with(argv, parts));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("input file size:"), std::string::npos);
        mustCall({"-t", "2"}, with(m.args, {whole}));
        EXPECT_EQ(withoutCommandLine(vcfText(merged)), withoutCommandLine(vcfText(whole)));
        // The first two regions straddle the borders between parts, at chrA:30000 and chrB:20000;
        // chrC lies wholly in the last part.
        for (const char* region : {"chrA:29000-31000", "chrB:19990-20010", "chrC"})
            EXPECT_EQ(mustRun({kTabix, merged, region}), mustRun({kTabix, whole, region})) << region;
    }
}

// Parts indexed again by tabix (as a ".tbi", and one as a ".csi") place
// their contigs' ranges around the "#FGQB" lines that frame them: the merge
// copies records only, so peers read the result like the whole run.
TEST_F(VariantCaller, PartsIndexedAgainByTabixMergeIntoValidFiles)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        std::vector<std::string> parts = shardedParts(m);
        for (size_t i = 0; i < parts.size(); ++i) {
            // The driver's index has to go first: for the middle part tabix -C writes a ".csi",
            // and the old ".tbi" would otherwise still be there beside it.
            unlink((parts[i] + ".tbi").c_str());
            mustRun({kTabix, i == 1 ? "-C" : "-f", "-p", "vcf", parts[i]});
        }
        // The middle part must really hold framing lines, or the later check that the merged file
        // has none would prove nothing.
        ASSERT_NE(readGzipFile(parts[1]).find("\n#FGQB\t"), std::string::npos);
        std::string merged = dir.file(m.name), whole = dir.file(std::string("whole.") + m.name);
        std::vector<std::string> argv = {DRIVER_TEST_PATH, "--passthru", "--algo", "_TestCaller", "--merge", merged};
        CommandResult r = runCommand(with(argv, parts));
        ASSERT_EQ(r.status, 0) << r.err;
        mustCall({"-t", "2"}, with(m.args, {whole}));
        EXPECT_EQ(readGzipFile(merged).find("#FGQB"), std::string::npos);
        CommandResult view = runCommand({kBcftools, "view", "-H", merged});
        EXPECT_EQ(view.status, 0) << view.err;
        // Records are compared as bcftools prints them, without the header, so the command lines
        // written there do not matter.
        EXPECT_EQ(view.out, mustRun({kBcftools, "view", "-H", whole}));
        for (const char* region : {"chrA:29000-31000", "chrB:19990-20010", "chrC"})
            EXPECT_EQ(mustRun({kTabix, merged, region}), mustRun({kTabix, whole, region})) << region;
    }
}

// Runs limited to shards write single files; their merge splits like a whole run.
TEST_F(VariantCaller, PartialOutputsMergeIntoSplitOutput)
{
    std::string groups = dir.file("groups.txt");
    // The groups are listed opposite to the input order, s2 in g1 and s1 in g2, so a merge that
    // went by sample order instead of the group file would be caught.
    std::ofstream(groups) << dir.file("g1.vcf.gz") << "\ts2\n" << dir.file("g2.vcf.gz") << "\ts1\n";
    std::vector<std::string> inputs = {sim->bam, *bam2};
    std::vector<std::string> parts;
    for (const char* shard : {"chrA", "chrB,chrC"}) {
        parts.push_back(dir.file("p" + std::to_string(parts.size()) + ".vcf.gz"));
        // The split option is given here although a sharded run still writes one file; the listing
        // below confirms that no g1 or g2 appears yet.
        mustCall({"--shard", shard}, {"--split_by_sample", groups, parts.back()}, inputs);
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"groups.txt", "p0.vcf.gz", "p0.vcf.gz.tbi", "p1.vcf.gz",
                                                             "p1.vcf.gz.tbi"}));
    // A second directory lets both runs use the same file names. It needs its own group file,
    // since the output paths are written in it.
    ScratchDir whole;
    std::string wholeGroups = whole.file("groups.txt");
    std::ofstream(wholeGroups) << whole.file("g1.vcf.gz") << "\ts2\n" << whole.file("g2.vcf.gz") << "\ts1\n";
    mustCall({"-t", "4"}, {"--split_by_sample", wholeGroups, whole.file("sites.vcf.gz")}, inputs);
    std::vector<std::string> argv = {DRIVER_TEST_PATH,  "--passthru", "--algo", "_TestCaller", "--merge",
                                     "--split_by_sample", groups,       dir.file("sites.vcf.gz")};
    CommandResult r = runCommand(with(argv, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"sites.vcf.gz", "g1.vcf.gz", "g2.vcf.gz"})
        EXPECT_EQ(withoutCommandLine(vcfText(dir.file(name))), withoutCommandLine(vcfText(whole.file(name)))) << name;
}

// Partial gVCFs merged into split output. Blocks the gVCF writer joins or
// closes at seams and contig ends are split like the records copied from the
// parts: the sites file keeps eight columns and every line a RECID.
TEST_F(VariantCaller, PartialGvcfsMergedIntoSplitOutput)
{
    std::string groups = dir.file("groups.txt");
    // One group with one sample, because gVCF mode accepts no more than a single sample.
    std::ofstream(groups) << dir.file("g1.g.vcf.gz") << "\ts1\n";
    std::vector<std::string> parts;
    for (const char* shard : {"chrA:1-30000", "chrA:30001-,chrB", "chrC"}) {
        parts.push_back(dir.file("p" + std::to_string(parts.size()) + ".g.vcf.gz"));
        mustCall({"-t", "4", "--traverse_param", "7000/1000", "--shard", shard},
                 with(kModes[1].args, {"--split_by_sample", groups, parts.back()}));
    }
    std::vector<std::string> merge = {DRIVER_TEST_PATH, "--passthru", "--algo", "_TestCaller", "--merge"};
    std::string single = dir.file("single.g.vcf.gz"), sites = dir.file("sites.g.vcf.gz");
    // The same parts are merged twice, into one file and into split output; the single file then
    // serves as the reference for the split one.
    CommandResult r = runCommand(with(merge, with({single}, parts)));
    ASSERT_EQ(r.status, 0) << r.err;
    r = runCommand(with(merge, with({"--split_by_sample", groups, sites}, parts)));
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> whole = splitLines(dataLines(vcfText(single)));
    std::vector<std::string> siteLines = splitLines(dataLines(vcfText(sites)));
    std::map<std::string, std::vector<std::string>> genotypes; // RECID -> group line fields
    for (const std::string& line : splitLines(dataLines(vcfText(dir.file("g1.g.vcf.gz"))))) {
        std::vector<std::string> f = splitTabs(line);
        // Eight fixed columns, FORMAT and one sample.
        ASSERT_EQ(f.size(), 10u) << line;
        // A group line's INFO is expected to be just "RECID=n", so the whole field can serve as
        // the key.
        genotypes[f[7]] = f;
    }
    // Every record of the single merge once, in order, in the sites file.
    ASSERT_EQ(siteLines.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        std::vector<std::string> w = splitTabs(whole[i]), s = splitTabs(siteLines[i]);
        ASSERT_EQ(s.size(), 8u) << siteLines[i];
        // The columns from CHROM to FILTER must be unchanged; INFO follows separately because it
        // gains the RECID.
        for (size_t c = 0; c < 7; ++c)
            EXPECT_EQ(s[c], w[c]) << siteLines[i];
        ASSERT_EQ(s[7].rfind("RECID=", 0), 0u) << siteLines[i];
        // Without a semicolon find returns npos, and substr then takes the whole field, so a bare
        // "RECID=5" works as well.
        std::string recid = s[7].substr(0, s[7].find(';'));
        EXPECT_EQ(recid, "RECID=" + std::to_string(i));
        // The original INFO follows the RECID: "END=900" becomes "RECID=5;END=900", while an empty
        // INFO, written ".", adds nothing and leaves "RECID=5".
        EXPECT_EQ(s[7].substr(recid.size()), w[7] == "." ? "" : ";" + w[7]);
        ASSERT_TRUE(genotypes.count(recid)) << recid;
        const std::vector<std::string>& g = genotypes[recid];
        EXPECT_EQ(g[0] + g[1] + g[8] + g[9], w[0] + w[1] + w[8] + w[9]);
        // Removing each matched line makes the final emptiness check reveal group lines that have
        // no site. It must stay last in the loop, because g refers to the erased entry.
        genotypes.erase(recid);
    }
    // The seams' blocks are lines of well-formed files.
    for (const std::string& file : {sites, dir.file("g1.g.vcf.gz")}) {
        CommandResult v = runCommand({kBcftools, "view", "-H", file});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.err, "") << file;
    }
    EXPECT_TRUE(genotypes.empty());
}

TEST_F(VariantCaller, StandardOutputHoldsTheSameRecords)
{
    std::string file = dir.file("out.vcf");
    // Written as plain ".vcf" so its text can be compared directly with what the second run
    // prints.
    mustCall({"-t", "4", "--traverse_param", "10000/1000"}, {"--snp_every", "50", file});
    std::string temp = dir.file("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    // The output "-" stands for standard output. The temporary directory is private to this run,
    // so anything left in it comes from this run.
    CommandResult r = caller({"-t", "4", "--traverse_param", "10000/1000", "--temp_dir", temp},
                             {"--snp_every", "50", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutCommandLine(r.out), withoutCommandLine(readFile(file)));
    // The run directory and every shard file are gone.
    EXPECT_EQ(listDir(temp), std::vector<std::string>{});
}

// Every engine reads the dbSNP file through its own copy of the reader.
TEST_F(VariantCaller, DbsnpFileIsOpenedForEveryEngine)
{
    // The contig lengths agree with the reference, as a different one stops the run. chrC is not
    // listed, and the run must still succeed.
    std::string vcf = dir.file("dbsnp.vcf");
    std::ofstream(vcf) << "##fileformat=VCFv4.2\n##contig=<ID=chrA,length=60000>\n##contig=<ID=chrB,length=40000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchrA\t5\trs1\tA\tC\t.\t.\t.\n"
                          "chrB\t7\trs2\tA\tC\t.\t.\t.\n";
    // tabix can only index a block-compressed file, which is what -Oz writes.
    mustRun({kBcftools, "view", "-Oz", "-o", vcf + ".gz", vcf});
    mustRun({kTabix, "-p", "vcf", vcf + ".gz"});
    std::string out = dir.file("out.vcf.gz");
    mustCall({"-t", "8", "--traverse_param", "10000/1000"}, {"--dbsnp", vcf + ".gz", out});
    EXPECT_NE(vcfText(out).find("##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP membership\">"),
              std::string::npos);
}

TEST_F(VariantCaller, ConfigurationErrorsAreClear)
{
    std::string twice = dir.file("twice.txt"), missing = dir.file("missing.txt");
    // One file with two faults, s2 listed twice and x9 unknown: both must be reported by a single
    // run before it stops. The path in missing is never created.
    std::ofstream(twice) << "g1\ts1\ts2\ng2\ts2\tx9\n";
    std::string dbsnp = dir.file("dbsnp.vcf");
    // chrA is given 100 bases here against 60000 in the reference, which provokes the size
    // mismatch message.
    std::ofstream(dbsnp) << "##fileformat=VCFv4.2\n##contig=<ID=chrA,length=100>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchrA\t5\trs1\tA\tC\t.\t.\t.\n";
    mustRun({kBcftools, "view", "-Oz", "-o", dbsnp + ".gz", dbsnp});
    mustRun({kTabix, "-p", "vcf", dbsnp + ".gz"});
    struct Case {
        const char* name;
        std::vector<std::string> driverArgs, stageArgs;
        std::vector<std::string> inputs;
        std::vector<std::string> messages;
    };
    const std::vector<std::string> both = {sim->bam, *bam2}, one = {sim->bam};
    // Each message is looked up on its own, so their order is free; the annotation case joins
    // three lines in one string and so fixes their order too.
    const Case cases[] = {
        {"gVCF of two samples", {}, {"--emit_mode", "gvcf"}, both,
         {"_TestCaller: Only a single sample is allowed in GVCF emit mode\n"}},
        {"split groups",
         {},
         {"--split_by_sample", twice},
         both,
         {"_TestCaller: sample name 's2' in both split group 'g2' and 'g1'\n",
          "_TestCaller: unknown sample name 'x9' in split group 'g2'\n",
          "_TestCaller: split group configuration error\n"}},
        {"split file", {}, {"--split_by_sample", missing}, one,
         {"_TestCaller: failed to open split config file " + missing + ", No such file or directory\n"}},
        {"bands", {}, {"--emit_mode", "gvcf", "--gq_bands", "0-10"}, one, {"_TestCaller: Invalid gq_bands 0-10\n"}},
        {"annotations", {}, {"--annotation", "NoSuchKey", "--annotation", "none", "--annotation", "!XX"}, one,
         {"_TestCaller: unknown annotation NoSuchKey\n_TestCaller: unknown annotation XX\nError: _TestCaller: unknown annotations\n"}},
        {"dbSNP contigs", {}, {"--dbsnp", dbsnp + ".gz"}, one,
         {"_TestCaller: contigs in vcf " + dbsnp + ".gz are not compatible with the reference: Contig chrA has a "
          "different size in the vcf file " + dbsnp + ".gz than in the reference (100 bases in the vcf file, 60000 "
          "in the reference)\n"}},
        {"merge with inputs", {}, {"--merge"}, one,
         {"_TestCaller: --merge must not have input reference or bam files\n"}},
        {"nothing to merge", {"--passthru"}, {}, {},
         {"_TestCaller: nothing to do in non-traversal mode\n"}},
        // A standard library exception ends the run like the program's own.
        {"standard exception", {}, {"--throw_std", "bad thing"}, one, {"Error: bad thing\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output path, and each has to leave it absent; a file left by one
        // would also fail those after it.
        std::string out = dir.file("out.vcf.gz");
        // The output is appended even where stageArgs ends in --merge, so that case has its output
        // argument and fails because of the inputs.
        CommandResult r = caller(c.driverArgs, with(c.stageArgs, {out}), c.inputs);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
        // The C++ runtime prints "terminate" for an uncaught exception; its absence, with exit
        // status 1, shows the error was caught and reported.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
}

} // namespace
