/*
 * Gathers allele counts per site for a tumor sample and an optional normal, and turns them into a
 * contamination table, a segmentation table and pileup tables. The constructor parses and checks
 * the options and opens the outputs; during a traversal merge appends the records of finished
 * shards to tumorRecords and normalRecords, and done computes and writes the results from them. A
 * sharded traversal writes the two record lists to a binary partial file in place of the estimate.
 * A run with --merge fills the same lists from such files, so done can carry on as after a whole
 * traversal. The partial file's writers and readers must therefore change together.
 */
#include "algo/onco/contamination/ContaminationModel.h"

#include "algo/MetricsArguments.h"
#include "algo/onco/common/ContaminationTables.h"
#include "algo/onco/common/RangedOption.h"
#include "base/AppendBytes.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Names and counts in a partial file come from outside: bounded before use.
constexpr uint64_t kMaxNameLength = 65536;

// Copies the raw bytes, since offset need not be aligned for T. Callers keep offset at or below
// data.size(), so the subtraction cannot wrap; on failure neither offset nor value changes.
template <class T>
bool readValue(const std::string& data, size_t& offset, T& value)
{
    if (data.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, data.data() + offset, sizeof(T));
    offset += sizeof(T);
    return true;
}

bool readName(const std::string& data, size_t& offset, std::string& name)
{
    uint64_t length = 0;
    // The length is compared with the bytes left rather than added to offset, so a huge value
    // cannot overflow the test. With 20 bytes left, a length of 21 fails.
    if (!readValue(data, offset, length) || length > kMaxNameLength || length > data.size() - offset)
        return false;
    name.assign(data, offset, (size_t)length);
    offset += (size_t)length;
    return true;
}

// The counterpart of readName: an 8-byte length, then the characters without a terminator, so
// "tumor" takes 13 bytes.
void appendName(std::string& out, const std::string& name)
{
    const uint64_t length = name.size();
    appendBytes(out, &length, sizeof length);
    out += name;
}

} // namespace

// Checks come before openOutputs in both branches, so refused options, an unsuitable VCF or an
// unreadable partial file end the run before an output is opened. A help run returns before
// parsing, and done returns early for it as well.
ContaminationModel::ContaminationModel(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    if (printHelpRun("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo %s [algo_options] output_contamination.tsv\n\n",
                     [this](OptionTable& options) { declareOptions(options); }))
        return;
    std::vector<std::string> positional;
    OptionTable options(name_);
    // Parsing has to come first: the argument check below depends on mergeMode, which --merge
    // sets.
    parseOptions(options, argc, argv, positional);
    (void)requireOutputArgument(argc, StageCommand{}.allowingMore(mergeMode));
    output = positional[0];
    supportedModes_ = 1u << RUN_TRAVERSAL | 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        if (!mergeMode)
            throw InvalidArgument(name_ + ": --merge is missing");
        // The first positional argument is the output and the rest are partial files: "out.tsv a
        // b" merges a and b into out.tsv.
        const std::vector<std::string> parts(positional.begin() + 1, positional.end());
        if (parts.empty())
            throw InvalidArgument(name_ + ": No partial files to merge");
        // Reading a partial file into its own output would destroy it.
        for (const std::string& p : parts)
            if (p == output || p == tumor_segments || p == tumor_pileup || p == normal_pileup)
                throw InvalidArgument(name_ + ": output " + redactSecrets(p) + " is a partial file to merge");
        declareInputs(parts);
        declareOutput(output);
        declareOptionFiles(options);
        readPartialFiles(parts);
        openOutputs();
        return;
    }
    checkTraversalInputs(ctx);
    declareOutput(output);
    declareOptionFiles(options);
    vcfCache = std::make_unique<VCFCache>(vcf, GenomeIndex::Param{"vcf"});
    vcfCache->readHeader(vcfHeader);
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx.reference->getContigs(contigs, positions);
    if (!vcfCache->compareContigs(vcfHeader, contigs, positions, true))
        throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(vcf) +
                              " are not compatible with the reference: " + vcfCache->contigProblem());
    size_t cursor = 0;
    if (!vcfHeader.findField("INFO", "AF", cursor))
        throw InvalidArgument(name_ + ": Population VCF file  " + redactSecrets(vcf) +
                              " does not contain AF INFO field.");
    openOutputs();
}

ContaminationModel::~ContaminationModel() = default;

// Both the help run and parseOptions build their table here, so an option declared here is known
// to both.
void ContaminationModel::declareOptions(OptionTable& options)
{
    addRanged(options, name_, {"min_base_qual", 1, 0, nullptr}, min_base_qual, 0, 255);
    addRanged(options, name_, {"min_map_qual", 1, 0, "Minimum mapping quality (default: 50)"}, min_map_qual, 0, 255);
    options.inputFile({"vcf", 1, 'v', "Common population variant VCF file"}, vcf);
    addRanged(options, name_, {"min_af", 1, 0, "Minimum population allele frequency (default: 0.01)"}, min_af, 0, 1);
    addRanged(options, name_, {"max_af", 1, 0, "Maximum population allele frequency (default: 0.2)"}, max_af, 0, 1);
    options.text({"tumor_sample", 1, 0, "Tumor sample name"}, tumor_sample)
        .text({"normal_sample", 1, 0, "Normal sample name. If not set, tumor-only mode is used"}, normal_sample);
    addRanged(options, name_, {"min_depth", 1, 0, nullptr}, min_depth, 0, INT_MAX);
    options.outputFile({"tumor_pileup", 1, 0, nullptr}, tumor_pileup)
        .outputFile({"normal_pileup", 1, 0, nullptr}, normal_pileup)
        .outputFile({"tumor_segments", 1, 0, "Output minor allele frequency segmentation file"}, tumor_segments)
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* value) { read_flag_mask = parseReadFlagMask(read_flag_mask, value, fixedFlagMask); })
        .flag({"merge", 0, 0, nullptr}, mergeMode, true);
}

void ContaminationModel::parseOptions(OptionTable& options, int argc, char** argv,
                                      std::vector<std::string>& positional)
{
    declareOptions(options);
    // The result is the index of the first argument after the options; everything from there on is
    // positional.
    const int first = parseOptionRows(options, argc, argv, {.quiet = false});
    for (int i = first; i < argc; ++i)
        positional.push_back(argv[i]);
}

void ContaminationModel::checkTraversalInputs(const AlgoContext& ctx)
{
    if (tumor_sample.empty())
        throw InvalidArgument(name_ + ": Missing tumor sample name");
    if (vcf.empty())
        throw InvalidArgument(name_ + ": Germline population vcf (--vcf or -v) is required. Give a VCF of common "
                                      "SNPs with their population allele frequency (INFO AF), as README.md, "
                                      "section \"Somatic small variants\", does.");
    // The negated form refuses equal bounds and a NaN as well: 0.01 and 0.01 fail, 0.01 and 0.2
    // pass.
    if (!(max_af > min_af))
        throw InvalidArgument(
            formatError("%s: max_af %g has to be larger than min_af %g\n", name_.c_str(), max_af, min_af));
    if (mergeMode)
        throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    // Has to precede the header loop, which uses ctx.reads.
    requireRunInputs(kNeedsReference | kNeedsReads);
    const ReadFileHeader* header = ctx.reads->getHeader();
    bool tumorFound = false, normalFound = false;
    for (const ReadGroup& g : header->readGroups) {
        // A read group may have no sample name, and comparing a std::string with a null pointer is
        // undefined.
        if (!g.sample)
            continue;
        tumorFound = tumorFound || tumor_sample == g.sample;
        // The normal's reads must come from read groups the tumor does not claim.
        normalFound = normalFound || (normal_sample == g.sample && normal_sample != tumor_sample);
    }
    if (!tumorFound)
        throw InvalidArgument(name_ + ": Tumor sample name not found: " + tumor_sample + ".");
    // Naming the tumor sample as the normal ends here too, because normalFound cannot become true
    // for that name.
    if (!normal_sample.empty() && !normalFound)
        throw InvalidArgument(name_ + ": Normal sample name not found: " + normal_sample + ".");
}

// In a merge this must follow readPartialFiles, which sets normal_sample from the files; the
// normal pileup is opened only when that name is known. A sharded run leaves the segments file
// closed, since its segments are not computed until the merge.
void ContaminationModel::openOutputs()
{
    const bool sharded = ctx_->runMode == RUN_SHARDED_TRAVERSAL;
    if (!sharded && !tumor_segments.empty())
        segmentsFile.open(tumor_segments);
    outputFile.open(output);
    if (!tumor_pileup.empty())
        tumorPileupFile.open(tumor_pileup);
    if (!normal_pileup.empty() && !normal_sample.empty())
        normalPileupFile.open(normal_pileup);
}

// Expects the layout of writePartialFile: tumor name, a byte telling whether there is a normal,
// the normal's name if so, the tumor records, then the normal records. The first file sets the
// sample names and later ones must match them. Records are appended in the order of paths.
void ContaminationModel::readPartialFiles(const std::vector<std::string>& paths)
{
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::string& path = paths[k];
        const std::string shown = redactSecrets(path);
        FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            throw InvalidArgument(name_ + ": cannot open file " + shown + ", " + std::strerror(errno));
        std::string data;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            data.append(buffer, n);
        // fread returns 0 both at the end and on an error, so ferror decides. The error number is
        // taken before fclose can change it, and falls back to EIO when none was set.
        const int readErrno = std::ferror(in) ? (errno ? errno : EIO) : 0;
        std::fclose(in);
        auto failed = [&](int error) {
            return RuntimeError(formatError("Failed to read file %s: %s\n", shown.c_str(), std::strerror(error)));
        };
        if (readErrno)
            throw failed(readErrno);
        // A short file has no system error of its own.
        size_t offset = 0;
        std::string tumor, normal;
        uint8_t hasNormal = 0;
        if (!readName(data, offset, tumor) || !readValue(data, offset, hasNormal))
            throw failed(EIO);
        if (k == 0)
            tumor_sample = tumor;
        else if (tumor != tumor_sample)
            throw InvalidArgument(name_ + ": " + shown + " has inconsistent tumor sample name.");
        // Mixing files with and without a normal would leave normalRecords covering only part of
        // the sites that tumorRecords covers.
        if (k > 0 && (hasNormal == 1) != !normal_sample.empty())
            throw InvalidArgument(name_ + ": " + shown + " has inconsistent normal sample.");
        if (hasNormal == 1) {
            if (!readName(data, offset, normal))
                throw failed(EIO);
            if (k == 0)
                normal_sample = normal;
            else if (normal != normal_sample)
                throw InvalidArgument(name_ + ": " + shown + " has inconsistent normal sample name.");
        }
        // The two calls must stay in this order, as the normal's records follow the tumor's; the
        // short-circuit also stops at the first block that fails.
        if (!readPartialRecords(data, offset, tumorRecords) ||
            (hasNormal == 1 && !readPartialRecords(data, offset, normalRecords)))
            throw failed(EIO);
    }
}

// Writes a count, then that many records. Both passes apply the same test through used, otherwise
// the count would not match what readPartialRecords finds. A record with only filtered reads is
// kept, but filtered itself is not written: counts 0, 0, 0 with 3 filtered give a record of three
// zeros.
std::string ContaminationModel::partialRecordsBytes(const std::vector<PileupRecord>& records)
{
    auto used = [](const PileupRecord& r) { return r.ref_count + r.alt_count + r.other_alt_count + r.filtered; };
    int32_t count = 0;
    for (const PileupRecord& r : records)
        count += used(r) != 0;
    std::string out;
    appendBytes(out, &count, sizeof count);
    for (const PileupRecord& r : records) {
        if (used(r) == 0)
            continue;
        appendName(out, r.contig);
        const uint32_t position = r.position;
        const int32_t counts[3] = {r.ref_count, r.alt_count, r.other_alt_count};
        appendBytes(out, &position, sizeof position);
        appendBytes(out, counts, sizeof counts);
        appendBytes(out, &r.allele_frequency, sizeof r.allele_frequency);
    }
    return out;
}

// On failure records may already hold some entries of the broken file; readPartialFiles throws
// then, so they are not used.
bool ContaminationModel::readPartialRecords(const std::string& data, size_t& offset, std::vector<PileupRecord>& records)
{
    int32_t count = 0;
    if (!readValue(data, offset, count) || count < 0)
        return false;
    // The smallest record is an empty name and its numbers.
    constexpr size_t kMinRecord = 8 + 4 + 12 + 8;
    // Refuses an impossible count before the loop starts. A record takes at least 32 bytes, so 100
    // remaining bytes hold at most 3 and a count of 4 fails. Dividing avoids the overflow a
    // multiplication could have.
    if ((uint64_t)count > (data.size() - offset) / kMinRecord)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        PileupRecord r;
        int32_t counts[3];
        if (!readName(data, offset, r.contig) || !readValue(data, offset, r.position) ||
            !readValue(data, offset, counts) || !readValue(data, offset, r.allele_frequency))
            return false;
        r.ref_count = counts[0];
        r.alt_count = counts[1];
        r.other_alt_count = counts[2];
        records.push_back(std::move(r));
    }
    return true;
}

std::string ContaminationModel::pileupTableText(const std::string& sample, const std::vector<PileupRecord>& records,
                                                bool skipEmpty)
{
    std::string out = "#<METADATA>SAMPLE=" + sample + "\n";
    out += "contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n";
    for (const PileupRecord& r : records) {
        if (skipEmpty && r.ref_count + r.alt_count + r.other_alt_count + r.filtered == 0)
            continue;
        // Positions are held 0-based and printed 1-based, so 999 appears as 1000. The frequency
        // keeps three significant digits: 0.012345 becomes 0.0123.
        appendFormat(out, "%s\t%u\t%d\t%d\t%d\t%.3g\n", r.contig.c_str(), r.position + 1, r.ref_count, r.alt_count,
                     r.other_alt_count, r.allele_frequency);
    }
    return out;
}

// Checks for a write error and closes the file, but does not put it into place; done does that
// with commit. A writer that was not opened is passed over.
void ContaminationModel::commitFile(TextFileWriter& file)
{
    if (!file.isOpen())
        return;
    if (file.failed())
        throw RuntimeError(formatError("Failed to write file %s: %s\n", redactSecrets(file.path()).c_str(),
                                       std::strerror(file.failed())));
    file.close(name_);
}

void ContaminationModel::writePileupTables()
{
    // After a merge nothing is skipped: partial files hold only records that passed the same test,
    // and they lack the filtered count, so a site with only filtered reads could no longer be told
    // from an empty one.
    const bool skipEmpty = ctx_->runMode != RUN_NON_TRAVERSAL;
    if (tumorPileupFile.isOpen())
        tumorPileupFile.write(pileupTableText(tumor_sample, tumorRecords, skipEmpty));
    if (normalPileupFile.isOpen())
        normalPileupFile.write(pileupTableText(normal_sample, normalRecords, skipEmpty));
}

// The bytes carry no tags or field names, so the order here is all that readPartialFiles has to go
// by.
void ContaminationModel::writePartialFile()
{
    std::string bytes;
    appendName(bytes, tumor_sample);
    // Depends on the sample name, not on the records: a normal without used records is still
    // written, with a count of 0.
    const uint8_t hasNormal = normal_sample.empty() ? 0 : 1;
    appendBytes(bytes, &hasNormal, 1);
    if (hasNormal)
        appendName(bytes, normal_sample);
    bytes += partialRecordsBytes(tumorRecords);
    if (hasNormal)
        bytes += partialRecordsBytes(normalRecords);
    outputFile.write(bytes);
}

void ContaminationModel::merge(const Shard&, Algo::Result* result)
{
    // Takes ownership at once, so the result is freed on every way out, including an exception
    // while records are appended. The cast relies on the engine having made a Result of this
    // class.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r)
        return;
    for (PileupRecord& p : r->tumorRecords)
        tumorRecords.push_back(std::move(p));
    for (PileupRecord& p : r->normalRecords)
        normalRecords.push_back(std::move(p));
}

namespace {

// Makes one row per segment, from its first and last record. Segments must not be empty, and
// minorAlleleFractions must run parallel to them. Both ends are 1-based and inclusive: records at
// 0-based 99 to 499 give 100 to 500.
std::vector<SegmentTableRow> segmentRows(const ContaminationModel::Contamination& tumor)
{
    std::vector<SegmentTableRow> rows;
    const auto& segments = tumor.segmentation.segmentRecords;
    for (size_t j = 0; j < segments.size(); ++j)
        rows.push_back(SegmentTableRow{segments[j].front().contig, segments[j].front().position + 1,
                                       segments[j].back().position + 1, tumor.minorAlleleFractions[j]});
    return rows;
}

} // namespace

void ContaminationModel::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    // Runs before the coverage filter, so the pileup tables include sites below min_depth. The
    // partial file is unfiltered too, which leaves this filtering to the merge run.
    writePileupTables();
    std::vector<TextFileWriter*> files = {&tumorPileupFile, &normalPileupFile};
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL) {
        writePartialFile();
    } else {
        filterByCoverage(tumorRecords, min_depth);
        filterByCoverage(normalRecords, min_depth);
        Contamination tumor(tumorRecords);
        // With no records left the fit is skipped, but the estimate below still runs and its table
        // is still written.
        if (!tumor.records.empty())
            tumor.segmentAndFit();
        // Declared outside the branch because genotyping may point into it until the table has
        // been written.
        std::unique_ptr<Contamination> normal;
        Contamination* genotyping = &tumor;
        // The estimate is stored in the object the call is made on, which genotyping then points
        // to, while the tumor is the argument in both cases. Without a normal the tumor plays both
        // parts.
        if (normal_sample.empty()) {
            tumor.estimateFromHomozygousSites(tumor);
        } else {
            normal = std::make_unique<Contamination>(normalRecords);
            if (!normal->records.empty())
                normal->segmentAndFit();
            normal->estimateFromHomozygousSites(tumor);
            genotyping = normal.get();
        }
        outputFile.write(contaminationTableText(tumor_sample, genotyping->contamination, genotyping->error));
        if (segmentsFile.isOpen())
            segmentsFile.write(segmentationTableText(tumor_sample, segmentRows(tumor)));
        files.push_back(&segmentsFile);
    }
    // Pushed last, so the main output is put into place after the pileup and segment files.
    files.push_back(&outputFile);
    // Every file written and closed before any is put into place.
    for (TextFileWriter* f : files)
        commitFile(*f);
    for (TextFileWriter* f : files)
        if (!f->path().empty())
            f->commit(name_);
}

Algo::Engine* ContaminationModel::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

ContaminationModel::Result::~Result() = default;

static TemplateAlgoBuilder<ContaminationModel> builder("ContaminationModel", "TNhaplotyper");
