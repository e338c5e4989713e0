// TNsnv on tiny tumor/normal BAMs written from SAM text, one behaviour per
// test: a clean somatic site and its counts, each failure reason, the mate
// rules (and the pair rule's asymmetry), adapter clipping, noisy reads,
// indel proximity, triallelic sites, the tumor-only form, wiggle tracks
// around gaps and N bases, and the stage's refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// The literal length=3000 in the VCF header of VariantFilesMarkGermlineAndPanelSites has to follow
// this value if it changes.
const int kContigLength = 3000;
// SAM, VCF and the call-stats table count from 1, so this site is 1001 there. The reads need room
// to its left: the furthest one here starts at kSite - 70.
const int kSite = 1000;   // 0-based position of the test site

std::string makeReference()
{
    // The standard fixes the output of mt19937 for a given seed, and the plain remainder avoids
    // the library's distributions, whose results may differ between implementations. The contig is
    // therefore the same on each platform.
    std::mt19937 rng(86);
    std::string s;
    for (int i = 0; i < kContigLength; ++i)
        s += "ACGT"[rng() % 4];
    // This position lies beyond the piles around kSite, whose 50-base reads end before 1050, so
    // only the far cluster of the wiggle test meets it.
    s[1500] = 'N';
    return s;
}

const std::string& reference()
{
    // Built on the first call and kept for the whole process, so the returned reference stays
    // valid and each read is cut from the same sequence.
    static const std::string ref = makeReference();
    return ref;
}

// Steps k letters along ACGT and wraps: 'T' with k = 1 gives (3 + 1) % 4 = 0, so 'A'. With k from
// 1 to 3 the result differs from b; a multiple of 4 would return b itself. b must be one of the
// four letters.
char otherBase(char b, int k = 1)
{
    const std::string order = "ACGT";
    return order[(order.find(b) + k) % 4];
}

// One alignment line before it is rendered. Positions stay 0-based here and TinyBam::write adds
// the 1. The defaults describe an unpaired forward read of the tumor read group.
struct SamRead {
    std::string name;
    int flag = 0;
    int pos = 0;   // 0-based
    std::string cigar;
    std::string seq;
    std::string qual;
    std::string rg = "t";
    int mapq = 60;
    int mpos = -1;   // 0-based, -1 none
    int tlen = 0;
    std::string tags;
};

// A read of len reference bases from pos with substitutions (absolute
// position -> base).
SamRead refRead(const std::string& name, int pos, int len, const std::map<int, char>& subs = {}, int flag = 0)
{
    SamRead r;
    r.name = name;
    r.flag = flag;
    r.pos = pos;
    r.cigar = std::to_string(len) + "M";
    r.seq = reference().substr(pos, len);
    // Substitutions outside the read are skipped, so the same map can be given to reads that may
    // not reach the position. The index into the sequence is the distance from the read's start,
    // which holds because the CIGAR is a single match block.
    for (const auto& s : subs)
        if (s.first >= pos && s.first < pos + len)
            r.seq[s.first - pos] = s.second;
    // In the SAM quality encoding 'I' is 73 - 33 = 40. Sums such as t_ref_sum and the mismatch
    // limits in the noisy-read test count on this 40.
    r.qual = std::string(len, 'I');
    return r;
}

// Collects reads in memory and renders them as SAM text in write(). The header declares them
// unsorted, so a test may add them in any order. Sequence and quality must be as long as the
// CIGAR's read bases.
class TinyBam {
public:
    void add(const SamRead& r) { reads_.push_back(r); }
    // n reads over kSite (starts kSite - 5 - i), alternating strands; those
    // with i % altEvery == 0 carry alt at the site (altEvery 0: none).
    void pile(const std::string& rg, int n, char alt, int altEvery, const std::string& prefix, int mapq = 60)
    {
        // Read i holds the site at offset 5 + i, so a 50-base read covers it only up to i = 44.
        // More than 45 reads in one pile would add reads that miss the site, which is why the mapq
        // 0 case calls this twice.
        for (int i = 0; i < n; ++i) {
            std::map<int, char> subs;
            // The count of alternate reads is n / altEvery rounded up: 40 reads with every third
            // give i = 0, 3, ..., 39, which is 14. As 3 is odd, those indexes alternate between
            // even and odd, 7 on each strand. An even altEvery would put them all on the forward
            // strand.
            if (altEvery > 0 && i % altEvery == 0)
                subs[kSite] = alt;
            // Names are prefix plus index, so two piles in one BAM need different prefixes to keep
            // their read names apart.
            SamRead r = refRead(prefix + std::to_string(i), kSite - 5 - i, 50, subs, i % 2 ? 16 : 0);
            r.rg = rg;
            r.mapq = mapq;
            add(r);
        }
    }
    void write(const std::string& bam, bool withNormal = true) const
    {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(kContigLength) +
                          "\n@RG\tID:t\tSM:tumor\n";
        // Left out for tumor-only runs, because the stage refuses a BAM holding a sample that the
        // command line does not use. Such a BAM must then hold no reads of group n.
        if (withNormal)
            sam += "@RG\tID:n\tSM:normal\n";
        for (const SamRead& r : reads_) {
            // An absent mate has mpos -1, which the added 1 turns into 0, the SAM value for no
            // position, next to "*" for the mate's contig.
            sam += r.name + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.pos + 1) + "\t" +
                   std::to_string(r.mapq) + "\t" + r.cigar + "\t" + (r.mpos >= 0 ? "=" : "*") + "\t" +
                   std::to_string(r.mpos + 1) + "\t" + std::to_string(r.tlen) + "\t" + r.seq + "\t" + r.qual +
                   "\tRG:Z:" + r.rg + (r.tags.empty() ? "" : "\t" + r.tags) + "\n";
        }
        samToIndexedBam(sam, bam);
    }

private:
    std::vector<SamRead> reads_;
};

// The default somatic site: 40 tumor reads, 14 with the alternate; 30 normal reads.
TinyBam somaticSite(char alt)
{
    TinyBam b;
    b.pile("t", 40, alt, 3, "t");
    // altEvery 0 keeps the alternate out of the normal, so alt is only a placeholder in this call.
    b.pile("n", 30, alt, 0, "n");
    return b;
}

// Everything a run left behind, held in memory because run() deletes the files before it returns.
struct StageRun {
    CommandResult r;
    std::vector<std::string> header;            // the call-stats table's first two lines
    // The position alone is the key, which is enough with a single contig. A second line for the
    // same position would replace the first.
    std::map<int, std::vector<std::string>> calls;   // call-stats fields by 1-based position
    std::string vcf;
    std::string tumorDepth, normalDepth, stdcov;
};

// The reference is written once for the whole suite, while out_ belongs to the fixture object that
// gtest builds anew for each test. Tests can therefore reuse file names without seeing each
// other's files.
class TNsnvEngine : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        // The temporary stream is closed at the end of this statement, so the whole FASTA is on
        // disk before samtools indexes it.
        std::ofstream(dir_->file("ref.fa")) << ">chr1\n" << reference() << "\n";
        mustRun({"/usr/bin/samtools", "faidx", dir_->file("ref.fa")});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string ref() { return dir_->file("ref.fa"); }

    // The stage on bam; with a normal unless tumorOnly.
    StageRun run(const TinyBam& b, std::vector<std::string> args = {}, bool withNormal = true)
    {
        const std::string bam = out_.file("in.bam");
        b.write(bam, withNormal);
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--tumor_sample",
                                         "tumor"};
        if (withNormal)
            argv.insert(argv.end(), {"--normal_sample", "normal"});
        argv.insert(argv.end(), {"--call_stats_out", out_.file("cs.txt"), "--tumor_depth_out", out_.file("t.wig"),
                                 "--normal_depth_out", out_.file("n.wig"), "--stdcov_out", out_.file("s.wig")});
        // The caller's options go after the defaults and before the output path, which has to come
        // last: the stage refuses an extra argument after the output.
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(out_.file("out.vcf"));
        StageRun result;
        // The exit status is not checked here. Callers assert on it, and a failed run shows up as
        // missing calls with its error text kept in r.err.
        result.r = runCommand(argv);
        const std::vector<std::string> lines = splitLines(readFile(out_.file("cs.txt")));
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i < 2) {
                result.header.push_back(lines[i]);
                continue;
            }
            std::vector<std::string> f = splitTabs(lines[i]);
            // The second field is the 1-based position, so the map is keyed by kSite + 1 and not
            // by kSite.
            result.calls[std::atoi(f[1].c_str())] = f;
        }
        result.vcf = readFile(out_.file("out.vcf"));
        result.tumorDepth = readFile(out_.file("t.wig"));
        result.normalDepth = readFile(out_.file("n.wig"));
        result.stdcov = readFile(out_.file("s.wig"));
        // Removes the outputs so that a second run in the same test cannot read the first one's
        // files if it writes none of its own. The BAM stays and is overwritten by the next run.
        for (const char* f : {"cs.txt", "out.vcf", "out.vcf.idx", "t.wig", "n.wig", "s.wig"})
            unlink(out_.file(f).c_str());
        return result;
    }

    // Looks the column up by its name in the header's second line, so the tests do not depend on
    // column order. at() throws if the header has fewer than two lines or the data line is shorter
    // than the header, while an unknown name is a test failure with an empty result.
    static std::string column(const std::vector<std::string>& header, const std::vector<std::string>& fields,
                              const std::string& name)
    {
        const std::vector<std::string> names = splitTabs(header.at(1));
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return fields.at(i);
        ADD_FAILURE() << "no column " << name;
        return "";
    }
    // A column of the site's line.
    static std::string at(const StageRun& r, const std::string& name, int position = kSite + 1)
    {
        // A missing line becomes a test failure that shows the stage's own error text. Going
        // straight to calls.at() would only throw.
        if (!r.calls.count(position)) {
            ADD_FAILURE() << "no call at " << position << "\n" << r.r.err;
            return "";
        }
        return column(r.header, r.calls.at(position), name);
    }
    // The value a wiggle track gives a 0-based position, -1 when it lists none.
    static long wiggleValue(const std::string& track, int position)
    {
        // next is the 0-based position of the coming value line, and -1 until the first step
        // declaration.
        long next = -1;
        for (const std::string& line : splitLines(track)) {
            if (line.rfind("track", 0) == 0)
                continue;
            if (line.rfind("fixedStep", 0) == 0) {
                // Skips the 6 characters of "start=" and turns the 1-based start into a 0-based
                // one: start=1481 sets next to 1480, so position 1499 is the 20th value. If the
                // following declaration says start=1502, next jumps to 1501 and position 1500 is
                // never matched, which gives -1. A step of 1 is assumed.
                next = std::atol(line.substr(line.find("start=") + 6).c_str()) - 1;
                continue;
            }
            if (next == position)
                return std::atol(line.c_str());
            ++next;
        }
        return -1;
    }

    static ScratchDir* dir_;
    ScratchDir out_;
};

// A static data member that is not inline needs this one definition outside the class.
// SetUpTestSuite gives it its value before the first test runs.
ScratchDir* TNsnvEngine::dir_ = nullptr;

const char kRefBase = 0;   // placeholder to keep the alternate choice readable
// alt1 and alt2 step one and two letters on from the reference base, so they differ from it and
// from each other whatever base the seed puts at the site.
char alt1() { return otherBase(reference()[kSite], 1); }
char alt2() { return otherBase(reference()[kSite], 2); }

TEST_F(TNsnvEngine, SomaticSiteIsCalledWithItsCounts)
{
    (void)kRefBase;
    const StageRun r = run(somaticSite(alt1()));
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // Has to stop the test here, since the next lines index both header lines.
    ASSERT_EQ(r.header.size(), 2u);
    EXPECT_EQ(r.header[0], "##mirvane TNsnv");
    EXPECT_EQ(splitTabs(r.header[1]).size(), 51u);
    // Reads match the reference everywhere else, so the site must be the only line of the table.
    ASSERT_EQ(r.calls.size(), 1u) << r.r.err;
    const std::vector<std::string>& f = r.calls.begin()->second;
    // The data line has as many fields as the header names, which the lookup by name relies on.
    EXPECT_EQ(f.size(), 51u);
    EXPECT_EQ(at(r, "judgement"), "KEEP");
    EXPECT_EQ(at(r, "failure_reasons"), "");
    EXPECT_EQ(at(r, "t_alt_count"), "14");
    EXPECT_EQ(at(r, "t_ref_count"), "26");
    EXPECT_EQ(at(r, "n_ref_count"), "30");
    EXPECT_EQ(at(r, "n_alt_count"), "0");
    // 26 reference bases of quality 40 each make 1040.
    EXPECT_EQ(at(r, "t_ref_sum"), std::to_string(26 * 40));
    EXPECT_EQ(at(r, "covered"), "COVERED");
    EXPECT_EQ(at(r, "dbsnp_site"), "NOVEL");
    EXPECT_EQ(at(r, "tumor_name"), "tumor");
    EXPECT_EQ(at(r, "normal_name"), "normal");
    // No option sets this in the test, so it is the stage's default.
    EXPECT_EQ(at(r, "contaminant_fraction"), "0.020000");
    // 14 alternate reads of 14 + 26 are 0.35.
    EXPECT_EQ(at(r, "tumor_f"), "0.350000");
    EXPECT_EQ(at(r, "normal_best_gt"), std::string(2, reference()[kSite]));
    // Three reference bases on either side, with an x standing in place of the site's own base.
    const std::string context = at(r, "context");
    EXPECT_EQ(context, reference().substr(kSite - 3, 3) + "x" + reference().substr(kSite + 1, 3));
    // The PASS record carries the line's counts.
    const std::string site = "chr1\t" + std::to_string(kSite + 1) + "\t.\t" + reference()[kSite] + "\t" + alt1();
    const size_t at1 = r.vcf.find(site);
    ASSERT_NE(at1, std::string::npos) << r.vcf;
    const std::string record = r.vcf.substr(at1, r.vcf.find('\n', at1) - at1);
    // By VCF's column order field 6 is FILTER, 7 is INFO and 8 is FORMAT, so 9 and 10 are the
    // sample columns, tumor before normal as the #CHROM check below requires.
    const std::vector<std::string> v = splitTabs(record);
    EXPECT_EQ(v[6], "PASS");
    EXPECT_NE(v[7].find("SOMATIC"), std::string::npos);
    EXPECT_NE(v[7].find("VT=SNP"), std::string::npos);
    EXPECT_NE(v[9].find("0/1"), std::string::npos);
    EXPECT_NE(v[9].find("26,14"), std::string::npos) << record;
    EXPECT_NE(v[9].find("0.350"), std::string::npos) << record;
    EXPECT_NE(v[10].find("0/0"), std::string::npos);
    EXPECT_NE(v[10].find("30,0"), std::string::npos) << record;
    EXPECT_NE(r.vcf.find("##MirovaneCommandLine.TNsnv=<ID=TNsnv"), std::string::npos);
    EXPECT_NE(r.vcf.find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n"), std::string::npos);
    // Searches the whole text, so a passing site must leave this reason out of the header lines
    // too.
    EXPECT_EQ(r.vcf.find("fstar_tumor_lod"), std::string::npos);
    // Depth tracks: 40 and 30 reads at the site; stdcov covered there.
    EXPECT_EQ(wiggleValue(r.tumorDepth, kSite), 40);
    EXPECT_EQ(wiggleValue(r.normalDepth, kSite), 30);
    EXPECT_EQ(wiggleValue(r.stdcov, kSite), 1);
    // A match at offset 0 ties the check to the start of the track. The text stops after "start=",
    // so the first position itself is left open here.
    EXPECT_EQ(r.tumorDepth.rfind("track type=wiggle_0 name=SomaticCoverage\nfixedStep chrom=chr1 start=", 0), 0u)
        << r.tumorDepth.substr(0, 200);
}

TEST_F(TNsnvEngine, TumorOnlyRunHasOneColumnAndNoNormalEvidence)
{
    // The same tumor pile as the default site but no normal reads, and run() is told to leave out
    // the normal read group as well.
    TinyBam b;
    b.pile("t", 40, alt1(), 3, "t");
    const StageRun r = run(b, {}, false);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "normal_name"), "none");
    // A literal, where the paired test builds its value from the reference base. TT is the last of
    // the ten genotypes in the diploid table.
    EXPECT_EQ(at(r, "normal_best_gt"), "TT");
    EXPECT_EQ(at(r, "init_n_lod"), "-0.693147");
    // Without a normal the overall power must be the tumor's power alone.
    EXPECT_EQ(at(r, "power"), at(r, "tumor_power"));
    EXPECT_EQ(at(r, "judgement"), "KEEP");
    EXPECT_NE(r.vcf.find("FORMAT\ttumor\n"), std::string::npos);
}

// One change to the default site per failure reason.
TEST_F(TNsnvEngine, EachFailureReasonHasItsCause)
{
    // build fills an empty BAM, args are added to the usual command line, and reason is the name
    // that must appear among the failure reasons.
    struct Case {
        const char* reason;
        std::function<void(TinyBam&)> build;
        std::vector<std::string> args;
    };
    const char a = alt1();
    auto tumorAlt = [a](TinyBam& b, int n, int every, int mapq = 60) { b.pile("t", n, a, every, "t", mapq); };
    // Each case keeps the default site and bends one thing. For possible_contamination every 13th
    // of 40 reads carries the alternate, i = 0, 13, 26, 39, so 4 of 40 or 0.1, below the 0.2
    // passed as the contamination fraction. normal_lod has only 2 normal reads, and
    // alt_allele_in_normal has 3 alternates among 30.
    const std::vector<Case> cases = {
        {"fstar_tumor_lod", [&](TinyBam& b) { tumorAlt(b, 40, 0); b.pile("n", 30, a, 0, "n");
             // A single alternate among 41 tumor reads. The initial threshold is lowered to 0
             // because the test needs a line for the site from which to read the reason.
             b.add(refRead("lone", kSite - 10, 50, {{kSite, a}})); }, {"--min_init_tumor_lod", "0"}},
        {"nearby_gap_events", [&](TinyBam& b) { tumorAlt(b, 40, 3); b.pile("n", 30, a, 0, "n");
             for (int i = 0; i < 3; ++i) {
                 // The first 20 bases end at kSite - 1 and the tail starts at kSite + 1, so
                 // 20M1D29M deletes exactly the site. The read holds 49 bases and spans 50 on the
                 // reference; sequence and qualities are both extended to keep to the CIGAR.
                 SamRead r = refRead("del" + std::to_string(i), kSite - 20, 20);
                 SamRead tail = refRead("x", kSite + 1, 29);
                 r.cigar = "20M1D29M";
                 r.seq += tail.seq;
                 r.qual += tail.qual;
                 b.add(r);
             } }, {}},
        {"possible_contamination", [&](TinyBam& b) { tumorAlt(b, 40, 13); b.pile("n", 30, a, 0, "n"); },
         {"--contamination_frac", "0.2"}},
        {"normal_lod", [&](TinyBam& b) { tumorAlt(b, 40, 3); b.pile("n", 2, a, 0, "n"); }, {}},
        {"alt_allele_in_normal", [&](TinyBam& b) { tumorAlt(b, 40, 3); b.pile("n", 30, a, 10, "n"); }, {}},
        {"clustered_read_position", [&](TinyBam& b) { tumorAlt(b, 40, 0); b.pile("n", 30, a, 0, "n");
             // All twelve start at the same place, so the alternate sits at read offset 2 each
             // time. The 40 piled reads show only the reference, which leaves no alternate at any
             // other offset. Strands alternate so that strand bias is not the cause.
             for (int i = 0; i < 12; ++i)
                 b.add(refRead("c" + std::to_string(i), kSite - 2, 50, {{kSite, a}}, i % 2 ? 16 : 0)); }, {}},
        {"strand_artifact", [&](TinyBam& b) { b.pile("n", 30, a, 0, "n");
             // Only odd reads are reverse, and the alternates are the multiples of 4, so all 15
             // alternates are among the 30 forward reads and none among the 30 reverse ones. The
             // start wraps after 40 reads to keep the site inside the 50 bases: the largest offset
             // is 5 + 39 = 44.
             for (int i = 0; i < 60; ++i) {
                 std::map<int, char> subs;
                 if (i % 2 == 0 && i % 4 == 0)
                     subs[kSite] = a;
                 b.add(refRead("s" + std::to_string(i), kSite - 5 - (i % 40), 50, subs, i % 2 ? 16 : 0));
             } }, {}},
        {"poor_mapping_region_mapq0", [&](TinyBam& b) { tumorAlt(b, 40, 3); b.pile("n", 30, a, 0, "n");
             // 90 reads of mapping quality 0 stand against 70 at 60. They come as two piles
             // because one pile covers the site with 45 reads at most, and with two prefixes
             // because both use the same starts.
             b.pile("t", 45, a, 0, "y", 0); b.pile("t", 45, a, 0, "z", 0); }, {}},
        {"poor_mapping_region_alternate_allele_mapq", [&](TinyBam& b) { tumorAlt(b, 40, 3, 15);
             b.pile("n", 30, a, 0, "n"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TinyBam b;
        c.build(b);
        const StageRun r = run(b, c.args);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        EXPECT_EQ(at(r, "judgement"), "REJECT");
        const std::string reasons = at(r, "failure_reasons");
        // Commas around both strings make the search match whole names, so one reason cannot be
        // found inside a longer one. Other reasons may be listed beside it.
        EXPECT_NE(("," + reasons + ",").find(std::string(",") + c.reason + ","), std::string::npos) << reasons;
    }
}

TEST_F(TNsnvEngine, VariantFilesMarkGermlineAndPanelSites)
{
    const char a = alt1();
    const std::string site = "chr1\t" + std::to_string(kSite + 1);
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                             "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"c\">\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // Writes a one-record file at the site, compresses it and indexes it, then returns the
    // compressed name. The index is required: RefusalsNameTheirCause shows the stage stopping
    // without one.
    auto vcf = [&](const std::string& name, const std::string& id, const std::string& info) {
        const std::string plain = out_.file(name);
        // The stream is a temporary, closed when the statement ends, so bgzip sees the complete
        // file.
        std::ofstream(plain) << head << site << "\t" << id << "\t" << reference()[kSite] << "\t" << a
                             << "\t.\t.\t" << info << "\n";
        mustRun({"/usr/bin/bgzip", "-f", plain});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
        return plain + ".gz";
    };
    const std::string dbsnp = vcf("dbsnp.vcf", "rs77", ".");
    const std::string cosmic = vcf("cosmic.vcf", "COSM1", ".");
    const std::string pon = vcf("pon.vcf", ".", "MAC=9;AC=2,3");
    const std::string ponNoAc = vcf("pon2.vcf", ".", "MAC=9");
    // Normal depth 10: enough outside dbSNP (8), too little at a germline site (19).
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    b.pile("n", 10, a, 0, "n");
    StageRun r = run(b, {"--dbsnp", dbsnp});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "dbsnp_site"), "DBSNP");
    EXPECT_EQ(at(r, "covered"), "UNCOVERED");
    EXPECT_NE(at(r, "failure_reasons").find("germline_risk"), std::string::npos);
    EXPECT_NE(r.vcf.find("\trs77\t"), std::string::npos);
    EXPECT_NE(r.vcf.find("DB;"), std::string::npos);
    // The same reads again: being in the cosmic file as well lifts the germline depth demand, so
    // 10 normal reads are enough, and it also keeps the panel entry from rejecting the site.
    r = run(b, {"--dbsnp", dbsnp, "--cosmic", cosmic, "--pon", pon});
    EXPECT_EQ(at(r, "dbsnp_site"), "DBSNP+COSMIC");
    EXPECT_EQ(at(r, "covered"), "COVERED");
    EXPECT_EQ(at(r, "failure_reasons").find("germline_risk"), std::string::npos);
    EXPECT_EQ(at(r, "failure_reasons").find("seen_in_panel_of_normals"), std::string::npos);
    // AC read by key name, not inside MAC; every value counts.
    EXPECT_EQ(at(r, "observed_in_normals_count"), "5");
    // Without the cosmic file the panel entry rejects the site although its count is 0, so
    // presence in the file decides and not the number. The exact comparison also shows that 10
    // normal reads are enough here.
    r = run(b, {"--pon", ponNoAc});
    EXPECT_EQ(at(r, "observed_in_normals_count"), "0");
    EXPECT_EQ(at(r, "failure_reasons"), "seen_in_panel_of_normals");
}

// In panel mode only fstar_tumor_lod and triallelic_site can reject: low
// alternate mapping qualities and a clustered position pass.
TEST_F(TNsnvEngine, PanelModeJudgesOnlyTheTumorLod)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 0, "t", 15);
    for (int i = 0; i < 12; ++i)
        b.add(refRead("c" + std::to_string(i), kSite - 2, 50, {{kSite, a}}, i % 2 ? 16 : 0));
    // The contrast run: the same BAM must be rejected without the option, otherwise the pass below
    // would prove nothing.
    StageRun r = run(b, {}, false);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "judgement"), "REJECT");
    r = run(b, {"--detect_pon"}, false);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "failure_reasons"), "");
    EXPECT_EQ(at(r, "judgement"), "KEEP");
}

// With out_all_locus a site whose final tumor pileup holds neither allele
// (every base below min_base_qual) is written with fraction 0, not 0/0.
TEST_F(TNsnvEngine, AllLociCarryOnWithFractionZero)
{
    const char a = alt1();
    TinyBam b;
    for (int i = 0; i < 20; ++i) {
        SamRead r = refRead("q" + std::to_string(i), kSite - 5 - i, 50, {{kSite, a}});
        // '#' is quality 35 - 33 = 2.
        r.qual = std::string(50, '#');
        b.add(r);
    }
    b.pile("n", 10, a, 0, "n");
    // The option is what puts this site in the table, so that its fraction can be read at all.
    const StageRun r = run(b, {"--out_all_locus"});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "tumor_f"), "0.000000");
    EXPECT_EQ(at(r, "t_lod_fstar"), "0.000000");
    EXPECT_EQ(at(r, "judgement"), "REJECT");
    EXPECT_EQ(r.vcf.find("nan"), std::string::npos);
}

TEST_F(TNsnvEngine, DisagreeingMatesFollowTheirSampleRule)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    b.pile("n", 30, a, 0, "n");
    // Overlapping pairs over the site: mate 1 shows the alternate, mate 2 the reference.
    auto pair = [&](const std::string& name, const std::string& rg) {
        // Mate 1 covers kSite - 30 to kSite + 19 and mate 2 kSite - 10 to kSite + 39, so both show
        // the site and the fragment is 70 long. The flags mark a proper pair with mate 1 forward
        // and mate 2 reverse.
        SamRead m1 = refRead(name, kSite - 30, 50, {{kSite, a}}, 0x1 | 0x2 | 0x20 | 0x40);
        SamRead m2 = refRead(name, kSite - 10, 50, {}, 0x1 | 0x2 | 0x10 | 0x80);
        // Each mate must carry the other's start, and the template length is positive on the left
        // mate and negative on the right, as SAM requires.
        m1.mpos = m2.pos;
        m2.mpos = m1.pos;
        m1.tlen = 70;
        m2.tlen = -70;
        m1.rg = m2.rg = rg;
        b.add(m1);
        b.add(m2);
    };
    pair("tp", "t");
    pair("np", "n");
    const StageRun r = run(b);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "t_alt_count"), "14");   // both tumor mates dropped
    EXPECT_EQ(at(r, "t_ref_count"), "26");
    EXPECT_EQ(at(r, "n_alt_count"), "1");    // the normal keeps its non-reference mate
    EXPECT_EQ(at(r, "n_ref_count"), "30");
    // Stage 1 as well: the tumor pair counts nothing, the normal pair once.
    EXPECT_EQ(wiggleValue(r.tumorDepth, kSite), 40);
    // The 30 piled reads plus one for the pair, whose mates overlap at the site and are not
    // counted twice.
    EXPECT_EQ(wiggleValue(r.normalDepth, kSite), 31);
}

TEST_F(TNsnvEngine, PanelModeKeepsTheNonReferenceTumorMate)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    // Mate 1 holds the reference and mate 2 the alternate, the reverse of the previous test's
    // pairs, so simply keeping the first mate would give 14 and not 15.
    SamRead m1 = refRead("tp", kSite - 30, 50, {}, 0x1 | 0x2 | 0x20 | 0x40);
    SamRead m2 = refRead("tp", kSite - 10, 50, {{kSite, a}}, 0x1 | 0x2 | 0x10 | 0x80);
    m1.mpos = m2.pos;
    m2.mpos = m1.pos;
    m1.tlen = 70;
    m2.tlen = -70;
    b.add(m1);
    b.add(m2);
    const StageRun r = run(b, {"--detect_pon"}, false);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(at(r, "t_alt_count"), "15");
    EXPECT_EQ(wiggleValue(r.tumorDepth, kSite), 41);
}

// Mate 1's base is not counted over mate 2's deletion; mate 2's
// non-reference base over mate 1's deletion is (normal pairs prefer
// non-reference bases).
TEST_F(TNsnvEngine, PairRuleAsymmetryAtDeletions)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    b.pile("n", 30, a, 0, "n");
    // Builds a read whose only gap is the site, with 49 bases in all. For pos = kSite - 25 it
    // takes 25 bases, skips one and takes 24, giving 25M1D24M. pos must lie 1 to 48 bases before
    // the site, or one of the two blocks would be empty or negative.
    auto deletionRead = [&](const std::string& name, int pos, int flag) {
        // 20 bases, the site deleted, 29 bases.
        SamRead r = refRead(name, pos, kSite - pos);
        SamRead tail = refRead(name, kSite + 1, 49 - (kSite - pos));
        r.cigar = std::to_string(kSite - pos) + "M1D" + std::to_string(49 - (kSite - pos)) + "M";
        r.seq += tail.seq;
        r.qual += tail.qual;
        r.flag = flag;
        return r;
    };
    // Pair x: mate 1 (lower start) has a base, mate 2 a deletion.
    SamRead x1 = refRead("x", kSite - 30, 50, {{kSite, a}}, 0x1 | 0x2 | 0x20 | 0x40);
    SamRead x2 = deletionRead("x", kSite - 20, 0x1 | 0x2 | 0x10 | 0x80);
    // Pair y: mate 1 has the deletion, mate 2 a non-reference base.
    SamRead y1 = deletionRead("y", kSite - 25, 0x1 | 0x2 | 0x20 | 0x40);
    SamRead y2 = refRead("y", kSite - 5, 50, {{kSite, a}}, 0x1 | 0x2 | 0x10 | 0x80);
    // Goes through pointers because the read groups must change in the variables themselves. The
    // later loop that adds the reads works on copies, so it has to come after the mate fields are
    // set.
    for (auto* p : {&x1, &x2, &y1, &y2})
        p->rg = "n";
    x1.mpos = x2.pos, x2.mpos = x1.pos, x1.tlen = 70, x2.tlen = -70;
    y1.mpos = y2.pos, y2.mpos = y1.pos, y1.tlen = 70, y2.tlen = -70;
    for (const SamRead& r : {x1, x2, y1, y2})
        b.add(r);
    const StageRun r = run(b);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // Pair x adds nothing and pair y adds one to the 30 piled reads. Treating both pairs alike
    // would give 30 or 32.
    EXPECT_EQ(wiggleValue(r.normalDepth, kSite), 31);
}

TEST_F(TNsnvEngine, ShortInsertBasesPastTheFragmentAreNotCounted)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    b.pile("n", 30, a, 0, "n");
    // Forward read at kSite - 70 with insert 80 uses [kSite - 70, kSite + 10).
    SamRead f = refRead("short", kSite - 70, 100, {}, 0x1 | 0x2 | 0x20 | 0x40);
    // The mate starts at the same place as this read, and only the forward read is put in the BAM.
    // The read itself is 100 bases long and runs on to kSite + 29, past the end of the fragment.
    f.mpos = kSite - 70;
    f.tlen = 80;
    f.rg = "n";
    b.add(f);
    const StageRun r = run(b);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // kSite + 9 is the last base inside the fragment. The 30 piled reads all reach past kSite +
    // 10, the leftmost one ending at kSite + 15, so the drop from 31 to 30 comes from this read
    // alone.
    EXPECT_EQ(wiggleValue(r.normalDepth, kSite + 9), 31);
    EXPECT_EQ(wiggleValue(r.normalDepth, kSite + 10), 30);
}

TEST_F(TNsnvEngine, NoisyReadsLeaveTheCleanCounts)
{
    const char a = alt1();
    struct Case {
        const char* what;
        std::function<SamRead(const std::string&)> read;
        bool clean;
    };
    auto mismatches = [&](const std::string& name, char lastQual) {
        // The site and two more mismatches, qualities 40, 40 and lastQual.
        SamRead r = refRead(name, kSite - 20, 50, {{kSite, a}, {kSite + 5, otherBase(reference()[kSite + 5])},
                                                   {kSite + 10, otherBase(reference()[kSite + 10])}});
        // The read starts at kSite - 20, so offset 30 is the mismatch at kSite + 10. With the
        // other two at 40 the sum is 80 plus this quality: 21 gives 101 and 20 gives 100.
        r.qual[30] = lastQual;
        return r;
    };
    auto clipped = [&](const std::string& name, int clip) {
        SamRead r = refRead(name, kSite - 20, 50, {{kSite, a}});
        r.cigar = std::to_string(clip) + "S" + std::to_string(50 - clip) + "M";
        // The aligned start moves right by the clip, since SAM positions name the first aligned
        // base. The read keeps its 50 bases, and the clipped ones are filled with A.
        r.pos = kSite - 20 + clip;
        r.seq = std::string(clip, 'A') + reference().substr(r.pos, 50 - clip);
        // The site stays at offset 20 whatever the clip. With 15 clipped the read starts at kSite
        // - 5, and 5 + 15 = 20.
        r.seq[kSite - r.pos + clip] = a;
        return r;
    };
    const std::vector<Case> cases = {
        {"XT:A:M", [&](const std::string& n) { SamRead r = refRead(n, kSite - 20, 50, {{kSite, a}});
             // The same read with U must count, which shows that the tag's value decides and not
             // its presence.
             r.tags = "XT:A:M"; return r; }, false},
        {"XT:A:U", [&](const std::string& n) { SamRead r = refRead(n, kSite - 20, 50, {{kSite, a}});
             r.tags = "XT:A:U"; return r; }, true},
        {"mismatch sum 101", [&](const std::string& n) { return mismatches(n, (char)(33 + 21)); }, false},
        {"mismatch sum 100", [&](const std::string& n) { return mismatches(n, (char)(33 + 20)); }, true},
        {"clip 15 of 50", [&](const std::string& n) { return clipped(n, 15); }, false},
        {"clip 14 of 50", [&](const std::string& n) { return clipped(n, 14); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TinyBam b;
        b.pile("t", 40, a, 3, "t");
        b.pile("n", 30, a, 0, "n");
        // Four such reads raise the 14 piled alternates to 18 when they count and leave 14 when
        // they do not. A clip of 15 in 50 is 0.30 and is dropped, while 14 in 50 is 0.28 and
        // stays.
        for (int i = 0; i < 4; ++i)
            b.add(c.read("noisy" + std::to_string(i)));
        const StageRun r = run(b);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        EXPECT_EQ(at(r, "t_alt_count"), c.clean ? "18" : "14");
    }
}

TEST_F(TNsnvEngine, IndelsNearTheSiteCountTowardGapEventsOnly)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    b.pile("n", 30, a, 0, "n");
    // An insertion 4 bases before the site (inside the 5-base window), and
    // one 8 bases before it (outside).
    auto insertion = [&](const std::string& name, int before) {
        // The first block ends just before kSite - before, one base is inserted, and the rest
        // follows. For 4 this gives 16M1I34M, which is 51 read bases over 50 reference bases.
        // before must stay under 20 or the first block vanishes.
        SamRead r = refRead(name, kSite - 20, 20 - before);
        SamRead tail = refRead(name, kSite - before, 30 + before);
        r.cigar = std::to_string(20 - before) + "M1I" + std::to_string(30 + before) + "M";
        r.seq += "A" + tail.seq;
        r.qual += "I" + tail.qual;
        return r;
    };
    b.add(insertion("near", 4));
    b.add(insertion("far", 8));
    // A deletion over the site.
    SamRead d = refRead("del", kSite - 20, 20);
    SamRead tail = refRead("del", kSite + 1, 29);
    d.cigar = "20M1D29M";
    d.seq += tail.seq;
    d.qual += tail.qual;
    b.add(d);
    const StageRun r = run(b);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // Only the insertion 4 bases away is counted; the one 8 bases away is not.
    EXPECT_EQ(at(r, "t_ins_count"), "1");
    EXPECT_EQ(at(r, "t_del_count"), "1");
    EXPECT_EQ(at(r, "t_ref_count"), "28");   // the two insertion reads show the reference
    // The 40 piled reads and the two insertion reads have a base at the site. The deletion read
    // has none and adds no depth.
    EXPECT_EQ(wiggleValue(r.tumorDepth, kSite), 42);
}

TEST_F(TNsnvEngine, TriallelicSiteKeepsTheStrongerAllele)
{
    const char a = alt1(), c = alt2();
    for (bool tie : {false, true}) {
        SCOPED_TRACE(tie ? "tie" : "stronger first allele");
        TinyBam b;
        // The first allele is on i = 0, 4, ..., 36, which is 10 reads. The second is on i = 1, 5,
        // ..., 37, also 10, in the tie, and otherwise only on i = 1, 9, 17, 25, 33, which is 5.
        for (int i = 0; i < 40; ++i) {
            std::map<int, char> subs;
            if (i % 4 == 0)
                subs[kSite] = a;
            else if (i % 4 == 1 && (tie || i % 8 == 1))
                subs[kSite] = c;
            b.add(refRead("t" + std::to_string(i), kSite - 5 - i, 50, subs, i % 2 ? 16 : 0));
        }
        b.pile("n", 30, a, 0, "n");
        const StageRun r = run(b);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        EXPECT_NE(at(r, "failure_reasons").find("triallelic_site"), std::string::npos);
        // On equal evidence the allele later in ACGT order wins, and that can be either of the two
        // depending on the reference base. The larger index in ACGT picks it.
        const char later = "ACGT"[std::max(std::string("ACGT").find(a), std::string("ACGT").find(c))];
        EXPECT_EQ(at(r, "alt_allele"), std::string(1, tie ? later : a));
    }
}

TEST_F(TNsnvEngine, WiggleTracksSkipUncoveredAndUnknownBases)
{
    const char a = alt1();
    TinyBam b;
    b.pile("t", 40, a, 3, "t");
    b.pile("n", 30, a, 0, "n");
    // A second cluster of reads far away, over the N at 1500.
    for (int i = 0; i < 5; ++i)
        b.add(refRead("far" + std::to_string(i), 1480, 40));
    const StageRun r = run(b);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // The cluster starts a new step, and the N base makes another one.
    EXPECT_NE(r.tumorDepth.find("fixedStep chrom=chr1 start=1481 step=1\n"), std::string::npos) << r.tumorDepth;
    // The N is at 0-based 1500, which is 1501 in the track, so the next step opens at 1502. Five
    // reads span the N, yet it gets no value at all.
    EXPECT_NE(r.tumorDepth.find("fixedStep chrom=chr1 start=1502 step=1\n"), std::string::npos);
    EXPECT_EQ(wiggleValue(r.tumorDepth, 1500), -1);
    EXPECT_EQ(wiggleValue(r.tumorDepth, 1499), 5);
    EXPECT_EQ(wiggleValue(r.tumorDepth, 1200), -1);
    // Steps only there: at the first read, at the far cluster and after the N.
    size_t steps = 0;
    for (const std::string& line : splitLines(r.tumorDepth))
        steps += line.rfind("fixedStep", 0) == 0;
    // A step is opened only after a gap, so an extra one would mean that a run of covered bases
    // had been split.
    EXPECT_EQ(steps, 3u) << r.tumorDepth;
    // The leftmost of the 40 piled reads starts at kSite - 5 - 39 = kSite - 44, and the added 1
    // makes it 1-based.
    EXPECT_NE(r.tumorDepth.find("fixedStep chrom=chr1 start=" + std::to_string(kSite - 44 + 1) + " step=1\n"),
              std::string::npos);
}

TEST_F(TNsnvEngine, RefusalsNameTheirCause)
{
    TinyBam b;
    b.pile("t", 4, alt1(), 3, "t");
    b.pile("n", 4, alt1(), 0, "n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--max_alt_mapq", "300"}, "TNsnv: invalid max_alt_mapq 300"},
        {{"--max_alt_mapq", "-1"}, "TNsnv: invalid max_alt_mapq -1"},
        {{"--min_tumor_lod", "0.3x"}, "TNsnv: invalid min_tumor_lod 0.3x"},
        {{"--min_base_qual", "abc"}, "TNsnv: invalid min_base_qual abc"},
        {{"--contamination_frac", "1.5"}, "TNsnv: invalid contamination_frac 1.5"},
        {{"--max_mapq0_frac", "-0.1"}, "TNsnv: invalid max_mapq0_frac -0.1"},
        // Above any base quality: no base counted, no record, exit 0 before.
        {{"--min_base_qual", "2000000000"}, "TNsnv: invalid min_base_qual 2000000000"},
        {{"--min_tumor_lod", "nan"}, "TNsnv: invalid min_tumor_lod nan"},
        {{"--max_indel", "0x10"}, "TNsnv: invalid max_indel 0x10"},
        {{"--no_such_option"}, "TNsnv: unknown option; see driver --help algo TNsnv"},
        {{"--normal_sample", "other"}, "TNsnv: normal sample SM tag \"other\" is not present in the bam file"},
        {{"--tumor_sample", "other"}, "TNsnv: tumor sample SM tag \"other\" is not present in the bam file"},
    };
    const std::string bam = out_.file("r.bam");
    b.write(bam);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref(), "-i", bam, "--algo", "TNsnv",
                                         "--tumor_sample", "tumor", "--normal_sample", "normal"};
        // Some cases repeat an option given just above, such as --normal_sample. The expected
        // message names the later value, so the stage must take the last one.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(out_.file("o.vcf"));
        const CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0);
        // The text is closed by "Error: " in front and a line end behind, so the message must
        // stand complete and without additions.
        EXPECT_NE(r.err.find("Error: " + c.message + "\n"), std::string::npos) << r.err;
    }
    // For command lines that differ in more than added options. Here message is searched as given,
    // so each caller writes its own prefix and line end.
    auto fails = [&](std::vector<std::string> argv, const std::string& message) {
        SCOPED_TRACE(message);
        const CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    };
    const std::string d = DRIVER_PATH;
    // The BAM also holds the normal sample, which this command line does not name.
    fails({d, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--tumor_sample", "tumor", out_.file("o.vcf")},
          "Error: TNsnv: the input bam file has SM tags that are not being used\n");
    fails({d, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--detect_pon", out_.file("o.vcf")},
          "Error: TNsnv: multiple tumor sample id\n");
    fails({d, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--tumor_sample", "tumor", "--normal_sample", "normal"},
          "Error: TNsnv: missing output file\n");
    fails({d, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--tumor_sample", "tumor", "--normal_sample", "normal",
           out_.file("o.vcf"), out_.file("p.vcf")},
          "Error: TNsnv: extra argument after output\n");
    fails({d, "-r", ref(), "--algo", "TNsnv", "--merge", out_.file("o.vcf"), out_.file("p.vcf")},
          "Error: TNsnv: --merge must not have input reference or bam files\n");
    fails({d, "--algo", "TNsnv", "--merge", out_.file("o.vcf")}, "Error: TNsnv: no partial files for merge\n");
    fails({d, "-r", ref(), "--algo", "TNsnv", "--tumor_sample", "tumor", out_.file("o.vcf")},
          "Error: TNsnv: Missing bam input");
    // Variant files and reads need their index.
    std::ofstream(out_.file("s.vcf")) << "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // Compressed but deliberately not indexed, so opening it has to fail on the missing .tbi.
    mustRun({"/usr/bin/bgzip", "-f", out_.file("s.vcf")});
    fails({d, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--tumor_sample", "tumor", "--normal_sample", "normal",
           "--dbsnp", out_.file("s.vcf.gz"), out_.file("o.vcf")},
          "Error: Failed to open tabix file " + out_.file("s.vcf.gz") + ".tbi");
    // Has to stay last: without its index the BAM is of no use to the cases above.
    unlink((bam + ".bai").c_str());
    fails({d, "-r", ref(), "-i", bam, "--algo", "TNsnv", "--tumor_sample", "tumor", "--normal_sample", "normal",
           out_.file("o.vcf")},
          "Error: Failed to load index file " + bam + ".bai");
}

// A part of a text merge that is not a readable text file ends the merge
// naming it, where it used to read as empty and leave an empty table.
TEST_F(TNsnvEngine, TextMergeRefusesPartsThatAreNotText)
{
    TinyBam b;
    b.pile("t", 4, alt1(), 3, "t");
    const std::string bam = out_.file("r.bam"), part = out_.file("p.txt"), folder = out_.file("folder");
    // The BAM serves here only as an existing file that is binary and not text.
    b.write(bam);
    // A valid part with marker, column names and one row. It goes before the bad one on the
    // command line, so the merge has good input in hand when it meets the refusal.
    std::ofstream(part) << "##mirvane TNsnv\ncontig\tposition\nchr1\t5\n";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        std::string bad, why;
    } cases[] = {{folder, "Is a directory"}, {bam, "is not a text file"}, {out_.file("none.txt"), "No such file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        const std::string merged = out_.file("m.txt");
        const CommandResult r =
            runCommand({DRIVER_PATH, "--algo", "TNsnv", "--merge", "--merge_txt", merged, part, c.bad});
        // Exactly 1 is asked for, so an end by a signal does not pass as a refusal.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error: TNsnv: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.bad), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // No merged table may be left behind, not even one holding the rows of the good part.
        EXPECT_NE(access(merged.c_str(), F_OK), 0);
    }
}

// Parts of a VCF merge come in genome order; one that goes back to a contig
// already merged ends the merge naming it (it used to abort the program
// and leave the temporary), and a part that is not a VCF is named.
TEST_F(TNsnvEngine, VcfMergeRefusesPartsOutOfOrderAndNamesABadPart)
{
    const std::string part = out_.file("p.vcf"), folder = out_.file("folder");
    // Records on two contigs let the file serve as its own out-of-order partner: given twice, the
    // second copy returns to chr1 after the first has ended in chr2.
    std::ofstream(part) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n##contig=<ID=chr2,length=1000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                           "chr1\t5\t.\tA\tC\t.\tPASS\t.\nchr2\t7\t.\tG\tT\t.\tPASS\t.\n";
    mustRun({"/usr/bin/bgzip", "-f", part});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", part + ".gz"});
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        // Text expected in the error output. For the folder and the absent file it is just the
        // path, so the wording of the system's reason is left open.
        std::string second, why;
    } cases[] = {{part + ".gz", "Records of contig chr1 in file " + part + ".gz come after those of a later contig"},
                 {folder, folder},
                 {out_.file("none.vcf.gz"), out_.file("none.vcf.gz")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string merged = out_.file("m.vcf.gz");
        const CommandResult r = runCommand({DRIVER_PATH, "--algo", "TNsnv", "--merge", merged, part + ".gz", c.second});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // Checks by prefix, so it catches the merged file and also anything named after it with a
        // suffix, such as m.vcf.gz.tbi.
        for (const std::string& name : listDir(out_.path()))
            EXPECT_NE(name.rfind("m.vcf.gz", 0), 0u) << name;
    }
}

} // namespace
