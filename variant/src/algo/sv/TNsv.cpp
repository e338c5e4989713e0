/*
 * Settles the options and samples of the collecting stage and turns its engines' record files into
 * two sorted outputs. Outside help mode both constructors go through checkSamples, which fixes the
 * read-flag mask and the sample indexes that isTumor and the engines rely on. init then fills in
 * missing paths and builds one sorter per record kind, merge streams a shard's two files into
 * them, and done finishes both. The engines name their own files after the stage's paths, so init
 * has to run before an engine opens them.
 */
#include "algo/sv/TNsv.h"

#include "algo/sv/TNsvEngine.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <type_traits>

namespace {

const int64_t kSpillLines = 1000000;
const int32_t kContigGroups = 256;

} // namespace

TNsv::TNsv(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    // Help returns before any parsing, so it needs no samples, inputs or output name.
    if (ctx.runMode == RUN_HELP) {
        OptionTable options;
        std::map<std::string, std::function<void()>> numbers;
        declareOptions(options, numbers);
        printHelpRun(options, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                              "         --algo %s --tumor_sample tumor [algo_options] \\\n"
                              "         --data_tmp_output data.vcf.gz --mate_tmp_output mate.vcf.gz name\n"
                              "The name only names the record files that are not given; those are written\n"
                              "to the run's temporary directory and removed at the end of the run.\n\n");
        return;
    }
    OptionTable options;
    parseOptions(options, argc, argv);
    // Must follow parseOptions, which sets optind to the place where the options end.
    output = argv[requireOutputArgument(argc)];
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
    checkSamples();
    declareOptionFiles(options);
    if (data_tmp_output.empty() || mate_tmp_output.empty())
        fprintf(stderr,
                "WARN: %s: a record file without --data_tmp_output or --mate_tmp_output is written to the run's "
                "temporary directory and removed at the end of the run\n",
                name_.c_str());
}

TNsv::TNsv(const AlgoContext& ctx, const char* name, const OncoSVAlgoParam& record,
           const std::array<std::string, TEXT_COUNT>& texts)
    : Algo(ctx, name)
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    param = record;
    // Only the two flag fields go back to their defaults; a read_flag_mask text in the record is
    // still applied on top of them by checkSamples.
    const OncoSVAlgoParam defaults;
    param.flag_mask = defaults.flag_mask;
    param.fixed_flag_bits = defaults.fixed_flag_bits;
    normal_sample = texts[NORMAL_SAMPLE];
    tumor_sample = texts[TUMOR_SAMPLE];
    output = texts[OUTPUT];
    data_tmp_output = texts[DATA_OUTPUT];
    mate_tmp_output = texts[MATE_OUTPUT];
    checkSamples();
}

TNsv::~TNsv() = default;

void TNsv::declareOptions(OptionTable& options, std::map<std::string, std::function<void()>>& numbers)
{
    // Numbers take effect after the whole line is read, each option's last
    // value in name order: the first refusal does not depend on the order of
    // the command line.
    auto number = [this, &numbers](const char* option, auto& target, int lowest, int highest) {
        using Field = std::remove_reference_t<decltype(target)>;
        // The callback refers to the caller's map, so it may run only while that map lives.
        // parseOptions parses and applies within the life of its local map; options outlives it,
        // but must not be parsed again.
        return [this, &numbers, option, &target, lowest, highest](const char* value) {
            numbers[option] = [this, option, &target, lowest, highest, text = std::string(value)] {
                int v = 0;
                // Leading white space is refused here and the range by parseWholeInt: for
                // min_maq_sv both " 6" and "300" throw.
                if (std::isspace((unsigned char)text[0]) || parseWholeInt(text.c_str(), lowest, highest, v) != 0)
                    throw InvalidArgument(name_ + ": invalid " + option + " " + text);
                // The cast keeps the value, because the bounds passed in lie within 0 and INT_MAX
                // and so fit both signed and unsigned 32-bit fields.
                target = (Field)v;
            };
        };
    };
    auto row = [](const char* name, const char* help, int lowest, int highest) {
        return OptionSpec{name, 1, 0, help, OptionArg::kInteger, (double)lowest, (double)highest};
    };
    // Whole numbers only: a negative count would wrap in the unsigned fields.
    auto count = [&](const char* option, const char* help, uint32_t& target) {
        // The bounds appear twice, once for the option row and once for the check; change both
        // together.
        options.add(row(option, help, 0, INT_MAX), number(option, target, 0, INT_MAX));
    };
    // Every option takes a value.
    options.text({"normal_sample", 1, 0, "Normal sample name (none: tumor only)"}, normal_sample)
        .text({"tumor_sample", 1, 0, "Tumor sample name (required)"}, tumor_sample);
    count("max_locus_gap", "Breakpoints this close count as one (default: 0)", param.max_locus_gap);
    count("min_read_support", "No effect here: read only in synthetic mode (default: 3)",
          param.clip_min_read_support);
    count("max_seq_padding", "Kept for the caller; no effect here (default: 150)", param.max_seq_padding);
    count("min_mut_len", "Shortest soft clip that starts a breakpoint (default: 10)", param.min_mut_len);
    count("init_min_read_support", "A breakpoint needs more reads than this (default: 1)",
          param.init_min_read_support);
    options
        .add(row("min_maq_sv", "Lowest mapping quality of a read of a discordant pair\n(default: 6)", 0, 255),
             number("min_maq_sv", param.min_mapQ, 0, 255))
        .outputFile({"data_tmp_output", 1, 0, "Output file of the sorted breakpoint records (.vcf.gz)"},
                    data_tmp_output)
        .ignore({"bam_tmp_output", 1, 0, nullptr})
        .outputFile({"mate_tmp_output", 1, 0, "Output file of the sorted discordant-pair records\n(.vcf.gz)"},
                    mate_tmp_output)
        .text({"read_flag_mask", 1, 0, nullptr}, param.read_flag_mask);
}

void TNsv::parseOptions(OptionTable& options, int argc, char** argv)
{
    std::map<std::string, std::function<void()>> numbers;
    declareOptions(options, numbers);
    // Keeps getopt from printing its own message; the handler below reports an unknown option and
    // throws.
    opterr = 0;
    optind = options.parse(argc, argv, [this](int c) {
        char text[16];
        snprintf(text, sizeof text, "option %c", c);
        perror(text);
        throw InvalidArgument(name_ + ": unknown option ");
    });
    // The map runs in name order: if max_locus_gap and min_mut_len are both bad, max_locus_gap is
    // reported, whichever came first on the command line.
    for (const auto& [option, apply] : numbers)
        apply();
}

void TNsv::checkSamples()
{
    // Engines pass flag_mask to every fetch, so it has to be final before the first one is
    // created.
    param.flag_mask = parseReadFlagMask(param.flag_mask, param.read_flag_mask.c_str(), param.fixed_flag_bits);
    requireRunInputs(kNeedsReference | kNeedsReads);
    // The tumor's reads would all be taken for the tumor and the normal reported missing.
    if (!normal_sample.empty() && normal_sample == tumor_sample)
        throw InvalidArgument(name_ + ": --tumor_sample and --normal_sample name one sample \"" + tumor_sample +
                              "\"; the normal must be another sample, or leave out --normal_sample for a "
                              "tumor-only run");
    // Several read groups may share a sample. With sample indexes 0, 0, 1 the first group sets the
    // tumor index, the second is skipped by the test below and the third must be the normal. The
    // same name under a second index throws.
    for (const ReadGroup& g : ctx_->reads->getHeader()->readGroups) {
        if ((tumorSampleId >= 0 && g.sampleIndex == tumorSampleId) ||
            (normalSampleId >= 0 && g.sampleIndex == normalSampleId))
            continue;
        const std::string sample = g.sample ? g.sample : "";
        if (sample == tumor_sample) {
            if (tumorSampleId >= 0)
                throw InvalidArgument(name_ + ": multiple tumor sample id");
            tumorSampleId = g.sampleIndex;
        } else if (sample == normal_sample) {
            if (normalSampleId >= 0)
                throw InvalidArgument(name_ + ": multiple normal sample id");
            normalSampleId = g.sampleIndex;
        } else {
            // A tumor-only run also ends here if the header names another sample besides the
            // tumor.
            throw InvalidArgument(name_ + ": unmatched sample name");
        }
    }
    if (tumorSampleId < 0)
        throw InvalidArgument(name_ + ": tumor sample id not initialized");
    if (!normal_sample.empty() && normalSampleId < 0)
        throw InvalidArgument(name_ + ": normal sample id not initialized");
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
}

// A read without a read group is not tumor, and the engine then handles it with the normal reads.
bool TNsv::isTumor(const Read& r) const { return r.readGroup && r.readGroup->sampleIndex == tumorSampleId; }

// Fills an empty path in place, since the engines and the shown names read the same member later.
// contigs_ must be set before the call and stay unchanged while the sorter lives.
std::unique_ptr<VcfSorter> TNsv::makeSorter(std::string& path, const char* suffix)
{
    if (path.empty())
        path = Algo::tempfile(ctx_->tempDir, output + suffix, 7);
    VCFHeader header;
    header.addContigs(contigs_, nullptr);
    auto sorter = std::make_unique<VcfSorter>(name_, contigs_, path, kSpillLines, kContigGroups);
    sorter->setHeader(header);
    sorter->setPool(ctx_->pool);
    sorter->setTempDir(ctx_->tempDir);
    return sorter;
}

void TNsv::init()
{
    Algo::init();
    if (output.empty())
        return;
    contigs_ = ctx_->reads->getHeader()->contigs;
    dataSorter = makeSorter(data_tmp_output, ".data.vcf.gz");
    mateSorter = makeSorter(mate_tmp_output, ".mat.vcf.gz");
    // Has to come after makeSorter, which may just have chosen the paths copied here.
    dataShown = shownOutput.empty() ? data_tmp_output : shownOutput;
    mateShown = shownOutput.empty() ? mate_tmp_output : shownOutput;
    dataSorter->setShownOutput(dataShown);
    mateSorter->setShownOutput(mateShown);
}

// The engine keeps a pointer to this stage, so the stage must outlive it.
Algo::Engine* TNsv::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void TNsv::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    // Takes ownership at once, so the result is freed on the throwing paths too.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    const std::pair<const std::string*, VcfSorter*> parts[] = {{&r->dataTmpPath, dataSorter.get()},
                                                               {&r->mateTmpPath, mateSorter.get()}};
    for (const auto& [path, sorter] : parts) {
        if (path->empty())
            continue;
        FILE* in = fopen(path->c_str(), "r");
        if (!in)
            throw InvalidArgument(name_ + ": cannot open file " + redactSecrets(*path) + ", " + strerror(errno));
        try {
            // The stream stays owned here: it is closed both when the sorter throws and when it
            // returns.
            sorter->addStream(in);
        } catch (...) {
            fclose(in);
            throw;
        }
        fclose(in);
        // Removed only once the sorter has taken the whole stream; after a failure the shard's
        // file stays on disk.
        unlink(path->c_str());
    }
}

void TNsv::done()
{
    for (std::unique_ptr<VcfSorter>* sorter : {&dataSorter, &mateSorter}) {
        // A sorter is missing when init returned early for want of an output name. Each one is
        // freed right after finishing, while the contigs_ it borrows still exists.
        if (!*sorter)
            continue;
        (*sorter)->finish();
        sorter->reset();
    }
}

static TemplateAlgoBuilder<TNsv> builder("TNsv", "__INTERNAL__");
