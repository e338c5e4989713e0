// The Kaltrin run: the engines over both components, the shard merge, the
// finish (structural-variant pass and final merge), and the merge runs of
// partial outputs.
#include "algo/onco/kaltrin/Kaltrin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/sv/SVDetect.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineBuffer.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VcfMerge.h"

namespace {

// Longer lines are refused, never cut: a structural-variant record with a
// long inserted sequence stays whole below it.
constexpr ssize_t kLineCap = 256 << 20;

// The next data line of in ("#" lines skipped); false at the end.
bool nextDataLine(IOHandle& in, LineBuffer& buffer, const std::string& path, std::string& line)
{
    for (;;) {
        const ssize_t n = buffer.read(in);
        // A negative count without a stream error is treated as the end of the file, the same as
        // 0.
        if (n < 0 && in.error())
            throw RuntimeError(formatError("Failed to read file %s: %s", redactSecrets(path).c_str(), in.strerror()));
        if (n <= 0)
            return false;
        // The cap is 268435456 bytes, and a line of exactly that length still passes. The check
        // comes after the read, so it limits what is handed on, not what is buffered.
        if (n > kLineCap)
            throw RuntimeError(formatError("Line too long in file %s", redactSecrets(path).c_str()));
        if (buffer.line[0] == '#')
            continue;
        line.assign(buffer.line, (size_t)n);
        // A last line without a newline gets one, so that callers see every line in the same
        // shape. back() is valid because n is above 0 here.
        if (line.back() != '\n')
            line += '\n';
        return true;
    }
}

// Throws instead of returning null, so callers use the handle without a check.
std::unique_ptr<IOHandle> openInput(const std::string& path)
{
    std::unique_ptr<IOHandle> in(IOHandle::createGz(path.c_str(), "r"));
    if (!in)
        throw RuntimeError("Failed to open file " + redactSecrets(path) + ", " + strerror(errno));
    return in;
}

void removeWithIndex(const std::string& path)
{
    // An empty path means there is no such file. The result of unlink is ignored, so a file that
    // is already gone does not fail the run.
    if (path.empty())
        return;
    unlink(path.c_str());
    GenomeIndex::removeIndexFiles(path.c_str());
}

// (contig rank, start) of the first and (rank, end) of the last record of a
// partial VCF; false when it holds none.
bool recordSpan(const std::string& path, const std::map<std::string, int32_t>& ranks, std::pair<int32_t, int64_t>& first,
                std::pair<int32_t, int64_t>& last)
{
    std::unique_ptr<IOHandle> in = openInput(path);
    LineBuffer buffer;
    std::string line;
    ResultRecord r;
    bool any = false;
    while (nextDataLine(*in, buffer, path, line)) {
        (void)parseResultLine(r, line, ranks);
        // A line with a negative contig rank has no place in the order and does not count; a part
        // made up of such lines is reported as holding none.
        if (r.contig < 0)
            continue;
        if (!any)
            first = {r.contig, r.start};
        last = {r.contig, (int64_t)r.start};
        any = true;
    }
    return any;
}

} // namespace

// ---- merge runs

void Kaltrin::runMerge(const std::vector<std::string>& parts)
{
    // Joins partial outputs in one of two ways: MERGE_VCF checks the order and appends the parts
    // as they are, while any other mode goes through mergeVcfFileGroups. The first part supplies
    // the header and contigs, so parts must not be empty.
    declareInputs(parts);
    declareOutput(output);
    if (mergeMode == MERGE_VCF) {
        // Appended whole, so each part must start after the previous one ends.
        VCFHeader header;
        readVcfHeader(parts[0], header);
        std::map<std::string, std::vector<Contig>> sets = header.getContigs();
        std::map<std::string, int32_t> ranks;
        if (!sets.empty())
            for (const Contig& c : sets.begin()->second)
                ranks.emplace(c.name, (int32_t)ranks.size());
        // Lower than any real rank and position, so the first part with records always passes.
        std::pair<int32_t, int64_t> previous{-1, -1};
        for (const std::string& part : parts) {
            std::pair<int32_t, int64_t> first, last;
            // A part without usable records leaves previous as it was, but it is still appended
            // below.
            if (!recordSpan(part, ranks, first, last))
                continue;
            // Pairs compare by contig rank first, then by position. After {0, 500}, a part
            // starting at {0, 500} or {1, 10} is accepted and one at {0, 499} is refused.
            if (first < previous)
                throw RuntimeError(formatError("%s: partial file %s is not in genome order\n", name_.c_str(),
                                               redactSecrets(part).c_str()));
            previous = last;
        }
        // The writer is opened only once every part has passed the order check, so a refused merge
        // stops before any part is appended.
        GVCFWriter writer(name_);
        writer.open(output);
        for (const std::string& part : parts)
            writer.merge(part);
        writer.close();
        return;
    }
    VCFHeader header;
    readVcfHeader(parts[0], header);
    std::map<std::string, std::vector<Contig>> sets = header.getContigs();
    fprintf(stderr, "hdr contig set size %d\n", (int)sets.size());
    // A header can hold several contig sets; the one with the smallest key is used, and with none
    // the list is empty.
    const std::vector<Contig> contigs = sets.empty() ? std::vector<Contig>() : sets.begin()->second;
    mergeVcfFileGroups("Kaltrin", contigs, parts, output, &header, 0, nullptr);
}

// ---- run

void Kaltrin::init()
{
    // done() leaves early in the same two run modes, so a component that was never initialised is
    // not finished either.
    if (ctx_->runMode == RUN_HELP || ctx_->runMode == RUN_NON_TRAVERSAL)
        return;
    Algo::init();
    if (caller)
        caller->init();
    if (tnsv)
        tnsv->init();
}

Algo::Engine* Kaltrin::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Takes ownership of result, which is freed on every path, early return included. The cast holds
// because the engines made by createEngine return Kaltrin's own Result. Each component then takes
// over its own half.
void Kaltrin::merge(const Shard& shard, Algo::Result* result)
{
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r || sv_solver)
        return;
    if (caller && r->caller)
        caller->merge(shard, r->caller.release());
    if (tnsv && r->sv)
        tnsv->merge(shard, r->sv.release());
}

Kaltrin::Result::~Result() = default;

Kaltrin::Engine::Engine(const AlgoContext& ctx, Kaltrin& stage)
    : Algo::Engine(ctx, stage), stage_(stage), solver_(stage.sv_solver)
{
    // In solver mode neither component engine is made, so both pointers must already be null;
    // every later use tests them or deletes them, which is harmless on null.
    if (solver_)
        return;
    if (stage.caller && !stage.snvDisabled)
        snv_ = stage.caller->createEngine(ctx);
    if (stage.tnsv)
        sv_ = stage.tnsv->createEngine(ctx);
}

Kaltrin::Engine::~Engine()
{
    delete snv_;
    delete sv_;
}

void Kaltrin::Engine::init()
{
    if (solver_) {
        Algo::Engine::init();
        return;
    }
    // Starts as an inverted window so that the first engine's bounds replace both ends. The result
    // is the smallest window that covers both components.
    winBegin_ = 4294967295u;
    winEnd_ = 0;
    for (Algo::Engine* e : {snv_, sv_}) {
        if (!e)
            continue;
        e->init();
        winBegin_ = std::min<Locus>(winBegin_, e->windowBegin());
        winEnd_ = std::max<Locus>(winEnd_, e->windowEnd());
    }
}

void Kaltrin::Engine::exec(Locus begin, Locus end)
{
    if (solver_) {
        winBegin_ = begin;
        return;
    }
    // Starts at end and is lowered to the earliest begin either component reports after its work.
    // For a range up to 2000 with components at 1900 and 1800 the engine reports 1800, so the
    // slower one is not overtaken.
    winBegin_ = end;
    for (Algo::Engine* e : {snv_, sv_}) {
        if (!e)
            continue;
        e->exec(begin, end);
        winBegin_ = std::min<Locus>(winBegin_, e->windowBegin());
    }
}

Algo::Result* Kaltrin::Engine::done()
{
    // In solver mode the result stays empty, and merge() discards it. The caller owns the returned
    // pointer.
    auto r = std::make_unique<Result>();
    if (!solver_) {
        if (snv_)
            r->caller.reset(snv_->done());
        if (sv_)
            r->sv.reset(sv_->done());
    }
    return r.release();
}

void Kaltrin::done()
{
    if (ctx_->runMode == RUN_HELP || ctx_->runMode == RUN_NON_TRAVERSAL)
        return;
    TNsv::OncoSVAlgoParam working;
    int32_t tumorId = -1;
    bool detect = false;
    if (tnsv) {
        // The parameters and tumor id are copied out because the component is destroyed before the
        // structural-variant pass uses them. Its output paths are likewise read between done() and
        // reset().
        working = tnsv->param;
        tumorId = tnsv->tumorSampleId;
        tnsv->done();
        svDataPath = tnsv->data_tmp_output;
        svMatePath = tnsv->mate_tmp_output;
        tnsv.reset();
        detect = true;
    } else if (sv_solver) {
        // Resolves the sample ids the way construction would; its record
        // writers are never started, so the given files stay as they are.
        TNsv resolver(*ctx_, "Kaltrin", svParam,
                      std::array<std::string, TNsv::TEXT_COUNT>{svInputs[0], svInputs[1], std::string(),
                                                                svInputs[3], svInputs[4]});
        working = resolver.param;
        tumorId = resolver.tumorSampleId;
        detect = true;
    }
    if (caller) {
        caller->done();
        // Saved before reset() destroys the caller; mergeOutputs reads this file and may delete
        // it.
        preOutputPath = caller->outputPath;
        caller.reset();
    }
    // A sharded run ends with the component outputs in place, to be joined later; the
    // structural-variant pass and final merge are not run for it.
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL)
        return;
    if (detect)
        structuralVariantPass(working, tumorId);
    mergeOutputs();
}

// Runs detection on the two scan files and leaves its result at svVcfPath, which mergeOutputs
// opens, so this has to come first. Both methods return early on svDisabled and must keep doing so
// together.
void Kaltrin::structuralVariantPass(const TNsv::OncoSVAlgoParam& scanParam, int32_t tumorId)
{
    if (svDisabled)
        return;
    std::vector<std::string> pileups;
    if (output_sv_pileup)
        pileups = {"sv_normal_pileup", "sv_tumor_pileup"};
    svVcfPath = Algo::tempfile(ctx_->tempDir, output + "_sv.vcf.gz", 7);
    const std::string scratch = Algo::tempfile(ctx_->tempDir, svVcfPath + "_map_tmp", 0);
    std::vector<Contig> contigs;
    if (ctx_->reference) {
        std::map<std::string, uint32_t> positions;
        ctx_->reference->getContigs(contigs, positions);
    }
    SVDetectRun run;
    run.name = name_;
    run.pool = ctx_->pool;
    run.dataPath = svDataPath;
    run.matePath = svMatePath;
    run.outputPath = svVcfPath;
    // The run holds pointers to svParam, to the caller's scan parameters and to the mapper command
    // text, so all three must stay unchanged until detection returns.
    run.param = &svParam;
    run.scanParam = &scanParam;
    run.samples = {svInputs[0], svInputs[1]};
    run.mapperCommand = hasSvMapCmd ? sv_map_cmd.c_str() : nullptr;
    run.referencePath = ctx_->reference ? ctx_->reference->path() : std::string();
    run.scratchPath = scratch;
    run.tempDir = ctx_->tempDir;
    run.pileupNames = pileups;
    run.contigs = contigs;
    run.debug = sv_debug ? 1 : 0;
    run.reference = ctx_->reference;
    run.reads = ctx_->reads;
    run.tumorSampleIndex = tumorId;
    detectStructuralVariants(run);
}

void Kaltrin::reportStats(RunSummary& summary)
{
    struct stat st;
    // A file that cannot be examined is reported as size -1, which keeps it apart from an empty
    // one.
    const long size = stat(output.c_str(), &st) == 0 ? (long)st.st_size : -1L;
    char text[32];
    snprintf(text, sizeof text, "%ld", size);
    summary["output file size"] = {text};
}

// ---- final merge

namespace {

// A structural record with the span it masks, worked out once when loaded; spanEnd itself lies
// outside the span.
struct SvRecord {
    ResultRecord record;
    uint32_t spanBegin = 0, spanEnd = 0;
};

} // namespace

// Merges two files in genome order: the structural records are all held in memory and sorted,
// while the small variants are streamed and must already be in order.
void Kaltrin::mergeOutputs()
{
    if (svDisabled)
        return;
    std::unique_ptr<IOHandle> small = openInput(preOutputPath);
    std::unique_ptr<IOHandle> sv = openInput(svVcfPath);
    VCFWriter writer(name_);
    writer.open(output);
    VCFHeader header, svHeader;
    if (!header.read(small.get()) && small->error())
        throw RuntimeError(formatError("Failed to read file %s: %s", redactSecrets(preOutputPath).c_str(),
                                       small->strerror()));
    if (!svHeader.read(sv.get()) && sv->error())
        throw RuntimeError(formatError("Failed to read file %s: %s", redactSecrets(svVcfPath).c_str(), sv->strerror()));
    std::vector<int32_t> sampleMap;
    (void)header.merge(extraHeader, sampleMap);
    // Emptying the sample list lets the structural header add its lines without adding sample
    // columns to the output.
    svHeader.samples.clear();
    (void)header.merge(svHeader, sampleMap);
    writer.writeHeader(header);

    std::vector<Contig> contigs;
    if (ctx_->reference) {
        std::map<std::string, uint32_t> positions;
        ctx_->reference->getContigs(contigs, positions);
    } else {
        std::map<std::string, std::vector<Contig>> sets = header.getContigs();
        if (!sets.empty())
            contigs = sets.begin()->second;
    }
    // The index, the ranks and the names all come from this one list, so a record's rank is also
    // its position in names.
    writer.index->setContigs(contigs);
    std::map<std::string, int32_t> ranks;
    std::vector<std::string> names;
    for (const Contig& c : contigs) {
        ranks.emplace(c.name, (int32_t)names.size());
        names.push_back(c.name);
    }
    const uint32_t pad = (uint32_t)sv_mask_ext;

    LineBuffer smallBuffer, svBuffer;
    std::string line;
    std::deque<SvRecord> svs;
    while (nextDataLine(*sv, svBuffer, svVcfPath, line)) {
        SvRecord s;
        const bool pass = parseResultLine(s.record, line, ranks);
        // Only passing structural records on a known contig are kept, and so only those can mask.
        // Small variants below are written whatever their pass result.
        if (!pass || s.record.contig < 0)
            continue;
        svRecordExtent(s.record, pad, s.spanBegin, s.spanEnd);
        svs.push_back(std::move(s));
    }
    // Stable, so records with the same start keep the order they had in the file.
    std::stable_sort(svs.begin(), svs.end(), [](const SvRecord& a, const SvRecord& b) {
        return a.record.contig != b.record.contig ? a.record.contig < b.record.contig
                                                  : a.record.start < b.record.start;
    });
    int32_t current = -1;
    size_t next = 0;
    const SvRecord* previous = nullptr;
    // Half-open overlap on the same contig. For a span of 900 to 1100, a variant at 1099 to 1100
    // is masked and one at 1100 to 1101 is not. A null record masks nothing.
    auto masks = [](const SvRecord* s, const ResultRecord& r) {
        return s && s->record.contig == r.contig && r.start < s->spanEnd && r.end > s->spanBegin;
    };
    ResultRecord r;
    while (nextDataLine(*small, smallBuffer, preOutputPath, line)) {
        (void)parseResultLine(r, line, ranks);
        if (r.contig < 0)
            continue;
        // Writes every structural record that starts at or before the small variant, so on equal
        // starts the structural one comes first. previous may point into svs because the deque no
        // longer changes after the sort.
        while (next < svs.size() && (svs[next].record.contig < r.contig ||
                                     (svs[next].record.contig == r.contig && svs[next].record.start <= r.start))) {
            writeRecordLine(svs[next].record, writer, current, names);
            previous = &svs[next++];
        }
        const SvRecord* upcoming = next < svs.size() ? &svs[next] : nullptr;
        // Two neighbours are tested: the last structural record written, whose span may run on
        // past r, and the next one, whose padded span may begin before its own start. An extension
        // of 0 turns masking off.
        if (pad != 0 && (masks(previous, r) || masks(upcoming, r)))
            continue;
        writeRecordLine(r, writer, current, names);
    }
    // Writes the records that lie beyond the last small variant, or all of them when there was
    // none.
    for (; next < svs.size(); ++next)
        writeRecordLine(svs[next].record, writer, current, names);
    writer.close();
    // The inputs are closed and checked before anything is deleted, so a failure here or in
    // writer.close() leaves the temporary files in place.
    for (IOHandle* in : {small.get(), sv.get()})
        if (in->close() != 0)
            throw RuntimeError(name_ + ": " + in->strerror());
    if (keep_tmp_output)
        return;
    // Files passed in as inputs are kept; only those this run made are removed. The structural VCF
    // is always made here, so it needs no such test.
    if (callerInputs.pre_output.empty())
        removeWithIndex(preOutputPath);
    removeWithIndex(svVcfPath);
    if (svInputs[3].empty())
        removeWithIndex(svDataPath);
    if (svInputs[4].empty())
        removeWithIndex(svMatePath);
}
