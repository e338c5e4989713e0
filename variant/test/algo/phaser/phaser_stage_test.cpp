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

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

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
        delete in;
        in = nullptr;
    }

    // The message of constructing the stage over args (the algo name first
    // is added), with or without the reference and the reads.
    static std::string construct(std::vector<std::string> args, bool withRef = true, bool withReads = true)
    {
        FAHandle fa(in->dir.file("ref.fa").c_str());
        OpenedBams bams({in->dir.file("in.bam")});
        ReadCache cache(bams.handles, {});
        AlgoContext ctx;
        ctx.reference = withRef ? &fa : nullptr;
        ctx.reads = withReads ? &cache : nullptr;
        args.insert(args.begin(), "VariantPhaser");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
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
    std::ofstream(in->dir.file("short.vcf")) << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=999>\n"
                                             << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
                                             << rec("c1", 101, "A", "G", "PASS", "GT", "0/1");
    mustRun({"/usr/bin/bgzip", "-f", in->dir.file("short.vcf")});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", in->dir.file("short.vcf.gz")});
    const std::string shortContig = in->dir.file("short.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        bool withRef, withReads;
        std::string message;
    };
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
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    Stage s(*in, vcf, {"--out_bed", sub + "/b.bed", in->dir.file("o1.vcf")});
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
    EXPECT_EQ(p.var_type, 2);
    EXPECT_EQ(p.read_flag_mask,
              parseReadFlagMask(parseReadFlagMask(0x360704, "drop=0x10", 0x360204), "drop=0x20", 0x360204));
    EXPECT_DOUBLE_EQ(p.call_conf, 12.5);
    EXPECT_EQ(p.max_depth, 40);
    EXPECT_TRUE(p.trust_input_gt);
    EXPECT_TRUE(p.output_bed_tag);
    EXPECT_EQ(p.min_region_link, 2);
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
    const Case cases[] = {{"a,b#3", 3}, {"x", 1}, {"chr1:1-100", 1}, {nullptr, 0}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("dbgloc", c.value, 1);
        else
            unsetenv("dbgloc");
        Stage s(*in, vcf, {in->dir.file("o4.vcf")});
        EXPECT_EQ(s.stage->param.debug, c.level) << (c.value ? c.value : "unset");
    }
    unsetenv("dbgloc");
}

TEST_F(PhaserStage, HeadersOfBothOutputs)
{
    const std::string out = in->dir.file("h.vcf"), ext = in->dir.file("h.ext.vcf");
    {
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
    EXPECT_NE(main.find("Date=\"2"), std::string::npos);

    std::vector<std::string> meta;
    for (const std::string& l : splitLines(readFile(ext)))
        if (l.rfind("##", 0) == 0 && l.rfind("##fileformat", 0) != 0)
            meta.push_back(l);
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

} // namespace
