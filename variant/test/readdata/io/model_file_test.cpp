#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "readdata/io/ModelFile.h"
#include "support/ModelKeys.h"
#include "support/RunCommand.h"

namespace {

const std::string kJson = R"({"algo_name":"Caller","model_ID":"m1","weights":[1.5,2,3]})";

class ModelFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeModelKeyPair(dir_.file("keys.pem"));
        useModelKeyPair(dir_.file("keys.pem"));
    }
    void write(const std::string& name, const std::string& bytes) { std::ofstream(dir_.file(name)) << bytes; }
    // The envelope bytes of a file saved without a header.
    std::vector<uint8_t> envelopeOf(const std::string& name)
    {
        std::vector<uint8_t> out;
        out.resize((size_t)base64Decode(readFile(dir_.file(name)), out));
        return out;
    }
    // Loads name, returning the stderr text; ok tells the result.
    std::string load(const std::string& path, bool& ok, std::string& header, std::string& json)
    {
        testing::internal::CaptureStderr();
        ok = loadModelFile(path, header, json);
        return testing::internal::GetCapturedStderr();
    }
    ScratchDir dir_;
};

TEST_F(ModelFileTest, RoundTripWithAndWithoutHeader)
{
    ASSERT_TRUE(saveModelFile(dir_.file("plain"), "", kJson));
    ASSERT_TRUE(saveModelFile(dir_.file("dated"), "##created 2026-01-01", kJson));
    std::string plain = readFile(dir_.file("plain"));
    EXPECT_NE(plain[0], '#');
    for (const std::string& line : splitLines(plain))
        EXPECT_LE(line.size(), 64u);
    EXPECT_EQ(readFile(dir_.file("dated")).rfind("##created 2026-01-01\n", 0), 0u);

    for (const char* name : {"plain", "dated"}) {
        std::string header, json = "old";
        bool ok;
        EXPECT_EQ(load(dir_.file(name), ok, header, json), "");
        EXPECT_TRUE(ok);
        EXPECT_EQ(json, kJson);
        EXPECT_EQ(header, name == std::string("plain") ? "" : "##created 2026-01-01\n");
    }
}

TEST_F(ModelFileTest, LargePayloadsLoadWhole)
{
    // Opened and inflated piece by piece: a payload over many pieces that
    // packs far better than the first guess of its size, and one that hardly packs.
    std::string repetitive = "{\"w\":[";
    while (repetitive.size() < (3u << 20))
        repetitive += "0.5,";
    repetitive += "1]}";
    std::string noisy = "{\"w\":[";
    unsigned x = 7;
    while (noisy.size() < (1u << 20)) {
        x = x * 1103515245u + 12345u;
        noisy += std::to_string(x) + ",";
    }
    noisy += "1]}";
    for (const std::string* text : {&repetitive, &noisy}) {
        ASSERT_TRUE(saveModelFile(dir_.file("big"), "##big", *text));
        std::string header, json;
        bool ok;
        EXPECT_EQ(load(dir_.file("big"), ok, header, json), "");
        EXPECT_TRUE(ok);
        EXPECT_EQ(json, *text);
        EXPECT_EQ(header, "##big\n");
    }
}

TEST_F(ModelFileTest, SavesDifferTwiceYetLoadTheSame)
{
    ASSERT_TRUE(saveModelFile(dir_.file("a"), "", kJson));
    ASSERT_TRUE(saveModelFile(dir_.file("b"), "", kJson));
    EXPECT_NE(readFile(dir_.file("a")), readFile(dir_.file("b")));
    std::string header, json;
    bool ok;
    load(dir_.file("b"), ok, header, json);
    EXPECT_TRUE(ok);
    EXPECT_EQ(json, kJson);
}

TEST_F(ModelFileTest, HeaderLinesAreAppendedAndRawEnvelopeLoads)
{
    ASSERT_TRUE(saveModelFile(dir_.file("m"), "", kJson));
    std::vector<uint8_t> env = envelopeOf("m");
    write("two", "#one\n##two\n" + readFile(dir_.file("m")));
    write("raw", "#raw\n" + std::string(env.begin(), env.end()));
    for (const char* name : {"two", "raw"}) {
        std::string header = "kept\n", json;
        bool ok;
        EXPECT_EQ(load(dir_.file(name), ok, header, json), "") << name;
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(json, kJson) << name;
        EXPECT_EQ(header, name == std::string("two") ? "kept\n#one\n##two\n" : "kept\n#raw\n");
    }
}

TEST_F(ModelFileTest, ArchiveMemberLoadsByArchiveSlashMember)
{
    ASSERT_TRUE(saveModelFile(dir_.file("germline.model"), "##m", kJson));
    write("other.txt", "not a model\n");
    CommandResult r = runCommand({"/usr/bin/ar", "rc", dir_.file("bundle.a"), dir_.file("other.txt"),
                                  dir_.file("germline.model")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header, json;
    bool ok;
    EXPECT_EQ(load(dir_.file("bundle.a/germline.model"), ok, header, json), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(json, kJson);
    EXPECT_EQ(header, "##m\n");
    EXPECT_EQ(load(dir_.file("bundle.a/absent.model"), ok, header, json),
              "Failed to load model file " + dir_.file("bundle.a/absent.model") + ": No such file or directory\n");
    EXPECT_FALSE(ok);
}

TEST_F(ModelFileTest, CorruptFilesFailWithOneMessage)
{
    ASSERT_TRUE(saveModelFile(dir_.file("m"), "", kJson));
    std::vector<uint8_t> env = envelopeOf("m");
    auto withLength = [&](uint32_t l) {
        std::vector<uint8_t> e = env;
        for (int i = 0; i < 4; ++i)
            e[(size_t)i] = (uint8_t)(l >> (8 * i));
        return base64Encode(e.data(), (int32_t)e.size(), false);
    };
    std::vector<uint8_t> truncated(env.begin(), env.end() - 16);
    std::vector<uint8_t> flipped = env;
    flipped.back() ^= 0x5a;
    const std::string decodeFailure = "Failed to decode model data\n";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"three bytes", base64Encode("\x01\x02\x03", 3, false)},
        {"negative length", withLength(0xffffffffu)},
        {"length beyond the envelope", withLength((uint32_t)env.size())},
        {"length not the key size", withLength(128)},
        {"zero length", withLength(0)},
        {"truncated ciphertext", base64Encode(truncated.data(), (int32_t)truncated.size(), false)},
        {"corrupt last block", base64Encode(flipped.data(), (int32_t)flipped.size(), false)},
        {"header only", "##no body\n"},
    };
    for (const Case& c : cases) {
        write("bad", c.body);
        std::string header, json = "untouched";
        bool ok = true;
        EXPECT_EQ(load(dir_.file("bad"), ok, header, json), decodeFailure) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(json, "untouched") << c.name;
    }
}

TEST_F(ModelFileTest, AnotherKeyPairCannotOpenAndMissingFilesAreNamed)
{
    ASSERT_TRUE(saveModelFile(dir_.file("m"), "", kJson));
    writeModelKeyPair(dir_.file("other.pem"));
    useModelKeyPair(dir_.file("other.pem"));
    std::string header, json;
    bool ok;
    EXPECT_EQ(load(dir_.file("m"), ok, header, json), "Failed to decode model data\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(load(dir_.file("missing"), ok, header, json),
              "Failed to load model file " + dir_.file("missing") + ": No such file or directory\n");
    // Only regular files are read: a directory or a device is named as such,
    // never sized by seeking.
    mkdir(dir_.file("folder").c_str(), 0755);
    EXPECT_EQ(load(dir_.file("folder"), ok, header, json),
              "Failed to load model file " + dir_.file("folder") + ": is a directory\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(load("/dev/zero", ok, header, json), "Failed to load model file /dev/zero: not a regular file\n");
    EXPECT_FALSE(ok);

    useModelKeyPair(dir_.file("no-such-keys.pem"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveModelFile(dir_.file("n"), "", kJson));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read model key file " + dir_.file("no-such-keys.pem") +
                                                          ": No such file or directory\nFailed to encode model data\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveModelFile(dir_.file("no-dir/m"), "", kJson));
    testing::internal::GetCapturedStderr();
}

TEST(ModelZlib, RoundTripAndTruncatedStream)
{
    std::vector<uint8_t> in;
    for (int i = 0; i < 100000; ++i)
        in.push_back((uint8_t)(i * 7 % 251));
    std::vector<uint8_t> packed, back;
    ASSERT_TRUE(zlibCompress(in, packed));
    EXPECT_EQ(packed[0], 0x78);   // the zlib wrapper, not raw deflate or gzip
    ASSERT_TRUE(zlibInflate(packed, back));
    EXPECT_EQ(back, in);
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + (long)packed.size() / 2);
    EXPECT_FALSE(zlibInflate(cut, back));
    EXPECT_FALSE(zlibInflate({}, back));
    ASSERT_TRUE(zlibCompress({}, packed));
    ASSERT_TRUE(zlibInflate(packed, back));
    EXPECT_TRUE(back.empty());
}

} // namespace
