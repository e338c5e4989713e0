// The driver reads its BAM, the BAM's index and an interval file over http
// and https from a loopback server and writes what it writes from local files;
// the same for a CRAM and its CRAI, and a server error while reading fails the
// run with the URL named and no output left; a server that trickles its
// answer fails the run within one time-out, while one that is slow but steady
// is read to the end.
#include "support/NetTestServer.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace {

const char* kSamtools = "/usr/bin/samtools";

std::string view(const std::string& bam)
{
    return mustRun({kSamtools, "view", "--no-PG", bam});
}

} // namespace

TEST(RemoteInput, BamIndexAndIntervalsOverHttpAndHttps)
{
    SimulatedReads sim(3000, 11);
    std::ofstream(sim.dir.file("t.bed")) << "chrA\t1000\t20000\nchrB\t5000\t9000\n";
    ScratchDir out, certs;
    TestCA ca(certs.path());
    ca.issue("loopback", "IP:127.0.0.1");
    ScopedEnv bundle("MIROVANE_CA_BUNDLE", ca.caPem().c_str());
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    NetTestServer plain({"http", "--root", sim.dir.path(), "--log", out.file("log")});
    NetTestServer secure({"http", "--root", sim.dir.path(), "--tls", ca.cert("loopback"), ca.key("loopback")});

    auto run = [&](const std::string& base, const std::string& name) {
        std::string result = out.file(name + ".bam");
        CommandResult r = runCommand({DRIVER_PATH, "-r", sim.ref, "-i", base + "sim.bam", "--interval",
                                      base + "t.bed", "--algo", "ReadWriter", result});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        return view(result);
    };
    std::string local = run(sim.dir.path() + "/", "local");
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(run("http://" + plain.hostPort() + "/", "http"), local);
    EXPECT_EQ(run("https://" + secure.hostPort() + "/", "https"), local);
    // The index came over the network too.
    EXPECT_NE(readFile(out.file("log")).find("\"path\": \"/sim.bam.bai\""), std::string::npos);

    // An unknown authority is refused with the library's reason.
    ScopedEnv noBundle("MIROVANE_CA_BUNDLE", nullptr);
    CommandResult r = runCommand({DRIVER_PATH, "-r", sim.ref, "-i", "https://" + secure.hostPort() + "/sim.bam",
                                  "--algo", "ReadWriter", out.file("refused.bam")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
}

TEST(RemoteInput, CramOverHttpAndAServerErrorWhileReading)
{
    SimulatedReads sim(6000, 31);
    // Uncompressed blocks: several of the reader's 1 MiB windows.
    const std::string cram = sim.dir.file("r.cram");
    mustRun({kSamtools, "view", "-C", "-T", sim.ref, "--output-fmt-option", "level=0", "--output-fmt-option",
             "seqs_per_slice=500", "-o", cram, sim.bam});
    mustRun({kSamtools, "index", cram});
    ScratchDir out, failed;
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    NetTestServer server({"http", "--root", sim.dir.path()});

    auto run = [&](const std::string& input, const std::string& result) {
        return runCommand({DRIVER_PATH, "-r", sim.ref, "-i", input, "-t", "4", "--traverse_param", "20000/500",
                           "--algo", "ReadWriter", result});
    };
    CommandResult local = run(cram, out.file("local.bam"));
    ASSERT_EQ(local.status, 0) << local.err;
    CommandResult remote = run("http://" + server.hostPort() + "/r.cram", out.file("http.bam"));
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(view(out.file("http.bam")), view(out.file("local.bam")));

    // Ranges from the second window on answer 500.
    const std::string path = server.hostPort() + "/failfrom/1048576/r.cram";
    CommandResult r = run("http://reader:hunter2@" + path, failed.file("f.bam"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Failed to read http://***@" + path + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_TRUE(listDir(failed.path()).empty());
}

TEST(RemoteInput, TricklingReferenceFailsInOneTimeOutSteadySlowOneIsRead)
{
    SimulatedReads sim(3000, 11);
    ScratchDir out;
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    // One-second windows; the floor is the default 1 KiB/s unless a case sets it.
    ScopedEnv timeout("MIROVANE_NET_TIMEOUT", "1");
    NetTestServer server({"http", "--root", sim.dir.path()});
    struct stat st {};
    ASSERT_EQ(stat(sim.ref.c_str(), &st), 0);
    const std::string wholeFile = std::to_string(st.st_size);

    auto run = [&](const std::string& ref, const std::string& result) {
        // Bounded: a driver without the floor would wait on the trickle for good.
        return runCommand({"/usr/bin/timeout", "60", DRIVER_PATH, "-r", ref, "-i", sim.bam, "--algo", "ReadWriter",
                           result});
    };
    CommandResult local = run(sim.ref, out.file("local.bam"));
    ASSERT_EQ(local.status, 0) << local.err;

    struct Case {
        const char* name;
        std::string path;    // after host:port, before "ref.fa"
        const char* query;
        const char* minRate; // null: the default
        bool ok;
    } cases[] = {
        // Five bytes a second from the status line on.
        {"trickle", "/trickle/0.2/0/", "?sig=s3cr3t", nullptr, false},
        // The whole file at once, then its last few hundred bytes at 100 a
        // second: longer than a window, above a floor of 20 a second.
        {"steady_slow", "/trickle/0.01/" + wholeFile + "/", "", "20", true},
    };
    for (const Case& c : cases) {
        ScopedEnv rate("MIROVANE_NET_MIN_RATE", c.minRate);
        const std::string url = server.hostPort() + c.path + "ref.fa";
        const std::string result = out.file(std::string(c.name) + ".bam");
        auto t0 = std::chrono::steady_clock::now();
        CommandResult r = run("http://reader:hunter2@" + url + c.query, result);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c.ok) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
            EXPECT_EQ(view(result), view(out.file("local.bam"))) << c.name;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        // Three tries of one window each.
        EXPECT_LT(s, 15) << c.name;
        EXPECT_NE(r.err.find("Error: Failed to open FASTA file http://***@" + url + "?***: Connection timed out"),
                  std::string::npos)
            << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(result).good()) << c.name;
    }
}

// A server whose answer ends before its Content-Length (a body cut short, or
// a length that promises more than it sends) fails the run with one line:
// the URL without its password, the bytes received and the bytes expected,
// never the request or the bytes that came.
TEST(RemoteInput, ABodyCutShortIsOneLineWithTheBytes)
{
    SimulatedReads sim(3000, 11);
    ScratchDir out;
    ScopedEnv proxy("http_proxy", nullptr), proxyUpper("HTTP_PROXY", nullptr);
    NetTestServer server({"http", "--root", sim.dir.path()});
    auto size = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return (long)st.st_size;
    };
    const std::string base = "http://reader:hunter2@" + server.hostPort() + "/cut/1000/";
    const std::string shown = "http://***@" + server.hostPort() + "/cut/1000/";
    const long ref = size(sim.ref), bai = size(sim.bam + ".bai");
    struct Case {
        std::vector<std::string> inputs;
        std::string line;
    } cases[] = {
        {{"-r", base + "ref.fa", "-i", sim.bam},
         "Error: Failed to open FASTA file " + shown + "ref.fa: response cut short: " + std::to_string(ref - 1000) +
             " of " + std::to_string(ref) + " bytes received\n"},
        // The index is read first; its body is shorter than the cut.
        {{"-r", sim.ref, "-i", base + "sim.bam"},
         "Error: Failed to read index file " + shown + "sim.bam.bai, corrupted/truncated file at offset 0: response "
         "cut short: " + std::to_string(std::max(bai - 1000, 0L)) + " of " + std::to_string(bai) + " bytes received\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "2"};
        argv.insert(argv.end(), c.inputs.begin(), c.inputs.end());
        argv.insert(argv.end(), {"--algo", "ReadWriter", out.file("o.bam")});
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        // The command line, then the one error line.
        ASSERT_TRUE(r.err.size() >= c.line.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.line.size()), c.line) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(out.file("o.bam")).good());
    }
}
