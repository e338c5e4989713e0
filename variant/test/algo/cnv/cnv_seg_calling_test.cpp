// Calling copy-number segments of the simulated tumor against a panel of its
// eight normals: change points, levels and calls against the truth, the
// tangent-normalised table, the panel's targets only, identical outputs for
// any thread count and shard size, and the refusal of a panel target without
// a factor; on a second tumor, segments from 10 to 80 targets long.
#include "algo/cnv/cnv_stage_inputs.h"

#include "algo/cnv/PanelOfNormals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

using namespace cnvtest;

namespace {

bool fileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

struct SegLine {
    std::string contig;
    long start, end;
    int probes;
    double mean;
    std::string call;
};

std::vector<SegLine> readSegments(const std::string& path)
{
    std::vector<SegLine> out;
    const std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t k = 1; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        std::string sample;
        SegLine s;
        in >> sample >> s.contig >> s.start >> s.end >> s.probes >> s.mean >> s.call;
        out.push_back(s);
    }
    return out;
}

struct Truth {
    std::string contig;
    long start, end;
    double ratio;
    std::string call;
};

// The fixture's truth.tsv with each segment's copy ratio and expected call.
std::vector<Truth> readTruth(const std::string& path)
{
    std::vector<Truth> truth;
    for (const std::string& line : splitLines(readFile(path))) {
        std::istringstream in(line);
        Truth t;
        int c1, c2;
        in >> t.contig >> t.start >> t.end >> c1 >> c2 >> t.call;
        t.ratio = (c1 + c2) / 2.0;
        t.call = t.call == "loss" ? "-" : t.call == "gain" ? "+" : "0";
        truth.push_back(t);
    }
    return truth;
}

struct Target {
    std::string contig;
    int level = -1;   // index into truth
};

// The panel's targets in order (the rows of the tangent-normalised table),
// each with the truth level at its target of the BED file.
std::vector<Target> targetLevels(const CnvFixture& fx, const std::string& tnPath, const std::vector<Truth>& truth)
{
    std::map<std::string, std::pair<std::string, long>> bed;
    for (const std::string& line : splitLines(readFile(fx.file("targets.bed")))) {
        std::istringstream in(line);
        std::string contig, name;
        long start, end;
        in >> contig >> start >> end >> name;
        bed[name] = {contig, start};
    }
    std::vector<Target> targets;
    const std::vector<std::string> rows = splitLines(readFile(tnPath));
    for (size_t k = 1; k < rows.size(); ++k) {
        std::istringstream in(rows[k]);
        std::string contig, name;
        in >> contig >> contig >> contig >> name;
        const auto& [bedContig, bedStart] = bed.at(name);
        Target t{bedContig};
        for (size_t j = 0; j < truth.size(); ++j)
            if (truth[j].contig == bedContig && bedStart >= truth[j].start && bedStart < truth[j].end)
                t.level = (int)j;
        EXPECT_GE(t.level, 0) << name;
        targets.push_back(t);
    }
    return targets;
}

// Indices of the targets where the copy ratio changes within a contig (the
// copy-neutral LOH is no change).
std::vector<size_t> trueChangePoints(const std::vector<Target>& targets, const std::vector<Truth>& truth)
{
    std::vector<size_t> cuts;
    for (size_t k = 1; k < targets.size(); ++k)
        if (targets[k].contig == targets[k - 1].contig && targets[k].level >= 0 && targets[k - 1].level >= 0 &&
            truth[(size_t)targets[k].level].ratio != truth[(size_t)targets[k - 1].level].ratio)
            cuts.push_back(k);
    return cuts;
}

// The truth level covering most targets of [from, from + n).
int majorLevel(const std::vector<Target>& targets, size_t from, size_t n)
{
    std::map<int, int> levels;
    for (size_t k = from; k < from + n; ++k)
        ++levels[targets[k].level];
    return std::max_element(levels.begin(), levels.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

bool within1(size_t a, size_t b)
{
    return a + 1 >= b && a <= b + 1;
}

// A segment with the index of its first target and the truth of most of its
// targets.
struct Placed {
    const SegLine* seg;
    size_t from;
    const Truth* truth;
};

// The segments laid over the targets (false when they do not cover them
// exactly), and the targets where a segment starts within a contig.
bool place(const std::vector<SegLine>& segs, const std::vector<Target>& targets, const std::vector<Truth>& truth,
           std::vector<Placed>& placed, std::vector<size_t>& cuts)
{
    size_t at = 0;
    for (const SegLine& s : segs) {
        if (at + (size_t)s.probes > targets.size())
            return false;
        if (at > 0 && targets[at - 1].contig == s.contig)
            cuts.push_back(at);
        placed.push_back({&s, at, &truth[(size_t)majorLevel(targets, at, (size_t)s.probes)]});
        at += (size_t)s.probes;
    }
    return at == targets.size();
}

// A panel of the fixture's eight normals, made once per build of the driver.
// The long layout (segments of 10 to 80 targets on both contigs, with ratios
// 0.5, 1.5 and 1, a copy-neutral LOH and a loss of 10 targets) has a panel
// that keeps every target, so that a segment's probes are its targets.
template <bool Long>
class CallingSuite : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fx_ = Long ? new CnvFixture("long") : new CnvFixture;
        panelDir_ = new std::string(sharedPanel(*fx_, Long));
    }
    static void TearDownTestSuite()
    {
        delete panelDir_;
        delete fx_;
    }
    static std::string pon() { return *panelDir_ + "/pon.h5"; }

    CommandResult call(const std::string& out, const std::vector<std::string>& args = {}, const char* bam = "tumor.bam")
    {
        return driver(with(with({"-r", fx_->file("ref.fa"), "-i", fx_->file(bam)}, args),
                           {"--algo", "CNV", "--pon", pon(), out}));
    }

    static CnvFixture* fx_;
    static std::string* panelDir_;
    ScratchDir dir_;
};

template <bool Long>
CnvFixture* CallingSuite<Long>::fx_ = nullptr;
template <bool Long>
std::string* CallingSuite<Long>::panelDir_ = nullptr;
using CnvCalling = CallingSuite<false>;
using CnvCallingLong = CallingSuite<true>;

TEST(SharedData, MakeCnvFixture)
{
    EXPECT_TRUE(fileExists(CnvFixture().file("tumor.bam")));
}

TEST(SharedData, MakeCnvFixtureLong)
{
    EXPECT_TRUE(fileExists(CnvFixture("long").file("tumor.bam")));
}

TEST(SharedData, MakeCnvPanel)
{
    EXPECT_TRUE(fileExists(sharedPanel(CnvFixture(), false) + "/pon.h5"));
}

TEST(SharedData, MakeCnvPanelAllTargets)
{
    EXPECT_TRUE(fileExists(sharedPanel(CnvFixture("long"), true) + "/pon.h5"));
}

TEST_F(CnvCalling, TumorSegmentsFollowTheTruth)
{
    const std::string out = dir_.file("tumor.seg");
    const CommandResult r = call(out, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(readFile(out))[0], "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call");

    // Truth per target, in the order of the segment file (reference order).
    const std::vector<Truth> truth = readTruth(fx_->file("truth.tsv"));
    const std::vector<Target> targets = targetLevels(*fx_, out + ".tn.tsv", truth);
    ASSERT_FALSE(HasFailure());
    const std::vector<SegLine> segs = readSegments(out);
    ASSERT_FALSE(segs.empty());
    std::vector<Placed> placed;
    std::vector<size_t> cuts;
    ASSERT_TRUE(place(segs, targets, truth, placed, cuts)) << readFile(out);
    std::vector<std::string> problems;
    for (const auto& [seg, from, t] : placed) {
        const SegLine& s = *seg;
        if (s.probes >= 5 && (std::fabs(s.mean - t->ratio) > 0.07 || s.call != t->call))
            problems.push_back(s.contig + ":" + std::to_string(s.start) + " mean " + std::to_string(s.mean) +
                               " call " + s.call);
        if (s.probes > 5 && t->call == "0" && s.call != "0")
            problems.push_back("called neutral stretch " + s.contig + ":" + std::to_string(s.start));
    }
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << readFile(out);
    const std::vector<size_t> trueCuts = trueChangePoints(targets, truth);
    ASSERT_EQ(trueCuts.size(), 3u);
    for (size_t c : trueCuts)
        EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [c](size_t d) { return within1(d, c); }))
            << "change point at target " << c << "\n" << readFile(out);
    // No cut where the truth has none, beyond one target.
    for (size_t d : cuts)
        EXPECT_TRUE(std::any_of(trueCuts.begin(), trueCuts.end(), [d](size_t c) { return within1(d, c); }))
            << "cut at target " << d << "\n" << readFile(out);

    // One row per panel target, under the tumor's column.
    const cnv::PanelOfNormals panel(pon().c_str());
    const std::vector<std::string> tn = splitLines(readFile(out + ".tn.tsv"));
    EXPECT_EQ(tn[0], "contig\tstart\tstop\tname\ttumor");
    EXPECT_EQ((int)tn.size() - 1, panel.logNormals->nRows);
    int probes = 0;
    for (const SegLine& s : segs)
        probes += s.probes;
    EXPECT_EQ(probes, panel.logNormals->nRows);
    EXPECT_FALSE(fileExists(out + "fnt.txt"));
}

TEST_F(CnvCalling, OutputsDoNotDependOnThreadsOrShards)
{
    std::string first;
    int k = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8"}, {"-t", "8"}, {"-t", "3", "--traverse_param", "100000/1000"}}) {
        const std::string out = dir_.file("t" + std::to_string(k++) + ".seg");
        const CommandResult r = call(out, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string all = readFile(out) + readFile(out + ".tn.tsv") + readFile(out + ".targetWeights");
        if (first.empty())
            first = all;
        EXPECT_EQ(all, first) << testing::PrintToString(args);
    }
}

TEST_F(CnvCalling, DebugWritesTheDividedCounts)
{
    const std::string out = dir_.file("mn.seg");
    const CommandResult r = call(out, {"-t", "2"}, "mn.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileExists(out + "fnt.txt"));
    const std::string debug = dir_.file("d.seg");
    const CommandResult d = driverIn(dir_.path(), {"-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"), "--algo",
                                                   "CNV", "--pon", pon(), "--debug", "1", debug});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::vector<std::string> lines = splitLines(readFile(debug + "fnt.txt"));
    const cnv::PanelOfNormals panel(pon().c_str());
    EXPECT_EQ((int)lines.size(), panel.logNormals->nRows + 3);
    EXPECT_NE(d.err.find("Filtering threshold to call variant: "), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("Total number of segments: "), std::string::npos);
    EXPECT_EQ(readFile(debug), readFile(out));
    // The matched normal has no change: every segment is neutral.
    for (const SegLine& s : readSegments(out))
        EXPECT_TRUE(s.probes <= 5 || s.call == "0") << s.contig << ":" << s.start;
}

TEST_F(CnvCalling, PanelTargetWithoutFactorIsRefused)
{
    // The factor of one panel target filed under another name.
    cnv::PanelOfNormals panel(pon().c_str());
    const std::string name = panel.logNormals->targets[3]->name;
    bool renamed = false;
    for (const IntervalList::Target*& t : panel.normalizedCounts->targets)
        if (t->name == name) {
            t = panel.labels->newTarget(t->contig, t->start, t->end, "X" + name);
            renamed = true;
        }
    ASSERT_TRUE(renamed);
    const std::string bad = dir_.file("bad.h5");
    panel.save(bad.c_str());
    const CommandResult r = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("tumor.bam"), "--algo", "CNV", "--pon",
                                    bad, dir_.file("t.seg")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Error: CNV: the panel of normals has no target factor for target " + name + "."),
              std::string::npos)
        << r.err;
}

TEST_F(CnvCallingLong, SegmentsOfEveryLengthFollowTheTruth)
{
    const std::string out = dir_.file("tumor.seg");
    const CommandResult r = call(out, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Truth> truth = readTruth(fx_->file("truth.tsv"));
    const std::vector<Target> targets = targetLevels(*fx_, out + ".tn.tsv", truth);
    ASSERT_FALSE(HasFailure());
    const std::vector<SegLine> segs = readSegments(out);

    std::vector<Placed> placed;
    std::vector<size_t> cuts;
    ASSERT_TRUE(place(segs, targets, truth, placed, cuts)) << readFile(out);
    std::vector<std::string> problems;
    std::vector<bool> calledLoss(targets.size(), false);
    for (const auto& [seg, from, t] : placed) {
        const SegLine& s = *seg;
        const std::string where = s.contig + ":" + std::to_string(s.start) + " (" + std::to_string(s.probes) + ")";
        if (s.probes >= 20 && (std::fabs(s.mean - t->ratio) > 0.07 || s.call != t->call))
            problems.push_back(where + " mean " + std::to_string(s.mean) + " call " + s.call);
        if (s.probes > 5 && t->ratio == 1 && s.call != "0")
            problems.push_back("called neutral stretch " + where);
        for (size_t k = from; k < from + (size_t)s.probes; ++k)
            calledLoss[k] = s.call == "-";
    }
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << readFile(out);

    const std::vector<size_t> trueCuts = trueChangePoints(targets, truth);
    ASSERT_EQ(trueCuts.size(), 9u);
    for (size_t c : trueCuts)
        EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [c](size_t d) { return within1(d, c); }))
            << "change point at target " << c << "\n" << readFile(out);

    // The short loss: all its targets but one at either edge in a loss call.
    std::map<int, size_t> size, called;
    for (size_t k = 0; k < targets.size(); ++k) {
        ++size[targets[k].level];
        called[targets[k].level] += calledLoss[k];
    }
    const auto shortLoss = std::find_if(size.begin(), size.end(), [&](const auto& l) {
        return l.second == 10 && truth[(size_t)l.first].call == "-";
    });
    ASSERT_NE(shortLoss, size.end());
    EXPECT_GE(called[shortLoss->first], 8u) << readFile(out);

    const cnv::PanelOfNormals panel(pon().c_str());
    const std::vector<std::string> tn = splitLines(readFile(out + ".tn.tsv"));
    EXPECT_EQ(tn[0], "contig\tstart\tstop\tname\ttumor");
    EXPECT_EQ((int)tn.size() - 1, panel.logNormals->nRows);
    EXPECT_EQ(targets.size(), 300u);
}

} // namespace
