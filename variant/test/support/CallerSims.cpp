/*
 * Builds simulated read data and driver outputs through madeOnce and hands back their paths. The
 * simulation functions spell their arguments into a folder name, stamp it with the hashes from
 * makers(), and fill the folder from a simulator object or a shell script. sharedDriverRuns adds a
 * second layer: its stamp joins the simulation folder's own stamp, the run arguments and the
 * driver's file stamp, so a change in the data, the options or the program changes the stamp of
 * the outputs.
 */
#include "support/CallerSims.h"

#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

const std::string kSupport = VARIANT_TEST_SOURCE_DIR + "/support/";

// The text of the code that makes the data is part of every stamp: an edited
// simulator makes its data again.
std::string makers()
{
    const std::hash<std::string> h;
    return std::to_string(h(readFile(kSupport + "SimulatedReads.cpp"))) + " " +
           std::to_string(h(readFile(kSupport + "mason_chr20.sh")));
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "-") + p;
    return out;
}

// %g drops trailing zeros and keeps small values: 0.005 gives 0.005 and 0.0000001 gives 1e-07,
// where std::to_string would give 0.005000 and 0.000000. Rates that agree to six significant
// digits give the same text.
std::string number(double x)
{
    char text[32];
    snprintf(text, sizeof text, "%g", x);
    return text;
}

SharedSimulation inDir(const std::string& dir)
{
    SharedSimulation s;
    s.dir = dir;
    s.ref = dir + "/ref.fa";
    s.bam = dir + "/sim.bam";
    s.truth = dir + "/truth.vcf";
    return s;
}

}  // namespace

SharedSimulation sharedChr20Simulation(long start, int length, int pairs, unsigned seed, double errorRate,
                                       double mutationRate)
{
    const std::string name = joined({"chr20sim", std::to_string(start), std::to_string(length), std::to_string(pairs),
                                     std::to_string(seed), number(errorRate), number(mutationRate)});
    return inDir(madeOnce(name, name + " " + makers(), [&](const std::string& dir) {
        Chr20Simulation sim(start, length, pairs, seed, errorRate, mutationRate);
        // The simulator object lives only inside this call, so its files are copied to the shared
        // folder before it is destroyed.
        copyFiles(sim.dir.path(), dir, {"ref.fa", "ref.fa.fai", "sim.bam", "sim.bam.bai", "truth.vcf"});
    }));
}

SharedSimulation sharedMasonChr20Simulation(long start, int length, unsigned seed)
{
    const std::string name = joined({"masonsim", std::to_string(start), std::to_string(length), std::to_string(seed)});
    return inDir(madeOnce(name, name + " " + makers(), [&](const std::string& dir) {
        MasonChr20Simulation sim(start, length, seed);
        copyFiles(sim.dir.path(), dir,
                  {"ref.fa", "ref.fa.fai", "sim.bam", "sim.bam.bai", "truth.vcf", "truth.vcf.gz", "truth.vcf.gz.tbi"});
    }));
}

SharedSimulation sharedSimulatedReads(int pairs, unsigned seed)
{
    const std::string name = joined({"randomsim", std::to_string(pairs), std::to_string(seed)});
    SharedSimulation s = inDir(madeOnce(name, name + " " + makers(), [&](const std::string& dir) {
        SimulatedReads sim(pairs, seed);
        copyFiles(sim.dir.path(), dir, {"ref.fa", "ref.fa.fai", "sim.bam", "sim.bam.bai"});
    }));
    // inDir has filled in a truth path and the default contig name, but no truth.vcf was copied
    // here, so both are emptied.
    s.contig.clear();
    s.truth.clear();
    return s;
}

SharedCohort sharedMasonChr20Cohort(long start, int length, unsigned seed, int samples)
{
    const std::string name = joined({"masoncohort", std::to_string(start), std::to_string(length), std::to_string(seed),
                                     std::to_string(samples)});
    SharedCohort c;
    c.dir = madeOnce(name, name + " " + makers(), [&](const std::string& dir) {
        mustRun({"/bin/sh", kSupport + "mason_chr20.sh", dir, std::to_string(start), std::to_string(length),
                 std::to_string(seed), "2", "1e-3", "cohort", std::to_string(samples)});
    });
    c.ref = c.dir + "/ref.fa";
    // Samples count from 1, so bams[0] is s1.bam and truths[0] is s1.truth.vcf.gz; zero samples
    // leave both lists empty.
    for (int k = 1; k <= samples; ++k) {
        c.bams.push_back(c.dir + "/s" + std::to_string(k) + ".bam");
        c.truths.push_back(c.dir + "/s" + std::to_string(k) + ".truth.vcf.gz");
    }
    return c;
}

std::string madeByDriver(const std::string& name, const std::string& stamp, const std::vector<std::string>& binaries,
                         const std::function<void(const std::string& dir)>& make)
{
    std::string built;
    for (const std::string& b : binaries)
        built += " " + fileStamp(b);
    return madeOnce(name, stamp + built, make);
}

std::string madeStamp(const std::string& dir)
{
    return readFile(dir + "/.made");
}

std::string sharedDriverRuns(const std::string& name, const std::string& driver, const SharedSimulation& sim,
                             const std::vector<DriverRun>& runs)
{
    std::string stamp = madeStamp(sim.dir) + " " + driver;
    for (const DriverRun& run : runs) {
        // The bar marks where each run begins, so the same words divided differently between runs
        // give another stamp.
        stamp += " |";
        for (const std::string& a : run.args)
            stamp += " " + a;
        stamp += " " + run.output;
    }
    // The folder name carries a hash of the stamp taken before madeByDriver appends the driver's
    // file stamp. Other options or data therefore get another folder, while a rebuilt driver keeps
    // the folder name and changes only the stamp.
    return madeByDriver(name + "-" + std::to_string(std::hash<std::string>()(stamp)), stamp, {driver},
                        [&](const std::string& dir) {
                            for (const DriverRun& run : runs) {
                                std::vector<std::string> argv = {driver, "-r", sim.ref, "-i", sim.bam};
                                argv.insert(argv.end(), run.args.begin(), run.args.end());
                                argv.push_back(dir + "/" + run.output);
                                const CommandResult r = runCommand(argv);
                                if (r.status != 0)
                                    throw std::runtime_error(r.err);
                            }
                        });
}
