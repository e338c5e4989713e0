// The QuenlithHP stage end to end through the real driver, over references
// and long reads written here. A small fixture holds the cases whose
// records and statistics lines are known by hand; a simulation plants
// homopolymer and dinucleotide repeats, gives them heterozygous and
// homozygous length changes on two haplotypes, and draws reads with known
// slip probabilities, from which RepeatModel learns the model on a
// variant-free copy. Calls are checked against the planted genotypes, the
// statistics file byte for byte against the reads' lengths, and threads,
// shard sizes, sharded runs with merge and model bundles against each other.
#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

const char kBcftools[] = "/usr/bin/bcftools";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Takes args by value, so the caller's list stays unchanged and calls can be nested. The run() and
// call() helpers build a command line that way: driver options, then --algo QuenlithHP, then the
// stage's own options.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Random bases with no base repeated and no dinucleotide repeated.
void filler(std::mt19937& rng, std::string& bases, int n)
{
    // Each base is drawn again until it passes both tests. They rule out at most two of the four
    // letters, so the loop ends. They look at whatever bases already holds, so the rule also
    // carries across the edge base of a repeat planted just before.
    for (int k = 0; k < n; ++k) {
        for (;;) {
            const char b = "ACGT"[rng() % 4];
            const size_t m = bases.size();
            if (m && bases[m - 1] == b)
                continue;
            // Refuses the base that would complete XYXY. After ACA a C is refused, since bases[m -
            // 2] is C and the A before it equals the last A; G and T remain possible.
            if (m >= 3 && bases[m - 2] == b && bases[m - 3] == bases[m - 1])
                continue;
            bases += b;
            break;
        }
    }
}

// A base outside the unit (and unlike the one before) around a repeat.
void edge(std::mt19937& rng, std::string& bases, const std::string& unit)
{
    // Needs a unit of at most two different letters: with AC after a G, T is the one base left,
    // and a third letter in the unit could leave none and loop forever.
    for (;;) {
        const char b = "ACGT"[rng() % 4];
        if (unit.find(b) == std::string::npos && (bases.empty() || bases.back() != b)) {
            bases += b;
            return;
        }
    }
}

// Plants unit x count between edge bases; the position of the first copy.
int plant(std::mt19937& rng, std::string& bases, const std::string& unit, int count)
{
    // The two edge bases are outside the unit, so neither a full nor a partial copy can extend the
    // run on either side. The reference count is therefore exactly count, and the anchor at i - 1
    // differs from every base of the unit.
    edge(rng, bases, unit);
    const int i = (int)bases.size();
    for (int k = 0; k < count; ++k)
        bases += unit;
    edge(rng, bases, unit);
    return i;
}

void writeReference(const std::string& path, const char* contig, const std::string& bases)
{
    // The temporary stream is closed at the end of this statement, so the whole sequence is on
    // disk before samtools faidx reads it. Keeping the stream in a named variable would let faidx
    // see a truncated file.
    std::ofstream(path) << ">" << contig << "\n" << bases << "\n";
    mustRun({"/usr/bin/samtools", "faidx", path});
}

// Declares one contig and one read group, rg, of sample s. The read lines written in this file
// carry RG:Z:rg, which has to match the ID here.
std::string samHeader(const char* contig, size_t length)
{
    return "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:" + std::string(contig) + "\tLN:" + std::to_string(length) +
           "\n@RG\tID:rg\tSM:s\tPL:PACBIO\n";
}

// The bases and CIGAR of a read over [from, to) of bases that shows shown
// copies of the repeat at i (unit, h copies in the reference): fewer copies
// deleted and more inserted right after the anchor, as aligners place them.
void readAcross(const std::string& bases, int from, int to, int i, const std::string& unit, int h, int shown,
                std::string& seq, std::string& cigar)
{
    // Expects from < i and to at or past the end of the repeat. Example: A x 12 shown as 11, with
    // 60 bases on both sides, gives 60M1D71M and 131 read bases; shown as 13 it gives 60M1I72M and
    // 133 read bases.
    const int z = (int)unit.size();
    seq = bases.substr((size_t)from, (size_t)(i - from));
    cigar = std::to_string(i - from) + "M";
    int matched = 0;
    if (shown < h) {
        cigar += std::to_string(z * (h - shown)) + "D";
        // matched counts the repeat bases of the reference that the read still aligns to. After a
        // deletion it is less than the full repeat, which moves restFrom past the deleted copies.
        matched = z * shown;
    } else if (shown > h) {
        cigar += std::to_string(z * (shown - h)) + "I";
        for (int k = h; k < shown; ++k)
            seq += unit;
        matched = z * h;
    } else {
        matched = z * h;
    }
    // With a deletion this is i + z * (h - shown), the first base after the deleted copies.
    // Otherwise matched is the whole repeat and restFrom is i, so the reference copies follow any
    // inserted ones.
    const int restFrom = i + z * h - matched;
    seq += bases.substr((size_t)restFrom, (size_t)(to - restFrom));
    cigar += std::to_string(to - restFrom) + "M";
    // With no length change the pieces built above would be two adjacent M operations, so they are
    // replaced by one that covers the whole span.
    if (shown == h)
        cigar = std::to_string(to - from) + "M";
}

struct Record {
    std::string ref, alt, gt, id;
};

// POS -> record of the data lines of a VCF.
std::map<int, Record> records(const std::string& vcf)
{
    // Keyed by POS alone, which is enough because each test reference has a single contig. A
    // second record at the same POS would replace the first, so the size of the map counts
    // positions, not lines.
    std::map<int, Record> out;
    for (const std::string& line : splitLines(dataLines(vcfText(vcf)))) {
        const std::vector<std::string> f = splitTabs(line);
        // Field 10 is the sample column that the genotype is read from, so a line without it is
        // skipped rather than indexed out of range.
        if (f.size() < 10)
            continue;
        // GT is the part of the sample field before the first colon. If there is no colon, find
        // returns npos and substr keeps the whole field. The braces follow the member order of
        // Record: ref, alt, gt, id.
        out[std::stoi(f[1])] = Record{f[3], f[4], f[9].substr(0, f[9].find(':')), f[2]};
    }
    return out;
}

// Uses bcftools as an independent reader. view shows that the file parses, and norm with -c e
// stops with an error when a REF allele disagrees with the reference, which would expose a wrong
// anchor or a shifted position.
void expectPeersAccept(const std::string& vcf, const std::string& ref)
{
    const CommandResult view = runCommand({kBcftools, "view", "-H", vcf});
    EXPECT_EQ(view.status, 0) << view.err;
    const CommandResult norm = runCommand({kBcftools, "norm", "-c", "e", "-f", ref, "-O", "v", vcf});
    EXPECT_EQ(norm.status, 0) << norm.err;
    EXPECT_FALSE(contains(norm.err, "REF_MISMATCH")) << norm.err;
}

// ---- the small fixture ----

// One homopolymer of 12 A (20 reads at 12, 10 at 11), one AC x 6 (9 reads
// at 6 copies, 1 with an extra base inside) and one C x 8 (10 reads at 8 and
// 5 with a foreign base inserted after the anchor, which rejects them).
class QuenlithHPFixture : public testing::Test {
protected:
    // The reference and reads are built once for the suite and shared through fx_, so tests must
    // treat them as read-only. Files that a test writes go to out_, which is a fresh member for
    // every test.
    static void SetUpTestSuite()
    {
        fx_ = new Fixture();
    }
    static void TearDownTestSuite() { delete fx_; }

    struct Fixture {
        // dir has to be declared before the paths, because members are initialized in declaration
        // order and the path initializers call dir.file().
        ScratchDir dir;
        std::string ref = dir.file("ref.fa"), bam = dir.file("reads.bam"), model = dir.file("model.txt");
        std::string bases;
        // These are 0-based, and the base before the first copy is the anchor. The anchor's
        // 1-based VCF position is therefore the same number, which lets the tests compare POS and
        // the statistics position directly with a, ac and c.
        int a = 0, ac = 0, c = 0;   // first copies

        Fixture()
        {
            // The seed is fixed and the bases come from plain rng() % 4 draws, so the reference is
            // the same on each run. Adding or moving a draw changes all the bases after it.
            std::mt19937 rng(59);
            filler(rng, bases, 100);
            a = plant(rng, bases, "A", 12);
            filler(rng, bases, 150);
            ac = plant(rng, bases, "AC", 6);
            filler(rng, bases, 150);
            c = plant(rng, bases, "C", 8);
            filler(rng, bases, 100);
            writeReference(ref, "chrT", bases);
            std::string sam = samHeader("chrT", bases.size());
            int n = 0;
            // Appends one SAM line for a read that starts 60 bases before the first copy at i; the
            // + 1 turns that start into SAM's 1-based POS. A reverse-strand read needs no reverse
            // complement, because SAM stores SEQ in reference orientation.
            auto add = [&](int i, const std::string& seq, const std::string& cigar) {
                // Every third read on the reverse strand, every other one without qualities.
                const int flag = n % 3 == 0 ? 16 : 0;
                // An even n gives *, SAM's mark for absent qualities. The strand and quality
                // patterns both depend on n, which the next statement increments, so they have to
                // be computed before it.
                const std::string qual = n % 2 ? std::string(seq.size(), 'I') : "*";
                sam += "r" + std::to_string(n++) + "\t" + std::to_string(flag) + "\tchrT\t" + std::to_string(i - 60 + 1) +
                       "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:rg\n";
            };
            // Adds a read with 60 flanking bases on both sides of the repeat, showing the given
            // number of whole copies, so that both ends of the repeat are inside the read.
            auto shown = [&](int i, const std::string& unit, int h, int copies) {
                std::string seq, cigar;
                readAcross(bases, i - 60, i + (int)unit.size() * h + 60, i, unit, h, copies, seq, cigar);
                add(i, seq, cigar);
            };
            for (int k = 0; k < 30; ++k)
                shown(a, "A", 12, k < 20 ? 12 : 11);
            for (int k = 0; k < 9; ++k)
                shown(ac, "AC", 6, 6);
            {
                // One base more inside the repeat, where no other read shows an event.
                const int to = ac + 12 + 60;
                // 60 flanking bases and the first AC are matched, then one A is inserted, and the
                // remaining 70 reference bases follow: 62M1I70M. The read shows 13 bases where the
                // reference has 12, which is not a whole number of copies, and the statistics
                // still list it as 13:1.
                add(ac, bases.substr((size_t)ac - 60, 62) + "A" + bases.substr((size_t)ac + 2, (size_t)(to - ac - 2)),
                    "62M1I" + std::to_string(to - ac - 2) + "M");
            }
            for (int k = 0; k < 15; ++k) {
                if (k < 10) {
                    shown(c, "C", 8, 8);
                    continue;
                }
                const int to = c + 8 + 60;
                // The inserted A lies between the anchor and the first C, giving 60M1I68M. An
                // insertion at this place that is not made of the unit cannot be read as a longer
                // repeat.
                add(c, bases.substr((size_t)c - 60, 60) + "A" + bases.substr((size_t)c, (size_t)(to - c)),
                    "60M1I" + std::to_string(to - c) + "M");
            }
            samToIndexedBam(sam, bam);
            // Reads rarely slip at A x 11 and A x 12; the other units have no
            // range in the model and are scored by the fallback.
            std::ofstream(model) << "A\t11\t10\t10\t10:30.000000,11:0.004343,12:30.000000\n"
                                    "A\t12\t10\t10\t11:30.000000,12:0.004343,13:30.000000\n";
        }
    };

    // Driver options have to come before --algo and stage options after it, with the output file
    // last in algoArgs. The reference and reads are always passed, so a case that needs one of
    // them absent must call runCommand itself.
    CommandResult run(const std::vector<std::string>& algoArgs, const std::vector<std::string>& driverArgs = {})
    {
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", fx_->ref, "-i", fx_->bam}, driverArgs);
        return runCommand(with(with(argv, {"--algo", "QuenlithHP"}), algoArgs));
    }
    // Builds one expected statistics line. counts starts with the reference length in bases,
    // followed by length:reads pairs in ascending length, so AC x 6 begins with 12 and not with 6.
    std::string line(int i, const std::string& unit, const std::string& counts) const
    {
        return "chrT\t" + std::to_string(i) + "\t" + unit + "\t" + counts + "\n";
    }

    static Fixture* fx_;
    ScratchDir out_;
};

QuenlithHPFixture::Fixture* QuenlithHPFixture::fx_ = nullptr;

TEST_F(QuenlithHPFixture, HandCountedSites)
{
    const std::string vcf = out_.file("out.vcf.gz"), stat = out_.file("stat.txt");
    CommandResult r = run({"--repeat_model", fx_->model, "--repeat_stat", stat, vcf});
    ASSERT_EQ(r.status, 0) << r.err;
    // The anchor's 1-based position is the first copy's 0-based one. The C
    // site fails the read-support test (10 accepted, 5 rejected).
    EXPECT_EQ(readFile(stat), line(fx_->a, "A", "12 11:10 12:20") + line(fx_->ac, "AC", "12 12:9 13:1"));
    const std::map<int, Record> calls = records(vcf);
    // The one call is the A repeat, where 10 of 30 reads lack a base. The single longer read at AC
    // must not produce a record, and neither may the C site.
    ASSERT_EQ(calls.size(), 1u) << dataLines(vcfText(vcf));
    const std::string anchor(1, fx_->bases[(size_t)fx_->a - 1]);
    const Record& call = calls.begin()->second;
    EXPECT_EQ(calls.begin()->first, fx_->a);
    // A deletion of one copy is written at the anchor: REF is the anchor and one A, ALT is the
    // anchor alone.
    EXPECT_EQ(call.ref, anchor + "A");
    EXPECT_EQ(call.alt, anchor);
    EXPECT_EQ(call.gt, "0/1");
    const std::string text = vcfText(vcf);
    // The header must not declare an MQ0 annotation. The comma is part of the pattern, so a longer
    // ID that merely starts with MQ0 would not match.
    EXPECT_FALSE(contains(text, "ID=MQ0,")) << text;
    expectPeersAccept(vcf, fx_->ref);

    // Haploid: the C site is exempt from the stricter ratio.
    const std::string haploid = out_.file("haploid.txt");
    r = run({"--repeat_model", fx_->model, "--ploidy", "1", "--repeat_stat", haploid, out_.file("h.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The C line counts just the 10 accepted reads as 8:10; the five with the foreign base are in
    // no length bin. The A and AC lines are the same as in the diploid run.
    EXPECT_EQ(readFile(haploid), line(fx_->a, "A", "12 11:10 12:20") + line(fx_->ac, "AC", "12 12:9 13:1") +
                                     line(fx_->c, "C", "8 8:10"));
}

TEST_F(QuenlithHPFixture, KnownSitesDropRepeatsAndDbsnpNamesCalls)
{
    const std::string anchor(1, fx_->bases[(size_t)fx_->a - 1]);
    const std::string vcf = out_.file("sites.vcf");
    // The known site has the same POS, REF and ALT as the call that HandCountedSites expects at
    // the A repeat, so an ID can be matched to it. The stream is a temporary and is closed before
    // bgzip replaces the file with sites.vcf.gz.
    std::ofstream(vcf) << "##fileformat=VCFv4.2\n##contig=<ID=chrT,length=" << fx_->bases.size() << ">\n"
                       << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchrT\t" << fx_->a << "\trs42\t" << anchor
                       << "A\t" << anchor << "\t.\t.\t.\n";
    mustRun({"/usr/bin/bgzip", "-f", vcf});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", vcf + ".gz"});

    const std::string named = out_.file("named.vcf.gz");
    CommandResult r = run({"--repeat_model", fx_->model, "--dbsnp", vcf + ".gz", named});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<int, Record> calls = records(named);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.begin()->second.id, "rs42");

    const std::string stat = out_.file("stat.txt"), dropped = out_.file("dropped.vcf.gz");
    // The same file given through -k has the opposite effect to --dbsnp: the repeat at the known
    // site is left out altogether. Its line disappears from the statistics as well as its record
    // from the VCF, which leaves the AC line.
    r = run({"--repeat_model", fx_->model, "-k", vcf + ".gz", "--repeat_stat", stat, dropped});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(records(dropped).empty());
    EXPECT_EQ(readFile(stat), line(fx_->ac, "AC", "12 12:9 13:1"));
}

TEST_F(QuenlithHPFixture, OptionErrors)
{
    const std::string out = out_.file("err.vcf.gz"), model = fx_->model;
    const std::string param = out_.file("p.json");
    std::ofstream(param) << "{\"algo_name\":\"QuenlithHP\"}\n";
    // Every line of either would be skipped: the model would hold nothing.
    const std::string binary = out_.file("binary.txt"), empty = out_.file("empty.txt");
    // The explicit length 7 keeps the three NUL bytes. Without it the string would end at the
    // first NUL and the file would no longer look binary.
    std::ofstream(binary) << std::string("BAM\1\0\0\0", 7) << "A\t4\t10\t10\t3:30.0\n";
    std::ofstream(empty).flush();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus", out}, "QuenlithHP: invalid option; see driver --help algo QuenlithHP"},
        {{"--repeat_model", model}, "QuenlithHP: missing output file"},
        {{"--repeat_model", model, out, out}, "QuenlithHP: extra argument after output"},
        {{"--merge", "--model_param", param, out, out}, "QuenlithHP: option --merge and --param_param are mutually exclusive"},
        {{"--merge", out, out}, "QuenlithHP: --merge must not have input reference or bam files"},
        {{"--model_param", param, out}, "QuenlithHP: invalid --model_param usage"},
        {{"--min_map_qual", "256", out}, "QuenlithHP: invalid min_map_qual 256"},
        {{"--min_map_qual", "-1", out}, "QuenlithHP: invalid min_map_qual -1"},
        {{"--ploidy", "0", out}, "QuenlithHP: invalid ploidy 0"},
        {{"--ploidy", "2x", out}, "QuenlithHP: invalid ploidy 2x"},
        {{"--ploidy", "21", out}, "QuenlithHP: invalid ploidy 21"},
        {{"--max_repeat_unit_size", "0", out}, "QuenlithHP: invalid max_repeat_unit_size 0"},
        {{"--max_repeat_unit_size", "5", out}, "QuenlithHP: invalid max_repeat_unit_size 5"},
        {{"--min_repeat_count", "2", out}, "QuenlithHP: invalid min_repeat_count 2"},
        {{"--max_repeat_count", "1024", out}, "QuenlithHP: invalid max_repeat_count 1024"},
        {{"--max_repeat_count", "x", out}, "QuenlithHP: invalid max_repeat_count x"},
        {{"--min_repeat_count", "50", "--max_repeat_count", "40", out},
         "QuenlithHP: max_repeat_count smaller than min_repeat_count (40 < 50)"},
        {{"--lambda", "0", out}, "QuenlithHP: invalid lambda 0"},
        {{"--lambda", "-0.5", out}, "QuenlithHP: invalid lambda -0.5"},
        {{"--lambda", "nan", out}, "QuenlithHP: invalid lambda nan"},
        {{"--beta", "inf", out}, "QuenlithHP: invalid beta inf"},
        {{"--call_conf", "high", out}, "QuenlithHP: invalid call_conf high"},
        {{"--emit_mode", "some", out}, "QuenlithHP: unknown emit mode some"},
        {{"--emit_mode", "GVCF", out}, "QuenlithHP: emit mode gvcf is not supported: the caller writes no reference blocks"},
        {{"--genotype_model", "exact", out}, "QuenlithHP: unknown genotype model exact"},
        {{"--annotation", "NoSuch", "--repeat_model", model, out}, "QuenlithHP: unknown annotations"},
        {{"--repeat_model", out_.file("none.txt"), out},
         "QuenlithHP: failed to open model file " + out_.file("none.txt") + ": No such file or directory"},
        {{"--pcr_indel_model", out_.path(), out},
         "QuenlithHP: failed to load model file " + out_.path() + ": Is a directory"},
        {{"--repeat_model", binary, out}, "QuenlithHP: failed to load model file " + binary + ": not a text file"},
        {{out}, "QuenlithHP: missing model data"},
        {{"--repeat_model", empty, out}, "QuenlithHP: missing model data in file " + empty},
        {{"--repeat_model", model, "--repeat_stat", out_.file("no/stat.txt"), out},
         "QuenlithHP: Cannot write output file " + out_.file("no/stat.txt") + ": No such file or directory"},
    };
    // run() supplies the reference and reads, so the failure comes from the options or the model
    // file. Adding the newline to the message makes the text end there, so extra words after it
    // would fail the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message + "\n")) << r.err;
        // The cases share one output path, so this also depends on the earlier ones: a file left
        // behind by one case makes each later check fail too.
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    // These command lines are written out in full because run() would add the inputs whose absence
    // is under test. The messages already contain their newline, unlike those in the table above.
    const struct {
        std::vector<std::string> argv;
        std::string message;
    } inputs[] = {
        {{DRIVER_PATH, "-r", fx_->ref, "--algo", "QuenlithHP", out}, "Error: QuenlithHP: Missing bam input\n"},
        {{DRIVER_PATH, "-i", fx_->bam, "--algo", "QuenlithHP", out}, "Error: QuenlithHP: Missing reference (-r)\n"},
        {{DRIVER_PATH, "--algo", "QuenlithHP", out}, "Error: QuenlithHP: Missing reference and bam input (-r, -i)\n"},
        {{DRIVER_PATH, "--algo", "QuenlithHP", "--merge", out}, "QuenlithHP: no partial files for merge\n"},
    };
    for (const auto& c : inputs) {
        const CommandResult r = runCommand(c.argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }

    // A statistics file that cannot take the lines fails the run.
    const CommandResult full = run({"--repeat_model", model, "--repeat_stat", "/dev/full", out_.file("f.vcf.gz")});
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(contains(full.err, "QuenlithHP: Failed to write to file /dev/full\n")) << full.err;

    const CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "QuenlithHP"});
    EXPECT_TRUE(contains(help.err, "Usage for QuenlithHP:\n")) << help.err;
    EXPECT_TRUE(contains(help.err, "Sample ploidy (default: 2)")) << help.err;
    // The option is left out of the help text although the stage accepts it, as the --lambda 0.05
    // run in ModesAndModelsAreAccepted shows.
    EXPECT_FALSE(contains(help.err, "--lambda")) << help.err;
}

TEST_F(QuenlithHPFixture, ModesAndModelsAreAccepted)
{
    const std::vector<std::vector<std::string>> accepted = {
        {"--emit_mode", "ALL"}, {"--emit_mode", "confident"},
        {"--genotype_model", "Multinomial"}, {"--beta", "1", "--lambda", "0.05"},
        {"--read_flag_mask", "pass=DUP"}, {"--min_map_qual", "0", "--snp_heterozygosity", "0.002"},
    };
    for (const std::vector<std::string>& args : accepted) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const std::string vcf = out_.file("ok.vcf.gz");
        // The model is passed through --pcr_indel_model here, while other tests use
        // --repeat_model, so this also checks that both names load the same text format.
        const CommandResult r = run(with(with({"--pcr_indel_model", fx_->model}, args), {vcf}));
        EXPECT_EQ(r.status, 0) << r.err;
        expectPeersAccept(vcf, fx_->ref);
    }
}

// ---- the simulation ----

struct Unit {
    std::string unit;
    int lo, hi;            // reference counts planted
    double fewer, more;    // slip probabilities of one copy
};
// The slip probabilities apply per read and repeat. For A, 3% of reads show one copy fewer, 2% one
// more and the other 95% the carried count. The units differ, so shuffled sites exercise several
// models side by side.
const Unit kUnits[] = {
    {"A", 7, 13, 0.03, 0.02}, {"C", 7, 13, 0.025, 0.02}, {"AC", 4, 8, 0.025, 0.02}, {"AG", 4, 8, 0.03, 0.02},
};
constexpr int kSitesPerUnit = 100;
// Reference bases covered by a read. The read itself is longer or shorter by the copies it inserts
// or deletes.
constexpr int kReadSpan = 2000;
// The model needs ten slips on each side of every count to learn it.
constexpr int kModelCoverage = 60;
constexpr int kCoverage = 30;
const char* const kContig = "chrH";

struct Site {
    int unit = 0;
    int h = 0;
    int i = 0;            // first copy
    int copies[2] = {0, 0};   // per haplotype, with variants
    int depth = 0;            // reads of the variant copy that the stage measures
    int z() const { return (int)kUnits[unit].unit.size(); }
    // One past the last repeat base, which is also the 0-based position of the trailing edge base.
    int e() const { return i + z() * h; }
    // Compares each haplotype with the reference count, so a 1/1 site, where both haplotypes are
    // equal to each other, still counts as a variant.
    bool variant() const { return copies[0] != h || copies[1] != h; }
};

class Simulation {
public:
    ScratchDir dir;
    std::string ref = dir.file("ref.fa"), clean = dir.file("clean.bam"), var = dir.file("var.bam");
    std::string model = dir.file("model.txt");
    std::string bases;
    std::vector<Site> sites;
    std::string expectedStat;   // the statistics file of var.bam

    Simulation()
    {
        // One generator drives the reference, the genotypes and then both read sets, in that
        // order. A draw added anywhere changes everything after it, and with it the scores that
        // the tests hold against fixed thresholds.
        std::mt19937 rng(20261214);
        filler(rng, bases, 300);
        std::vector<int> order;
        for (int u = 0; u < (int)std::size(kUnits); ++u)
            for (int k = 0; k < kSitesPerUnit; ++k)
                order.push_back(u);
        std::shuffle(order.begin(), order.end(), rng);
        for (int u : order) {
            const Unit& unit = kUnits[u];
            Site s;
            s.unit = u;
            s.h = unit.lo + (int)(rng() % (unsigned)(unit.hi - unit.lo + 1));
            s.i = plant(rng, bases, unit.unit, s.h);
            s.copies[0] = s.copies[1] = s.h;
            const double kind = std::uniform_real_distribution<double>(0, 1)(rng);
            // Picks a count one to three copies away from the reference and inside lo..hi, the
            // range that is also planted in the reference and so seen by the model. For h = 7 and
            // A (7 to 13) it can return 8, 9 or 10. It ends because the narrowest range, 4 to 8,
            // leaves every h at least three choices.
            auto shifted = [&] {
                for (;;) {
                    const int d = (int)(rng() % 7) - 3;
                    if (d != 0 && s.h + d >= unit.lo && s.h + d <= unit.hi)
                        return s.h + d;
                }
            };
            // The bounds are cumulative: 25% of sites become heterozygous, 15% homozygous for a
            // change, 10% carry two different changes, and the other half stay at the reference
            // count. Haplotype 0 keeps the reference in the first kind.
            if (kind < 0.25) {
                s.copies[1] = shifted();                   // 0/1
            } else if (kind < 0.4) {
                s.copies[0] = s.copies[1] = shifted();     // 1/1
            } else if (kind < 0.5) {
                s.copies[0] = shifted();                   // 1/2
                do
                    s.copies[1] = shifted();
                while (s.copies[1] == s.copies[0]);
            }
            sites.push_back(s);
            filler(rng, bases, 150 + (int)(rng() % 150));
        }
        filler(rng, bases, 300);
        writeReference(ref, kContig, bases);
        // The first read set ignores the planted variants, so each length that differs from the
        // reference is a slip and RepeatModel learns slip rates alone. Learning from var.bam would
        // mix real alleles into them.
        simulate(rng, false, kModelCoverage, clean);
        simulate(rng, true, kCoverage, var);
        const CommandResult learned = runCommand({DRIVER_PATH, "-t", "8", "-r", ref, "-i", clean, "--algo",
                                                  "RepeatModel", model});
        // A constructor cannot use the ASSERT macros, because they return from the function. If
        // learning fails, the tests still run and fail on their own checks.
        EXPECT_EQ(learned.status, 0) << learned.err;
    }

    // The record a site should have: POS -> REF, ALT and GT.
    std::map<int, Record> truth() const
    {
        std::map<int, Record> out;
        for (const Site& s : sites) {
            if (!s.variant())
                continue;
            const std::string& unit = kUnits[s.unit].unit;
            // A set removes the duplicate of a 1/1 site and sorts the counts, which fixes the
            // order of the ALT alleles: fewer copies first.
            std::set<int> alts;
            for (int c : s.copies)
                if (c != s.h)
                    alts.insert(c);
            // The shortest allele becomes the anchor alone, and every other allele adds its extra
            // copies. For AC with h = 6 and haplotypes of 5 and 8, lo is 5: REF is the anchor and
            // AC, ALT is the anchor alone and the anchor with ACACAC, and GT is 1/2.
            const int lo = std::min(s.h, *alts.begin());
            auto allele = [&](int copies) {
                std::string a(1, bases[(size_t)s.i - 1]);
                for (int k = lo; k < copies; ++k)
                    a += unit;
                return a;
            };
            Record r;
            r.ref = allele(s.h);
            for (int c : alts)
                r.alt += (r.alt.empty() ? "" : ",") + allele(c);
            r.gt = alts.size() == 2 ? "1/2" : s.copies[0] == s.copies[1] ? "1/1" : "0/1";
            out[s.i] = r;
        }
        return out;
    }

private:
    void simulate(std::mt19937& rng, bool variants, int coverage, const std::string& bam)
    {
        std::vector<int> siteAt(bases.size(), -1);
        // Marks each repeat with its anchor and trailing edge base. Substitution errors are kept
        // off these positions, so the lengths counted here are the ones the stage should measure.
        std::vector<bool> near(bases.size(), false);
        for (size_t k = 0; k < sites.size(); ++k) {
            siteAt[(size_t)sites[k].i] = (int)k;
            for (int p = sites[k].i - 1; p <= sites[k].e(); ++p)
                near[(size_t)p] = true;
        }
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<std::map<int, int>> lengths(sites.size());   // measured bases -> reads
        std::string sam = samHeader(kContig, bases.size());
        // The number of reads that gives the requested mean depth: 100000 bases at coverage 30 and
        // span 2000 would take 1500 reads.
        const int count = (int)bases.size() * coverage / kReadSpan;
        for (int n = 0; n < count; ++n) {
            const int pos = (int)(rng() % (bases.size() - kReadSpan));
            const int end = pos + kReadSpan;
            const int hap = (int)(rng() % 2);
            const int mapq = u(rng) < 0.05 ? 10 : 60;
            std::string seq, cigar;
            int run = 0;
            // Ends the current match. Plain bases and repeat copies add to the same run, so an M
            // operation is written just before a D or I, or at the read's end, and no two M
            // operations are adjacent.
            auto flush = [&] {
                if (run)
                    cigar += std::to_string(run) + "M";
                run = 0;
            };
            for (int p = pos; p < end;) {
                const int k = siteAt[(size_t)p];
                // The read has to contain the anchor and the base after the repeat to measure it.
                // Otherwise the repeat is copied base by base from the reference, whatever the
                // haplotype carries, and is not counted.
                if (k >= 0 && p > pos && sites[(size_t)k].e() < end) {
                    const Site& s = sites[(size_t)k];
                    const Unit& unit = kUnits[s.unit];
                    const int z = s.z();
                    const int carried = variants ? s.copies[hap] : s.h;
                    const double x = u(rng);
                    // Low-quality reads show nonsense the stage must not see.
                    const int shown = mapq < 20          ? s.h + 3
                                      : x < unit.fewer   ? carried - 1
                                      : x < unit.fewer + unit.more ? carried + 1
                                                                   : carried;
                    // Reads of mapping quality 10 show three copies too many and are not counted
                    // here. If the stage used them, its statistics would differ from expectedStat.
                    if (mapq >= 20) {
                        ++lengths[(size_t)k][z * shown];
                        if (variants)
                            ++sites[(size_t)k].depth;
                    }
                    if (shown < s.h) {
                        flush();
                        cigar += std::to_string(z * (s.h - shown)) + "D";
                        // Skips the deleted copies, so p then stands at the first copy kept. With
                        // A x 10 shown as 8, p moves by 2 here and by 8 below, landing at the end
                        // of the repeat; an insertion leaves p where it is.
                        p += z * (s.h - shown);
                    } else if (shown > s.h) {
                        flush();
                        cigar += std::to_string(z * (shown - s.h)) + "I";
                        for (int c = s.h; c < shown; ++c)
                            seq += unit.unit;
                    }
                    const int keep = z * std::min(shown, s.h);
                    seq += bases.substr((size_t)p, (size_t)keep);
                    run += keep;
                    p += keep;
                    continue;
                }
                char b = bases[(size_t)p];
                // Puts substitution errors into 0.2% of the bases outside the repeats. A becomes G
                // and any other base becomes A, so the replacement always differs.
                if (!near[(size_t)p] && u(rng) < 0.002)
                    b = b == 'A' ? 'G' : 'A';
                seq += b;
                ++run;
                ++p;
            }
            flush();
            sam += "r" + std::to_string(n) + "\t" + (n % 2 ? "16" : "0") + "\t" + kContig + "\t" +
                   std::to_string(pos + 1) + "\t" + std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" +
                   std::string(seq.size(), n % 3 ? '?' : '5') + "\tRG:Z:rg\n";
        }
        samToIndexedBam(sam, bam);
        // The expected statistics describe var.bam, so the clean pass stops before building them.
        if (!variants)
            return;
        std::vector<size_t> byPosition(sites.size());
        for (size_t k = 0; k < sites.size(); ++k)
            byPosition[k] = k;
        std::sort(byPosition.begin(), byPosition.end(), [&](size_t x, size_t y) { return sites[x].i < sites[y].i; });
        for (size_t k : byPosition) {
            // A repeat that no usable read spans gets no line. One such read is enough for a line,
            // also at sites too shallow for score().
            if (lengths[k].empty())
                continue;
            const Site& s = sites[k];
            expectedStat += std::string(kContig) + "\t" + std::to_string(s.i) + "\t" + kUnits[s.unit].unit + "\t" +
                            std::to_string(s.z() * s.h);
            // The map iterates in ascending length, which is the order the byte comparison of the
            // file needs.
            for (const auto& [length, reads] : lengths[k])
                expectedStat += " " + std::to_string(length) + ":" + std::to_string(reads);
            expectedStat += "\n";
        }
    }
};

class QuenlithHPSimulation : public testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new Simulation(); }
    static void TearDownTestSuite() { delete sim_; }

    // The counterpart of run() for the simulated reads: driver options before --algo, stage
    // options and the output file after it.
    CommandResult call(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs)
    {
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", sim_->ref, "-i", sim_->var}, driverArgs);
        return runCommand(with(with(argv, {"--algo", "QuenlithHP"}), algoArgs));
    }

    // At sites with at least 10 measured reads: recall of the variant
    // sites, precision of the calls, and the share of called variant sites
    // whose record (REF, ALT and GT) is the planted one.
    struct Score {
        double recall = 0, precision = 0, exact = 0;
        std::string text;
    };
    static Score score(const std::map<int, Record>& calls)
    {
        const std::map<int, Record> truth = sim_->truth();
        std::set<int> deep;
        for (const Site& s : sim_->sites)
            if (s.depth >= 10)
                deep.insert(s.i);
        size_t variants = 0, found = 0, exact = 0, called = 0;
        for (const auto& [pos, t] : truth) {
            if (!deep.count(pos))
                continue;
            // found needs a record at the right position, whatever its alleles. exact also needs
            // REF, ALT and GT, so a wrong genotype lowers exact but not recall or precision.
            ++variants;
            auto it = calls.find(pos);
            if (it == calls.end())
                continue;
            ++found;
            exact += it->second.ref == t.ref && it->second.alt == t.alt && it->second.gt == t.gt;
        }
        for (const auto& [pos, c] : calls)
            called += deep.count(pos);
        Score s;
        // The max keeps an empty denominator from dividing by zero. If there are no calls, all
        // three ratios are 0 and fail their thresholds.
        s.recall = (double)found / (double)std::max<size_t>(variants, 1);
        s.precision = (double)found / (double)std::max<size_t>(called, 1);
        s.exact = (double)exact / (double)std::max<size_t>(found, 1);
        s.text = std::to_string(found) + " of " + std::to_string(variants) + " variant sites called, " +
                 std::to_string(called) + " calls, " + std::to_string(exact) + " exact";
        return s;
    }

    static Simulation* sim_;
    ScratchDir out_;
};

Simulation* QuenlithHPSimulation::sim_ = nullptr;

TEST_F(QuenlithHPSimulation, CallsThePlantedGenotypes)
{
    const std::string vcf = out_.file("calls.vcf.gz"), stat = out_.file("stat.txt");
    const CommandResult r = call({"-t", "8"}, {"--repeat_model", sim_->model, "--repeat_stat", stat, vcf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(stat), sim_->expectedStat);
    expectPeersAccept(vcf, sim_->ref);
    const std::map<int, Record> calls = records(vcf);
    const Score model = score(calls);
    EXPECT_GE(model.recall, 0.95) << model.text;
    EXPECT_GE(model.precision, 0.95) << model.text;
    // The second ALT of a 1/2 site one copy from the first needs more reads
    // than most sites have here to pass the caller base's prior of a
    // further ALT: those sites keep one ALT.
    EXPECT_GE(model.exact, 0.85) << model.text;
    // Every kind of site is called.
    std::set<std::string> kinds;
    for (const auto& [pos, rec] : calls)
        kinds.insert(rec.gt);
    for (const char* gt : {"0/1", "1/1", "1/2"})
        EXPECT_EQ(kinds.count(gt), 1u) << gt;

    // Without a model entry for any unit the Poisson fallback scores every
    // allele: still the planted genotypes, and the rate now matters.
    const std::string none = out_.file("none.txt");
    // The model has to hold some line, since an empty one is refused as missing model data. G is
    // not among the planted units, so this entry covers none of them.
    std::ofstream(none) << "G\t5\t10\t10\t4:10.000000,5:1.000000,6:10.000000\n";
    const std::string fallback = out_.file("fallback.vcf.gz"), faster = out_.file("faster.vcf.gz");
    ASSERT_EQ(call({"-t", "8"}, {"--repeat_model", none, fallback}).status, 0);
    ASSERT_EQ(call({"-t", "8"}, {"--repeat_model", none, "--lambda", "0.03", faster}).status, 0);
    const Score poisson = score(records(fallback));
    EXPECT_GE(poisson.recall, 0.8) << poisson.text;
    EXPECT_GE(poisson.precision, 0.95) << poisson.text;
    // Each comparison proves that an input has an effect: --lambda changes the fallback's records,
    // and the learned model gives records other than the fallback's.
    EXPECT_NE(dataLines(vcfText(fallback)), dataLines(vcfText(faster)));
    EXPECT_NE(dataLines(vcfText(fallback)), dataLines(vcfText(vcf)));
}

TEST_F(QuenlithHPSimulation, SameOutputForThreadsShardSizesAndMergedShards)
{
    std::string vcf, stat;
    // The first run, with one thread and the default shard size, becomes the baseline that the
    // later runs and the sharded runs are compared with.
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "7000/700"}, {"-t", "3", "--traverse_param", "2500/300"}};
    for (const std::vector<std::string>& driverArgs : runs) {
        SCOPED_TRACE(driverArgs.back());
        const std::string v = out_.file("v.vcf.gz"), s = out_.file("s.txt");
        const CommandResult r = call(driverArgs, {"--repeat_model", sim_->model, "--repeat_stat", s, v});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string body = dataLines(vcfText(v));
        EXPECT_FALSE(body.empty());
        if (vcf.empty()) {
            vcf = body;
            stat = readFile(s);
            continue;
        }
        // Comparing inside EXPECT_TRUE reports a difference without printing both files in full.
        EXPECT_TRUE(body == vcf);
        EXPECT_TRUE(readFile(s) == stat);
    }

    // Sharded runs: their statistics files in shard order are the whole
    // file, and the merge of their VCFs is the whole VCF.
    const int length = (int)sim_->bases.size();
    std::vector<std::string> parts;
    std::string stats;
    // The two ranges meet without gap or overlap, and their order matters because stats is joined
    // in loop order. The reference always exceeds 40000 bases: 400 sites are each followed by at
    // least 150 bases of filler.
    for (const std::string& shard : {std::string(kContig) + ":1-40000", std::string(kContig) + ":40001-" +
                                                                          std::to_string(length)}) {
        parts.push_back(out_.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
        // parts has already grown by one here, so the statistics of part0.vcf.gz go to part1.txt.
        // The names stay unique, but the numbers do not pair up.
        const std::string s = out_.file("part" + std::to_string(parts.size()) + ".txt");
        const CommandResult r =
            call({"-t", "4", "--traverse_param", "5000/500", "--shard", shard},
                 {"--repeat_model", sim_->model, "--repeat_stat", s, parts.back()});
        ASSERT_EQ(r.status, 0) << r.err;
        stats += readFile(s);
    }
    EXPECT_TRUE(stats == stat);
    const std::string merged = out_.file("merged.vcf.gz");
    // The merged output comes first and the partial files follow it. No reference or reads are
    // passed, since --merge refuses them.
    const CommandResult m = runCommand(with({DRIVER_PATH, "--algo", "QuenlithHP", "--merge", merged}, parts));
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_TRUE(dataLines(vcfText(merged)) == vcf);
}

TEST_F(QuenlithHPSimulation, ModelBundleRoundTrip)
{
    const std::string param = out_.file("p.json"), bundle = out_.file("hp.model");
    std::ofstream(param) << "{\"algo_name\":\"QuenlithHP\",\"model_ID\":\"hp-sim-1\"}\n";
    // With --model_param the last argument is the bundle to write instead of a VCF, and neither
    // reference nor reads are given; OptionErrors shows that the option is refused along with
    // them.
    CommandResult r = runCommand({DRIVER_PATH, "--algo", "QuenlithHP", "--repeat_model", sim_->model, "--model_param",
                                  param, bundle});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string direct = out_.file("direct.vcf.gz"), viaBundle = out_.file("bundle.vcf.gz");
    r = call({"-t", "8"}, {"--repeat_model", sim_->model, direct});
    ASSERT_EQ(r.status, 0) << r.err;
    r = call({"-t", "8"}, {"--model", bundle, viaBundle});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(dataLines(vcfText(direct)).empty());
    // Compares data lines and not whole files, because the header of the bundle run also carries
    // the model ID taken from the parameter file.
    EXPECT_TRUE(dataLines(vcfText(viaBundle)) == dataLines(vcfText(direct)));
    EXPECT_TRUE(contains(vcfText(viaBundle), "\n##MirovaneModelID=hp-sim-1\n"));

    // A bundle for another stage is refused; one without model text leaves none.
    const std::string otherParam = out_.file("other.json"), other = out_.file("other.model");
    std::ofstream(otherParam) << "{\"algo_name\":\"RepeatModel\"}\n";
    // Writing a bundle whose algo_name belongs to another stage succeeds. The mismatch is detected
    // when the bundle is loaded for calling.
    ASSERT_EQ(runCommand({DRIVER_PATH, "--algo", "QuenlithHP", "--model_param", otherParam, other}).status, 0);
    r = call({}, {"--model", other, out_.file("x.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "QuenlithHP: Incompatible model file " + other + "\n")) << r.err;
    const std::string empty = out_.file("empty.model");
    // Without --repeat_model the bundle is still written with status 0, and the lack of model text
    // is reported by the run that loads it.
    ASSERT_EQ(runCommand({DRIVER_PATH, "--algo", "QuenlithHP", "--model_param", param, empty}).status, 0);
    r = call({}, {"--model", empty, out_.file("y.vcf.gz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "QuenlithHP: missing model data\n")) << r.err;
}

}  // namespace
