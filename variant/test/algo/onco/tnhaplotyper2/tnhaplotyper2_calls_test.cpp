// TNhaplotyper2's calls on the simulated tumor/normal pair (tn_fixture.sh):
// the records read back by bcftools with their index, the relations between
// the annotations of every record (through bcftools and through pysam),
// recall and precision against the somatic truth beside a naive bcftools
// pipeline, the germline and panel-of-normals resources, a tumor-only run,
// the output's independence of threads and shards, and the phase of close
// SNV pairs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/MadeOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Runs the driver binary as a child process on simulated data and checks the files it writes with
// bcftools, samtools, tabix and a pysam script. The default runs of both callers are made once
// through sharedCalls and then only read, so tests of the defaults share one result. Tests that
// change an option run the driver again into a ScratchDir and compare the records, and in places
// the ".stats" file, with the shared run. Every helper reaches its input through kit(), apart from
// the phase test, which makes its own data.
const std::string kBcftools = "/usr/bin/bcftools";

std::vector<long> numbers(const std::string& text, char sep = ',')
{
    // A field that is not a number, such as the "." of a missing value, becomes 0 through atol.
    std::vector<long> out;
    for (const std::string& v : splitByChar(text, sep))
        out.push_back(std::atol(v.c_str()));
    return out;
}

const TumorNormalFixture& kit()
{
    // Built at the first call and kept for the life of the process. The numbers in the directory
    // name repeat the constructor's arguments and have to change with them, or data of another
    // size would be found under the old name.
    static const TumorNormalFixture f(buildDir() + "/test-fixtures/tn-300000-7", 300000, 7);
    return f;
}

// One run on the kit's merged BAM; the stage's stderr.
std::string call(const std::string& out, const std::vector<std::string>& driver,
                 const std::vector<std::string>& stage = {}, bool normal = true, const char* algo = "TNhaplotyper2")
{
    // Order matters on the command line: driver options come before --algo, the stage's own
    // options after it, and the output path last. A failing run is recorded as a test failure but
    // does not stop the caller, which goes on to read the output.
    std::vector<std::string> argv = {DRIVER_PATH, "-r", kit().ref, "-i", kit().bam};
    argv.insert(argv.end(), driver.begin(), driver.end());
    argv.insert(argv.end(), {"--algo", algo, "--tumor_sample", "tumor"});
    if (normal)
        argv.insert(argv.end(), {"--normal_sample", "normal"});
    argv.insert(argv.end(), stage.begin(), stage.end());
    argv.push_back(out);
    const CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 3000);
    return r.err;
}

// The header is left out, so a comparison of two bodies covers the records alone and not header
// lines that may differ between runs.
std::string body(const std::string& vcf) { return mustRun({kBcftools, "view", "-H", vcf}); }

// The per-record relations of the annotations, read through pysam (and
// ECNT per trimmed region when the run's haplotype BAM is given); pysam
// reads the file without a warning.
void expectInvariants(const std::string& vcf, const std::string& hapBam = "")
{
    // The script reports broken relations through its exit status and its standard output, which
    // is why that output is the failure message. Anything on the error stream counts as a failure
    // too.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     VARIANT_TEST_SOURCE_DIR + "/algo/onco/tnhaplotyper2/tnhaplotyper2_invariants.py", vcf};
    if (!hapBam.empty())
        argv.push_back(hapBam);
    const CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 3000);
    EXPECT_EQ(r.err, "") << "pysam reads the calls without a warning";
}

// The default runs of both callers on the kit ("calls.vcf.gz" and
// "twin.vcf.gz", with their ".stats"), made once per build tree. The stamp
// names the kit and the driver they were made with: a rebuilt driver runs
// anew.
std::string sharedCalls()
{
    // Zero-initialised, so a failing stat would give size and time 0 instead of random stamp text.
    struct stat st {};
    stat(DRIVER_PATH.c_str(), &st);
    // The options of the runs are part of the stamp as well. When the command below changes, this
    // text has to change with it, or results made by the old command would be taken for current.
    const std::string stamp = readFile(kit().dir + "/complete") + " driver " + std::to_string((long long)st.st_size) +
                              " " + std::to_string((long long)st.st_mtime) + " -t 8";
    return madeOnce("tnhaplotyper2-calls-7", stamp, [](const std::string& dir) {
        using Run = std::pair<const char*, const char*>;   // output, stage
        for (const auto& [name, algo] : {Run{"calls", "TNhaplotyper2"}, Run{"twin", "Kaltrin2"}}) {
            const CommandResult r =
                runCommand({DRIVER_PATH, "-r", kit().ref, "-i", kit().bam, "-t", "8", "--algo", algo, "--tumor_sample",
                            "tumor", "--normal_sample", "normal", dir + "/" + name + ".vcf.gz"});
            // Throws instead of using an EXPECT, so control leaves the maker at once and the
            // second caller is not started after a failure of the first.
            if (r.status != 0)
                throw std::runtime_error(std::string(algo) + " failed: " + r.err.substr(0, 3000));
        }
    });
}

// Gives the making of the shared files a test of its own. The other tests do not depend on its
// having run, since they reach the files through the same function.
TEST(SharedData, MakeTNhaplotyper2Calls) { EXPECT_FALSE(sharedCalls().empty()); }

// The calls of the default run (read them only).
const std::string& defaultCalls()
{
    static const std::string out = sharedCalls() + "/calls.vcf.gz";
    return out;
}

// Checks the file as a file: each header key declared, REF equal to the reference, and the index
// equivalent to one that tabix builds.
TEST(TNhaplotyper2Calls, RecordsReadBackWithTheirIndex)
{
    const std::string out = defaultCalls();
    const CommandResult view = runCommand({kBcftools, "view", out});
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.err, "") << "every key used is declared";
    const std::vector<std::string> records = splitLines(body(out));
    ASSERT_GT(records.size(), 150u);
    // With "-c e" bcftools stops with an error at the first record whose REF disagrees with the
    // reference, so exit status 0 covers all records.
    const CommandResult norm = runCommand({kBcftools, "norm", "-c", "e", "-f", kit().ref, "-Ou", "-o", "/dev/null", out});
    EXPECT_EQ(norm.status, 0) << norm.err;

    // Random regions through our index and through tabix's on a copy.
    ScratchDir dir;
    // tabix writes its index beside the file it is given. Working on a copy leaves the caller's
    // own index, the one under test, in place.
    const std::string copy = dir.file("copy.vcf.gz");
    mustRun({"/bin/cp", out, copy});
    mustRun({"/usr/bin/tabix", "-p", "vcf", copy});
    std::mt19937 rng(3);
    std::string regions;
    for (int i = 0; i < 200; ++i) {
        // Starts run from 1 to 300000 and lengths from 1 to 20000, so some regions reach past the
        // end of the contig and test that edge too. The fixed seed makes a failure repeatable.
        const long a = 1 + (long)(rng() % 300000), len = 1 + (long)(rng() % 20000);
        regions += "chr20slice:" + std::to_string(a) + "-" + std::to_string(a + len) + "\n";
    }
    std::ofstream(dir.file("regions.txt")) << regions;
    // Each region is echoed before its records, so the two outputs also differ when a record is
    // returned for the wrong region. The argument "sh" fills $0, which makes the file $1 and the
    // region list $2.
    const std::string loop = "while read r; do echo \"$r\"; /usr/bin/tabix \"$1\" \"$r\"; done < \"$2\"";
    EXPECT_EQ(mustRun({"/bin/sh", "-c", loop, "sh", out, dir.file("regions.txt")}),
              mustRun({"/bin/sh", "-c", loop, "sh", copy, dir.file("regions.txt")}));
}

// Recomputes what can be derived from other fields of the same record. Columns 0 to 12 hold the
// site's values in the order of the format string, column 13 the normal and column 14 the tumor,
// each with seven values joined by "|".
TEST(TNhaplotyper2Calls, AnnotationsAgreeWithEachOther)
{
    const std::string out = defaultCalls();
    const std::vector<std::string> samples = splitLines(mustRun({kBcftools, "query", "-l", out}));
    // The fixed column numbers 13 and 14 below rely on this sample order.
    ASSERT_EQ(samples, (std::vector<std::string>{"normal", "tumor"}));
    const std::string fields = "%POS\t%ALT\t%INFO/DP\t%INFO/AS_SB_TABLE\t%INFO/MBQ\t%INFO/MFRL\t%INFO/MMQ\t%INFO/MPOS\t"
                               "%INFO/TLOD\t%INFO/NLOD\t%INFO/NALOD\t%INFO/POPAF\t%INFO/ECNT"
                               "[\t%GT|%DP|%AD|%SB|%F1R2|%F2R1|%AF]\n";
    int checked = 0;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", fields, out}))) {
        SCOPED_TRACE(line);
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 15u);
        const size_t alts = splitByChar(f[1], ',').size();
        for (int k : {4, 5, 6})
            EXPECT_EQ(splitByChar(f[(size_t)k], ',').size(), alts + 1) << "MBQ, MFRL and MMQ per allele";
        for (int k : {7, 8, 9, 10, 11})
            EXPECT_EQ(splitByChar(f[(size_t)k], ',').size(), alts) << "MPOS, TLOD, NLOD, NALOD and POPAF per ALT";
        EXPECT_GE(std::atol(f[12].c_str()), 1);
        long formatDepth = 0;
        // Forward and reverse counts for each allele, REF first. It is filled for records with one
        // ALT, where the four SB values fall exactly into the four slots; with more ALTs, SB does
        // not tell them apart.
        std::vector<long> table(2 * (alts + 1), 0);
        for (int s : {13, 14}) {
            const std::vector<std::string> v = splitByChar(f[(size_t)s], '|');
            ASSERT_EQ(v.size(), 7u);
            const long dp = std::atol(v[1].c_str());
            const std::vector<long> ad = numbers(v[2]), sb = numbers(v[3]), f1 = numbers(v[4]), f2 = numbers(v[5]);
            ASSERT_EQ(ad.size(), alts + 1);
            ASSERT_EQ(sb.size(), 4u);
            long adSum = 0;
            for (size_t a = 0; a < ad.size(); ++a) {
                adSum += ad[a];
                // Some reads count for an allele but have no orientation, such as those with a
                // deletion at the site, so the sum may be smaller than AD.
                EXPECT_LE(f1[a] + f2[a], ad[a]) << "F1R2 + F2R1 within AD";
            }
            EXPECT_EQ(dp, adSum);
            EXPECT_EQ(dp, sb[0] + sb[1] + sb[2] + sb[3]);
            formatDepth += dp;
            // Samples with fewer than three reads stay out of the table. With tumor SB 10,12,3,2
            // and normal SB 1,1,0,0 the expected text is "10,12|3,2".
            if (dp >= 3 && alts == 1)
                for (size_t k = 0; k < 4; ++k)
                    table[k] += sb[k];
            EXPECT_EQ(v[0], s == 14 ? "0/1" : "0/0");
        }
        // INFO DP also counts reads that the per-sample depth filters out, such as those with MQ
        // 0, so it may be larger but not smaller.
        EXPECT_GE(std::atol(f[2].c_str()), formatDepth) << "INFO DP at least the samples' DP";
        if (alts == 1) {
            EXPECT_EQ(f[3], std::to_string(table[0]) + "," + std::to_string(table[1]) + "|" +
                                std::to_string(table[2]) + "," + std::to_string(table[3]));
        }
        ++checked;
    }
    // Guards against a query that returns few lines, in which case the loop would pass without
    // testing much.
    EXPECT_GT(checked, 150);
    expectInvariants(out);
}

// Per allele-fraction bin and class: truth events and those found.
struct Score {
    std::map<std::string, int> truth, found;
    int calls = 0, correct = 0;
    double recall(const std::string& key) const
    {
        // A bin without truth events counts as fully recalled, which avoids dividing by zero. A
        // bin with events but no entry in found gives 0.
        auto t = truth.find(key);
        return t == truth.end() || t->second == 0 ? 1.0 : (double)(found.count(key) ? found.at(key) : 0) / t->second;
    }
};

std::string classOf(const std::string& ref, const std::string& alt)
{
    // Equal lengths make an "snv", so a substitution of several bases would count in that class
    // too.
    return ref.size() == alt.size() ? "snv" : "indel";
}

// Calls (any VCF) against the truth, both split and normalised.
Score score(const std::string& calls, ScratchDir& dir, const std::string& tag)
{
    // Both files go through the same splitting and left-alignment, so the same event gets the same
    // POS:REF:ALT text and can be matched as a string. The truth is normalised anew at each call,
    // hence the -f that lets its index be overwritten when two call sets are scored in one
    // directory.
    const std::string norm = dir.file(tag + ".norm.vcf.gz"), truth = dir.file("truth.norm.vcf.gz");
    mustRun({kBcftools, "norm", "-f", kit().ref, "-m", "-any", "-Oz", "-o", norm, calls});
    mustRun({kBcftools, "index", "-f", "-t", norm});
    mustRun({kBcftools, "norm", "-f", kit().ref, "-m", "-any", "-Oz", "-o", truth, kit().somatic});
    mustRun({kBcftools, "index", "-f", "-t", truth});
    Score s;
    std::map<std::string, std::string> bins;
    for (const std::string& line :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS:%REF:%ALT\t%INFO/VAF\n", truth}))) {
        const std::vector<std::string> f = splitTabs(line);
        const std::vector<std::string> key = splitByChar(f[0], ':');
        // The bin key is the truth fraction as written in the file plus the class, for example
        // "0.4 snv". The thresholds in the tests use exactly this text.
        bins[f[0]] = f[1] + " " + classOf(key[1], key[2]);
        ++s.truth[bins[f[0]]];
    }
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%POS:%REF:%ALT\n", norm}))) {
        // Counted after splitting, so a record with two ALTs makes two calls, and each is correct
        // or wrong on its own.
        ++s.calls;
        auto b = bins.find(line);
        if (b == bins.end())
            continue;
        ++s.correct;
        ++s.found[b->second];
    }
    return s;
}

// Sets fixed lower limits for the default calls and also requires them to find at least as much as
// a simple pipeline in each bin, so a harder data set shows up in both numbers.
TEST(TNhaplotyper2Calls, RecallAndPrecisionAgainstTheTruthAndTheNaivePipeline)
{
    ScratchDir dir;
    const Score ours = score(defaultCalls(), dir, "ours");
    const std::string naive = dir.file("naive.vcf.gz");
    // The filter asks for at least 3 reads of the first ALT in the second sample and none in the
    // first. The shell gets the paths as $1 to $3, which keeps them out of the quoting of the
    // script text.
    mustRun({"/bin/sh", "-c",
             "/usr/bin/bcftools mpileup -f \"$1\" -a AD,DP \"$2\" 2>/dev/null | /usr/bin/bcftools call -mv -Ou 2>/dev/null"
             " | /usr/bin/bcftools view -s normal,tumor -i 'FMT/AD[1:1]>=3 && FMT/AD[0:1]=0' -Oz -o \"$3\"",
             "sh", kit().ref, kit().bam, naive});
    const Score peer = score(naive, dir, "naive");
    const double precision = (double)ours.correct / ours.calls;
    printf("bin class   recall(ours) recall(naive)\n");
    for (const auto& [key, n] : ours.truth)
        printf("%-12s %6.3f %6.3f  (%d events)\n", key.c_str(), ours.recall(key), peer.recall(key), n);
    // The naive pipeline may return nothing, so its divisor is kept at 1 or more.
    printf("precision %.3f (naive %.3f), %d calls\n", precision, (double)peer.correct / std::max(peer.calls, 1),
           ours.calls);
    EXPECT_GE(precision, 0.95);
    EXPECT_GE(ours.recall("0.4 snv"), 0.95);
    EXPECT_GE(ours.recall("0.4 indel"), 0.85);
    EXPECT_GE(ours.recall("0.1 indel"), 0.85);
    // The 0.1 SNV bin holds events with 2 or 3 ALT reads among some 90:
    // with 2 the walk's log-odds stays below 2, and with 3 the adaptive
    // chain pruning, at the error rate the region's graph shows, removes
    // the ALT path, so no haplotype carries them; 0.8 is what the calls
    // reach with the default settings.
    EXPECT_GE(ours.recall("0.1 snv"), 0.8);
    for (const auto& [key, n] : ours.truth)
        EXPECT_GE(ours.recall(key), peer.recall(key)) << key;

    // No record at a germline truth site; the tumor's AF near the truth.
    std::set<std::string> germline;
    for (const std::string& p : splitLines(mustRun({kBcftools, "query", "-f", "%POS\n", kit().germline})))
        germline.insert(p);
    std::map<std::string, double> vaf;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%INFO/VAF\n", kit().somatic}))) {
        const std::vector<std::string> f = splitTabs(line);
        // Positions are matched as text, while the fraction becomes a number. Equal texts convert
        // to equal doubles, so the fraction can serve as a map key further down.
        vaf[f[0]] = std::atof(f[1].c_str());
    }
    std::map<double, std::pair<double, int>> error;   // by truth fraction: summed AF - VAF, count
    for (const std::string& line :
         splitLines(mustRun({kBcftools, "query", "-s", "tumor", "-f", "%POS[\t%AF]\n", defaultCalls()}))) {
        const std::vector<std::string> f = splitTabs(line);
        EXPECT_FALSE(germline.count(f[0])) << "a call at the germline site " << f[0];
        auto v = vaf.find(f[0]);
        // Calls away from a truth site have nothing to compare with, and an AF with a comma
        // belongs to a record with several ALTs, where the value to use is not clear.
        if (v == vaf.end() || f[1].find(',') != std::string::npos)
            continue;
        // The signed errors are summed, so scatter cancels and a systematic shift remains: AFs of
        // 0.35 and 0.47 at truth 0.4 give (-0.05 + 0.07) / 2 = 0.01, well within the limit of
        // 0.05.
        error[v->second].first += std::atof(f[1].c_str()) - v->second;
        ++error[v->second].second;
    }
    for (const auto& [truth, e] : error)
        EXPECT_LE(std::fabs(e.first / e.second), 0.05) << "mean AF against " << truth;
}

// However the work is cut up, the records and the ".stats" file have to equal those of the shared
// run with eight threads, byte for byte.
TEST(TNhaplotyper2Calls, SameOutputForThreadsShardsAndMerge)
{
    ScratchDir dir;
    const std::string expected = body(defaultCalls());
    const std::string stats = readFile(defaultCalls() + ".stats");
    // One thread with likelihoods computed inline, and 100 kb shards.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"-t", "1"}, {"--phmm_chunk_size", "0"}}, {{"-t", "8", "--traverse_param", "100000/1000"}, {}}};
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(runs[i]));
        const std::string out = dir.file("run" + std::to_string(i) + ".vcf.gz");
        call(out, runs[i].first, runs[i].second);
        EXPECT_EQ(body(out), expected);
        EXPECT_EQ(readFile(out + ".stats"), stats);
    }
    const std::string p1 = dir.file("p1.vcf.gz"), p2 = dir.file("p2.vcf.gz"), merged = dir.file("all.vcf.gz");
    // The two parts meet at 150000 and 150001 without gap or overlap, so merging them can give
    // each record once. They are handed to the merge in reference order.
    call(p1, {"-t", "8", "--shard", "chr20slice:1-150000"});
    call(p2, {"-t", "8", "--shard", "chr20slice:150001-300000"});
    // In merge mode the output follows --merge directly and the parts come after it, unlike a
    // calling run, where the output stands last.
    mustRun({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", merged, p1, p2});
    EXPECT_EQ(body(merged), expected);
    EXPECT_EQ(readFile(merged + ".stats"), stats);
}

// The first single-base record of the default calls: position, REF, ALT.
std::vector<std::string> firstSnv()
{
    for (const std::string& line :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF\t%ALT\n", defaultCalls()}))) {
        const std::vector<std::string> f = splitTabs(line);
        // An ALT list such as "C,T" is three characters long, so records with several ALTs are
        // passed over as well as indels.
        if (f[1].size() == 1 && f[2].size() == 1)
            return f;
    }
    ADD_FAILURE() << "no SNV called";
    // Returned after the failure is recorded, so that callers which index REF and ALT still find
    // three fields.
    return {"1", "A", "C"};
}

std::string bgzipVcf(ScratchDir& dir, const std::string& name, const std::string& records)
{
    const std::string plain = dir.file(name);
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before bgzip reads it. Records must come sorted by position for tabix; an empty
    // text gives a valid file with a header alone.
    std::ofstream(plain) << "##fileformat=VCFv4.2\n##contig=<ID=chr20slice,length=300000>\n"
                            "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                         << records;
    // bgzip replaces the plain file by name.gz. The -f here and for tabix lets a test write the
    // same name again in a loop.
    mustRun({"/usr/bin/bgzip", "-f", plain});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

// POPAF is the negative log10 of the population frequency: 0.001 gives 3 and 0.01 gives 2. Without
// a usable frequency for the called change the value is 6, that is 1e-6.
TEST(TNhaplotyper2Calls, GermlineFrequenciesAndTheirErrors)
{
    ScratchDir dir;
    const std::vector<std::string> snv = firstSnv();
    const long pos = std::atol(snv[0].c_str());
    // The base after the SNV, needed for the suffix case. faidx prints a name line first, so the
    // sequence is the second line.
    const std::string next =
        splitLines(mustRun({"/usr/bin/samtools", "faidx", kit().ref,
                            "chr20slice:" + std::to_string(pos + 1) + "-" + std::to_string(pos + 1)}))[1];
    // A small window around the one call keeps the repeated runs short.
    const std::string window = "chr20slice:" + std::to_string(pos - 300) + "-" + std::to_string(pos + 300);
    auto popaf = [&](const std::string& records) {
        const std::string germline = bgzipVcf(dir, "g.vcf", records), out = dir.file("g.out.vcf.gz");
        call(out, {"--interval", window}, {"--germline_vcf", germline});
        // The window may hold other calls; the filter leaves the record at the SNV's position.
        return mustRun({kBcftools, "query", "-i", "POS=" + snv[0], "-f", "%INFO/POPAF\n", out});
    };
    const std::string at = "chr20slice\t" + snv[0] + "\t.\t";
    struct Case {
        const char* name;
        std::string records, popaf;
    };
    // Matching goes by the change, not by the text: REF and ALT that both carry the next base
    // still mean the same SNV. With two ALTs the frequency at the index of the matching ALT
    // counts, so 0.5,0.01 gives 2. A frequency of 0 has no logarithm and falls back to 6, as a
    // missing one does.
    const std::vector<Case> cases = {
        {"no germline record", "", "6\n"},
        {"the same change", at + snv[1] + "\t" + snv[2] + "\t.\t.\tAF=0.001\n", "3\n"},
        {"extended by a common suffix", at + snv[1] + next + "\t" + snv[2] + next + "\t.\t.\tAF=0.001\n", "3\n"},
        {"another ALT", at + snv[1] + "\tN\t.\t.\tAF=0.001\n", "6\n"},
        {"one of two ALTs", at + snv[1] + "\tN," + snv[2] + "\t.\t.\tAF=0.5,0.01\n", "2\n"},
        {"an AF of 0", at + snv[1] + "\t" + snv[2] + "\t.\t.\tAF=0\n", "6\n"},
        {"a missing AF", at + snv[1] + "\t" + snv[2] + "\t.\t.\tAF=.\n", "6\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(popaf(c.records), c.popaf) << c.name;

    // Two frequencies for one ALT break the rule of one value per ALT, and the run has to fail
    // with a message that names the site and the file.
    const std::string bad = bgzipVcf(dir, "bad.vcf", at + snv[1] + "\t" + snv[2] + "\t.\t.\tAF=0.001,0.002\n");
    const CommandResult r =
        runCommand({DRIVER_PATH, "-r", kit().ref, "-i", kit().bam, "--interval", window, "--algo", "TNhaplotyper2",
                    "--tumor_sample", "tumor", "--normal_sample", "normal", "--germline_vcf", bad,
                    dir.file("bad.out.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("TNhaplotyper2: for variant at chr20slice@" + snv[0] + " in germline vcf " + bad +
                         ", the size of AF doesn't match that of ALT"),
              std::string::npos)
        << r.err;

    // A frequency that is none: above 1 it made POPAF negative, the others became the default.
    for (const char* value : {"5", "-1", "nan", "inf", "0.5x"}) {
        SCOPED_TRACE(value);
        // The bad value belongs to the second ALT, the called one, behind a valid 0.5, so the
        // check has to look past the first entry.
        const std::string wrong =
            bgzipVcf(dir, "wrong.vcf", at + snv[1] + "\tN," + snv[2] + "\t.\t.\tAF=0.5," + value + "\n");
        const std::string out = dir.file("wrong.out.vcf.gz");
        const CommandResult w =
            runCommand({DRIVER_PATH, "-r", kit().ref, "-i", kit().bam, "--interval", window, "--algo", "TNhaplotyper2",
                        "--tumor_sample", "tumor", "--normal_sample", "normal", "--germline_vcf", wrong, out});
        EXPECT_EQ(w.status, 1);
        EXPECT_NE(w.err.find(std::string("Error: TNhaplotyper2: invalid AF value ") + value + " in the germline file " +
                             wrong + " at chr20slice:" + snv[0] + ", INFO field AF (a frequency in [0, 1])"),
                  std::string::npos)
            << w.err;
        // The run has to be refused without leaving an output file that could be taken for a
        // result.
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

// Compares three runs at the panel's positions: without a panel, with it, and with it while its
// sites are called on request.
TEST(TNhaplotyper2Calls, PanelOfNormalsSitesAreSkippedOrFlagged)
{
    ScratchDir dir;
    std::set<std::string> panel;
    for (const std::string& p : splitLines(mustRun({kBcftools, "query", "-f", "%POS\n", kit().pon})))
        panel.insert(p);
    auto calledPanelSites = [&](const std::vector<std::string>& stage, const char* format) {
        // Without stage options the shared default calls are used and no new run is started.
        std::string out = defaultCalls();
        if (!stage.empty())
            call(out = dir.file("pon.vcf.gz"), {"-t", "8"}, stage);
        std::vector<std::string> hits;
        // The position has to be the first field of the format, since it is looked up in the
        // panel; the whole line is kept so that the caller can read the PON flag.
        for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", format, out})))
            if (panel.count(splitTabs(line)[0]))
                hits.push_back(line);
        return hits;
    };
    const std::vector<std::string> without = calledPanelSites({}, "%POS\n");
    ASSERT_GE(without.size(), 10u) << "somatic truth sites of the panel are called without it";
    // The walk leaves panel loci inactive; an indel whose active bases lie
    // after its panel position can still be called, flagged.
    const std::vector<std::string> with = calledPanelSites({"--pon", kit().pon}, "%POS\t%INFO/PON\n");
    // Integer division: with 10 sites called without the panel, at most 2 may remain with it.
    EXPECT_LE(with.size(), without.size() / 5);
    for (const std::string& line : with)
        EXPECT_EQ(splitTabs(line)[1], "1") << line;
    const std::vector<std::string> flagged =
        calledPanelSites({"--pon", kit().pon, "--call_pon_sites"}, "%POS\t%INFO/PON\n");
    // Asking for panel sites has to bring all of them back, so the number equals that of the run
    // without a panel, and each now carries the flag.
    EXPECT_EQ(flagged.size(), without.size());
    for (const std::string& line : flagged)
        EXPECT_EQ(splitTabs(line)[1], "1") << line;
}

TEST(TNhaplotyper2Calls, TumorOnlyRunHasOneColumn)
{
    ScratchDir dir;
    const std::string out = dir.file("tumor.vcf.gz");
    std::vector<std::string> argv = {DRIVER_PATH, "-t", "8", "-r", kit().ref, "-i", kit().tumorBam,
                                     "--interval", "chr20slice:1-100000", "--algo", "TNhaplotyper2",
                                     "--tumor_sample", "tumor", out};
    const CommandResult r = runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(mustRun({kBcftools, "query", "-l", out}), "tumor\n");
    const std::vector<std::string> lines = splitLines(body(out));
    ASSERT_GT(lines.size(), 10u);
    for (const std::string& line : lines) {
        const std::vector<std::string> f = splitTabs(line);
        // Nine fixed columns up to FORMAT and a single sample make 10.
        ASSERT_EQ(f.size(), 10u) << "the normal's GT has no column: " << line;
        // NLOD is a value of the normal, so it has no place in a run without one.
        EXPECT_EQ(f[7].find("NLOD"), std::string::npos) << line;
        // The fallback frequency differs from that of a paired run: -log10(5e-8) is about 7.30,
        // against 6 with a normal. The shorter text matches whatever digits follow.
        EXPECT_NE(f[7].find("POPAF=7.3"), std::string::npos) << "5e-8 without a normal: " << line;
    }
    expectInvariants(out);
}

TEST(TNhaplotyper2Calls, SomaticAnnotatorsServeOnlyThisStage)
{
    ScratchDir dir;
    const std::string header = mustRun({kBcftools, "view", "-h", defaultCalls()});
    for (const char* line :
         {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth; some reads may have been "
          "filtered\">",
          "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth (reads with MQ=255 or with bad "
          "mates are filtered)\">",
          "##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description=\"Count of reads in F1R2 pair orientation supporting "
          "each allele\">",
          "##INFO=<ID=MPOS,Number=A,Type=Integer,Description=\"median distance from end of read\">",
          "##FORMAT=<ID=SB,Number=4,Type=Integer,Description=\"Per-sample component statistics which comprise the "
          "Fisher's Exact Test to detect strand bias.\">"})
        EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line;
    // Keys of other annotators that must not turn up in the somatic header.
    for (const char* absent : {"SA_POST_PROB", "SA_MAP_AF", "ID=FS,", "ID=SOR,", "ID=MQ,", "ID=QD,"})
        EXPECT_EQ(header.find(absent), std::string::npos) << absent;
    // The germline caller keeps the standard DP in the same binary.
    const std::string out = dir.file("hc.vcf.gz");
    mustRun({DRIVER_PATH, "-r", kit().ref, "-i", kit().normalBam, "--interval", "chr20slice:1-20000", "--algo",
             "Haplotyper", out});
    const std::string hc = mustRun({kBcftools, "view", "-h", out});
    EXPECT_NE(hc.find("##INFO=<ID=DP,"), std::string::npos);
    EXPECT_EQ(hc.find("some reads may have been filtered"), std::string::npos) << hc;
}

// ECNT is checked against an independent count: the trimmed regions are read from the haplotype
// BAM, each record is placed in its region, and every record's ECNT has to equal the number of
// records found there.
TEST(TNhaplotyper2Calls, EcntCountsTheRecordsOfTheirRegion)
{
    ScratchDir dir;
    const std::string out = dir.file("hb.vcf.gz"), bam = dir.file("hap.bam");
    call(out, {"-t", "8"}, {"--bam_output", bam});
    // Trimmed regions from the haplotype records' ZH tags: A<start>_<end>_H<n>, 0-based.
    std::set<std::pair<long, long>> regions;
    for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "view", bam}))) {
        const size_t at = line.find("\tZH:Z:A");
        long a = 0, b = 0;
        // Takes haplotype records alone, by the read name at the start of the line, and requires
        // both numbers to be read. Many haplotypes share a region; the set keeps it once.
        if (line.rfind("HAPLOTYPE\t", 0) == 0 && at != std::string::npos &&
            sscanf(line.c_str() + at, "\tZH:Z:A%ld_%ld_", &a, &b) == 2)
            regions.insert({a, b});
    }
    ASSERT_GT(regions.size(), 100u);
    std::map<std::pair<long, long>, std::vector<long>> ecnt;
    for (const std::string& line : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%INFO/ECNT\n", out}))) {
        const std::vector<std::string> f = splitTabs(line);
        const long p = std::atol(f[0].c_str()) - 1;
        // LONG_MAX makes this the first region that starts after p, so the one before it is the
        // last that starts at or before p. With regions 100-200 and 300-400 and p = 150 the search
        // stops at 300 and the step back gives 100-200. Stepping back is valid only when the
        // result is not the first region, hence the assertion.
        auto r = regions.upper_bound({p, LONG_MAX});
        ASSERT_NE(r, regions.begin()) << line;
        --r;
        // The end of a region is exclusive, and p has been made 0-based to match the tag.
        ASSERT_LT(p, r->second) << line << ": in no trimmed region";
        ecnt[*r].push_back(std::atol(f[1].c_str()));
    }
    int multi = 0;
    for (const auto& [region, counts] : ecnt) {
        multi += counts.size() > 1;
        for (long c : counts)
            EXPECT_EQ(c, (long)counts.size()) << region.first << "-" << region.second;
    }
    // If each region held one record, a constant ECNT of 1 would pass the loop above.
    EXPECT_GE(multi, 1) << "some region holds more than one record";
    expectInvariants(out, bam);
}

// The kit whose somatic events are SNV pairs 10 to 45 bases apart, both of
// a pair on one haplotype of one clone (tn_fixture.sh "pairs").
std::string pairsKit()
{
    // The size and the number 17 stand both in the directory name and among the script's arguments
    // and have to stay the same in both places.
    const std::string dir = buildDir() + "/test-fixtures/tn-pairs-100000-17";
    chr20Fasta();
    mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/tn_fixture.sh", dir, "100000", "17", "2", "0.4,0.8", "30",
             "60", "pairs"});
    return dir;
}

// The phaser links variants by the candidate haplotypes that carry them: in
// a trimmed region whose only haplotypes are the reference and one other,
// both SNVs of a pair share one PID named after the first and PS at the
// first, in both samples, with the tumor's PGT 0|1. Where assembly also
// offers a haplotype with one SNV alone (bubbles farther apart than the
// k-mer size), their haplotype sets differ and the pair may stay unphased.
TEST(TNhaplotyper2Calls, CloseSnvsOfOneCloneSharePhase)
{
    const std::string kitDir = pairsKit();
    ScratchDir dir;
    const std::string out = dir.file("pairs.vcf.gz"), bam = dir.file("pairs.bam");
    // call() is tied to the main kit's reference and BAM, so the command is spelled out here.
    const CommandResult r =
        runCommand({DRIVER_PATH, "-t", "8", "-r", kitDir + "/ref.fa", "-i", kitDir + "/tn.bam", "--algo",
                    "TNhaplotyper2", "--tumor_sample", "tumor", "--normal_sample", "normal", "--bam_output", bam, out});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::map<std::pair<long, long>, int> haplotypes; // trimmed region, 0-based: its number of haplotypes
    for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "view", bam}))) {
        const size_t at = line.find("\tZH:Z:A");
        long a = 0, b = 0;
        if (line.rfind("HAPLOTYPE\t", 0) == 0 && at != std::string::npos &&
            sscanf(line.c_str() + at, "\tZH:Z:A%ld_%ld_", &a, &b) == 2)
            ++haplotypes[{a, b}];
    }
    std::map<long, std::vector<std::string>> calls; // 1-based position: REF, ALT, normal's and tumor's phase
    for (const std::string& line :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF\t%ALT[\t%PID %PGT %PS]\n", out}))) {
        std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 5u) << line;
        // The stored fields are REF, ALT, the normal's phase and the tumor's phase at indexes 0 to
        // 3. A phase is the text "PID PGT PS", which lets one comparison cover all three.
        calls[std::atol(f[0].c_str())] = {f[1], f[2], f[3], f[4]};
    }
    std::vector<long> truth;
    for (const std::string& p : splitLines(mustRun({kBcftools, "query", "-f", "%POS\n", kitDir + "/somatic.vcf.gz"})))
        truth.push_back(std::atol(p.c_str()));
    // Neighbouring truth positions are taken as a pair, so an odd number would mix up all pairs
    // that follow.
    ASSERT_EQ(truth.size() % 2, 0u);
    auto regionOf = [&](long pos) {
        auto it = haplotypes.upper_bound({pos - 1, LONG_MAX});
        // The step back happens inside the condition, so the iterator returned below already
        // points at the region that contains the position. A position at or past the exclusive end
        // lies in no region.
        if (it == haplotypes.begin() || (--it)->first.second <= pos - 1)
            return haplotypes.end();
        return it;
    };
    int called = 0, shared = 0, simple = 0;
    for (size_t i = 0; i < truth.size(); i += 2) {
        const long a = truth[i], b = truth[i + 1];
        if (!calls.count(a) || !calls.count(b))
            continue;
        ++called;
        const std::vector<std::string>&x = calls[a], &y = calls[b];
        // A missing PID prints as ".", and two unphased SNVs would otherwise compare equal, so the
        // tumor's phase must not begin with ". ".
        shared += x[3].rfind(". ", 0) != 0 && x[3] == y[3];
        const auto region = regionOf(a);
        // The strict check applies when both SNVs lie in the same known region; other pairs count
        // as called and, if they match, as shared.
        if (region == haplotypes.end() || region != regionOf(b))
            continue;
        SCOPED_TRACE(std::to_string(a) + " and " + std::to_string(b));
        if (region->second == 2) {
            ++simple;
            // The normal's PGT keeps its own homozygous GT.
            const std::string pid = std::to_string(a) + "_" + x[0] + "_" + x[1], ps = " " + std::to_string(a);
            for (const auto& [s, pgt] : {std::pair<size_t, const char*>{2, " 0|0"}, {3, " 0|1"}}) {
                EXPECT_EQ(x[s], pid + pgt + ps);
                EXPECT_EQ(y[s], pid + pgt + ps);
            }
        }
    }
    printf("%d of %d pairs called, %d share a PID; %d in regions of two haplotypes\n", called, (int)truth.size() / 2,
           shared, simple);
    // At most two pairs may be missing from the calls.
    EXPECT_GE(called, (int)truth.size() / 2 - 2);
    // Makes sure that the strict check has run on enough pairs; with no simple region the loop
    // would pass without testing the phase.
    EXPECT_GE(simple, 15);
    EXPECT_GE(shared, simple);
}

// ---- the twin caller on the same kit

// The calls of the twin's default run (read them only).
const std::string& twinCalls()
{
    static const std::string out = sharedCalls() + "/twin.vcf.gz";
    return out;
}

// The two callers need not write identical records, so recall in each bin and precision are
// compared within 0.03, after the twin's output has passed the same invariant script.
TEST(Kaltrin2Calls, RecallAndPrecisionMatchTNhaplotyper2)
{
    const std::string out = twinCalls();
    const CommandResult view = runCommand({kBcftools, "view", out});
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.err, "") << "every key used is declared";
    const std::vector<std::string> keys =
        splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%INFO/SOR\t%INFO/ADFQ\t%ALT\n", out}));
    ASSERT_GT(keys.size(), 150u);
    for (const std::string& line : keys) {
        const std::vector<std::string> f = splitTabs(line);
        // bcftools prints "." for a key that a record lacks, so this asks for SOR in each record,
        // and the next check for one ADFQ value per ALT.
        EXPECT_NE(f[1], ".") << line;
        EXPECT_EQ(splitByChar(f[2], ',').size(), splitByChar(f[3], ',').size()) << line;
    }
    expectInvariants(out);

    ScratchDir dir;
    const Score ours = score(out, dir, "twin"), peer = score(defaultCalls(), dir, "ours");
    // Neither divisor has a guard: the assertion above has already found more than 150 of the
    // twin's records, and the main caller's count is held up by its own tests.
    const double precision = (double)ours.correct / ours.calls, peerPrecision = (double)peer.correct / peer.calls;
    printf("bin class   recall(Kaltrin2) recall(TNhaplotyper2)\n");
    for (const auto& [key, n] : peer.truth) {
        printf("%-12s %6.3f %6.3f  (%d events)\n", key.c_str(), ours.recall(key), peer.recall(key), n);
        EXPECT_NEAR(ours.recall(key), peer.recall(key), 0.03) << key;
    }
    printf("precision %.3f against %.3f, %d and %d calls\n", precision, peerPrecision, ours.calls, peer.calls);
    EXPECT_NEAR(precision, peerPrecision, 0.03);
    // The records only one of the two writes.
    const std::string fmt = "%POS\t%REF\t%ALT\n";
    const std::vector<std::string> a = splitLines(mustRun({kBcftools, "query", "-f", fmt, out}));
    const std::vector<std::string> b = splitLines(mustRun({kBcftools, "query", "-f", fmt, defaultCalls()}));
    const std::set<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
    // These lists are for the reader of the log and fail nothing; the limits above decide the
    // test.
    for (const std::string& r : sa)
        if (!sb.count(r))
            printf("Kaltrin2 only: %s\n", r.c_str());
    for (const std::string& r : sb)
        if (!sa.count(r))
            printf("TNhaplotyper2 only: %s\n", r.c_str());
}

TEST(Kaltrin2Calls, SameOutputForThreadsAndShards)
{
    ScratchDir dir;
    const std::string expected = body(twinCalls());
    const std::string stats = readFile(twinCalls() + ".stats");
    // The expected text comes from a run with eight threads, so one thread and smaller shards are
    // the two settings that differ from it.
    const std::vector<std::vector<std::string>> runs = {{"-t", "1"}, {"-t", "8", "--traverse_param", "100000/1000"}};
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(runs[i]));
        const std::string out = dir.file("run" + std::to_string(i) + ".vcf.gz");
        // The algorithm is the last parameter of call(), so the empty stage options and the normal
        // sample have to be given explicitly.
        call(out, runs[i], {}, true, "Kaltrin2");
        EXPECT_EQ(body(out), expected);
        EXPECT_EQ(readFile(out + ".stats"), stats);
    }
}

} // namespace
