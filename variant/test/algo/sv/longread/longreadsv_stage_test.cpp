// The LongReadSV stage: its options and construction checks (with the model
// file), and the signature step on a small simulated BAM: read count and
// length, coverage bins against a direct count, the three files, their
// identity across threads, shard and step sizes and intervals; the candidate
// step on hand-written signature and coverage files; messages naming the
// stage, the file and the key, and the warnings about a model whose calling
// modes do not fit the reads or the haplotype BAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/longread/LongReadSV.h"
#include "base/Exception.h"
#include "readdata/io/ModelFile.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "support/ModelKeys.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// A std::map walks its keys in sorted order, and that order is what the FASTA, the @SQ lines, the
// coverage reader bins() and the coverage written by runCandidates() share. Some numbers derived
// from these lengths are literals further down, such as the 602 and 202 counters and the header in
// readsWithEdits(), so a changed length has to be carried there too.
const std::map<std::string, int> kLengths = {{"1", 60000}, {"2", 20000}};

// The generator is taken by reference, so calls in a row continue one stream and give different
// sequences. The sequence of std::mt19937 is fixed by the standard, and the plain modulo avoids
// the distributions, whose output may differ between libraries; a seed therefore gives the same
// bases on any platform.
std::string bases(std::mt19937& rng, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "ACGT"[rng() % 4];
    return s;
}

// One alignment line before it becomes text. Positions stay 0-based here, as the bin arithmetic
// wants them, and samText() adds the 1 that SAM needs. Flag and mapping quality default to a plain
// forward read that passes the filters.
struct SamRecord {
    std::string name;
    int flag = 0;
    std::string contig = "1";
    int pos = 0;   // 0-based
    int mapq = 60;
    std::string cigar;
};

// Query length with hard clips, query length without, and reference length.
void lengths(const std::string& cigar, int& full, int& stored, int& ref)
{
    // One pass over the CIGAR adds each operation to the sums it belongs to. For
    // 1200H1000M35D2000M1200S, full is 1200 + 1000 + 2000 + 1200 = 5400, stored is 4200 because
    // hard-clipped bases are not in the record, and ref is 1000 + 35 + 2000 = 3035.
    full = stored = ref = 0;
    int n = 0;
    for (char c : cigar) {
        if (isdigit((unsigned char)c)) {
            n = n * 10 + (c - '0');
            continue;
        }
        if (strchr("MIS=XH", c))
            full += n;
        if (strchr("MIS=X", c))
            stored += n;
        if (strchr("MDN=X", c))
            ref += n;
        // Without this reset the digits of the next operation would be appended to the number just
        // used: 5M25D would end in a deletion of 525.
        n = 0;
    }
}

// Reads of every kind the step meets: plain, clipped, with large and small
// indels, reverse, split over two contigs, low quality, duplicate, secondary
// and QC-failed, so that the counts must apply the filters exactly.
std::vector<SamRecord> simulatedReads()
{
    // The seed fixes the whole read set, and each property is drawn from this one stream. Adding,
    // removing or reordering a draw changes the reads that follow it, though the expected values
    // follow along because they are computed from the same records.
    std::mt19937 rng(24101);
    std::vector<SamRecord> out;
    for (int i = 0; i < 260; ++i) {
        SamRecord r;
        r.name = "r" + std::to_string(i);
        r.contig = rng() % 4 ? "1" : "2";
        // Both aligned parts lie between 1000 and 3999 bases. The longest reference span is then
        // 3999 + 600 + 3999 = 8598, well below the 20000 of contig 2, which keeps the modulus at
        // the position draw positive.
        const int a = 1000 + (int)(rng() % 3000), b = 1000 + (int)(rng() % 3000);
        switch (rng() % 6) {
        case 0: r.cigar = std::to_string(a + b) + "M"; break;
        case 1: r.cigar = std::to_string(a) + "M600D" + std::to_string(b) + "M"; break;
        // The 300 inserted and 150 soft-clipped bases add to the stored sequence but not to the
        // reference span, and the 90 hard-clipped ones add to the full length alone. A mix-up of
        // the three lengths would therefore show up in the counts.
        case 2: r.cigar = "150S" + std::to_string(a) + "M300I" + std::to_string(b) + "M90H"; break;
        // Two small indels only five bases apart: 20 bases come in, then 25 go out, so the
        // reference span is a + 5 + 25 + b while the read gains 20.
        case 3: r.cigar = std::to_string(a) + "M20I5M25D" + std::to_string(b) + "M2000S"; break;
        case 4: r.cigar = "1200H" + std::to_string(a) + "M35D" + std::to_string(b) + "M1200S"; break;
        default: r.cigar = std::to_string(a) + "M3000S"; break;
        }
        int full, stored, ref;
        lengths(r.cigar, full, stored, ref);
        // The largest start is length - ref - 1, so an alignment ends inside its contig and the
        // two spare bins past the end stay at zero.
        r.pos = (int)(rng() % (unsigned)(kLengths.at(r.contig) - ref));
        r.flag = rng() % 2 ? 0x10 : 0;
        // Five of the twenty outcomes alter the read. Qualities 19 and 20 sit on either side of
        // the default threshold: 19 is dropped and 20 is kept. The three flag bits set here
        // (0x400, 0x100 and 0x200) each cause a drop on their own.
        const unsigned kind = rng() % 20;
        if (kind == 0)
            r.mapq = 19;
        else if (kind == 1)
            r.flag |= 0x400;
        else if (kind == 2)
            r.flag |= 0x100;
        else if (kind == 3)
            r.flag |= 0x200;
        else if (kind == 4)
            r.mapq = 20;
        out.push_back(r);
        if (rng() % 5 == 0) {
            // The rest of the read on the other contig.
            SamRecord s = r;
            // Only the strand bit is carried over, so the supplementary record of a duplicate or
            // QC-failed read is not marked that way and is counted on its own. The mapping quality
            // is copied with the record, so a read of quality 19 loses both of its records.
            s.flag = (r.flag & 0x10) | 0x800;
            s.contig = r.contig == "1" ? "2" : "1";
            s.cigar = "3000H2000M";
            // The start is at most 10499 and the alignment covers 2000 bases, so the record ends
            // by 12499 and fits on either contig.
            s.pos = 500 + (int)(rng() % 10000);
            out.push_back(s);
        }
    }
    return out;
}

std::string samText(const std::vector<SamRecord>& reads)
{
    // A generator of its own keeps the sequences independent of how the records were drawn, and
    // repeated calls with the same records give the same text.
    std::mt19937 rng(7);
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n";
    for (const auto& [name, length] : kLengths)
        sam += "@SQ\tSN:" + name + "\tLN:" + std::to_string(length) + "\n";
    sam += "@RG\tID:g\tSM:s\n";
    for (const SamRecord& r : reads) {
        int full, stored, ref;
        lengths(r.cigar, full, stored, ref);
        // SEQ must have exactly the stored length, since SAM leaves hard-clipped bases out and a
        // reader rejects a sequence that disagrees with the CIGAR. The bases are random and
        // unrelated to the reference, so the alignments are defined by position and CIGAR alone.
        sam += r.name + "\t" + std::to_string(r.flag) + "\t" + r.contig + "\t" + std::to_string(r.pos + 1) + "\t" +
               std::to_string(r.mapq) + "\t" + r.cigar + "\t*\t0\t0\t" + bases(rng, (size_t)stored) + "\t*\tRG:Z:g\n";
    }
    return sam;
}

// A traversed set per contig: [begin, end) intervals.
typedef std::map<std::string, std::vector<std::pair<int, int>>> Traversed;

// Expected coverage bins of bin 100: reads kept by the filters whose
// alignment meets the bin inside the traversed set.
std::map<std::string, std::vector<uint64_t>> expectedBins(const std::vector<SamRecord>& reads, const Traversed& t)
{
    // This is the slow, direct count that the stage's output is compared with: every kept read is
    // tested against every bin of its contig. The vectors have (length + 200) / 100 entries, 602
    // for 60000, so they can be compared with the file as a whole, including the spare bins at the
    // end.
    std::map<std::string, std::vector<uint64_t>> bins;
    for (const auto& [name, length] : kLengths)
        bins[name].assign((size_t)(length + 200) / 100, 0);
    for (const SamRecord& r : reads) {
        // 0x704 joins unmapped (0x4), secondary (0x100), QC-failed (0x200) and duplicate (0x400).
        // Supplementary (0x800) is not in it, so the second part of a split read counts on its own
        // contig.
        if (r.mapq < 20 || (r.flag & 0x704))
            continue;
        int full, stored, ref;
        lengths(r.cigar, full, stored, ref);
        for (size_t k = 0; k < bins[r.contig].size(); ++k) {
            // The part of the read inside bin k, empty when lo is not below hi. A read at 250 that
            // spans 300 bases meets bins 2 to 5: bin 5 gives 500 to 550, while bin 6 gives lo 600
            // and hi 550.
            const int lo = std::max(r.pos, (int)k * 100), hi = std::min(r.pos + ref, (int)k * 100 + 100);
            bool hit = false;
            for (const auto& [b, e] : t.at(r.contig))
                hit = hit || std::max(lo, b) < std::min(hi, e);
            // The hits were joined with a logical or, so a bin that the read meets in two
            // intervals still grows by one.
            bins[r.contig][k] += hit;
        }
    }
    return bins;
}

// The reference, the BAM and the records it was made from are built once and shared by the tests
// through static members. The tests only read them; whatever a test writes goes to a scratch
// directory of its own, so the order of the tests does not matter.
class LongReadSVStage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        std::mt19937 rng(3);
        std::ofstream fa(dir_->file("ref.fa"));
        for (const auto& [name, length] : kLengths)
            fa << ">" << name << "\n" << bases(rng, (size_t)length) << "\n";
        // The stream has to be closed before samtools runs in another process, or the end of the
        // sequence could still sit in the buffer and the index would describe a shorter file.
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", dir_->file("ref.fa")});
        // The records are kept as well as written, because expectedBins() and the read count work
        // from them and not from the BAM.
        reads_ = new std::vector<SamRecord>(simulatedReads());
        samToIndexedBam(samText(*reads_), dir_->file("in.bam"));
        useModelKeyPair(buildDir() + "/model_key.pem");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete reads_;
    }

    // What is left of a finished run: exit status and messages, and the contents of the three
    // output files held as strings, so nothing refers to the scratch directory, whose object ends
    // with the run() call.
    struct Run {
        CommandResult r;
        std::string sig, align, cov;
    };
    // A stage-0 run; driver options first, then stage options before the output.
    static Run run(const std::vector<std::string>& driver, const std::vector<std::string>& stage = {})
    {
        ScratchDir out;
        std::vector<std::string> argv = {DRIVER_PATH, "-r", dir_->file("ref.fa"), "-i", dir_->file("in.bam")};
        // The position on the command line decides who reads an option: those before --algo go to
        // the driver, those after it to the stage. The output path has to come last, which is why
        // it is appended after the stage options.
        argv.insert(argv.end(), driver.begin(), driver.end());
        for (const std::string& a : {std::string("--algo"), std::string("LongReadSV"), std::string("--stage"),
                                     std::string("0"), std::string("--signature"), out.file("sig.txt")})
            argv.push_back(a);
        argv.insert(argv.end(), stage.begin(), stage.end());
        argv.push_back(out.file("out.vcf"));
        Run result;
        result.r = runCommand(argv);
        result.sig = readFile(out.file("sig.txt"));
        // Only the signature path is given on the command line; the alignment and coverage files
        // are found by adding .align and .cov to it.
        result.align = readFile(out.file("sig.txt.align"));
        result.cov = readFile(out.file("sig.txt.cov"));
        return result;
    }

    static std::map<std::string, std::vector<uint64_t>> bins(const std::string& cov)
    {
        std::map<std::string, std::vector<uint64_t>> out;
        // The counters start after a head of three 32-bit integers. Each contig then has a 32-bit
        // count followed by that many 64-bit counters, so the file for the two contigs has 12 + (4
        // + 602 * 8) + (4 + 202 * 8) = 6452 bytes. Callers check that the run succeeded before
        // they parse its file.
        size_t at = 12;
        for (const auto& [name, length] : kLengths) {   // the reference lists "1" then "2"
            int32_t n = 0;
            // The numbers are copied out instead of read through a cast pointer because they are
            // not all aligned: the counters of the second contig begin at byte 4836, which is not
            // a multiple of 8.
            memcpy(&n, cov.data() + at, 4);
            at += 4;
            out[name].resize((size_t)n);
            memcpy(out[name].data(), cov.data() + at, (size_t)n * 8);
            at += (size_t)n * 8;
        }
        // Ending exactly at the file size shows that nothing follows the last contig.
        EXPECT_EQ(at, cov.size());
        return out;
    }

    // Both objects belong to the suite: they are created in SetUpTestSuite() and deleted in
    // TearDownTestSuite(), and are valid only between the two.
    static ScratchDir* dir_;
    static std::vector<SamRecord>* reads_;
};

ScratchDir* LongReadSVStage::dir_ = nullptr;
std::vector<SamRecord>* LongReadSVStage::reads_ = nullptr;

// ---- construction

// The stage built in-process over the fixture's reference and reads.
struct Built {
    // An exception from the stage's constructor ends up as text in error, so afterwards either
    // stage is set or it is null and error tells why. With withReads false the context keeps its
    // default for reads, which is how the tests show which stages can be built without a BAM.
    explicit Built(const std::string& ref, const std::string& bam, std::vector<std::string> args, bool withReads = true)
        : reference(ref.c_str())
    {
        if (withReads) {
            bams = std::make_unique<OpenedBams>(std::vector<std::string>{bam});
            cache = std::make_unique<ReadCache>(bams->handles, std::vector<ReadHeaderModifier*>{});
            ctx.reads = cache.get();
        }
        ctx.reference = &reference;
        // The name takes the place a program name has in argv, so the options start at index 1.
        args.insert(args.begin(), "LongReadSV");
        text = args;
        // The pointers refer to the buffers of the strings in text, so text must not be changed or
        // resized from here on. The strings are members, and not locals of the constructor, so
        // that the pointers stay valid as long as the stage exists.
        for (std::string& a : text)
            argv.push_back(a.data());
        try {
            stage = std::make_unique<LongReadSV>(ctx, (int)argv.size(), argv.data());
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    // Members are destroyed in reverse order, so this order is needed: the stage goes first, then
    // the arguments and the context it was built from, then the cache, then the BAMs whose handles
    // the cache was given, and the reference last.
    FAHandle reference;
    std::unique_ptr<OpenedBams> bams;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx;
    std::vector<std::string> text;
    std::vector<char*> argv;
    std::unique_ptr<LongReadSV> stage;
    std::string error;
};

TEST_F(LongReadSVStage, ConstructionChecksInOrder)
{
    const std::string kMissingModel = "LongReadSV: missing model file; give one with --model (README.md, section "
                                      "\"Long reads\", trains one with scripts/train-longreadsv-model)";
    ScratchDir d;
    const std::string model = d.file("m.model"), train = d.file("train.json");
    ASSERT_TRUE(saveModelFile(model, "##x\n",
                               "{\"model_id\":\"lr-9\",\"model_version\":20220801,\"features\":\"\","
                               "\"other_options\":{\"call_mode\":\"1\",\"group_mode\":\"2\"}}"));
    std::ofstream(train) << "{\"model_id\":\"m\",\"train_data\":\"\",\"valid_data\":\"\"}";
    // A valid JSON object without keys, so the check gets past the parsing and fails on the
    // missing model_id.
    std::ofstream(d.file("empty.json")) << "{}";
    const std::string sig = d.file("sig.txt"), out = d.file("out.vcf");
    // Messages are compared whole, so wording, spelling and blanks count: the value " 5" gives two
    // blanks in "invalid max_depth  5", one from the message and one from the value. Several cases
    // break more than one rule, and the message expected tells which check comes first; with no
    // arguments at all, the missing output is reported and not the missing model. Stage 2 is also
    // built with a candidate path that does not exist, so that file is not needed at construction.
    struct Case {
        std::vector<std::string> args;
        std::string message;   // empty: built
        bool withReads = true;
    } cases[] = {
        {{out}, kMissingModel},
        {{}, "LongReadSV: missing output file"},
        {{"--no_such", "1", out}, "LongReadSV: unknown option"},
        {{"--model", model, out}, ""},
        {{"--train_param", train, out}, "", false},
        {{"--train_param", d.file("empty.json"), out}, "LongReadSV: Missing model_id in Model Parameters File.", false},
        {{"--stage", "2", "--train_param", train, out}, "LongReadSV: invaid stage with --train_param"},
        {{"--stage", "98", "--train_param", train, out}, "", false},
        {{"--stage", "98", out}, "LongReadSV: missing train config file"},
        {{"--stage", "3", out}, "LongReadSV: invaid stage"},
        {{"--stage", "99", "--truth_bed", "t.bed", out}, "LongReadSV: missing candidate file"},
        {{"--stage", "99", "--candidate", "c.txt", "--truth_bed", "t.bed", out}, "LongReadSV: missing truth_vcf file"},
        {{"--stage", "99", "--candidate", "c.txt", "--truth_vcf", "t.vcf", out}, "LongReadSV: missing truth_bed file"},
        {{"--stage", "99", "--candidate", "c.txt", "--truth_vcf", "t.vcf", "--truth_bed", "t.bed", out}, "", false},
        {{"--stage", "0", out}, "LongReadSV: missing signature file"},
        {{"--stage", "1", out}, "LongReadSV: missing signature file"},
        {{"--stage", "1", "--signature", sig, out}, "LongReadSV: missing candidate file"},
        {{"--stage", "1", "--signature", sig, "--candidate", "c.txt", out}, "", false},
        {{"--stage", "2", "--candidate", "c.txt", out}, kMissingModel},
        {{"--stage", "2", "--candidate", d.file("c.txt"), "--model", model, out}, ""},
        {{"--stage", "0", "--signature", sig, out}, "Error: LongReadSV: Missing bam input", false},
        {{"--stage", "abc", out}, "LongReadSV: invalid stage abc"},
        {{"--min_sv_cluster", "3x", out}, "LongReadSV: invalid min_sv_cluster 3x"},
        {{"--min_map_qual", "256", out}, "LongReadSV: invalid min_map_qual 256"},
        {{"--min_map_qual", "-1", out}, "LongReadSV: invalid min_map_qual -1"},
        {{"--min_af", "1.0001", out}, "LongReadSV: invalid min_af 1.0001"},
        {{"--min_af", "0.2x", out}, "LongReadSV: invalid min_af 0.2x"},
        {{"--min_sv_size", "-1", out}, "LongReadSV: invalid min_sv_size -1"},
        {{"--max_sv_size", "-5", out}, "LongReadSV: invalid max_sv_size -5"},
        {{"--min_dp", "-2", out}, "LongReadSV: invalid min_dp -2"},
        {{"--ignore_bnd", "yes", out}, "LongReadSV: invalid ignore_bnd yes"},
        {{"--stage", "0", "--signature", sig, "--model", d.file("absent.model"), out},
         "LongReadSV: Failed to load the model file " + d.file("absent.model") + "."},
        {{"--group_shard_size", "-1", out}, "LongReadSV: invalid group_shard_size -1"},
        {{"--max_depth", " 5", out}, "LongReadSV: invalid max_depth  5"},
        {{"--stage", "100", out}, "LongReadSV: invalid stage 100"},
    };
    // The checks do not stop the loop, so one run lists each case that differs, along with its
    // arguments.
    for (const Case& c : cases) {
        Built b(dir_->file("ref.fa"), dir_->file("in.bam"), c.args, c.withReads);
        EXPECT_EQ(b.error, c.message) << testing::PrintToString(c.args);
    }
}

TEST_F(LongReadSVStage, AcceptedValuesAndModelOptions)
{
    ScratchDir d;
    const std::string sig = d.file("sig.txt"), out = d.file("out.vcf"), model = d.file("m.model");
    {
        Built b(dir_->file("ref.fa"), dir_->file("in.bam"), {"--stage", "0", "--signature", sig, out});
        ASSERT_TRUE(b.stage) << b.error;
        const LongReadSV::Param& p = b.stage->param();
        // The default mask consists of the four filter bits 0x704 used by expectedBins() and the
        // higher bits 0x360000.
        EXPECT_EQ(p.read_flag_mask, 0x360704u);
        EXPECT_EQ(p.min_large_del_span, 10000);
        EXPECT_EQ(p.max_indel_span, 120000);
        EXPECT_EQ(p.min_af, 0.15);
        EXPECT_TRUE(p.ignore_bnd);
        EXPECT_EQ(b.stage->contigs.list.size(), 2u);
        // floor((length + 2 bin) / bin) counters per contig.
        EXPECT_EQ(b.stage->coverage.bins[0].size(), 602u);
        EXPECT_EQ(b.stage->coverage.bins[1].size(), 202u);
        // No --model was given, and stage 0 accepts that: the candidate model is there but has no
        // identity.
        EXPECT_EQ(b.stage->candidateModel().model_id, "");
    }
    // Each case appends its options to a valid stage 0 command line and looks at the resulting
    // parameters. A repeated option takes its last value, 70 after 10. For the mask, passing
    // SECONDARY and DUP clears 0x100 and 0x400, which turns 0x360704 into 0x360204, while the
    // request to pass UNMAP and QCFAIL changes nothing.
    struct Case {
        std::vector<std::string> args;
        std::function<void(const LongReadSV::Param&)> check;
    } cases[] = {
        {{"--min_map_qual", "255"}, [](const auto& p) { EXPECT_EQ(p.min_map_qual, 255); }},
        {{"--min_map_qual", "0"}, [](const auto& p) { EXPECT_EQ(p.min_map_qual, 0); }},
        {{"--min_af", "1"}, [](const auto& p) { EXPECT_EQ(p.min_af, 1.0); }},
        {{"--min_sv_size", "0"}, [](const auto& p) { EXPECT_EQ(p.min_sv_size, 0); }},
        {{"--min_sv_size", "10", "--min_sv_size", "70"}, [](const auto& p) { EXPECT_EQ(p.min_sv_size, 70); }},
        {{"--ignore_bnd", "0", "--indel_ignore_bnd", "-3"},
         [](const auto& p) {
             // The switches are parsed as integers: 0 turns one off and any other number, here -3,
             // turns it on. A word such as yes is refused, as the construction cases show.
             EXPECT_FALSE(p.ignore_bnd);
             EXPECT_TRUE(p.indel_ignore_bnd);
         }},
        // Unmapped, QC-fail and the mark bits stay; secondary and duplicate can go.
        {{"--read_flag_mask", "pass=UNMAP+QCFAIL+SECONDARY+DUP"},
         [](const auto& p) { EXPECT_EQ(p.read_flag_mask & 0x360704u, 0x360204u); }},
        {{"--debug", "2", "--debug_group", "7", "--max_bnd_off_dist", "100", "--min_bridge", "5",
          "--max_var_size_bndf", "6", "--max_depth", "7", "--group_shard_size", "8", "--min_sv_cluster", "9",
          "--min_dp", "0", "--max_sv_size", "30000"},
         [](const auto& p) {
             EXPECT_EQ(p.debug, 2);
             EXPECT_EQ(p.debug_group, 7);
             EXPECT_EQ(p.max_bnd_off_dist, 100);
             EXPECT_EQ(p.min_bridge, 5);
             EXPECT_EQ(p.max_var_size_bndf, 6);
             EXPECT_EQ(p.max_depth, 7);
             EXPECT_EQ(p.group_shard_size, 8);
             EXPECT_EQ(p.min_sv_cluster, 9);
             EXPECT_EQ(p.min_dp, 0);
             EXPECT_EQ(p.max_sv_size, 30000);
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--stage", "0", "--signature", sig};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        Built b(dir_->file("ref.fa"), dir_->file("in.bam"), args);
        // This has to be an ASSERT, since the line after it goes through the stage pointer, which
        // is null when construction failed.
        ASSERT_TRUE(b.stage) << b.error << testing::PrintToString(c.args);
        c.check(b.stage->param());
    }
    // A model's other options set the calling modes; call_mode 1 lowers the long-deletion span.
    for (const auto& [options, mode, span] :
         {std::tuple<std::string, int, int>{"{\"call_mode\":\"1\",\"group_mode\":\"2\"}", 1, 2000},
          std::tuple<std::string, int, int>{"{\"call_mode\":\"3\"}", 3, 10000}}) {
        // Both passes write to the same path, so each stage must be built after its own save. Mode
        // 3 keeps the span at the default of 10000, which shows that 2000 comes with mode 1 and
        // not with just any mode read from a model.
        ASSERT_TRUE(saveModelFile(model, "##x\n",
                                   "{\"model_id\":\"lr-9\",\"model_version\":1,\"features\":\"\",\"other_options\":" +
                                       options + "}"));
        Built b(dir_->file("ref.fa"), dir_->file("in.bam"), {"--stage", "0", "--signature", sig, "--model", model, out});
        ASSERT_TRUE(b.stage) << b.error;
        EXPECT_EQ(b.stage->param().call_mode, mode);
        EXPECT_EQ(b.stage->param().min_large_del_span, span);
        EXPECT_EQ(b.stage->candidateModel().model_id, "lr-9");
    }
    // Model options go through the same kind of number check as the command line: a word fails the
    // construction and names the key.
    ASSERT_TRUE(saveModelFile(model, "##x\n",
                               "{\"model_id\":\"m\",\"model_version\":1,\"features\":\"\",\"other_options\":"
                               "{\"call_mode\":\"one\"}}"));
    Built bad(dir_->file("ref.fa"), dir_->file("in.bam"), {"--stage", "0", "--signature", sig, "--model", model, out});
    EXPECT_EQ(bad.error, "LongReadSV: invalid call_mode one");
}

TEST_F(LongReadSVStage, MergeAddsShardsAndWarnsAboutBinsBeyondTheContig)
{
    ScratchDir d;
    Built b(dir_->file("ref.fa"), dir_->file("in.bam"), {"--stage", "0", "--signature", d.file("s"), d.file("o.vcf")});
    ASSERT_TRUE(b.stage) << b.error;
    // Builds what one shard would hand over. The object is passed to merge() as a raw pointer and
    // the test does not delete it. Each result holds one empty record, so the number of records at
    // the end tells how many results were merged.
    auto result = [](std::vector<uint64_t> bins, uint64_t sum, uint64_t count) {
        auto* r = new LongReadSV::Result;
        r->coverage = std::move(bins);
        r->lengthSum = sum;
        r->readCount = count;
        r->records.resize(1);
        return r;
    };
    // Counters are added from bin begin / 100 onwards: the first shard starts at bin 1 and fills
    // bins 1 to 4, the second starts at bin 4 and fills bins 4 to 10. The third starts at bin 600
    // and brings five counters where only bins 600 and 601 are left.
    Shard first{"1", 150, 420}, border{"1", 400, 1000}, tail{"1", 60000, 60500};
    b.stage->merge(first, result({1, 2, 3, 4}, 30001, 2));
    b.stage->merge(border, result({5, 6, 7, 8, 9, 10, 11}, 10000, 1));
    testing::internal::CaptureStderr();
    b.stage->merge(tail, result({1, 1, 1, 1, 1}, 0, 0));
    // The warning is compared in full and has no line end. It does not stop the merge: the two
    // counters that fit are still added, as the checks on bins 600 and 601 show.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Assertion failed : shard 1:60000-60500 coverage.size()602 >= shard_s_idx 600 + r->coverage.size() 5");
    // A shard may come without a result; the merge then leaves counters, sums and records as they
    // are, hence three records after four calls.
    b.stage->merge(first, nullptr);
    const std::vector<uint64_t>& bins = b.stage->coverage.bins[0];
    // Bin 4 is cut by the border of the first two shards: both counts add up.
    EXPECT_EQ(std::vector<uint64_t>(bins.begin(), bins.begin() + 12),
              (std::vector<uint64_t>{0, 1, 2, 3, 4 + 5, 6, 7, 8, 9, 10, 11, 0}));
    EXPECT_EQ(bins[600], 1u);
    EXPECT_EQ(bins[601], 1u);
    EXPECT_EQ(b.stage->records.size(), 3u);
    // The average comes from the full sums: (30001 + 10000) / 3.
    EXPECT_EQ(b.stage->coverage.averageReadLength(), 13333u);
}

TEST_F(LongReadSVStage, HelpListsTheVisibleOptions)
{
    // The help text is looked up in the standard error, where the driver prints it.
    CommandResult r = runCommand({DRIVER_PATH, "--help", "algo", "LongReadSV"});
    EXPECT_NE(r.err.find("Usage for LongReadSV:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo LongReadSV [algo_options] output.vcf[.gz]\n\nOptions for LongReadSV:\n"),
              std::string::npos)
        << r.err;
    for (const char* text : {"Minimum read mapping quality (default: 20)", "Minimum sv size (default: 40)",
                             "Minimum depth (default: 2)", "Minimum af (default 0.15)", "Model file name"})
        EXPECT_NE(r.err.find(text), std::string::npos) << text;
    // The option is accepted by the parser, as the mask case above shows, but is kept out of the
    // help.
    EXPECT_EQ(r.err.find("read_flag_mask"), std::string::npos);
}

// ---- the signature step

TEST_F(LongReadSVStage, CountsReadsLengthsAndCoverage)
{
    Run r = run({"-t", "2"});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // The expected numbers use the filter of expectedBins() and the full length with hard clips,
    // so the supplementary part 3000H2000M adds 5000 and not 2000. The average is an integer
    // division, as in the message and in the file.
    uint64_t n = 0, sum = 0;
    for (const SamRecord& s : *reads_) {
        if (s.mapq < 20 || (s.flag & 0x704))
            continue;
        int full, stored, ref;
        lengths(s.cigar, full, stored, ref);
        ++n;
        sum += (uint64_t)full;
    }
    const std::string parsed = "Parsed reads " + std::to_string(n) + ", avg_read_len " + std::to_string(sum / n) + "\n";
    EXPECT_NE(r.r.err.find(parsed), std::string::npos) << r.r.err;
    // The head is copied from the first 12 bytes, so the size must be known before the copy.
    ASSERT_GE(r.cov.size(), 12u);
    int32_t head[3];
    memcpy(head, r.cov.data(), 12);
    // The three integers of the head are the average read length, the number of kept reads and the
    // number of contigs.
    EXPECT_EQ(head[0], (int32_t)(sum / n));
    EXPECT_EQ(head[1], (int32_t)n);
    EXPECT_EQ(head[2], 2);
    Traversed whole;
    for (const auto& [name, length] : kLengths)
        whole[name] = {{0, length}};
    EXPECT_EQ(bins(r.cov), expectedBins(*reads_, whole));
    // Every kept read has its alignment lines, numbered within its name.
    EXPECT_EQ(splitLines(r.align).size(), n);
    // The kind column holds S or R, and the simulated reads must produce both. The nine columns
    // checked below are the ones sigLines() writes for the candidate step.
    EXPECT_NE(r.sig.find("\tS\t"), std::string::npos);
    EXPECT_NE(r.sig.find("\tR\t"), std::string::npos);
    for (const std::string& line : splitLines(r.sig))
        ASSERT_EQ(splitTabs(line).size(), 9u) << line;
}

TEST_F(LongReadSVStage, SameFilesForAnyThreadsAndCuts)
{
    const Run base = run({"-t", "1"});
    ASSERT_EQ(base.r.status, 0) << base.r.err;
    // Comparing empty files would succeed for any variant, so the base run has to contain
    // signatures first.
    ASSERT_FALSE(base.sig.empty());
    // The last pair matters most: shards of 2550 bases are no multiple of the bin size of 100, so
    // a border such as 2550 cuts through bin 25 and its counter has to be put together from two
    // shards.
    const std::vector<std::vector<std::string>> variants = {
        {"-t", "8"},
        {"-t", "8", "--traverse_param", "10000/1000"},
        {"-t", "8", "--traverse_param", "3000/700"},
        {"-t", "3", "--traverse_param", "2550/333"},
    };
    for (const auto& v : variants) {
        const Run r = run(v);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        // The files are compared inside EXPECT_TRUE so that a failure prints the options of the
        // variant and not two whole files.
        EXPECT_TRUE(r.sig == base.sig) << testing::PrintToString(v);
        EXPECT_TRUE(r.align == base.align) << testing::PrintToString(v);
        EXPECT_TRUE(r.cov == base.cov) << testing::PrintToString(v);
    }
}

TEST_F(LongReadSVStage, IntervalsOffTheBinGrid)
{
    // The gap between the first two intervals lies within bin 300 (30000 to 30100), so both
    // intervals meet that bin and a read that crosses the gap could easily be counted twice. The
    // other ends are off the multiples of 100 as well.
    const std::vector<std::string> intervals = {"--interval", "1:1051-30033", "--interval", "1:30061-45017",
                                                "--interval", "2:7-19990"};
    std::vector<std::string> one = intervals, eight = intervals;
    one.insert(one.end(), {"-t", "1"});
    // The second run adds shard borders that do not fall on the interval ends or on the bins, so
    // the two runs reach the same counters in quite different pieces.
    eight.insert(eight.end(), {"-t", "8", "--traverse_param", "2550/333"});
    const Run a = run(one), b = run(eight);
    ASSERT_EQ(a.r.status, 0) << a.r.err;
    ASSERT_EQ(b.r.status, 0) << b.r.err;
    EXPECT_TRUE(a.sig == b.sig);
    EXPECT_TRUE(a.align == b.align);
    EXPECT_TRUE(a.cov == b.cov);
    // A bin counts each read that meets it inside the intervals once.
    const Traversed t = {{"1", {{1050, 30033}, {30060, 45017}}}, {"2", {{6, 19990}}}};
    EXPECT_EQ(bins(a.cov), expectedBins(*reads_, t));
}

TEST_F(LongReadSVStage, DebugLevel255OnlyFetches)
{
    const Run r = run({"-t", "2"}, {"--debug", "255"});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // With no read counted the average is reported as 0, so the division by the number of reads
    // has to be avoided for an empty run.
    EXPECT_NE(r.r.err.find("Parsed reads 0, avg_read_len 0\n"), std::string::npos) << r.r.err;
    EXPECT_EQ(r.sig, "");
    EXPECT_EQ(r.align, "");
    // The coverage file is still written with its complete layout, with each counter at zero,
    // while the two text files are empty.
    for (const auto& [name, counts] : bins(r.cov))
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), (long)counts.size()) << name;
}

TEST_F(LongReadSVStage, ShardedRunIsRefused)
{
    // The option goes to the driver, yet the refusal must name the stage and the run must end with
    // a failure instead of a partial result.
    const Run r = run({"--shard", "1:1-30000"});
    EXPECT_NE(r.r.status, 0);
    EXPECT_NE(r.r.err.find("LongReadSV does not support sharded traversal mode"), std::string::npos) << r.r.err;
}

// ---- the candidate step

// A stage-1 run over the given signature lines and coverage of depth on
// every bin; the candidate file and the standard error.
struct CandidateRun {
    CommandResult r;
    std::string candidates;
};

// Stands in for stage 0 so that a test decides exactly which signatures and what depth the
// candidate step sees. No BAM is passed, since stage 1 works from these files alone.
CandidateRun runCandidates(const std::string& ref, const std::string& sigText, uint64_t depth,
                           const std::vector<std::string>& extra = {}, const std::string& threads = "2")
{
    ScratchDir d;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the driver opens the file.
    std::ofstream(d.file("sig.txt")) << sigText;
    SvCoverage cov;
    for (const auto& [name, length] : kLengths)   // the reference lists "1" then "2"
        cov.bins.push_back(std::vector<uint64_t>(coverageBinCount((uint64_t)length, 100), depth));
    // Ten reads with 100000 bases in total give an average read length of 10000.
    cov.readCount = 10;
    cov.readLengthSum = 100000;
    // The coverage has to lie beside the signatures under the same name plus .cov, because the
    // command line names only the signature file.
    saveCoverage("LongReadSV", d.file("sig.txt.cov"), cov);
    std::vector<std::string> argv = {DRIVER_PATH, "-r", ref, "-t", threads, "--algo", "LongReadSV", "--stage", "1",
                                     "--signature", d.file("sig.txt"), "--candidate", d.file("cand.txt")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(d.file("out.vcf"));
    CandidateRun out;
    out.r = runCommand(argv);
    out.candidates = readFile(d.file("cand.txt"));
    return out;
}

std::string sigLines(const std::string& c0, uint32_t p0, char o0, const std::string& c1, uint32_t p1, char o1,
                     int32_t len, char kind, const std::vector<std::string>& reads)
{
    // Writes one line per read name with the same two ends, so the number of names is the support
    // of the event. With reads a and b at 1000 and 1500 the first line is 1, 1000, +, 1, 1500, -,
    // 0, S, a, separated by tabs.
    std::string out;
    for (const std::string& r : reads)
        out += c0 + "\t" + std::to_string(p0) + "\t" + o0 + "\t" + c1 + "\t" + std::to_string(p1) + "\t" + o1 + "\t" +
               std::to_string(len) + "\t" + kind + "\t" + r + "\n";
    return out;
}

TEST_F(LongReadSVStage, CandidateStepCountsAndWritesTheFile)
{
    // A deletion of 500 with three reads, one of 24,000 (a breakend by its
    // span), a breakend between contigs with two reads (too little support
    // at depth 10) and a long segment; a line on an unknown contig.
    const std::string sigs = sigLines("1", 1000, '+', "1", 1500, '-', 0, 'S', {"a", "b", "c"}) +
                             sigLines("1", 20000, '+', "1", 44000, '-', 0, 'S', {"d", "e", "f"}) +
                             sigLines("1", 30000, '+', "2", 5000, '-', 0, 'S', {"g", "h"}) +
                             sigLines("2", 1000, '-', "2", 4000, '+', 3000, 'R', {"i", "j", "k"}) +
                             sigLines("chrZ", 1, '+', "1", 5, '-', 0, 'S', {"z"});
    const CandidateRun run = runCandidates(dir_->file("ref.fa"), sigs, 10);
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    // The input has 3 + 3 + 2 + 3 + 1 = 12 lines. The twelfth names a contig the reference lacks
    // and is dropped with a message, which leaves 11 signatures in four clusters. The summary
    // counts three candidates because the segment of kind R is left out, and the one with two
    // reads does not pass. The texts stop before the peak memory, which changes from run to run.
    for (const char* text : {"Loading signatures ...\n", "Failed to parse tid0 chrZ for candidate 12\n",
                             "Loading coverage ...\n", " Cluster 11 signatures , peakmem = ",
                             "After cluster, candidates count : 4  , peakmem = ", "Recovered sv : 0\n",
                             "After generate high-level candiates from Bnds, candidates count : 4   , peakmem = ",
                             "Candidates 3, nPass 2 (Bnd 1, Ins 0, Del 1)\n", "Save candidates ...\n"})
        EXPECT_NE(run.r.err.find(text), std::string::npos) << text << "\n" << run.r.err;
    const std::vector<std::string> lines = splitLines(run.candidates);
    ASSERT_EQ(lines.size(), 4u) << run.candidates;
    // Sorted by the candidate order: contig 1 first, the segment on 2 last.
    EXPECT_EQ(lines[0].rfind("1\t1000\t+\t1\t1500\t-\t0\tS\t3\t1000,1000\t1500,1500\t10\t10,10\t10,10\t", 0), 0u) << lines[0];
    // This column is 0 for the deletion with three reads and 4 for the breakend with two. A
    // candidate that does not pass therefore stays in the file with its mark instead of being left
    // out.
    EXPECT_EQ(splitTabs(lines[0])[15], "0");
    EXPECT_EQ(splitTabs(lines[2])[15], "4");
    EXPECT_EQ(splitTabs(lines[3])[7], "R");
    // Any thread count gives the same file.
    for (const char* t : {"1", "8"})
        EXPECT_EQ(runCandidates(dir_->file("ref.fa"), sigs, 10, {}, t).candidates, run.candidates) << t;
}

TEST_F(LongReadSVStage, CandidateStepEdges)
{
    // Fewer signatures than min_sv_cluster: zero counts and an empty file.
    CandidateRun run = runCandidates(dir_->file("ref.fa"), sigLines("1", 1000, '+', "1", 1500, '-', 0, 'S', {"a", "b"}), 10);
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_NE(run.r.err.find("Candidates 0, nPass 0 (Bnd 0, Ins 0, Del 0)\n"), std::string::npos) << run.r.err;
    EXPECT_EQ(run.candidates, "");
    // A selected group beyond the last clusters nothing.
    run = runCandidates(dir_->file("ref.fa"), sigLines("1", 1000, '+', "1", 1500, '-', 0, 'S', {"a", "b", "c"}), 10,
                        {"--debug_group", "1"});
    // Three signatures form a single group with index 0, so group 1 does not exist. This is a
    // warning and not an error: the run ends normally with an empty file.
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_NE(run.r.err.find("WARN: LongReadSV: debug_group 1 is beyond the last of 1 groups"), std::string::npos);
    EXPECT_EQ(run.candidates, "");
    ScratchDir d;
    CommandResult missing = runCommand({DRIVER_PATH, "-r", dir_->file("ref.fa"), "--algo", "LongReadSV", "--stage", "1",
                                        "--signature", d.file("none.txt"), "--candidate", d.file("c.txt"),
                                        d.file("o.vcf")});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("Error: LongReadSV: can't open signature align file " + d.file("none.txt")),
              std::string::npos)
        << missing.err;
    std::ofstream(d.file("s.txt")) << sigLines("1", 1000, '+', "1", 1500, '-', 0, 'S', {"a", "b", "c"});
    // Twenty zero bytes are enough for the head, but they announce no contigs where the reference
    // has two.
    std::ofstream(d.file("s.txt.cov")) << std::string(20, '\0');
    CommandResult wrongCov = runCommand({DRIVER_PATH, "-r", dir_->file("ref.fa"), "--algo", "LongReadSV", "--stage",
                                         "1", "--signature", d.file("s.txt"), "--candidate", d.file("c.txt"),
                                         d.file("o.vcf")});
    EXPECT_NE(wrongCov.status, 0);
    EXPECT_NE(wrongCov.err.find("Error: LongReadSV: coverage file " + d.file("s.txt.cov") + " does not match the reference"),
              std::string::npos)
        << wrongCov.err;
    // The coverage file from the case before still does not match the reference, yet the message
    // has to name the candidate path, so the stage must report a path it cannot write before it
    // gets to the coverage.
    CommandResult unwritable = runCommand({DRIVER_PATH, "-r", dir_->file("ref.fa"), "--algo", "LongReadSV", "--stage",
                                           "1", "--signature", d.file("s.txt"), "--candidate",
                                           d.file("no/such/dir/c.txt"), d.file("o.vcf")});
    EXPECT_NE(unwritable.status, 0);
    EXPECT_NE(unwritable.err.find(d.file("no/such/dir/c.txt")), std::string::npos) << unwritable.err;
}

// What stage 0 and stage 1 write, cut short or damaged, ends the next stage
// naming the file and line: a part of the signatures or candidates must not
// pass for all of them.
TEST_F(LongReadSVStage, CutOrDamagedSignatureAndCandidateFilesEndTheRun)
{
    const std::string sigs = sigLines("1", 1000, '+', "1", 1500, '-', 0, 'S', {"a", "b", "c"}) +
                             sigLines("1", 8000, '+', "1", 8600, '-', 0, 'S', {"d", "e", "f"});
    // The undamaged run shows that both deletions come through, and its candidate file is the
    // valid text from which the damaged ones are cut further down.
    const CandidateRun whole = runCandidates(dir_->file("ref.fa"), sigs, 10);
    ASSERT_EQ(whole.r.status, 0) << whole.r.err;
    ASSERT_EQ(splitLines(whole.candidates).size(), 2u) << whole.candidates;
    const size_t secondSig = sigs.find('\n') + 1;
    const struct {
        const char* what;
        std::string text, error;
    } signatureCases[] = {
        {"cut in half", sigs.substr(0, secondSig + 20), "Incomplete line (without EOL)"},
        {"eight columns", sigs.substr(0, secondSig) + "1\t5\t+\t1\t900\t-\t-120\tS\n" + sigs.substr(secondSig),
         "parse candidate failed due to column size 8"},
        {"a word for a position", sigs.substr(0, secondSig) + "1\tx\t+\t1\t900\t-\t0\tS\tr\n" + sigs.substr(secondSig),
         "parse candidate failed due to pos0 x"},
    };
    for (const auto& c : signatureCases) {
        const CandidateRun run = runCandidates(dir_->file("ref.fa"), c.text, 10);
        // The scratch directory belongs to runCandidates() and its path is not known here, so only
        // the end of the path is compared.
        EXPECT_EQ(run.r.status, 1) << c.what << run.r.err;
        EXPECT_NE(run.r.err.find("Error: LongReadSV: " + c.error + " in file "), std::string::npos) << c.what << run.r.err;
        EXPECT_NE(run.r.err.find("/sig.txt at line 2\n"), std::string::npos) << c.what << run.r.err;
    }

    ScratchDir d;
    // The smallest model that stage 2 accepts: an identity and the current version, with no
    // training behind it. The run is meant to end at the candidate file, before a model would be
    // used.
    CandidateModel plain;
    plain.model_id = "plain";
    plain.model_version = CandidateModel::kVersion;
    plain.saveModel(d.file("plain.model"));
    const std::string cand = d.file("c.txt");
    const size_t secondCand = whole.candidates.find('\n') + 1;
    // Cutting from the last tab to the end removes the final column of the second line, so 17
    // columns become 16. The line end is put back, so that the column count is at fault and not an
    // incomplete line.
    const struct {
        const char* what;
        std::string text, error;
    } candidateCases[] = {
        {"cut in half", whole.candidates.substr(0, secondCand + 30), "Incomplete line (without EOL)"},
        {"sixteen columns",
         whole.candidates.substr(0, secondCand) +
             whole.candidates.substr(secondCand, whole.candidates.rfind('\t') - secondCand) + "\n",
         "parse candidate failed due to column size 16"},
    };
    for (const auto& c : candidateCases) {
        std::ofstream(cand) << c.text;
        const CommandResult r = runCommand({DRIVER_PATH, "-r", dir_->file("ref.fa"), "-i", dir_->file("in.bam"),
                                            "--algo", "LongReadSV", "--stage", "2", "--candidate", cand, "--model",
                                            d.file("plain.model"), d.file("o.vcf")});
        EXPECT_EQ(r.status, 1) << c.what << r.err;
        EXPECT_NE(r.err.find("Error: LongReadSV: " + c.error + " in file " + cand + " at line 2\n"), std::string::npos)
            << c.what << r.err;
        // A refused candidate file must not leave an output file behind that could pass for a
        // result without calls.
        EXPECT_FALSE(std::ifstream(d.file("o.vcf")).good()) << c.what;
    }
}

// ---- what a run says about its files and its model

// A model file of json's other options (empty: none), without a booster.
std::string modelWith(const ScratchDir& d, const std::string& name, const std::string& options)
{
    // The name serves as file name and as model_id, and options is pasted into the text as it is,
    // so it must be a complete JSON object. A failed save is recorded by EXPECT_TRUE, but the path
    // is returned all the same.
    const std::string path = d.file(name);
    EXPECT_TRUE(saveModelFile(path, "##x\n",
                              "{\"model_id\":\"" + name + "\",\"model_version\":20220801,\"features\":\"\"" +
                                  (options.empty() ? "" : ",\"other_options\":" + options) + "}"));
    return path;
}

TEST_F(LongReadSVStage, MessagesNameTheStageTheFileAndTheKey)
{
    ScratchDir d;
    const std::string plain = modelWith(d, "plain.model", ""), cand = d.file("c.txt");
    // An empty candidate file is valid input, so the first case gets through the reading and
    // reaches the point where the output is opened.
    std::ofstream(cand).close();
    const std::string train = d.file("train.json");
    // The 7 has no quotes, so the file is valid JSON with the wrong type for this key.
    ASSERT_TRUE(saveModelFile(d.file("numeric.model"), "##x\n",
                              "{\"model_id\":7,\"model_version\":20220801,\"features\":\"\"}"));
    const struct {
        const char* what;
        std::string trainJson;   // empty: no training
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        // Writable for the early check, refused when the calling step opens it.
        {"output under /proc", "", {"-i", dir_->file("in.bam"), "--algo", "LongReadSV", "--stage", "2", "--candidate",
                                    cand, "--model", plain, "/proc/longreadsv-test.vcf"},
         "Error: LongReadSV: Failed to open output file /proc/longreadsv-test.vcf"},
        {"numeric model_id in the model", "", {"-i", dir_->file("in.bam"), "--algo", "LongReadSV", "--model",
                                               d.file("numeric.model"), d.file("o.vcf")},
         "Error: LongReadSV: The model file " + d.file("numeric.model") +
             " is invalid, model_id: type must be string, but is number"},
        {"numeric model_id in the training file", "{\"model_id\": 7, \"train_data\": \"\", \"valid_data\": \"\"}",
         {"--algo", "LongReadSV", "--train_param", train, d.file("m.model")},
         "Error: LongReadSV: Model parameter file " + train + " is invalid, model_id: type must be string, but is number"},
        {"a list of training tables", "{\"model_id\": \"m\", \"train_data\": [\"a.csv\"], \"valid_data\": \"\"}",
         {"--algo", "LongReadSV", "--train_param", train, d.file("m.model")},
         "Error: LongReadSV: Model parameter file " + train + " is invalid, train_data: type must be string, but is array"},
    };
    for (const auto& c : cases) {
        // The training cases share one path, so the file is written anew right before the run that
        // reads it.
        if (!c.trainJson.empty())
            std::ofstream(train) << c.trainJson;
        std::vector<std::string> argv = {DRIVER_PATH, "-r", dir_->file("ref.fa")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1) << c.what;
        // The line end is part of the search, so the message must stop there and carry no further
        // text.
        EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << c.what << ": " << r.err;
    }
}

// Reads on contig 1 whose NM tags say how far they differ from the reference.
std::string readsWithEdits(const ScratchDir& d, const std::string& name, int permille)
{
    // The reads start every 1000 bases and are 4000 long, so the last covers 39001 to 43000 and
    // stays on the contig. The header repeats the contig lengths of the reference as literals and
    // must agree with kLengths.
    std::mt19937 rng(5);
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:1\tLN:60000\n@SQ\tSN:2\tLN:20000\n@RG\tID:g\tSM:s\n";
    // NM is permille / 1000 of the 4000 aligned bases, hence 4 * permille: 120 gives 480 edits or
    // 12 %, 10 gives 40 edits or 1 %. The sequences are random in both files, so the tag alone
    // makes a read noisy or accurate.
    for (int i = 0; i < 40; ++i)
        sam += "r" + std::to_string(i) + "\t0\t1\t" + std::to_string(1000 * i + 1) + "\t60\t4000M\t*\t0\t0\t" +
               bases(rng, 4000) + "\t*\tRG:Z:g\tNM:i:" + std::to_string(4 * permille) + "\n";
    samToIndexedBam(sam, d.file(name));
    return d.file(name);
}

// Reads that differ from the reference in more than 5 % of their bases
// cannot match one another's clips, so a model that groups reads by
// alignment leaves calls on a few reads: one warning names the model and the
// keys of its training file. A haplotype BAM is written only when reads are
// grouped by alignment: a model of group_mode 2 says that it stays empty.
TEST_F(LongReadSVStage, ModelsWhoseCallingModesDoNotFitTheReadsAreNamed)
{
    ScratchDir d;
    // The two BAMs lie on either side of the 5 % limit, with 12 % and 1 %, and in each of them all
    // reads have the same rate; that is why the warning can say 100% of 40 reads.
    const std::string noisy = readsWithEdits(d, "noisy.bam", 120), accurate = readsWithEdits(d, "accurate.bam", 10);
    const std::string plain = modelWith(d, "plain.model", ""),
                      zeros = modelWith(d, "zeros.model", "{\"call_mode\":\"0\",\"group_mode\":\"0\"}"),
                      modes = modelWith(d, "modes.model", "{\"call_mode\":\"1\",\"group_mode\":\"2\"}"),
                      byCandidate = modelWith(d, "candidate.model", "{\"call_mode\":\"1\"}");
    const std::string cand = d.file("c.txt"), hap = d.file("hap.bam");
    std::ofstream(cand).close();
    // The texts are put together from the paths of this test and compared word for word. The model
    // path goes between this part and the keys below, so the same two parts serve the models with
    // absent modes and with modes set to 0, which must be reported alike.
    const std::string grouping = "WARN: LongReadSV: 100% of the reads (40 with NM tags) differ from the reference in "
                                 "more than 5% of their aligned bases, more than grouping reads by alignment allows, "
                                 "and model ";
    const std::string keys = " sets call_mode 0 and group_mode 0 (keys of \"other_options\" in the JSON it was "
                             "trained from): calls may rest on 2 reads; train it with \"other_options\": "
                             "{\"call_mode\": \"1\", \"group_mode\": \"2\"} as scripts/train-longreadsv-model does\n";
    const std::string empty = "WARN: LongReadSV: --bam_output " + hap + " gets no record: model " + modes +
                              " sets group_mode 2 (\"other_options\" of the JSON it was trained from), and haplotypes "
                              "and realigned reads are written only with group_mode 0\n";
    // The silent cases matter as much as the others: call_mode 1 without a group_mode is enough to
    // suppress the noise warning, and accurate reads give none even when the model sets no modes.
    const struct {
        const char* what;
        std::string bam, model;
        std::vector<std::string> more;
        std::vector<std::string> warnings;   // each once; no other WARN line
    } cases[] = {
        {"noisy reads, no modes", noisy, plain, {}, {grouping + plain + keys}},
        {"noisy reads, modes 0", noisy, zeros, {}, {grouping + zeros + keys}},
        {"noisy reads, calling from candidates", noisy, plain, {"--stage", "2", "--candidate", cand},
         {grouping + plain + keys}},
        {"noisy reads, modes set", noisy, modes, {}, {}},
        {"noisy reads, candidate mode", noisy, byCandidate, {}, {}},
        {"accurate reads, no modes", accurate, plain, {}, {}},
        {"haplotype BAM, group_mode 2", accurate, modes, {"--bam_output", hap}, {empty}},
        {"haplotype BAM, group_mode 0", accurate, plain, {"--bam_output", hap}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "2", "-r", dir_->file("ref.fa"), "-i", c.bam, "--algo",
                                         "LongReadSV", "--model", c.model};
        argv.insert(argv.end(), c.more.begin(), c.more.end());
        argv.push_back(d.file("o.vcf"));
        const CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        size_t lines = 0;
        for (size_t at = r.err.find("WARN: "); at != std::string::npos; at = r.err.find("WARN: ", at + 1))
            ++lines;
        // The total must equal the number of expected warnings, so a warning that is not listed
        // fails the case even if the listed ones are there.
        EXPECT_EQ(lines, c.warnings.size()) << c.what << ": " << r.err;
        for (const std::string& w : c.warnings) {
            const size_t at = r.err.find(w);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << r.err;
            // If the text was not found, at + 1 wraps around to 0 and the second search finds
            // nothing either, so a missing warning is reported once and not also as a repeated
            // one.
            EXPECT_EQ(r.err.find(w, at + 1), std::string::npos) << c.what << ": twice";
        }
    }
}

} // namespace
