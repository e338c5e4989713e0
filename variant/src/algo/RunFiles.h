// The files of one run: every input the driver and the stages read and every
// output the stages write. An output is checked when it is declared, before
// any pass over the data: its folder must exist and be writable, it must not
// be a directory, and neither it nor its index may be an input, an input's
// index or another output of the run. Commits of the declared outputs (and
// their indexes) wait in the run's PendingOutputSet until the driver commits
// them all, after the last stage is done, so the outputs of a run appear
// together or not at all.
#pragma once

#include "readdata/io/FileIdentity.h"
#include "readdata/io/PendingOutputSet.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class RunFiles {
public:
    // Activates the run's output set.
    RunFiles();
    // Removes the outputs not committed.
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // An input read by owner (a stage name, or "driver"), with the index files
    // beside it that exist; role names it in messages ("input", "reference").
    // Throws InvalidArgument when a declared output is one of them.
    void addInput(const std::string& path, const std::string& owner, const std::string& role = "input");
    // addInput of an input whose data would count twice if read twice (the
    // driver's reads, one gVCF per sample); given says how it was given
    // ("-i", "-v"). Throws InvalidArgument "<owner>: Input file <path>
    // (<given>) is the same file as input file <other> (<given>)" when
    // another such input of owner is the same file, whatever its name.
    void addSoleInput(const std::string& path, const std::string& owner, const std::string& given);
    // An output written by owner. Throws InvalidArgument "<owner>: Cannot
    // write output file <path>: <reason>" when it cannot be written there, or
    // "<owner>: Output file <path> is the same file as <other>" when it or its
    // index is a declared input (or an input's index), or is another output.
    // Standard output ("-") and devices are not checked.
    void addOutput(const std::string& path, const std::string& owner);

    // Puts every held output into place and lets later commits through; on a
    // failure, after every final name was restored (PendingOutputSet::commit),
    // throws RuntimeError naming the output that could not be put into place.
    void commit();

    // Checks an output path alone (the first check of addOutput), for stages
    // built without a run.
    static void checkOutput(const std::string& path, const std::string& owner);

private:
    struct Entry {
        FileIdentity id;
        std::string shown;   // how messages name it
        std::string owner;
    };

    PendingOutputSet outputs_;
    std::vector<Entry> inputs_;       // with the indexes that exist
    // owner, exists, device, inode, and the path of a file that does not exist
    using SoleKey = std::tuple<std::string, bool, uint64_t, uint64_t, std::string>;
    std::map<SoleKey, std::string> soleInputs_;  // how messages name each: the path and how it was given
    std::vector<Entry> outputNames_;  // the outputs themselves
    std::vector<Entry> outputFiles_;  // the outputs and every index they may get
};
