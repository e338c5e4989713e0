// The VariantPhaser stage: construction errors, options, "dbgloc" and the
// headers of both VCF outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

#include "algo/phaser/phaser_support.h"
#include "readdata/filters/ReadFlagFilter.h"

using namespace phasertest;

namespace {

// Only exceptions derived from std::exception are turned into text; anything else thrown passes
// through to the test framework. An empty result means f returned normally, which the tests use as
// their sign of success.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Each search resumes one character after the last hit rather than past it, so overlapping hits
// count: "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The tests share one set of input files, built once for the suite, so each test writes outputs
// under names of its own in the same directory. Stages are built per test, either through
// construct(), which returns only the error text, or as a Stage object whose parameters and steps
// can be examined.
class PhaserStage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        in = new Inputs();
        in->bam();
        vcf = in->vcf(rec("c1", 101, "A", "G", "PASS", "GT", "0/1"));
    }
    static void TearDownTestSuite()
    {
        // The pointer is reset after the delete so that nothing is left dangling between this
        // suite and the end of the process.
        delete in;
        in = nullptr;
    }

    // The message of constructing the stage over args (the algo name first
    // is added), with or without the reference and the reads.
    static std::string construct(std::vector<std::string> args, bool withRef = true, bool withReads = true)
    {
        // The reference, the BAM handles and the cache are locals declared ahead of the stage, and
        // the stage lives only inside the lambda below, so all of them outlive it.
        FAHandle fa(in->dir.file("ref.fa").c_str());
        OpenedBams bams({in->dir.file("in.bam")});
        ReadCache cache(bams.handles, {});
        AlgoContext ctx;
        // A null pointer in the context is how an absent input is presented to the constructor;
        // the files are opened in either case.
        ctx.reference = withRef ? &fa : nullptr;
        ctx.reads = withReads ? &cache : nullptr;
        // The name has to go in before the pointers are taken: argv points into the strings held
        // by args, and a later insertion would move them.
        args.insert(args.begin(), "VariantPhaser");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // The list ends with a null pointer as main's argv does; the count passed on is
        // args.size(), which leaves it out.
        argv.push_back(nullptr);
        return errorOf([&] { VariantPhaser stage(ctx, (int)args.size(), argv.data()); });
    }

    static Inputs* in;
    static std::string vcf;
};

Inputs* PhaserStage::in = nullptr;
std::string PhaserStage::vcf;

TEST_F(PhaserStage, ConstructionErrors)
{
    const std::string out = in->dir.file("out.vcf");
    const std::string twoSamples = in->vcf(rec("c1", 101, "A", "G", "PASS", "GT", "0/1\t0/1"), "S1\tS2", "two.vcf");
    const std::string noSample = in->vcf(rec("c1", 101, "A", "G", "PASS", "", ""), "", "none.vcf");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before bgzip reads it. Its header gives c1 a length of 999 against the 30000 of the
    // reference, and does not list c2.
    std::ofstream(in->dir.file("short.vcf")) << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=999>\n"
                                             << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
                                             << rec("c1", 101, "A", "G", "PASS", "GT", "0/1");
    // bgzip replaces short.vcf by short.vcf.gz, and tabix can index only the compressed form, so
    // the two commands must run in this order.
    mustRun({"/usr/bin/bgzip", "-f", in->dir.file("short.vcf")});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", in->dir.file("short.vcf.gz")});
    const std::string shortContig = in->dir.file("short.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        bool withRef, withReads;
        std::string message;
    };
    // Messages are matched as substrings. An option that ends the line without its value is
    // reported as unknown, and a ploidy of 3 is refused although it is a well-formed number.
    const std::vector<Case> cases = {
        {{"-v", vcf, "--max_region_vars", "5", out}, true, true, "VariantPhaser: unknown option"},
        {{"-v", vcf, out, "--ploidy"}, true, true, "VariantPhaser: unknown option"},
        {{"-v", vcf, "--var_type", "snv", out}, true, true, "VariantPhaser: unknown variant type snv"},
        {{"-v", vcf, "--ploidy", "0", out}, true, true, "VariantPhaser: invalid ploidy 0"},
        {{"-v", vcf, "--ploidy", "-2", out}, true, true, "VariantPhaser: invalid ploidy -2"},
        {{"-v", vcf, "--ploidy", "two", out}, true, true, "VariantPhaser: invalid ploidy two"},
        {{"-v", vcf, "--ploidy", "3", out}, true, true, "VariantPhaser: invalid ploidy 3"},
        {{"-v", vcf, "--call_conf", "x", out}, true, true, "VariantPhaser: invalid call_conf x"},
        {{"-v", vcf, "--max_depth", "30x", out}, true, true, "VariantPhaser: invalid max_depth 30x"},
        {{"-v", vcf}, true, true, "VariantPhaser: missing output file"},
        {{"-v", vcf, out, out + "2"}, true, true, "VariantPhaser: extra argument after output"},
        {{out}, true, true, "VariantPhaser: missing input file"},
        {{"-v", vcf, out}, false, true, "VariantPhaser: Missing reference"},
        {{"-v", vcf, out}, false, false, "VariantPhaser: Missing reference and bam input"},
        {{"-v", vcf, out}, true, false, "VariantPhaser: Missing bam input"},
        {{"-v", shortContig, out}, true, true,
         "VariantPhaser: contigs in vcf " + shortContig + " are not compatible with the reference"},
        {{"-v", twoSamples, out}, true, true, "VariantPhaser: only support single sample in vcf "},
        {{"-v", noSample, out}, true, true, "VariantPhaser: only support single sample in vcf "},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        const std::string message = construct(c.args, c.withRef, c.withReads);
        // "Missing reference" is also the beginning of "Missing reference and bam input", so the
        // substring match alone could not tell the two apart; this case also demands that the
        // longer message is absent.
        if (c.message == "VariantPhaser: Missing reference") {
            EXPECT_EQ(message.find("Missing reference and"), std::string::npos) << joined;
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << joined << "\n  got: " << message;
    }
    EXPECT_EQ(construct({"-v", vcf, "--ploidy", "2", "--call_conf", "12.5", out}), "");
    EXPECT_EQ(construct({"--vcf", vcf, out}), "");
}

TEST_F(PhaserStage, UnopenableBedFailsInInit)
{
    const std::string sub = in->dir.file("gone");
    // The directory has to exist while the stage is constructed and be gone before init(), which
    // places the failure in init().
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    Stage s(*in, vcf, {"--out_bed", sub + "/b.bed", in->dir.file("o1.vcf")});
    // rmdir removes only an empty directory, so this also shows that construction left no bed file
    // there.
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    const std::string message = errorOf([&] { s.stage->init(); });
    EXPECT_NE(message.find("VariantPhaser: fail to open out_bed file " + sub + "/b.bed"), std::string::npos)
        << message;
}

TEST_F(PhaserStage, OptionValues)
{
    Stage s(*in, vcf,
            {"--var_type", "InDeL", "--read_flag_mask", "drop=0x10", "--read_flag_mask", "drop=0x20", "--call_conf",
             "12.5", "--max_depth", "40", "--trust_input_gt", "3", "--output_bed_tag", "1", "--min_region_link", "2",
             in->dir.file("o2.vcf")});
    const VariantPhaser::Param& p = s.stage->param;
    // The mixed-case spelling is deliberate input: variant type names match regardless of case.
    EXPECT_EQ(p.var_type, 2);
    // A repeated mask option builds on the previous result instead of replacing it, so the
    // expected value feeds the first parse into the second.
    EXPECT_EQ(p.read_flag_mask,
              parseReadFlagMask(parseReadFlagMask(0x360704, "drop=0x10", 0x360204), "drop=0x20", 0x360204));
    EXPECT_DOUBLE_EQ(p.call_conf, 12.5);
    EXPECT_EQ(p.max_depth, 40);
    EXPECT_TRUE(p.trust_input_gt);
    EXPECT_TRUE(p.output_bed_tag);
    EXPECT_EQ(p.min_region_link, 2);
    // This value and the next were not set on the command line above, so they are the defaults.
    EXPECT_EQ(p.max_region_vars, 50000000);
    EXPECT_EQ(p.process_lag, 10000u);
    for (auto [text, type] : {std::pair{"snp", 1}, {"Both", 3}, {"ALL", 3}}) {
        Stage t(*in, vcf, {"--var_type", text, in->dir.file("o3.vcf")});
        EXPECT_EQ(t.stage->param.var_type, type) << text;
    }
}

TEST_F(PhaserStage, DebugLevelFromDbgloc)
{
    struct Case {
        const char* value;  // null: unset
        int level;
    };
    // The number after '#' is the level; a value without '#' means level 1, and an unset variable
    // means 0.
    const Case cases[] = {{"a,b#3", 3}, {"x", 1}, {"chr1:1-100", 1}, {nullptr, 0}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("dbgloc", c.value, 1);
        else
            unsetenv("dbgloc");
        // The variable is read during construction, so it must be set before this line, and each
        // case needs a new stage.
        Stage s(*in, vcf, {in->dir.file("o4.vcf")});
        EXPECT_EQ(s.stage->param.debug, c.level) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left behind would reach stages
    // built by later tests.
    unsetenv("dbgloc");
}

TEST_F(PhaserStage, HeadersOfBothOutputs)
{
    const std::string out = in->dir.file("h.vcf"), ext = in->dir.file("h.ext.vcf");
    {
        // The inner scope destroys the stage before the files are read back. No region is run
        // between init() and done(), so the outputs hold headers alone.
        Stage s(*in, vcf, {"--out_ext", ext, out});
        s.stage->init();
        s.stage->done();
    }
    const std::string main = readFile(out);
    EXPECT_EQ(count(main, "##FORMAT=<ID=PS,"), 1u);
    EXPECT_NE(main.find("##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set identifier\">"),
              std::string::npos);
    EXPECT_EQ(count(main, "##MirovaneCommandLine.VariantPhaser=<ID=VariantPhaser,"), 1u);
    EXPECT_NE(main.find("##FORMAT=<ID=AD,"), std::string::npos);
    // Only the first digit of the year is matched, since the rest of the date changes from run to
    // run.
    EXPECT_NE(main.find("Date=\"2"), std::string::npos);

    std::vector<std::string> meta;
    for (const std::string& l : splitLines(readFile(ext)))
        if (l.rfind("##", 0) == 0 && l.rfind("##fileformat", 0) != 0)
            meta.push_back(l);
    // The comparison is exact, so an extra, missing or reordered header line in the second output
    // fails here.
    EXPECT_EQ(meta, (std::vector<std::string>{
                        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
                        "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set identifier\">",
                        "##contig=<ID=c1,length=30000>",
                        "##contig=<ID=c2,length=30000>",
                    }));
    EXPECT_NE(readFile(ext).find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"), std::string::npos);
    // No record of the run's shards: nothing is written.
    EXPECT_TRUE(bodyLines(main).empty());
}

// The reads must be of the VCF's sample: a run whose read groups all carry
// other samples is refused before any output, naming the VCF's sample, the
// file and the samples the reads carry; a matching read group among others
// phases as usual.
TEST_F(PhaserStage, VcfSampleMustBeInTheReads)
{
    // Five hets 40 bases apart on c1, every read spanning all of them; half
    // the reads carry every ALT, so one block joins the five.
    const std::vector<long> sites = {1000, 1040, 1080, 1120, 1160};
    // The sample name serves as read group ID, as SM and as read name prefix, so names stay
    // distinct when two of these BAMs are given to one run.
    auto bamOf = [&](const std::string& sample) {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" + std::to_string(kContigLength) +
                          "\n@SQ\tSN:c2\tLN:" + std::to_string(kContigLength) + "\n@RG\tID:" + sample + "\tSM:" +
                          sample + "\n";
        int n = 0;
        // Starts 950 to 990 in steps of 2 give 21 positions and, with two reads at each, 42 reads.
        // The last start covers 990 to 1239, so even it spans the sites from 1000 to 1160.
        for (long start = 950; start <= 990; start += 2)
            for (int carrier = 0; carrier < 2; ++carrier) {
                std::string seq = in->ref.substr((size_t)start, 250);
                if (carrier)
                    for (long site : sites)
                        seq[(size_t)(site - start)] = in->ref[(size_t)site] == 'A' ? 'C' : 'A';
                sam += sample + "_" + std::to_string(++n) + "\t0\tc1\t" + std::to_string(start + 1) +
                       "\t60\t250M\t*\t0\t0\t" + seq + "\t" + std::string(250, 'I') + "\tRG:Z:" + sample + "\n";
            }
        const std::string path = in->dir.file("sample_" + sample + ".bam");
        samToIndexedBam(sam, path);
        return path;
    };
    // The ALT follows the same rule as the carrier reads in bamOf, C for a reference A and A
    // otherwise; the two must stay in step, or no read would support the variants.
    auto vcfOf = [&](const std::string& sample) {
        std::string body;
        for (long site : sites) {
            const std::string ref(1, in->ref[(size_t)site]);
            body += rec("c1", site + 1, ref, ref == "A" ? "C" : "A", "PASS", "GT", "0/1");
        }
        return in->vcf(body, sample, "sample_" + sample + ".vcf");
    };
    const std::string s1 = bamOf("S1"), s2 = bamOf("S2");
    struct Case {
        std::string vcfSample;
        std::vector<std::string> bams;
        std::string carried;  // the samples the refusal names; empty: the run phases
    };
    // Two samples in the reads are listed with a comma, and S2 is found although the first BAM
    // carries only S1.
    const std::vector<Case> cases = {
        {"OTHER", {s1}, "S1"},
        {"S3", {s1, s2}, "S1,S2"},
        {"S2", {s1, s2}, ""},
        {"S1", {s1}, ""},
    };
    for (const Case& c : cases) {
        const std::string vcf = vcfOf(c.vcfSample);
        const std::string out = in->dir.file("sample_out_" + c.vcfSample + ".vcf");
        std::vector<std::string> argv = {DRIVER_PATH, "-r", in->dir.file("ref.fa")};
        for (const std::string& b : c.bams)
            argv.insert(argv.end(), {"-i", b});
        argv.insert(argv.end(), {"--algo", "VariantPhaser", "-v", vcf, out});
        const CommandResult r = runCommand(argv);
        if (!c.carried.empty()) {
            EXPECT_EQ(r.status, 1) << c.vcfSample << "\n" << r.err;
            const std::string message = "VariantPhaser: sample " + c.vcfSample + " of vcf " + vcf +
                                        " is in no read group of the input reads, whose samples are " + c.carried;
            EXPECT_EQ(count(r.err, message), 1u) << c.vcfSample << "\n" << r.err;
            EXPECT_EQ(count(r.err, "Error: "), 1u) << c.vcfSample << "\n" << r.err;
            // The output name contains the VCF's sample, which differs in every case, so a file
            // found here could not come from another case.
            EXPECT_NE(access(out.c_str(), F_OK), 0) << c.vcfSample;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.vcfSample << "\n" << r.err;
        std::vector<std::string> gts;
        for (const std::string& line : splitLines(readFile(out)))
            if (!line.empty() && line[0] != '#') {
                const std::vector<std::string> f = splitTabs(line);
                // Nine fixed columns and one sample make ten; this has to hold before f[9] is
                // read. Its first three characters are the genotype, as in "1|0".
                ASSERT_EQ(f.size(), 10u) << line;
                gts.push_back(f[9].substr(0, 3));
            }
        ASSERT_EQ(gts.size(), sites.size()) << c.vcfSample;
        for (const std::string& gt : gts) {
            EXPECT_TRUE(gt == "0|1" || gt == "1|0") << c.vcfSample << " " << gt;
            // Either orientation is accepted, but it must be the same at all five sites, because
            // the ALTs sit together on the same reads.
            EXPECT_EQ(gt, gts.front()) << c.vcfSample;
        }
    }
}

} // namespace
