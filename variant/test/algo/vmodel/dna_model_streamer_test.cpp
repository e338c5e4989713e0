// The germline model applied by the Predictor and the Streamer: folding of
// class probabilities, the rewriting of VCF and gVCF records, windows with
// their context, the inputs a caller may hand over (file, standard input, a
// descriptor, BGZF), the same output for any ring size and thread count, and
// a clear error for every bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/vmodel/DNAModelStreamer.h"
#include "algo/vmodel/dna_model_test_util.h"
#include "algo/vmodel/dna_model_train_util.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

using dnamodeltest::tabs;
using Entry = DNAModelApply::Predictor::Entry;

// Calls on two contigs: het and hom SNPs, two-ALT SNPs, repeat indels with
// one and two ALTs, low-quality SNPs; gVCF adds <NON_REF> and ref blocks.
std::string callsText(bool gvcf)
{
    std::ostringstream out;
    out << "##fileformat=VCFv4.2\n";
    if (gvcf)
        out << "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n##GVCFBlock0-20=minGQ=0,maxGQ=20\n";
    out << "##contig=<ID=c1,length=80000>\n##contig=<ID=c2,length=40000>\n";
    out << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
    const std::string nonRef = gvcf ? ",<NON_REF>" : "";
    // The counter runs on across both contigs, so the six kinds keep their rotation and the second
    // contig does not restart the sequence.
    int i = 0;
    for (const auto& [contig, length] : {std::pair{"c1", 70000}, {"c2", 30000}}) {
        // The step is computed before i is incremented and lies between 37 and 247: the first
        // positions are 50, 87 and 137. Everything is derived from i, so the text is the same on
        // every run.
        for (int pos = 50; pos < length; pos += 37 + (i * 13) % 211, ++i) {
            const int dp = 10 + i % 30, q = 20 + (i * 7) % 400, gq = 10 + i % 89;
            out << contig << '\t' << pos << "\t.\t";
            switch (i % 6) {
            case 0:
                // The two depths add up to dp also when it is odd: 11 gives 5,6. The cast keeps QD
                // from being an integer division.
                out << "A\tC" << nonRef << '\t' << q << "\tPASS\tAC=1;DP=" << dp << ";MQ=60;QD=" << q / (double)dp
                    << ";MLEAF=0.5\tGT:AD:DP:GQ:PL\t0/1:" << dp / 2 << ',' << dp - dp / 2 << ':' << dp << ':' << gq
                    << ':' << q << ",0," << 2 * q;
                break;
            case 1:
                out << "A\tG" << nonRef << '\t' << q << "\tPASS\tAC=2;DP=" << dp
                    << ";MQ=59;MLEAF=1.0\tGT:AD:DP:GQ:PL\t1/1:0," << dp << ':' << dp << ':' << gq << ':' << 2 * q
                    << ',' << gq << ",0";
                break;
            case 2:
                // With three alleles PL runs 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so the zero in fifth
                // place agrees with the 1/2 genotype.
                out << "A\tC,G" << nonRef << '\t' << q << "\t.\tAC=1,1;DP=" << dp
                    << ";MQ=55;MLEAF=0.5,0.5\tGT:AD:DP:GQ:PL\t1/2:1,4,5:" << dp << ':' << gq << ':' << q
                    << ",200,250,210,0,240";
                break;
            case 3:
                out << "AT\tA" << nonRef << '\t' << q << "\t.\tAC=1;DP=" << dp
                    << ";MQ=50;RU=T;RPA=4,3\tGT:AD:DP:GQ:PL\t0/1:4,6:" << dp << ':' << gq << ':' << q << ",0,300";
                break;
            case 4:
                // REF has five repeats of T. The first ALT removes two and the second one, hence
                // RPA=5,3,4.
                out << "ATT\tA,AT" << nonRef << '\t' << q << "\t.\tAC=1,1;DP=" << dp
                    << ";MQ=58;RU=T;RPA=5,3,4\tGT:AD:DP:GQ:PL\t1/2:0,5,5:" << dp << ':' << gq << ':' << q
                    << ",90,80,70,0,60";
                break;
            default:
                // The sixth kind is a reference block in gVCF text. Otherwise it is a weak SNP
                // with QUAL 1 to 9 and MQ 20, and that MQ is what labelOf recognises.
                if (gvcf)
                    out << "C\t<NON_REF>\t.\t.\tEND=" << pos + 20 << "\tGT:DP:GQ\t0/0:" << dp << ':' << gq;
                else
                    out << "C\tT\t" << 1 + i % 9 << "\tPASS\tAC=1;DP=" << dp << ";MQ=20\tGT:AD:DP:GQ:PL\t0/1:"
                        << dp - 2 << ",2:" << dp << ":3:0,3,90";
            }
            out << '\n';
        }
    }
    return out.str();
}

// Training labels from the kinds of callsText: 0 low quality, 1 het, 2 hom,
// 3 two ALTs.
float labelOf(const DNAModelData::Record& r)
{
    // The order of the tests matters. Low quality goes first because those records carry AC=1 and
    // would otherwise be labelled het. The weak SNPs have MQ 20 and the other kinds 50 to 60, so
    // 30 separates them.
    if (r.MQ < 30)
        return 0;
    if (r.numAlts == 2)
        return 3;
    // mleaf is compared in its bracketed list form, so an INFO value of 1.0 has to be matched as
    // "[1.0]".
    return r.ac == "2" || r.mleaf == "[1.0]" ? 2 : 1;
}

// A model trained on the features of the calls themselves.
std::string trainedModel(const std::string& dir, const std::string& calls, const std::string& id = "")
{
    DNAModelData data;
    data.setModel(20220301, {},
                  [] {
                      // Works on a copy, since the default list is shared with the INDEL list
                      // built next and must not grow.
                      auto v = DNAModelData::defaultFeatureNames;
                      v.insert(v.end(), DNAModelData::snpExtraFeatureNames.begin(),
                               DNAModelData::snpExtraFeatureNames.end());
                      return v;
                  }(),
                  [] {
                      auto v = DNAModelData::defaultFeatureNames;
                      v.insert(v.end(), DNAModelData::indelExtraFeatureNames.begin(),
                               DNAModelData::indelExtraFeatureNames.end());
                      return v;
                  }());
    std::vector<DNAModelData::Record> batch;
    for (const std::string& line : splitLines(calls))
        if (!line.empty() && line[0] != '#')
            batch.push_back(dnamodeltest::makeRecord(data, [&] {
                // makeRecord is given its fields separated by spaces, so the tabs are turned back.
                // This works because no field of callsText contains a space.
                std::string spaced = line;
                for (char& c : spaced)
                    if (c == '\t')
                        c = ' ';
                return spaced;
            }()));
    // Neighbour features depend on the surrounding records, so the whole batch must be parsed
    // before this call, and the call must come before the rows are encoded.
    data.setNeighborFeatures(batch);
    std::vector<double> x[2];
    std::vector<float> y[2];
    for (DNAModelData::Record& r : batch) {
        // A negative type belongs to neither model and would index outside x and y.
        if (r.type < 0)
            continue;
        data.encodeRecord(r);
        // Rows are appended to one flat vector per type, and one label is added for each row. The
        // widths passed to trainFourClass below, 71 for SNPs and 74 for indels, must equal the
        // lengths of the feature lists set above.
        data.featureRow(x[r.type], r);
        y[r.type].push_back(labelOf(r));
    }
    return dnamodeltest::packageModel(dir, dnamodeltest::trainFourClass(x[0], y[0], 71),
                                      dnamodeltest::trainFourClass(x[1], y[1], 74), id);
}

// The keys, the calls and the trained model are built once for the suite because training is the
// costly part, and the tests only read them. The keys come first, since packaging the model
// follows their installation. Outputs go to the per-test directory.
class DNAModelStreamer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        keys_ = new ScratchDir();
        writeModelKeyPair(keys_->file("keys.pem"));
        useModelKeyPair(keys_->file("keys.pem"));
        vcf_ = callsText(false);
        std::ofstream(keys_->file("calls.vcf")) << vcf_;
        model_ = trainedModel(keys_->path(), vcf_);
    }
    static void TearDownTestSuite() { delete keys_; }
    void SetUp() override { unsetenv("dbgloc"); }

    // The output text of one streaming pass.
    std::string stream(const std::string& input, int threads, int ring, const std::string& model = model_,
                       const std::string& commandLine = "", const std::string& name = "out.vcf.gz")
    {
        const std::string out = dir.file(name);
        {
            // The pool is declared before the streamer, so it is destroyed after it and outlives
            // any work the streamer still has to wind up.
            ScopedPool pool(threads);
            DNAModelApply::Streamer s(input, out, model, "DNAModelApply", commandLine);
            s.run(&pool.pool, ring);
            s.close();
        }
        // Read only after the scope has ended, when the output is closed. A later call with the
        // same name overwrites the file.
        return readGzipFile(out);
    }
    // The message of a failing pass over text, and whether an output remains.
    std::string failure(const std::string& text, bool& outputLeft)
    {
        const std::string in = dir.file("bad.vcf"), out = dir.file("bad.out.vcf.gz");
        std::ofstream(in) << text;
        std::string message;
        try {
            ScopedPool pool(4);
            DNAModelApply::Streamer s(in, out, model_, "DNAModelApply", "");
            // Two ring slots for four threads, so errors are also met while workers compete for
            // slots.
            s.run(&pool.pool, 2);
            s.close();
        } catch (const std::exception& e) {
            message = e.what();
        }
        // Checked after the exception has unwound the streamer, since the partial output need only
        // be gone by then.
        outputLeft = access(out.c_str(), F_OK) == 0;
        return message;
    }

    static ScratchDir* keys_;
    static std::string vcf_, model_;
    ScratchDir dir;
};

ScratchDir* DNAModelStreamer::keys_ = nullptr;
std::string DNAModelStreamer::vcf_, DNAModelStreamer::model_;

std::string header(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (!line.empty() && line[0] == '#')
            out += line + "\n";
    return out;
}

TEST_F(DNAModelStreamer, SameOutputForEveryRingAndThreadCount)
{
    const std::string input = keys_->file("calls.vcf");
    // One thread with a single slot is the sequential reference. The whole text is compared,
    // header included, so nothing in the header may depend on the thread count or the time of the
    // run.
    const std::string first = stream(input, 1, 1);
    EXPECT_EQ(stream(input, 8, 4), first);
    EXPECT_EQ(stream(input, 8, 64), first);
    EXPECT_EQ(stream(input, 3, 16 * 3), first);
    const std::vector<std::string> lines = splitLines(dataLines(first));
    EXPECT_EQ(lines.size(), splitLines(dataLines(vcf_)).size());
    size_t rejected = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_GE(f.size(), 10u);
        EXPECT_NE(f[7].find("ML_PROB="), std::string::npos) << line;
        rejected += f[6].find("MLrejected") != std::string::npos;
        // A rejected record must lose its PASS. Appending the new filter to it would give
        // "PASS;MLrejected".
        EXPECT_EQ(f[6].find("PASS;"), std::string::npos) << line;
    }
    EXPECT_GT(rejected, 0u);
    // About one call in six is a weak SNP, so a model that has learned anything rejects some
    // records but far fewer than half.
    EXPECT_LT(rejected, lines.size() / 2);
    const std::string h = header(first);
    EXPECT_NE(h.find("##FILTER=<ID=MLrejected,"), std::string::npos);
    EXPECT_NE(h.find("##INFO=<ID=ML_PROB,Number=1,Type=Float"), std::string::npos);
    // The in-process caller passes no command line: no provenance line.
    EXPECT_EQ(h.find("##MirovaneCommandLine."), std::string::npos);
    EXPECT_NE(header(stream(input, 2, 8, model_, "\"driver --algo DNAModelApply\"")).find("##MirovaneCommandLine."),
              std::string::npos);
    // bcftools and tabix read the output.
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", "c2", dir.file("out.vcf.gz")});
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_GT(splitLines(view.out).size(), 10u);
}

TEST_F(DNAModelStreamer, InputsFromStdinAndDescriptors)
{
    const std::string input = keys_->file("calls.vcf");
    // Only the data lines are compared, because the passes below use other tool names and inputs.
    const std::string expected = dataLines(stream(input, 4, 8));
    mustRun({"/bin/sh", "-c", "bgzip -c " + input + " > " + dir.file("calls.vcf.gz")});
    for (const std::string& source : {input, dir.file("calls.vcf.gz")}) {
        const std::string bytes = readFile(source);
        const bool gz = source.size() > 3 && source.compare(source.size() - 3, 3, ".gz") == 0;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The producer writes concurrently: the constructor blocks on the header.
        std::thread producer([&] {
            size_t done = 0;
            while (done < bytes.size()) {
                // A pipe may accept fewer bytes than offered, hence the loop. Pieces of at most
                // 7000 bytes end at arbitrary points, so lines and compressed blocks reach the
                // reader in parts.
                const ssize_t n = write(fds[1], bytes.data() + done, std::min<size_t>(bytes.size() - done, 7000));
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
            // Closing the write end is what gives the reader its end of input. Without it run
            // would wait for ever.
            close(fds[1]);
        });
        const std::string out = dir.file("fd.vcf.gz");
        {
            ScopedPool pool(8);
            // Descriptor 5 would be passed as "&5", or as "&5.gz" when the bytes are compressed.
            // There is no explicit close in this block, so the destructor has to finish the output
            // before it is read below.
            DNAModelApply::Streamer s("&" + std::to_string(fds[0]) + (gz ? ".gz" : ""), out, model_, "Quenlith", "");
            s.run(&pool.pool, 16 * 8);
            producer.join();
        }
        EXPECT_EQ(dataLines(readGzipFile(out)), expected) << source;
        // The descriptor stays the caller's.
        EXPECT_EQ(close(fds[0]), 0);
    }
    // Standard input (the descriptor stays open for the process).
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The real standard input is kept in a copy so that it can be put back for the tests that
    // follow.
    const int savedStdin = dup(0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    // Descriptor 0 now refers to the pipe, so the first read descriptor is no longer needed.
    close(fds[0]);
    std::thread producer([&] {
        const std::string bytes = readFile(input);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        close(fds[1]);
    });
    std::string fromStdin;
    {
        ScopedPool pool(2);
        DNAModelApply::Streamer s("", dir.file("stdin.vcf"), model_, "DNAModelApply", "");
        s.run(&pool.pool, 3);
        producer.join();
    }
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(dataLines(readFile(dir.file("stdin.vcf"))), expected);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(DNAModelStreamer, HeaderOnlyInput)
{
    const std::string in = dir.file("empty.vcf");
    // The streamer sees a complete header and then end of input. It must still write the extended
    // header and not treat the lack of records as an error.
    std::ofstream(in) << header(vcf_);
    const std::string out = stream(in, 2, 4);
    EXPECT_EQ(dataLines(out), "");
    EXPECT_NE(out.find("##INFO=<ID=ML_PROB"), std::string::npos);
}

TEST_F(DNAModelStreamer, BadInputsFailClearly)
{
    const std::string h = header(vcf_);
    const std::string good = tabs("c1 100 . A C 50 . DP=10;MQ=60 GT:AD:PL 0/1:5,5:50,0,90\n");
    // Its position is higher than that of good, but in the table it follows a c2 record, so the
    // error comes from returning to a contig already left.
    const std::string later = tabs("c1 30100 . A C 50 . DP=10;MQ=60 GT:AD:PL 0/1:5,5:50,0,90\n");
    // Every message names the input.
    const std::string in = dir.file("bad.vcf");
    // The first case is cut off only by its missing newline. In the last case 800 records are
    // built and the one at 150100, number 301, has an unreadable MQ. Its message is the bare text
    // of the std::stod exception, without tool or input name, so the worker's exception reaches
    // the caller unchanged.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {h + good + tabs("c1 200 . A C 50 . DP=10 GT 0/1"), "DNAModelApply: Truncated vcf input " + in},
        {h + good + "garbage line\n", "DNAModelApply: Corrupted vcf input " + in},
        {h + good + tabs("c1 0 . A C 50 . DP=10 GT 0/1\n"), "DNAModelApply: Corrupted vcf input " + in},
        {h + good + tabs("c1 50 . A C 50 . DP=10 GT:AD 0/1:5,5\n"), "DNAModelApply: Unsorted vcf input " + in},
        {h + good + tabs("c2 50 . A C 50 . DP=10 GT 0/1\n") + later, "DNAModelApply: Unsorted vcf input " + in},
        {h + good + tabs("c1 300 . A C 50 . DP=10 GT 1\n"), "DNAModelApply: Inconsistent ploidy at c1:300 in " + in},
        {h + tabs("c1 300 . A C 50 . DP=10 DP 10\n"), "DNAModelApply: missing GT annotation in " + in},
        {h + tabs("c1 300 . A C 50 . DP=10 GT 0/1/1\n"), "DNAModelApply: unsupported ploidy 3 in " + in},
        {"##fileformat=VCFv4.2\n" + good, "DNAModelApply: Failed to load vcf header of " + in + ": incomplete"},
        // A failing window while later windows are queued.
        {[&] {
             std::string t = h;
             for (int pos = 100; pos < 400000; pos += 500)
                 t += tabs("c1 " + std::to_string(pos) + " . A C 50 . DP=10;MQ=" +
                           (pos == 150100 ? std::string("bad") : std::string("60")) + " GT:AD 0/1:5,5\n");
             return t;
         }(),
         "stod"},
    };
    for (const auto& c : cases) {
        // Starts as true, so the check below passes only if failure has really looked and found no
        // output.
        bool left = true;
        EXPECT_EQ(failure(c.text, left), c.message) << c.text.substr(h.size());
        EXPECT_FALSE(left) << c.message;
    }
    std::string message;
    try {
        // Opening happens in the constructor, so the error comes before any run. If nothing were
        // thrown, message would stay empty and the comparison would fail.
        DNAModelApply::Streamer s(dir.file("absent.vcf"), dir.file("o.vcf"), model_, "DNAModelApply", "");
    } catch (const RuntimeError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "DNAModelApply: Failed to open vcf file " + dir.file("absent.vcf") + ": No such file or directory");
}

TEST_F(DNAModelStreamer, LineLengthLimit)
{
    const std::string h = header(vcf_);
    // A line of exactly 1,048,551 bytes with its newline is read; one more is refused.
    auto longLine = [](size_t total) {
        const std::string head = tabs("c1 100 . A C 50 . X=");
        const std::string tail = tabs(" GT:AD 0/1:5,5\n");
        return head + std::string(total - head.size() - tail.size(), 'a') + tail;
    };
    bool left = false;
    EXPECT_EQ(failure(h + longLine(1048551), left), "");
    EXPECT_EQ(failure(h + longLine(1048552), left), "DNAModelApply: Very long line in vcf input " + dir.file("bad.vcf"));
    // A shorter line with a 300-character contig name precedes one of the greatest length. The
    // limit applies to each line by itself, not to the bytes read so far.
    EXPECT_EQ(failure(h + std::string(300, 'x') + tabs(" 1 . A C 1 . . GT 0/1\n") + longLine(1048551), left), "");
}

// Model-assisted gVCF: ML with one value per genotype and GT from the best.
TEST_F(DNAModelStreamer, GvcfGenotypes)
{
    const std::string text = callsText(true);
    const std::string in = dir.file("calls.g.vcf");
    std::ofstream(in) << text;
    const std::string out = stream(in, 4, 8);
    EXPECT_NE(out.find("##FORMAT=<ID=ML,Number=G,Type=Float"), std::string::npos);
    EXPECT_EQ(out.find("ML_PROB"), std::string::npos);
    size_t modelled = 0;
    for (const std::string& line : splitLines(dataLines(out))) {
        const std::vector<std::string> f = splitTabs(line);
        // Counts the alleles: one more than the commas gives the ALTs, and another one is REF.
        // "C,<NON_REF>" gives 3 alleles and so 6 genotypes, "C,G,<NON_REF>" gives 4 and 10.
        const size_t n = 1 + std::count(f[4].begin(), f[4].end(), ',') + 1;
        // Turning the separators into newlines lets splitLines split FORMAT, the sample and the ML
        // list.
        const std::vector<std::string> keys = splitLines([&] {
            std::string k = f[8];
            std::replace(k.begin(), k.end(), ':', '\n');
            return k;
        }());
        const auto ml = std::find(keys.begin(), keys.end(), "ML");
        // Reference blocks have no called ALT, so they pass through without ML.
        if (f[4] == "<NON_REF>") {
            EXPECT_EQ(ml, keys.end()) << line;
            continue;
        }
        ASSERT_NE(ml, keys.end()) << line;
        ++modelled;
        std::string sample = f[9];
        std::replace(sample.begin(), sample.end(), ':', '\n');
        const std::vector<std::string> values = splitLines(sample);
        std::string mlText = values[(size_t)(ml - keys.begin())];
        std::replace(mlText.begin(), mlText.end(), ',', '\n');
        const std::vector<std::string> probs = splitLines(mlText);
        ASSERT_EQ(probs.size(), n * (n + 1) / 2) << line;
        // GT is the genotype with the highest probability (with two called
        // ALTs every genotype of the model is one of the record's).
        if (n != 4)
            continue;
        const std::string gt = values[0];
        const int j = gt[0] - '0', k = gt[2] - '0';
        // For j/k with j not above k the genotype index is k(k+1)/2+j, so 1/2 is at 3+1=4. The
        // single-character digits suffice because there are at most four alleles.
        const double atGt = std::stod(probs[(size_t)(k * (k + 1) / 2 + j)]);
        for (const std::string& p : probs)
            EXPECT_LE(std::stod(p), atGt) << line;
    }
    // Guards against a pass in which nearly every line was skipped and the checks above proved
    // little.
    EXPECT_GT(modelled, 100u);
}

TEST(DNAModelPredictor, FoldsClassProbabilities)
{
    const std::string name = "X";
    const VCFHeader h = dnamodeltest::sampleHeader();
    DNAModelApply::Model model;
    // The predictor works through the pointer to model, so the ploidy set in the loop below takes
    // effect without building a new one.
    DNAModelApply::Predictor p(&name, &h, &model);
    const double nan = std::nan("");
    // Diploid results are ordered 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so one row 0.1,0.2,0.3,0.4 fills
    // slots 0, 1, 2 and 4. A second row sees the ALTs swapped: in the third case its 0.7 for het
    // lands on 0/2. In the haploid case the rows are averaged after swapping back:
    // (0.2+0.4)/2=0.3, (0.5+0.5)/2=0.5, (0.3+0.1)/2=0.2.
    const struct {
        int ploidy;
        std::vector<std::vector<double>> rows;
        std::vector<double> prob;
        int best;
    } cases[] = {
        {2, {{0.1, 0.2, 0.3, 0.4}}, {0.1, 0.2, 0.3, 0, 0.4, 0}, 4},
        {2, {{0.7, 0.1, 0.1, 0.1}, {0.6, 0.2, 0.1, 0.1}}, {1, 0, 0, 0, 0, 0}, 0},
        {2, {{0.5, 0.2, 0.2, 0.1}, {0.1, 0.7, 0.1, 0.1}}, {0.1, 0, 0, 0.7, 0.1, 0.1}, 3},
        {2, {{0.3, 0.6, 0.05, 0.05}, {0.1, 0.1, 0.1, 0.7}}, {0.1, 0, 0, 0.1, 0.7, 0.1}, 4},
        {2, {{0.2, 0.7, 0.05, 0.05}, {0.3, 0.1, 0.5, 0.1}}, {0.2, 0.7, 0.05, 0, 0.05, 0}, 1},
        {2, {{nan, 0.1, 0.2, 0.3}}, {nan, 0.1, 0.2, 0, 0.3, 0}, 0},
        {1, {{0.2, 0.5, 0.3, 0}, {0.4, 0.1, 0.5, 0}}, {0.3, 0.5, 0.2}, 1},
    };
    for (const auto& c : cases) {
        model.ploidy = c.ploidy;
        std::vector<Entry> entries(1);
        for (const auto& row : c.rows)
            p.storePredictions(row, {0}, entries);
        EXPECT_EQ(entries[0].rows, (int)c.rows.size());
        EXPECT_EQ(entries[0].best, c.best);
        for (size_t i = 0; i < c.prob.size(); ++i) {
            // NaN is not equal to itself, so an ordinary comparison would fail even when the
            // result is right.
            if (std::isnan(c.prob[i]))
                EXPECT_TRUE(std::isnan(entries[0].prob[i]));
            else
                EXPECT_DOUBLE_EQ(entries[0].prob[i], c.prob[i]) << i;
        }
    }
}

// The written text of lines rewritten from hand-made entries.
std::string rewritten(DNAModelApply::Model& model, const std::vector<std::string>& lines,
                      const std::vector<Entry>& entries, const std::string& path)
{
    const std::string name = "X";
    const VCFHeader h = dnamodeltest::sampleHeader();
    DNAModelApply::Predictor p(&name, &h, &model);
    // events points into the parsed lines. Holding them by unique_ptr keeps their addresses fixed
    // while this vector grows.
    std::vector<std::unique_ptr<vcftest::Line>> parsed;
    std::vector<const VcfEvent*> events;
    for (const std::string& l : lines) {
        parsed.push_back(std::make_unique<vcftest::Line>(tabs(l)));
        events.push_back(&parsed.back()->event);
    }
    VCFWriter w("X");
    w.open(path);
    p.writeRecords(&w, events, entries);
    w.close();
    std::vector<std::string> out;
    for (const std::string& line : splitLines(readFile(path))) {
        const std::vector<std::string> f = splitTabs(line);
        // Keeps FILTER, INFO, FORMAT and the sample, the columns the rewriting may change.
        out.push_back(f[6] + " " + f[7] + " " + f[8] + " " + f[9]);
    }
    std::string text;
    for (const std::string& s : out)
        text += s + "\n";
    return text;
}

Entry entry(int index, int a, int b, int rows, int best, std::vector<double> prob)
{
    Entry e;
    e.index = index;
    // Two allele numbers share one integer, the first in the upper 16 bits: 1 and 2 give 65538.
    e.alleles = (a << 16) | b;
    e.rows = (int16_t)rows;
    e.best = (int16_t)best;
    for (size_t i = 0; i < prob.size(); ++i)
        e.prob[i] = prob[i];
    return e;
}

TEST(DNAModelPredictor, RewritesGvcfGenotypes)
{
    ScratchDir dir;
    DNAModelApply::Model model;
    model.gvcfInput = 1;
    model.ploidy = 2;
    const std::string text = rewritten(
        model,
        {"c 100 . A C,G,<NON_REF> 50 . . GT:ML 0/1:9", "c 200 . A C,<NON_REF> 50 . . GT 0/1",
         "c 300 . A C,<NON_REF> 50 . . GT 0/1", "c 400 . A C,<NON_REF> 50 . . GT ./.",
         "c 500 . A C,<NON_REF> 50 . . GT 0/1"},
        {entry(0, 1, 2, 1, 4, {0.0004, 0.98765, 1, 0, 0.5, 0.00049}), entry(1, 1, 3, 1, 3, {0.1, 0.2, 0.3, 0.9}),
         entry(2, 1, 3, 1, 0, {0.9, 0.05, 0.05}), entry(3, 3, 3, 1, 2, {0.1, 0.2, 0.7}), entry(4, 1, 3, 0, 0, {})},
        dir.file("g.vcf"));
    // The old ML value 9 is replaced, and values are rounded to three digits: 0.98765 becomes
    // 0.988 and 0.00049 becomes 0. In the second record the best genotype is 0/3, but only alleles
    // 0 to 2 exist, so its 0.9 is dropped and GT stays 0/1. The fourth has the same conflict and
    // its missing GT comes out as 0/0. An entry without rows leaves the record as it was.
    EXPECT_EQ(text, ". . GT:ML 1/2:0,0.988,1,0,0.5,0,0,0,0,0\n"
                    ". . GT:ML 0/1:0.1,0.2,0.3,0,0,0\n"
                    ". . GT:ML 0/0:0.9,0.05,0.05,0,0,0\n"
                    ". . GT:ML 0/0:0.1,0,0,0,0,0\n"
                    ". . GT 0/1\n");
    // With ploidy 1 there is one value per allele, so four alleles give four values and GT is the
    // single number 2.
    model.ploidy = 1;
    EXPECT_EQ(rewritten(model, {"c 100 . A C,G,<NON_REF> 50 . . GT 1"}, {entry(0, 1, 2, 1, 2, {0.1, 0.2, 0.7})},
                        dir.file("h.vcf")),
              ". . GT:ML 2:0.1,0.2,0.7,0\n");
}

TEST(DNAModelPredictor, RewritesVcfFilters)
{
    ScratchDir dir;
    DNAModelApply::Model model;
    model.ploidy = 2;
    const std::string text = rewritten(
        model,
        {"c 100 . A C,G 50 PASS DP=1 GT 0/1", "c 200 . A C,G 50 . . GT 1/2", "c 300 . A C 50 PASS . GT 0/1",
         "c 400 . A C 50 . . GT 0/1", "c 500 . A C 50 . . GT 0/1"},
        {entry(0, 1, 2, 2, 2, {0.3}), entry(1, 1, 2, 1, 2, {0.25}), entry(2, 1, 2, 1, 0, {0.8}),
         entry(3, 1, 2, 0, 0, {}), entry(4, 1, 2, 1, 2, {0.1})},
        dir.file("v.vcf"));
    // ML_PROB is the probability in slot 0 with two decimals, and 0.00 when there are no rows. A
    // best of 0 replaces PASS by MLrejected and leaves GT alone. A best of 2 turns 0/1 into 1/1
    // for the single-ALT record, while the two-ALT records keep their GT.
    EXPECT_EQ(text, "PASS DP=1;ML_PROB=0.30 GT 0/1\n"
                    ". ML_PROB=0.25 GT 1/2\n"
                    "MLrejected ML_PROB=0.80 GT 0/1\n"
                    ". ML_PROB=0.00 GT 0/1\n"
                    ". ML_PROB=0.10 GT 1/1\n");
}

TEST(DNAModelPredictor, WindowCoreContextAndDebugLines)
{
    ScratchDir dir;
    writeModelKeyPair(dir.file("keys.pem"));
    useModelKeyPair(dir.file("keys.pem"));
    // Eight rows of 71 columns, two rows for each of the four classes. The values are an arbitrary
    // fixed pattern, since the test looks at which records are predicted and not at how well.
    std::vector<double> x(71 * 8);
    std::vector<float> y = {0, 1, 2, 3, 0, 1, 2, 3};
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (double)((i * 7919) % 101);
    const std::string path = dnamodeltest::packageModel(dir.path(), dnamodeltest::trainFourClass(x, y, 71, 2), "");
    const VCFHeader h = dnamodeltest::sampleHeader();
    // Must be set before loading, because the load copies the region into the model. It can be
    // unset right afterwards.
    setenv("dbgloc", "c:10100-10100", 1);
    DNAModelApply::Model model;
    loadApplyModel(model, path, h, "X");
    unsetenv("dbgloc");
    model.ploidy = 2;
    const std::string name = "X";
    DNAModelApply::Predictor p(&name, &h, &model);
    std::vector<std::unique_ptr<vcftest::Line>> parsed;
    std::vector<const VcfEvent*> events;
    // The window is 0-based with its end excluded, so position 10001 is its first base and 20001
    // lies just past it. 8000, 9500, 20001 and 20500 serve as context only.
    for (int pos : {8000, 9500, 10001, 10100, 19999, 20001, 20500}) {
        parsed.push_back(std::make_unique<vcftest::Line>(
            tabs("c " + std::to_string(pos) + " . A C,G 50 . DP=9;MQ=60 GT:AD:PL 1/2:1,4,4:90,50,60,40,0,30")));
        events.push_back(&parsed.back()->event);
    }
    std::vector<Entry> entries;
    testing::internal::CaptureStderr();
    p.process("c", 10000, 20000, events, entries);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(entries.size(), 3u); // 1-based 10001, 10100 and 19999 lie in the core
    // index refers to the full events list, context included, so the first core record has index 2
    // and not 0.
    EXPECT_EQ(entries[0].index, 2);
    EXPECT_EQ(entries[2].index, 4);
    for (const Entry& e : entries) {
        EXPECT_EQ(e.rows, 2); // two ALTs: the record and its mirror
        EXPECT_EQ(e.alleles, (1 << 16) | 2);
    }
    // The debug lines name the event index and the row: 3/0 is the record as written, 3/1 its
    // mirror with the genotype turned round to 2/1. Event 2 is in the core but outside the debug
    // region, so it prints nothing.
    EXPECT_NE(err.find("Event 3/0 c:10100 1/2 0,"), std::string::npos) << err;
    EXPECT_NE(err.find("Event 3/1 c:10100 2/1 0,"), std::string::npos) << err;
    EXPECT_NE(err.find("Pred 3/0 "), std::string::npos) << err;
    EXPECT_NE(err.find("Pred 3/1 "), std::string::npos) << err;
    EXPECT_EQ(err.find("Event 2/"), std::string::npos) << err;
    // Another ploidy in the window, even in its context, fails.
    parsed.push_back(std::make_unique<vcftest::Line>(tabs("c 20900 . A C 50 . . GT 1")));
    events.push_back(&parsed.back()->event);
    entries.clear();
    try {
        p.process("c", 10000, 20000, events, entries);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "X: Inconsistent ploidy at c:20900");
    }
}

} // namespace
