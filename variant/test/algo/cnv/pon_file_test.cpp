// The panel-of-normals file: layout checked with the HDF5 tools, round trip,
// replacement, byte-identical saves, and the load checks on broken files.
#include "algo/cnv/PanelOfNormals.h"
#include "base/Exception.h"
#include "external/hdf5/Hdf5File.h"
#include "support/RunCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

namespace {

using cnv::PanelOfNormals;
using cnv::TargetWeightMatrix;
using testing::HasSubstr;

// One dataset of the panel file and what its absence does to a load. copyPanel walks the table of
// these to rebuild a file, so a dataset left out of the table would be missing from every copy.
struct Dataset {
    const char* group;
    const char* name;
    // Chooses between the string and the double calls in copyPanel. Eight entries are true and ten
    // false, the same counts the layout test expects from h5dump.
    bool strings;
    // Null makes the missing-dataset test pass over the entry. The text need not be unique:
    // /fnt_control_matrix and /log_normals share one, so a failed check prints the dataset name as
    // well.
    const char* message;  // of the load step that needs it
};

// The 18 datasets in the order they are written.
const Dataset kDatasets[] = {
    {"/version", "/version/values", false, "has no dataset /version/values"},
    {"/num_target_cols", "/num_target_cols/values", false, nullptr},
    {"/targets", "/targets/block0_values", true, "Failed to load target list from Panel of Normals input file."},
    {"/raw_targets", "/raw_targets/block0_values", true,
     "Failed to load raw target list from Panel of Normals input file."},
    {"/log_normals_targets", "/log_normals_targets/block0_values", true,
     "Failed to load panel target list from Panel of Normals input file."},
    {"/target_factors", "/target_factors/values", false,
     "Failed to load target factors (raw target count medians values) from Panel of Normals input file."},
    {"/target_variances", "/target_variances/block0_values", false,
     "Failed to load target variances from Panel of Normals input file."},
    {"/fnt_control_matrix", "/fnt_control_matrix/block0_values", false,
     "Failed to load target normalized count from Panel of Normals input file."},
    {"/log_normals", "/log_normals/block0_values", false,
     "Failed to load target normalized count from Panel of Normals input file."},
    {"/log_normals_pinv", "/log_normals_pinv/block0_values", false,
     "Failed to load target count inverse matrix from Panel of Normals input file."},
    {"/reduced_pon", "/reduced_pon/block0_values", false,
     "Failed to load reduced target count matrix from Panel of Normals input file."},
    {"/reduced_pon_pinv", "/reduced_pon_pinv/block0_values", false,
     "Failed to load inverse of reduced target count matrix from Panel of Normals input file."},
    {"/target_factors", "/target_factors/index", true,
     "Failed to load target names from Panel of Normals input file."},
    {"/raw_targets", "/raw_targets/index", true,
     "Failed to load raw target names from Panel of Normals input file."},
    {"/reduced_pon", "/reduced_pon/axis1", true,
     "Failed to load panel target names from Panel of Normals input file."},
    {"/fnt_control_matrix", "/fnt_control_matrix/axis0", true,
     "Failed to load sample names from Panel of Normals input file."},
    {"/log_normals", "/log_normals/block0_items", true,
     "Failed to load panel sample names from Panel of Normals input file."},
    {"/log_normals_singular_values", "/log_normals_singular_values/block0_values", false, nullptr},
};

// Copies a panel file dataset by dataset, leaving out one (skip) and
// letting edit change the values of one before writing it: cut to
// keepValues, its first value replaced by *firstValue, or (strings) its
// second value replaced by secondText.
void copyPanel(const std::string& from, const std::string& to, const char* skip,
               const char* edit = nullptr, size_t keepValues = 0, const double* firstValue = nullptr,
               const char* secondText = nullptr)
{
    hdf5::File in, out;
    in.openReadOnly(from);
    out.create(to);
    for (const Dataset& d : kDatasets) {
        // Matching is on the full dataset name, so skipping /target_factors/index still copies
        // /target_factors/values of the same group.
        if (skip && strcmp(d.name, skip) == 0)
            continue;
        // True for the dataset to edit, whichever edit is wanted. The replacement pointers decide:
        // if one that fits the type is given it wins, and keepValues is not looked at.
        const bool cut = edit && strcmp(d.name, edit) == 0;
        if (d.strings) {
            std::vector<std::string> values;
            // A failed ASSERT returns from copyPanel only. The calling test runs on with a file
            // that lacks the remaining datasets.
            ASSERT_TRUE(in.readStrings(d.name, values)) << d.name;
            // The pointer is tested and not the text, so an empty secondText still replaces the
            // value. In /targets/block0_values the strings come in threes (contig, start, end),
            // which makes element 1 the start of the first target.
            if (cut && secondText)
                values.at(1) = secondText;
            else if (cut)
                values.resize(keepValues);
            // These pointers lead into the strings of values, which must stay unchanged until
            // writeStrings has returned.
            std::vector<const char*> pointers;
            for (const std::string& v : values)
                pointers.push_back(v.c_str());
            out.writeStrings(d.group, d.name, pointers.data(), pointers.size());
        } else {
            std::vector<double> values;
            std::vector<uint64_t> dims;
            ASSERT_TRUE(in.readDoubles(d.name, values, dims)) << d.name;
            // A replaced value leaves dims alone, so a matrix keeps its shape and the load can
            // object to nothing but the value.
            if (cut && firstValue) {
                values.at(0) = *firstValue;
            } else if (cut) {
                values.resize(keepValues);
                // The dimensions must shrink with the vector, since writeDoubles has only them to
                // tell how much to read from the pointer. A cut dataset becomes one-dimensional;
                // keepValues 0 gives {0}, as used for /version/values.
                dims = {keepValues};
            }
            out.writeDoubles(d.group, d.name, values.data(), dims);
        }
    }
    out.close();
}

// Builds a small panel in memory and saves it before each test, so a test can compare a loaded
// file with the objects it was made from, or damage a copy of it.
class CnvPonFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three target lists get different lengths, 14 raw, 13 counted and 12 in the panel, so
        // a table written or loaded with another's targets shows up as a wrong size.
        const int targets = 12, samples = 6;
        raw_ = std::make_unique<TargetWeightMatrix>(targets + 2, samples);
        // Target t covers 100 * t to 100 * t + 60 + t, so no two have the same length: T0 is 0 to
        // 60, T1 is 100 to 161. The first seven lie on chr1, the other seven on chrX.
        for (int t = 0; t < targets + 2; ++t)
            rawTargets_.push_back(store_.newTarget(t < 7 ? "chr1" : "chrX", 100 * t, 100 * t + 60 + t,
                                                   "T" + std::to_string(t)));
        // A fixed seed repeats the same numbers from run to run. The tests compare against these
        // matrices and not against literal values.
        std::mt19937_64 rng(5);
        std::normal_distribution<double> g(0, 1);
        counts_ = std::make_unique<TargetWeightMatrix>(targets + 1, samples);
        logs_ = std::make_unique<TargetWeightMatrix>(targets, samples);
        for (int j = 0; j < samples; ++j) {
            // The name is built in a temporary string, so store_ has to keep the text that both
            // matrices refer to.
            counts_->sampleNames.push_back(store_.keep("normal_" + std::to_string(j)));
            logs_->sampleNames.push_back(counts_->sampleNames.back());
        }
        for (int t = 0; t < targets + 1; ++t) {
            counts_->targets.push_back(rawTargets_[t]);
            // Factors start at 100 because the load refuses any that is not above 0.
            factors_.push_back(100 + t);
            for (int j = 0; j < samples; ++j)
                counts_->set(t, j, 1 + 0.1 * g(rng));
        }
        for (int t = 0; t < targets; ++t) {
            // Shifted by one against the count table: row 0 is T1 here and T0 there. A row number
            // therefore does not mean the same target in both.
            logs_->targets.push_back(rawTargets_[t + 1]);
            for (int j = 0; j < samples; ++j)
                logs_->set(t, j, g(rng));
        }
        // The panel comes back with rank 2 and its inverse and reduced matrices in place. The
        // fields set below must be filled before save.
        pon_.reset(logs_->svd(2));
        pon_->rawTargets = rawTargets_;
        // Plain pointers: the fixture goes on owning both matrices, and they have to outlive their
        // use by pon_.
        pon_->normalizedCounts = counts_.get();
        pon_->logNormals = logs_.get();
        pon_->targetFactors = factors_;
        pon_->targetVariances.reset(new double[targets]);
        // The first variance is 0, so loading the unedited file also covers the lowest variance
        // that is accepted.
        for (int t = 0; t < targets; ++t)
            pon_->targetVariances[t] = 0.01 * t;
        path_ = dir_.file("panel.h5");
        pon_->save(path_.c_str());
    }

    // Cells are compared for exact equality, which works because the file stores 64-bit doubles
    // and nothing is rounded. The sizes are asserted first so that the loops cannot run past the
    // smaller matrix.
    static void expectSameMatrix(const cnv::Matrix& a, const cnv::Matrix& b)
    {
        ASSERT_EQ(a.nRows, b.nRows);
        ASSERT_EQ(a.nCols, b.nCols);
        for (int i = 0; i < a.nRows; ++i)
            for (int j = 0; j < a.nCols; ++j)
                EXPECT_EQ(a.get(i, j), b.get(i, j));
    }

    // Compares what the targets hold and not their addresses, since a loaded panel has target
    // objects of its own.
    static void expectSameTargets(const TargetWeightMatrix::Targets& a, const TargetWeightMatrix::Targets& b)
    {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_STREQ(a[i]->contig, b[i]->contig);
            EXPECT_EQ(a[i]->start, b[i]->start);
            EXPECT_EQ(a[i]->end, b[i]->end);
            EXPECT_EQ(a[i]->name, b[i]->name);
        }
    }

    // The load's error text for a file.
    static std::string loadError(const std::string& path)
    {
        // Keeps what the load prints out of the test log. GoogleTest allows one stderr capture at
        // a time, so both ways out must end it or the next call would abort.
        testing::internal::CaptureStderr();
        try {
            PanelOfNormals broken(path.c_str());
        } catch (const Exception& e) {
            testing::internal::GetCapturedStderr();
            return e.what();
        }
        testing::internal::GetCapturedStderr();
        return "loaded";
    }

    // Members are destroyed in reverse order, so pon_ goes before the matrices it points to, and
    // those go before store_, which holds their labels. Keep this order when adding members.
    ScratchDir dir_;
    cnv::LabelStore store_;
    TargetWeightMatrix::Targets rawTargets_;
    std::unique_ptr<TargetWeightMatrix> raw_, counts_, logs_;
    std::vector<double> factors_;
    std::unique_ptr<PanelOfNormals> pon_;
    std::string path_;
};

TEST_F(CnvPonFile, LayoutSeenByTheHdf5Tools)
{
    CommandResult ls = runCommand({"/usr/bin/h5ls", "-r", path_});
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::vector<std::string> datasets;
    // Each h5ls line is reduced to the path and the dimensions, dropping the padding and the word
    // between them.
    for (const std::string& line : splitLines(ls.out))
        if (line.find(" Dataset ") != std::string::npos)
            datasets.push_back(line.substr(0, line.find(' ')) + " " + line.substr(line.find('{')));
    std::sort(datasets.begin(), datasets.end());
    // The sizes follow from the fixture: 39, 42 and 36 strings are 13, 14 and 12 targets of three
    // strings each. Matrices with a sample dimension have samples as rows in the file, so the 13
    // by 6 count table appears as {6, 13}.
    const std::vector<std::string> expected{
        "/fnt_control_matrix/axis0 {6}",          "/fnt_control_matrix/block0_values {6, 13}",
        "/log_normals/block0_items {6}",          "/log_normals/block0_values {6, 12}",
        "/log_normals_pinv/block0_values {6, 12}", "/log_normals_singular_values/block0_values {6}",
        "/log_normals_targets/block0_values {36}", "/num_target_cols/values {1}",
        "/raw_targets/block0_values {42}",        "/raw_targets/index {14}",
        "/reduced_pon/axis1 {12}",                "/reduced_pon/block0_values {2, 12}",
        "/reduced_pon_pinv/block0_values {2, 12}", "/target_factors/index {13}",
        "/target_factors/values {13}",            "/target_variances/block0_values {12}",
        "/targets/block0_values {39}",            "/version/values {1}",
    };
    EXPECT_EQ(datasets, expected);

    CommandResult header = runCommand({"/usr/bin/h5dump", "-H", path_});
    ASSERT_EQ(header.status, 0);
    size_t doubles = 0, strings = 0;
    // The step past each match makes the next find go on from there; without it the loop would
    // find the same text forever.
    for (size_t p = 0; (p = header.out.find("H5T_IEEE_F64LE", p)) != std::string::npos; ++p)
        ++doubles;
    for (size_t p = 0; (p = header.out.find("STRSIZE H5T_VARIABLE", p)) != std::string::npos; ++p)
        ++strings;
    EXPECT_EQ(doubles, 10u);
    EXPECT_EQ(strings, 8u);

    CommandResult version = runCommand({"/usr/bin/h5dump", "-d", "/version/values", path_});
    EXPECT_THAT(version.out, HasSubstr("(0): 6\n"));
    // Starts are one-based in the file and ends are unchanged: T0, held as 0 to 60, is stored as
    // "1" and "60", and T1, held as 100 to 161, as "101" and "161".
    CommandResult table = runCommand({"/usr/bin/h5dump", "-d", "/targets/block0_values", path_});
    EXPECT_THAT(table.out, HasSubstr("(0): \"chr1\", \"1\", \"60\", \"chr1\", \"101\", \"161\""));
}

TEST_F(CnvPonFile, LoadsBackWhatWasSaved)
{
    PanelOfNormals back(path_.c_str());
    // A loaded panel owns its matrices, and the plain pointers refer to the owned ones. The
    // fixture's panel borrows its matrices instead.
    EXPECT_EQ(back.normalizedCounts, back.ownedCounts.get());
    EXPECT_EQ(back.logNormals, back.ownedLogNormals.get());
    EXPECT_EQ(back.version, 6.0);
    EXPECT_EQ(back.nTargets, pon_->nTargets);
    EXPECT_EQ(back.nSamples, pon_->nSamples);
    EXPECT_EQ(back.rank, 2);
    ASSERT_EQ(back.nSingular, pon_->nSingular);
    for (int c = 0; c < back.nSingular; ++c)
        EXPECT_EQ(back.singularValues[c], pon_->singularValues[c]);
    for (int t = 0; t < back.nTargets; ++t)
        EXPECT_EQ(back.targetVariances[t], pon_->targetVariances[t]);
    EXPECT_EQ(back.targetFactors, factors_);
    expectSameMatrix(*back.logNormalsPinv, *pon_->logNormalsPinv);
    expectSameMatrix(*back.reducedPon, *pon_->reducedPon);
    expectSameMatrix(*back.reducedPonPinv, *pon_->reducedPonPinv);
    expectSameMatrix(*back.normalizedCounts, *counts_);
    expectSameMatrix(*back.logNormals, *logs_);
    expectSameTargets(back.rawTargets, rawTargets_);
    expectSameTargets(back.normalizedCounts->targets, counts_->targets);
    expectSameTargets(back.logNormals->targets, logs_->targets);
    ASSERT_EQ(back.logNormals->sampleNames.size(), 6u);
    EXPECT_STREQ(back.logNormals->sampleNames[5], "normal_5");
    EXPECT_STREQ(back.normalizedCounts->sampleNames[0], "normal_0");
    // A loaded panel has its row medians ready for the log table, so users need not compute them
    // first.
    EXPECT_TRUE(back.logNormals->rowMediansValid);
}

TEST_F(CnvPonFile, SavesReplaceAtomicallyAndRepeatByteForByte)
{
    // Comparing whole files demands that nothing in the output varies between two saves of the
    // same panel.
    const std::string first = readFile(path_);
    pon_->save(path_.c_str());
    EXPECT_EQ(readFile(path_), first);
    // The target file need not be HDF5: its text must be gone completely and the result equal to a
    // fresh save.
    std::ofstream(dir_.file("old.h5")) << "an older file";
    pon_->save(dir_.file("old.h5").c_str());
    EXPECT_EQ(readFile(dir_.file("old.h5")), first);
    // The exact listing also shows that a save leaves no helper file behind; the check at the end
    // repeats this after a failed save.
    EXPECT_EQ(listDir(dir_.path()), (std::vector<std::string>{"old.h5", "panel.h5"}));

    const std::string missing = dir_.file("no/such/dir/panel.h5");
    try {
        pon_->save(missing.c_str());
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("CNV: Failed to write to file " + missing));
    }
    EXPECT_EQ(listDir(dir_.path()), (std::vector<std::string>{"old.h5", "panel.h5"}));
}

TEST_F(CnvPonFile, MissingSingularValuesLoadAsMinusOne)
{
    const std::string path = dir_.file("nosingular.h5");
    copyPanel(path_, path, "/log_normals_singular_values/block0_values");
    PanelOfNormals back(path.c_str());
    // The count -1 marks the values as absent, with a null array beside it. Code that loops up to
    // nSingular then does nothing, but code that uses it as a size must check first.
    EXPECT_EQ(back.nSingular, -1);
    EXPECT_EQ(back.singularValues.get(), nullptr);
    expectSameMatrix(*back.reducedPonPinv, *pon_->reducedPonPinv);
}

TEST_F(CnvPonFile, BrokenFilesGiveTheirLoadMessages)
{
    for (const Dataset& d : kDatasets) {
        if (!d.message)
            continue;
        const std::string path = dir_.file("without.h5");
        // Every pass overwrites the same path with a copy that lacks one dataset, so the message
        // can come from that gap alone.
        copyPanel(path_, path, d.name);
        const std::string err = loadError(path);
        EXPECT_THAT(err, HasSubstr(d.message)) << d.name;
        EXPECT_THAT(err, HasSubstr(path)) << d.name;
    }
    // Sizes that disagree name the dataset.
    struct Cut {
        const char* dataset;
        size_t keep;
        // The dataset the message must name, which need not be the one that was cut, as a mismatch
        // may be reported against its partner.
        const char* named;
    };
    // Each keep value is one below the full size. With 11 variances the 36 panel target strings no
    // longer fit, as 11 targets need 33; 38 target strings are not a multiple of three.
    const Cut cuts[] = {
        {"/target_variances/block0_values", 11, "/log_normals_targets/block0_values"},
        {"/target_factors/values", 12, "/target_factors/values"},
        {"/targets/block0_values", 38, "/targets/block0_values"},
        {"/raw_targets/index", 13, "/raw_targets/block0_values"},
        {"/log_normals/block0_items", 5, "/log_normals/block0_values"},
        {"/version/values", 0, "/version/values"},
    };
    for (const Cut& c : cuts) {
        const std::string path = dir_.file("cut.h5");
        copyPanel(path_, path, nullptr, c.dataset, c.keep);
        const std::string err = loadError(path);
        EXPECT_THAT(err, HasSubstr(c.named)) << c.dataset;
        EXPECT_THAT(err, HasSubstr(path)) << c.dataset;
        EXPECT_THAT(err, testing::StartsWith("Error: ")) << c.dataset;
    }

    std::ofstream(dir_.file("text.h5")) << "contig\tstart\tstop\tname\tS1\n";
    EXPECT_THAT(loadError(dir_.file("text.h5")), HasSubstr("CNV: Failed to open file " + dir_.file("text.h5")));
    EXPECT_THAT(loadError(dir_.file("absent.h5")), HasSubstr("CNV: Failed to open file"));
    const std::string whole = readFile(path_);
    // Cuts at the middle, near the end and close to the start. Where the load notices depends on
    // the cut, so only the "Error: " prefix is checked. The cast gives all three list elements the
    // same type.
    for (size_t keep : {whole.size() / 2, whole.size() - 100, (size_t)600}) {
        std::ofstream(dir_.file("truncated.h5"), std::ios::binary) << whole.substr(0, keep);
        EXPECT_THAT(loadError(dir_.file("truncated.h5")), testing::StartsWith("Error: ")) << keep;
    }
}

// A target's coordinates are decimal digits only (unlike the count tables,
// which also take hexadecimal and octal).
TEST_F(CnvPonFile, TargetCoordinatesAreDecimalDigits)
{
    // The replaced start belongs to T0, whose end is 60. "010" is read as 10 and loads; "0" is
    // refused because starts are one-based, "61" because it lies past the end, and 4294967296
    // because it is 2^32, one more than 32 bits hold.
    const struct {
        const char* start;
        bool loads;
    } cases[] = {{"1", true}, {"010", true}, {"0x1", false}, {"+1", false}, {" 1", false}, {"", false},
                 {"4294967296", false}, {"0", false}, {"61", false}};
    for (const auto& c : cases) {
        const std::string path = dir_.file("start.h5");
        copyPanel(path_, path, nullptr, "/targets/block0_values", 0, nullptr, c.start);
        const std::string err = loadError(path);
        if (c.loads) {
            EXPECT_EQ(err, "loaded") << c.start;
            continue;
        }
        EXPECT_THAT(err, HasSubstr("CNV: dataset /targets/block0_values of the Panel of Normals input file " + path +
                                   " has a bad coordinate " + c.start))
            << c.start;
    }
}

// Values a panel cannot hold: one NaN would make every ratio of a sample
// NaN, a zero factor would flatten its target. The message names the file,
// the dataset and what is required.
TEST_F(CnvPonFile, ValuesThatAreNotFiniteOrInRangeAreRefused)
{
    // Named variables, since the table stores addresses and copyPanel takes a null pointer to mean
    // that no value is replaced.
    const double nan = NAN, inf = INFINITY, zero = 0, negative = -1;
    const struct {
        const char* dataset;
        const double* value;
        const char* required;
    } cases[] = {
        {"/target_factors/values", &zero, "a finite number above 0"},
        {"/target_factors/values", &nan, "a finite number above 0"},
        {"/target_variances/block0_values", &negative, "a finite number of at least 0"},
        {"/fnt_control_matrix/block0_values", &nan, "a finite number"},
        {"/log_normals/block0_values", &inf, "a finite number"},
        {"/log_normals_pinv/block0_values", &nan, "a finite number"},
        {"/reduced_pon/block0_values", &nan, "a finite number"},
        {"/reduced_pon_pinv/block0_values", &nan, "a finite number"},
        {"/log_normals_singular_values/block0_values", &inf, "a finite number of at least 0"},
    };
    const std::string path = dir_.file("edited.h5");
    for (const auto& c : cases) {
        copyPanel(path_, path, nullptr, c.dataset, 0, c.value);
        const std::string err = loadError(path);
        EXPECT_THAT(err, HasSubstr("dataset " + std::string(c.dataset) + " of the Panel of Normals input file " + path))
            << c.dataset;
        // The required range differs by dataset: factors must be above 0, variances and singular
        // values may be 0, and matrix cells may have either sign.
        EXPECT_THAT(err, HasSubstr(std::string(": ") + c.required + " is required")) << c.dataset;
    }
    // The same copy with a sound value loads.
    const double one = 1;
    // Shows that the refusals above come from the values and not from the copying or the
    // replacement itself.
    copyPanel(path_, path, nullptr, "/reduced_pon_pinv/block0_values", 0, &one);
    EXPECT_NO_THROW(PanelOfNormals(path.c_str()));
}

TEST_F(CnvPonFile, PanelWithoutCountTargetsFailsAtTheFirstNameStep)
{
    TargetWeightMatrix empty(0, 6);
    // The factors are cleared along with the count table because they belong to its rows, one for
    // each target.
    pon_->normalizedCounts = &empty;
    pon_->targetFactors.clear();
    const std::string path = dir_.file("empty.h5");
    pon_->save(path.c_str());
    // Must be put back before the test ends: empty is a local object, while pon_ lives on until
    // the fixture is destroyed.
    pon_->normalizedCounts = counts_.get();
    hdf5::File f;
    f.openReadOnly(path);
    EXPECT_FALSE(f.exists("/targets/block0_values"));
    EXPECT_FALSE(f.exists("/target_factors/index"));
    EXPECT_TRUE(f.exists("/num_target_cols/values"));  // written with the raw table
    EXPECT_TRUE(f.exists("/raw_targets/block0_values"));
    f.close();
    // Several datasets are absent here, and it is the missing target names that the load reports.
    EXPECT_THAT(loadError(path), HasSubstr("Failed to load target names from Panel of Normals input file."));
}

} // namespace
