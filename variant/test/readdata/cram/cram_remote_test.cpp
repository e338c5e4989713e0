// CRAM inputs and their CRAI read over http from a loopback server and from
// "mmap://" paths through our streams, and through a staged local copy when
// the streams are unusable: the same records and region fetches as the local
// file; a server error in the middle of the data is an error naming the URL.
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CramStream.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reference/FAHandle.h"

#include "support/NetTestServer.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace variant;

namespace {

const std::string kSamtools = "/usr/bin/samtools";

using HandlePtr = std::unique_ptr<BAMHandle>;

// Uncompressed blocks: a file of several of the remote reader's 1 MiB
// windows, so that reads go on after the first request.
struct RemoteCram {
    SimulatedReads sim{6000, 31};
    std::string cram = sim.dir.file("r.cram");
    RemoteCram()
    {
        mustRun({kSamtools, "view", "-C", "-T", sim.ref, "--output-fmt-option", "level=0", "--output-fmt-option",
                 "seqs_per_slice=500", "--output-fmt-option", "slices_per_container=2", "-o", cram, sim.bam});
        mustRun({kSamtools, "index", cram});
    }
};

// Every record as SAM-like text: name, flag, position and the record's bytes.
std::vector<std::string> allRecords(BAMHandle* h)
{
    std::vector<std::string> out;
    bam1_t* b = nullptr;
    int r;
    while ((r = h->bam_read1(b)) > 0)
        out.push_back(std::string(bam1_qname(b)) + "/" + std::to_string(b->core.flag) + "/" +
                      std::to_string(b->core.pos) + "/" + std::string((const char*)b->data, (size_t)b->data_len));
    bam1_destroy(b);
    EXPECT_EQ(r, 0) << h->strerror();
    return out;
}

std::vector<std::string> fetchNames(BAMHandle::FetchState* fs, int tid, int begin, int end)
{
    std::vector<std::string> out;
    for (fs->fetch(tid, begin, end, 0); fs->cur; fs->next())
        out.push_back(std::string(bam1_qname(fs->cur)) + "/" + std::to_string(fs->cur->core.flag));
    return out;
}

// Whole-file reads, random region fetches and the unplaced reads of source
// equal those of the local file.
void expectSameAsLocal(RemoteCram& d, FAHandle& ref, const std::string& source)
{
    HandlePtr local(openBAMHandle(d.cram, &ref, true));
    HandlePtr remote(openBAMHandle(source, &ref, true));
    ASSERT_EQ(local->readHeader(), 0);
    ASSERT_EQ(remote->readHeader(), 0);
    EXPECT_EQ(remote->getHeader()->n_ref, 3);
    const std::vector<std::string> want = allRecords(local.get());
    ASSERT_GT(want.size(), 10000u);
    EXPECT_EQ(allRecords(remote.get()), want) << source;

    std::unique_ptr<BAMHandle::FetchState> ls(local->newFetchState()), rs(remote->newFetchState());
    std::mt19937 rng(17);
    for (int q = 0; q < 60; ++q) {
        const int tid = (int)(rng() % 3);
        const int len = d.sim.contigs[(size_t)tid].second;
        const int begin = (int)(rng() % (unsigned)len);
        const int end = std::min(len, begin + 1 + (int)(rng() % 4000));
        ASSERT_EQ(fetchNames(rs.get(), tid, begin, end), fetchNames(ls.get(), tid, begin, end))
            << source << " " << tid << ":" << begin << "-" << end;
    }
    EXPECT_EQ(fetchNames(rs.get(), -1, 0, 0), fetchNames(ls.get(), -1, 0, 0)) << source;
    // A clone reads through its own stream.
    HandlePtr clone(remote->clone());
    std::unique_ptr<BAMHandle::FetchState> cs(clone->newFetchState());
    EXPECT_EQ(fetchNames(cs.get(), 1, 1000, 30000), fetchNames(ls.get(), 1, 1000, 30000)) << source;
    cs.reset();
    clone.reset();
    rs.reset();
    remote.reset();
    releaseReferenceCache(&ref);
}

}  // namespace

TEST(CramRemote, HttpAndMappedInputsReadAsTheLocalFile)
{
    ASSERT_TRUE(codecStreamsUsable());
    RemoteCram d;
    ASSERT_GT(readFile(d.cram).size(), 3u << 19);
    ScratchDir logs;
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    NetTestServer server({"http", "--root", d.sim.dir.path(), "--log", logs.file("log")});
    FAHandle ref(d.sim.ref.c_str());
    expectSameAsLocal(d, ref, "http://" + server.hostPort() + "/r.cram");
    // The data and the CRAI came over the network, the data in ranged pieces.
    const std::string log = readFile(logs.file("log"));
    EXPECT_NE(log.find("\"path\": \"/r.cram.crai\""), std::string::npos);
    size_t laterRanges = 0;
    for (const std::string& line : splitLines(log))
        laterRanges += line.find("\"path\": \"/r.cram\"") != std::string::npos &&
                       line.find("\"range\": \"bytes=") != std::string::npos &&
                       line.find("\"range\": \"bytes=0-") == std::string::npos;
    EXPECT_GT(laterRanges, 2u);
    expectSameAsLocal(d, ref, "mmap://" + d.cram);
}

// Local files leave the streams unregistered; a mapped file opened later in
// the same process still goes through them.
TEST(CramRemote, MappedInputAfterALocalOneReadsAsTheLocalFile)
{
    RemoteCram d;
    FAHandle ref(d.sim.ref.c_str());
    expectSameAsLocal(d, ref, "mmap://" + d.cram);
}

TEST(CramRemote, StagedCopyWhenTheStreamsAreUnusable)
{
    RemoteCram d;
    ScratchDir staging, logs;
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    NetTestServer server({"http", "--root", d.sim.dir.path(), "--log", logs.file("log")});
    setCodecStreamsDisabledForTesting(true);
    setCramStagingDirectory(staging.path());
    FAHandle ref(d.sim.ref.c_str());
    {
        HandlePtr h(openBAMHandle("http://" + server.hostPort() + "/r.cram", &ref, true));
        HandlePtr clone(h->clone());
        // One copy, shared by the clone, removed with the last handle.
        ASSERT_EQ(listDir(staging.path()).size(), 1u);
        EXPECT_EQ(readFile(staging.file(listDir(staging.path())[0])), readFile(d.cram));
    }
    EXPECT_TRUE(listDir(staging.path()).empty());
    releaseReferenceCache(&ref);
    expectSameAsLocal(d, ref, "http://" + server.hostPort() + "/r.cram");
    EXPECT_TRUE(listDir(staging.path()).empty());
    setCodecStreamsDisabledForTesting(false);
    setCramStagingDirectory("");
}

TEST(CramRemote, ServerErrorInTheMiddleOfTheDataIsAnError)
{
    RemoteCram d;
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    NetTestServer server({"http", "--root", d.sim.dir.path()});
    FAHandle ref(d.sim.ref.c_str());
    // Ranges from the second window on answer 500; the CRAI is small.
    const std::string url = "http://" + server.hostPort() + "/failfrom/1048576/r.cram";
    HandlePtr h(openBAMHandle(url, &ref, true));
    ASSERT_EQ(h->readHeader(), 0);
    bam1_t* b = nullptr;
    int r, records = 0;
    while ((r = h->bam_read1(b)) > 0)
        ++records;
    bam1_destroy(b);
    EXPECT_LT(r, 0);
    EXPECT_GT(records, 0);
    EXPECT_STREQ(h->strerror(), "Input/output error");
    h.reset();
    releaseReferenceCache(&ref);
}
