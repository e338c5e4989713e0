// The LocusCollector stage end to end: the real driver on bwa-mem alignments
// of simulated pairs with chimeric templates, long inserts, secondary and
// supplementary records, unmapped mates and clips; records checked against
// an independent pysam count, read back through the cached reader, compared
// across thread counts, spill sizes and shard layouts; the RNA span
// histogram; the header lines; the refused command lines.
#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/MateInfoByVcf.h"
#include "base/TextUtils.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFCache.h"
#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char* kPython = "/usr/bin/python3";
const std::string kCounter = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/dedup/score_info_count.py";

std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    // One draw is used for each base, so a fixed seed gives the same sequence every time and also
    // fixes all the draws that follow.
    for (char& c : s)
        c = "ACGT"[rng() & 3];
    return s;
}

// dwgsim pairs over two contigs (inserts around 600, a stretch of chrA copied
// into chrB for secondary alignments), reshaped before bwa mem -a: planted
// duplicate templates, mates swapped between templates, reads with a foreign
// half (supplementary, hard clips), random tails (soft clips), random mates
// (placed unmapped) and random pairs (unplaced).
// Made once per build of this program and shared by its test processes,
// which read the files only.
class ScoreScenario {
public:
    ScoreScenario()
        : dir(madeOnce("locus-collector-scenario", "dwgsim 12000 seed 11 rng 33; " + programStamp(), make)),
          ref(dir + "/ref.fa"), bam(dir + "/in.bam")
    {
    }

    // Members are initialised in the order of declaration. The directory must stay first, since
    // the two paths are built from it.
    std::string dir, ref, bam;

private:
    static void make(const std::string& shared)
    {
        // All the work happens in a private directory, and only the finished files are copied to
        // the shared one. The reads and the bwa index stay out of it.
        ScratchDir dir;
        std::mt19937 rng(33);
        std::string a = randomBases(rng, 60000), b = randomBases(rng, 40000);
        // The replaced stretch is as long as the copied one, so chrB keeps its 40000 bases. Reads
        // from either copy align equally well in two places.
        b.replace(20000, 1500, a.substr(10000, 1500));
        const std::string ref = dir.file("ref.fa");
        {
            // The inner scope closes the stream, so the whole reference is on disk before samtools
            // indexes it.
            std::ofstream fa(ref);
            fa << ">chrA\n" << a << "\n>chrB\n" << b << "\n";
        }
        mustRun({"/usr/bin/samtools", "faidx", ref});
        std::string prefix = dir.file("sim");
        // The simulator's own random reads are turned off with -y 0, since the loop below plants
        // them at known rates. The fixed -z seed makes the reads repeatable.
        mustRun({"/usr/bin/dwgsim", "-N", "12000", "-1", "100", "-2", "100", "-d", "500", "-s", "150", "-y", "0",
                 "-z", "11", ref, prefix});
        std::vector<FastqRecord> r1 = readFastqGz(prefix + ".bwa.read1.fastq.gz");
        std::vector<FastqRecord> r2 = readFastqGz(prefix + ".bwa.read2.fastq.gz");
        std::string genome = a + b;
        std::ofstream fq1(dir.file("r1.fq")), fq2(dir.file("r2.fq"));
        // Each written pair gets a fresh number as its name. Copies of a template are therefore
        // duplicates by position and sequence, not by name.
        int serial = 0;
        auto write = [&](FastqRecord x, FastqRecord y) {
            std::string name = "t" + std::to_string(serial++);
            fq1 << '@' << name << '\n' << x.seq << "\n+\n" << x.qual << '\n';
            fq2 << '@' << name << '\n' << y.seq << "\n+\n" << y.qual << '\n';
        };
        for (size_t i = 0; i < r1.size() && i < r2.size(); ++i) {
            FastqRecord x = r1[i], y = r2[i];
            // One draw picks the fate of a pair: 0-3 a swapped mate, 4-6 a foreign half, 7-9 a
            // random tail, 10-11 a random mate, 12 both random. From 13 on the pair stays as
            // simulated, and 80-99 adds one or two copies, so only unaltered pairs are duplicated.
            unsigned roll = rng() % 100;
            if (roll < 4) {
                y = r2[rng() % r2.size()];
            } else if (roll < 7) {
                // Exactly 50 bases replace 50, so the sequence stays as long as its quality
                // string, which FASTQ requires.
                x.seq.replace(50, 50, genome.substr(rng() % (genome.size() - 50), 50));
            } else if (roll < 10) {
                x.seq.replace(75, 25, randomBases(rng, 25));
            } else if (roll < 12) {
                y.seq = randomBases(rng, y.seq.size());
            } else if (roll < 13) {
                x.seq = randomBases(rng, x.seq.size());
                y.seq = randomBases(rng, y.seq.size());
            }
            write(x, y);
            for (int copies = roll >= 80 ? 1 + (int)(rng() % 2) : 0; copies > 0; --copies)
                write(x, y);
        }
        // Both streams must be flushed before bwa opens the files, or the last reads would be cut
        // off.
        fq1.close();
        fq2.close();
        mustRun({"/usr/bin/bwa", "index", ref});
        // With -a bwa also prints the other places a read fits, flagged secondary. The planted
        // repeat relies on this.
        std::string sam = mustRun({"/usr/bin/bwa", "mem", "-a", "-t", "2", "-R", "@RG\\tID:rg1\\tSM:s1\\tLB:lib1", ref,
                                   dir.file("r1.fq"), dir.file("r2.fq")});
        samToIndexedBam(sam, dir.file("in.bam"));
        copyFiles(dir.path(), shared, {"ref.fa", "ref.fa.fai", "in.bam", "in.bam.bai"});
    }
};

// The lines of a score file without its header ("#" lines); ".gz" inflated.
std::vector<std::string> records(const std::string& path)
{
    std::string text = path.size() > 3 && path.substr(path.size() - 3) == ".gz"
                           ? mustRun({"/usr/bin/bgzip", "-dc", path})
                           : readFile(path);
    std::vector<std::string> out;
    for (std::string& line : splitLines(text))
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

std::vector<std::string> headerLines(const std::string& path)
{
    std::string text = mustRun({"/usr/bin/bgzip", "-dc", path});
    std::vector<std::string> out;
    for (std::string& line : splitLines(text))
        if (!line.empty() && line[0] == '#')
            out.push_back(line);
    return out;
}

// The line with the ordinal (the fourth INFO field) replaced by "*".
std::string withoutOrdinal(const std::string& line)
{
    size_t info = line.rfind('\t') + 1;
    size_t at = info;
    // Steps over three semicolons to the start of the fourth field: "5;900;97;12;x;t3" becomes
    // "5;900;97;*;x;t3". A field must follow the ordinal, otherwise the last find yields npos and
    // substr throws.
    for (int i = 0; i < 3; ++i)
        at = line.find(';', at) + 1;
    return line.substr(0, at) + "*" + line.substr(line.find(';', at));
}

std::vector<std::string> withoutOrdinals(std::vector<std::string> lines)
{
    for (std::string& l : lines)
        l = withoutOrdinal(l);
    return lines;
}

class LocusCollectorRun : public testing::Test {
protected:
    // Runs once for the whole suite. The tests share the scenario and only read it, while each of
    // them has its own scratch directory for output.
    static void SetUpTestSuite() { sim = new ScoreScenario; }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                      const std::string& driver = DRIVER_PATH, const char* algo = "LocusCollector")
    {
        // Position decides who gets an option: those before --algo go to the driver and those
        // after it to the algorithm. The two lists are therefore kept apart.
        std::vector<std::string> argv = {driver, "-r", sim->ref, "-i", sim->bam};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.push_back("--algo");
        argv.push_back(algo);
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        return runCommand(argv);
    }
    std::string collect(const std::string& name, const std::vector<std::string>& driverArgs,
                        std::vector<std::string> algoArgs = {})
    {
        std::string out = dir.file(name);
        // The output path goes last, behind the options. The list is taken by value so that this
        // does not alter the caller's copy.
        algoArgs.push_back(out);
        CommandResult r = run(driverArgs, algoArgs);
        // A failed run is recorded without stopping the test, so the path comes back even when
        // nothing was written there.
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    static ScoreScenario* sim;
    ScratchDir dir;
};

ScoreScenario* LocusCollectorRun::sim = nullptr;

// Under ctest a setup test makes the scenario before the tests below; run
// alone, the first of them does.
TEST(SharedData, MakeLocusCollectorScenario) { EXPECT_EQ(access(ScoreScenario().bam.c_str(), R_OK), 0); }

TEST_F(LocusCollectorRun, RecordsMatchAnIndependentPysamCount)
{
    // The scenario holds what the selection has to tell apart.
    auto count = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/samtools", "view", "-c"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(sim->bam);
        return std::stol(mustRun(argv));
    };
    // These counts guard the test itself: a scenario lacking one of the kinds would let a wrong
    // selection pass unnoticed.
    EXPECT_GT(count({"-f", "0x100"}), 30);
    EXPECT_GT(count({"-f", "0x800"}), 100);
    EXPECT_GT(count({"-f", "0x4", "-F", "0x8"}), 50);   // placed unmapped mates
    EXPECT_GT(count({"-f", "0xC"}), 50);                // unplaced pairs
    EXPECT_GT(count({"-F", "0x4", "-e", "rname != rnext && rnext != \"=\""}), 100);
    EXPECT_GT(count({"-F", "0x4", "-e", "cigar =~ \"H\""}), 100);
    EXPECT_GT(count({"-F", "0x4", "-e", "cigar =~ \"S\""}), 300);

    struct Mode {
        const char* what;
        std::vector<std::string> options;
        // The flag mask handed to the Python counter. The fixmate modes leave out 0x200 (failed
        // quality checks) and 0x4 (unmapped), which the default mask includes.
        const char* mask;
        const char* reduce;
        const char* threshold;
    } modes[] = {
        {"default", {}, "0x20B04", "1", "600"},
        {"fixmate", {"--fixmate"}, "0x20900", "0", "600"},
        {"fun fixmate", {"--fun", "fixmate"}, "0x20900", "0", "600"},
        {"reduce off", {"--score_info_reduce", "0", "--pair_start_dist_thr", "450"}, "0x20B04", "0", "450"},
    };
    // Both spellings of fixmate carry the same expected settings, so they have to produce the same
    // records.
    for (const Mode& m : modes) {
        // Every mode writes to the same name, so after the loop the file holds the records of the
        // last mode, and the chrB check below reads those.
        std::string out = collect("score.txt.gz", {"-t", "4"}, m.options);
        std::vector<std::string> ours = records(out);
        std::vector<std::string> expected =
            splitLines(mustRun({kPython, kCounter, "records", sim->bam, m.mask, m.reduce, m.threshold, "1000000",
                                "1000", "600", "1200"}));
        EXPECT_GT(ours.size(), 300u) << m.what;
        // Compared first without ordinals, so that a failure tells a wrong record from one that is
        // right but numbered differently.
        EXPECT_EQ(withoutOrdinals(ours), withoutOrdinals(expected)) << m.what;
        // The ordinal is the read's position in the list its step fetched.
        EXPECT_EQ(ours, expected) << m.what;
    }
    // Records keyed on chrB for reads on chrA: chimeric pairs are there.
    std::vector<std::string> lines = records(dir.file("score.txt.gz"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("chrB", 0) == 0; }));
}

TEST_F(LocusCollectorRun, BlockGzipWithTabixIndexAndPlainTextWithLinearIndex)
{
    std::string gz = collect("score.txt.gz", {});
    mustRun({"/usr/bin/bgzip", "-t", gz});
    std::vector<std::string> lines = records(gz);
    // Both tabix and the POS column count from 1, and a region includes both its ends. The filter
    // below therefore uses >= and <= on the raw numbers.
    for (const char* region : {"chrA:1-3000", "chrA:20000-20100", "chrB:35000-40000", "chrB:1-1"}) {
        std::string text = region;
        std::string contig = text.substr(0, text.find(':'));
        // The conversion stops at the dash: "chrA:20000-20100" gives 20000 here and 20100 on the
        // next line.
        long from = std::stol(text.substr(contig.size() + 1));
        long to = std::stol(text.substr(text.find('-') + 1));
        std::vector<std::string> expected;
        for (const std::string& l : lines) {
            std::vector<std::string> f = splitTabs(l);
            long pos = std::stol(f[1]);
            if (f[0] == contig && pos >= from && pos <= to)
                expected.push_back(l);
        }
        EXPECT_EQ(splitLines(mustRun({"/usr/bin/tabix", gz, region})), expected) << region;
    }
    // The copy has no index beside it, so tabix has to build one from the data alone. That works
    // only on valid block gzip with records sorted by position.
    std::string copy = dir.file("copy.txt.gz");
    std::ofstream(copy) << readFile(gz);
    mustRun({"/usr/bin/tabix", "-p", "vcf", copy});

    // The name alone selects the format: without .gz the output is plain text with an .idx file,
    // yet the records must be the same.
    std::string plain = collect("score.txt", {});
    EXPECT_EQ(records(plain), lines);
    EXPECT_TRUE(std::filesystem::exists(plain + ".idx"));
    EXPECT_FALSE(std::filesystem::exists(plain + ".tbi"));
}

TEST_F(LocusCollectorRun, HeaderHoldsFormatProvenanceOptionsAndColumns)
{
    std::string out = collect("score.txt.gz", {});
    std::vector<std::string> header = headerLines(out);
    ASSERT_EQ(header.size(), 3u);
    EXPECT_EQ(header[0], "##fileformat=VCFv4.2");
    // The version text is not known here, so only the start of the line and its end, the command
    // line, are pinned.
    EXPECT_EQ(header[1].rfind("##MirovaneCommandLine.LocusCollector=<ID=LocusCollector,Version=\"", 0), 0u);
    // A date would make the headers of two otherwise equal runs differ.
    EXPECT_EQ(header[1].find("Date="), std::string::npos);
    std::string tail = ",CommandLine=" + std::string(DRIVER_PATH) + " -r " + sim->ref + " -i " + sim->bam +
                       " --algo LocusCollector " + out + ">";
    EXPECT_EQ(header[1].substr(header[1].size() - tail.size()), tail);
    EXPECT_EQ(header[2], "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO");

    // The tag is given twice and the later one, RX, wins. The error model mode is accepted but
    // does not show up in the umi_options line.
    std::string umi = collect("umi.txt.gz", {}, {"--umi_tag", "XX", "--umi_ecc_dist", "2", "--umi_tag", "RX",
                                                 "--umi_err_model_mode", "1"});
    header = headerLines(umi);
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[1].rfind("##MirovaneCommandLine.LocusCollector=", 0), 0u);
    EXPECT_EQ(header[2], "##umi_options=umi_ecc_dist=2,umi_tag=RX");
    // These options change the header only; the records are those of the run without them.
    EXPECT_EQ(records(umi), records(out));

    std::string sharded = collect("sharded.txt.gz", {"--shard", "chrA:1-30000"});
    // In a sharded run a fixed word takes the place of the output path in the recorded command
    // line, so the name of a part does not show in its header.
    EXPECT_NE(headerLines(sharded)[1].find(" --algo LocusCollector MIROVANE_SHARDED_BAM_OUTPUT>"), std::string::npos);
}

TEST_F(LocusCollectorRun, OutputDoesNotDependOnThreadsSpillsOrShards)
{
    std::vector<std::string> one = records(collect("t1.txt.gz", {"-t", "1"}));
    // An empty reference list would make the comparisons below pass without proving anything.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(records(collect("t8.txt.gz", {"-t", "8"})), one);

    // Chunks of a few kilobytes: many chunks per engine, all merged.
    std::string spilled = dir.file("spill.txt.gz");
    // Uses the test driver, which offers the spilling variant. Its temporary files go to this
    // test's own directory, so a forgotten chunk would show up in the listing below.
    CommandResult r = run({"-t", "8", "--temp_dir", dir.path()}, {spilled}, DRIVER_TEST_PATH, "_LocusCollectorSpill");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(spilled), one);
    // No temporary chunk is left beside the outputs or in the run directory.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"spill.txt.gz", "spill.txt.gz.tbi", "t1.txt.gz",
                                                            "t1.txt.gz.tbi", "t8.txt.gz", "t8.txt.gz.tbi"}));

    // Other shards and steps change the fetch lists, hence only ordinals.
    std::vector<std::string> small = records(collect("small.txt.gz", {"-t", "8", "--traverse_param", "7000/700"}));
    EXPECT_EQ(withoutOrdinals(small), withoutOrdinals(one));
    // Makes sure that the smaller steps really moved some ordinals; otherwise the comparison
    // without them would show nothing.
    EXPECT_NE(small, one);

    std::vector<std::string> parts;
    // The three shards cover both contigs, 60000 and 40000 bases, without gap or overlap, so each
    // read belongs to one shard by its start.
    for (const char* shard : {"chrA:1-30000", "chrA:30001-60000", "chrB:1-40000"}) {
        std::vector<std::string> part = records(collect("part.txt.gz", {"--shard", shard}));
        parts.insert(parts.end(), part.begin(), part.end());
    }
    // A record may be keyed on another place than the read it came from, so the joined parts need
    // not be in the order of the full file. Sorting compares content only, and a record lost or
    // written twice still shows.
    std::vector<std::string> all = withoutOrdinals(one), joined = withoutOrdinals(parts);
    std::sort(all.begin(), all.end());
    std::sort(joined.begin(), joined.end());
    EXPECT_EQ(joined, all);
}

TEST_F(LocusCollectorRun, RecordsLoadBackWindowByWindowForTheirMates)
{
    std::string out = collect("score.txt.gz", {});
    // Primary reads of the BAM: (contig, start, name, first-of-pair bit).
    std::set<std::tuple<std::string, uint32_t, std::string, int>> bamReads;
    // The mask 0x904 drops unmapped, secondary and supplementary records. SAM positions start at 1
    // and are lowered by one, because the lookups below count from 0.
    for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "view", "-F", "0x904", sim->bam}))) {
        std::vector<std::string> f = splitTabs(line);
        bamReads.emplace(f[2], (uint32_t)std::stoul(f[3]) - 1, f[0], (std::stoi(f[1]) & 0x40) ? 1 : 0);
    }
    std::map<std::string, std::vector<std::vector<std::string>>> byContig;
    for (const std::string& l : records(out))
        byContig[splitTabs(l)[0]].push_back(splitTabs(l));

    thread_coop pool;
    for (int i = 0; i < 3; ++i)
        pool.addThread([] {});
    VCFCache cache(out, GenomeIndex::Param{});
    MateInfoByVcf mates;
    size_t found = 0;
    for (auto& [contig, lines] : byContig) {
        cache.seekContig(contig.c_str());
        // Runs on across the windows of a contig. This relies on the records being sorted by
        // position within it.
        size_t next = 0;
        // Windows are half open and count from 0: POS 5000 is start 4999 and falls in the first
        // window, while POS 5001 is start 5000 and falls in the second.
        for (uint32_t w = 0; next < lines.size(); w += 5000) {
            cache.setWindow(w, w + 5000);
            std::vector<const VCFCache::Event*> events;
            cache.getEvents(w, w + 5000, events);
            // Only the events of this window are loaded, so each record must be found from the
            // window that holds its start, including those right at an edge.
            mates.load(events, &pool);
            for (; next < lines.size() && std::stoul(lines[next][1]) - 1 < w + 5000; ++next) {
                const std::vector<std::string>& f = lines[next];
                uint32_t start = (uint32_t)std::stoul(f[1]) - 1;
                // The fields used below are 0 for pos5, 1 for the score, 2 for the flags, 3 for
                // the ordinal and 5 for the read name.
                std::vector<std::string> info = splitByChar(f[7], ';');
                std::string name = info[5];
                int writerFirst = (std::stoi(info[2]) & 0x40) ? 1 : 0;
                // The mate of the writer is a primary read of the BAM at the record's locus.
                ASSERT_TRUE(bamReads.count({contig, start, name, 1 - writerFirst})) << f[7];
                // The read that looks up is the writer's mate, so it carries the opposite bit:
                // 0x81 (second) when the writer was first, 0x41 (first) otherwise.
                MateInfo* m = mates.lookup(LookupRead(name, start, writerFirst ? 0x81 : 0x41));
                ASSERT_NE(m, nullptr) << f[7];
                // Reads of the same name with the writer's bit, or elsewhere, find nothing.
                EXPECT_EQ(mates.lookup(LookupRead(name, start, writerFirst ? 0x41 : 0x81)), nullptr) << f[7];
                EXPECT_EQ(mates.lookup(LookupRead(name, start + 1, writerFirst ? 0x81 : 0x41)), nullptr) << f[7];
                // Matches are counted and the total is compared at the end, so a wrong field and a
                // record that no window reached both show as a shortfall. The casts let a negative
                // number wrap the same way on both sides.
                if (m->pos5 == (uint32_t)std::stol(info[0]) && m->score == std::stoi(info[1]) &&
                    m->flags == (uint32_t)std::stol(info[2]) && m->ordinal == (uint32_t)std::stol(info[3]))
                    ++found;
            }
        }
    }
    pool.shutdown();
    EXPECT_EQ(found, records(out).size());
}

TEST_F(LocusCollectorRun, RefusedCommandLinesGiveTheirMessages)
{
    struct Case {
        std::vector<std::string> driverArgs;
        std::vector<std::string> algoArgs;
        // Searched for anywhere in the error output. Where the text ends in a newline, the end of
        // the message is checked too.
        std::string message;
    } cases[] = {
        {{"--interval", "chrA:1-1000"}, {"o.txt"}, "LocusCollector: interval not supported.\n"},
        {{}, {"--no_such_option", "o.txt"},
         "LocusCollector: invalid option ?; see driver --help algo LocusCollector\n"},
        {{}, {"--fun", "mark", "o.txt"}, "LocusCollector: unknown function mark\n"},
        {{}, {}, "LocusCollector: missing output file\n"},
        {{}, {"a.txt", "b.txt"}, "LocusCollector: extra argument after output\n"},
        {{}, {"--umi_ecc_dist", "2", "o.txt"},
         "LocusCollector: any --umi_xxx option needs to be accompanied by --umi_tag\n"},
        {{"--shard", "chrA:1-1000"}, {"--consensus", "o.txt"},
         "LocusCollector: consensus mode is not supported in sharded mode yet\n"},
        {{"--passthru"}, {"o.txt"}, "Error: LocusCollector: Missing bam input"},
        {{}, {"--umi_err_model_mode", "abc", "o.txt"},
         "Error: LocusCollector: invalid --umi_err_model_mode value 'abc': an integer from 0 to 3 is required\n"},
        {{}, {"--step_size", "-3", "o.txt"}, "LocusCollector: invalid --step_size value '-3'"},
    };
    for (const Case& c : cases) {
        CommandResult r = run(c.driverArgs, c.algoArgs);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << " in\n" << r.err;
    }
    // Built by hand because run always passes the BAM, and this case needs a command line with no
    // reads at all.
    CommandResult noReads = runCommand({DRIVER_PATH, "-r", sim->ref, "--algo", "LocusCollector", dir.file("o.txt")});
    EXPECT_NE(noReads.status, 0);
    EXPECT_NE(noReads.err.find("Error: LocusCollector: Missing bam input"), std::string::npos) << noReads.err;
    // A refused run must not leave an output or an index behind.
    EXPECT_EQ(listDir(dir.path()).size(), 0u);

    // Options outside the UMI option map need no tag.
    collect("model.txt.gz", {}, {"--umi_err_model_mode", "1", "--umi_model_min_base_qual", "20", "--block_size",
                                 "9", "--debug", "1"});
}

TEST(LocusCollectorSmall, NoSelectedReadGivesHeaderOnlyAndMatesWithoutContigsGetNoRecord)
{
    ScratchDir dir;
    std::string ref = dir.file("ref.fa");
    std::mt19937 rng(5);
    std::ofstream(ref) << ">c1\n" << randomBases(rng, 5000) << "\n";
    mustRun({"/usr/bin/samtools", "faidx", ref});
    std::string q(50, 'I'), s(50, 'A');
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n@RG\tID:g\tSM:s\n";
    // A near pair, and a read whose mate has a position but no contig.
    sam += "near\t99\tc1\t100\t60\t50M\t=\t300\t250\t" + s + "\t" + q + "\tRG:Z:g\n";
    // Flag 65 means paired and first, with the mate not marked unmapped. Its mate position is 2800
    // bases away, beyond the distance threshold, so the missing contig is what must keep the
    // record out.
    sam += "nocontig\t65\tc1\t200\t60\t50M\t*\t3000\t0\t" + s + "\t" + q + "\tRG:Z:g\n";
    sam += "near\t147\tc1\t300\t60\t50M\t=\t100\t-250\t" + s + "\t" + q + "\tRG:Z:g\n";
    std::string bam = dir.file("in.bam");
    samToIndexedBam(sam, bam);
    std::string out = dir.file("score.txt");
    // With the reduction off, it cannot be the reason for the empty result; that has to come from
    // the selection of reads.
    CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "LocusCollector",
                                  "--score_info_reduce", "0", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(readFile(out));
    // The file format, the command line and the column names, with no record after them.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO");
}

// Spliced pairs made with pysam-readable SAM text: N operations, spans up to
// 30 kb, plus secondary copies and unpaired reads the histogram leaves out.
TEST(LocusCollectorRna, SpanHistogramAndRnaOptionsMatchAPysamCount)
{
    ScratchDir dir;
    std::mt19937 rng(17);
    const int length = 200000;
    std::string ref = dir.file("ref.fa");
    std::ofstream(ref) << ">chr1\n" << randomBases(rng, length) << "\n";
    mustRun({"/usr/bin/samtools", "faidx", ref});
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(length) + "\n@RG\tID:g\tSM:s\n";
    // Takes positions counted from 0 and writes them from 1, as SAM does. A negative mate position
    // stands for a read without a mate and is written as "*" and 0.
    auto record = [&](const std::string& name, int flag, int pos, const std::string& cigar, int mpos, int tlen) {
        sam += name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t" +
               (mpos < 0 ? "*\t0" : "=\t" + std::to_string(mpos + 1)) + "\t" + std::to_string(tlen) + "\t" +
               randomBases(rng, 100) + "\t" + std::string(100, 'I') + "\tRG:Z:g\n";
    };
    for (int i = 0; i < 3000; ++i) {
        // About a quarter of the pairs have no intron. A random length of 0 is treated the same
        // way, which avoids writing a 0N operation.
        int intron = rng() % 4 == 0 ? 0 : (int)(rng() % 29900);
        // An intron of 5000 gives 40M5000N60M: 100 read bases that span 5100 on the reference.
        std::string cigar = intron ? "40M" + std::to_string(intron) + "N60M" : "100M";
        // Starts stay below 160000. The longest read spans 29999 bases and a mate starts at most
        // 1999 further on, so nothing runs past the end of the contig.
        int pos = (int)(rng() % (length - 40000));
        int mate = pos + (int)(rng() % 2000);
        std::string name = "p" + std::to_string(i);
        // The template length runs from this start to the end of the mate: starts at 1000 and 1500
        // give 600 here and -600 on the mate's record.
        record(name, 99, pos, cigar, mate, mate + 100 - pos);
        record(name, 147, mate, "100M", pos, -(mate + 100 - pos));
        // The secondary copy has the same name and the same span as its primary, so counting it by
        // mistake would raise an existing row of the histogram.
        if (i % 10 == 0)
            record(name, 99 | 0x100, pos + 5, cigar, mate, 0);
        if (i % 7 == 0)
            record("u" + std::to_string(i), 0, pos, cigar, -1, 0);
    }
    std::string bam = dir.file("in.bam");
    samToIndexedBam(sam, bam);

    std::string out = dir.file("score.txt.gz"), hist = dir.file("h.txt");
    // Four threads make the run add up spans gathered in separate places; the totals must still
    // equal the single count in Python.
    CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "-t", "4", "--algo", "LocusCollector", "--rna",
                                  "--step_size", "1000000", "--read_span_hist", hist, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line is the message the driver prints, with the longest span as its last word. The
    // rest are the histogram rows, whose third column is the running count.
    std::vector<std::string> expected = splitLines(mustRun({kPython, kCounter, "spans", bam}));
    ASSERT_GT(expected.size(), 100u);
    EXPECT_NE(r.err.find(expected[0] + "\n"), std::string::npos) << r.err;
    std::string maxSpan = expected[0].substr(expected[0].rfind(' ') + 1);
    EXPECT_EQ(splitLines(readFile(hist)), std::vector<std::string>(expected.begin() + 1, expected.end()));
    std::vector<std::string> header = headerLines(out);
    ASSERT_EQ(header.size(), 4u);
    // Only the options in effect are listed: the coordinate settings are missing here and appear
    // in the single-ended run below, which also shows the default step size of 200000.
    EXPECT_EQ(header[2], "##rna_options=max_read_span=" + maxSpan + ",is_se=0,step_size=1000000");
    // The first spans at which the running fraction reaches each cutoff.
    const double cutoffs[] = {0.99, 0.995, 0.999};
    // As the column is a running count, its value in the last row is the total.
    long total = std::stol(splitTabs(expected.back())[2]);
    size_t next = 0;
    std::string cutoffLines;
    for (size_t i = 1; i < expected.size(); ++i) {
        std::vector<std::string> f = splitTabs(expected[i]);
        double fraction = (double)std::stol(f[2]) / (double)total;
        // A loop and not a single test, because one row may reach several cutoffs. A jump from
        // 0.98 to 0.996 gives two lines, for 0.99 and 0.995, with the same span.
        for (; next < 3 && fraction >= cutoffs[next]; ++next)
            cutoffLines += "accum_prob " + std::to_string(cutoffs[next]) + " span cutoff " + f[0] + "\n";
    }
    // Searched for as one block, so the three lines must appear together and in rising order.
    EXPECT_NE(r.err.find(cutoffLines), std::string::npos) << cutoffLines << r.err;

    CommandResult se = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "LocusCollector", "--rna",
                                   "--single_ended", "--coord_tol", "5", "--coord_end5_only", dir.file("se.txt.gz")});
    ASSERT_EQ(se.status, 0) << se.err;
    EXPECT_EQ(headerLines(dir.file("se.txt.gz"))[2],
              "##rna_options=max_read_span=" + maxSpan + ",is_se=1,coord_tol=5,coord_end5_only=1,step_size=200000");

    // The parent directory does not exist, so opening the histogram file fails with the system's
    // own message.
    std::string missing = dir.file("no/such/dir/h.txt");
    CommandResult bad = runCommand({DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "LocusCollector", "--rna",
                                    "--read_span_hist", missing, dir.file("bad.txt.gz")});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("LocusCollector: Cannot write output file " + missing + ": No such file or directory"),
              std::string::npos)
        << bad.err;
    // The failure over the histogram must not leave a score file that could be taken for a
    // finished result.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.txt.gz")));
}

}  // namespace
