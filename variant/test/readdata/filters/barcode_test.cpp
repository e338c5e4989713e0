// Barcode and UMI distances (the listed cases, and random pairs against a
// plain edit-distance table), the whitelist's nearest-entry search against a
// full scan, and barcode correction: decisions per read, options, the
// distance report summed over thread clones, and runs of the real driver.
#include "readdata/filters/BarcodeDistance.h"
#include "readdata/filters/BarcodeWhitelist.h"
#include "readdata/filters/CorrectBarcode.h"
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/read_transform_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

using namespace transformtest;

namespace {

int32_t distance(BarcodeDistanceParams p, const std::string& a, const std::string& b)
{
    return barcodeDistance(p, a.data(), (int32_t)a.size(), b.data(), (int32_t)b.size());
}

// The definition, without shortcuts: the whole edit table, then (with
// dangling ends) the walks along the last row and column.
int32_t oracle(const BarcodeDistanceParams& p, const std::string& a, const std::string& b)
{
    const int n = (int)a.size(), m = (int)b.size();
    std::vector<std::vector<int>> e(n + 1, std::vector<int>(m + 1));
    for (int j = 0; j <= m; ++j)
        e[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        e[i][0] = i;
        for (int j = 1; j <= m; ++j)
            e[i][j] = std::min({e[i - 1][j - 1] + (a[i - 1] != b[j - 1]), e[i - 1][j] + 1, e[i][j - 1] + 1});
    }
    const int r = e[n][m];
    const int k = std::min(std::min(n, m) / 2 - 1, p.eccLevDist + 2);
    if (!p.eccDangling || k <= 0)
        return r;
    int x = r, y = r;
    for (int t = 1; t <= k && e[n][m - t] < x; ++t)
        x = e[n][m - t];
    for (int t = 1; t <= k && e[n - t][m] < y; ++t)
        y = e[n - t][m];
    return std::min(x, y);
}

std::string randomTag(std::mt19937& rng, int length, int alphabet)
{
    std::string s;
    for (int i = 0; i < length; ++i)
        s += "ACGTN"[rng() % (unsigned)alphabet];
    return s;
}

// b derived from a by a few random edits.
std::string mutate(std::mt19937& rng, std::string s, int edits)
{
    for (int e = 0; e < edits; ++e) {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 3) {
        case 0: if (at < s.size()) s[at] = "ACGT"[rng() % 4]; break;
        case 1: s.insert(at, 1, "ACGT"[rng() % 4]); break;
        default: if (at < s.size()) s.erase(at, 1); break;
        }
    }
    return s;
}

}  // namespace

TEST(BarcodeDistance, ListedCases)
{
    struct Case {
        BarcodeDistanceParams p;   // eccDist, eccLevDist, eccDangling, compositionCheck
        const char* a;
        const char* b;
        int32_t expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "ACGT", "ACGA", 1},                          // Hamming only
        {{0, 0, 0, 0}, "ACGT", "ACG", kBarcodeIncomparable},
        {{2, 2, 0, 0}, "ACGTACGT", "ACGTA", 3},                     // lengths 3 apart: bound + 1
        {{2, 2, 0, 0}, "AACC", "CCAA", 4},                          // the table runs to its end
        {{2, 2, 1, 0}, "ACGTACGTAC", "ACGTACGTAA", 1},              // dangling, Hamming 1
        {{2, 2, 1, 0}, "AACCGGTTAC", "ACCGGTTACA", 1},              // Hamming 2 or more: the table
        {{1, 2, 0, 1}, "AAAA", "CCCC", 2},                          // composition 8 > 2: eccDist + 1
        {{2, 2, 1, 1}, "ACGTACGTACGT", "ACGTACGTAC", 0},            // dangling ends free
        {{2, 2, 0, 1}, "ACGTACGTACGT", "ACGTACGTAC", 2},
        {{2, 2, 1, 1}, "ACGTACGTAC", "CGTACGTACG", 1},              // shifted by one
        {{2, 2, 0, 1}, "ACGTACGTAC", "CGTACGTACG", 2},
        {{2, -1, 0, 0}, "ACGTTT", "ACG", 3},                        // no bound: the plain distance
        {{2, 1, 0, 0}, "ACGT", "AGCT", 2},                          // Hamming 2 is returned as it is
        {{2, 2, 0, 0}, "", "", 0},
        {{2, 2, 1, 0}, "ACGT", "", 3},                              // row minima pass the bound
    };
    for (const Case& c : cases)
        EXPECT_EQ(distance(c.p, c.a, c.b), c.expected) << c.a << " " << c.b << " L=" << c.p.eccLevDist
                                                       << " D=" << c.p.eccDangling;

    BarcodeDistanceParams dual{2, 2, 0, 0};
    auto pair = [&](const char* a, const char* b, int32_t isDual) {
        return dualBarcodeDistance(dual, a, (int32_t)strlen(a), b, (int32_t)strlen(b), isDual);
    };
    EXPECT_EQ(pair("AAAA-CCCC", "AAAT-CCCC", 1), 1);
    EXPECT_EQ(pair("AAAA-CCCC", "AAAA-CCGG", 1), 2);                // the larger half
    EXPECT_EQ(pair("AAAA-CCCC", "AAAACCCC", 1), kBarcodeIncomparable);
    EXPECT_EQ(pair("AAAA-CCCC", "AAAT-CCCC", 0), 1);                // not dual: one string
    EXPECT_EQ(pair("-", "-", 1), 0);

    BaseCounts counts;
    countBases("ACGTNa", 6, counts);
    countBases("A", 1, counts);   // counts are not cleared
    EXPECT_EQ(std::vector<int32_t>(counts.counts, counts.counts + 5), (std::vector<int32_t>{2, 1, 1, 1, 2}));
    BaseCounts other;
    countBases("CCCC", 4, other);
    EXPECT_EQ(counts.distance(other), 2 + 3 + 1 + 1 + 2);
    EXPECT_EQ(hammingDistance("ACGT", "TCGA", 4), 2);
    EXPECT_EQ(hammingDistance("ACGT", "TCGA", 0), 0);
}

// Within a positive bound the answer is the definition's; beyond it, it is
// above the bound. Random pairs of related tags, both with and without
// dangling ends and the composition test.
TEST(BarcodeDistance, RandomPairsAgainstPlainTable)
{
    std::mt19937 rng(31);
    for (int it = 0; it < 200000; ++it) {
        const int L = 1 + (int)(rng() % 3);
        BarcodeDistanceParams p{L, L, (int)(rng() % 2), (int)(rng() % 2)};
        std::string a = randomTag(rng, (int)(rng() % 14), 2 + (int)(rng() % 4));
        std::string b = mutate(rng, a, (int)(rng() % 5));
        const int32_t got = distance(p, a, b), want = oracle(p, a, b);
        if (want <= L || got <= L) {
            ASSERT_EQ(got, want) << a << " " << b << " L=" << L << " D=" << p.eccDangling;
        } else {
            ASSERT_GT(got, L) << a << " " << b;
        }
    }
    // Without a bound the table is never cut short.
    for (int it = 0; it < 20000; ++it) {
        BarcodeDistanceParams p{0, -1, 0, 0};
        std::string a = randomTag(rng, (int)(rng() % 12), 4), b = randomTag(rng, (int)(rng() % 12), 4);
        const int32_t got = distance(p, a, b);
        if (a.size() != b.size() || hammingDistance(a.data(), b.data(), (int32_t)a.size()) > 2) {
            ASSERT_EQ(got, oracle(p, a, b)) << a << " " << b;
        }
    }
}

// Tags far longer than the stack rows work (and agree with the table).
TEST(BarcodeDistance, LongTags)
{
    std::mt19937 rng(5);
    std::string a = randomTag(rng, 1000, 4);
    std::string b = mutate(rng, a, 3);
    BarcodeDistanceParams p{4, 4, 0, 0};
    EXPECT_EQ(distance(p, a, b), oracle(p, a, b));
    BarcodeDistanceParams unbounded{0, -1, 1, 0};
    EXPECT_EQ(distance(unbounded, a, b + "ACGTACGT"), oracle(unbounded, a, b + "ACGTACGT"));
}

// Lists of one length (where entries one edit away are looked up directly)
// and of mixed lengths (the prefix-tree walk), with planted near neighbours
// so that ties and close calls occur.
TEST(BarcodeWhitelist, SearchAgreesWithFullScan)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 80; ++round) {
        const bool oneLength = round % 2 == 0;
        const int length = 6 + (int)(rng() % 8), alphabet = round % 8 == 0 ? 5 : 4;
        std::vector<std::string> entries;
        const int n = 1 + (int)(rng() % 400);
        for (int i = 0; i < n; ++i) {
            int spread = !oneLength && rng() % 4 == 0 ? (int)(rng() % 5) - 2 : 0;
            entries.push_back(randomTag(rng, length + spread, alphabet));
        }
        for (int i = 0; i < n / 2; ++i) {
            std::string near = mutate(rng, entries[rng() % entries.size()], 1 + (int)(rng() % 3));
            if (!oneLength || (int)near.size() == length)
                entries.push_back(near);
        }
        if (!oneLength && round % 10 == 1)
            entries.push_back("");
        BarcodeWhitelist list(entries);
        for (int q = 0; q < 200; ++q) {
            const int L = 1 + (int)(rng() % 3);
            BarcodeDistanceParams p{L, L, (int)(rng() % 2), 1};
            std::string barcode = q % 3 == 0 ? randomTag(rng, length, alphabet)
                                             : mutate(rng, entries[rng() % entries.size()], (int)(rng() % 4));
            auto fast = list.nearest(p, barcode.data(), (int32_t)barcode.size());
            auto scan = list.nearestByScan(p, barcode.data(), (int32_t)barcode.size());
            ASSERT_EQ(fast.distance, scan.distance) << barcode;
            if (scan.distance <= L) {
                ASSERT_EQ(fast.count, scan.count) << barcode;
                ASSERT_EQ(fast.entry, scan.entry) << barcode;
            }
        }
    }
}

// ---- correction of reads ----

namespace {

ReadSpec barcodeRead(const std::vector<std::pair<const char*, std::string>>& tags)
{
    ReadSpec s;
    for (auto& [tag, value] : tags)
        s.aux.text(tag, value);
    return s;
}

struct Whitelist {
    ScratchDir dir;
    std::string path = dir.file("whitelist.txt");
    explicit Whitelist(const std::string& text) { std::ofstream(path) << text; }
};

// The transform made from text, initialised; its messages kept.
Created createInitialised(const std::string& text)
{
    Created c = create(text);
    if (c.filter) {
        testing::internal::CaptureStderr();
        bool ok = c.filter->init(nullptr, nullptr, nullptr);
        c.err += testing::internal::GetCapturedStderr();
        if (!ok)
            c.filter.reset();
    }
    return c;
}

// Destroys the filter and returns what it printed.
std::string report(Created& c)
{
    testing::internal::CaptureStderr();
    c.filter.reset();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(CorrectBarcode, ReadsCorrectedKeptOrDropped)
{
    Whitelist wl("#comment\nAAAACCCCGGGGTTTT\nAAAACCCCGGGGTTTA\nACGTACGTACGTACGT\nTTTTGGGGCCCCAAAA\r\n\n");
    const std::string base = "CorrectBarcodeReadTransform,whitelist=" + wl.path;
    struct Case {
        std::string options;
        std::vector<std::pair<const char*, std::string>> tags;
        bool kept;
        std::string cb;   // "(none)" for no corrected tag
        const char* cbTag = "CB";
    };
    const std::vector<Case> cases = {
        {"", {{"CR", "ACGTACGTACGTACGT"}}, true, "ACGTACGTACGTACGT"},    // on the list
        {"", {{"CR", "ACGTACGTACGTACGA"}}, true, "ACGTACGTACGTACGT"},    // one substitution
        {"", {{"CR", "ACGTACCTACGTACGA"}}, true, "ACGTACGTACGTACGT"},    // two
        {"", {{"CR", "TTTTGGGGCCCCAAAA"}}, true, "TTTTGGGGCCCCAAAA"},    // CRLF line matches
        {"", {{"CR", "AAAACCCCGGGGTTTC"}}, false, "(none)"},             // 1 from two entries
        {",rm_no_cb=0", {{"CR", "AAAACCCCGGGGTTTC"}}, true, "(none)"},
        {",rm_no_cb=0", {{"CB", "x"}}, false, "x"},                      // no CR: dropped anyway
        {"", {{"CR", "GGGGGGGGGGGGGGGG"}}, false, "(none)"},             // nothing near
        {"", {{"CR", ""}}, true, ""},                                    // the blank line's entry
        {"", {{"CR", "#comment"}}, false, "(none)"},
        {",barcode_len=16", {{"CR", "ACGTACGTACGTACGAGGGGCCCCAAAA"}}, true, "ACGTACGTACGTACGT"},
        {",ecc_lev_dist=0", {{"CR", "ACGTACGTACGTACGA"}}, false, "(none)"},
        {",ecc_lev_dist=0", {{"CR", "ACGTACGTACGTACGT"}}, true, "ACGTACGTACGTACGT"},
        {",ecc_lev_dist=1", {{"CR", "ACGTACCTACGTACGA"}}, false, "(none)"},
        {",uncorrected_barcode_tag=XC,corrected_barcode_tag=XB", {{"XC", "ACGTACGTACGTACGA"}}, true,
         "ACGTACGTACGTACGT", "XB"},
        {",corrected_barcode_tag=CR", {{"CR", "ACGTACGTACGTACGA"}}, true, "ACGTACGTACGTACGT", "CR"},   // in place
        {"", {{"CB", "AAAA"}, {"CR", "ACGTACGTACGTACGA"}}, true, "ACGTACGTACGTACGT"},   // replaced
    };
    for (const Case& c : cases) {
        Created f = createInitialised(base + c.options);
        ASSERT_TRUE(f.filter) << f.err;
        std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
        for (ReadFilter* x : {f.filter.get(), clone.get()}) {
            auto r = makeRead(barcodeRead(c.tags), 64);
            const std::string before = basesOf(*r);
            Read* out = x->apply(r.get());
            ASSERT_TRUE(out == nullptr || out == r.get());
            EXPECT_EQ(out != nullptr, c.kept) << c.options << " " << c.tags[0].second;
            if (!out)
                continue;
            EXPECT_EQ(tagOf(*r, c.cbTag), c.cb) << c.options << " " << c.tags[0].second;
            EXPECT_EQ(basesOf(*r), before);   // decoded bases survive the tag write
        }
    }
}

TEST(CorrectBarcode, CheckMode)
{
    const std::string check = "CorrectBarcodeReadTransform,check_ed=1";
    struct Case {
        std::string options;
        std::vector<std::pair<const char*, std::string>> tags;
        bool kept;
    };
    const std::string longUmi(300, 'T');
    const std::vector<Case> cases = {
        {"", {{"CR", "ACGTACGTAC"}, {"CB", "ACGTACGTAA"}}, false},   // 1: not more than check_ed
        {"", {{"CR", "ACGTACGTAC"}, {"CB", "ACGTACGGAA"}}, true},    // 2
        {"", {{"CR", "ACGTACGTAC"}}, false},                         // no CB
        {",uncorrected_barcode_tag=XR", {{"CR", "ACGTA"}, {"UR", "CGTAC"}, {"CB", "ACGTACGGAA"}}, true},
        {",uncorrected_barcode_tag=XR", {{"CR", "ACGTA"}, {"UR", "CGTAC"}, {"CB", "ACGTACGTAA"}}, false},
        {",uncorrected_barcode_tag=XR", {{"CR", "ACGTA"}, {"CB", "ACGTA"}}, false},   // no UR
        // A joined barcode far beyond any fixed buffer.
        {",uncorrected_barcode_tag=XR", {{"CR", "ACGTA"}, {"UR", longUmi}, {"CB", "ACGTA" + longUmi}}, false},
        {",uncorrected_barcode_tag=XR", {{"CR", "ACGTA"}, {"UR", longUmi}, {"CB", "ACG"}}, true},
    };
    for (const Case& c : cases) {
        Created f = createInitialised(check + c.options);
        ASSERT_TRUE(f.filter) << f.err;
        auto r = makeRead(barcodeRead(c.tags));
        EXPECT_EQ(f.filter->apply(r.get()) != nullptr, c.kept) << c.options << " " << c.tags.back().second;
    }
}

TEST(CorrectBarcode, OptionsAndWhitelistErrors)
{
    struct Case {
        std::string text;
        std::string err;   // empty: accepted
    };
    const std::vector<Case> cases = {
        {"CorrectBarcodeReadTransform", "CorrectBarcodeReadTransform: requires whitelist\n"},
        {"CorrectBarcodeReadTransform,ecc_dist=3", "CorrectBarcodeReadTransform: requires whitelist\n"},
        {"CorrectBarcodeReadTransform,check_ed=2", ""},
        {"CorrectBarcodeReadTransform,check_ed=2,no_such_key=1", ""},   // unknown keys are ignored
        {"CorrectBarcodeReadTransform,check_ed=2,barcode_len= 16", ""},
        {"CorrectBarcodeReadTransform,check_ed=2,ecc_dist=two",
         "CorrectBarcodeReadTransform: Invalid ecc_dist value two\n"},
        {"CorrectBarcodeReadTransform,check_ed=2,barcode_len=16bp", ""},   // strtol's prefix
        {"CorrectBarcodeReadTransform,check_ed=2,barcode_len=",
         "CorrectBarcodeReadTransform: Invalid barcode_len value \n"},
        {"CorrectBarcodeReadTransform,check_ed=2,ecc_dist=3000000000",
         "CorrectBarcodeReadTransform: ecc_dist val 3000000000 is out of range [-2147483648, 2147483647]\n"},
        {"CorrectBarcodeReadTransform,check_ed=2,corrected_barcode_tag=CBX",
         "CorrectBarcodeReadTransform: Invalid corrected_barcode_tag value CBX\n"},
        {"CorrectBarcodeReadTransform,check_ed=2,uncorrected_barcode_tag=C",
         "CorrectBarcodeReadTransform: Invalid uncorrected_barcode_tag value C\n"},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        EXPECT_EQ(f.filter != nullptr, c.err.empty()) << c.text;
        EXPECT_EQ(f.err, c.err) << c.text;
    }
    Created missing = createInitialised("CorrectBarcodeReadTransform,whitelist=/nonexistent/wl.txt");
    EXPECT_FALSE(missing.filter);
    EXPECT_EQ(missing.err, "Failed to open file /nonexistent/wl.txt: No such file or directory\n");
    // A BAM named as the whitelist is refused, not read as barcodes.
    Whitelist binary(std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\n", 15));
    Created bam = createInitialised("CorrectBarcodeReadTransform,whitelist=" + binary.path);
    EXPECT_FALSE(bam.filter);
    EXPECT_EQ(bam.err, "Error: Barcode whitelist " + binary.path + " holds binary data, not barcodes\n");

    // ecc_lev_dist replaces ecc_dist when positive.
    Created f = create("CorrectBarcodeReadTransform,check_ed=1,ecc_dist=5,ecc_lev_dist=1");
    ASSERT_TRUE(f.filter);
    auto* t = dynamic_cast<CorrectBarcodeReadTransform*>(f.filter.get());
    EXPECT_EQ(t->engine->eccDist, 1);
    EXPECT_EQ(t->extraSize(nullptr, &makeRead(ReadSpec{})->bam), 64);
}

// Clones count on their own and add into the filter they came from when
// destroyed; the report lists the non-zero counters.
TEST(CorrectBarcode, ReportSumsThreadClones)
{
    Whitelist wl("AAAACCCC\nGGGGTTTT\n");
    Created f = createInitialised("CorrectBarcodeReadTransform,whitelist=" + wl.path + ",rm_no_cb=0");
    ASSERT_TRUE(f.filter);
    std::unique_ptr<ReadFilter> a(f.filter->clone(nullptr)), b(f.filter->clone(nullptr));
    auto run = [](ReadFilter& x, const std::string& cr, int times) {
        for (int i = 0; i < times; ++i) {
            auto r = makeRead(barcodeRead({{"CR", cr}}), 64);
            x.apply(r.get());
        }
    };
    run(*a, "AAAACCCC", 10);
    run(*b, "GGGGTTTT", 20);
    run(*b, "AAAACCCA", 2);     // distance 1
    run(*a, "CCCCCCCCCCCCCCCCCCCC", 1);   // far: counted as the bound + 1
    a.reset();
    b.reset();
    EXPECT_EQ(report(f), "ed\tcounts\n0\t30\n1\t2\n3\t1\n");
}

// ---- end to end ----

namespace {

// Mapped reads at increasing positions, each with CR (and CB where given).
std::vector<std::string> barcodeRecords(const std::vector<std::pair<std::string, std::string>>& tags)
{
    std::vector<std::string> lines;
    int pos = 1;
    for (auto& [cr, cb] : tags) {
        std::string line = "b" + std::to_string(pos) + "\t0\tchr1\t" + std::to_string(pos) +
                           "\t60\t8M\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:g1";
        if (!cr.empty())
            line += "\tCR:Z:" + cr;
        if (!cb.empty())
            line += "\tCB:Z:" + cb;
        lines.push_back(line);
        pos += 7;
    }
    return lines;
}

}  // namespace

TEST(CorrectBarcode, ThroughReadWriter)
{
    std::mt19937 rng(3);
    std::string ref = randomTag(rng, 5000, 4);
    std::vector<std::string> whitelist;
    for (int i = 0; i < 50; ++i)
        whitelist.push_back(randomTag(rng, 16, 4));
    Whitelist wl([&] {
        std::string t;
        for (auto& w : whitelist)
            t += w + "\n";
        return t;
    }());
    // Exact, one substitution, far and missing barcodes, over and over.
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::string> expectCb;
    for (int i = 0; i < 600; ++i) {
        const std::string& w = whitelist[(size_t)i % whitelist.size()];
        switch (i % 4) {
        case 0: tags.push_back({w, ""}); expectCb.push_back(w); break;
        case 1: {
            std::string m = w;
            m[5] = m[5] == 'A' ? 'C' : 'A';
            tags.push_back({m, ""});
            expectCb.push_back(w);
            break;
        }
        case 2: tags.push_back({std::string(16, 'N'), ""}); expectCb.push_back(""); break;
        default: tags.push_back({"", ""}); expectCb.push_back(""); break;
        }
    }
    BamFixture f(ref, barcodeRecords(tags));
    const std::string filter = "CorrectBarcodeReadTransform,whitelist=" + wl.path + ",rm_no_cb=0";
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "8"}) {
        CommandResult r;
        std::string out = f.dir.file(std::string("out") + threads + ".bam");
        std::vector<std::string> lines = runReadWriter(f, {"-t", threads, "--read_filter", filter}, out, &r);
        ASSERT_EQ(r.status, 0) << r.err;
        // Reads without CR are dropped whatever rm_no_cb says.
        ASSERT_EQ(lines.size(), 450u);
        for (const std::string& line : lines) {
            size_t i = (size_t)(std::stoi(splitTabs(line)[3]) - 1) / 7;
            EXPECT_EQ(samTag(line, "CB"), expectCb[i].empty() ? "(none)" : expectCb[i]) << line;
        }
        EXPECT_NE(r.err.find("ed\tcounts\n0\t150\n1\t150\n3\t150\n"), std::string::npos) << r.err;
        outputs.push_back(mustRun({"/usr/bin/samtools", "view", out}));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}
