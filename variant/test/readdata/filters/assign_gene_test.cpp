// Gene labels from a GTF: the gene overlapped most (summed over its
// intervals, optionally per spliced block), position labels for ties, no
// gene and low mapping quality, loader errors, and a run of the real driver
// that gives the same tags with 1 and 8 threads.
#include "readdata/filters/AssignGene.h"
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/read_transform_test_util.h"
#include "readdata/reference/FAHandle.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace transformtest;

namespace {

// At 100 characters this name is longer than the 64 that gnOf passes to makeRead, so storing it as
// a tag needs more space than a short gene name does.
const std::string kLongName(100, 'L');

// 5,000 bases of chr1 and a GTF over them (1-based, inclusive ends).
std::string gtfText()
{
    // Positions go in exactly as a GTF file writes them, 1-based with the end included. Readers of
    // the test tables must convert: 1001 to 1100 here is the zero-based stretch [1000, 1100)
    // there.
    auto line = [](const char* type, int from, int to, const std::string& attributes) {
        return std::string("chr1\tsim\t") + type + "\t" + std::to_string(from) + "\t" + std::to_string(to) +
               "\t.\t+\t.\t" + attributes + "\n";
    };
    // The name sits behind gene_type, so the loader has to look attributes up by key and not by
    // their place in the list.
    auto gene = [](const std::string& id, const std::string& name) {
        return "gene_id \"" + id + "\"; gene_type \"protein_coding\"; gene_name \"" + name + "\";";
    };
    // The leading comment line has to be skipped by the loader, as every test that uses this GTF
    // expects it to load.
    std::string t = "#comment\n";
    t += line("gene", 1001, 1100, gene("a", "GA"));        // [1000, 1100)
    t += line("gene", 1101, 1300, gene("b", "GB"));        // [1100, 1300)
    // GC is [2900, 3100) and GD is [3100, 3400). They touch, so a spliced read starting in GC can
    // have its intron and second block in GD.
    t += line("gene", 2901, 3100, gene("c", "GC"));
    t += line("gene", 3101, 3400, gene("d", "GD"));
    t += line("gene", 2501, 2600, gene("g1", "G1"));
    t += line("gene", 2501, 2600, gene("g2", "G2"));       // same interval: the later line wins
    t += line("gene", 2701, 2800, "gene_id \"h\";");        // no gene_name
    t += line("gene", 3501, 3600, gene("l", kLongName));
    // These exons are built so that summing matters. A read over [100, 130) shares 10 bases with
    // each GE exon, 20 together, and 15 with GF at [115, 130). GF would win if only single
    // intervals were compared.
    t += line("exon", 101, 110, gene("e", "GE"));
    t += line("exon", 121, 400, gene("e", "GE"));
    t += line("exon", 116, 130, gene("f", "GF"));
    // This line covers the whole chromosome and would touch every read placed on it, so GT turning
    // up in a result means that lines of another type were loaded.
    t += line("transcript", 1, 5000, gene("t", "GT"));
    return t;
}

// Scratch directory holding an indexed reference and the GTF. The tests take paths from it, so it
// has to outlive the filters and handles that use them.
struct Fixture {
    Fixture()
    {
        ref = dir.file("ref.fa");
        std::string bases;
        for (int i = 0; i < 5000; ++i)
            bases += "ACGT"[(i * 7 + i / 3) % 4];
        {
            // The inner block closes the stream before samtools runs; otherwise the tail of the
            // sequence could still be in the buffer and missing from the index.
            std::ofstream fa(ref);
            fa << ">chr1\n";
            // A faidx index needs equal line lengths within a sequence, except for the last line.
            // 5,000 bases give 83 lines of 60 and one of 20.
            for (size_t i = 0; i < bases.size(); i += 60)
                fa << bases.substr(i, 60) << '\n';
        }
        mustRun({"/usr/bin/samtools", "faidx", ref});
        gtf = write("genes.gtf", gtfText());
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = dir.file(name);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when the path is returned. Writing to a name used before replaces the old text.
        std::ofstream(path) << text;
        return path;
    }
    ScratchDir dir;
    std::string ref;
    std::string gtf;
};

// The filter made from the options and initialised; the stderr of both steps.
struct Ready {
    Created made;
    bool ok = false;
    std::string err;
};

// Runs the two steps a filter needs before apply: creation, which parses the options, then init,
// which gets the reference. If creation fails, init is skipped, ok stays false and err holds the
// creation message, so callers see both kinds of failure the same way.
Ready ready(const std::string& options, FAHandle* reference)
{
    Ready r;
    r.made = create("AssignGeneReadTransform," + options);
    if (!r.made.filter) {
        r.err = r.made.err;
        return r;
    }
    // Each capture has to be ended by GetCapturedStderr before another can start, so nothing may
    // return between these lines.
    testing::internal::CaptureStderr();
    r.ok = r.made.filter->init(nullptr, reference, nullptr);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Labels one read and returns its GN text. The filter must hand back the same record it was given,
// which shows that it edits in place and does not drop reads, even those that get no gene.
std::string gnOf(ReadFilter& filter, const ReadSpec& spec, uint8_t mapq = 60)
{
    std::unique_ptr<BAMRead> read = makeRead(spec, 64);
    read->qual = mapq;
    Read* out = filter.apply(read.get());
    EXPECT_EQ(out, read.get());
    return tagOf(*read, "GN");
}

// Builds a read at a zero-based position with as many bases as the CIGAR consumes. 100M200N20M
// gives 120 bases, because the intron takes none from the read.
ReadSpec at(int32_t pos, const std::string& cigar, uint16_t flag = 0)
{
    ReadSpec s;
    s.pos = pos;
    s.cigar = cigar;
    // The vector behind data() is a temporary that lives until the end of the full expression, so
    // the pointer is still valid during the call.
    s.bases = std::string(variant::cigar_query_length(parseCigar(cigar).data(), (uint32_t)parseCigar(cigar).size()),
                          'A');
    s.flag = flag;
    return s;
}

}  // namespace

TEST(AssignGene, LabelsByLargestOverlap)
{
    Fixture f;
    FAHandle reference(f.ref.c_str());
    struct Case {
        std::string options;
        ReadSpec read;
        uint8_t mapq;
        std::string want;
    };
    const std::string gtf = "gtf=" + f.gtf;
    // A position label takes the middle of the read and rounds it down and up to multiples of
    // ref_interval, 1000 by default. A read over [1500, 1600) has its middle at 1549 and gives
    // 1000_2000, while a middle of exactly 2000 gives 2000 twice. For 100M200N20M at 2950 the
    // whole span shares 150 bases with GC and 170 with GD; split into blocks it is 100 against 20.
    // With split blocks the label at 4000 comes from the last block, [4910, 4920), and not the
    // first.
    const std::vector<Case> cases = {
        {gtf, at(1040, "100M"), 60, "GA"},                    // 60 bases of GA, 40 of GB
        {gtf, at(1040, "100M"), 59, "chr1_1000_2000"},        // below min_mapq: position label
        {gtf + ",min_mapq=50", at(1040, "100M"), 59, "GA"},
        {gtf, at(1050, "100M"), 60, "chr1_1000_2000"},        // a tie; mid 1099
        {gtf, at(1500, "100M"), 60, "chr1_1000_2000"},        // no gene; mid 1549
        {gtf, at(1950, "101M"), 60, "chr1_2000_2000"},        // mid exactly 2000
        {gtf + ",ref_interval=0", at(1500, "100M"), 60, "NA"},
        {gtf, at(1500, "100M", 0x4), 60, "(none)"},           // unmapped: untouched
        {gtf, at(2520, "50M"), 60, "G2"},
        {gtf, at(2720, "50M"), 60, ""},
        {gtf, at(3520, "50M"), 60, kLongName},                // beyond the reserved room
        // Spliced: the intron counts unless blocks are split.
        {gtf, at(2950, "100M200N20M"), 60, "GD"},
        {gtf + ",split_on_N=1", at(2950, "100M200N20M"), 60, "GC"},
        {gtf + ",ref_interval=100", at(4000, "10M900N10M"), 60, "chr1_4400_4500"},
        {gtf + ",ref_interval=100,split_on_N=1", at(4000, "10M900N10M"), 60, "chr1_4900_5000"},
        // Exons of one gene add up; a long exon is found from far.
        {gtf + ",type=exon", at(100, "30M"), 60, "GE"},
        {gtf + ",type=exon", at(350, "50M"), 60, "GE"},
        {gtf + ",type=exon", at(1040, "100M"), 60, "chr1_1000_2000"},
    };
    for (const Case& c : cases) {
        Ready r = ready(c.options, &reference);
        // A failed creation leaves no filter to dereference below, so the test has to stop here.
        ASSERT_TRUE(r.ok) << c.options << "\n" << r.err;
        EXPECT_EQ(gnOf(*r.made.filter, c.read, c.mapq), c.want) << c.options << " at " << c.read.pos;
    }
}

TEST(AssignGene, ExistingTagReplacedAndClonesShareGenes)
{
    Fixture f;
    FAHandle reference(f.ref.c_str());
    Ready r = ready("gtf=" + f.gtf, &reference);
    ASSERT_TRUE(r.ok) << r.err;
    ReadSpec spec = at(1040, "100M");
    // XX follows GN in the record, so replacing the old text with one of another length must move
    // it without damage.
    spec.aux.text("GN", "old").integer("XX", 7);
    std::unique_ptr<BAMRead> read = makeRead(spec, 64);
    read->qual = 60;
    // The clone is taken after init and used without an init of its own, so it must already have
    // the genes.
    std::unique_ptr<ReadFilter> clone(r.made.filter->clone(&reference));
    ASSERT_EQ(clone->apply(read.get()), read.get());
    EXPECT_EQ(tagOf(*read, "GN"), "GA");
    EXPECT_EQ(variant::bam1_aux_to_int(variant::bam1_aux_find(&read->bam, "XX")), 7);
    EXPECT_EQ(basesOf(*read), spec.bases);
    // A clone going away leaves the shared gene records in place.
    clone.reset();
    EXPECT_EQ(gnOf(*r.made.filter, at(3520, "50M")), kLongName);
}

TEST(AssignGene, OptionAndLoaderErrors)
{
    Fixture f;
    FAHandle reference(f.ref.c_str());
    const std::string good = "chr1\ts\tgene\t1\t10\t.\t+\t.\tgene_id \"x\"; gene_name \"X\";\n";
    struct Case {
        std::string gtf;   // file text; "(missing)" for no file
        std::string want;  // stderr must contain this; empty: loads
    };
    // Bad columns or attribute syntax give "Unknown line", while a missing gene_id or a bad
    // position gives "Incorrect line". A chrZ line fails only if its type is the wanted one: the
    // exon on chrZ is skipped before its chromosome matters. The largest accepted end is
    // 4294967295, the top of 32 bits, even though chr1 has 5,000 bases; one more is refused.
    const std::vector<Case> cases = {
        {good, ""},
        {"chr1\ts\tgene\t1\t10\t.\t+\t.\tgene_id \"x\";", ""},   // no trailing newline
        {"chr1\ts\tgene\t1\t10\t.\t+\tgene_id \"x\";\n", "Unknown line in "},
        {good + "\n", "Unknown line in "},
        {"chr1\ts\tgene\t1\t10\t.\t+\t.\tgene_id \"x\"; \n", "Unknown line in "},
        {"chr1\ts\tgene\t1\t10\t.\t+\t.\tgene_id\n", "Unknown line in "},
        {"chrZ\ts\tgene\t1\t10\t.\t+\t.\tgene_id \"x\";\n", "is not consistent with reference " + f.ref},
        {"chrZ\ts\texon\t1\t10\t.\t+\t.\tgene_id \"x\";\n" + good, ""},
        {"chr1\ts\tgene\t1\t10\t.\t+\t.\tgene_name \"X\";\n", "Incorrect line in "},
        // Positions are whole 1-based numbers: 0 or no number would wrap the start.
        {"chr1\ts\tgene\tx\t10\t.\t+\t.\tgene_id \"x\";\n", "Incorrect line in "},
        {"chr1\ts\tgene\t1\t10x\t.\t+\t.\tgene_id \"x\";\n", "Incorrect line in "},
        {"chr1\ts\tgene\t0\t10\t.\t+\t.\tgene_id \"x\";\n", "Incorrect line in "},
        {"chr1\ts\tgene\t1\t4294967296\t.\t+\t.\tgene_id \"x\";\n", "Incorrect line in "},
        {"chr1\ts\tgene\t1\t4294967295\t.\t+\t.\tgene_id \"x\";\n", ""},
        {"(missing)", "Failed to open file "},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same case.gtf, so a filter must be loaded before the next case
        // is written.
        std::string path = c.gtf == "(missing)" ? f.dir.file("absent.gtf") : f.write("case.gtf", c.gtf);
        Ready r = ready("gtf=" + path, &reference);
        EXPECT_EQ(r.ok, c.want.empty()) << c.gtf << "\n" << r.err;
        if (!c.want.empty()) {
            EXPECT_NE(r.err.find(c.want), std::string::npos) << c.gtf << "\n" << r.err;
        }
    }
    // Option errors appear at creation, without init or a reference. The whole message is
    // compared, including its newline.
    EXPECT_EQ(create("AssignGeneReadTransform").err, "AssignGeneReadTransform: requires gtf\n");
    EXPECT_EQ(create("AssignGeneReadTransform,gtf=" + f.gtf + ",min_mapq=high").err,
              "AssignGeneReadTransform: Invalid min_mapq value high\n");
    EXPECT_EQ(create("AssignGeneReadTransform,gtf=" + f.gtf + ",ref_interval=-").err,
              "AssignGeneReadTransform: Invalid ref_interval value -\n");
    EXPECT_EQ(create("AssignGeneReadTransform,gtf=" + f.gtf + ",debug=9999999999").err,
              "AssignGeneReadTransform: debug val 9999999999 is out of range [-2147483648, 2147483647]\n");
    EXPECT_EQ(create("AssignGeneReadTransform,type=exon").err, "AssignGeneReadTransform: requires gtf\n");
    // The reference is checked only in init, so the filter is created first and then refuses to
    // start.
    Ready noReference = ready("gtf=" + f.gtf, nullptr);
    EXPECT_FALSE(noReference.ok);
    EXPECT_EQ(noReference.err, "AssignGeneReadTransform: requires reference\n");
}

TEST(AssignGene, DriverTagsSameForAnyThreadCount)
{
    Fixture genes;
    std::string bases;
    for (int i = 0; i < 5000; ++i)
        bases += "ACGT"[(i * 7 + i / 3) % 4];
    std::vector<std::string> records;
    const std::string seq(100, 'A'), qual(100, 'I');
    // Reads start every 100 bases from 900 to 4800, so the last ends at 4900, inside the sequence.
    // Every third one, starting with r0, has mapping quality 20 and must get a position label.
    for (int i = 0; i < 40; ++i) {
        const int pos = 900 + i * 100;
        records.push_back("r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t" +
                          (i % 3 ? "60" : "20") + "\t100M\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g1");
    }
    // The unmapped record goes last, where coordinate order puts it, and is found again below with
    // back().
    records.push_back("u\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g1");
    BamFixture f(bases, records);
    const std::string filter = "AssignGeneReadTransform,gtf=" + genes.gtf;
    std::vector<std::string> one =
        runReadWriter(f, {"-t", "1", "--read_filter", filter}, f.dir.file("one.bam"));
    std::vector<std::string> eight =
        runReadWriter(f, {"-t", "8", "--read_filter", filter}, f.dir.file("eight.bam"));
    ASSERT_EQ(one.size(), records.size());
    // Comparing the vectors checks the order of the records as well as their tags.
    EXPECT_EQ(one, eight);
    EXPECT_EQ(samTag(one[1], "GN"), "GA");               // r1 at 1000, mapq 60
    EXPECT_EQ(samTag(one[0], "GN"), "chr1_0_1000");      // r0 at 900, mapq 20; mid 949
    EXPECT_EQ(samTag(one.back(), "GN"), "(none)");        // unmapped
}

// A GTF position or an option value without a number stops the run with the
// file or the option named, instead of labelling reads from a wrapped interval.
TEST(AssignGene, DriverRefusesPositionsAndOptionsWithoutNumbers)
{
    Fixture genes;
    std::string bases;
    for (int i = 0; i < 5000; ++i)
        bases += "ACGT"[(i * 7 + i / 3) % 4];
    const std::string seq(100, 'A'), qual(100, 'I');
    BamFixture f(bases, {"r0\t0\tchr1\t1001\t60\t100M\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g1"});
    // Only the start is not a number; the rest of the line is well formed, so the position alone
    // causes the refusal.
    const std::string bad = genes.write("bad.gtf", "chr1\ts\tgene\tone\t1100\t.\t+\t.\tgene_id \"a\"; gene_name \"GA\";\n");
    struct Case {
        std::string filter;
        std::string want;
    } cases[] = {
        {"AssignGeneReadTransform,gtf=" + bad, "Incorrect line in " + bad},
        {"AssignGeneReadTransform,gtf=" + genes.gtf + ",min_mapq=high", "Invalid min_mapq value high"},
    };
    for (const Case& c : cases) {
        CommandResult r;
        // A refused run must give no records, and its status and stderr arrive in r. Requiring
        // status 1 keeps other ways of failing from passing as a refusal.
        EXPECT_TRUE(runReadWriter(f, {"--read_filter", c.filter}, f.dir.file("out.bam"), &r).empty()) << c.filter;
        EXPECT_EQ(r.status, 1) << c.filter << "\n" << r.err;
        EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    }
}
