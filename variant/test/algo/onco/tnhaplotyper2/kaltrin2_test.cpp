// Kaltrin2, the hidden twin of TNhaplotyper2, on tiny inputs: its option
// table (values, refusals, the help, its absence from the listing), the
// frame rules that its region size and margin change (engine window, walk
// lag, region bounds, merge and flush positions) through the test stage that
// lists them, the multi-k down-sampling arithmetic, the germline AF rule,
// its default annotations on a called record and the merge of ".stats".
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/Kaltrin2.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/onco/tnhaplotyper2/TumorNormalIndependence.h"
#include "algo/onco/tnhaplotyper2/tnhaplotyper2_support.h"
#include "base/Exception.h"
#include "base/TextUtils.h"

namespace {

using E = TNhaplotyper2Base::Engine;

// Parsing happens in the constructor, so a refused option surfaces as an exception from the
// declaration itself. Tests that expect success read the result through stage->param; tests that
// expect a refusal go through refusal().
struct ParsedTwin : ParsedStageOf<Kaltrin2> {
    explicit ParsedTwin(std::vector<std::string> args) : ParsedStageOf("Kaltrin2", std::move(args)) {}
};

// Returns the text of the InvalidArgument that parsing throws, or "accepted" when parsing
// succeeds, so an option that wrongly passes shows up as a readable string mismatch. An exception
// that is not an InvalidArgument is not caught here and fails the calling test.
std::string refusal(const std::vector<std::string>& args)
{
    try {
        ParsedTwin s(args);
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Kaltrin2Options, TwinOptionsAndDefaults)
{
    {
        // An empty option list leaves the stage with its defaults. The region values checked here,
        // 300 and 100, are also what the first row of RegionsAndWindowsOfARun assumes.
        ParsedTwin s({});
        const Kaltrin2::Param& p = s.stage->param;
        EXPECT_EQ(p.max_region_size, 300);
        EXPECT_EQ(p.region_extension, 100);
        EXPECT_EQ(p.expect_dcov_MK, 10000);
        EXPECT_EQ(p.prune_min_kmer, 25);
        EXPECT_FALSE(p.prune_param.localPrune);
        EXPECT_EQ(p.trim_flags, 2u);
        EXPECT_EQ(p.min_read_len, 30);
        EXPECT_EQ(p.min_likelihood_read_len, 10);
    }
    struct Case {
        std::vector<std::string> args;
        uint32_t trimFlags;
        int32_t minK;
    };
    // A bare --trim_adaptor and the nonzero values 1 and 7 all give the default flags of 2. Only
    // =0 turns that off, and adding --trim_soft_clip then gives 1. prune_min_kmer stays at 25
    // until --kmer_sizes is given and then takes the 10 of "10,25" or the 31 of "31,41". The last
    // row shows that sizes may be written in hexadecimal: 0x1f is 31.
    const Case cases[] = {
        {{"--trim_adaptor"}, 2, 25},
        {{"--trim_adaptor=1"}, 2, 25},
        {{"--trim_adaptor=7"}, 2, 25},
        {{"--trim_adaptor=0"}, 0, 25},
        {{"--trim_adaptor=0", "--trim_soft_clip"}, 1, 25},
        {{"--kmer_sizes", "10,25"}, 2, 10},
        {{"--kmer_sizes", "31,41"}, 2, 31},
        {{"--kmer_sizes", "0x1f"}, 2, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ParsedTwin s(c.args);
        EXPECT_EQ(s.stage->param.trim_flags, c.trimFlags);
        EXPECT_EQ(s.stage->param.prune_min_kmer, c.minK);
    }
    // A negative region_extension is legal and is stored with its sign, because it shrinks regions
    // instead of padding them. max_region_size has no such meaning below 1, so 0 and -3 are
    // refused further down.
    ParsedTwin s({"--local_prune", "1", "--max_region_size", "150", "--region_extension", "-50", "--expect_dcov_MK",
                  "5"});
    EXPECT_TRUE(s.stage->param.prune_param.localPrune);
    EXPECT_EQ(s.stage->param.max_region_size, 150);
    EXPECT_EQ(s.stage->param.region_extension, -50);
    EXPECT_EQ(s.stage->param.expect_dcov_MK, 5);

    // These are whole-message comparisons: the stage name, the option and the value as the user
    // typed it are all part of what is checked.
    EXPECT_EQ(refusal({"--max_region_size", "0"}), "Kaltrin2: invalid max_region_size 0");
    EXPECT_EQ(refusal({"--max_region_size", "-3"}), "Kaltrin2: invalid max_region_size -3");
    EXPECT_EQ(refusal({"--trim_adaptor=x"}), "Kaltrin2: invalid trim_adaptor x");
    // TNhaplotyper2's options that the twin does not have.
    for (const char* missing : {"--call_germline_sites", "--dont_boost_quals"})
        EXPECT_EQ(refusal({missing}), "Kaltrin2: unknown option ") << missing;
    // The parameter exists, with the default of 30 checked above, but it cannot be set from the
    // command line. The expected message ends with a space after "option", which the exact
    // comparison needs.
    EXPECT_EQ(refusal({"--min_read_len", "20"}), "Kaltrin2: unknown option ");
}

TEST(Kaltrin2Options, HelpAndListing)
{
    // Runs the real driver binary instead of parsing in process. The help text arrives on stderr
    // with status 0, so the checks read err and not out.
    const CommandResult help = runCommand({DRIVER_PATH, "--help", "algo", "Kaltrin2"});
    EXPECT_EQ(help.status, 0);
    // The comparison is exact, including the trailing spaces in a few wrapped descriptions.
    // Options that the twin accepts but keeps out of its help, such as --kmer_sizes,
    // --local_prune, --max_region_size and --region_extension, must stay absent from this text, so
    // giving one of them a description breaks the test.
    EXPECT_EQ(help.err,
              "Usage for Kaltrin2:\n"
              "  driver -i input.bam -r reference.fasta [driver_options] \\\n"
              "         --algo Kaltrin2 [algo_options] output.vcf[.gz]\n"
              "\n"
              "Options for Kaltrin2:\n"
              "      --min_base_qual   Minimum base quality to consider (default: 10)\n"
              "      --pcr_indel_model PCR indel error model: none, hostile, aggressive,\n"
              "                        or conservative (default: conservative)\n"
              "      --prune_factor    Pruning factor in the kmer graph. 0 means adaptive \n"
              "                        pruning (default: 0)\n"
              "      --normal_sample   Normal sample name\n"
              "      --tumor_sample    Tumor sample name\n"
              "      --germline_vcf    Germline VCF file contains allele frequency\n"
              "      --default_af      Default allele frequency if allele is not found in germline vcf\n"
              "                        (default: 1e-6 for tumor-normal, 5e-8 for tumor-only)\n"
              "      --max_germline_af Maximum germline allele frequency in \n"
              "                        tumor-only mode (default: 0.01)\n"
              "      --pon             Panel-of-normal file\n"
              "      --call_pon_sites  Whether to call candidates even in the PoN\n"
              "      --min_init_tumor_lod\n"
              "                        Minimum tumorLOD for candidate selection (default: 2.0)\n"
              "      --min_normal_lod  Minimum normalLOD (default: 2.2)\n"
              "      --min_tumor_lod   Minimum tumorLOD to emit (default: 3.0)\n"
              "      --trim_adaptor    Disable/enable adaptor trimming: 0 or 1 (default: 1)\n"
              "      --trim_soft_clip  Trim off soft-clipped bases\n"
              "      --callable_depth  Minimum depth to be considered callable for output \n"
              "                        statistics (default 10)\n"
              "      --given           Call the variants given in a vcf file, in addition to others\n");
    const CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err.find("Kaltrin2"), std::string::npos) << list.err;
    // Finding another algorithm in the same output proves that the listing was really printed.
    // Without it, the absence check above would also pass on empty output.
    EXPECT_NE(list.err.find("  TNhaplotyper\n"), std::string::npos) << list.err;
}

// ---- frame rules

TEST(Kaltrin2Frame, MarginRules)
{
    // The walk lag, the window begin after the regions and the haplotype BAM
    // merge and flush positions: pos - margin, floored at 0 for a positive margin.
    struct Margin {
        Locus pos;
        int64_t margin;
        Locus want;
    };
    // Position 80 with margin 100 would fall below the contig start and gives 0, as does 149 with
    // margin 150. A negative margin moves the position forward: 1000 with -50 gives 1050, and even
    // position 0 becomes 50.
    for (const Margin& m : std::vector<Margin>{{1000, 100, 900},
                                               {80, 100, 0},
                                               {1000, 0, 1000},
                                               {0, 0, 0},
                                               {1000, -50, 1050},
                                               {0, -50, 50},
                                               {1000, 150, 850},
                                               {149, 150, 0}})
        EXPECT_EQ(E::marginBefore(m.pos, m.margin), m.want) << m.pos << " " << m.margin;

    // The engine window: k = max(extent, margin), end + 2 x max region + k.
    struct Window {
        Locus begin, end, contigEnd;
        int32_t extent;
        int64_t margin;
        int32_t maxRegion;
        Locus wantBegin, wantEnd;
    };
    // In the first row k = max(50, 100) = 100, so the window begins at 1000 - 100 = 900 and ends
    // at 2000 + 600 + 100 = 2700. With extent 120 the extent wins and gives 880 and 2720. Margins
    // 0 and -50 give the same window, since the extent of 50 is larger than both. In the last row
    // 60 - 100 is floored to 0 and 9900 + 700 is capped at the contig end, 10000.
    for (const Window& w : std::vector<Window>{{1000, 2000, 10000, 50, 100, 300, 900, 2700},
                                               {1000, 2000, 10000, 120, 100, 300, 880, 2720},
                                               {1000, 2000, 10000, 50, 0, 300, 950, 2650},
                                               {1000, 2000, 10000, 50, -50, 300, 950, 2650},
                                               {1000, 2000, 10000, 50, 150, 300, 850, 2750},
                                               {1000, 2000, 10000, 50, 100, 150, 900, 2400},
                                               {60, 9900, 10000, 50, 100, 300, 0, 10000}}) {
        // Both are outputs of engineWindow, passed by reference.
        Locus b = 0, e = 0;
        E::engineWindow(w.begin, w.end, w.contigEnd, w.extent, w.margin, w.maxRegion, b, e);
        EXPECT_EQ(b, w.wantBegin) << w.extent << " " << w.margin << " " << w.maxRegion;
        EXPECT_EQ(e, w.wantEnd) << w.extent << " " << w.margin << " " << w.maxRegion;
    }

    // Region bounds: e each side within the contig; a negative e shrinks the region.
    struct Extension {
        Locus start, end;
        int64_t e;
        Locus wantStart, wantEnd;
    };
    // The row from 50 to 2950 is clamped on both sides, to 0 and to the contig length of 3000. The
    // last row pins the result of shrinking a 60-base region by 50 on each side: start 1050 and
    // end 1010, neither swapped nor clamped, so code that uses a negative extension cannot assume
    // start <= end.
    for (const Extension& x : std::vector<Extension>{{1000, 1200, 100, 900, 1300},
                                                     {1000, 1200, 0, 1000, 1200},
                                                     {1000, 1200, -50, 1050, 1150},
                                                     {1000, 1200, 150, 850, 1350},
                                                     {50, 2950, 150, 0, 3000},
                                                     {1000, 1060, -50, 1050, 1010}}) {
        const Interval r = E::extendRegion(Interval{"chr1", x.start, x.end}, x.e, 3000);
        EXPECT_EQ(r.start, x.wantStart) << x.e;
        EXPECT_EQ(r.end, x.wantEnd) << x.e;
    }

    // Pieces of at most max_region_size.
    std::vector<Interval> pieces;
    const Interval whole{"chr1", 0, 3000};
    // The 400 bases from 1000 to 1400 are cut at a maximum of 150, which needs three pieces. The
    // last one takes the remaining 100 bases, from 1300 to 1400.
    E::regionPieces("chr1", 1000, 1400, &whole, 0, pieces, 150);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].end - pieces[0].start, 150u);
    EXPECT_EQ(pieces[2].start, 1300u);
    EXPECT_EQ(pieces[2].end, 1400u);
}

// The window and region lines of the test stage over a somatic SNV at 1001.
struct Frame {
    // Each inner vector holds the numbers of one debug line without its tag. A window has begin
    // and end; a region has start, end, extended start and extended end, where the starts are
    // 1-based and the ends inclusive.
    std::vector<std::vector<int>> windows, regions;
};

// Runs the stage that lists its frame, with the tumor/normal pair options plus the extra ones, and
// sorts its debug lines by tag. The status check is an EXPECT because gtest's ASSERT macros work
// only in functions returning void; after a failed run the caller's own ASSERTs on the lists stop
// the test.
Frame frame(const ScratchDir& dir, const std::string& bam, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = kPair;
    args.insert(args.end(), extra.begin(), extra.end());
    const StageRun r = runStage(dir, bam, args, {}, nullptr, "_Kaltrin2Frame");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    Frame f;
    for (const std::string& l : r.debug) {
        const std::vector<std::string> t = splitTabs(l);
        std::vector<int> v;
        // Starts at 1 because column 0 is the tag. Lines with other tags are parsed too but then
        // dropped.
        for (size_t i = 1; i < t.size(); ++i)
            v.push_back(std::atoi(t[i].c_str()));
        if (t[0] == "window")
            f.windows.push_back(v);
        else if (t[0] == "region")
            f.regions.push_back(v);
    }
    return f;
}

TEST(Kaltrin2Frame, RegionsAndWindowsOfARun)
{
    ScratchDir dir;
    Bam b;
    b.pile("t", 30, 10);
    b.pile("n", 30, 0);
    const std::string bam = b.write(dir.file("in.bam"));
    struct Case {
        std::vector<std::string> args;
        int margin, maxRegion;
    };
    // Each row pairs the options with the margin and maximum region size they should lead to; an
    // option that is not given keeps its default of 100 or 300.
    for (const Case& c : std::vector<Case>{{{}, 100, 300},
                                           {{"--region_extension", "0"}, 0, 300},
                                           {{"--region_extension", "-50"}, -50, 300},
                                           {{"--region_extension", "150"}, 150, 300},
                                           {{"--max_region_size", "150"}, 100, 150}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Frame f = frame(dir, bam, c.args);
        // One shard: the whole contig.
        ASSERT_EQ(f.windows.size(), 1u);
        // The window is the same for all the margins tried, because a shard that already spans the
        // contig leaves nothing to extend into.
        EXPECT_EQ(f.windows[0], (std::vector<int>{0, kLength}));
        ASSERT_FALSE(f.regions.empty());
        bool site = false;
        for (const std::vector<int>& r : f.regions) {
            // Both printed ends are inclusive, hence the + 1 in the length.
            EXPECT_LE(r[1] - r[0] + 1, c.maxRegion);
            // Only the start is shifted by one to turn the printed 1-based inclusive region into a
            // 0-based half-open Interval; the end has the same value in both systems. Away from
            // the contig ends, a printed 901 to 1200 with margin 100 becomes 900 to 1200, is
            // extended to 800 to 1300 and is expected in print as 801 and 1300.
            const Interval x = E::extendRegion(Interval{"chr1", (Locus)(r[0] - 1), (Locus)r[1]}, c.margin, kLength);
            EXPECT_EQ(r[2], (int)x.start + 1);
            EXPECT_EQ(r[3], (int)x.end);
            // kSite is 0-based, so its printed position is kSite + 1. One region containing it is
            // enough, and the others are still checked for size and bounds.
            site |= r[0] <= kSite + 1 && kSite + 1 <= r[1];
        }
        EXPECT_TRUE(site) << "the SNV's locus is in a region";
    }
}

// ---- assembly arithmetic

TEST(Kaltrin2Assembly, DownsamplingAndPruneFactor)
{
    struct Case {
        int32_t quality, length, k, depth;
        int64_t target;
        int32_t factor;
    };
    // The targets fit 4 x 10^(quality / 10) x length / (length - k): quality 30, length 100 and k
    // 25 give 4000 x 100 / 75, rounded to 5333. When depth exceeds the target, the factor fits
    // depth / target + 1 in integer division, so 1000 over 429 gives 3, and the exact multiple
    // 1000 over 40 gives 26 and not 25. Without down-sampling the factor is 1. Reads no longer
    // than k must be skipped before the formula, whose divisor would be zero or negative.
    for (const Case& c : std::vector<Case>{
             {20, 150, 10, 1000, 429, 3},   // round(400 x 150 / 140)
             {20, 150, 10, 429, 429, 1},    // Y >= D: no down-sampling
             {20, 150, 10, 430, 429, 2},
             {10, 81, 1, 1000, 40, 26},     // 40.5 rounds to even
             {10, 83, 3, 1000, 42, 24},     // 41.5 rounds to even
             {20, 10, 10, 1000, 0, 1},      // L <= k: skipped
             {20, 5, 10, 1000, 0, 1},
             {30, 100, 25, 100000, 5333, 19},
         }) {
        const MultiKmerInputs in = E::multiKmerDownsampling(c.quality, c.length, c.k, c.depth);
        EXPECT_EQ(in.targetDepth, c.target) << c.quality << " " << c.length << " " << c.k << " " << c.depth;
        EXPECT_EQ(in.factor, c.factor) << c.quality << " " << c.length << " " << c.k << " " << c.depth;
    }
    // The quality's low 7 bits pick the error rate.
    EXPECT_EQ(E::multiKmerDownsampling(148, 150, 10, 1000).targetDepth, 429);
    // (S + 3 sqrt(S)) x (R - k) / R, S = w x D'.
    EXPECT_EQ(E::multiKmerPruneFactor(0.01, 500, 150, 10), (int32_t)((5 + 3 * std::sqrt(5.0)) * 140 / 150));
    // A depth of 0 makes S and its square root 0, so nothing is pruned. The two cases below return
    // 0 as well: a read shorter than k would make R - k negative, and a length of 0 would be a
    // division by zero.
    EXPECT_EQ(E::multiKmerPruneFactor(0.01, 0, 150, 10), 0);
    EXPECT_EQ(E::multiKmerPruneFactor(0.01, 500, 8, 10), 0);   // R < k
    EXPECT_EQ(E::multiKmerPruneFactor(0.01, 500, 0, 10), 0);
}

// ---- runs

TEST(Kaltrin2Run, CallsWithSorAndAdfq)
{
    ScratchDir dir;
    Bam b;
    b.pile("t", 30, 12);
    b.pile("n", 30, 0);
    const std::string bam = b.write(dir.file("in.bam"));
    const StageRun r = runStage(dir, bam, kPair, {}, nullptr, "Kaltrin2");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    // The tumor-only run further down uses the same directory and writes to this same path, so
    // everything that concerns the paired run has to be read from it before that run starts.
    const std::string out = dir.file("out.vcf.gz");
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", out});
    EXPECT_EQ(view.status, 0);
    // bcftools warns on stderr about INFO or FORMAT keys that the header does not declare, so
    // empty stderr doubles as a check of the header.
    EXPECT_EQ(view.err, "") << "every key is declared";
    EXPECT_NE(view.out.find("##INFO=<ID=ADFQ,Number=A,Type=Float,Description=\"Allele depth fisher test phred score\">"),
              std::string::npos);
    EXPECT_NE(view.out.find("##INFO=<ID=SOR,"), std::string::npos);
    // The bracketed part of the format repeats for each sample, so the last column looks like
    // "30,0;18,12;", with REF and ALT depths per sample. The column order fixes the indexes used
    // below: f[3] is ADFQ, f[4] is SOR and f[5] holds the depths.
    const std::vector<std::string> records = splitLines(
        mustRun({"/usr/bin/bcftools", "query", "-f", "%POS\t%REF\t%ALT\t%INFO/ADFQ\t%INFO/SOR\t[%AD;]\n", out}));
    ASSERT_EQ(records.size(), 1u) << view.out;
    const std::vector<std::string> f = splitTabs(records[0]);
    EXPECT_EQ(f[0], std::to_string(kSite + 1));
    EXPECT_NE(f[4], ".");
    // ADFQ from the record's own allele depths (normal column first).
    int nRef = 0, nAlt = 0, tRef = 0, tAlt = 0;
    // sscanf returns the number of converted values, so anything but 4 means that the depths were
    // missing or not in two REF,ALT pairs.
    ASSERT_EQ(sscanf(f[5].c_str(), "%d,%d;%d,%d;", &nRef, &nAlt, &tRef, &tAlt), 4) << f[5];
    char want[32];
    // alleleDepthPValue takes the ALT depths first, tumor before normal, and then the REF depths
    // in the same order, which differs from the order they were scanned in. Printing with %f and
    // reading back gives the expected value the six decimals of a printed ADFQ.
    snprintf(want, sizeof want, "%f", -10 * std::log10(alleleDepthPValue(tAlt, nAlt, tRef, nRef)));
    EXPECT_NEAR(std::atof(f[3].c_str()), std::atof(want), 1e-4) << f[3];
    // rfind with position 0 can match only at the start of the string, so this is a prefix test:
    // the header and the callable row are required, while the count itself is left open.
    EXPECT_EQ(r.stats.rfind("statistic\tvalue\ncallable\t", 0), 0u);

    // Tumor-only: no ADFQ value.
    Bam tumor;
    tumor.pile("t", 30, 12);
    const StageRun t = runStage(dir, tumor.write(dir.file("t.bam"), {"TUMOR"}), kTumorOnly, {}, nullptr, "Kaltrin2");
    ASSERT_EQ(t.result.status, 0) << t.result.err;
    // bcftools prints a lone dot for a missing INFO value. The whole output is compared, so this
    // also requires exactly one record.
    EXPECT_EQ(mustRun({"/usr/bin/bcftools", "query", "-f", "%INFO/ADFQ\n", out}), ".\n");

    // The trace-based assembly is refused before the walk.
    const StageRun m = runStage(dir, bam, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--assemble_mode",
                                           "24"},
                                {}, nullptr, "Kaltrin2");
    // The refusal has to come as a normal error exit with a message, not as a crash, so both the
    // status and the text are checked.
    EXPECT_EQ(m.result.status, 1);
    EXPECT_NE(m.result.err.find("Kaltrin2: MultiKmerAssembler::runLocalAssemblyByTrace not valid now!"),
              std::string::npos)
        << m.result.err;
}

TEST(Kaltrin2Run, GermlineAfListLengths)
{
    ScratchDir dir;
    Bam b;
    b.pile("t", 30, 12);
    b.pile("n", 30, 0);
    const std::string bam = b.write(dir.file("in.bam"));
    const std::string ref = reference().substr(kSite, 1);
    // Each call rewrites g.vcf with a single record at the SNV's position and runs the stage on
    // it. The ALT and AF lists are pasted in as comma-separated text, which lets a case give them
    // different lengths.
    auto run = [&](const std::string& alts, const std::string& afs) {
        const std::string germline =
            writeVcf(dir, "g.vcf", {"chr1\t" + std::to_string(kSite + 1) + "\t.\t" + ref + "\t" + alts +
                                    "\t.\tPASS\tAF=" + afs});
        std::vector<std::string> args = kPair;
        args.insert(args.end(), {"--germline_vcf", germline});
        return runStage(dir, bam, args, {}, nullptr, "Kaltrin2").result;
    };
    const std::string alt(1, altBase(kSite));
    EXPECT_EQ(run(alt, "0.001").status, 0);
    // Extra AF values are ignored; fewer than the ALTs stop the run.
    const CommandResult longer = run(alt, "0.001,0.5");
    EXPECT_EQ(longer.status, 0) << longer.err;
    // The symbolic <DEL> raises the ALT count to two without needing a second base, while AF still
    // has one value. This is the mismatch that stops the run, with the message checked below.
    const CommandResult shorter = run(alt + ",<DEL>", "0.001");
    EXPECT_EQ(shorter.status, 1);
    EXPECT_NE(shorter.err.find("the size of AF doesn't match that of ALT"), std::string::npos) << shorter.err;
}

TEST(Kaltrin2Stats, MergeSumsTheParts)
{
    ScratchDir dir;
    // The two paths are the output files of separate partial runs, each with its ".stats" file
    // beside it; the merge finds those by name, as the failure case below shows.
    const std::vector<std::string> parts = writePartialRuns(dir);
    const std::string out = dir.file("merged.vcf.gz");
    const CommandResult r = runCommand({DRIVER_PATH, "--algo", "Kaltrin2", "--merge", out, parts[0], parts[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected count is the total over both parts, so a merge that copied only one part's
    // statistics would fail here. The record count below checks the variants in the same way.
    EXPECT_EQ(readFile(out + ".stats"), "statistic\tvalue\ncallable\t3345\n");
    EXPECT_EQ(splitLines(mustRun({"/usr/bin/bcftools", "view", "-H", out})).size(), 2u);
    // Removed only after the successful merge, which needs it. The second merge must then fail and
    // name the missing path, instead of writing a total that silently lacks one part.
    unlink((parts[1] + ".stats").c_str());
    const CommandResult missing = runCommand({DRIVER_PATH, "--algo", "Kaltrin2", "--merge", out, parts[0], parts[1]});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Kaltrin2: cannot open file " + parts[1] + ".stats"), std::string::npos) << missing.err;
}

// ---- the strand-artifact keys through a stage that enables them

TEST(Kaltrin2StrandArtifactStage, ForwardOnlyAltReads)
{
    ScratchDir dir;
    // Builds a BAM, runs the stage and returns POS, SA_POST_PROB and SA_MAP_AF of the tumor
    // sample, or an empty list when there is no record. The checks inside are EXPECTs because a
    // lambda that returns a value cannot use gtest's ASSERTs, so the callers check the size before
    // indexing.
    auto posterior = [&](bool forwardOnly) {
        Bam b;
        // 40 tumor reads over the site, alternating strands; 12 carry the ALT,
        // all forward when forwardOnly, else on both strands.
        for (int i = 0; i < 40; ++i) {
            // Both variants have 12 ALT reads out of 40, so only the strand split differs. With
            // forwardOnly these are the even i below 24, which all get flag 0; otherwise they are
            // i = 0 to 11, six on each strand.
            const bool alt = forwardOnly ? (i % 2 == 0 && i < 24) : i < 12;
            Sam& r = b.add("t", kSite - 10 - i % 40, 60, alt ? std::vector<int>{kSite} : std::vector<int>{});
            // 16 is the SAM flag bit for a read aligned to the reverse strand.
            r.flag = i % 2 ? 16 : 0;
        }
        b.pile("n", 30, 0);
        const StageRun run = runStage(dir, b.write(dir.file("sa.bam")), kPair, {}, nullptr,
                                      "_TNhaplotyper2StrandArtifact");
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        const std::string out = dir.file("out.vcf.gz");
        const CommandResult view = runCommand({"/usr/bin/bcftools", "view", out});
        EXPECT_EQ(view.err, "");
        // The tab inside the brackets precedes each sample value, so with TUMOR as the only sample
        // the line splits into exactly three fields.
        const std::vector<std::string> lines = splitLines(mustRun(
            {"/usr/bin/bcftools", "query", "-s", "TUMOR", "-f", "%POS[\t%SA_POST_PROB\t%SA_MAP_AF]\n", out}));
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::vector<std::string>{} : splitTabs(lines[0]);
    };
    const std::vector<std::string> forward = posterior(true);
    ASSERT_EQ(forward.size(), 3u);
    const std::vector<std::string> p = splitByChar(forward[1], ',');
    ASSERT_EQ(p.size(), 3u);
    // The first of the three posteriors belongs to a forward-strand artifact, the second to a
    // reverse-strand one and the third to no artifact.
    EXPECT_GT(std::atof(p[0].c_str()), 0.9) << forward[1];
    // The reverse strand has no ALT read: the first MAP fraction stays 0.
    EXPECT_EQ(std::atof(splitByChar(forward[2], ',')[0].c_str()), 0.0) << forward[2];
    const std::vector<std::string> both = posterior(false);
    ASSERT_EQ(both.size(), 3u);
    // The three posteriors sum to 1, so more than 0.5 for the third means that no artifact is
    // likelier than both artifact states together.
    EXPECT_GT(std::atof(splitByChar(both[1], ',')[2].c_str()), 0.5) << both[1];
}

} // namespace
