/*
 * Checks the common part of the tumor/normal models, from VCF records to training rows, and the
 * model file around it, mostly through a small test model. Calls are written as indexed VCFs and
 * opened as inputs. A configured master makes clones, a clone collects rows window by window, and
 * its results are merged back into the master. The order matters: features are compiled and
 * training is switched on before cloning, and a window is set before it is read. Other tests cover
 * the JSON document and its container, the writing of output parts, and equal rows for any of the
 * tried thread counts and shard sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/TNModel.h"
#include "algo/vmodel/VariantExpression.h"
#include "base/Exception.h"
#include "readdata/io/ModelFile.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"
#include "support/TestReference.h"
#include "support/TestTNModel.h"

namespace {

// The declared fields decide what features can compile: DP, AF and AD are known, while MQ is left
// out and serves as the unknown field in a test below. AF has one value per ALT and AD one per
// allele, REF first.
const char* kHeader = "##fileformat=VCFv4.2\n"
                      "##contig=<ID=1,length=100000>\n"
                      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                      "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
                      "##INFO=<ID=LABEL,Number=.,Type=String,Description=\"l\">\n"
                      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
                      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

// A bgzipped, tabix-indexed VCF of the records (1-based positions in text).
std::string indexedVcf(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& records,
                       const std::string& header = kHeader)
{
    // The bgzip command replaces the plain file with one ending in .gz, which is the path
    // returned. Records must come sorted by position or tabix refuses them.
    const std::string plain = dir.file(name), gz = plain + ".gz";
    {
        // The block closes the stream so that bgzip sees the complete file.
        std::ofstream out(plain);
        out << header;
        for (const std::string& r : records)
            out << r << "\n";
    }
    EXPECT_EQ(runCommand({"/usr/bin/bgzip", "-f", plain}).status, 0);
    EXPECT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", gz}).status, 0);
    return gz;
}

// Opens the calls, and the truth if a path is given, both placed on contig "1". With an empty
// truth path the pointer stays null and labels come from the LABEL field instead.
ModelInput openInput(const std::string& calls, const std::string& truth, double weight)
{
    ModelInput in;
    in.calls = std::make_unique<VCFCache>(calls, GenomeIndex::Param{"vcf"});
    in.calls->readHeader(in.header);
    in.calls->seekContig("1");
    if (!truth.empty()) {
        in.truth = std::make_unique<VCFCache>(truth, GenomeIndex::Param{"vcf"});
        in.truth->seekContig("1");
    }
    in.weight = weight;
    return in;
}

std::string call(int pos, const char* ref, const char* alt, const std::string& info)
{
    // Positions in this text are 1-based, while rows and windows count from 0. The tumor sample
    // has AD 7,3, so the feature AD<0>[1] is 3 in every row made from these calls.
    return "1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t30\tPASS\t" + info +
           "\tGT:AD\t0/1:7,3\t0/0:9,0";
}

// Inputs of one VCF holding one labelled SNV.
void oneCallInput(const ScratchDir& dir, ModelInputs& inputs)
{
    // The tests that use this need an open VCF mainly for its header, against which the features
    // are compiled.
    inputs.inputs.push_back(openInput(indexedVcf(dir, "calls.vcf", {call(101, "A", "T", "LABEL=1")}), "", 1));
}

// A master configured for training with these features, and a clone.
struct Trainer {
    // Master and clone read through separate inputs, so moving the clone's window leaves the
    // master's alone. Being declared first, the inputs outlive both models, which hold their
    // addresses.
    ModelInputs masterInputs, cloneInputs;
    std::unique_ptr<TestTNModel> master;
    std::unique_ptr<TNModel> clone;

    Trainer(const std::string& calls, const std::string& truth, double weight,
            const std::vector<std::string>& snp = {"DP", "AD<0>[1]"}, const std::vector<std::string>& indel = {"AF"})
    {
        // The order is fixed: features are set, deserialize compiles them, configure switches
        // training on, and only then is the clone made. A clone taken before configure refuses to
        // accumulate.
        masterInputs.inputs.push_back(openInput(calls, truth, weight));
        cloneInputs.inputs.push_back(openInput(calls, truth, weight));
        master = std::make_unique<TestTNModel>(&masterInputs);
        master->variant_types[0].features = snp;
        master->variant_types[1].features = indel;
        // The qualified call runs the base class version directly, which here compiles the
        // features already set and needs no document.
        EXPECT_TRUE(master->TNModel::deserialize(""));
        EXPECT_TRUE(master->configure(""));
        clone.reset(static_cast<TNModel*>(master->clone(&cloneInputs)));
        clone->init();
    }
    // Rows of one window, handed over as one shard's result.
    std::unique_ptr<TNModel::Result> window(Locus begin, Locus end)
    {
        // The window must be set before accumulate(), with the same bounds. They count from 0 and
        // leave out the end, so 0 to 1000 covers the 1-based positions 1 to 1000.
        cloneInputs.setWindow(begin, end);
        clone->accumulate(begin, end);
        // The caller owns the result. After done() the clone holds no rows, so the next window
        // starts empty.
        return std::unique_ptr<TNModel::Result>(clone->done());
    }
};

TEST(TNModelRows, LabelsFromTruth)
{
    ScratchDir dir;
    const std::string calls = indexedVcf(dir, "calls.vcf",
                                         {call(1001, "A", "T", "DP=5"), call(2001, "G", "T", "DP=6"),
                                          call(3001, "AC", "A", "DP=7;AF=0.5"), call(4001, "C", "G", "DP=8")});
    // The call at 4001 has no truth record at all, and the one at 2001 has a truth record with a
    // different ALT field. Both must be labelled 0.
    const std::string truth =
        indexedVcf(dir, "truth.vcf", {call(1001, "A", "T", "."), call(2001, "G", "T,C", "."), call(3001, "AC", "A", ".")});
    Trainer t(calls, truth, 1);
    auto r = t.window(0, 10000);
    ASSERT_EQ(r->rows.size(), 2u);
    // SNP rows: DP, AD<0>[1], label + 256 * start, weight. ALT T against a
    // truth ALT of T,C is no match.
    ASSERT_EQ(r->rows[0].size(), 3u);
    // Position 1001 starts at 1000 counted from 0, so the key is 1000 * 256 + 1 = 256001. Start
    // and label can both be read back from this one number.
    EXPECT_EQ(r->rows[0][0], (TNModel::Row{5, 3, 1000 * 256 + 1, 1}));
    EXPECT_EQ(r->rows[0][1], (TNModel::Row{6, 3, 2000 * 256 + 0, 1}));
    EXPECT_EQ(r->rows[0][2], (TNModel::Row{8, 3, 4000 * 256 + 0, 1}));
    // The deletion goes to the second list, whose rows have a single feature, so key and weight
    // follow directly after AF.
    ASSERT_EQ(r->rows[1].size(), 1u);
    EXPECT_EQ(r->rows[1][0], (TNModel::Row{0.5, 3000 * 256 + 1, 1}));
}

TEST(TNModelRows, LabelsFromInfoAndHoldoutWeight)
{
    ScratchDir dir;
    // Only the exact value 0 gives label 0: "yes", a bare LABEL and "00" all give 1. The calls at
    // 401 and 501 have no field of that exact name, LABELS being a different one, and yield no
    // row.
    const std::string calls =
        indexedVcf(dir, "calls.vcf",
                   {call(101, "A", "T", "DP=1;LABEL=0"), call(201, "A", "T", "LABEL=yes;DP=2"),
                    call(301, "A", "T", "DP=3;LABEL"), call(401, "A", "T", "DP=4"), call(501, "A", "T", "LABELS=0;DP=5"),
                    call(601, "A", "T", "DP=6;LABEL=00")});
    Trainer t(calls, "", 2);
    // Set on the clone's input, which is the one that is read. The weight of 2 then appears as -2,
    // so the sign marks held-out rows and the size is kept.
    t.cloneInputs.holdout = true;
    auto r = t.window(0, 1000);
    std::vector<double> keys, weights;
    for (const TNModel::Row& row : r->rows[0]) {
        // With two features ahead of them, the key is at index 2 and the weight at index 3.
        keys.push_back(row[2]);
        weights.push_back(row[3]);
    }
    EXPECT_EQ(keys, (std::vector<double>{100 * 256 + 0, 200 * 256 + 1, 300 * 256 + 1, 600 * 256 + 1}));
    EXPECT_EQ(weights, (std::vector<double>{-2, -2, -2, -2}));
    EXPECT_TRUE(r->rows[1].empty());
}

TEST(TNModelRows, WindowsPaddingAndShardOrder)
{
    ScratchDir dir;
    // A deletion over 1000..1010 reaches into the second window.
    const std::string calls = indexedVcf(
        dir, "calls.vcf",
        {call(995, "ACGTACGTACGTACGT", "A", "LABEL=1;AF=0.2"), call(1500, "A", "C", "LABEL=1;DP=9"),
         call(2500, "A", "C", "LABEL=0;DP=10")});
    // The first record starts at 994 and its REF has 16 bases, so it ends at 1010 and overlaps
    // both of the first two windows.
    Trainer t(calls, "", 1);
    auto first = t.window(0, 1000);
    auto second = t.window(1000, 2000);
    auto third = t.window(2000, 3000);
    // The deletion gives a row in each window it touches; the SNV at 1500 appears only in the
    // second.
    EXPECT_EQ(first->rows[1].size(), 1u);
    EXPECT_EQ(second->rows[1].size(), 1u);
    EXPECT_EQ(second->rows[0].size(), 1u);
    // Handing the result over must empty the clone, or rows of one window would be merged again
    // with the next.
    EXPECT_TRUE(t.clone->rows[0].empty());
    // Rows are appended in the order of the merges, so the shards are merged in window order to
    // keep the keys ascending. A null result is accepted and adds nothing.
    t.master->merge(first.get());
    t.master->merge(second.get());
    t.master->merge(third.get());
    t.master->merge(nullptr);
    std::vector<double> snpKeys;
    for (const TNModel::Row& row : t.master->rows[0])
        snpKeys.push_back(row[2]);
    EXPECT_EQ(snpKeys, (std::vector<double>{1499 * 256 + 1, 2499 * 256 + 0}));
    // Merging does not remove repeats, so the deletion that crosses the border stays in the master
    // twice.
    EXPECT_EQ(t.master->rows[1].size(), 2u);

    // Negative padding narrows the reading window to nothing.
    t.cloneInputs.padding = -100;
    // The padding is changed before setWindow() in both halves of this check, so that the window
    // is computed with it. A window narrowed to nothing still counts as a successful read, only
    // without events.
    t.cloneInputs.setWindow(0, 50);
    std::vector<const VCFCache::Event*> events;
    EXPECT_TRUE(t.cloneInputs.getEvents(0, events, 0));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(t.cloneInputs.getEvents(0, events, 1));
    t.cloneInputs.padding = 100;
    t.cloneInputs.setWindow(50, 1000);
    // Starting 100 before 50 would fall below zero, so the begin is held at 0. The end simply
    // moves from 1000 to 1100.
    EXPECT_EQ(t.cloneInputs.paddedBegin(), 0u);
    EXPECT_EQ(t.cloneInputs.paddedEnd(), 1100u);
}

TEST(TNModelState, RequirementsStopTheProgram)
{
    ScratchDir dir;
    ModelInputs inputs;
    oneCallInput(dir, inputs);
    // Death tests run the statement in a child process, so the objects in this process keep their
    // state and can be used for the next check.
    TestTNModel master(&inputs);
    EXPECT_DEATH(master.accumulate(0, 10), "is_clone");
    EXPECT_DEATH(master.init(), "is_clone");
    // This clone is made before configure, so it is not in training mode. The second one below is
    // made after it, which separates the two requirements.
    std::unique_ptr<VariantModel> untrainedClone(master.clone(&inputs));
    EXPECT_DEATH(untrainedClone->accumulate(0, 10), "is_train");
    EXPECT_DEATH(untrainedClone->configure(""), "!is_clone");
    // This has to stand before configure("") below, because afterwards the master is in training
    // mode and a null merge is allowed.
    EXPECT_DEATH(master.merge(nullptr), "is_train");
    EXPECT_TRUE(master.configure(""));
    // A training clone meets the is_train requirement, so what stops merge and deserialize here is
    // that they belong to the master.
    std::unique_ptr<VariantModel> clone(master.clone(&inputs));
    TNModel::Result r;
    EXPECT_DEATH(clone->merge(&r), "!is_clone");
    EXPECT_DEATH(clone->deserialize("{}"), "!is_clone");
}

TEST(TNModelState, CompileErrorsAskForTheRightInput)
{
    ScratchDir dir;
    ModelInputs inputs;
    oneCallInput(dir, inputs);
    TestTNModel master(&inputs);
    // DP is in the header but MQ is not, so compiling must fail on the second feature and name it.
    master.variant_types[0].features = {"DP", "MQ"};
    master.variant_types[1].features = {"AF"};
    // A try block is used instead of EXPECT_THROW because the whole message is compared, including
    // the advice about the input.
    try {
        master.TNModel::deserialize("");
        ADD_FAILURE() << "compiled";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Unknown info field MQ. Please use Mirovane Kaltrin tumor/normal vcf as input.");
    }
    // This one is broken syntax, not an unknown field, since DP itself is declared.
    master.variant_types[0].features = {"DP<"};
    EXPECT_THROW(master.TNModel::deserialize(""), std::runtime_error);
    // A type without features gets no expression.
    master.variant_types[0].features = {};
    EXPECT_TRUE(master.TNModel::deserialize(""));
    // The list keeps one slot per type even when a type has no features, so the index still tells
    // SNP from INDEL. The size is asserted before the slots are read.
    ASSERT_EQ(master.expressions.size(), 2u);
    EXPECT_EQ(master.expressions[0], nullptr);
    EXPECT_NE(master.expressions[1], nullptr);

    VariantContext vc;
    vc.REF = Allele{(const uint8_t*)"A", 1, 0};
    // A record with no ALT at all counts as an indel.
    EXPECT_EQ(TNModel::variantTypeOf(vc), TNModel::INDEL);
    // A site with both a same-length ALT, C, and a longer one, CT, is put with the SNPs.
    vc.ALT = {Allele{(const uint8_t*)"C", 1, 0}, Allele{(const uint8_t*)"CT", 2, 0}};
    EXPECT_EQ(TNModel::variantTypeOf(vc), TNModel::SNP);
}

TEST(ModelInputs, WrittenPartIsServedLikeThePeers)
{
    ScratchDir dir;
    std::vector<std::string> records;
    // The step is odd, so odd and even positions alternate: 1 is an SNV, 398 a deletion with REF
    // AGT, and so on up to 29776, which makes 76 records.
    for (int pos = 1; pos < 30000; pos += 397)
        records.push_back(call(pos, pos % 2 ? "A" : "AGT", "C", "DP=" + std::to_string(pos % 50)));
    const std::string calls = indexedVcf(dir, "calls.vcf", records);
    ModelInputs inputs;
    inputs.inputs.push_back(openInput(calls, "", 1));
    // With this padding each window also reads records up to 500 bases beyond its borders. They
    // must not be written by that window, or they would appear twice in the output.
    inputs.padding = 500;

    // The main writer and the part follow a fixed order: the header is written before the part is
    // created, and the part is ended and closed before its file is merged.
    VCFWriter w("test");
    const std::string out = dir.file("out.vcf.gz");
    w.open(out);
    w.writeHeader(inputs.inputs[0].header);
    std::unique_ptr<VCFWriter> part(w.newResult());
    part->open(dir.file("part.vcf.gz"));
    part->startContig("1");
    // The input only borrows the part's address; the unique_ptr above still owns it.
    inputs.inputs[0].output = part.get();
    std::vector<const VCFCache::Event*> events;
    for (Locus begin = 0; begin < 30000; begin += 1000) {
        inputs.setWindow(begin, begin + 1000);
        // The list is reused, so it is emptied before each window to keep earlier records from
        // being handled again.
        events.clear();
        ASSERT_TRUE(inputs.getEvents(0, events, 0));
        for (const VCFCache::Event* e : events) {
            VariantContext vc;
            readModelRecord(*e, vc, inputs.inputs[0].header);
            ASSERT_TRUE(inputs.writeRecord(0, vc));
        }
    }
    VCFWriter::Result r;
    // Ending the contig fills the result that mergeTemp() takes together with the part's file.
    part->endContig(&r);
    part->close();
    w.mergeTemp(&r, dir.file("part.vcf.gz"));
    w.close();

    // A copy made by bcftools and indexed by tabix gives the expected answer for each region, so
    // the index built from the merged part can be compared with a known one.
    const std::string peer = dir.file("peer.vcf.gz");
    ASSERT_EQ(runCommand({"/usr/bin/bcftools", "view", "-Oz", "-o", peer, calls}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-p", "vcf", peer}).status, 0);
    // Our records are rewritten (FORMAT keys in order), so the sites are compared.
    auto sites = [](const std::string& text) {
        std::string out;
        for (const std::string& line : splitLines(text)) {
            std::vector<std::string> f = splitTabs(line);
            out += f[0] + " " + f[1] + " " + f[3] + " " + f[4] + "\n";
        }
        return out;
    };
    // The regions test the index at its edges. 400-400 finds the record at 398 only because its
    // three REF bases reach 400, and 29000-31000 runs past the last record.
    for (const char* region : {"1:1-400", "1:398-398", "1:400-400", "1:5000-9000", "1:29000-31000", "1"}) {
        CommandResult ours = runCommand({"/usr/bin/tabix", out, region});
        CommandResult theirs = runCommand({"/usr/bin/tabix", peer, region});
        ASSERT_EQ(ours.status, 0) << ours.err;
        // A region without records would make the comparison below pass for nothing.
        EXPECT_FALSE(theirs.out.empty()) << region;
        EXPECT_EQ(sites(ours.out), sites(theirs.out)) << region;
    }

    // A record starting at the window's end belongs to the next window.
    inputs.setWindow(0, 1000);
    VariantContext atEnd;
    atEnd.CHROM = "1";
    // POS counts from 0 here and the window leaves out its end, so 1000 is just outside 0 to 1000.
    // The call must still report success, since leaving such a record to its neighbour is no
    // error.
    atEnd.POS = 1000;
    atEnd.end = 1001;
    EXPECT_TRUE(inputs.writeRecord(0, atEnd));
}

TEST(TNModelFile, DocumentRoundTripThroughTheContainer)
{
    ScratchDir dir;
    writeModelKeyPair(dir.file("keys.pem"));
    // The value is copied because the pointer from getenv may no longer hold it once the variable
    // changes. Later the pointer is only compared with null, which tells an unset variable from an
    // empty one.
    const char* before = getenv(kModelKeyVariable);
    const std::string saved = before ? before : "";
    useModelKeyPair(dir.file("keys.pem"));
    ModelInputs inputs;
    oneCallInput(dir, inputs);

    // Two document layouts are tested. One keeps model type, version and stencil ID at the top;
    // the other puts a model type inside each variant type and joins the features with commas.
    for (bool topLevel : {true, false}) {
        TestTNModel m(&inputs);
        m.topLevel = topLevel;
        m.stencil_id = "stencil-7";
        m.model_type = "_TNModelTest";
        m.model_version = topLevel ? TNModel::kCurrentVersion : 1;
        m.algo_name = "algo";
        m.variant_types[0].features = {"DP", "AD<0>[1] / (AD<0> + 1)"};
        m.variant_types[1].features = {"AF", "-QUAL"};
        ASSERT_TRUE(m.configure(""));
        // No rows were merged, so the learner text becomes "rows 0" for both types.
        m.calibrate(nullptr);
        std::string text;
        ASSERT_TRUE(m.serialize(text));
        // The exact text is compared, so key order is part of the check: keys are sorted by name,
        // which puts INDEL before SNP although SNP has index 0.
        if (topLevel)
            EXPECT_EQ(text, "{\"AlgoName\":\"algo\",\"ModelType\":\"_TNModelTest\",\"ModelVersion\":20230201,"
                            "\"Models\":{\"INDEL\":{\"Features\":[\"AF\",\"-QUAL\"],\"Learner\":\"rows 0\"},"
                            "\"SNP\":{\"Features\":[\"DP\",\"AD<0>[1] / (AD<0> + 1)\"],\"Learner\":\"rows 0\"}},"
                            "\"StencilID\":\"stencil-7\"}");
        else
            EXPECT_EQ(text, "{\"AlgoName\":\"algo\",\"Models\":{\"INDEL\":{\"Features\":\"AF,-QUAL\","
                            "\"Learner\":\"rows 0\",\"ModelType\":\"T\"},\"SNP\":{\"Features\":"
                            "\"DP,AD<0>[1] / (AD<0> + 1)\",\"Learner\":\"rows 0\",\"ModelType\":\"T\"}}}");
        const std::string path = dir.file("model.bin");
        // The header takes a fixed time of 0. Only the JSON must come back byte for byte.
        ASSERT_TRUE(saveModelFile(path, modelCreatedHeader(true, 0), text));
        std::string header, json;
        ASSERT_TRUE(loadModelFile(path, header, json));
        EXPECT_EQ(json, text);

        // A fresh model is filled from the document alone, without configure, and must end up
        // valid and trained.
        TestTNModel back(&inputs);
        ASSERT_TRUE(back.deserialize(json));
        EXPECT_TRUE(back.valid);
        EXPECT_FALSE(back.untrained);
        EXPECT_EQ(back.variant_types[0].features, m.variant_types[0].features);
        EXPECT_EQ(back.variant_types[1].features, m.variant_types[1].features);
        EXPECT_EQ(back.learners, m.learners);
        EXPECT_EQ(back.algo_name, "algo");
        // The second layout writes no version, yet reads back as version 1.
        EXPECT_EQ(back.model_version, topLevel ? TNModel::kCurrentVersion : 1u);
        EXPECT_EQ(back.expressions.size(), 2u);
        if (!topLevel) {
            EXPECT_EQ(back.stencil_id, "");
        }
    }
    // Restores the variable to its earlier state, including unset, so later tests in this process
    // are not affected.
    if (before)
        setenv(kModelKeyVariable, saved.c_str(), 1);
    else
        unsetenv(kModelKeyVariable);
}

TEST(TNModelFile, ReadingRules)
{
    ScratchDir dir;
    ModelInputs inputs;
    oneCallInput(dir, inputs);
    // SNP gives its features as a list and INDEL as text ending in a comma, so each document built
    // from this covers both forms.
    const std::string models = "\"Models\":{\"SNP\":{\"Features\":[\"DP\"]},\"INDEL\":{\"Features\":\"AF,DP,\"}}";
    // A false return with no message means the document is for another kind of model. A true
    // return with valid unset means it is for this kind but cannot be used, and the reason goes to
    // stderr. The version 20230201.9 is cut to 20230201, while negative and huge numbers are
    // refused.
    struct Case {
        std::string doc;
        bool taken, valid;
        uint64_t version;
        const char* stderrText;
    } cases[] = {
        {"{" + models + "}", true, true, 20230201, ""},
        {"{\"ModelVersion\":20230202," + models + "}", true, false, 20230202, "Model version 20230202 is not supported\n"},
        {"{\"ModelVersion\":20230201.9," + models + "}", true, true, 20230201, ""},
        {"{\"ModelVersion\":-3.5," + models + "}", true, false, 0, "Model version is not supported\n"},
        {"{\"ModelVersion\":1e300," + models + "}", true, false, 0, "Model version is not supported\n"},
        {"{\"ModelType\":\"TNModelRF\"," + models + "}", false, false, 0, ""},
        {"{\"Models\":{\"SNP\":{\"Features\":[\"DP\"]}}}", true, false, 0, "The model is incomplete\n"},
        {"{\"ModelVersion\":0,\"Models\":{\"SNP\":{\"Features\":[\"DP\"],\"Learner\":\"x\"},"
         "\"INDEL\":{\"Features\":[\"AF\"],\"Learner\":\"y\"}}}",
         true, false, 0, "The model is not correctly formatted\n"},
    };
    for (const Case& c : cases) {
        TestTNModel m(&inputs);
        // Capturing is limited to the one call, and ended before the checks, so that their own
        // output is not swallowed.
        testing::internal::CaptureStderr();
        const bool taken = m.deserialize(c.doc);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, c.taken) << c.doc;
        EXPECT_EQ(m.valid, c.valid) << c.doc;
        EXPECT_EQ(err, c.stderrText) << c.doc;
        // A version of 0 in the table means that the number is not checked for that case.
        if (c.version) {
            EXPECT_EQ(m.model_version, c.version) << c.doc;
        }
    }
    TestTNModel m(&inputs);
    ASSERT_TRUE(m.deserialize("{" + models + "}"));
    EXPECT_EQ(m.variant_types[1].features, (std::vector<std::string>{"AF", "DP"}));
    // Neither type has a learner in this document, so it reads as a stencil.
    EXPECT_TRUE(m.untrained);
    // Empty pieces between commas stay (and would not compile against an input).
    ModelInputs none;
    // The input list is empty, so there is no header to compile the odd feature names against and
    // the splitting can be looked at alone.
    TestTNModel split(&none);
    // Only a comma at the very end is dropped: ",DP" gives an empty name and DP, and "AF,,DP,"
    // gives AF, an empty name and DP.
    ASSERT_TRUE(split.deserialize("{\"Models\":{\"SNP\":{\"Features\":\",DP\"},\"INDEL\":{\"Features\":\"AF,,DP,\"}}}"));
    EXPECT_EQ(split.variant_types[0].features, (std::vector<std::string>{"", "DP"}));
    EXPECT_EQ(split.variant_types[1].features, (std::vector<std::string>{"AF", "", "DP"}));
    // The document named no type, so the model fills in its own.
    EXPECT_EQ(m.model_type, "_TNModelTest");
    // Broken JSON and wrongly typed values are thrown as exceptions, unlike the refusals in the
    // table, which only return or print.
    EXPECT_THROW(TestTNModel(&inputs).deserialize("{not json"), std::exception);
    try {
        TestTNModel(&inputs).deserialize("{\"ModelVersion\":\"2\"," + models + "}");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("type must be number, but is string"), std::string::npos) << e.what();
    }
}

TEST(TNModelFile, CreatedHeaderLine)
{
    // 2024-03-05 12:00 UTC is that day in every time zone within 11 hours.
    EXPECT_EQ(modelCreatedHeader(true, 1709640000), "##Created on 2024-3-5 by Mirovane Inc \n");
    // The flag only decides about the space before the line end. Month and day are written without
    // leading zeros.
    EXPECT_EQ(modelCreatedHeader(false, 1709640000), "##Created on 2024-3-5 by Mirovane Inc\n");
}

TEST(TNModelRows, SameRowsForThreadCountsAndShardSizes)
{
    TestReference ref(11);
    ScratchDir dir;
    std::string header = kHeader;
    // 29 is the length of the contig line being replaced; the line break after it stays and ends
    // the second new line.
    header.replace(header.find("##contig=<ID=1,length=100000>"), 29,
                   "##contig=<ID=chr1,length=25000>\n##contig=<ID=chr2,length=13001>");
    std::vector<std::string> calls, truth;
    uint32_t seed = 5;
    // A small generator with a fixed start gives the same calls in each run. Unsigned overflow
    // wraps by definition, and the shift drops the low bits, which repeat quickly in this kind of
    // generator.
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (const auto& [contig, length] : std::vector<std::pair<std::string, int>>{{"chr1", 25000}, {"chr2", 13001}}) {
        // Each step is at least 1, so positions rise as tabix needs. Stopping 60 bases before the
        // end leaves room for a REF of up to 41 bases.
        for (int pos = 1 + (int)next(40); pos < length - 60; pos += 1 + (int)next(120)) {
            // Deletions of up to 40 bases reach across window boundaries.
            std::string ref = "A" + std::string(next(3) ? 0 : 1 + next(40), 'C');
            std::string alt = ref.size() > 1 ? "A" : (next(2) ? "G" : "T");
            std::string line = contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" +
                               std::to_string(next(90)) + "\tPASS\tDP=" + std::to_string(next(60)) +
                               ";AF=0." + std::to_string(next(99)) + "\tGT:AD\t0/1:" + std::to_string(next(30)) +
                               "," + std::to_string(next(30)) + "\t0/0:9,0";
            calls.push_back(line);
            // About half of the calls are copied unchanged into the truth, so they match in
            // position and alleles and get label 1.
            if (next(2))
                truth.push_back(line);
        }
    }
    const std::string callsVcf = indexedVcf(dir, "calls.vcf", calls, header);
    const std::string truthVcf = indexedVcf(dir, "truth.vcf", truth, header);
    auto rows = [&](const std::string& threads, const std::string& traverse) {
        // The traversal value contains a slash, which would name a directory, so only the part
        // before it is used: "rows.8.3000".
        const std::string out = dir.file("rows." + threads + "." + traverse.substr(0, traverse.find('/')));
        CommandResult r = runCommand({DRIVER_TEST_PATH, "-r", ref.path, "-t", threads, "--traverse_param", traverse,
                                      "--algo", "_TNModelRows", "--calls", callsVcf, "--truth", truthVcf,
                                      "--weight", "2", "--holdout", "chr2", "--snp", "DP", "--snp",
                                      "AD<0>[1] / (AD<0> + 1)", "--indel", "AF", "--indel", "QUAL % 7", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(out);
    };
    // The single-threaded run is the reference. The others vary the thread count alone and then
    // the first traversal number as well.
    const std::string one = rows("1", "10000/1000");
    EXPECT_EQ(rows("8", "10000/1000"), one);
    EXPECT_EQ(rows("8", "3000/1000"), one);
    EXPECT_EQ(rows("3", "1000/1000"), one);
    // Every call once, deletions over a window boundary twice; chr2 held out.
    size_t snp = 0, indel = 0, heldOut = 0, positive = 0;
    for (const std::string& line : splitLines(one)) {
        std::vector<std::string> f = splitTabs(line);
        (f[0] == "SNP" ? snp : indel)++;
        // The weight is the last column, and -2 is the weight of 2 with the sign that marks a
        // held-out row.
        heldOut += f.back() == "-2";
        // The key is the column before the weight. Its remainder modulo 256 is the label: 256001 %
        // 256 = 1. The cast is needed because doubles have no remainder operator.
        positive += (long long)std::stod(f[f.size() - 2]) % 256 == 1;
    }
    // Not an equality, because a deletion over a window border gives more than one row.
    EXPECT_GE(snp + indel, calls.size());
    EXPECT_GT(indel, 0u);
    EXPECT_GT(heldOut, 0u);
    EXPECT_GT(positive, truth.size() / 2);
    // A REF of at most 41 bases can cross one border at most, so each true call gives no more than
    // two rows.
    EXPECT_LE(positive, 2 * truth.size());
}

TEST(VariantModelRegistry, KindsByName)
{
    auto& registry = variantModelRegistry();
    // Asserted first because the square brackets below would add an empty entry for a name that is
    // not registered, and then call through it.
    ASSERT_EQ(registry.count("_TNModelTest"), 1u);
    ModelInputs inputs;
    // The registry entry creates a new object that the caller owns. The cast then checks that the
    // name led to the right class.
    std::unique_ptr<VariantModel> m(registry["_TNModelTest"]->create(&inputs));
    EXPECT_NE(dynamic_cast<TestTNModel*>(m.get()), nullptr);
}

} // namespace
