// The Genotyper end to end on small hand-made read sets over a random
// reference: SNP calling (depth and deletion rules, low qualities,
// reference N, overlapping mates, short fragments, ploidy), indel candidates
// and their records, given alleles, sample selection, the options and their
// errors. Each site lies far from the others, so one read set serves many.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kTabix = "/usr/bin/tabix";
// The SAM and VCF headers made here and the expected record count of emit mode all depend on this
// length, so the reference built in SetUpTestSuite has to keep it.
const size_t kContigLength = 3000;

// One alignment line before it is written as SAM. The defaults describe an unpaired forward read;
// a paired case has to set flag, mpos and isize itself, as nothing here derives them from the
// mate.
struct SamRead {
    std::string name;
    uint32_t pos = 0;   // 0-based
    std::string cigar;
    std::string seq;
    // One Phred value for the whole read; bam() repeats it for every base, so 30 becomes a run of
    // the character 63, '?'.
    int quality = 30;
    int flag = 0;
    int mapq = 60;
    int64_t mpos = -1;  // 0-based; -1 without mate
    int isize = 0;
};

// Gives a base that differs from c and depends on c alone, so a test can work out the expected ALT
// from the reference: A gives C, and C, G and T give A.
char altOf(char c) { return c == 'A' ? 'C' : 'A'; }
// A base that is neither c nor x.
char thirdOf(char c, char x)
{
    // The first fit in ACGT order wins: for c = G and x = A the answer is C. Two excluded bases
    // leave at least two of the four, so the N after the loop is not reached.
    for (char b : std::string("ACGT"))
        if (b != c && b != x)
            return b;
    return 'N';
}

// args is taken by value, so the caller's list stays as it was and calls can be nested.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One VCF data line by column.
using Record = std::vector<std::string>;

// The reference and the BAM files belong to the suite and are made once; the output files and the
// last header line belong to the single test. Tests write reads with the helpers below, turn them
// into a BAM with bam(), run the driver through call(), and pick fields out of the returned
// records.
class Genotyping : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir;
        // The seed is fixed because the expected records depend on the bases. Another seed changes
        // the sequence around the indel anchors, and an indel within a repeat can be placed at
        // more than one position.
        std::mt19937 rng(5);
        ref_ = new std::string(kContigLength, 'A');
        for (char& c : *ref_)
            c = "ACGT"[rng() & 3];
        // With G, A, C, C, T at 1500 to 1504, neither a deletion of AC nor an insertion of T
        // behind the G can move left: the G differs from the last deleted base C and from the
        // inserted T. Both stay anchored at 1500.
        ref_->replace(1500, 5, "GACCT");
        // Ten Ns replace ten bases, so the contig keeps its length. They are POS 2001 to 2010 in a
        // VCF.
        ref_->replace(2000, 10, std::string(10, 'N'));
        refPath_ = new std::string(dir_->file("ref.fa"));
        // The stream is a temporary that closes at the end of this statement, so the FASTA is
        // complete on disk before faidx reads it.
        std::ofstream(*refPath_) << ">c1\n" << *ref_ << "\n";
        mustRun({"/usr/bin/samtools", "faidx", *refPath_});
    }
    static void TearDownTestSuite()
    {
        delete refPath_;
        delete ref_;
        delete dir_;
    }

    static const std::string& ref() { return *ref_; }
    static const std::string& refPath() { return *refPath_; }

    // A read that matches the reference.
    static SamRead matching(const std::string& name, uint32_t start, uint32_t length = 60)
    {
        SamRead r;
        r.name = name;
        r.pos = start;
        r.cigar = std::to_string(length) + "M";
        r.seq = ref().substr(start, length);
        return r;
    }
    // A matching read showing base at position p.
    static SamRead showing(const std::string& name, uint32_t start, uint32_t p, char base)
    {
        SamRead r = matching(name, start);
        r.seq[p - start] = base;
        return r;
    }
    // left matching bases, then deleted bases skipped, then right matching bases.
    static SamRead deleting(const std::string& name, uint32_t start, uint32_t left, uint32_t deleted, uint32_t right)
    {
        SamRead r;
        r.name = name;
        r.pos = start;
        r.cigar = std::to_string(left) + "M" + std::to_string(deleted) + "D" + std::to_string(right) + "M";
        r.seq = ref().substr(start, left) + ref().substr(start + left + deleted, right);
        return r;
    }
    // The new bases go between start + left - 1 and start + left. They use up read but no
    // reference, so the read spans left + right reference bases.
    static SamRead inserting(const std::string& name, uint32_t start, uint32_t left, const std::string& inserted,
                             uint32_t right)
    {
        SamRead r;
        r.name = name;
        r.pos = start;
        r.cigar = std::to_string(left) + "M" + std::to_string(inserted.size()) + "I" + std::to_string(right) + "M";
        r.seq = ref().substr(start, left) + inserted + ref().substr(start + left, right);
        return r;
    }

    // The reads as a sorted, indexed BAM of one read group of sample.
    static std::string bam(const std::string& name, const std::vector<SamRead>& reads, const std::string& sample = "A")
    {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) +
                          "\n@RG\tID:rg" + sample + "\tSM:" + sample + "\n";
        for (const SamRead& r : reads) {
            const std::string quals(r.seq.size(), (char)(33 + r.quality));
            // SAM positions are 1-based, hence the + 1. For a read without a mate, mpos -1 becomes
            // 0, which together with "*" is how SAM says that the mate position is unknown.
            sam += r.name + "\t" + std::to_string(r.flag) + "\tc1\t" + std::to_string(r.pos + 1) + "\t" +
                   std::to_string(r.mapq) + "\t" + r.cigar + "\t" + (r.mpos >= 0 ? "=" : "*") + "\t" +
                   std::to_string(r.mpos + 1) + "\t" + std::to_string(r.isize) + "\t" + r.seq + "\t" + quals +
                   "\tRG:Z:rg" + sample + "\n";
        }
        std::string path = dir_->file(name + ".bam");
        samToIndexedBam(sam, path);
        return path;
    }

    // Driver options go before --algo and stage options after it. The output path is not added
    // here; the caller passes it as the last stage argument, which lets the error tests leave it
    // out or give too many.
    CommandResult genotyper(const std::vector<std::string>& bams, const std::vector<std::string>& stageArgs,
                            const std::vector<std::string>& driverArgs = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", refPath()};
        for (const std::string& b : bams)
            argv.insert(argv.end(), {"-i", b});
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"--algo", "Genotyper"});
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        return runCommand(argv);
    }
    // The records of a run that must succeed, by POS.
    std::map<long, Record> call(const std::vector<std::string>& bams, const std::vector<std::string>& stageArgs)
    {
        const std::string out = dir.file("out.vcf");
        CommandResult r = genotyper(bams, with(stageArgs, {out}));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<long, Record> records;
        // Cleared first, so that the column line of an earlier call cannot satisfy a check on this
        // one.
        header.clear();
        for (const std::string& line : splitLines(readFile(out))) {
            if (line.rfind("#CHROM", 0) == 0)
                header = line;
            if (line.empty() || line[0] == '#')
                continue;
            Record f = splitTabs(line);
            records[std::stol(f[1])] = f;
        }
        return records;
    }
    // Value of a FORMAT key of the first sample.
    static std::string format(const Record& r, const std::string& key, size_t sample = 0)
    {
        // Column 8 holds the FORMAT keys and column 9 the first sample. VCF lets trailing values
        // be dropped, so the loop below stops at the shorter list and a key without a value yields
        // an empty string.
        std::vector<std::string> keys = splitByChar(r[8], ':'), values = splitByChar(r[9 + sample], ':');
        for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
            if (keys[i] == key)
                return values[i];
        return "";
    }
    // Likelihoods of the first sample only. For a diploid call with one ALT the indexes 0, 1 and 2
    // are 0/0, 0/1 and 1/1. The -1 for a missing index lies outside the ranges the tests accept.
    static int pl(const Record& r, size_t index)
    {
        std::vector<std::string> values = splitByChar(format(r, "PL"), ',');
        return index < values.size() ? std::stoi(values[index]) : -1;
    }

    // Reads for the SNP cases, each site at least 100 bases from the others.
    static std::string snpBam()
    {
        static std::string path;
        if (!path.empty())
            return path;
        std::vector<SamRead> reads;
        int n = 0;
        // A fresh name for each read keeps reads from being taken for mates of one another. Only
        // the pairs below share a name on purpose.
        auto name = [&] { return "r" + std::to_string(n++); };
        // Reads start 30 bases before p and are 60 long, so they span p - 30 to p + 29 and do not
        // reach the next site 100 bases on. The tests look for p + 1, as POS is 1-based.
        auto site = [&](uint32_t p, int alt, int refs, std::vector<SamRead> extra = {}) {
            for (int i = 0; i < alt; ++i)
                reads.push_back(showing(name(), p - 30, p, altOf(ref()[p])));
            for (int i = 0; i < refs; ++i)
                reads.push_back(matching(name(), p - 30));
            reads.insert(reads.end(), extra.begin(), extra.end());
        };
        site(300, 10, 10);
        // 1 of 20 reads deletes the site (5 percent): still genotyped.
        site(400, 10, 9, {deleting(name(), 370, 30, 1, 29)});
        // 2 of 21 (9.5 percent): not.
        site(500, 10, 9, {deleting(name(), 470, 30, 1, 29), deleting(name(), 470, 30, 1, 29)});
        // Only bases below the minimum quality.
        for (int i = 0; i < 10; ++i) {
            reads.push_back(showing(name(), 570, 600, altOf(ref()[600])));
            reads.back().quality = 10;
        }
        site(700, 0, 20);
        // Five overlapping mate pairs (qualities 30 and 20) all showing the ALT at 800...
        for (int i = 0; i < 5; ++i) {
            SamRead a = showing("p" + std::to_string(i), 770, 800, altOf(ref()[800]));
            SamRead b = showing("p" + std::to_string(i), 780, 800, altOf(ref()[800]));
            // Flags 99 and 147 are a proper pair, first mate forward and second reverse. The reads
            // cover 770 to 829 and 780 to 839, so the fragment is 840 - 770 = 70 bases long and
            // both mates cover 800.
            a.flag = 99, b.flag = 147, a.mpos = 780, b.mpos = 770, a.isize = 70, b.isize = -70, b.quality = 20;
            reads.push_back(a);
            reads.push_back(b);
        }
        // ... the same ten reads unpaired at 900 ...
        for (int i = 0; i < 5; ++i) {
            reads.push_back(showing(name(), 870, 900, altOf(ref()[900])));
            reads.push_back(showing(name(), 880, 900, altOf(ref()[900])));
            reads.back().quality = 20;
        }
        // ... and pairs whose second mate reads N at 1000.
        for (int i = 0; i < 5; ++i) {
            SamRead a = showing("n" + std::to_string(i), 970, 1000, altOf(ref()[1000]));
            SamRead b = showing("n" + std::to_string(i), 980, 1000, 'N');
            // The same layout as the pairs at 800: 970 to 1039 is 70 bases. Only the second mate's
            // base at the site differs.
            a.flag = 99, b.flag = 147, a.mpos = 980, b.mpos = 970, a.isize = 70, b.isize = -70;
            reads.push_back(a);
            reads.push_back(b);
        }
        // Forward reads of 30-base fragments show the ALT 40 bases in at
        // 1100; reads of 200-base fragments at 1200.
        for (int i = 0; i < 10; ++i)
            for (auto [p, isize] : {std::pair{1100u, 30}, {1200u, 200}}) {
                SamRead r = showing(name(), p - 40, p, altOf(ref()[p]));
                // Flag 97 is a paired forward first mate that is not marked proper. A fragment of
                // 30 bases starting at p - 40 ends at p - 11, short of p; one of 200 ends at p +
                // 159 and includes it.
                r.flag = 97, r.mpos = p - 40, r.isize = isize;
                reads.push_back(r);
            }
        site(1700, 20, 0);
        path = bam("snps", reads);
        return path;
    }

    // Pointers, set in SetUpTestSuite and freed in TearDownTestSuite, so that the objects live
    // exactly as long as the suite. dir below is made anew for each test.
    static ScratchDir* dir_;
    static std::string* ref_;
    static std::string* refPath_;
    ScratchDir dir;
    // The #CHROM line of the latest call(), for tests that check the sample columns.
    std::string header;
};

ScratchDir* Genotyping::dir_ = nullptr;
std::string* Genotyping::ref_ = nullptr;
std::string* Genotyping::refPath_ = nullptr;

TEST_F(Genotyping, SnpsNeedBasesAndFewDeletions)
{
    // No options: the default emit mode writes variant sites only, so a missing POS means that the
    // site was either not genotyped or found homozygous reference.
    std::map<long, Record> rec = call({snpBam()}, {});
    ASSERT_TRUE(rec.count(301));
    EXPECT_EQ(rec[301][3], std::string(1, ref()[300]));
    EXPECT_EQ(rec[301][4], std::string(1, altOf(ref()[300])));
    EXPECT_EQ(format(rec[301], "GT"), "0/1");
    EXPECT_EQ(format(rec[301], "AD"), "10,10");
    EXPECT_TRUE(rec.count(401)) << "one deleting read of 20";
    EXPECT_FALSE(rec.count(501)) << "two deleting reads of 21";
    EXPECT_FALSE(rec.count(601)) << "only low-quality bases";
    EXPECT_FALSE(rec.count(701)) << "homozygous reference";
    ASSERT_TRUE(rec.count(1701));
    EXPECT_EQ(format(rec[1701], "GT"), "1/1");
}

TEST_F(Genotyping, OverlappingMatesCountOnceAndShortFragmentsAreCut)
{
    std::map<long, Record> rec = call({snpBam()}, {});
    ASSERT_TRUE(rec.count(801) && rec.count(901) && rec.count(1001));
    // Five fragments seen twice weigh as five bases, ten unpaired reads as ten.
    EXPECT_EQ(format(rec[801], "GT"), "1/1");
    // Under 0/1 a base shows the ALT with probability one half, under 1/1 with almost one, so a
    // base adds 10 * log10(2), about 3.01, to the PL of 0/1. Five bases give 15 and ten give 30.
    EXPECT_NEAR(pl(rec[801], 1), 15, 2);
    EXPECT_NEAR(pl(rec[901], 1), 30, 2);
    // DP counts reads, not fragments: both mates of the five pairs are in it, although they weigh
    // as five bases in the likelihoods.
    EXPECT_EQ(format(rec[801], "DP"), "10");
    // A mate reading N leaves the other mate's base.
    EXPECT_NEAR(pl(rec[1001], 1), 15, 2);
    // The five mates reading N are left out of DP, unlike the overlapping mates at 800.
    EXPECT_EQ(format(rec[1001], "DP"), "5");
    // Bases beyond a 30-base fragment are adapter, not sample.
    EXPECT_FALSE(rec.count(1101));
    // The reads here differ from those at 1100 only in position and fragment length, so this call
    // shows that the missing one is due to the fragment length.
    EXPECT_TRUE(rec.count(1201));
}

TEST_F(Genotyping, EmitModesWriteReferenceAndEmptySites)
{
    std::map<long, Record> confident = call({snpBam()}, {"--emit_mode", "confident"});
    // A homozygous reference site is genotyped against a placeholder ALT,
    // which is dropped.
    ASSERT_TRUE(confident.count(701));
    EXPECT_EQ(confident[701][4], ".");
    EXPECT_EQ(format(confident[701], "GT"), "0/0");
    EXPECT_NE(confident[701][5], ".");
    EXPECT_FALSE(confident.count(601)) << "no sample has data";
    EXPECT_FALSE(confident.count(2500)) << "no reads";

    // 601 and 2500 reach the same result by different ways: the first has only bases of too low
    // quality, the second no reads at all. Both are written as no-calls without ALT and QUAL.
    std::map<long, Record> all = call({snpBam()}, {"--emit_mode", "all"});
    // Every position but the reference Ns, with or without reads.
    EXPECT_EQ(all.size(), kContigLength - 10);
    for (long pos = 2001; pos <= 2010; ++pos)
        EXPECT_FALSE(all.count(pos)) << pos;
    for (long pos : {601L, 2500L}) {
        ASSERT_TRUE(all.count(pos));
        EXPECT_EQ(all[pos][4], ".");
        EXPECT_EQ(all[pos][5], ".");
        EXPECT_EQ(format(all[pos], "GT"), "./.");
    }
    // The whole record is compared, QUAL and INFO included: the emit mode decides which sites are
    // written, not what a variant record holds.
    EXPECT_EQ(all[301], call({snpBam()}, {})[301]);
}

TEST_F(Genotyping, PloidyShapesTheGenotypes)
{
    // 20 reads show the ALT at 1700; 10 of 20 at 300.
    struct Case {
        const char* ploidy;
        const char* allAlt;
        // Null where the half-and-half site has no matching genotype: with ploidy 3 ten of twenty
        // reads lie midway between 0/0/1 and 0/1/1, and with ploidy 1 between 0 and 1. With ploidy
        // 4 two copies of four fit exactly.
        const char* half;
    };
    for (const Case& c : {Case{"1", "1", nullptr}, {"2", "1/1", "0/1"}, {"3", "1/1/1", nullptr},
                          {"4", "1/1/1/1", "0/0/1/1"}}) {
        SCOPED_TRACE(c.ploidy);
        std::map<long, Record> rec = call({snpBam()}, {"--ploidy", c.ploidy});
        ASSERT_TRUE(rec.count(1701));
        EXPECT_EQ(format(rec[1701], "GT"), c.allAlt);
        if (!c.half)
            continue;
        ASSERT_TRUE(rec.count(301));
        EXPECT_EQ(rec[301][4], std::string(1, altOf(ref()[300])));
        EXPECT_EQ(format(rec[301], "GT"), c.half);
    }
}

TEST_F(Genotyping, IndelCandidatesNeedFiveReadsAndAQuarterOfTheCoverage)
{
    std::vector<SamRead> reads;
    int n = 0;
    auto name = [&] { return "r" + std::to_string(n++); };
    // The first shown reads carry the indel and the rest match. Starting at anchor - 29 with 30
    // matching bases puts the last base before the indel on the anchor itself, so the expected POS
    // is anchor + 1.
    auto site = [&](uint32_t anchor, int total, int shown, auto make) {
        for (int i = 0; i < total; ++i)
            reads.push_back(i < shown ? make(name(), anchor - 29) : matching(name(), anchor - 29));
    };
    auto del2 = [](const std::string& nm, uint32_t start) { return deleting(nm, start, 30, 2, 30); };
    auto insTG = [](const std::string& nm, uint32_t start) { return inserting(nm, start, 30, "TG", 30); };
    // 4 of 20 misses both limits, and 5 of 20 meets both exactly. The insertions below have more
    // than five reads on either side of the quarter, so there the share alone decides.
    site(2200, 20, 4, del2);
    site(2400, 20, 5, del2);
    site(2600, 30, 7, insTG);   // 23 percent
    site(2800, 30, 8, insTG);   // 27 percent
    site(50, 20, 10, del2);     // anchors below 80 are never reported
    // The anchor G of GACCT: a deletion of AC on one haplotype, an insertion
    // of T on the other.
    site(1500, 10, 10, del2);
    // 1471 is 1500 - 29, the same start as the deletion reads. Each allele thus has ten of the
    // twenty reads and none shows the reference.
    for (int i = 0; i < 10; ++i)
        reads.push_back(inserting(name(), 1471, 30, "T", 30));
    const std::string indels = bam("indels", reads);

    std::map<long, Record> rec = call({indels}, {"--var_type", "indel"});
    std::set<long> positions;
    for (auto& [pos, r] : rec)
        positions.insert(pos);
    ASSERT_EQ(positions, (std::set<long>{1501, 2401, 2801}));
    // REF is the anchor and the two deleted bases, ALT the anchor alone.
    EXPECT_EQ(rec[2401][3], ref().substr(2400, 3));
    EXPECT_EQ(rec[2401][4], ref().substr(2400, 1));
    EXPECT_EQ(format(rec[2401], "GT"), "0/1");
    EXPECT_EQ(rec[2801][3], ref().substr(2800, 1));
    EXPECT_EQ(rec[2801][4], ref().substr(2800, 1) + "TG");
    // One REF for both candidates; ALTs in haplotype order.
    EXPECT_EQ(rec[1501][3], "GAC");
    EXPECT_EQ(rec[1501][4], "G,GTAC");
    EXPECT_EQ(format(rec[1501], "GT"), "1/2");
    EXPECT_EQ(format(rec[1501], "AD"), "0,10,10");

    // SNP and indel calling together find the same indels.
    std::map<long, Record> both = call({indels}, {"--var_type", "both"});
    EXPECT_EQ(both[1501], rec[1501]);
    EXPECT_EQ(both[2801], rec[2801]);
}

TEST_F(Genotyping, GivenAllelesAreNormalisedAndFiltered)
{
    // 20 reads cover every position of [250, 700); half show the ALT at 320.
    std::vector<SamRead> reads;
    // Starts run from 250 to 640 in steps of 3. Those covering 320 are 262 to 319, twenty reads
    // with i from 4 to 23; the ten with odd i show the ALT, which makes the site 0/1.
    for (uint32_t start = 250, i = 0; start + 60 <= 700; start += 3, ++i) {
        SamRead r = start <= 320 && 320 < start + 60 && i % 2 ? showing("t" + std::to_string(i), start, 320, altOf(ref()[320]))
                                                             : matching("t" + std::to_string(i), start);
        // Every read covering 650 maps badly.
        if (start >= 580)
            r.mapq = 10;
        reads.push_back(r);
    }
    const std::string path = bam("given", reads);
    const std::string& R = ref();
    auto at = [&](uint32_t p, size_t n = 1) { return R.substr(p, n); };
    auto X = [&](uint32_t p) { return std::string(1, altOf(R[p])); };
    struct Given {
        uint32_t pos;
        std::string ref, alt, filter;
    };
    // Positions are 0-based here and ascend, as tabix needs sorted records. The two rows at 460
    // have different ALTs, to show which one is kept when a position is given twice.
    const Given given[] = {
        {300, at(300), X(300), "LowQual"},
        {320, at(320), X(320), "PASS"},
        {340, at(340, 2), X(340) + at(341), "."},        // a SNP at 340
        {360, at(360, 2), at(360) + X(361), "."},        // a SNP at 361
        {380, at(380, 2), at(380), "."},                  // a deletion at 380
        {400, at(400, 2), X(400) + X(401), "."},          // two substituted bases: not genotyped
        {420, at(420), X(420) + ",*", "."},
        {440, at(440), "<NON_REF>", "."},
        {460, at(460), X(460), "."},
        {460, at(460), std::string(1, thirdOf(R[460], altOf(R[460]))), "."},
        {480, at(480), std::string(1, (char)tolower(altOf(R[480]))), "."},
        {500, at(500), "N", "."},
        {650, at(650, 2), at(650), "."},                  // reads of low mapping quality
        {900, at(900), X(900), "."},                      // no reads
    };
    // The contig length has to equal that of the reference: the driver refuses a given file whose
    // contig has another size.
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=" + std::to_string(kContigLength) +
                      ">\n##FILTER=<ID=LowQual,Description=\"x\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const Given& g : given)
        vcf += "c1\t" + std::to_string(g.pos + 1) + "\t.\t" + g.ref + "\t" + g.alt + "\t.\t" + g.filter + "\t.\n";
    const std::string plain = dir.file("given.vcf"), gz = dir.file("given.vcf.gz");
    std::ofstream(plain) << vcf;
    // tabix indexes only BGZF files, so the plain text is compressed first.
    mustRun({kBcftools, "view", "-Oz", "-o", gz, plain});
    mustRun({kTabix, "-p", "vcf", gz});

    // With given alleles, emit mode all is confined to the given sites and does not write every
    // position of the contig.
    std::map<long, Record> all = call({path}, {"--given", gz, "--emit_mode", "all", "--var_type", "both"});
    struct Expected {
        long pos;
        std::string ref, alt;
    };
    // Eleven positions remain of fourteen rows: the LowQual row at 300 and the double substitution
    // at 400 leave no record, and of the two rows at 460 the first is kept. The SNP in the second
    // base of the row at 360 moves to POS 362. An ALT of <NON_REF> or N becomes ".".
    const Expected expected[] = {
        {321, at(320), X(320)},     {341, at(340), X(340)}, {362, at(361), X(361)}, {381, at(380, 2), at(380)},
        {421, at(420), X(420)},     {441, at(440), "."},    {461, at(460), X(460)}, {481, at(480), X(480)},
        {501, at(500), "."},        {651, at(650, 2), at(650)}, {901, at(900), X(900)},
    };
    ASSERT_EQ(all.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.pos);
        ASSERT_TRUE(all.count(e.pos));
        EXPECT_EQ(all[e.pos][3], e.ref);
        EXPECT_EQ(all[e.pos][4], e.alt);
    }
    EXPECT_EQ(format(all[321], "GT"), "0/1");
    EXPECT_EQ(format(all[341], "GT"), "0/0");
    EXPECT_EQ(format(all[381], "GT"), "0/0");
    // Without evidence: no-calls without QUAL.
    for (long pos : {441L, 651L, 901L}) {
        EXPECT_EQ(all[pos][5], ".") << pos;
        EXPECT_EQ(format(all[pos], "GT"), "./.") << pos;
    }

    // Outside emit mode all only confident sites are written.
    std::map<long, Record> variant = call({path}, {"--given", gz, "--var_type", "both"});
    // The other sites are homozygous reference or have no usable data, so 321 alone is left
    // although all of them were given.
    ASSERT_EQ(variant.size(), 1u);
    EXPECT_EQ(variant.begin()->first, 321);
}

TEST_F(Genotyping, SampleListChoosesAndOrdersColumns)
{
    // Sample B carries a SNP at 700 where A is homozygous reference.
    std::vector<SamRead> reads;
    // Odd reads show the ALT: ten of twenty, a heterozygous site in B at a position where the
    // twenty reads of A match the reference.
    for (int i = 0; i < 20; ++i)
        reads.push_back(i % 2 ? showing("b" + std::to_string(i), 670, 700, altOf(ref()[700]))
                              : matching("b" + std::to_string(i), 670));
    const std::string b = bam("sampleB", reads, "B");

    // The BAMs come in the order A, B and the list says B,A, so the columns can follow only the
    // list. Sample index 0 is therefore B below.
    std::map<long, Record> both = call({snpBam(), b}, {"--sample", "B,A"});
    EXPECT_NE(header.find("FORMAT\tB\tA"), std::string::npos) << header;
    ASSERT_TRUE(both.count(701));
    EXPECT_EQ(format(both[701], "GT", 0), "0/1");
    EXPECT_EQ(format(both[701], "GT", 1), "0/0");
    // Reads of samples left out are ignored.
    std::map<long, Record> onlyA = call({snpBam(), b}, {"--sample", "A"});
    EXPECT_NE(header.find("FORMAT\tA"), std::string::npos);
    EXPECT_EQ(header.find("\tB"), std::string::npos);
    // The only evidence for this SNP is in B, so with A alone the site is homozygous reference and
    // is not written.
    EXPECT_FALSE(onlyA.count(701));
    EXPECT_TRUE(onlyA.count(301));
}

TEST_F(Genotyping, OptionErrorsNameTheProblem)
{
    const std::string out = dir.file("err.vcf.gz");
    const std::string otherRef = dir.file("other.fa");
    std::ofstream(otherRef) << ">c1\nACGT\n";
    const std::string given = dir.file("c9.vcf");
    // 77 bases against the 3000 of the reference. The file is valid otherwise, and is compressed
    // and indexed below, so that the contig size is what gets it refused.
    std::ofstream(given) << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=77>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\t.\tA\tC\t.\t.\t.\n";
    mustRun({kBcftools, "view", "-Oz", "-o", given + ".gz", given});
    mustRun({kTabix, "-p", "vcf", given + ".gz"});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages are matched as parts of stderr. Some values lie just past the limit, such as ploidy
    // 21 and min_base_qual 256; the last accepted ones, 20 and 255, are in
    // OptionValuesAreAcceptedInEveryCase.
    const Case cases[] = {
        {{"--var_type", "snv"}, "Genotyper: unknown variant type snv\n"},
        {{"--emit_mode", "gvcf"}, "Genotyper: unknown emit mode gvcf\n"},
        {{"--genotype_model", "exact"}, "Genotyper: unknown genotype model exact\n"},
        {{"--min_base_qual", "256"}, "Genotyper: invalid min_base_qual 256\n"},
        {{"--min_base_qual", "-1"}, "Genotyper: invalid min_base_qual -1\n"},
        {{"--min_base_qual", "20x"}, "Genotyper: invalid min_base_qual 20x\n"},
        {{"--cap_base_qual", "2"}, "Genotyper: invalid cap_base_qual 2: 0 or 1 is required\n"},
        {{"--ploidy", "0"}, "Genotyper: invalid ploidy 0\n"},
        {{"--ploidy", "2x"}, "Genotyper: invalid ploidy 2x\n"},
        {{"--ploidy", "21"}, "Genotyper: invalid ploidy 21, at most 20 is supported\n"},
        {{"--call_conf", "abc"}, "Genotyper: invalid call_conf abc\n"},
        {{"--emit_conf", "30x"}, "Genotyper: invalid emit_conf 30x\n"},
        {{"--phmm_param", "a"}, "Genotyper: invalid phmm_param format a\n"},
        {{"--phmm_param", "a="}, "Genotyper: invalid phmm_param format a=\n"},
        {{"--phmm_param", "a=1x"}, "Genotyper: invalid phmm_param format a=1x\n"},
        {{"--phmm_param", "indelGOP=40", "--phmm_param", "indelGCP=300"},
         "Genotyper: invalid phmm_param settings indelGOP=40,indelGCP=300\n"},
        {{"--read_flag_mask", "drop=nothing"}, "read_flag_mask"},
        {{"--sample", "A,A,Z"},
         "Genotyper: sample name A is already specified\nGenotyper: sample name Z is not in input\n"
         "Error: Genotyper: invalid sample list\n"},
        {{"--given", given + ".gz"},
         "Genotyper: contigs in vcf " + given + ".gz are not compatible with the reference: Contig c1 has a different "
         "size in the vcf file " + given + ".gz than in the reference (77 bases in the vcf file, " +
             std::to_string(kContigLength) + " in the reference)\n"},
        {{"--annotation", "NoSuchKey"}, "Genotyper: unknown annotations\n"},
        {{"--no_such_option"}, "Genotyper: unknown option; see driver --help algo Genotyper\n"},
        {{out, "second.vcf"}, "Genotyper: extra argument after output\n"},
        {{"--merge"}, "Genotyper: --merge must not have input reference or bam files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        // The extra argument case brings its own output as the first argument; the others get it
        // appended, so that a missing output is not what they fail on.
        if (args[0] != out)
            args.push_back(out);
        CommandResult r = genotyper({snpBam()}, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The C++ runtime prints "terminate" when an exception goes uncaught, so an error must be
        // reported by the driver itself.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        // A refused run must not leave an output file behind. The cases share one path, so a file
        // left by one would fail the later ones too.
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    // These hold complete command lines, because genotyper() puts in the reference and could not
    // leave it out.
    struct Inputs {
        std::vector<std::string> argv;
        std::string message;
    };
    const Inputs inputs[] = {
        {{DRIVER_PATH, "-r", refPath(), "-i", snpBam(), "--algo", "Genotyper"}, "Genotyper: missing output file\n"},
        {{DRIVER_PATH, "-r", refPath(), "--algo", "Genotyper", out}, "Error: Genotyper: Missing bam input\n"},
        {{DRIVER_PATH, "--algo", "Genotyper", out}, "Error: Genotyper: Missing reference and bam input (-r, -i)\n"},
        {{DRIVER_PATH, "--algo", "Genotyper", "--merge", out}, "Genotyper: no partial files for merge\n"},
    };
    for (const Inputs& c : inputs) {
        CommandResult r = runCommand(c.argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Genotyping, OptionValuesAreAcceptedInEveryCase)
{
    // Names are taken in upper or mixed case, phmm_param may end in a comma, and the numbers are
    // the ends of their ranges. Only the exit status is checked, not the calls.
    const std::vector<std::vector<std::string>> accepted = {
        {"--var_type", "INDEL"}, {"--var_type", "all"}, {"--emit_mode", "Confident"},
        {"--genotype_model", "MULTINOMIAL"}, {"--min_base_qual", "255"}, {"--cap_base_qual", "0"},
        {"--phmm_param", "indelGOP=40,indelGCP=12,"}, {"--annotation", "none"}, {"--ploidy", "20"},
    };
    for (const std::vector<std::string>& args : accepted) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        CommandResult r = genotyper({snpBam()}, with(args, {dir.file("ok.vcf.gz")}));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "Genotyper"});
    EXPECT_EQ(help.status, 0);
    // The help text goes to stderr even though the run succeeds.
    EXPECT_NE(help.err.find("Usage for Genotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo Genotyper [algo_options] output.vcf[.gz]\n\nOptions for Genotyper:\n"),
              std::string::npos)
        << help.err;
    EXPECT_NE(help.err.find("--given"), std::string::npos);
    // cap_base_qual is accepted, as the list above shows, but the help does not mention it.
    EXPECT_EQ(help.err.find("cap_base_qual"), std::string::npos);
}

} // namespace
