// Recalibration learns known errors: reads are simulated in memory with
// known substitution rates (reported qualities off by a read-group offset,
// more errors past cycle 100 of second reads and after a C), heterozygous
// SNPs passed as known sites; after collection, the text table and the
// model, the table's empirical qualities and the recalibrated qualities
// match the error rates the generator produced.
#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/ReadQualCal.h"
#include "readdata/reference/Interval.h"
#include "support/RunCommand.h"

#include "algo/qcal/qcal_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace qcaltest;

namespace {

constexpr int32_t kReadLength = 150;
constexpr double kAfterC = 3.1622776601683795;   // 5 dB more errors after a C
constexpr double kLateCycles = 1.9952623149688795;   // 3 dB past cycle 100 of second reads

char complementOf(char b) { return b == 'A' ? 'T' : b == 'C' ? 'G' : b == 'G' ? 'C' : 'A'; }

// Error and observation counts of one covariate cell, as the generator
// sees it (the covariates of the observed bases, in sequencing order).
struct Tally {
    int64_t observations = 0;
    int64_t errors = 0;
    double quality() const { return -10.0 * std::log10((double)errors / (double)observations); }
};

struct Generator {
    std::mt19937 rng;
    std::string ref;
    std::vector<Interval> sites;
    std::vector<char> alt;   // per reference position: the SNP allele, 0 none
    std::vector<std::unique_ptr<ReadGroup>> groups;
    const int32_t offsets[2] = {0, 3};   // true quality = reported - offset
    const uint8_t qualities[4] = {15, 20, 25, 30};

    // Per base of the last read: true error, SNP position.
    std::vector<uint8_t> isError, atSite;

    explicit Generator(unsigned seed) : rng(seed)
    {
        for (int i = 0; i < 200000; ++i)
            ref += "ACGT"[rng() % 4];
        alt.assign(ref.size(), 0);
        for (uint32_t p = 250; p + 250 < ref.size(); p += 500) {
            sites.push_back({nullptr, p, p + 1});
            alt[p] = complementOf(ref[p]);
        }
        groups.push_back(makeGroup("rgA", "ILLUMINA", "unitA", 0));
        groups.push_back(makeGroup("rgB", "ILLUMINA", "unitB", 1));
    }

    // One read; sequencing-order covariates of each base go to tally
    // (keyed by group, reported quality, covariate text), when given.
    std::unique_ptr<BAMRead> read(std::map<std::tuple<std::string, int, std::string>, Tally>* tally)
    {
        const int32_t g = (int32_t)(rng() % 2);
        const uint8_t q = qualities[rng() % 4];
        const bool reverse = rng() % 2, second = rng() % 2;
        const int32_t pos = 1000 + (int32_t)(rng() % (ref.size() - 2000));
        std::string seq;   // in sequencing order
        isError.assign(kReadLength, 0);
        atSite.assign(kReadLength, 0);
        char previous = 0;
        for (int32_t t = 0; t < kReadLength; ++t) {
            const int32_t r = reverse ? pos + kReadLength - 1 - t : pos + t;
            char base = alt[(size_t)r] && rng() % 2 ? alt[(size_t)r] : ref[(size_t)r];
            if (reverse)
                base = complementOf(base);
            double p = std::pow(10.0, -(q - offsets[g]) / 10.0);
            if (previous == 'C')
                p *= kAfterC;
            if (second && t >= 100)
                p *= kLateCycles;
            const int32_t at = reverse ? kReadLength - 1 - t : t;
            atSite[(size_t)at] = alt[(size_t)r] != 0;
            if (std::uniform_real_distribution<double>(0, 1)(rng) < p) {
                char other;
                do
                    other = "ACGT"[rng() % 4];
                while (other == base);
                base = other;
                isError[(size_t)at] = 1;
            }
            if (tally && !atSite[(size_t)at]) {
                const std::string id = groups[(size_t)g]->id;
                auto count = [&](const std::string& covariate) {
                    Tally& c = (*tally)[{id, q, covariate}];
                    ++c.observations;
                    c.errors += isError[(size_t)at];
                };
                count("");
                if (previous)
                    count(std::string(1, previous) + base);
                count(std::to_string(second ? -(t + 1) : t + 1));
            }
            seq += base;
            previous = base;
        }
        ReadSpec s;
        s.cigar = std::to_string(kReadLength) + "M";
        s.pos = pos;
        s.flag = (uint16_t)(0x1 | (second ? 0x80 : 0x40) | (reverse ? 0x10 : 0x20));
        s.mpos = reverse ? pos - 850 : pos + 850;
        s.isize = reverse ? -1000 : 1000;
        s.bases = reverse ? std::string(seq.rbegin(), seq.rend()) : seq;
        if (reverse)
            for (char& b : s.bases)
                b = complementOf(b);
        s.quals.assign(kReadLength, q);
        return makeRead(s, groups[(size_t)g].get());
    }
};

}  // namespace

TEST(QCalAccuracy, LearnsKnownErrorRates)
{
    Generator gen(77);
    AlignQualBase acc;
    std::vector<int32_t> keys;
    for (const auto& g : gen.groups)
        keys.push_back(acc.getRGId(g->id, g->platformUnit, g->platform));
    std::map<std::tuple<std::string, int, std::string>, Tally> truth;
    for (int chunk = 0; chunk < 10; ++chunk) {
        std::vector<std::unique_ptr<BAMRead>> reads;
        std::vector<Read*> list;
        for (int i = 0; i < 10000; ++i) {
            reads.push_back(gen.read(&truth));
            list.push_back(reads.back().get());
        }
        acc.collect(0, (const uint8_t*)gen.ref.data(), gen.ref.size(), gen.sites.data(), gen.sites.size(), list, 0,
                    (Locus)gen.ref.size(), keys);
    }

    ScratchDir dir;
    acc.writeTable(dir.file("t.table"), false);
    const std::string text = readFile(dir.file("t.table"));

    // Every substitution row with at least 2,000 errors: its observations
    // are the generator's and its empirical quality is within 1 of the
    // quality of the errors the generator made.
    size_t checked = 0, contexts = 0;
    for (const std::string& line : splitLines(text)) {
        std::vector<std::string> f = splitTabs(line);
        std::tuple<std::string, int, std::string> cell;
        double empirical = 0;
        if (f.size() == 6 && f[2] == "M" && f[1] != "QualityScore") {
            cell = {f[0], std::stoi(f[1]), ""};
            empirical = std::stod(f[3]);
        } else if (f.size() == 8 && f[4] == "M") {
            cell = {f[0], std::stoi(f[1]), f[2]};
            empirical = std::stod(f[5]);
        } else {
            continue;
        }
        auto it = truth.find(cell);
        ASSERT_NE(it, truth.end()) << line;
        EXPECT_EQ(std::stoll(f[f.size() - 2]), it->second.observations) << line;
        if (it->second.errors < 2000)
            continue;
        EXPECT_NEAR(empirical, it->second.quality(), 1.0) << line;
        ++checked;
        contexts += f.size() == 8;
    }
    EXPECT_GT(checked, 40u);
    EXPECT_GT(contexts, 30u);

    // Recalibrated fresh reads: the bases of each output quality err at
    // the rate that quality states.
    ReadQualCal model(dir.file("t.table"));
    model.init(false);
    std::vector<int32_t> index;
    for (const auto& g : gen.groups)
        index.push_back(model.mapReadGroup(g->id, g->platform));
    std::map<int, Tally> byOutput;
    for (int i = 0; i < 100000; ++i) {
        std::unique_ptr<BAMRead> read = gen.read(nullptr);
        std::vector<uint8_t> quals(read->getQuals(), read->getQuals() + read->len);
        ASSERT_EQ(model.recalibrate(read.get(), quals.data(), nullptr, nullptr, index[(size_t)read->readGroup->index]),
                  1);
        for (int32_t j = 0; j < read->len; ++j) {
            if (gen.atSite[(size_t)j])
                continue;
            Tally& t = byOutput[quals[(size_t)j]];
            ++t.observations;
            t.errors += gen.isError[(size_t)j];
        }
    }
    size_t outputs = 0;
    for (const auto& [quality, tally] : byOutput) {
        if (tally.errors < 2000)
            continue;
        EXPECT_NEAR(tally.quality(), quality, 1.0) << "output quality " << quality << ": " << tally.errors
                                                   << " errors in " << tally.observations;
        ++outputs;
    }
    EXPECT_GT(outputs, 5u);
}
