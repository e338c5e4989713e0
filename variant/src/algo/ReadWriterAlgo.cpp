/*
 * Writes reads to one BAM or CRAM output through per-shard parts. The stage holds the options,
 * output filters, header and final writer, and init must settle them before an engine is created,
 * since the engine takes the format and header from the stage. An engine then fetches, filters,
 * converts and writes its reads, and its done passes the finished part to merge in a Result. The
 * stage's own done comes last, when no engine uses the header any more.
 */
#include "algo/ReadWriterAlgo.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/Interval.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/bam/bam1.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

// Copies the driver's text piece by piece and skips each --shard with its value and the blanks
// after it: "driver --shard 1:1-100 -i a.bam" becomes "driver -i a.bam".
std::string buildOutputCommandLine(const std::string& driverCommandLine, int argc, char** argv)
{
    static const char kShard[] = "--shard";
    std::string cl;
    bool sharded = false;
    size_t from = 0;
    for (;;) {
        size_t at = driverCommandLine.find(kShard, from);
        if (at == std::string::npos)
            break;
        sharded = true;
        cl += driverCommandLine.substr(from, at - from);
        size_t k = at + sizeof kShard - 1;
        while (k < driverCommandLine.size() && driverCommandLine[k] == ' ')
            ++k;
        while (k < driverCommandLine.size() && driverCommandLine[k] != ' ')
            ++k;
        while (k < driverCommandLine.size() && driverCommandLine[k] == ' ')
            ++k;
        from = k;
    }
    cl += driverCommandLine.substr(from);
    cl += " --algo";
    // The last argument is the output path, which is added separately below. With the shard and
    // the path gone, shards run with otherwise equal arguments get the same text.
    for (int i = 0; i + 1 < argc; ++i)
        cl += std::string(" ") + argv[i];
    cl += sharded ? " MIROVANE_SHARDED_BAM_OUTPUT" : std::string(" ") + (argc > 0 ? argv[argc - 1] : "");
    // Runs on the joined text, so it covers the driver's arguments as well as the stage's.
    return redactSecrets(cl);
}

ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, const std::string& name) : Algo(ctx, name) {}

ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    // Makes the handler of one filter option. The handler keeps the two pointers, not copies of
    // the text, so both must outlive the option table; the calls below pass literals. Filters are
    // appended in the order the handlers run, which is also the order filterRead applies them, and
    // the stage owns them until its destructor.
    auto outputFilter = [this](const char* option, const char* builder) {
        return [this, option, builder](const char* value) {
            ReadFilter* f = createReadFilter(builder, option, value);
            if (!f)
                throw InvalidArgument(name_ + ": invalid " + option + " " + value);
            outputFilters.push_back(f);
        };
    };
    OptionTable options;
    addWriterOptions(options)
        .add({"output_flag_filter", 1, 0,
              "Output only reads whole flag bits in MASK match one\nlisted value: MASK:V1[,V2,V3 ...].\n"
              "Ref to \"driver --help read_flag_bits\" for read flag descr"},
             outputFilter("output_flag_filter", "ReadFlagFilter"))
        .add({"output_mapq_filter", 1, 0, "Filter output by mapq using min_map_qual/max_map_qual"},
             outputFilter("output_mapq_filter", "MapQualFilter"));
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                              "[algo_options] output.bam\n\n"))
        return;
    // A virtual call inside a constructor runs this class's version, so an override in a derived
    // class has no effect here.
    setCommandLine(argc, argv);
    const int output = parseCommand(options, argc, argv, {.quiet = false});
    requireRunInputs(kNeedsReads);
    setOutput(argv[output]);
}

// The compression level and the pairs of cram_write_options end up in the same map, which is also
// where declareReadOutput looks for output_index_file.
bool ReadWriterAlgo::takeWriterOption(const std::string& option, const std::string& value)
{
    if (option == "bam_compression") {
        // Checked now, so that a bad level ends the run before it starts;
        // strtol would skip a leading blank.
        if (value.empty() || isspace((unsigned char)value[0]))
            throw InvalidArgument(
                formatError("Invalid bam_compression %s, must be an integer from -1 to 9\n", value.c_str()));
        // Called for its check alone; the map keeps the value as text.
        compressionLevelOption({{"bam_compression", value}});
        writerOptions["bam_compression"] = value;
    }
    else if (option == "output_format")
        outputFormat = value;
    else if (option == "cram_write_options")
        parseKeyValueMap(value, ",", "=", writerOptions);
    else
        return false;
    return true;
}

const std::vector<OptionSpec>& writerOptionRows()
{
    static const std::vector<OptionSpec> rows = {
        {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)", OptionArg::kInteger, -1, 9},
        {"output_format", 1, 0, nullptr},
        {"cram_write_options", 1, 0, "CRAM output options"},
    };
    return rows;
}

OptionTable& ReadWriterAlgo::addWriterOptions(OptionTable& table)
{
    for (const OptionSpec& row : writerOptionRows()) {
        // The handler outlives this loop step, so it captures its own copy of the name.
        std::string name = row.name;
        // A null value is turned into empty text because a std::string cannot be built from a null
        // pointer.
        table.add(row, [this, name](const char* value) { takeWriterOption(name, value ? value : ""); });
    }
    return table;
}

void ReadWriterAlgo::declareReadOutput() const
{
    declareOutput(outputPath);
    auto named = writerOptions.find("output_index_file");
    if (named != writerOptions.end())
        declareOutput(named->second);
}

void ReadWriterAlgo::setOutput(const std::string& path)
{
    outputPath = path;
    declareReadOutput();
    // Adds the sharded mode to those already supported. The path is stored before the declaration
    // above, which reads it from the member.
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
}

// After a completed done the header and the final writer are already null, so those two lines
// matter when the run ends early.
ReadWriterAlgo::~ReadWriterAlgo()
{
    for (ReadFilter* f : outputFilters)
        delete f;
    freeHeader();
    delete parallelWriter;
}

// The struct itself goes to std::free, so it must come from malloc, not new. Setting the pointer
// to null lets init, done and the destructor each call this without freeing twice.
void ReadWriterAlgo::freeHeader()
{
    if (outputHeader) {
        variant::bam_header_release(outputHeader);
        std::free(outputHeader);
        outputHeader = nullptr;
    }
}

void ReadWriterAlgo::setCommandLine(int argc, char** argv)
{
    commandLine = buildOutputCommandLine(ctx_->commandLine, argc, argv);
}

void ReadWriterAlgo::addProgramRecord(BamHeaderEdit& edit)
{
    edit.addProgram("mirovane-" + name_, commandLine, "");
}

// The first filter that rejects the read ends the loop, so later filters do not see it. With no
// filters the read comes back as it is.
Read* ReadWriterAlgo::filterRead(Read* read)
{
    for (ReadFilter* f : outputFilters)
        if (!f->apply(read))
            return nullptr;
    return read;
}

void ReadWriterAlgo::init()
{
    Algo::init();
    if (outputPath == "-")
        throw InvalidArgument(name_ + ": Don't support using \"-\" as output file name");
    if (!ctx_->reads)
        throw InvalidArgument(name_ + ": missing bam input");
    // The call stands before "&& ok", so every filter is initialised even after one has failed,
    // and the run stops only after the loop.
    bool ok = true;
    for (ReadFilter* f : outputFilters)
        ok = f->init(ctx_->reads->getHeader(), ctx_->reference, ctx_->pool) && ok;
    if (!ok)
        throw RuntimeError(name_ + ": failed to initialize read filters");
    {
        BamHeaderEdit edit(ctx_->reads->getHeader());
        addProgramRecord(edit);
        // Drops the header of an earlier init, if there was one, before the pointer is replaced.
        freeHeader();
        outputHeader = edit.build();
    }
    // The format is matched in either case but stored in lower case, because the final writer and
    // the engines' writers are created from this string.
    if (strcasecmp(outputFormat.c_str(), "bam") == 0 || strcasecmp(outputFormat.c_str(), "cram") == 0) {
        for (char& ch : outputFormat)
            ch = (char)tolower((unsigned char)ch);
    } else if (outputFormat.empty()) {
        // With no format given the name decides: "out.cram" gives cram, and a name with another
        // ending gives bam.
        bool cram = outputPath.size() >= 5 && outputPath.compare(outputPath.size() - 5, 5, ".cram") == 0;
        outputFormat = cram ? "cram" : "bam";
    } else {
        throw InvalidArgument(name_ + ": Invalid output_format " + outputFormat);
    }
    delete parallelWriter;
    // If the creation below throws, the destructor must find null here and not the writer just
    // deleted.
    parallelWriter = nullptr;
    parallelWriter = createParallelReadWriter(outputPath, ctx_->reference, writerOptions, outputFormat);
    parallelWriter->open(outputHeader);
}

void ReadWriterAlgo::done()
{
    freeHeader();
    if (parallelWriter) {
        // The local owner deletes the writer even when its done throws, and the member is null by
        // then, so the destructor does not delete it again.
        std::unique_ptr<ParallelReadWriter> writer(parallelWriter);
        parallelWriter = nullptr;
        writer->done();
    }
}

void ReadWriterAlgo::merge(const Shard& shard, Algo::Result* result)
{
    // The cast is unchecked: an engine of a derived stage must also return a
    // ReadWriterAlgo::Result.
    parallelWriter->writeResult(static_cast<ReadWriterAlgo::Result*>(result));
}

Algo::Engine* ReadWriterAlgo::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void ReadWriterAlgo::reportStats(RunSummary& summary)
{
    summary["output file size"].push_back(std::to_string((long)IOHandle::fileSize(outputPath.c_str())));
}

ReadWriterAlgo::Engine::Engine(const AlgoContext& ctx, ReadWriterAlgo& algo)
    : Algo::Engine(ctx, algo), stage_(algo)
{
    // Reads outputFormat, which is empty or unchecked until the stage's init has run.
    writer = createReadWriter(algo.outputPath, ctx.reference, algo.writerOptions, algo.outputFormat);
}

ReadWriterAlgo::Engine::~Engine() { delete writer; }

void ReadWriterAlgo::Engine::init()
{
    Algo::Engine::init();
    std::string part = tempfile(stage_.outputPath, 0);
    writer->open(part.c_str(), stage_.outputHeader, 0, 1);
    if (ctx_->pool)
        writer->setThreadCoop(ctx_->pool);
}

void ReadWriterAlgo::Engine::writeReads(std::vector<Read*>& reads, uint32_t minStart)
{
    static Timer* writeTimer = getTimer("write");
    TimerScope t(writeTimer);
    // One record serves all reads, so its data buffer can be reused from one conversion to the
    // next.
    variant::bam1_t record{};
    std::unique_ptr<uint8_t, void (*)(void*)> data(nullptr, std::free);
    for (Read* read : reads) {
        Read* r = stage_.filterRead(read);
        // Uses the pointer filterRead returned, since an override may hand back a different read.
        // Reads before minStart belong to an earlier step. The cast makes a negative position a
        // very large one, so such a read passes.
        if (!r || (uint32_t)r->pos < minStart)
            continue;
        bool converted = r->toBam(&record);
        // The conversion may have moved the buffer, which leaves the old pointer stale. It is
        // therefore dropped without a free, and the record's current pointer is taken over. This
        // comes before the check, so the buffer is also freed when the conversion failed.
        data.release();
        data.reset(record.data);
        if (!converted)
            throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", stage_.name().c_str(),
                                           writer->path.c_str(), "out of memory"));
        emitRecord(&record);
    }
}

void ReadWriterAlgo::Engine::emitRecord(variant::bam1_t* record)
{
    if (writeRead(record) < 0)
        throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", stage_.name().c_str(), writer->path.c_str(),
                                       writer->errorText()));
}

void ReadWriterAlgo::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    // A read that starts before an interval is written with the interval's
    // first step, unless the previous interval of the contig wrote it.
    const uint32_t minStart = stepReadStart(ctx_->shard, begin);
    static Timer* fetchTimer = getTimer("fetch");
    std::vector<Read*> reads;
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin, end, stage_.readFlagMask, reads);
    }
    writeReads(reads, minStart);
}

void ReadWriterAlgo::Engine::exec_no_coor()
{
    static Timer* fetchTimer = getTimer("fetch");
    std::vector<Read*> reads;
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetchAll(stage_.readFlagMask, reads);
    }
    // Zero as the lowest start lets through every read that the filters keep.
    writeReads(reads, 0);
}

Algo::Result* ReadWriterAlgo::Engine::done()
{
    if (writer->doneBam() < 0)
        throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", stage_.name().c_str(), writer->path.c_str(),
                                       writer->errorText()));
    // Created only after the part was finished, so the throw above has no result to leak.
    Result* r = new Result;
    r->path = writer->openPath;
    r->data = writer->writerData;
    // The index data now belongs to the result, so the writer must not keep a pointer to it.
    writer->writerData = nullptr;
    return r;
}

int ReadWriterAlgo::Engine::writeRead(variant::bam1_t* record) { return writer->write(record); }

static TemplateAlgoBuilder<ReadWriterAlgo> readWriterBuilder("ReadWriter", "ReadWriter");
