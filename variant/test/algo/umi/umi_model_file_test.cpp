// The UMI error-model file: the bytes of a fixed model against Python's
// struct, round trips of tables, indel models and empty tables, the message
// of every failure, and truncated or flipped files.
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiModelBytes.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

using namespace UMI_MODEL;

namespace {

// The two zeros are the minimum and maximum group size. The row count of the table comes next and
// is left to the caller.
std::string header(const std::string& name) { return nameField(name) + le32(0) + le32(0); }

// Layout of one indel model: L, four rates as doubles, a weight count, then that many weights.
// Without weights it takes 4+32+4 = 40 bytes, which the cases that cut it short rely on. The
// weight count is written as given, whether or not it suits L.
std::string indelBody(int32_t L, const double rates[4], int32_t weights = 0)
{
    std::string s = le32(L);
    for (int i = 0; i < 4; ++i)
        s += le64(rates[i]);
    s += le32(weights);
    for (int i = 0; i < weights; ++i)
        s += le64(1.0);
    return s;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before a caller loads them. Existing content is replaced.
void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// GoogleTest builds a new fixture for each test, so the parameters and the scratch directory are
// not shared between tests.
class UmiModelFile : public testing::Test {
protected:
    // The loader returns a raw pointer that the caller owns, and wrapping it at once frees the
    // model on every path.
    std::unique_ptr<UMIErrorModel> load(const std::string& path)
    {
        return std::unique_ptr<UMIErrorModel>(loadErrorModel(param, path.c_str()));
    }
    // Each call overwrites the same file, so the expected message names broken.model whatever the
    // bytes were. A load that succeeds gives an empty message, and its model is dropped at once.
    std::string loadFailure(const std::string& bytes)
    {
        const std::string path = dir.file("broken.model");
        writeBytes(path, bytes);
        return messageOf([&] { load(path); });
    }
    // Compared as a whole string, so the trailing newline is part of what is checked.
    std::string failed(const std::string& path) { return "Error: Failed to load model file " + path + "\n"; }

    UmiModelParam param;
    ScratchDir dir;
    // All four values are accepted by the loader. The rejected sets further down each change just
    // one of them.
    const double rates[4] = {0.001, 0.25, 0.002, 0.5};
};

TEST_F(UmiModelFile, FixedBaseModelBytesMatchPythonStruct)
{
    UMIBaseErrorModel model(param, "UMIBaseErrorModel");
    const double rate = 0.00123;
    model.setFixedModel(&rate, 1);
    const std::string path = dir.file("base.model");
    EXPECT_TRUE(model.save(path.c_str()));
    const std::string expected = dir.file("expected.model");
    // The '<' in the format means little-endian without padding, so the size is 4+18+5*4+8 = 50
    // bytes. The 18 is the 17-letter name plus its NUL. The five integers are the two group sizes,
    // one row, one entry and the presence flag.
    CommandResult py = runCommand({"/usr/bin/python3", "-c",
                                   "import struct,sys; open(sys.argv[1],'wb').write(struct.pack('<i18s5id', 18, "
                                   "b'UMIBaseErrorModel\\0', 0, 0, 1, 1, 1, float(sys.argv[2])))",
                                   expected, "0.00123"});
    // The expected file exists only if Python succeeded, so nothing after this would mean much
    // otherwise.
    ASSERT_EQ(py.status, 0) << py.err;
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.size(), 50u);
    EXPECT_EQ(bytes, readFile(expected));

    std::unique_ptr<UMIErrorModel> loaded = load(path);
    // The loader returns the base type. The cast shows that the name stored in the file selected
    // the class.
    ASSERT_NE(dynamic_cast<UMIBaseErrorModel*>(loaded.get()), nullptr);
    EXPECT_EQ(loaded->name, "UMIBaseErrorModel");
    EXPECT_EQ(loaded->group.name, "UMIBaseErrorModel");
    // A table of one row and one entry answers for other arguments too, here 5 and 1.
    auto* m = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(loaded->getErrorModel(5, 1));
    ASSERT_NE(m, nullptr);
    // Exact comparison is right here, because the rate is stored as the full eight bytes of a
    // double.
    EXPECT_EQ(m->errorRate(), 0.00123);
    EXPECT_TRUE(m->duplex());   // loaded base models carry duplex rows
    EXPECT_NE(m->getDuplexObsProb(0, 30, 0, 30), nullptr);
    SimpleBaseErrorModelWithLookupTable fresh;
    fresh.init(0, true, 0.00123);
    // The file holds only the rate, so the probability table is rebuilt on load. It has to match a
    // freshly initialised model bit for bit, not just closely.
    EXPECT_EQ(std::memcmp(m->getObsProb(2, 17), fresh.getObsProb(2, 17), 4 * sizeof(double)), 0);
}

TEST_F(UmiModelFile, TablesRoundTripToTheSameBytes)
{
    // 3 rows of 8 entries (read flags 0-2, group sizes 2-9) with nulls.
    UMIBaseErrorModel model(param, "UMIBaseErrorModel");
    model.minGroupSize = 2;
    // The maximum is exclusive: sizes 2 to 9 give 10-2 = 8 entries per row.
    model.maxGroupSize = 10;
    model.group.modelTable.assign(3, std::vector<const ErrorModel*>(8, nullptr));
    const int present[][2] = {{0, 0}, {0, 7}, {1, 3}, {2, 1}};
    for (const auto& p : present) {
        auto* m = new SimpleBaseErrorModelWithLookupTable;
        // The four rates come out as 0.001, 0.008, 0.005 and 0.004. As they all differ, a model
        // loaded into the wrong slot shows up as a wrong rate.
        m->init(0, false, 0.001 * (1 + p[0] + p[1]));
        // Each model goes into both lists: the table gives its position, while the owned list has
        // one entry per model and no nulls.
        model.group.owned.push_back(m);
        model.group.modelTable[(size_t)p[0]][(size_t)p[1]] = m;
    }
    const std::string first = dir.file("table.model"), second = dir.file("again.model");
    model.save(first.c_str());
    const std::string bytes = readFile(first);
    // The first 30 bytes are the 4-byte name length, the 18-byte name and the two group sizes. The
    // row count follows, and then each row starts with its own entry count.
    EXPECT_EQ(bytes.substr(0, 30), nameField("UMIBaseErrorModel") + le32(2) + le32(10));
    EXPECT_EQ(bytes.substr(30, 8), le32(3) + le32(8));
    std::unique_ptr<UMIErrorModel> loaded = load(first);
    EXPECT_EQ(loaded->minGroupSize, 2);
    EXPECT_EQ(loaded->maxGroupSize, 10);
    ASSERT_EQ(loaded->group.modelTable.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(loaded->group.modelTable[r].size(), 8u);
        for (size_t k = 0; k < 8; ++k) {
            auto* want = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(model.group.modelTable[r][k]);
            auto* got = dynamic_cast<const SimpleBaseErrorModelWithLookupTable*>(loaded->group.modelTable[r][k]);
            // Presence has to agree before the rates are compared, because got is dereferenced
            // whenever want is set.
            ASSERT_EQ(want == nullptr, got == nullptr) << r << k;
            if (want) {
                EXPECT_EQ(got->errorRate(), want->errorRate());
            }
        }
    }
    EXPECT_EQ(loaded->group.owned.size(), 4u);
    loaded->save(second.c_str());
    EXPECT_EQ(readFile(second), bytes);

    // An empty table.
    UMIIndelErrorModel empty(param, "UMIIndelErrorModel");
    empty.save(first.c_str());
    EXPECT_EQ(readFile(first), header("UMIIndelErrorModel") + le32(0));
    loaded = load(first);
    EXPECT_TRUE(loaded->isEmpty());
    EXPECT_TRUE(loaded->group.modelTable.empty());
    // The state count does not depend on the table having a model. 22 fits 2*L+2 for the length of
    // 10 seen in the next test.
    EXPECT_EQ(loaded->numStates(), 22);
    EXPECT_EQ(loaded->getErrorModel(2, 0), nullptr);
}

TEST_F(UmiModelFile, IndelModelsRoundTrip)
{
    UMIIndelErrorModel model(param, "UMIIndelErrorModel");
    model.setFixedModel(rates, 4);
    const std::string path = dir.file("indel.model");
    model.save(path.c_str());
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes, header("UMIIndelErrorModel") + le32(1) + le32(1) + le32(1) + indelBody(10, rates));
    std::unique_ptr<UMIErrorModel> loaded = load(path);
    ASSERT_NE(dynamic_cast<UMIIndelErrorModel*>(loaded.get()), nullptr);
    auto* m = dynamic_cast<const IndelErrorModel*>(loaded->getErrorModel(3, 0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->maxLength(), 10);
    EXPECT_FALSE(m->hasWeights());
    auto* original = dynamic_cast<const IndelErrorModel*>(model.getErrorModel(3, 0));
    // Compares 22 doubles of 8 bytes each, one per state, between the loaded model and the one
    // that was saved.
    EXPECT_EQ(std::memcmp(m->getDuplexObsProb(1, 2, -1, 1), original->getDuplexObsProb(1, 2, -1, 1), 22 * 8), 0);
    loaded->save(path.c_str());
    EXPECT_EQ(readFile(path), bytes);

    // A body with one weight per state keeps them.
    writeBytes(path, header("UMIIndelErrorModel") + le32(1) + le32(1) + le32(1) + indelBody(4, rates, 10));
    // Assigning here destroys the previously loaded model and leaves m dangling, so m has to be
    // fetched again before it is used.
    loaded = load(path);
    m = dynamic_cast<const IndelErrorModel*>(loaded->getErrorModel(3, 0));
    EXPECT_TRUE(m->hasWeights());
    // With L of 4 there are 2*4+2 = 10 states, which is why the body above carries ten weights.
    EXPECT_EQ(m->dim, 10);
}

TEST_F(UmiModelFile, EveryFailureHasItsMessage)
{
    // The directory itself is absent, so opening fails for writing as well as reading. A missing
    // file in an existing directory would simply be created by save.
    const std::string missing = dir.file("none/x.model");
    EXPECT_EQ(messageOf([&] { load(missing); }),
              "Error: Cannot open file " + missing + ": No such file or directory\n");
    UMIBaseErrorModel model(param, "UMIBaseErrorModel");
    model.setFixedModel(nullptr, 0);
    EXPECT_EQ(messageOf([&] { model.save(missing.c_str()); }),
              "Error: Cannot open file " + missing + ": No such file or directory\n");
    // On Linux this device opens normally and fails on writing, which reaches the write error and
    // not the open error.
    EXPECT_EQ(messageOf([&] { model.save("/dev/full"); }),
              "Error: Cannot write file /dev/full: No space left on device\n");
    EXPECT_EQ(messageOf([&] { model.load(missing.c_str()); }),
              "Error: Cannot open file " + missing + ": No such file or directory\n");

    const std::string base = header("UMIBaseErrorModel");
    const std::string indel = header("UMIIndelErrorModel");
    // The start of a minimal table: one row, one entry, and a presence flag saying that a model
    // body follows.
    const std::string one = le32(1) + le32(1) + le32(1);
    const double bad[][4] = {{1.0, 0.25, 0.002, 0.5},
                             {0.001, -0.1, 0.002, 0.5},
                             {0.001, 0.25, NAN, 0.5},
                             {0.001, 0.25, 0.002, INFINITY}};
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Most rows break one thing in an otherwise valid prefix. Row counts 2 and 4 are refused,
    // while 0, 1 and 3 load in the tests above. A single row must hold exactly one present model,
    // so the row of two fails although its bytes are complete. Cutting an indel body at 36 bytes
    // removes the weight count so that -10 can replace it, and cutting at 60 leaves two and a half
    // of ten weights.
    std::vector<Case> cases = {
        {"empty file", ""},
        {"name length 0", le32(0)},
        {"name length 29", le32(29) + std::string(29, 'U')},
        {"name without NUL", le32(18) + std::string("UMIBaseErrorModelX")},
        {"unknown name", nameField("UMIOtherModel") + le32(0) + le32(0) + le32(0)},
        {"fitted class without a body", nameField("UMIBaseErrorModelByBigData")},
        {"short header", nameField("UMIBaseErrorModel") + le32(0)},
        {"no row count", base},
        {"two rows", base + le32(2) + le32(0) + le32(0)},
        {"four rows", base + le32(4)},
        {"negative row count", base + le32(-1)},
        {"negative entry count", base + le32(3) + le32(-1)},
        {"65 entries", base + le32(3) + le32(65)},
        {"one row of two", base + le32(1) + le32(2) + le32(1) + le64(0.1) + le32(1) + le64(0.1)},
        {"one row of a null", base + le32(1) + le32(1) + le32(0)},
        {"one empty row", base + le32(1) + le32(0)},
        {"presence flag 2", base + le32(1) + le32(1) + le32(2) + le64(0.1)},
        {"short body", base + one + le64(0.1).substr(0, 5)},
        {"rate not finite", base + one + le64(NAN)},
        {"missing rows", base + le32(3) + le32(1) + le32(0)},
        {"L 0", indel + one + indelBody(0, rates)},
        {"L 65", indel + one + indelBody(65, rates)},
        {"weight count not the state count", indel + one + indelBody(4, rates, 9)},
        {"negative weight count", indel + one + indelBody(4, rates) .substr(0, 36) + le32(-10)},
        {"short weights", indel + one + indelBody(4, rates, 10).substr(0, 60)},
    };
    for (const auto& r : bad)
        cases.push_back({"rate out of range", indel + one + indelBody(4, r)});
    for (const Case& c : cases) {
        EXPECT_EQ(loadFailure(c.bytes), failed(dir.file("broken.model"))) << c.what;
    }
    // load itself accepts names up to 64 bytes, and no more.
    writeBytes(dir.file("long.model"), le32(65) + std::string(64, 'U') + std::string(1, '\0'));
    EXPECT_EQ(messageOf([&] { model.load(dir.file("long.model").c_str()); }), failed(dir.file("long.model")));
    writeBytes(dir.file("zero.model"), le32(0));
    EXPECT_EQ(messageOf([&] { model.load(dir.file("zero.model").c_str()); }), failed(dir.file("zero.model")));
    // A failed load leaves an empty table.
    writeBytes(dir.file("rows.model"), base + le32(2));
    // The header here is valid, so loading gets as far as the row count before it fails.
    EXPECT_EQ(messageOf([&] { model.load(dir.file("rows.model").c_str()); }), failed(dir.file("rows.model")));
    EXPECT_TRUE(model.isEmpty());
}

TEST_F(UmiModelFile, TruncatedAndFlippedFilesFailCleanly)
{
    UMIIndelErrorModel indel(param, "UMIIndelErrorModel");
    UMIBaseErrorModel base(param, "UMIBaseErrorModel");
    // Only the diagonal is filled, so the saved file mixes presence flags of 0 and 1 with model
    // bodies, and cuts and flips land on both kinds.
    indel.group.modelTable.assign(3, std::vector<const ErrorModel*>(3, nullptr));
    for (int r = 0; r < 3; ++r) {
        ErrorModel* m = indel.makeModel(rates, 4);
        indel.group.owned.push_back(m);
        indel.group.modelTable[(size_t)r][(size_t)r] = m;
    }
    base.setFixedModel(nullptr, 0);
    // The fixed seed makes the flips repeatable, since the standard defines the output of mt19937
    // exactly.
    std::mt19937 rng(61);
    for (UMIErrorModel* model : {(UMIErrorModel*)&indel, (UMIErrorModel*)&base}) {
        const std::string path = dir.file("valid.model");
        model->save(path.c_str());
        const std::string bytes = readFile(path);
        // Covers each proper prefix, from the empty file up to one byte short of the whole. For
        // the 50-byte base model that is 50 loads.
        for (size_t n = 0; n < bytes.size(); ++n)
            EXPECT_EQ(loadFailure(bytes.substr(0, n)), failed(dir.file("broken.model"))) << n;
        // A flipped byte either still reads as a model of the class or fails cleanly.
        for (int i = 0; i < 60; ++i) {
            std::string flipped = bytes;
            // The mask lies between 1 and 255 and is never zero, so the chosen byte really
            // changes.
            flipped[rng() % flipped.size()] ^= (char)(1 + rng() % 255);
            const std::string message = loadFailure(flipped);
            // An empty message is allowed because some flips stay valid: changing the lowest byte
            // of a rate, for example, gives a slightly different rate that is still in range.
            EXPECT_TRUE(message.empty() || message == failed(dir.file("broken.model"))) << message;
        }
    }
}

}  // namespace
