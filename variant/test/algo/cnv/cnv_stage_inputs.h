// Small hand-made inputs for runs of the CNV stage: reads placed base by
// base on the random test reference, BED targets, and a driver call.
#pragma once

#include "support/DriverRunsOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

#include <fstream>
#include <string>
#include <vector>

namespace cnvtest {

// One mapped read of 50 bases: 0-based start, SAM flag, read group (none
// when empty).
struct PlacedRead {
    const char* contig;
    int start;
    int flag;
    const char* group;
    const char* cigar = "50M";
};

// A SAM header for the test reference with one read group per (id, sample).
inline std::string samHeader(const std::vector<std::pair<std::string, std::string>>& groups)
{
    std::string h = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:25000\n@SQ\tSN:chr2\tLN:13001\n"
                    "@SQ\tSN:chrM\tLN:700\n";
    for (const auto& [id, sample] : groups)
        h += "@RG\tID:" + id + (sample.empty() ? "" : "\tSM:" + sample) + "\n";
    return h;
}

// The reads as an indexed BAM (names r0, r1, ... in list order).
inline void writeReads(const std::string& header, const std::vector<PlacedRead>& reads, const std::string& path)
{
    std::string sam = header;
    int k = 0;
    for (const PlacedRead& r : reads)
        sam += "r" + std::to_string(k++) + "\t" + std::to_string(r.flag) + "\t" + r.contig + "\t" +
               std::to_string(r.start + 1) + "\t60\t" + r.cigar + "\t*\t0\t0\t" + std::string(50, 'A') + "\t" +
               std::string(50, 'I') + (*r.group ? std::string("\tRG:Z:") + r.group : "") + "\n";
    samToIndexedBam(sam, path);
}

inline std::string write(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    return path;
}

inline CommandResult driver(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {DRIVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

// The same, run in dir: a debug run writes processed.bed to its working
// directory.
inline CommandResult driverIn(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir, DRIVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The targeted normals of support/cnv_fixture.sh at the tests' size (a 2 Mb
// slice in two contigs, 120 targets, eight normals, a matched normal and a
// tumor of known segments at 80x), made once under the build tree and shared by every test process
// (read the files only).
struct CnvFixture {
    CnvFixture() : dir(buildDir() + "/test-fixtures/cnv-2000000-120-8-80-7")
    {
        chr20Fasta();
        mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/cnv_fixture.sh", dir, "2000000", "120", "8", "80", "7",
                 "2"});
    }
    // The "long" layout: 300 targets at 40x, segments of 10 to 80 targets.
    explicit CnvFixture(const std::string& layout)
        : dir(buildDir() + "/test-fixtures/cnv-2000000-300-8-40-7-" + layout)
    {
        chr20Fasta();
        mustRun({"/bin/sh", VARIANT_TEST_SOURCE_DIR + "/support/cnv_fixture.sh", dir, "2000000", "300", "8", "40", "7",
                 "2", layout});
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // -i n1.bam ... -i n8.bam
    std::vector<std::string> normals() const
    {
        std::vector<std::string> args;
        for (int k = 1; k <= 8; ++k)
            args.insert(args.end(), {"-i", file("n" + std::to_string(k) + ".bam")});
        return args;
    }
    std::string dir;
};

// The eight normals' panel as the calling tests make it, at 4 threads (the
// long layout's keeps every target), made once per build of the driver:
// the folder holding pon.h5 (SharedData.MakeCnvPanel* make it under ctest).
inline std::string sharedPanel(const CnvFixture& fx, bool keepEveryTarget)
{
    std::vector<std::string> args = with(with({"-t", "4", "-r", fx.file("ref.fa")}, fx.normals()),
                                         {"--algo", "CNV", "--target", fx.file("targets.bed")});
    if (keepEveryTarget)
        args.insert(args.end(), {"--min_median_target_percentile", "0"});
    args.insert(args.end(), {"--create_pon", "{out}/pon.h5"});
    return driverRunsOnce(keepEveryTarget ? "cnv-panel-all-targets" : "cnv-panel",
                          fx.dir + " " + readFile(fx.file("complete")), DRIVER_PATH, {{"pon", args}});
}

} // namespace cnvtest
