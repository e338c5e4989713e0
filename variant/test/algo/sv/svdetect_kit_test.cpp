// The detection core end to end on the structural-variant kit (sv_kit.sh)
// through the test stage "_SVDetect": breakend mode (syn_mode 0) and the
// local-event mode (syn_mode 1) write VCFs that bcftools and pysam read
// without a word, sorted, indexed, with mates that name each other; the
// calls find the somatic breakpoints and not the germline deletions; the
// output is the same for any thread count and shard size. The default
// read-pair mode keeps split-read mode's calls, its output is the same for
// any thread count, read-pair chunk and shard size, with or without the pool
// and for two calls in one process, and realignment through
// bwa and minimap2 adds records near the truth (in read-pair mode, the
// translocation ends). Through Kaltrin's mapper option: clips that bwa
// places on the other contig become breakend pairs at the truth's ends,
// clips of a repeat that the reference holds twice are placed nowhere, a
// mapper that fails ends the run with an error and leaves nothing behind,
// and a bad line of its output is named by the mapper command.
#include "algo/sv/sv_kit.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& kit()
{
    return svKit();
}

struct Detection {
    std::string vcf;
    CommandResult result;
};

std::vector<std::string> detectArgs(const std::string& vcf, const std::vector<std::string>& driver,
                                    const std::vector<std::string>& stage)
{
    std::vector<std::string> argv = {"-r", kit() + "/ref.fa", "-i", kit() + "/sv.bam"};
    argv.insert(argv.end(), driver.begin(), driver.end());
    for (const char* a : {"--algo", "_SVDetect", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"})
        argv.push_back(a);
    argv.insert(argv.end(), stage.begin(), stage.end());
    argv.push_back(vcf);
    return argv;
}

Detection detect(const ScratchDir& dir, const std::string& tag, const std::vector<std::string>& driver,
                 const std::vector<std::string>& stage)
{
    Detection run{dir.file(tag + ".vcf.gz"), {}};
    std::vector<std::string> argv = detectArgs(run.vcf, driver, stage);
    argv.insert(argv.begin(), DRIVER_TEST_PATH);
    run.result = runCommand(argv);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    return run;
}

// The runs most tests read, at 8 threads: breakends and local events in
// split-read mode, and read-pair mode with its counts. Made once per build
// of the test driver (SharedData.MakeSVDetectKitRuns makes them under ctest).
struct SharedDetections {
    Detection bnd, syn, pairs;
};

const SharedDetections& sharedDetections()
{
    static const SharedDetections runs = [] {
        const std::vector<SharedRun> wanted = {
            {"bnd", detectArgs("{out}/bnd.vcf.gz", {"-t", "8"}, {"--pairend_mode", "0"})},
            {"syn", detectArgs("{out}/syn.vcf.gz", {"-t", "8"}, {"--pairend_mode", "0", "--syn_mode", "1"})},
            {"pairs", detectArgs("{out}/pairs.vcf.gz", {"-t", "8"}, {"--pair_counts"})},
        };
        const std::string dir = kitRunsOnce("svdetect-kit-runs", kit(), DRIVER_TEST_PATH, wanted);
        auto load = [&](const std::string& tag) {
            return Detection{dir + "/" + tag + ".vcf.gz", {0, "", readFile(dir + "/" + tag + ".err")}};
        };
        return SharedDetections{load("bnd"), load("syn"), load("pairs")};
    }();
    return runs;
}

TEST(SharedData, MakeSVDetectKitRuns)
{
    EXPECT_EQ(sharedDetections().pairs.result.status, 0);
}

std::vector<std::string> records(const std::string& path)
{
    std::vector<std::string> lines;
    for (const std::string& l : splitLines(readGzipFile(path)))
        if (!l.empty() && l[0] != '#')
            lines.push_back(l);
    return lines;
}

std::string info(const std::string& line, const std::string& key)
{
    const std::string col = splitTabs(line).at(7);
    const size_t at = (";" + col).find(";" + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 1;
    return col.substr(from, col.find(';', from) - from);
}

class SVDetectKit : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        bnd_ = &sharedDetections().bnd;
        syn_ = &sharedDetections().syn;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
    }
    static ScratchDir* dir_;
    static const Detection* bnd_;
    static const Detection* syn_;
};

ScratchDir* SVDetectKit::dir_ = nullptr;
const Detection* SVDetectKit::bnd_ = nullptr;
const Detection* SVDetectKit::syn_ = nullptr;

TEST_F(SVDetectKit, TypesOfEachMode)
{
    EXPECT_NE(bnd_->result.err.find("SV detections with FUS \n"), std::string::npos) << bnd_->result.err;
    EXPECT_NE(syn_->result.err.find("SV detections with DEL INV DUP \n"), std::string::npos) << syn_->result.err;
    std::map<std::string, int> bnd, syn;
    for (const std::string& l : records(bnd_->vcf))
        ++bnd[info(l, "SVTYPE")];
    for (const std::string& l : records(syn_->vcf)) {
        ++syn[info(l, "SVTYPE")];
        EXPECT_NE(splitTabs(l)[7].find("IMPRECISE"), std::string::npos) << l;
    }
    EXPECT_GT(bnd["BND"], 10);
    EXPECT_GT(syn["DEL"], 0);
    EXPECT_GT(syn["DUP"], 0);
    EXPECT_GT(syn["INV"], 0);
    const std::string bndText = readGzipFile(bnd_->vcf), synText = readGzipFile(syn_->vcf);
    EXPECT_NE(bndText.find("##ALT=<ID=BND,"), std::string::npos);
    EXPECT_EQ(bndText.find("##ALT=<ID=INV,"), std::string::npos);
    EXPECT_NE(synText.find("##ALT=<ID=INV,"), std::string::npos);
}

TEST_F(SVDetectKit, PeersReadSortedIndexedFiles)
{
    const std::string pysamRead = "import pysam, sys\nn = sum(1 for r in pysam.VariantFile(sys.argv[1]))\nprint(n)\n";
    for (const Detection* run : {bnd_, syn_}) {
        const std::vector<std::string> lines = records(run->vcf);
        CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", run->vcf});
        EXPECT_EQ(view.status, 0);
        EXPECT_EQ(view.err, "") << run->vcf;
        EXPECT_EQ(splitLines(view.out).size(), lines.size());
        CommandResult py = runCommand({"/usr/bin/python3", "-c", pysamRead, run->vcf});
        EXPECT_EQ(py.status, 0);
        EXPECT_EQ(py.err, "") << run->vcf;
        EXPECT_EQ(py.out, std::to_string(lines.size()) + "\n");
        // (contig, POS) in the order of bcftools sort.
        std::vector<std::string> ours, theirs;
        for (const std::string& l : lines)
            ours.push_back(splitTabs(l)[0] + ":" + splitTabs(l)[1]);
        for (const std::string& l : splitLines(mustRun({"/usr/bin/bcftools", "sort", "-T", dir_->path(), run->vcf})))
            if (!l.empty() && l[0] != '#')
                theirs.push_back(splitTabs(l)[0] + ":" + splitTabs(l)[1]);
        EXPECT_TRUE(ours == theirs) << run->vcf;
        for (const std::string region : {"chrA:1-100000", "chrB:150000-300000"}) {
            const std::string name = region.substr(0, 4);
            const long from = std::stol(region.substr(5)), to = std::stol(region.substr(region.find('-') + 1));
            std::string wanted;
            for (const std::string& l : lines) {
                const std::vector<std::string> c = splitTabs(l);
                const long pos = std::stol(c[1]);
                // A record reaching into the region by its END is found too.
                const std::string end = info(l, "END");
                const long last = end.empty() ? pos : std::stol(end) - 1;
                if (c[0] == name && pos <= to && last >= from)
                    wanted += l + "\n";
            }
            EXPECT_EQ(mustRun({"/usr/bin/tabix", run->vcf, region}), wanted) << run->vcf << " " << region;
        }
    }
}

TEST_F(SVDetectKit, MatesNameEachOtherAndIdsAreUnique)
{
    for (const Detection* run : {bnd_, syn_}) {
        std::map<std::string, std::string> mate;
        std::set<std::string> ids;
        for (const std::string& l : records(run->vcf)) {
            const std::string id = splitTabs(l)[2];
            if (id == ".")
                continue;
            EXPECT_TRUE(ids.insert(id).second) << id;
            const std::string m = info(l, "MATEID");
            if (!m.empty())
                mate[id] = m;
        }
        for (const auto& [id, m] : mate) {
            ASSERT_TRUE(mate.count(m)) << id << " names " << m;
            EXPECT_EQ(mate[m], id);
        }
    }
}

TEST_F(SVDetectKit, SomaticBreakpointsFoundGermlineDeletionsNot)
{
    const std::string report = mustRun({"/usr/bin/python3", kSvKitDir + "/svdetect_score.py", kit() + "/truth.bedpe",
                                        kit() + "/germline.bed", bnd_->vcf, syn_->vcf});
    std::istringstream in(splitLines(report).back());
    std::string word;
    double recall = 0, precision = 0;
    long germline = -1;
    in >> word >> word >> recall >> word >> precision >> word >> germline;
    EXPECT_GE(recall, 0.8) << report;
    EXPECT_GE(precision, 0.9) << report;
    EXPECT_EQ(germline, 0) << report;
}

TEST_F(SVDetectKit, SameOutputForThreadsAndShards)
{
    const std::string expected = readFile(bnd_->vcf);
    EXPECT_EQ(readFile(detect(*dir_, "t1", {"-t", "1"}, {"--pairend_mode", "0"}).vcf), expected);
    for (const char* shards : {"1000000/1000", "100000/1000"})
        EXPECT_EQ(readFile(detect(*dir_, "s", {"-t", "8", "--traverse_param", shards}, {"--pairend_mode", "0"}).vcf),
                  expected)
            << shards;
    EXPECT_EQ(readFile(detect(*dir_, "syn1", {"-t", "1"}, {"--pairend_mode", "0", "--syn_mode", "1"}).vcf),
              readFile(syn_->vcf));
}

// Read-pair mode (the default) on the same kit, beside split-read mode, and
// realignment through real mappers.
class SVDetectKitPairs : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        split_ = &sharedDetections().bnd;
        pairs_ = &sharedDetections().pairs;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
    }
    static ScratchDir* dir_;
    static const Detection* split_;
    static const Detection* pairs_;
};

ScratchDir* SVDetectKitPairs::dir_ = nullptr;
const Detection* SVDetectKitPairs::split_ = nullptr;
const Detection* SVDetectKitPairs::pairs_ = nullptr;

struct Score {
    double recall = 0, precision = 0;
    long germline = -1;
    std::map<std::string, double> classes;   // recall by event class
    std::string report;
};

Score score(const std::string& vcf)
{
    Score s;
    s.report = mustRun({"/usr/bin/python3", kSvKitDir + "/svdetect_score.py", kit() + "/truth.bedpe",
                        kit() + "/germline.bed", vcf});
    for (const std::string& l : splitLines(s.report)) {
        std::istringstream in(l);
        std::string word, kind;
        if (l.rfind("class ", 0) == 0) {
            double recall = 0;
            in >> word >> kind >> word >> word >> word >> word >> word >> recall;
            s.classes[kind] = recall;
        } else if (l.rfind("overall ", 0) == 0) {
            in >> word >> word >> s.recall >> word >> s.precision >> word >> s.germline;
        }
    }
    return s;
}

// Translocations and insertions are not asserted: the kit's translocations
// join equal coordinates of the two contigs, so their pairs look concordant
// to the collecting stage and get no mate records, and its insertions have
// fewer tumor pairs per side than minReadPairSupport (10); with 10 to 19 on
// both sides an insertion scores at most 27 and is filtered, since a PASS
// needs 20 on each.
TEST_F(SVDetectKitPairs, ReadPairsAddCallsWithoutLosingPrecision)
{
    Score split = score(split_->vcf), pairs = score(pairs_->vcf);
    std::cout << "split-read mode:\n" << split.report << "read-pair mode:\n" << pairs.report;
    for (const char* kind : {"del", "dup", "inv"}) {
        EXPECT_GE(pairs.classes[kind], split.classes[kind]) << kind;
        EXPECT_GE(pairs.classes[kind], 0.9) << kind;
    }
    EXPECT_GE(pairs.precision, 0.9) << pairs.report;
    EXPECT_EQ(pairs.germline, 0) << pairs.report;
    EXPECT_NE(pairs_->result.err.find("TNsv 3rd stage: progress 100%"), std::string::npos) << pairs_->result.err;
}

// The read-pair stage's counts without the peak pair cache, which belongs
// to one chunk.
std::string pairCounts(const Detection& run)
{
    for (const std::string& l : splitLines(run.result.err))
        if (l.rfind("read-pair stage: ", 0) == 0)
            return l.substr(0, l.find(", peak")) + l.substr(l.find(", read-pair breakends"));
    return "";
}

// Chunks of 500 bases lie within the scan margin, so each begins its first
// window at the contig start or a margin early: the same records and the
// same candidates.
TEST_F(SVDetectKitPairs, SameOutputForThreadsChunksAndShards)
{
    const std::string expected = readFile(pairs_->vcf);
    ASSERT_NE(pairCounts(*pairs_), "") << pairs_->result.err;
    EXPECT_EQ(readFile(detect(*dir_, "t1", {"-t", "1"}, {}).vcf), expected);
    for (const char* chunk : {"50000", "500"}) {
        const Detection run = detect(*dir_, std::string("c") + chunk, {"-t", "8"},
                                     {"--pair_chunk", chunk, "--pair_counts"});
        EXPECT_EQ(readFile(run.vcf), expected) << chunk;
        EXPECT_EQ(pairCounts(run), pairCounts(*pairs_)) << chunk;
    }
    EXPECT_EQ(readFile(detect(*dir_, "c50k1", {"-t", "1"}, {"--pair_chunk", "50000"}).vcf), expected);
    for (const char* shards : {"1000000/1000", "100000/1000"})
        EXPECT_EQ(readFile(detect(*dir_, "s", {"-t", "8", "--traverse_param", shards}, {}).vcf), expected) << shards;
    EXPECT_EQ(readFile(detect(*dir_, "nopool", {"-t", "8"}, {"--no_pool"}).vcf), expected);
}

// Two read-pair stages in one process, over different samples, the first
// with its own reference copy and read-cache clone destroyed before the
// second runs: each gives what a process of its own gives.
TEST_F(SVDetectKitPairs, TwoCallsInOneProcessMatchSeparateProcesses)
{
    const std::string first = dir_->file("first.vcf.gz");
    const Detection both = detect(*dir_, "second", {"-t", "8"}, {"--first_call", first});
    const std::string swapped = readFile(detect(*dir_, "swapped", {"-t", "8"}, {"--swap_pair_samples"}).vcf);
    EXPECT_NE(records(first), records(pairs_->vcf));
    EXPECT_EQ(readFile(first), swapped);
    EXPECT_EQ(readFile(both.vcf), readFile(pairs_->vcf));
}

// Realigned clip records place the translocation ends that the read pairs
// cannot show, in read-pair mode too, without losing the other calls.
TEST_F(SVDetectKitPairs, RealignmentFindsTheTranslocationEnds)
{
    const Detection run = detect(*dir_, "pairsmap", {"-t", "8"}, {"--mapper", kSvKitDir + "/bwa_mapper.sh"});
    Score pairs = score(pairs_->vcf), mapped = score(run.vcf);
    std::cout << "read-pair mode realigned through bwa:\n" << mapped.report;
    EXPECT_EQ(mapped.classes["tra"], 1.0) << mapped.report;
    for (const char* kind : {"del", "dup", "inv"})
        EXPECT_GE(mapped.classes[kind], pairs.classes[kind]) << kind;
    EXPECT_GE(mapped.precision, 0.9) << mapped.report;
    EXPECT_EQ(mapped.germline, 0) << mapped.report;
}

// Contig lengths of a kit's reference.
std::map<std::string, long> contigLengths(const std::string& dir)
{
    std::map<std::string, long> out;
    for (const std::string& l : splitLines(readFile(dir + "/ref.fa.fai"))) {
        const std::vector<std::string> c = splitTabs(l);
        if (c.size() >= 2)
            out[c[0]] = std::stol(c[1]);
    }
    return out;
}

// Every end of a record: POS, END and a breakend's mate, as (contig, position).
std::vector<std::pair<std::string, long>> recordEnds(const std::string& line)
{
    const std::vector<std::string> c = splitTabs(line);
    std::vector<std::pair<std::string, long>> ends = {{c[0], std::stol(c[1])}};
    if (!info(line, "END").empty())
        ends.emplace_back(c[0], std::stol(info(line, "END")));
    const size_t open = c[4].find_first_of("[]"), colon = c[4].rfind(':');
    if (open != std::string::npos && colon != std::string::npos && colon > open)
        ends.emplace_back(c[4].substr(open + 1, colon - open - 1), std::atol(c[4].c_str() + colon + 1));
    return ends;
}

// Truth ends of a kit: (contig, 1-based position).
std::vector<std::pair<std::string, long>> truthEnds(const std::string& dir = kit())
{
    std::vector<std::pair<std::string, long>> ends;
    for (const std::string& l : splitLines(readFile(dir + "/truth.bedpe"))) {
        const std::vector<std::string> c = splitTabs(l);
        if (c.size() < 5)
            continue;
        ends.emplace_back(c[0], std::stol(c[1]) + 1);
        ends.emplace_back(c[3], std::stol(c[4]) + 1);
    }
    return ends;
}

// The kit's insertion of a repeat that the reference holds twice: bwa maps
// its clips to either copy with MAPQ 0, below the floor of SV reads, so
// Kaltrin's realignment must not turn them into a deletion to the chrA copy
// or a breakend pair to the chrB copy, while the clips it maps with
// confidence still place the translocation ends.
TEST_F(SVDetectKitPairs, ClipsOfARepeatAreNotPlacedAtItsCopies)
{
    const std::string out = dir_->file("repeat.vcf.gz");
    const CommandResult r = runCommand({DRIVER_PATH, "-t", "4", "-r", kit() + "/ref.fa", "-i", kit() + "/tumor.bam",
                                        "-i", kit() + "/normal.bam", "--algo", "Kaltrin", "--tumor_sample", "TUMOR",
                                        "--normal_sample", "NORMAL", "--disable_detector", "snv_indel",
                                        "--sv_map_cmd", kSvKitDir + "/bwa_mapper.sh", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, long> lengths = contigLengths(kit());
    const std::vector<std::string> lines = records(out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines)
        for (const auto& [contig, pos] : recordEnds(l)) {
            const long copy = lengths.at(contig) - 5000;   // the copies' 300 bases start here (0-based)
            EXPECT_FALSE(pos > copy - 100 && pos <= copy + 400) << l;
        }
    Score mapped = score(out);
    EXPECT_EQ(mapped.classes["tra"], 1.0) << mapped.report;
}

TEST_F(SVDetectKitPairs, RealignmentThroughRealMappers)
{
    const std::vector<std::string> base = records(sharedDetections().syn.vcf);
    const std::set<std::string> before(base.begin(), base.end());
    const auto ends = truthEnds();
    for (const char* wrapper : {"bwa_mapper.sh", "minimap2_mapper.sh"}) {
        const Detection run = detect(*dir_, "map", {"-t", "8"},
                                     {"--pairend_mode", "0", "--syn_mode", "1", "--mapper", kSvKitDir + "/" + wrapper});
        EXPECT_EQ(run.result.err.find("Error in realigning"), std::string::npos) << run.result.err;
        long added = 0, near = 0;
        for (const std::string& l : records(run.vcf)) {
            if (before.count(l))
                continue;
            ++added;
            const std::vector<std::string> c = splitTabs(l);
            const long pos = std::stol(c[1]);
            const std::string end = info(l, "END");
            bool close = false;
            for (const auto& [contig, p] : ends)
                if (contig == c[0] &&
                    (std::labs(p - pos) <= 100 || (!end.empty() && std::labs(p - std::stol(end)) <= 100)))
                    close = true;
            near += close;
        }
        std::cout << wrapper << ": " << added << " records added, " << near << " near a truth end\n";
        // Both mappers add 8 records here, all near a truth end; a
        // realignment that adds nothing must not pass.
        EXPECT_GE(near, 4) << wrapper;
        EXPECT_GE(near * 10, added * 8) << wrapper;
    }
}

// The kit with the translocations' chrB ends 300 bases past their chrA
// ends: pairs across them still look concordant, so the mapper alone places
// their clips, and a line holding both contigs' coordinates shows.
const std::string& shiftedKit()
{
    static const std::string dir = madeSvKit("150000", "300");
    return dir;
}

TEST(SharedData, MakeShiftedSVKit)
{
    EXPECT_FALSE(shiftedKit().empty());
}

CommandResult kaltrin(const std::vector<std::string>& driver, const std::vector<std::string>& stage,
                      const std::string& out)
{
    const std::string& k = shiftedKit();
    std::vector<std::string> argv = {DRIVER_PATH};
    argv.insert(argv.end(), driver.begin(), driver.end());
    argv.insert(argv.end(), {"-r", k + "/ref.fa", "-i", k + "/tumor.bam", "-i", k + "/normal.bam", "--algo",
                             "Kaltrin", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
    argv.insert(argv.end(), stage.begin(), stage.end());
    argv.push_back(out);
    return runCommand(argv);
}

// The mate of a breakend ALT ("t[chrB:5[", "]chrB:5]t"): contig and position.
bool breakendMate(const std::string& alt, std::string& contig, long& pos)
{
    const size_t open = alt.find_first_of("[]");
    const size_t colon = alt.find(':', open);
    const size_t close = alt.find_first_of("[]", colon);
    if (open == std::string::npos || colon == std::string::npos || close == std::string::npos)
        return false;
    contig = alt.substr(open + 1, colon - open - 1);
    pos = std::stol(alt.substr(colon + 1, close - colon - 1));
    return true;
}

TEST(SVDetectKitMapper, ClipsPlacedOnAnotherContigAreBreakendPairs)
{
    ScratchDir dir;
    const std::vector<std::string> stage = {"--disable_detector", "snv_indel", "--sv_map_cmd",
                                            kSvKitDir + "/bwa_mapper.sh"};
    const CommandResult r8 = kaltrin({"-t", "8"}, stage, dir.file("t8.vcf.gz"));
    ASSERT_EQ(r8.status, 0) << r8.err;
    const CommandResult r1 = kaltrin({"-t", "1"}, stage, dir.file("t1.vcf.gz"));
    ASSERT_EQ(r1.status, 0) << r1.err;
    const std::vector<std::string> lines = records(dir.file("t8.vcf.gz"));
    EXPECT_EQ(records(dir.file("t1.vcf.gz")), lines);

    // Every end of every record lies at a truth end of its own contig.
    const auto ends = truthEnds(shiftedKit());
    auto nearTruth = [&](const std::string& contig, long pos, long tolerance) {
        for (const auto& [c, p] : ends)
            if (c == contig && std::labs(p - pos) <= tolerance)
                return true;
        return false;
    };
    std::set<std::string> mates;   // "contig:pos>mateContig:matePos" of every breakend line
    for (const std::string& l : lines) {
        const std::vector<std::string> c = splitTabs(l);
        EXPECT_NE(info(l, "SVTYPE"), "FUS") << l;
        const long tolerance = c[7].find("IMPRECISE") != std::string::npos ? 100 : 10;
        EXPECT_TRUE(nearTruth(c[0], std::stol(c[1]), tolerance)) << l;
        if (!info(l, "END").empty())
            EXPECT_TRUE(nearTruth(c[0], std::stol(info(l, "END")), tolerance)) << l;
        std::string mateContig;
        long matePos = 0;
        if (info(l, "SVTYPE") == "BND" && breakendMate(c[4], mateContig, matePos)) {
            EXPECT_TRUE(nearTruth(mateContig, matePos, tolerance)) << l;
            mates.insert(c[0] + ":" + c[1] + ">" + mateContig + ":" + std::to_string(matePos));
        }
    }
    // Each translocation junction (chrA end + joined to chrB end -, or the
    // reverse) is a breakend pair at both ends, as bwa placed its clips.
    int junctions = 0;
    for (const std::string& l : splitLines(readFile(shiftedKit() + "/truth.bedpe"))) {
        const std::vector<std::string> c = splitTabs(l);
        if (c.size() < 7 || c[6].rfind("tra_", 0) != 0)
            continue;
        ++junctions;
        const std::string left = c[0] + ":" + c[1], right = c[3] + ":" + std::to_string(std::stol(c[4]) + 1);
        EXPECT_TRUE(mates.count(left + ">" + right)) << c[6];
        EXPECT_TRUE(mates.count(right + ">" + left)) << c[6];
    }
    EXPECT_EQ(junctions, 3);
}

TEST(SVDetectKitMapper, AFailedMapperEndsTheRunWithoutOutput)
{
    ScratchDir dir;
    const std::string scripts = dir.file("scripts"), out = dir.file("out"), temp = dir.file("temp");
    for (const std::string& d : {scripts, out, temp})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    const std::string exit3 = scripts + "/exit3.sh", missing = scripts + "/no-such-mapper";
    std::ofstream(exit3) << "#!/bin/sh\ncat >/dev/null\nexit 3\n";
    chmod(exit3.c_str(), 0755);
    // The small-variant detector's temporaries must go too; it takes most of
    // a run, so one case runs it.
    const struct {
        std::string command;
        int status;
        bool smallVariants;
    } cases[] = {{"false", 1, false}, {exit3, 3, true}, {missing, 127, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> stage = {"--sv_map_cmd", c.command};
        if (!c.smallVariants)
            stage.insert(stage.end(), {"--disable_detector", "snv_indel"});
        const CommandResult r = kaltrin({"-t", "4", "--temp_dir", temp}, stage, out + "/calls.vcf.gz");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: Kaltrin: Error in realigning: mapper command \"" + c.command +
                             "\" failed: exit status " + std::to_string(c.status) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(listDir(out), std::vector<std::string>{});
        EXPECT_EQ(listDir(temp), std::vector<std::string>{});
    }
}

// The mapper's SAM is a temporary that is gone when the run ends: a line
// that cannot be read names the mapper command (its secrets hidden) and the
// stage, and the run goes on without the realigned records; a line that is
// not text ends the run.
TEST(SVDetectKitMapper, ABadSamLineNamesTheMapperCommand)
{
    ScratchDir dir;
    const struct {
        std::string sam;       // what the mapper writes (printf text)
        std::string message;   // after the stage and before the command
        std::string rest;      // after the command
    } cases[] = {
        {"RS_chrA_0\t0\tchrA\n", "WARN: Kaltrin: Wrong line from: mapper command \"",
         ": RS_chrA_0 0 chrA; realignment adds no record\n"},
        {"RS_chrA\t0\tchrA\t1\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\n",
         "WARN: Kaltrin: Wrong Qname: RS chrA from mapper command \"", "; realignment adds no record\n"},
        {"RS_chrA_0\\000\n", "Error: Kaltrin: Error in realigning: the output of mapper command \"",
         " is not a text file (line 2)"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sam);
        const std::string script = dir.file("mapper" + std::to_string(k++) + ".sh");
        std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\nprintf '@HD\\tVN:1.6\\n" << c.sam << "'\n";
        chmod(script.c_str(), 0755);
        const std::string out = dir.file("calls" + std::to_string(k) + ".vcf.gz");
        const CommandResult r = kaltrin({"-t", "4"},
                                        {"--sv_map_cmd", script + " token=s3cr3t", "--disable_detector", "snv_indel"},
                                        out);
        EXPECT_EQ(r.status, c.message[0] == 'E' ? 1 : 0) << r.err;
        EXPECT_NE(r.err.find(c.message + script + " token=***\"" + c.rest), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(".sam"), std::string::npos) << r.err;
    }
}

} // namespace
