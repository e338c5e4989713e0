// The germline model file: the apply loader's checks and messages, the
// stencil loader and the converter that packages LightGBM texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelFile.h"
#include "base/Exception.h"
#include "readdata/io/ModelFile.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"

namespace {

// The key pair is installed once before the first test, so the model files a test writes and reads
// back go through the same keys. The scratch directory dir is a plain member, so a new one is made
// for each test.
class DNAModelFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        keys_ = new ScratchDir();
        writeModelKeyPair(keys_->file("keys.pem"));
        useModelKeyPair(keys_->file("keys.pem"));
    }
    static void TearDownTestSuite() { delete keys_; }
    // ApplyLoaderFillsTheModel expects debugLevel 0, which holds only while dbgloc is unset.
    // Clearing it on both sides covers a value inherited from the shell and one left behind when a
    // fatal assertion ends DebugRegions early.
    void SetUp() override { unsetenv("dbgloc"); }
    void TearDown() override { unsetenv("dbgloc"); }

    // Packages json without looking at it, so broken text can be stored as well. With the default
    // name, a second call in the same test overwrites the file, and a path kept from an earlier
    // call then leads to the new contents.
    std::string model(const std::string& json, const std::string& name = "m.model")
    {
        const std::string path = dir.file(name);
        // A fatal ASSERT cannot be used here because it returns without a value, which needs a
        // void function.
        EXPECT_TRUE(saveModelFile(path, germlineModelHeaderLine(), json));
        return path;
    }
    // The message of loadApplyModel, "" when it loads.
    std::string applyError(const std::string& path, const VCFHeader& header)
    {
        DNAModelApply::Model m;
        try {
            loadApplyModel(m, path, header, "DNAModelApply");
        } catch (const std::exception& e) {
            // Some of the expected messages are JSON type errors, so the catch takes
            // std::exception and not just RuntimeError.
            return e.what();
        }
        return "";
    }

    static ScratchDir* keys_;
    ScratchDir dir;
};

ScratchDir* DNAModelFile::keys_ = nullptr;

// Ends with a comma because it is spliced between two other members. The text after it must supply
// at least one more member, or the JSON is malformed.
const std::string kIdentity = R"("algo_name":"lgbm","algo_param":{"x":1},)";

// A null id leaves the meta line out altogether, which is the header of a caller that recorded no
// model.
VCFHeader headerWithId(const char* id)
{
    VCFHeader h;
    h.samples = {"S"};
    if (id)
        h.setMeta("MirovaneModelID", id);
    return h;
}

TEST_F(DNAModelFile, ApplyLoaderMessages)
{
    const VCFHeader none = headerWithId(nullptr);
    const std::string missing = dir.file("absent.model");
    EXPECT_EQ(applyError(missing, none), "DNAModelApply: Failed to load model file " + missing);
    const std::string corrupt = model("{not json");
    // Comparing rfind(text, 0) with 0 is a prefix test. The rest of the message comes from the
    // parser and is left open.
    EXPECT_EQ(applyError(corrupt, none).rfind("DNAModelApply: The model file " + corrupt + " is corrupted, ", 0), 0u);
    // One model text, SNP or INDEL, is enough to load, while neither of them, or no algo_param,
    // counts as missing parameters. Version 20220301 is accepted and 20220302 refused. 20220302.9
    // is reported as 20220302, so the fraction is cut off before the message is built.
    const struct {
        std::string json;
        const char* message; // a substring; nullptr: loads
    } cases[] = {
        {R"({"model_ID":"",)" + kIdentity + R"("INDEL_model":""})", nullptr},
        {R"({"model_ID":"",)" + kIdentity + R"("model_version":20220301,"SNP_model":""})", nullptr},
        {R"({"model_ID":"",)" + kIdentity + R"("model_version":20220302,"SNP_model":""})",
         " version 20220302 is not supported"},
        {R"({"model_ID":"",)" + kIdentity + R"("model_version":20220302.9,"SNP_model":""})",
         " version 20220302 is not supported"},
        {R"({"model_ID":"",)" + kIdentity + R"("model_version":"new","SNP_model":""})",
         "type must be number, but is string"},
        {R"({"model_ID":"",)" + kIdentity + R"("model_params":{"mirror":2},"SNP_model":""})",
         "type must be string, but is number"},
        {R"({"model_ID":"",)" + kIdentity + R"("model_params":["a"],"SNP_model":""})",
         "cannot use key() for non-object iterators"},
        {R"({"model_ID":"",)" + kIdentity + R"("SNP_features":["QUAL","Bogus"],"SNP_model":""})",
         "DNAModel: model file does not match the software version."},
        {R"({"model_ID":"",)" + kIdentity + R"("SNP_features":"QUAL","SNP_model":""})",
         "type must be array, but is string"},
        {R"({"model_ID":"",)" + kIdentity + R"("SNP_model":7})", "type must be string, but is number"},
        {R"({"model_ID":"",)" + kIdentity + R"("other":""})", " is invalid, some required parameters are missing"},
        {R"({"model_ID":"","algo_name":"x","SNP_model":""})", " is invalid, some required parameters are missing"},
        {R"(["model_ID","algo_name","algo_param","SNP_model"])",
         " is invalid, some required parameters are missing"},
        {R"({"model_ID":"abc",)" + kIdentity + R"("SNP_model":""})",
         "DNAModelApply: The Quenlith output VCF does not contain a model ID. Please include the model file when "
         "running Quenlith."},
    };
    for (const auto& c : cases) {
        const std::string error = applyError(model(c.json), none);
        // The branch keeps the null message away from find, which must not be given a null
        // pointer.
        if (!c.message)
            EXPECT_EQ(error, "") << c.json;
        else
            EXPECT_NE(error.find(c.message), std::string::npos) << c.json << "\n" << error;
    }
    const std::string withId = model(R"({"model_ID":"abc",)" + kIdentity + R"("SNP_model":""})");
    EXPECT_EQ(applyError(withId, headerWithId("abc")), "");
    // The two IDs have the same length and differ in the last letter only, so a comparison of
    // lengths or prefixes would not pass.
    EXPECT_EQ(applyError(withId, headerWithId("abd")),
              "DNAModelApply: The Model ID does not match. Please check your VCF input.");
}

TEST_F(DNAModelFile, ApplyLoaderFillsTheModel)
{
    VCFHeader h = headerWithId(nullptr);
    h.addInfo("DB", "0", "Flag", "\"dbSNP\"");
    DNAModelApply::Model m;
    // Before 20220112 an INDEL list with RPA_0 mirrors repeat indels only.
    loadApplyModel(m,
                   model(R"({"model_ID":"",)" + kIdentity +
                         R"("model_version":20211201,"model_params":{"mirror":"2","k":"v"},"SNP_model":"s",)"
                         R"("INDEL_features":["QUAL","RPA_0"],"INDEL_model":"i"})"),
                   h, "X");
    EXPECT_EQ(m.version, 20211201u);
    // The file says "2", but the rule for old versions lowers it to "1", and both the parameter
    // map and data.mirror must show the lowered value. The unrelated key k passes through
    // unchanged.
    EXPECT_EQ(m.params.at("mirror"), "1");
    EXPECT_EQ(m.params.at("k"), "v");
    EXPECT_EQ(m.data.mirror, 1);
    EXPECT_EQ(m.snpModel, "s");
    EXPECT_EQ(m.indelModel, "i");
    EXPECT_EQ(m.dbDefined, 1);
    EXPECT_EQ(m.gvcfInput, 0);
    EXPECT_EQ(m.data.snpFeatures.size(), 71u); // the defaults and the SNP extras
    ASSERT_EQ(m.data.indelFeatures.size(), 2u);
    EXPECT_EQ(m.debugLevel, 0);

    // Without a version: 0, no mirroring; gVCF input needs both marks.
    h.addLine("ALT", "NON_REF", "Description", "\"any\"", nullptr);
    DNAModelApply::Model g;
    loadApplyModel(g, model(R"({"model_ID":"",)" + kIdentity + R"("SNP_model":""})"), h, "X");
    EXPECT_EQ(g.version, 0u);
    EXPECT_EQ(g.data.mirror, 0);
    // The header has the NON_REF allele at this point but no GVCFBlock line, so it does not count
    // as gVCF yet.
    EXPECT_EQ(g.gvcfInput, 0);
    h.setMeta("GVCFBlock0-1", "minGQ=0(inclusive),maxGQ=1(exclusive)");
    // Loads into the same g again, so gvcfInput has to be worked out anew from the changed header.
    loadApplyModel(g, model(R"({"model_ID":"",)" + kIdentity + R"("SNP_model":""})"), h, "X");
    EXPECT_EQ(g.gvcfInput, 1);
}

TEST_F(DNAModelFile, DebugRegions)
{
    const std::string path = model(R"({"model_ID":"",)" + kIdentity + R"("SNP_model":""})");
    const VCFHeader h = headerWithId(nullptr);
    // Four comma-separated entries with the level after '#'. The entry bad:0 is dropped without an
    // error, which leaves three regions and level 3.
    setenv("dbgloc", "chr1:100-200,bad:0,*,chr2#3", 1);
    DNAModelApply::Model m;
    loadApplyModel(m, path, h, "X");
    EXPECT_EQ(m.debugLevel, 3);
    ASSERT_EQ(m.debugRegions.size(), 3u);
    EXPECT_STREQ(m.debugRegions[0].contig, "chr1");
    // Regions are given 1-based with both ends included and stored 0-based with the end excluded:
    // 100-200 becomes 99 to 200, which is 101 bases.
    EXPECT_EQ(m.debugRegions[0].start, 99u);
    EXPECT_EQ(m.debugRegions[0].end, 200u);
    EXPECT_STREQ(m.debugRegions[1].contig, "*");
    EXPECT_STREQ(m.debugRegions[2].contig, "chr2");
    setenv("dbgloc", "", 1);
    // The same model is loaded again, so the three regions of the first load must be cleared, not
    // added to, and the level falls from 3 to 1.
    loadApplyModel(m, path, h, "X");
    EXPECT_EQ(m.debugLevel, 1);
    EXPECT_TRUE(m.debugRegions.empty());
}

TEST_F(DNAModelFile, StencilLoader)
{
    GermlineStencil s;
    // These starting values show the merge. The file overrides mirror and the SNP list, while keep
    // and the INDEL list survive because the file does not mention them. They must also survive
    // the failed load that comes first.
    s.params = {{"mirror", "2"}, {"keep", "1"}};
    s.snpFeatures = {"QUAL"};
    s.indelFeatures = {"DP"};
    const std::string corrupt = model("[1,");
    try {
        loadStencil(corrupt, "DNAModelTrain", s);
        // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("DNAModelTrain: The model file " + corrupt + " is corrupted: ", 0), 0u);
    }
    const std::string path =
        model(R"({"model_ID":"id7",)" + kIdentity +
              R"("model_version":20220301,"model_params":{"mirror":"1"},"SNP_features":["MQ","DP"]})");
    EXPECT_EQ(loadStencil(path, "DNAModelTrain", s), "id7");
    EXPECT_EQ(s.version, 20220301u);
    EXPECT_EQ(s.params.at("mirror"), "1");
    EXPECT_EQ(s.params.at("keep"), "1");
    EXPECT_EQ(s.snpFeatures, (std::vector<std::string>{"MQ", "DP"}));
    EXPECT_EQ(s.indelFeatures, (std::vector<std::string>{"DP"}));
    // The document holds the merged state and not the file's own text: INDEL_features and keep
    // appear although the file has neither. Keys come out sorted, which makes the exact comparison
    // possible.
    EXPECT_EQ(s.doc.dump(), R"({"INDEL_features":["DP"],"SNP_features":["MQ","DP"],"algo_name":"lgbm",)"
                            R"("algo_param":{"x":1},"model_ID":"id7","model_params":{"keep":"1","mirror":"1"},)"
                            R"("model_version":20220301})");
    GermlineStencil t;
    try {
        loadStencil(model(R"({"model_ID":"",)" + kIdentity + R"("model_version":20220302})"), "T", t);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(" version 20220302 is not supported"), std::string::npos);
    }
}

TEST_F(DNAModelFile, ConverterPackagesModelTexts)
{
    // The temporary stream is destroyed at the end of the statement, so the text is flushed before
    // the converter opens the file.
    std::ofstream(dir.file("snp.txt")) << "tree\nsnp model text\n";
    const std::string out = dir.file("out.model");
    // This path is not created. The parameters are handed over already parsed, and the path shows
    // up only in the error message for missing parameters.
    const std::string params = dir.file("params.json");
    convertParamFile(JsonObject::parse(R"({"model_ID":"m1","algo_name":"lgbm","algo_param":{},)"
                                       R"("SNP_model":")" +
                                       dir.file("snp.txt") + R"(","INDEL_features":["RU"],"zzz":1})"),
                     params, out, "DNAModelTrain");
    std::string header, json;
    ASSERT_TRUE(loadModelFile(out, header, json));
    EXPECT_EQ(header.rfind("##Created on ", 0), 0u);
    EXPECT_NE(header.find(" by Mirovane Inc\n"), std::string::npos);
    // SNP_model went in as a path and comes out as the contents of that file, final newline
    // included. The unknown key zzz is dropped, and a version is filled in because none was given.
    EXPECT_EQ(json, R"({"INDEL_features":["RU"],"SNP_model":"tree\nsnp model text\n","algo_name":"lgbm",)"
                    R"("algo_param":{},"model_ID":"m1","model_version":20220301})");
    convertParamFile(JsonObject::parse(R"({"model_ID":"m1","algo_name":"a","algo_param":1,"model_version":20211201})"),
                     params, out, "DNAModelTrain");
    ASSERT_TRUE(loadModelFile(out, header, json));
    EXPECT_NE(json.find(R"("model_version":20211201)"), std::string::npos);

    // The last case names a directory, which Linux lets a program open for reading although no
    // bytes can be read from it. It must fail like the absent file.
    const struct {
        std::string json;
        std::string message;
    } failures[] = {
        {R"({"model_ID":"m1","algo_name":"a"})",
         "DNAModelTrain: The model file " + params + " is invalid, some required parameters are missing"},
        {R"({"model_ID":"m1","algo_name":"a","algo_param":1,"INDEL_model":")" + dir.file("none.txt") + "\"}",
         "DNAModelTrain: Failed to load model file " + dir.file("none.txt")},
        {R"({"model_ID":"m1","algo_name":"a","algo_param":1,"INDEL_model":")" + dir.path() + "\"}",
         "DNAModelTrain: Failed to load model file " + dir.path()},
    };
    for (const auto& f : failures) {
        try {
            convertParamFile(JsonObject::parse(f.json), params, dir.file("x.model"), "DNAModelTrain");
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << f.json;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), f.message);
        }
    }
    try {
        // The parameters are complete and name no model text, so the missing parent directory is
        // the one thing that can fail here.
        convertParamFile(JsonObject::parse(R"({"model_ID":"m1","algo_name":"a","algo_param":1})"), params,
                         dir.file("missing/dir/x.model"), "DNAModelTrain");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "DNAModelTrain: Failed to save the model to file.");
    }
}

} // namespace
