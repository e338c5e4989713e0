#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "readdata/io/ModelFile.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"

namespace {

// A stage that only loads a bundle and shows what its option parsing would see.
class ModelStage : public Algo {
public:
    ModelStage(const AlgoContext& ctx, std::vector<std::string> args, bool accept = true)
        : Algo(ctx, args.at(0)), given_(std::move(args)), accept_(accept)
    {
        for (std::string& a : given_)
            pointers_.push_back(a.data());
        int argc = (int)pointers_.size();
        char** argv = pointers_.data();
        loadModel(argc, argv);
        for (int i = 0; i < argc; ++i)
            seen.push_back(argv[i]);
        terminated = argv[argc] == nullptr;
    }
    void merge(const Shard&, Result*) override {}
    Engine* createEngine(const AlgoContext&) override { return nullptr; }
    bool applyModel(const std::string& json) override
    {
        applied = json;
        return accept_;
    }
    const std::string& modelId() const { return modelId_; }
    const std::string& modelPath() const { return modelPath_; }

    std::vector<std::string> seen;
    std::string applied;
    bool terminated = true;

private:
    std::vector<std::string> given_;
    std::vector<char*> pointers_;
    bool accept_;
};

class ModelArgumentTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeModelKeyPair(dir_.file("keys.pem"));
        useModelKeyPair(dir_.file("keys.pem"));
    }
    std::string bundle(const std::string& name, const std::string& json)
    {
        std::string path = dir_.file(name);
        EXPECT_TRUE(saveModelFile(path, "##test", json));
        return path;
    }
    std::string failure(const std::vector<std::string>& args, bool accept = true)
    {
        try {
            ModelStage stage(ctx_, args, accept);
        } catch (const InvalidArgument& e) {
            return e.what();
        }
        return "no error";
    }
    AlgoContext ctx_;
    ScratchDir dir_;
};

TEST_F(ModelArgumentTest, BundleOptionsReplaceTheModelArgument)
{
    std::string plain = bundle("plain", R"({"algo_name":"Caller","model_ID":"v2","algo_param":"--c 1 --d"})");
    std::string tabbed = bundle("tabbed", "{\"AlgoName\":\"Caller\",\"StencilID\":\"old\","
                                          "\"AlgoParams\":\"\\t--c\\ta b\\t\\t--d\"}");
    std::string bare = bundle("bare", R"({"weights":[1,2]})");
    std::string empty = bundle("empty", R"({"algo_name":"Caller","algo_param":""})");
    std::string trailing = bundle("trailing", R"({"algo_param":"--c 1 "})");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expected;
        const char* id;
    } cases[] = {
        {"separate", {"Caller", "--a", "--model", plain, "--b", "out.vcf"},
         {"Caller", "--a", "--c", "1", "--d", "--b", "out.vcf"}, "v2"},
        {"joined", {"Caller", "--a", "--model=" + plain, "out.vcf"},
         {"Caller", "--a", "--c", "1", "--d", "out.vcf"}, "v2"},
        {"tab separated, older keys", {"Caller", "--model", tabbed, "out.vcf"},
         {"Caller", "--c", "a b", "", "--d", "out.vcf"}, "old"},
        {"no options, no stage name", {"Other", "--model", bare, "out.vcf"}, {"Other", "out.vcf"}, ""},
        {"an empty text is no option", {"Caller", "--model", empty, "out.vcf"}, {"Caller", "out.vcf"}, ""},
        {"no empty tail", {"Caller", "--model", trailing, "out.vcf"}, {"Caller", "--c", "1", "out.vcf"}, ""},
        {"only the first is used", {"Caller", "--model", plain, "--model", bare},
         {"Caller", "--c", "1", "--d", "--model", bare}, "v2"},
    };
    for (const Case& c : cases) {
        ModelStage stage(ctx_, c.args);
        EXPECT_EQ(stage.seen, c.expected) << c.name;
        EXPECT_TRUE(stage.terminated) << c.name;
        EXPECT_EQ(stage.modelId(), c.id) << c.name;
        EXPECT_FALSE(stage.applied.empty()) << c.name;
    }
    ModelStage untouched(ctx_, {"Caller", "--a", "out.vcf"});
    EXPECT_EQ(untouched.seen, (std::vector<std::string>{"Caller", "--a", "out.vcf"}));
    EXPECT_EQ(untouched.modelPath(), "");
    EXPECT_EQ(untouched.applied, "");
}

TEST_F(ModelArgumentTest, BadBundlesAreInvalidArguments)
{
    std::string other = bundle("other", R"({"algo_name":"Genotyper"})");
    std::string numericName = bundle("numeric-name", R"({"algo_name":7})");
    std::string numericId = bundle("numeric-id", R"({"model_ID":3})");
    std::string listParams = bundle("list-params", R"({"algo_param":["--a"]})");
    std::string notJson = bundle("not-json", "{\"algo_name\":");
    std::string fine = bundle("fine", R"({"algo_name":"Caller"})");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool accept = true;
    } cases[] = {
        {{"Caller", "out", "--model"}, "Caller: Missing model file name"},
        {{"Caller", "--model", dir_.file("absent")}, "Caller: Failed to load from model file " + dir_.file("absent")},
        {{"Caller", "--model", other}, "Caller: Incompatible model file " + other},
        {{"Caller", "--model", numericName}, "Caller: Incompatible model file " + numericName},
        {{"Caller", "--model", numericId},
         "Caller: Error loading model file " + numericId + ": type must be string, but is number"},
        {{"Caller", "--model", listParams},
         "Caller: Error loading model file " + listParams + ": type must be string, but is array"},
        {{"Caller", "--model", fine}, "Caller: Error loading model file " + fine, false},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.args, c.accept), c.message);
    EXPECT_EQ(failure({"Caller", "--model", notJson})
                  .rfind("Caller: Error loading model file " + notJson + ": [json.exception.parse_error", 0),
              0u);
    testing::internal::GetCapturedStderr();
}

// Every build tree copies the one key pair of the sources beside its program:
// a bundle that this build's driver seals by default opens with that file
// copied anywhere, as another build tree holds it; MIROVANE_MODEL_KEY still
// overrides the default.
TEST(ModelKeyDefault, SealedByOneBuildOpensInAnother)
{
    ScratchDir dir;
    const char* set = getenv(kModelKeyVariable);
    const std::string saved = set ? set : "";
    unsetenv(kModelKeyVariable);
    const std::string bundle = dir.file("m.bundle"), param = dir.file("param.json");
    std::ofstream(param) << R"({"algo_name":"QuenlithHP","model_ID":"one-build"})" << "\n";
    const CommandResult r = runCommand({DRIVER_PATH, "--algo", "QuenlithHP", "--model_param", param, bundle});
    const std::string shipped = VARIANT_TEST_SOURCE_DIR + "/../keys/model_key.pem";
    const std::string other = dir.file("other_tree_model_key.pem");
    std::ofstream(other) << readFile(shipped);
    useModelKeyPair(other);
    std::string header, json;
    const bool opened = loadModelFile(bundle, header, json);
    writeModelKeyPair(dir.file("fresh.pem"));
    useModelKeyPair(dir.file("fresh.pem"));
    testing::internal::CaptureStderr();
    std::string again;
    const bool openedWithFresh = loadModelFile(bundle, header, again);
    const std::string message = testing::internal::GetCapturedStderr();
    if (set)
        setenv(kModelKeyVariable, saved.c_str(), 1);
    else
        unsetenv(kModelKeyVariable);

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(buildDir() + "/model_key.pem"), readFile(shipped));
    EXPECT_TRUE(opened);
    EXPECT_NE(json.find("\"model_ID\":\"one-build\""), std::string::npos) << json;
    EXPECT_FALSE(openedWithFresh);
    EXPECT_NE(message.find("Failed to decode model data"), std::string::npos) << message;
}

} // namespace
