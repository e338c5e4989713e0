// Joint genotyping end to end on hand-made gVCFs with known answers: the
// merge of REFs and ALTs, spanning deletions, trimming, the ALT limit,
// per-sample values over the merged alleles, the emit modes, model-assisted
// inputs and the GTFixer, the ways of naming inputs, and the input errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/VcfText.h"

namespace {

// Length of the one reference contig, also written into the contig line that header() makes.
// dbsnp() and the plain VCF of the bad-input test spell out 400 by hand, so a new length must be
// changed there too, and records meant to be valid must end at or before it.
const int kRefLength = 400;

// Repeats a 16-base unit up to the reference length; 400 is 25 whole units, so the final cut
// removes nothing. The base at position p is unit index (p - 1) % 16: position 101 gives 100 % 16
// = 4, a T. The records of the streaming test are written to agree with this sequence, so changing
// the unit means rewriting them.
std::string refBases()
{
    std::string s;
    const char* unit = "ACGTTGCAAGTCCTAG";
    while ((int)s.size() < kRefLength)
        s += unit;
    return s.substr(0, kRefLength);
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Description of one gVCF, turned into text by header() and line(). The defaults give one sample S
// on chr1; tests that combine inputs give the later ones other sample names, since duplicate names
// are refused unless renaming is asked for.
struct Gvcf {
    std::vector<std::string> samples = {"S"};
    std::vector<std::string> records; // data lines without CHROM
    // Keyed by the text of the POS column, so an ID given here goes on every record of this input
    // at that position.
    std::map<std::string, std::string> ids; // POS -> ID (else ".")
    // Adds the ML FORMAT line and the model ID line to the header. The ML values themselves must
    // be written in the records.
    bool ml = false;
    std::string contig = "chr1";
};

// Builds a header matching the record columns that line() writes: the contig name comes from the
// same Gvcf, and the sample names follow FORMAT in the order in which the sample columns must
// appear in each record.
std::string header(const Gvcf& g)
{
    std::string h = "##fileformat=VCFv4.2\n"
                    "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele\">\n"
                    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
                    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
                    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth\">\n"
                    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
                    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
                    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
                    "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"Minimum DP in the block\">\n"
                    "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled likelihoods\">\n"
                    "##FORMAT=<ID=SAC,Number=.,Type=Integer,Description=\"Strand allele counts\">\n"
                    "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n";
    if (g.ml)
        h += "##FORMAT=<ID=ML,Number=G,Type=Float,Description=\"Model genotype probabilities\">\n"
             "##MirovaneModelID=model-1\n";
    h += "##contig=<ID=" + g.contig + ",length=" + std::to_string(kRefLength) + ">\n";
    h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& s : g.samples)
        h += "\t" + s;
    return h + "\n";
}

// One data line from space-separated columns POS REF ALT INFO FORMAT SAMPLE...
std::string line(const Gvcf& g, const std::string& cols)
{
    // Splits on single spaces, so no column may contain a space and two spaces in a row make an
    // empty column. At least four columns are needed, because f[0] to f[3] are read without a
    // check.
    std::vector<std::string> f;
    size_t at = 0;
    // The bound is inclusive so that the last column is taken too: at its end sp becomes
    // cols.size(), at becomes one more, and the loop stops.
    while (at <= cols.size()) {
        size_t sp = cols.find(' ', at);
        if (sp == std::string::npos)
            sp = cols.size();
        f.push_back(cols.substr(at, sp - at));
        at = sp + 1;
    }
    auto id = g.ids.find(f[0]);
    // QUAL and FILTER are written as missing. The fourth column, INFO, may be the last one: the
    // line then has eight columns and no FORMAT, which the bad-input test uses on purpose.
    std::string out = g.contig + "\t" + f[0] + "\t" + (id == g.ids.end() ? "." : id->second) + "\t" + f[1] + "\t" +
                      f[2] + "\t.\t.\t" + f[3];
    for (size_t i = 4; i < f.size(); ++i)
        out += "\t" + f[i];
    return out + "\n";
}

// Each test gets its own scratch directory and an indexed reference. The helpers build on each
// other: input() writes a gVCF and returns its path, run() passes such paths to the driver, and
// records() runs and parses the result.
class GVCFtyperFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ref = dir.file("ref.fa");
        writeFile(ref, ">chr1\n" + refBases() + "\n");
        // The driver is given this FASTA with its .fai index beside it. A fatal failure here makes
        // gtest skip the test body, so a missing samtools shows up as a setup failure rather than
        // as wrong genotypes.
        ASSERT_EQ(runCommand({"/usr/bin/samtools", "faidx", ref}).status, 0);
    }

    // Writes, compresses and indexes one input; its path.
    std::string input(const std::string& name, const Gvcf& g)
    {
        std::string text = header(g);
        for (const std::string& r : g.records)
            text += line(g, r);
        std::string plain = dir.file(name + ".g.vcf");
        writeFile(plain, text);
        // bgzip replaces the plain file by name.g.vcf.gz, and tabix needs that compressed form,
        // hence the order. With -f, a repeated name overwrites the earlier input. These are EXPECT
        // checks because ASSERT can only be used in functions returning void.
        EXPECT_EQ(runCommand({"/usr/bin/bgzip", "-f", plain}).status, 0);
        EXPECT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"}).status, 0);
        return plain + ".gz";
    }

    CommandResult run(const std::vector<std::string>& inputs, const std::vector<std::string>& options,
                      const std::string& out = "out.vcf")
    {
        // The order of the arguments matters: the algorithm's options follow --algo, then the
        // output path, then the inputs. Driver options such as -t or --interval go before --algo
        // and cannot be passed through here, so tests that need them build their own argument
        // list.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref, "--algo", "GVCFtyper"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(dir.file(out));
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        return runCommand(argv);
    }

    // A compressed, indexed dbSNP file of the given data lines; its path.
    std::string dbsnp(const std::string& lines)
    {
        // The file name is fixed, so a second call within one test replaces the first database.
        // The lines given must already be tab-separated, sorted and ended by newlines.
        const std::string db = dir.file("db.vcf");
        writeFile(db, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=400>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + lines);
        EXPECT_EQ(runCommand({"/usr/bin/bgzip", "-f", db}).status, 0);
        EXPECT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", db + ".gz"}).status, 0);
        return db + ".gz";
    }

    // The data lines by 1-based position, split into columns.
    std::map<int, std::vector<std::string>> records(const std::vector<std::string>& inputs,
                                                    const std::vector<std::string>& options)
    {
        // Writes to the default out.vcf, which the next run in the same test overwrites. A test
        // that wants the raw text or header of this run has to read the file before running again.
        CommandResult r = run(inputs, options);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<int, std::vector<std::string>> out;
        for (const std::string& l : splitLines(dataLines(vcfText(dir.file("out.vcf")))))
            if (!l.empty()) {
                std::vector<std::string> f = splitTabs(l);
                // Keyed by position, so of two lines at the same POS the later one is kept, and
                // size() counts distinct positions rather than lines.
                out[std::stoi(f[1])] = f;
            }
        return out;
    }

    // Holds the reference, inputs and outputs of one test; file() turns a plain name into a path
    // used by both the helpers and the driver.
    ScratchDir dir;
    std::string ref;
};

// The value of key in a sample column (index among the samples), or "-".
std::string value(const std::vector<std::string>& rec, size_t sample, const std::string& key)
{
    // Pairs the FORMAT column (index 8) with a sample column (index 9 + sample). The sample index
    // counts over the merged output, so the samples of the second input come after those of the
    // first.
    std::vector<std::string> keys, vals;
    auto split = [](const std::string& s, std::vector<std::string>& out) {
        size_t at = 0;
        while (at <= s.size()) {
            size_t c = s.find(':', at);
            if (c == std::string::npos)
                c = s.size();
            out.push_back(s.substr(at, c - at));
            at = c + 1;
        }
    };
    split(rec[8], keys);
    split(rec[9 + sample], vals);
    // Stops at the shorter list, so a key whose trailing value was dropped gives "-" just like a
    // key absent from FORMAT. A value written as missing gives "." instead, and tests rely on
    // telling the two apart.
    for (size_t i = 0; i < keys.size() && i < vals.size(); ++i)
        if (keys[i] == key)
            return vals[i];
    return "-";
}

// The value of a key in the INFO column, or "-" when there is no such key with a value.
std::string info(const std::vector<std::string>& rec, const std::string& key)
{
    // The added semicolons let a key match only as a whole, also at either end of the column. For
    // AN in "AC=1;AN=4" the match is at index 5 of ";AC=1;AN=4;", the value starts at 5 + 2 + 2 =
    // 9 and ends at the semicolon at 10, giving "4".
    std::string s = ";" + rec[7] + ";";
    size_t at = s.find(";" + key + "=");
    if (at == std::string::npos)
        return "-";
    at += key.size() + 2;
    return s.substr(at, s.find(';', at) - at);
}

// A confident heterozygous SNP sample over (REF, ALT, NON_REF).
const char* kHet = "GT:AD:DP:GQ:PL 0/1:10,10,0:20:99:300,0,300,300,300,600";
// With three alleles the PL order is 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. The zero in third place makes
// 1/1 the best genotype here; in kHet it is in second place, for 0/1.
const char* kHomAlt = "GT:AD:DP:GQ:PL 1/1:0,20,0:20:60:600,60,0,600,60,600";
// A reference block sample.
std::string block(int end) { return "END=" + std::to_string(end) + " GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600"; }

// Gives two inputs that describe the same position with different REF or ALT texts, and checks the
// one REF and ALT list that comes out.
TEST_F(GVCFtyperFixture, AllelesMergeOntoOneRefAndAltList)
{
    struct Case {
        const char* what;
        std::vector<std::string> a, b; // records of two inputs
        int pos;
        const char* ref;
        const char* alt;
    };
    // In the first case the site REF is the longer AT, so A>G becomes AT>GT next to the deletion
    // AT>A. In the second, A>C extended to AT>CT equals the other input's allele, leaving one ALT,
    // and the shared final T is cut. In the third, ATG, AG and ACG all end in G and become AT, A
    // and AC, which share no last base.
    const Case cases[] = {
        {"a shorter REF's ALT is extended to the site REF",
         {"101 A G,<NON_REF> . " + std::string(kHet)},
         {"101 AT A,<NON_REF> . " + std::string(kHet)},
         101, "AT", "GT,A"},
        {"one ALT from two REF lengths, then trimmed",
         {"101 A C,<NON_REF> . " + std::string(kHet)},
         {"101 AT CT,<NON_REF> . " + std::string(kHet)},
         101, "A", "C"},
        {"common trailing bases are trimmed",
         {"101 ATG AG,ACG,<NON_REF> . GT:DP:PL 1/2:20:600,300,600,300,0,600,600,600,600,600"},
         {"101 A <NON_REF> " + block(120)},
         101, "AT", "A,AC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gvcf a, b;
        // Without a second name both inputs would have sample S and the run would stop on
        // duplicate sample names.
        b.samples = {"T"};
        a.records = c.a;
        b.records = c.b;
        auto out = records({input("a", a), input("b", b)}, {});
        // Fatal, because the lookups below would insert an empty entry for a missing position and
        // then index past its end.
        ASSERT_TRUE(out.count(c.pos));
        EXPECT_EQ(out[c.pos][3], c.ref);
        EXPECT_EQ(out[c.pos][4], c.alt);
    }
}

// A star allele is expected only under a deletion that was itself written. A's deletion covers 101
// and 102, so the SNPs there get it after their own ALT; at 103 only C's deletion reaches, and its
// flat likelihoods kept it out of the output.
TEST_F(GVCFtyperFixture, SpanningDeletionsLastAndOnlyWhileADeletionWasEmitted)
{
    Gvcf a, b, c;
    // Three distinct sample names, so that the inputs can be joined.
    b.samples = {"T"};
    c.samples = {"U"};
    // A passes the deletion ATT>A at 100, covering 101 and 102.
    a.records = {"100 ATT A,<NON_REF> . " + std::string(kHomAlt), "103 G <NON_REF> " + block(130)};
    // B has SNPs at 101, 102, 103 and a weak one at 105.
    b.records = {"100 A <NON_REF> " + block(100),
                 "101 T C,<NON_REF> . " + std::string(kHet),
                 "102 T C,<NON_REF> . " + std::string(kHet),
                 "103 G C,<NON_REF> . " + std::string(kHet),
                 "104 C <NON_REF> " + block(130)};
    // C's deletion from 99 to 104 never passes; it covers 103 without a
    // deletion emitted there.
    c.records = {"99 GATTGC G,<NON_REF> . GT:DP:PL 0/0:20:0,0,0,0,0,0", "105 C <NON_REF> " + block(130)};
    auto out = records({input("a", a), input("b", b), input("c", c)}, {});
    ASSERT_TRUE(out.count(100) && out.count(101) && out.count(102) && out.count(103));
    EXPECT_EQ(out[100][4], "A");
    EXPECT_EQ(out[101][4], "C,*");
    EXPECT_EQ(out[102][4], "C,*");
    EXPECT_EQ(out[103][4], "C");
    // All six PL values of C's record are zero, so nothing favours its deletion over the reference
    // and position 99 gets no line.
    EXPECT_FALSE(out.count(99));
}

// Streaming mode reads windows cut at the steps of the walk, but windows end
// where no variant record runs on: every layout of shards, steps, io threads
// and queue sizes writes the bytes shard mode writes, in every emit mode,
// with dbSNP IDs and with intervals. Queued windows keep copies of the
// records they genotype; one record here is longer than a block of them.
TEST_F(GVCFtyperFixture, StreamingWritesWhatShardModeWrites)
{
    // The four inputs overlap on purpose: deletions, SNPs beneath them and long reference blocks
    // cross each other, so a step or window border falls inside a record of at least one input in
    // many places.
    Gvcf a, b, c, d;
    b.samples = {"T"};
    c.samples = {"U"};
    d.samples = {"V"};
    a.records = {"20 T <NON_REF> " + block(99), "100 TTG T,<NON_REF> . " + std::string(kHomAlt),
                 "103 C <NON_REF> " + block(119), "120 A T,<NON_REF> . " + std::string(kHet),
                 "121 A <NON_REF> " + block(149), "150 G T,<NON_REF> . " + std::string(kHet),
                 "151 C <NON_REF> " + block(300)};
    b.records = {"100 T <NON_REF> " + block(100),
                 "101 T C,<NON_REF> . " + std::string(kHet),
                 "102 G C,<NON_REF> . " + std::string(kHet),
                 "103 C G,<NON_REF> . " + std::string(kHet),
                 "104 A <NON_REF> " + block(130),
                 // A long deletion over several steps and windows.
                 "131 GTTGCAAGTCCTAGACGTTGCAAGT G,<NON_REF> . " + std::string(kHomAlt),
                 "156 C <NON_REF> " + block(300)};
    c.records = {"99 GTTGCA G,<NON_REF> . GT:DP:PL 0/0:20:0,0,0,0,0,0", "105 A <NON_REF> " + block(130),
                 "140 C G,<NON_REF> . " + std::string(kHet), "141 C <NON_REF> " + block(300)};
    d.records = {"1 A <NON_REF> " + block(119), "120 A G,<NON_REF> . " + std::string(kHet),
                 "121 A <NON_REF> " + block(300)};
    // An ID of 40002 characters makes this line far longer than its neighbours, which tests the
    // copying of records into queued windows.
    d.ids["120"] = "rs" + std::string(40000, '1');
    const std::vector<std::string> inputs = {input("a", a), input("b", b), input("c", c), input("d", d)};
    // One ID lies on a SNP under A's deletion at 100 and one on a SNP inside B's deletion from 131
    // to 155, so ID lookup is compared at spanned positions too.
    const std::string db = dbsnp("chr1\t101\trs7\tT\tC\t.\t.\t.\nchr1\t150\trs8\tG\tT\t.\t.\t.\n");
    struct Case {
        const char* what;
        std::vector<std::string> driverArgs; // besides the reference
        std::vector<std::string> options;    // of both modes
        std::vector<std::string> streaming;  // of the streaming runs only
    };
    // The streaming arguments go only to the run under test, while options that change the
    // content, such as the emit mode or the database, go to both. The second interval, 140 to 160,
    // begins inside B's long deletion, so its first records depend on one that starts before the
    // interval.
    const Case cases[] = {
        {"whole contig", {"-t", "1"}, {}, {"--io_threads", "1"}},
        {"short steps", {"-t", "8", "--traverse_param", "100/7"}, {}, {"--io_threads", "2"}},
        {"short steps, small queue", {"-t", "3", "--traverse_param", "60/5"}, {},
         {"--io_threads", "3", "--io_qdepth", "1", "--io_winsize", "10"}},
        {"confident", {"-t", "8", "--traverse_param", "100/7"}, {"--emit_mode", "confident"}, {"--io_threads", "2"}},
        {"all", {"-t", "8", "--traverse_param", "50/3"}, {"--emit_mode", "all"}, {"--io_threads", "1"}},
        {"dbsnp", {"-t", "8", "--traverse_param", "100/7"}, {"-d", db}, {"--io_threads", "2"}},
        {"intervals", {"-t", "8", "--traverse_param", "100/7", "--interval", "chr1:95-110,chr1:140-160"}, {},
         {"--io_threads", "2"}},
        {"intervals, all", {"-t", "2", "--interval", "chr1:95-110,chr1:140-160"}, {"--emit_mode", "all"},
         {"--io_threads", "2", "--io_minskip", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts driver arguments before --algo and both sets of algorithm options after it, then
        // returns only the data lines. Headers are therefore not part of the comparison.
        auto runMode = [&](const std::vector<std::string>& driverArgs, const std::vector<std::string>& extra,
                           const std::string& out) {
            std::vector<std::string> argv = {DRIVER_PATH, "-r", ref};
            argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
            argv.insert(argv.end(), {"--algo", "GVCFtyper"});
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            argv.insert(argv.end(), extra.begin(), extra.end());
            argv.push_back(dir.file(out));
            argv.insert(argv.end(), inputs.begin(), inputs.end());
            CommandResult r = runCommand(argv);
            EXPECT_EQ(r.status, 0) << r.err;
            return dataLines(vcfText(dir.file(out)));
        };
        // The reference run uses one thread and the default steps. Of the driver arguments only
        // the intervals are carried over, since they change which lines are due, while threads and
        // steps must not.
        std::vector<std::string> oneThread = {"-t", "1"};
        // Stopping one short of the end keeps c.driverArgs[i + 1], the value of the option, inside
        // the list.
        for (size_t i = 0; i + 1 < c.driverArgs.size(); ++i)
            if (c.driverArgs[i] == "--interval")
                oneThread.insert(oneThread.end(), {"--interval", c.driverArgs[i + 1]});
        const std::string shard = runMode(oneThread, {}, "shard.vcf.gz");
        // Two empty outputs would compare equal, so the baseline has to contain something before
        // equality means anything.
        ASSERT_FALSE(shard.empty());
        EXPECT_EQ(runMode(c.driverArgs, c.streaming, "stream.vcf.gz"), shard);
    }
}

// Alleles without a text to write them with (a symbolic name the table does
// not know, a single breakend without BNDHAP) are left out, with one warning.
TEST_F(GVCFtyperFixture, UnmergeableAllelesAreLeftOutWithAWarning)
{
    // The first record loses <FOO> and keeps G. The second loses its only ALT besides <NON_REF>,
    // so it gives no line at all: one line remains, while the warning counts two alleles.
    Gvcf a;
    a.records = {"101 A G,<FOO>,<NON_REF> . GT:DP:PL 0/1:20:300,0,300,300,300,600,300,300,600,600",
                 "120 C C.,<NON_REF> . GT:DP:PL 0/1:20:300,0,300,300,300,600"};
    CommandResult r = run({input("a", a)}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = dataLines(vcfText(dir.file("out.vcf")));
    std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(splitTabs(lines[0])[4], "G");
    EXPECT_NE(r.err.find("WARN: GVCFtyper: 2 input alleles"), std::string::npos) << r.err;
}

// B's record at 101 has its lowest PL on 0/0, so C does not pass. What is left there is the star
// from A's deletion at 100, and a star alone does not justify a line.
TEST_F(GVCFtyperFixture, SiteWhoseOnlyPassingAltIsSpanningIsNotWritten)
{
    Gvcf a, b;
    b.samples = {"T"};
    a.records = {"100 ATT A,<NON_REF> . " + std::string(kHomAlt), "103 G <NON_REF> " + block(130)};
    b.records = {"100 A <NON_REF> " + block(100), "101 T C,<NON_REF> . GT:DP:PL 0/0:20:0,3,30,60,60,600",
                 "102 T <NON_REF> " + block(130)};
    auto out = records({input("a", a), input("b", b)}, {});
    EXPECT_TRUE(out.count(100));
    EXPECT_FALSE(out.count(101));
}

// Joins three inputs that each bring a different ALT at one site, with room for two, and varies
// only the hom-ref PL of each.
TEST_F(GVCFtyperFixture, AltLimitKeepsTheBestScoresWithTiesInAltOrder)
{
    // Three inputs, one ALT each; the hom-ref PL sets the ALT's score.
    auto run3 = [&](int h1, int h2, int h3) {
        std::vector<std::string> inputs;
        const char* alts[] = {"C", "G", "T"};
        int homRef[] = {h1, h2, h3};
        for (int i = 0; i < 3; ++i) {
            Gvcf g;
            g.samples = {std::string("S") + std::to_string(i)};
            g.records = {"101 A " + std::string(alts[i]) + ",<NON_REF> . GT:DP:PL 0/1:20:" +
                         std::to_string(homRef[i]) + ",0,300,300,300,600"};
            inputs.push_back(input("in" + std::to_string(i), g));
        }
        // Both confidence limits are set to 0 so that an ALT is dropped by the limit of two and
        // not by a threshold.
        auto out = records(inputs, {"--max_alt_alleles", "2", "--emit_conf", "0", "--call_conf", "0"});
        return out.count(101) ? out[101][4] : std::string("none");
    };
    // With 30, 30, 5 the weakest, T, goes. With 30, 5, 5 the tie between G and T goes to G, which
    // comes first. With 5, 5, 30 the best is T and C wins the tie against G; the output is still
    // in ALT order, "C,T", not in score order.
    EXPECT_EQ(run3(30, 30, 5), "C,G");
    EXPECT_EQ(run3(30, 5, 5), "C,G");
    EXPECT_EQ(run3(5, 5, 30), "C,T");
}

// Checks that each per-allele or per-genotype value shrinks with the allele list once <NON_REF> is
// gone, and what a reference block supplies at a site where another input has the variant.
TEST_F(GVCFtyperFixture, SampleValuesFollowTheMergedAlleles)
{
    Gvcf a, b;
    b.samples = {"T"};
    a.records = {"101 A G,<NON_REF> . GT:AD:DP:GQ:PL:SAC 0/1:9,11,0:20:99:300,0,300,300,300,600:4,5,6,5,0,0"};
    // A GQ-only block (no PL) with DP 12 and MIN_DP 7: the depth is the minimum.
    b.records = {"95 A <NON_REF> END=120 GT:DP:GQ:MIN_DP 0/0:12:25:7"};
    auto out = records({input("a", a), input("b", b)}, {});
    ASSERT_TRUE(out.count(101));
    const std::vector<std::string>& r = out[101];
    EXPECT_EQ(r[4], "G");
    // The output alleles are A and G, so AD keeps two of its three counts, SAC two of its three
    // strand pairs (4 + 5 = 9 and 6 + 5 = 11 agree with AD), and PL the first three of six values,
    // for 0/0, 0/1 and 1/1.
    EXPECT_EQ(value(r, 0, "AD"), "9,11");
    EXPECT_EQ(value(r, 0, "SAC"), "4,5,6,5");
    EXPECT_EQ(value(r, 0, "PL"), "300,0,300");
    EXPECT_EQ(value(r, 1, "GT"), "0/0");
    EXPECT_EQ(value(r, 1, "GQ"), "25");
    // The made-up PL [0, 25, 250] is not written.
    EXPECT_EQ(value(r, 1, "PL"), ".");
    // The block's MIN_DP of 7 replaces its DP of 12, and all of that depth is counted for REF.
    EXPECT_EQ(value(r, 1, "DP"), "7");
    EXPECT_EQ(value(r, 1, "AD"), "7,0");
    // The totals add up over both samples: one G among four called alleles, and a depth of 20 from
    // the first sample plus 7 from the block.
    EXPECT_EQ(info(r, "AC"), "1");
    EXPECT_EQ(info(r, "AN"), "4");
    EXPECT_EQ(info(r, "DP"), "27");
}

TEST_F(GVCFtyperFixture, DbsnpIdsAndIntervalsApply)
{
    // The database has an ID for 101 only, so 150 shows what an unmatched site gets.
    Gvcf a;
    a.records = {"101 A G,<NON_REF> . " + std::string(kHet), "150 C T,<NON_REF> . " + std::string(kHet)};
    const std::string db = dbsnp("chr1\t101\trs7\tA\tG\t.\t.\t.\n");
    auto out = records({input("a", a)}, {"-d", db});
    ASSERT_TRUE(out.count(101) && out.count(150));
    EXPECT_EQ(out[101][2], "rs7");
    EXPECT_EQ(out[150][2], ".");
    // Built by hand because --interval is a driver option and must come before --algo. The input
    // file written above is used again by its name; of its two sites only 150 lies within 140 to
    // 160.
    std::vector<std::string> argv = {DRIVER_PATH, "-r", ref, "--interval", "chr1:140-160", "--algo", "GVCFtyper",
                                     dir.file("iv.vcf"), dir.file("a.g.vcf.gz")};
    CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(dataLines(vcfText(dir.file("iv.vcf"))));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(splitTabs(lines[0])[1], "150");
}

// One input with a variant, a confident reference block from 102 to 110 and a flat one from 111 to
// 112 shows which of them each emit mode writes.
TEST_F(GVCFtyperFixture, EmitModesDecideReferenceOnlyPositions)
{
    Gvcf a;
    a.records = {"101 A G,<NON_REF> . " + std::string(kHet), "102 C <NON_REF> " + block(110),
                 "111 G <NON_REF> END=112 GT:DP:GQ:MIN_DP:PL 0/0:20:0:18:0,0,0"};
    auto variant = records({input("a", a)}, {});
    // By default only the variant at 101 is written.
    EXPECT_EQ(variant.size(), 1u);
    auto confident = records({input("a", a)}, {"--emit_mode", "confident"});
    ASSERT_TRUE(confident.count(105));
    EXPECT_EQ(confident[105][4], "<NON_REF>");
    EXPECT_EQ(value(confident[105], 0, "GT"), "0/0");
    // Flat likelihoods: not confident, so only "all" writes them, without QUAL.
    EXPECT_FALSE(confident.count(111));
    // Given in capitals here and in small letters elsewhere, so the mode name must be matched
    // without regard to case.
    auto all = records({input("a", a)}, {"--emit_mode", "ALL"});
    // Blocks are written out position by position: 1 variant, 9 positions from 102 to 110 and 2
    // from 111 to 112 make 12.
    EXPECT_EQ(all.size(), 12u);
    ASSERT_TRUE(all.count(111));
    EXPECT_EQ(all[111][5], ".");
}

// The PL favours a 0/1 genotype with <NON_REF>, although no actual ALT is known. Such a site
// cannot be called confidently as reference, so "confident" leaves it out, and "all" writes it
// with "." as ALT and a QUAL close to zero.
TEST_F(GVCFtyperFixture, ReferenceOnlySiteWithConfidentNonRefLosesItInAllMode)
{
    Gvcf a;
    a.records = {"101 A <NON_REF> END=101 GT:DP:GQ:MIN_DP:PL 0/1:20:20:18:200,0,200"};
    auto all = records({input("a", a)}, {"--emit_mode", "all"});
    ASSERT_TRUE(all.count(101));
    EXPECT_EQ(all[101][4], ".");
    // -10 log10(1 - 10^(-QUAL/10)) of a large QUAL is near 0.
    EXPECT_LT(std::stod(all[101][5]), 0.01);
    EXPECT_TRUE(records({input("a", a)}, {"--emit_mode", "confident"}).empty());
}

// Checks that genotypes and GQ come from the ML column when the inputs carry a model ID, that a
// missing ML falls back on the input genotype, and that the model's working columns do not reach
// the output.
TEST_F(GVCFtyperFixture, ModelAssistedGenotypesComeFromML)
{
    Gvcf a;
    a.ml = true;
    a.samples = {"M1", "M2", "M3"};
    // M1: ML argmax REF/G while C is carried by no sample (removed): 0/1.
    // M2: triploid counts REF 1, C 2 would need C; M2 is given its own site.
    // M3: ML "." keeps the caller's genotype.
    a.records = {"101 A C,G,<NON_REF> . GT:DP:PL:ML 0/2:20:300,200,300,0,200,300,300,300,300,300:"
                 "0.01,0.01,0.01,0.97,0.0,0.0,0.0,0.0,0.0,0.0 "
                 "0/0:20:0,60,600,60,600,600,60,600,600,600:0.99995,0.00005,0,0,0,0,0,0,0,0 "
                 "0/2:20:300,200,300,0,200,300,300,300,300,300:."};
    // A triploid sample at a site of its own. With ploidy 3 the genotype order starts 0/0/0,
    // 0/0/1, 0/1/1, 1/1/1, so the 0.8 in third place means 0/1/1.
    Gvcf b;
    b.ml = true;
    b.samples = {"P3"};
    b.records = {"201 A C,<NON_REF> . GT:DP:PL:ML 0/1/1:20:90,60,0,30,30,60,90,90,90,90:"
                 "0.0,0.1,0.8,0.1,0,0,0,0,0,0"};
    auto out = records({input("a", a), input("b", b)}, {});
    ASSERT_TRUE(out.count(101));
    const std::vector<std::string>& r = out[101];
    // No sample ends up carrying C, so it is removed and G moves from allele 2 to allele 1. That
    // is why input genotypes 0/2 appear as 0/1.
    EXPECT_EQ(r[4], "G");
    EXPECT_EQ(value(r, 0, "GT"), "0/1");
    // The best ML of M1 is 0.97, and -10 log10(1 - 0.97) is 15.2, giving 15. For M2 the leftover
    // 0.00005 would give about 43, yet 40 is expected below.
    EXPECT_EQ(value(r, 0, "GQ"), "15");
    EXPECT_EQ(value(r, 1, "GT"), "0/0");
    EXPECT_EQ(value(r, 1, "GQ"), "40");
    EXPECT_EQ(value(r, 2, "GT"), "0/1");
    EXPECT_EQ(value(r, 0, "ML"), "-");
    EXPECT_EQ(info(r, "MLEAC"), "-");
    ASSERT_TRUE(out.count(201));
    // Index 3 is P3, after the three samples of the first input.
    EXPECT_EQ(value(out[201], 3, "GT"), "0/1/1");
    // Reads the file left by the records() call above, this time for its header, which must not
    // declare PL either.
    std::string text = vcfText(dir.file("out.vcf"));
    EXPECT_EQ(text.find("##FORMAT=<ID=PL"), std::string::npos);
}

// The same two files are named with -v, as plain arguments and through a list on standard input;
// the data lines must agree, including the order of the samples.
TEST_F(GVCFtyperFixture, InputsNamedThreeWaysGiveTheSameOutput)
{
    Gvcf a, b;
    b.samples = {"T"};
    a.records = {"101 A G,<NON_REF> . " + std::string(kHet)};
    b.records = {"99 A <NON_REF> " + block(120)};
    const std::string pa = input("a", a), pb = input("b", b);
    ASSERT_EQ(run({}, {"-v", pa, "-v", pb}, "v.vcf").status, 0);
    ASSERT_EQ(run({pa, pb}, {}, "p.vcf").status, 0);
    std::string list = dir.file("list.txt");
    // The first name ends in CR LF and the second in LF alone, so the CR must be stripped or the
    // first file would not be found.
    writeFile(list, pa + "\r\n" + pb + "\n");
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string(DRIVER_PATH) + " -r " + ref + " --algo GVCFtyper " +
                                         dir.file("s.vcf") + " - < " + list};
    CommandResult s = runCommand(argv);
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string v = dataLines(vcfText(dir.file("v.vcf")));
    // Keeps the comparisons below from passing on empty outputs.
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v, dataLines(vcfText(dir.file("p.vcf"))));
    EXPECT_EQ(v, dataLines(vcfText(dir.file("s.vcf"))));
}

// Prepares one broken file per kind of fault, then checks for each that the run fails with the
// expected message and leaves no output file. Several faults are tried both with and without
// streaming, as both have to report them.
TEST_F(GVCFtyperFixture, BadInputsAreClearErrors)
{
    Gvcf good;
    good.records = {"101 A G,<NON_REF> . " + std::string(kHet)};
    const std::string pGood = input("good", good);
    // Another file whose sample has the same name.
    const std::string pNamesake = input("namesake", good);
    Gvcf ml = good;
    ml.ml = true;
    ml.samples = {"M"};
    const std::string pMl = input("ml", ml);
    Gvcf other = good;
    // The reference holds only chr1, so neither the header nor the records of this file fit it.
    other.contig = "chrX";
    const std::string pOther = input("other", other);
    // Uses sample B, which differs from the S of the good file, so that a broken file can be
    // joined with the good one without failing on duplicate names first. The name also appears in
    // the expected messages.
    auto bad = [&](const std::string& name, const std::string& rec) {
        Gvcf g;
        g.samples = {"B"};
        g.records = {rec};
        return input(name, g);
    };
    // FORMAT has two keys but the sample three values.
    const std::string pCorrupt = bad("corrupt", "101 A G,<NON_REF> . GT:DP 0/1:20:5");
    // The alleles A, G and <NON_REF> need six PL values for a diploid sample, three AD counts and
    // six SAC counts, two per allele. Each of these three records gives only two values for one of
    // them.
    const std::string pPL = bad("pl", "101 A G,<NON_REF> . GT:PL 0/1:0,10");
    const std::string pAD = bad("ad", "101 A G,<NON_REF> . GT:AD:PL 0/1:1,2:300,0,300,300,300,600");
    const std::string pSAC = bad("sac", "101 A G,<NON_REF> . GT:SAC:PL 0/1:1,2:300,0,300,300,300,600");
    // With three alleles the highest valid index is 2, so 0/3 points past the list.
    const std::string pGT = bad("gt", "101 A G,<NON_REF> . GT:PL 0/3:300,0,300,300,300,600");
    // Records the merge cannot read: four columns, no FORMAT, and a block
    // whose END lies far past its contig (it would hide every later record).
    const std::string pFour = dir.file("four.g.vcf");
    {
        Gvcf g;
        g.samples = {"B"};
        // Written by hand because line() produces at least eight columns.
        writeFile(pFour, header(g) + "chr1\t101\t.\tA\n");
        ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", pFour}).status, 0);
        ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", pFour + ".gz"}).status, 0);
    }
    const std::string pNoFormat = bad("noformat", "101 A G,<NON_REF> .");
    // A block with two PL values for three genotypes, where no input has a site.
    const std::string pBlockPL = bad("blockpl", "1 A <NON_REF> END=50 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60");
    const std::string pFarEnd = bad("farend", "101 A <NON_REF> END=500000000 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600");
    // A plain VCF.
    std::string plain = dir.file("plain.vcf");
    writeFile(plain, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=400>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tP\n"
                     "chr1\t101\t.\tA\tG\t50\t.\t.\tGT\t0/1\n");
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", plain}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"}).status, 0);
    // A truncated copy of a good input keeps the good index.
    const std::string pTrunc = dir.file("trunc.g.vcf.gz");
    {
        std::string bytes = readFile(pGood);
        // bgzip ends a file with an empty block of 28 bytes. Cutting 40 bytes removes that block
        // and the last 12 bytes of the data before it, so the damage is in the data and not only
        // in the end marker.
        writeFile(pTrunc, bytes.substr(0, bytes.size() - 40));
        writeFile(pTrunc + ".tbi", readFile(pGood + ".tbi"));
    }
    // Two records of equal length swapped, under the index of the sorted file.
    Gvcf two = good;
    two.samples = {"W"};
    // Differs from the first record only in the digits of POS, which keeps both lines equally
    // long.
    two.records.push_back("201 A G,<NON_REF> . " + std::string(kHet));
    const std::string pSorted = input("sorted", two);
    std::swap(two.records[0], two.records[1]);
    const std::string pUnsorted = dir.file("unsorted.g.vcf.gz");
    {
        std::string text = header(two);
        for (const std::string& r : two.records)
            text += line(two, r);
        writeFile(dir.file("unsorted.g.vcf"), text);
        ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", dir.file("unsorted.g.vcf")}).status, 0);
        // tabix refuses to index unsorted positions, so the index is taken from the sorted twin.
        // Its offsets still fall on line starts because the swapped lines have the same length.
        writeFile(pUnsorted + ".tbi", readFile(pSorted + ".tbi"));
    }
    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<std::string> streaming = {"--io_threads", "2"};
    // The messages are matched as substrings. Those that end in a newline also fix the end of the
    // line, so nothing may follow the file name.
    const Case cases[] = {
        {"streaming format corrupted", {pGood, pCorrupt}, streaming, "FORMAT column corrupted at chr1:101 for sample B"},
        {"streaming truncated", {pTrunc}, streaming, "trunc.g.vcf.gz"},
        {"streaming unsorted", {pGood, pUnsorted}, streaming, "Unsorted vcf file"},
        {"unsorted", {pUnsorted}, {}, "Unsorted vcf file"},
        {"plain vcf", {plain + ".gz"}, {}, "is not a gvcf file"},
        {"mixed kinds", {pGood, pMl}, {}, "GVCFtyper: Mixed input file types"},
        {"other contigs", {pOther}, {}, "are not compatible with the reference"},
        {"duplicate samples", {pGood, pNamesake}, {}, "GVCFtyper: Duplicate sample names"},
        {"format corrupted", {pCorrupt}, {}, "FORMAT column corrupted at chr1:101 for sample B"},
        {"PL length", {pPL}, {}, "Inconsistent PL length at chr1:101 for sample B"},
        {"PL length names the file", {pPL}, {}, "GVCFtyper: Inconsistent PL length at chr1:101 for sample B in file " + pPL + "\n"},
        {"PL length in a block", {pGood, pBlockPL}, {},
         "GVCFtyper: Inconsistent PL length at chr1:1 for sample B in file " + pBlockPL + "\n"},
        {"streaming PL length in a block", {pGood, pBlockPL}, streaming,
         "GVCFtyper: Inconsistent PL length at chr1:1 for sample B in file " + pBlockPL + "\n"},
        {"AD length", {pAD}, {}, "Inconsistent AD length at chr1:101 for sample B"},
        {"SAC length", {pSAC}, {}, "Inconsistent SAC length at chr1:101 for sample B"},
        {"GT beyond the alleles", {pGT}, {}, "Inconsistent GT at chr1:101 for sample B"},
        {"four columns", {pGood, pFour + ".gz"}, {},
         "GVCFtyper: a record with fewer than 10 columns (a gVCF record has FORMAT and sample columns) at chr1:101 "
         "in file "},
        {"streaming four columns", {pGood, pFour + ".gz"}, streaming, "a record with fewer than 10 columns"},
        {"no FORMAT", {pNoFormat}, {}, "a record with fewer than 10 columns"},
        {"END past the contig", {pGood, pFarEnd}, {},
         "GVCFtyper: a record whose END is past the end of its contig at chr1:101 in file "},
        {"streaming END past the contig", {pFarEnd}, streaming, "a record whose END is past the end of its contig"},
        {"truncated", {pTrunc}, {}, "trunc.g.vcf.gz"},
        {"no inputs", {}, {}, "GVCFtyper: missing input vcf files"},
        {"negative limit", {pGood}, {"--max_alt_alleles", "-1"}, "GVCFtyper: invalid max_alt_alleles -1"},
        {"non-number limit", {pGood}, {"--max_alt_alleles", "x"}, "GVCFtyper: invalid max_alt_alleles x"},
        {"non-number confidence", {pGood}, {"--call_conf", "abc"}, "GVCFtyper: invalid call_conf abc"},
        {"emit mode", {pGood}, {"--emit_mode", "gvcf"}, "GVCFtyper: unknown emit mode gvcf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replacing zero characters at index 0 inserts the prefix. Each case has its own output
        // name, so the check that no output exists cannot be misled by another case.
        const std::string out = std::string(c.what).replace(0, 0, "e_") + ".vcf.gz";
        CommandResult r = run(c.inputs, c.options, out);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(dir.file(out)).good());
    }
}

// Inputs the joint genotyping cannot read stop the run on one line that
// names the stage or the file, and what is wrong: where a gVCF names 27
// contigs the reference lacks, not one line per contig; a plain gVCF without
// an index, not the index file it looked for; a record it cannot read, with
// its line and why.
TEST_F(GVCFtyperFixture, UnreadableInputsStopOnOneLineSayingWhy)
{
    Gvcf good;
    good.records = {"101 A G,<NON_REF> . " + std::string(kHet)};
    // Made on a reference of 28 contigs.
    std::string text = header(good);
    std::string extra;
    for (int i = 1; i <= 27; ++i)
        extra += "##contig=<ID=chrU" + std::to_string(i) + ",length=1000>\n";
    // Goes in front of the column line, the last header line, and after the chr1 contig. The first
    // contig the reference lacks is thus chrU1, and the other 26 are only counted in the message.
    text.insert(text.find("#CHROM"), extra);
    const std::string pWide = dir.file("wide.g.vcf");
    writeFile(pWide, text + line(good, good.records[0]));
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", pWide}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", pWide + ".gz"}).status, 0);
    // As the callers write it, before bgzip and tabix.
    const std::string pPlain = dir.file("plain.g.vcf");
    writeFile(pPlain, header(good) + line(good, good.records[0]));
    // The first record follows the header.
    const std::string recordLine = std::to_string(splitLines(header(good)).size() + 1);
    Gvcf backwards = good;
    // The block ends at 50, before its own start at 101.
    backwards.records = {"101 A <NON_REF> END=50 GT:DP:GQ:MIN_DP:PL 0/0:20:60:18:0,60,600"};
    const std::string pBackwards = input("backwards", backwards);
    Gvcf wordy = good;
    // The POS has a letter o in the middle instead of a zero.
    wordy.records = {"1o1 A G,<NON_REF> . " + std::string(kHet)};
    const std::string pWordy = input("wordy", wordy);
    struct Case {
        std::string input, line;
    };
    const Case cases[] = {
        {pWide + ".gz", "Error: GVCFtyper: contigs in vcf " + pWide +
                            ".gz are not compatible with the reference: Contig chrU1 from the vcf file " + pWide +
                            ".gz is not present in the reference (and 26 more of its contigs)"},
        {pPlain, "Error: GVCFtyper: input file " + pPlain +
                     " has no index (.tbi, .csi or .idx): GVCFtyper takes gVCFs compressed by bgzip and indexed by "
                     "tabix"},
        {pBackwards, "Error: Corrupted vcf file " + pBackwards + ": line " + recordLine +
                         ": END=50 is not a whole number at or after POS 101"},
        {pWordy, "Error: Corrupted vcf file " + pWordy + ": line " + recordLine +
                     ": POS '1o1' is not a whole number from 1 to 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const CommandResult r = run({c.input}, {}, "bad.vcf.gz");
        EXPECT_EQ(r.status, 1);
        // Only lines starting with Error or Warning are collected, so other progress output does
        // not matter. Comparing with a list of one element then demands exactly that line, in
        // full, and no second one.
        std::vector<std::string> said;
        for (const std::string& l : splitLines(r.err))
            if (l.rfind("Error", 0) == 0 || l.rfind("Warning", 0) == 0)
                said.push_back(l);
        EXPECT_EQ(said, std::vector<std::string>{c.line}) << r.err;
        EXPECT_FALSE(std::ifstream(dir.file("bad.vcf.gz")).good());
    }
}

// Two different files that share a sample name may be joined when renaming is asked for, while the
// same file given twice is still refused.
TEST_F(GVCFtyperFixture, DuplicateSamplesRenamedOnRequestAndARepeatedInputWarnedAndRefused)
{
    Gvcf g;
    g.records = {"101 A G,<NON_REF> . " + std::string(kHet)};
    const std::string p = input("g", g), namesake = input("namesake", g);
    CommandResult r = run({p, namesake}, {"--uniquify_samples"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = vcfText(dir.file("out.vcf"));
    // The first S keeps its name and the second becomes S:1, in input order.
    EXPECT_NE(text.find("\tFORMAT\tS\tS:1\n"), std::string::npos);
    // One file renamed apart would count its calls twice: refused, after the warning.
    r = run({p, p}, {"--uniquify_samples"}, "twice.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Warning: GVCFtyper: input file " + p + " specified more than once"), std::string::npos);
    EXPECT_NE(r.err.find("GVCFtyper: Input file " + p + " (argument) is the same file as input file " + p +
                         " (argument)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(access(dir.file("twice.vcf").c_str(), F_OK), -1);
}

// However it is named, and however it is given, a gVCF given twice is one
// file read twice: refused naming both, with or without renaming.
TEST_F(GVCFtyperFixture, AnInputGivenTwiceIsRefusedWhateverItsName)
{
    // One real file is reached through five spellings: the same path, a path with "/./", a
    // symbolic link, a linked folder and names read from standard input. The comparison must
    // therefore be on the file itself and not on its name.
    Gvcf g;
    g.records = {"101 A G,<NON_REF> . " + std::string(kHet)};
    const std::string p = input("g", g);
    // The folder's length plus one for the slash is skipped, leaving the bare file name to append
    // to the other spellings.
    const std::string folder = dir.path(), name = p.substr(folder.size() + 1);
    const std::string soft = dir.file("soft.g.vcf.gz"), dirLink = dir.file("folder");
    ASSERT_EQ(symlink(p.c_str(), soft.c_str()), 0);
    // The index is linked as well, so that the link is a complete input and the run does not stop
    // on a missing index.
    ASSERT_EQ(symlink((p + ".tbi").c_str(), (soft + ".tbi").c_str()), 0);
    ASSERT_EQ(symlink(folder.c_str(), dirLink.c_str()), 0);
    writeFile(dir.file("list.txt"), p + "\n" + folder + "/./" + name + "\n");
    struct Case {
        std::vector<std::string> options, arguments;
        const char* list;   // names on standard input, or null
        std::string message;
    };
    // In each case the plain path p comes first and is the one named as the earlier input. Sources
    // are reported in a fixed wording, so --vcf also appears as (-v).
    const std::string same = " is the same file as input file " + p;
    const Case cases[] = {
        {{"-v", p, "-v", p}, {}, nullptr, "Input file " + p + " (-v)" + same + " (-v)\n"},
        {{"-v", p}, {folder + "/./" + name}, nullptr, "Input file " + folder + "/./" + name + " (argument)" + same + " (-v)\n"},
        {{"--uniquify_samples", "--vcf", p}, {soft}, nullptr, "Input file " + soft + " (argument)" + same + " (-v)\n"},
        {{"--uniquify_samples"}, {p, dirLink + "/" + name}, nullptr,
         "Input file " + dirLink + "/" + name + " (argument)" + same + " (argument)\n"},
        {{"--uniquify_samples"}, {"-"}, "list.txt",
         "Input file " + folder + "/./" + name + " (standard input)" + same + " (standard input)\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const std::string out = dir.file("twice" + std::to_string(i) + ".vcf");
        // "$@" hands the arguments to the driver unchanged, without quoting them again; the shell
        // is there only to redirect the list into standard input. The word "sh" in the list below
        // fills $0, so the driver path is the first real argument.
        const std::string script = c.list ? "exec \"$@\" < \"" + dir.file(c.list) + "\"" : "exec \"$@\"";
        std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", DRIVER_PATH, "-r", ref, "--algo", "GVCFtyper"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(out);
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("GVCFtyper: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
}

} // namespace

namespace {

// Seven inputs on three threads must come out in the order given, whatever order the work finishes
// in. A second run with 101 inputs checks the memory lines that the small run must not print.
TEST_F(GVCFtyperFixture, InputGroupsOnThePoolKeepInputOrderAndManyInputsReportMemory)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 7; ++i) {
        Gvcf g;
        g.samples = {"S" + std::to_string(i)};
        // The first record's GT sets the ploidy: haploid for S3.
        g.records = {i == 3 ? "101 A G,<NON_REF> . GT:DP:PL 1:20:300,0,300" : "101 A G,<NON_REF> . " + std::string(kHet)};
        inputs.push_back(input("in" + std::to_string(i), g));
    }
    auto argv = [&](const std::vector<std::string>& files, const std::string& out) {
        // Renaming is needed by the second run, whose files all have sample S0. In the first run
        // the names are distinct and stay as they are.
        std::vector<std::string> a = {DRIVER_PATH, "-t", "3", "-r", ref, "--algo", "GVCFtyper", "--uniquify_samples",
                                      dir.file(out)};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    CommandResult r = runCommand(argv(inputs, "seven.vcf"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven inputs print no memory report, while the 101 further down must.
    EXPECT_EQ(r.err.find("(mem "), std::string::npos);
    const std::string text = vcfText(dir.file("seven.vcf"));
    EXPECT_NE(text.find("\tFORMAT\tS0\tS1\tS2\tS3\tS4\tS5\tS6\n"), std::string::npos);
    std::vector<std::string> rec = splitTabs(splitLines(dataLines(text)).front());
    EXPECT_EQ(value(rec, 3, "GT"), "1");
    // Six diploid samples and the haploid S3 give 6 * 2 + 1 = 13 called alleles.
    EXPECT_EQ(info(rec, "AN"), "13");
    // 101 copies of one file: 101 inputs.
    std::vector<std::string> many;
    for (int i = 0; i < 101; ++i) {
        many.push_back(dir.file("copy" + std::to_string(i) + ".g.vcf.gz"));
        // Real copies rather than links, because links to one file would be refused as the same
        // input given more than once.
        writeFile(many.back(), readFile(inputs[0]));
        writeFile(many.back() + ".tbi", readFile(inputs[0] + ".tbi"));
    }
    r = runCommand(argv(many, "many.vcf"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"Preparing input files (mem ", "Merging input headers (mem ", "Input files ready (mem "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
}

// "-" as the last input reads the input names from standard input, a line
// each; a list that cannot be read, or a name that a NUL would cut, fails.
TEST_F(GVCFtyperFixture, InputNamesFromStandardInput)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 2; ++i) {
        Gvcf g;
        g.samples = {"S" + std::to_string(i)};
        g.records = {"101 A G,<NON_REF> . " + std::string(kHet)};
        inputs.push_back(input("in" + std::to_string(i), g));
    }
    // The run with names as arguments gives the output that the list from standard input has to
    // match.
    ASSERT_EQ(run(inputs, {}, "args.vcf").status, 0);
    writeFile(dir.file("list.txt"), inputs[0] + "\r\n" + inputs[1] + "\n");
    writeFile(dir.file("nul.txt"), inputs[0] + "\n" + inputs[1] + std::string(1, '\0') + "x\n");
    struct Case {
        std::string list, message;
    };
    // A case without a message is expected to succeed. A directory can be opened by the shell's
    // redirection but not read, so the failure comes from the driver's own read and carries the
    // system's reason.
    const std::vector<Case> cases = {
        {dir.file("list.txt"), ""},
        {dir.path(), "GVCFtyper: cannot read the input file names from standard input: Is a directory"},
        {dir.file("nul.txt"), "GVCFtyper: a NUL byte in line 2 of the input file names on standard input"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.list);
        const std::string out = dir.file("stdin" + std::to_string(i) + ".vcf");
        // The driver path takes the place of $0, and the reference, output and list follow as $1
        // to $3, which keeps the paths out of the script text.
        CommandResult r = runCommand({"/bin/sh", "-c", "exec \"$0\" -r \"$1\" --algo GVCFtyper \"$2\" - < \"$3\"",
                                      DRIVER_PATH, ref, out, c.list});
        if (c.message.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dataLines(vcfText(out)), dataLines(vcfText(dir.file("args.vcf"))));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Names are read before anything is written, as far as the result shows: a list that
            // fails leaves no output file.
            EXPECT_EQ(access(out.c_str(), F_OK), -1);
        }
    }
}

} // namespace
