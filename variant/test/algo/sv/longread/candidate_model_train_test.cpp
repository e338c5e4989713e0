// Training of the candidate model (stage 98): the parameter file's checks
// before the walk, a run with early stopping and its report, feature
// selection, the dummy model, repeatability, training quality on synthetic
// tables, the constant model of a first round that cannot split, tables
// without a row to train on, and the errors of the booster steps and the
// model file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/longread/CandidateModel.h"
#include "algo/sv/longread/CandidateModelTrain.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/Exception.h"
#include "longread_kit.h"
#include "readdata/io/ModelFile.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"

namespace {

using Row = CandidateModel::CandidateData;

// n rows, a share pos of them flagged 7; cnt, dp and len follow the flag
// with overlapping noise; every tenth row has a flag training ignores.
std::deque<Row> syntheticRows(size_t n, double pos, unsigned seed)
{
    // A fixed seed repeats the same rows within a build, so tests can share expectations. The
    // draws come from one generator in sequence: adding or reordering one changes the values of
    // the rows after it.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    std::uniform_real_distribution<double> u(0, 1);
    std::deque<Row> rows;
    for (size_t i = 0; i < n; ++i) {
        Row r;
        // The class is drawn before the flag is chosen, so rows with an ignored flag still carry
        // the features of one class or the other. Of 3000 rows, 2700 remain with flag 1 or 7.
        const bool positive = u(rng) < pos;
        r.flag = i % 10 == 9 ? (int32_t)(i % 4 == 0 ? 3 : 0) : positive ? 7 : 1;
        r.label = "1:" + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 500);
        // Drawn independently of the class, like var_pos1 below, so these columns carry no signal
        // by themselves.
        r.type = u(rng) < 0.5 ? 1 : 0;
        r.cnt = std::max(1, (int32_t)((positive ? 10 : 4) + 2.5 * noise(rng)));
        r.dp = std::max(0, (int32_t)((positive ? 30 : 18) + 6 * noise(rng)));
        // The noise multiplies the length, giving medians near 1200 and 500 with a long upper
        // tail. The floor of 50 also keeps the ratios below from dividing by zero.
        r.len = std::max(50, (int32_t)((positive ? 1200 : 500) * std::exp(0.4 * noise(rng))));
        r.var_pos0 = std::fabs((positive ? 5 : 30) + 8 * noise(rng));
        r.var_pos1 = std::fabs(10 + 8 * noise(rng));
        r.var_svlen = std::fabs((positive ? 4 : 15) + 6 * noise(rng));
        r.var_pos0_r = r.var_pos0 / r.len;
        r.var_pos1_r = r.var_pos1 / r.len;
        r.var_svlen_r = r.var_svlen / r.len;
        rows.push_back(r);
    }
    return rows;
}

void writeTable(const std::string& path, const std::deque<Row>& rows, size_t from, size_t to)
{
    // The range is half open and clipped to the rows present. An empty range leaves a table of the
    // header alone, which the tests of missing rows rely on.
    std::string text = std::string(CandidateModel::kCsvHeader) + "\n";
    for (size_t i = from; i < to && i < rows.size(); ++i)
        rows[i].write(text);
    std::ofstream(path) << text;
}

// The error rate of always answering the majority class over flags 1 and 7.
double majorityError(const std::string& path)
{
    std::deque<Row> rows;
    EXPECT_TRUE(readCandidateRows(path, rows));
    double pos = 0, neg = 0;
    for (const Row& r : rows) {
        pos += r.flag == 7;
        neg += r.flag == 1;
    }
    // With 40 rows of flag 7 and 60 of flag 1 this is 0.4. The table must hold at least one such
    // row, or the quotient is 0 / 0.
    return std::min(pos, neg) / (pos + neg);
}

// The score of "Evaluate on <set> score <e> matrix ..."; -1 when absent.
double reportedError(const std::string& out, const std::string& set)
{
    const std::string key = "Evaluate on " + set + " score ";
    const size_t at = out.find(key);
    // atof stops at the blank before "matrix". Callers must test for a value of at least 0 first,
    // because -1 would pass any upper bound.
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + key.size());
}

class CandidateModelTrainTest : public testing::Test {
protected:
    // Runs once, before the first test of the suite writes or loads a model.
    static void SetUpTestSuite() { useModelKeyPair(buildDir() + "/model_key.pem"); }

    void SetUp() override
    {
        std::ofstream(dir_.file("ref.fa")) << ">1\n" << std::string(1000, 'A') << "\n";
        // The index is written by hand and must match the FASTA above: 1000 bases, starting at
        // byte 3 after ">1" and its line feed, 1000 bases to a line and 1001 bytes with the line
        // feed. Changing the sequence means changing this line.
        std::ofstream(dir_.file("ref.fa.fai")) << "1\t1000\t3\t1000\t1001\n";
        // The 3000 rows are cut into disjoint tables of 1800, 600 and 600, so the test rows do not
        // occur in training. Each test gets a fresh directory and may overwrite its tables.
        rows_ = syntheticRows(3000, 0.4, 7);
        writeTable(dir_.file("train.csv"), rows_, 0, 1800);
        writeTable(dir_.file("valid.csv"), rows_, 1800, 2400);
        writeTable(dir_.file("test.csv"), rows_, 2400, 3000);
    }

    // The extra text is pasted in just before the closing brace, so it has to start with a comma.
    // Each call rewrites the same params.json, and an earlier path returned from here then names
    // the new content.
    std::string params(const std::string& extra, const std::string& train = "train.csv")
    {
        // An empty name stays an empty string instead of becoming the directory's path; an empty
        // train_data is what asks for the dummy model.
        std::string trainPaths = train.empty() ? "" : dir_.file(train);
        std::string text = "{\"model_id\": \"lr-test\", \"train_data\": \"" + trainPaths + "\", \"valid_data\": \"" +
                           dir_.file("valid.csv") + "\"" + extra + "}";
        const std::string path = dir_.file("params.json");
        std::ofstream(path) << text;
        return path;
    }

    CommandResult run(const std::string& paramPath, const std::string& model, const char* threads = "8",
                      const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", dir_.file("ref.fa"), "-t", threads, "--algo", "LongReadSV",
                                         "--train_param", paramPath};
        // Further options go in before the model path, which has to be the last argument.
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(model);
        CommandResult r;
        {
            // XGBoost's idle threads spin otherwise.
            setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
            r = runCommand(argv);
        }
        return r;
    }

    std::string modelJson(const std::string& path)
    {
        // The header is read but dropped, so two models are compared by their text alone.
        std::string header, text;
        EXPECT_TRUE(loadModelFile(path, header, text)) << path;
        return text;
    }

    ScratchDir dir_;
    std::deque<Row> rows_;
};

TEST_F(CandidateModelTrainTest, EarlyStoppingRunReportsAndBeatsTheMajorityClass)
{
    // max_depth is given as 3 here, yet the dump below must show -1: it is not among the values a
    // parameter file can change.
    const std::string p = params(", \"test_data\": \"" + dir_.file("test.csv") +
                                 "\", \"hyper_param\": {\"num_trees\": \"300\", \"early_stopping_round\": \"30\", "
                                 "\"max_depth\": \"3\"}, \"other_options\": {\"call_mode\": \"1\"}");
    const std::string model = dir_.file("model.bin");
    // The debug option is what the checks of the parameter dump depend on.
    const CommandResult r = run(p, model, "8", {"--debug", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& line : {"Write out model to " + model + "\n", "Test load model " + model + "\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // The verbose dump: the tunable num_trees taken, max_depth kept.
    EXPECT_NE(r.out.find("Params used:\n"), std::string::npos) << r.out;
    // The blanks on both sides keep a longer number, such as 3000, from matching.
    EXPECT_NE(r.out.find(" num_trees=300 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" max_depth=-1 "), std::string::npos) << r.out;
    // With the full feature set, type is column 0 and is treated as a category.
    EXPECT_NE(r.out.find("categorical_feature=0 "), std::string::npos) << r.out;
    for (const char* set : {"train_data", "valid_data", "test_data"}) {
        const double e = reportedError(r.out, set);
        // Has to come before the comparison with the majority error, since a missing report yields
        // -1 and would pass it.
        ASSERT_GE(e, 0) << set << r.out;
        const std::string file = std::string(set) == "train_data" ? "train.csv"
                                 : std::string(set) == "valid_data" ? "valid.csv"
                                                                    : "test.csv";
        EXPECT_LE(e, majorityError(dir_.file(file))) << set;
    }
    // Loading the file in this process checks what was saved, not merely what the run printed.
    CandidateModel loaded;
    loaded.loadModel(model);
    ASSERT_NE(loaded.booster(), nullptr);
    EXPECT_EQ(loaded.model_id, "lr-test");
    EXPECT_EQ(loaded.other_options["call_mode"], "1");
    const int trees = loaded.booster()->numIterations();
    EXPECT_LE(trees, 300);
    const size_t stop = r.err.find("Early stopping at iteration ");
    if (stop != std::string::npos) {
        // The offset 28 is the length of the searched text, so the number starts right after it.
        const int i = std::atoi(r.err.c_str() + stop + 28);
        // Iterations count from 0, and the last 30 brought no improvement and are dropped. A stop
        // at iteration 129 means 130 rounds were run and 100 trees are kept.
        EXPECT_EQ(trees, i + 1 - 30) << r.err.substr(stop, 80);
    } else {
        EXPECT_EQ(trees, 300);
    }
    // The model loads in a later calling run: no candidate, a VCF of its header alone.
    std::ofstream(dir_.file("c.txt")).close();
    // An alignment file with a header and no reads. Its contig name and length repeat those of the
    // reference written in SetUp.
    const std::string bam = dir_.file("none.bam");
    ASSERT_EQ(runCommand({"/bin/sh", "-c", "printf '@HD\\tVN:1.6\\tSO:coordinate\\n@SQ\\tSN:1\\tLN:1000\\n@RG\\tID:r\\tSM:s\\n' | samtools view -b -o '" + bam +
                                               "' - && samtools index '" + bam + "'"})
                  .status,
              0);
    const CommandResult later = runCommand({DRIVER_PATH, "-r", dir_.file("ref.fa"), "-i", dir_.file("none.bam"),
                                            "--algo", "LongReadSV", "--stage", "2", "--candidate", dir_.file("c.txt"),
                                            "--model", model, dir_.file("o.vcf")});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.err.find("Total 0 candidates, 0 Clusters shards"), std::string::npos) << later.err;
    // The same run again at the same thread count: the same model.
    const std::string again = dir_.file("again.bin");
    // The parameter file must still be the one of the first run, so params is not called in
    // between.
    ASSERT_EQ(run(p, again, "8", {"--debug", "1"}).status, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole models.
    EXPECT_TRUE(modelJson(model) == modelJson(again));
}

TEST_F(CandidateModelTrainTest, SelectedFeaturesAndDummyModel)
{
    const std::string model = dir_.file("two.bin");
    // No test_data is given, so the report must leave that set out.
    CommandResult r = run(params(", \"features\": \"len,dp\", \"hyper_param\": {\"num_trees\": \"20\"}"), model, "2",
                          {"--debug", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Without type among the selected features there is no categorical column, and the list is
    // empty.
    EXPECT_NE(r.out.find(" categorical_feature= "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Evaluate on test_data"), std::string::npos) << r.out;
    CandidateModel two;
    two.loadModel(model);
    ASSERT_EQ(two.features.size(), 2u);
    // The indices are places in the full feature table, len at 1 and dp at 3, while the booster
    // itself sees two columns.
    EXPECT_EQ(two.features[0].index, 1);
    EXPECT_EQ(two.features[1].index, 3);
    ASSERT_NE(two.booster(), nullptr);
    EXPECT_EQ(two.booster()->numFeatures(), 2);

    const std::string dummy = dir_.file("dummy.bin");
    r = run(params("", ""), dummy);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Compares the whole output, so anything else printed on this path would fail. The validation
    // table is still named but plays no part in the report.
    EXPECT_EQ(r.out, "No training data, dump dummy model to " + dummy + "\n");
    CandidateModel none;
    none.loadModel(dummy);
    // A model without a booster is valid to load. It keeps the full set of ten features, as no
    // selection was given.
    EXPECT_EQ(none.booster(), nullptr);
    EXPECT_EQ(none.features.size(), 10u);
    EXPECT_EQ(none.model_version, 20220801u);
}

// The training rows' share of flag 7 among flags 1 and 7, kept within
// [1e-15, 1 - 1e-15] as the constant model keeps it.
double labelMean(const std::string& path)
{
    std::deque<Row> rows;
    EXPECT_TRUE(readCandidateRows(path, rows)) << path;
    double pos = 0, counted = 0;
    for (const Row& r : rows) {
        pos += r.flag == 7;
        counted += r.flag == 1 || r.flag == 7;
    }
    // A table holding flag 7 alone has a mean of 1, whose log odds are infinite; the limits keep
    // them finite. At least one row of flag 1 or 7 is needed for the division.
    return std::min(1 - 1e-15, std::max(1e-15, pos / counted));
}

// A first round that cannot split leaves the constant model of the training
// rows' label mean: saved, reloaded for the report, and the run succeeds.
TEST_F(CandidateModelTrainTest, FirstRoundWithoutSplitSavesTheLabelMeanModel)
{
    std::deque<Row> sevens, flat;
    for (const Row& r : rows_) {
        if (r.flag == 7 && sevens.size() < 50)
            sevens.push_back(r);
        // Takes the flags of the first 300 rows, ignored ones included, so both classes occur
        // although the features are all the same.
        if (flat.size() < 300) {
            // Every feature of the first row: no split can part any rows.
            Row same = rows_[0];
            same.flag = r.flag;
            flat.push_back(same);
        }
    }
    writeTable(dir_.file("sevens.csv"), sevens, 0, sevens.size());
    // Five rows are too few to form two leaves, whatever their features say.
    writeTable(dir_.file("five.csv"), rows_, 0, 5);
    writeTable(dir_.file("flat.csv"), flat, 0, flat.size());
    ScratchDir kitDir;
    const KitTrainingInputs kit = kitTrainingInputs(kitDir);
    // Has to run before the cases, because the last one trains on the tables this stage writes.
    const CommandResult tables = kitStage99(kit, "8");
    ASSERT_EQ(tables.status, 0) << tables.err;
    const std::string valid = dir_.file("valid.csv");
    struct Case {
        const char* what;
        std::string train, valid, extra;
    };
    // The order matters: each case overwrites p.json and m.bin, and the run on one thread after
    // the loop reuses what the last case left there.
    const Case cases[] = {
        {"only flag 7", dir_.file("sevens.csv"), valid, ""},
        {"five rows", dir_.file("five.csv"), valid, ""},
        {"constant features", dir_.file("flat.csv"), valid, ""},
        // The kit's dozen training rows, positives at weight 1, weigh too
        // little for any split (min_child_weight 10).
        {"stage 99 tables, scale_pos_weight 1", kit.candidates + "_train.csv", kit.candidates + "_valid.csv",
         ", \"test_data\": \"" + kit.candidates + "_test.csv\", \"hyper_param\": {\"scale_pos_weight\": \"1\"}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string p = dir_.file("p.json"), model = dir_.file("m.bin");
        std::ofstream(p) << "{\"model_id\": \"flat\", \"train_data\": \"" << k.train << "\", \"valid_data\": \""
                         << k.valid << "\"" << k.extra << "}";
        const CommandResult r = run(p, model);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        CandidateModel loaded;
        loaded.loadModel(model);
        ASSERT_NE(loaded.booster(), nullptr);
        // The constant model is one tree without a split, not an empty booster, so it still yields
        // a score.
        EXPECT_EQ(loaded.booster()->numIterations(), 1);
        const std::vector<double> splits = loaded.booster()->splitCounts();
        // The number of zeros equals the number of features, so no feature was used in a split.
        EXPECT_EQ(std::count(splits.begin(), splits.end(), 0.0), (long)splits.size());
        const double mean = labelMean(k.train);
        double v[10];
        // Any row would do, since a constant model gives the same score for each. The buffer must
        // hold the full ten features.
        featureVector(rows_[1], v);
        std::vector<double> p1;
        loaded.booster()->predict(v, 1, 10, p1);
        EXPECT_NEAR(p1.at(0), mean, 1e-9);
        // Every row is called the same way, so the error is the other class's share.
        EXPECT_NEAR(reportedError(r.out, "train_data"), mean > 0.5 ? 1 - mean : mean, 1e-5) << r.out;
        // Extra parameters are given in the one case that names a test table, so the test report
        // must appear exactly there.
        EXPECT_EQ(reportedError(r.out, "test_data") >= 0, !k.extra.empty()) << r.out;
    }
    // The last case again on one thread: the same model.
    const std::string one = dir_.file("one.bin");
    // Training at eight threads and at one must give the same text, even though the thread count
    // differs.
    ASSERT_EQ(run(dir_.file("p.json"), one, "1").status, 0);
    EXPECT_TRUE(modelJson(dir_.file("m.bin")) == modelJson(one));
}

TEST_F(CandidateModelTrainTest, ParameterFileErrorsStopTheRunBeforeTheWalk)
{
    struct Case {
        const char* what;
        std::string text;   // empty: no file
        std::string message;
    };
    const std::string path = dir_.file("p.json");
    const Case cases[] = {
        {"unreadable", "", "LongReadSV: Model parameter file " + path + " is not readable"},
        {"not JSON", "{\"model_id\": ", "LongReadSV: Failed to parse hyper parameter file " + path + ": "},
        {"no model_id", "{\"train_data\": \"\", \"valid_data\": \"\"}",
         "LongReadSV: Missing model_id in Model Parameters File."},
        {"no valid_data", "{\"model_id\": \"m\", \"train_data\": \"\"}",
         "LongReadSV: Missing required train_data and valid_data in Model Parameters File."},
        {"no known feature", "{\"model_id\": \"m\", \"train_data\": \"\", \"valid_data\": \"\", \"features\": \"a,b\"}",
         "LongReadSV: no known feature in features of " + path},
        {"features a number", "{\"model_id\": \"m\", \"train_data\": \"\", \"valid_data\": \"\", \"features\": 3}",
         "LongReadSV: Model parameter file " + path + " is invalid, features: type must be string, but is number"},
    };
    for (const Case& k : cases) {
        // Removes the text of the case before, so the unreadable case really finds no file.
        std::remove(path.c_str());
        if (!k.text.empty())
            std::ofstream(path) << k.text;
        const CommandResult r = run(path, dir_.file("m.bin"), "1");
        EXPECT_NE(r.status, 0) << k.what;
        // The messages are searched as parts of the output; the JSON case ends at the colon
        // because the parser's own words follow.
        EXPECT_NE(r.err.find("Error: " + k.message), std::string::npos) << k.what << ": " << r.err;
        // An empty train_data would otherwise lead to a dummy model being written, so a missing
        // file shows that the checks came first.
        EXPECT_FALSE(std::ifstream(dir_.file("m.bin")).good()) << k.what;
    }
}

// The tables the parameter file names are inputs of the run: a model path
// naming one is refused before anything is read, and the table stays.
TEST_F(CandidateModelTrainTest, AModelPathNamingAnInputTableIsRefused)
{
    // All three tables are named here, since a path is refused for being an input of this run.
    const std::string p = params(", \"test_data\": \"" + dir_.file("test.csv") + "\"");
    for (const char* table : {"train.csv", "valid.csv", "test.csv"}) {
        const std::string path = dir_.file(table);
        // The content is kept to prove that the refused run did not truncate or rewrite the table.
        const std::string before = readFile(path);
        const CommandResult r = run(p, path, "2");
        EXPECT_EQ(r.status, 1) << table << r.out;
        EXPECT_NE(r.err.find("Error: LongReadSV: Output file " + path + " is the same file as input " + path),
                  std::string::npos)
            << table << ": " << r.err;
        EXPECT_EQ(r.out.find("Write out model"), std::string::npos) << table << r.out;
        EXPECT_TRUE(readFile(path) == before) << table;
    }
}

// A cut or damaged table would train a model on a part of the rows: the run
// ends naming the table and its line, and writes no model.
TEST_F(CandidateModelTrainTest, ACutOrDamagedTableEndsTheRunNamingFileAndLine)
{
    const std::string table = readFile(dir_.file("valid.csv"));
    const size_t thirdRow = [&] {
        size_t at = 0;
        for (int i = 0; i < 3; ++i)
            at = table.find('\n', at) + 1;
        return at;
    }();
    const std::string cutTable = dir_.file("cut.csv");
    const struct {
        const char* what;
        std::string text, error;
    } cases[] = {
        {"cut in half", table.substr(0, table.size() / 2), "Incomplete line (without EOL)"},
        {"four of thirteen columns", table.substr(0, thirdRow) + "7,1:1-2,0,1\n" + table.substr(thirdRow),
         "parse candidate data failed due to column size 4"},
        {"nan for a flag", table.substr(0, thirdRow) + "nan,1:1-2,0,1,1,1,0,0,0,0,0,0,0\n" + table.substr(thirdRow),
         "parse candidate data failed due to column 0 nan"},
    };
    const size_t lines = (size_t)std::count(table.begin(), table.begin() + (long)table.size() / 2, '\n') + 1;
    for (const auto& c : cases) {
        std::ofstream(cutTable) << c.text;
        const std::string model = dir_.file("cut.bin");
        // The damaged copy stands in for the training table, while valid.csv stays whole, so the
        // file named in the error has to be cut.csv.
        const CommandResult r = run(params("", "cut.csv"), model, "2");
        EXPECT_EQ(r.status, 1) << c.what << r.out;
        const std::string line = c.error == "Incomplete line (without EOL)" ? std::to_string(lines) : "4";
        EXPECT_NE(r.err.find("Error: LongReadSV: " + c.error + " in file " + cutTable + " at line " + line),
                  std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_FALSE(std::ifstream(model).good()) << c.what;
    }
}

TEST_F(CandidateModelTrainTest, TrainingErrorsNameTheirStep)
{
    struct Case {
        const char* what;
        std::string extra;
        // Relative to the test's directory. "absent/m.bin" lies in a directory that does not
        // exist, and "params.json" is the file params has just written.
        std::string model;
        std::string message;
    };
    // Values in hyper_param must be JSON strings, so the number 5 is refused by its type, and
    // "many" is refused later when it is converted. An invalid num_leaves gets as far as the
    // booster, whose own message is passed on.
    const Case cases[] = {
        {"num_trees not a number", ", \"hyper_param\": {\"num_trees\": \"many\"}", "m.bin",
         "LongReadSV: num_trees is not an integer: many"},
        {"num_trees a number", ", \"hyper_param\": {\"num_trees\": 5}", "m.bin",
         "LongReadSV: Model parameter file " + dir_.file("params.json") +
             " is invalid, hyper_param num_trees: type must be string, but is number"},
        {"booster refuses a value", ", \"hyper_param\": {\"num_leaves\": \"x\", \"num_trees\": \"5\"}", "m.bin",
         "LongReadSV: Failed to initiate booster: Parameter num_leaves is not a number: x"},
        // The model is a declared output: its path is refused before training.
        {"unwritable model", ", \"hyper_param\": {\"num_trees\": \"5\"}", "absent/m.bin",
         "LongReadSV: Cannot write output file "},
        {"model over its parameter file", ", \"hyper_param\": {\"num_trees\": \"5\"}", "params.json",
         "LongReadSV: Output file "},
    };
    for (const Case& k : cases) {
        const CommandResult r = run(params(k.extra), dir_.file(k.model), "2");
        EXPECT_NE(r.status, 0) << k.what;
        EXPECT_NE(r.err.find("Error: " + k.message), std::string::npos) << k.what << ": " << r.err;
    }
    // A validation table without rows of flag 1 or 7 leaves no data set.
    writeTable(dir_.file("valid.csv"), {}, 0, 0);
    // The training table still holds its rows, so the run gets past the training set and fails at
    // the validation set.
    const CommandResult r = run(params(", \"hyper_param\": {\"num_trees\": \"5\"}"), dir_.file("m.bin"), "2");
    EXPECT_NE(r.err.find("Error: LongReadSV: Failed to create validation set data: "), std::string::npos) << r.err;
}

// Stage 99 keeps the rows of contigs 20, 21 and 22 for the test table: reads
// on those contigs alone leave nothing to train on, and the run says so,
// naming the training table and the reference's training contigs.
TEST_F(CandidateModelTrainTest, TablesWithoutTrainingRowsNameTheTrainingContigs)
{
    // Tables with a header and no rows can be read, so the failure comes from the missing rows and
    // not from the reader.
    writeTable(dir_.file("train.csv"), {}, 0, 0);
    writeTable(dir_.file("valid.csv"), {}, 0, 0);
    const std::string p = params(", \"test_data\": \"" + dir_.file("test.csv") + "\"");
    const struct {
        std::vector<std::string> contigs;
        // Training contigs appear in the order of the reference, with 20, 21 and 22 left out: 22,
        // 1, 21, 2, 20 becomes "1, 2". After five names the list is cut and the total given, so
        // six chromosomes end in "... (6 contigs)".
        std::string named;
    } cases[] = {
        {{"20"}, "the reference has none besides 20, 21 and 22"},
        {{"22", "1", "21", "2", "20"}, "1, 2"},
        {{"chr1", "chr2", "chr3", "chr4", "chr5", "chr6", "20"}, "chr1, chr2, chr3, chr4, chr5, ... (6 contigs)"},
    };
    for (const auto& c : cases) {
        const std::string ref = dir_.file("contigs.fa");
        {
            // The inner block closes the stream, so samtools indexes a complete file.
            std::ofstream fa(ref);
            for (const std::string& name : c.contigs)
                fa << ">" << name << "\n" << std::string(1000, 'A') << "\n";
        }
        mustRun({"/usr/bin/samtools", "faidx", ref});
        const CommandResult r = runCommand({DRIVER_PATH, "-r", ref, "--algo", "LongReadSV", "--train_param", p,
                                            dir_.file("m.bin")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: LongReadSV: Failed to create training set data: train_data " +
                             dir_.file("train.csv") +
                             " holds no row of flag 1 or 7: no candidate fell into the training contigs (" + c.named +
                             "; rows of contigs 20, 21 and 22 go to the test table only)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::ifstream(dir_.file("m.bin")).good());
    }
    // Rows to train on but none to validate on.
    writeTable(dir_.file("train.csv"), rows_, 0, 1800);
    // The validation table is still the empty one from the start of the test, and the parameter
    // file still points to it.
    const CommandResult r = run(p, dir_.file("m.bin"), "2");
    EXPECT_NE(r.err.find("Error: LongReadSV: Failed to create validation set data: valid_data " +
                         dir_.file("valid.csv") +
                         " holds no row of flag 1 or 7 (about 19 in 100 rows of the training contigs go there)\n"),
              std::string::npos)
        << r.err;
}

TEST(CandidateModelTrainQuality, SyntheticTablesAreSeparated)
{
    // This test does not use the fixture, so it has to set up the model keys itself.
    useModelKeyPair(buildDir() + "/model_key.pem");
    ScratchDir dir;
    // Cut into 12000, 4000 and 4000 rows. About 30 percent are positive, so always answering the
    // larger class errs on roughly 0.3 of them, far above the limit of 0.05.
    const std::deque<Row> rows = syntheticRows(20000, 0.3, 11);
    writeTable(dir.file("train.csv"), rows, 0, 12000);
    writeTable(dir.file("valid.csv"), rows, 12000, 16000);
    writeTable(dir.file("test.csv"), rows, 16000, 20000);
    std::ofstream(dir.file("p.json")) << "{\"model_id\": \"q\", \"train_data\": \"" << dir.file("train.csv")
                                      << "\", \"valid_data\": \"" << dir.file("valid.csv") << "\", \"test_data\": \""
                                      << dir.file("test.csv")
                                      << "\", \"hyper_param\": {\"num_trees\": \"200\", \"early_stopping_round\": "
                                         "\"20\"}}";
    CandidateModel model;
    // Trains within this process on two threads, so the report is taken from the captured standard
    // output and not from a child's.
    CandidateModelTrain trainer(2);
    testing::internal::CaptureStdout();
    trainer.train(dir.file("p.json"), model, dir.file("q.bin"));
    const std::string out = testing::internal::GetCapturedStdout();
    const double e = reportedError(out, "test_data");
    // Stops here when the report is missing, since -1 would satisfy both limits below.
    ASSERT_GE(e, 0) << out;
    EXPECT_LE(e, 0.05) << out;
    EXPECT_LT(e, majorityError(dir.file("test.csv"))) << out;
}

} // namespace
