// The base of every stage whose output is a BAM (later CRAM) file of reads
// (ReadWriterAlgo), which is also the "ReadWriter" stage: it copies the
// reads of all inputs, optionally thinned by output filters, into one
// output with its index. Each engine writes its shard's reads into a
// temporary part; the output thread appends the parts in genome order
// through one ParallelReadWriter. The output header is the merged input
// header with the stage's @PG record ("mirovane-" + algo name) at the end
// of every program chain.
//
// Construction, init and done run on the main thread, engines on walker
// threads, merge on the output thread. Failures throw InvalidArgument or
// RuntimeError with the algo name first.
#pragma once

#include "algo/Algo.h"
#include "readdata/bam/ReadWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace variant {
struct bam1_t;
struct bam_header_t;
}

class OptionTable;
struct OptionSpec;
class BamHeaderEdit;
class Read;
class ReadFilter;

// The rows of the options every read-writing stage has, in the order they
// print: "bam_compression", "output_format" (hidden), "cram_write_options".
const std::vector<OptionSpec>& writerOptionRows();

class ReadWriterAlgo : public Algo {
public:
    class Engine;
    class Result;

    // The ReadWriter stage: argv[0] is the algo name, then the options
    // ("bam_compression", "output_format", "cram_write_options",
    // "output_flag_filter", "output_mapq_filter") and one output path. In
    // help mode prints the usage and parses nothing.
    ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv);
    // For derived stages that parse their own options: only the name is set.
    ReadWriterAlgo(const AlgoContext& ctx, const std::string& name);
    ~ReadWriterAlgo() override;

    // Checks the run mode and the output, initialises the output filters,
    // builds the output header, settles the format and opens the output.
    void init() override;
    // Finishes the output and its index.
    void done() override;
    // Appends the shard's part to the output (takes the result).
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool ignoreNoCoor() const override { return false; }
    // Appends the output's size to "output file size".
    void reportStats(RunSummary& summary) override;

    // commandLine = buildOutputCommandLine(the driver command line, args).
    virtual void setCommandLine(int argc, char** argv);
    // Adds the stage's @PG record to the edit.
    virtual void addProgramRecord(BamHeaderEdit& edit);
    // Every output filter in order on the read; null when one drops it.
    virtual Read* filterRead(Read* read);
    // Takes an option every read-writing stage has ("bam_compression",
    // "output_format", "cram_write_options"); false for any other.
    bool takeWriterOption(const std::string& option, const std::string& value);
    // Adds rows for those three options (writerOptionRows) that take them.
    OptionTable& addWriterOptions(OptionTable& table);
    // Declares the output and an index named by "output_index_file"
    // (Algo::declareOutput); outputPath and writerOptions are set.
    void declareReadOutput() const;
    // Writes to path, declared with declareReadOutput, in plain or sharded
    // runs: for a stage that embeds a writer its options already set.
    void setOutput(const std::string& path);

    variant::bam_header_t* outputHeader = nullptr;
    std::string commandLine;
    std::string outputPath;
    std::string outputFormat;
    WriterOptions writerOptions;
    ParallelReadWriter* parallelWriter = nullptr;
    uint32_t readFlagMask = 0;
    std::vector<ReadFilter*> outputFilters;

private:
    void freeHeader();
};

class ReadWriterAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ReadWriterAlgo& algo);
    ~Engine() override;

    // Opens the writer on a fresh part file of this shard.
    void init() override;
    // Writes the reads that start in this step (or, in an interval's first
    // step, that overlap the interval and were not written for the previous
    // interval of the contig).
    void exec(Locus begin, Locus end) override;
    // Writes the current batch of unmapped reads.
    void exec_no_coor() override;
    // Finishes the part; the result carries its file and index data.
    Algo::Result* done() override;
    // Every record the engine writes goes through here: 0, or negative.
    virtual int writeRead(variant::bam1_t* record);
    // writeRead, throwing RuntimeError "<algo>: Failed to write to <part>:
    // <reason>" when it fails.
    void emitRecord(variant::bam1_t* record);

protected:
    void writeReads(std::vector<Read*>& reads, uint32_t minStart);

    ReadWriterAlgo& stage_;
    ReadWriter* writer = nullptr;
};

class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {
};

// The CL text of a read-writing stage's @PG record: the driver's own
// arguments (without "--shard" and its value), " --algo", the stage's
// arguments but the last, then the output path, or
// "MIROVANE_SHARDED_BAM_OUTPUT" in a sharded run. Passwords and signed
// query strings in URLs are replaced by "***".
std::string buildOutputCommandLine(const std::string& driverCommandLine, int argc, char** argv);
