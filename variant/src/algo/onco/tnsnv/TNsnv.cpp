/*
 * Sets up and finishes a somatic SNV run around an engine that does the calling. The constructor
 * parses the options and then either merges partial files on the spot and returns, or checks the
 * inputs, builds the lookup tables and matches read groups to the tumor and normal samples. In a
 * calling run init opens the outputs and writes their headers, merge appends each shard's
 * temporary files, and done closes everything and puts it in place. Outputs are addressed by slot
 * number throughout, and wiggle_ carries the coverage position from one merged shard to the next,
 * so shard results have to arrive in genome order.
 */
#include "algo/onco/tnsnv/TNsnv.h"

#include "algo/onco/common/CallerOptions.h"
#include "algo/onco/common/TumorNormalSamples.h"
#include "algo/onco/tnsnv/TNsnvEngine.h"
#include "algo/vcall/Haplotyper.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

const char kWiggleHeader[] = "track type=wiggle_0 name=SomaticCoverage\n";

// Relies on the slot order: the VCF and the call stats come before STDCOV, and the slots from
// STDCOV up are wiggle tracks. A new text output that is not a track must be placed before STDCOV,
// because init uses the same boundary for the track header.
bool isWiggle(int slot) { return slot >= TNsnv::STDCOV; }

} // namespace

// ---- options

void TNsnv::declareOptions(OptionTable& options, bool& mergeMode, bool& mergeText)
{
    // The effects added below run later, from options.parse, when this method has already
    // returned. That is why this reader is copied into each of them, while the targets are held by
    // reference: stage fields, and the two merge flags that live in the constructor until parsing
    // is over.
    const CallerOptionEffects read(name_);
    // Each numeric row carries its range, which its effect enforces.
    auto whole = [&options, read](const char* name, const char* help, auto& target, int lo, int hi) {
        options.add({name, 1, 0, help, OptionArg::kInteger, (double)lo, (double)hi},
                    [read, name, &target, lo, hi](const char* text) {
                        target = (std::remove_reference_t<decltype(target)>)read.readInt(name, text, lo, hi);
                    });
    };
    // Single-precision options are range-checked as written, then stored.
    auto real = [&options, read](const char* name, const char* help, auto& target, double lo, double hi) {
        options.add({name, 1, 0, help, OptionArg::kReal, lo, hi}, [read, name, &target, lo, hi](const char* text) {
            target = (std::remove_reference_t<decltype(target)>)read.readReal(name, text, lo, hi);
        });
    };
    auto lod = [real](const char* name, const char* help, auto& target) { real(name, help, target, -kLodLimit, kLodLimit); };
    auto fraction = [real](const char* name, const char* help, auto& target) { real(name, help, target, 0, 1); };
    // tumor_sample and pon_sample fill the same field, so identifySamples sees one tumor name
    // whichever option gave it.
    options.inputFile({"dbsnp", 1, 'd', "dbSNP file"}, dbsnpPath)
        .text({"normal_sample", 1, 0, "Normal sample name"}, normalSample)
        .text({"tumor_sample", 1, 0, "Tumor sample name"}, tumorSample)
        .inputFiles({"cosmic", 1, 0, "Cosmic file"}, cosmicPaths)
        .inputFiles({"pon", 1, 0, "Panel-of-normal file"}, ponPaths)
        .outputFile({"call_stats_out", 1, 0, "Call stats output file"}, outputs[CALL_STATS])
        .outputFile({"stdcov_out", 1, 0, "Standard coverage output file"}, outputs[STDCOV])
        .outputFile({"q20cov_out", 1, 0, "Q20 coverage output file"}, outputs[Q20COV])
        .outputFile({"power_out", 1, 0, "Power output file"}, outputs[POWER])
        .outputFile({"tumor_depth_out", 1, 0, "Tumor read depth output file"}, outputs[TUMOR_DEPTH])
        .outputFile({"normal_depth_out", 1, 0, "Normal read depth output file"}, outputs[NORMAL_DEPTH])
        .flag({"detect_pon", 0, 0, "Turn on PON VCF generation mode"}, detect_pon, true)
        .text({"pon_sample", 1, 0, nullptr}, tumorSample)
        .flag({"out_only_pass", 0, 0, nullptr}, out_only_pass, true);
    // The defaults quoted in these help texts are plain text. An effect writes its field only when
    // the option is given, so the real default is the field's initial value, and the two have to
    // be changed together.
    lod("min_init_tumor_lod", "Minimum tumor LOD for candidate selection (default: 4.0)", min_init_tumor_lod);
    lod("min_tumor_lod", "Minimum tumor LOD (default: 6.3)", min_tumor_lod);
    fraction("contamination_frac", "Estimated contamination fraction (default: 0.02)", contamination_frac);
    fraction("min_cell_mutation_frac", "Minimum fraction of mutated cells (default: 0)", min_cell_mutation_frac);
    lod("min_normal_lod", "Minimum normal LOD (default: 2.2)", min_normal_lod);
    lod("min_strand_bias_lod", "Minimum strand bias LOD (default: 2.0)", min_strand_bias_lod);
    fraction("min_strand_bias_power", "Minimum strand bias power (default: 0.9)", min_strand_bias_power);
    lod("min_dbsnp_normal_lod", "Minimum normal LOD at dbSNP locus (default: 5.5)", min_dbsnp_normal_lod);
    fraction("min_normal_allele_frac", "Minimum normal allele fraction (default: 0)", min_normal_allele_frac);
    fraction("min_tumor_allele_frac", "Minimum tumor allele frac (default: 0.005)", min_tumor_allele_frac);
    // Above the largest base quality no base would count.
    whole("min_base_qual", "Minimum base quality to consider (default: 5)", min_base_qual, 0, 255);
    whole("max_indel", "Maximum number of reads with nearby indel (default: 3)", max_indel, 0, INT_MAX);
    fraction("max_read_clip_frac", "Maximum ratio of softclip reads (default: 0.3)", max_read_clip_frac);
    fraction("max_mapq0_frac", "Maximum ratio of mapqual 0 reads (default: 0.5)", max_mapq0_frac);
    real("min_pir_median", "Minimum median of in-read-offset (default: 10.)", min_pir_median, -kLodLimit, kLodLimit);
    real("min_pir_mad", "Minimum MAD of in-read-offset (default: 3.)", min_pir_mad, -kLodLimit, kLodLimit);
    // One byte holds it: a larger value would silently become another threshold.
    whole("max_alt_mapq", "Minimum tumor max mapqual of alt allele reads\n(default: 20)", max_alt_mapq, 0, 255);
    whole("max_normal_alt_cnt", "Maximum number of normal alt allele reads (default: 2)", max_normal_alt_cnt, 0,
          INT_MAX);
    whole("max_normal_alt_qsum", "Maximum normal alt allele qual score sum (default: 20)", max_normal_alt_qsum, 0,
          INT_MAX);
    fraction("max_normal_alt_frac", "Maximum normal alt allele fraction (default: 0.03)", max_normal_alt_frac);
    fraction("power_allele_frac", "Allele frac used in power calc (default: 0.3)", power_allele_frac);
    // merge_vcf and merge_txt only choose the format, and the later one wins; merge alone switches
    // the mode. Each read_flag_mask is applied to the current mask, so a repeated option builds on
    // the result of the one before.
    options.flag({"out_all_locus", 0, 0, nullptr}, out_all_locus, true)
        .flag({"out_all_allele", 0, 0, nullptr}, out_all_allele, true)
        .flag({"verbose_wiggle_file", 0, 0, nullptr}, verbose_wiggle_file, true)
        .flag({"more_info_in_vcf", 0, 0, nullptr}, more_info_in_vcf, true)
        .flag({"merge", 0, 0, nullptr}, mergeMode, true)
        .flag({"merge_vcf", 0, 0, nullptr}, mergeText, false)
        .flag({"merge_txt", 0, 0, nullptr}, mergeText, true)
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* text) { readFlagMask = parseReadFlagMask(readFlagMask, text, fixedFlagBits); });
}

void TNsnv::parseOptions(OptionTable& options, int argc, char** argv)
{
    // Silences getopt's own messages, since an unknown option is reported by the exception below.
    // The parse result goes back into optind because the constructor finds the positional
    // arguments from there.
    opterr = 0;
    optind = options.parse(argc, argv, [this, argv](int c) {
        if (c == '?') {
            perror(argv[optind - 1]);
            throw InvalidArgument(name_ + ": unknown option");
        }
        throw InvalidArgument(name_ + ": unknown option ");
    });
}

// ---- construction

TNsnv::TNsnv(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    // One bit per run mode. The merge and the sharded mode are added further down, each only after
    // its branch has passed its checks on the inputs.
    supportedModes_ = 1u << RUN_TRAVERSAL;
    OptionTable options(name_);
    bool mergeMode = false, mergeText = false;
    declareOptions(options, mergeMode, mergeText);
    // A help run ends here, before any output name is read, so outputs[VCF] stays empty; init,
    // done and reportStats all allow for that.
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                              "         --algo %s [algo_options] output.vcf[.gz]\n\n"))
        return;
    parseOptions(options, argc, argv);
    outputs[VCF] = argv[requireOutputArgument(argc, StageCommand{}.allowingMore(mergeMode))];
    if (mergeMode) {
        if (ctx.runMode != RUN_NON_TRAVERSAL)
            throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
        if (optind + 1 >= argc)
            throw InvalidArgument(name_ + ": no partial files for merge");
        supportedModes_ |= 1u << RUN_NON_TRAVERSAL;
        // The first positional argument is the output and the rest are parts: with "--merge
        // out.vcf a.vcf b.vcf", optind points at out.vcf and the parts are a.vcf and b.vcf.
        std::vector<std::string> parts(argv + optind + 1, argv + argc);
        declareOutput(outputs[VCF]);
        declareInputs(parts);
        // The whole merge happens inside the constructor. init and done return at once in this run
        // mode, so nothing opens the output a second time.
        mergePartialFiles(outputs[VCF], parts, mergeText);
        return;
    }
    requireRunInputs(kNeedsReference | kNeedsReads);
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
    declareOutput(outputs[VCF]);
    declareOptionFiles(options);

    // Has to be set before buildTables, which feeds it to the tumor power table and the floor
    // model. With a mutation fraction of 0 and a contamination of 0.02 the floor is 0.02.
    contaminationFloor = (double)std::max(min_cell_mutation_frac, contamination_frac);
    buildTables();
    if (const char* text = getenv("dbgloc"))
        debugLoci = std::make_unique<DebugLoci>(DebugLoci::parse(text));
    // Comes before any header is written, because the tumor name may be taken from the read groups
    // here and writeVcfHeader uses it as a column name.
    identifySamples();
    addCommandLineHeader(argc, argv);
}

TNsnv::~TNsnv() = default;

void TNsnv::buildTables()
{
    // The tables are computed once from the option values, so this must run after parsing; a
    // threshold changed later would not reach them.
    static Timer* timer = getTimer("algo_cache_init");
    TimerScope scope(timer);
    (void)diploidTables();
    // Holds 1 from the minimum quality upward: with a minimum of 5, entries 0 to 4 are 0 and entry
    // 5 is the first 1.
    for (int q = 0; q < kQualityCount; ++q)
        passesMinBaseQuality[q] = q >= min_base_qual ? 1 : 0;
    tumorPower.init(powerTableSize, powerErrorRate, contaminationFloor, min_tumor_lod, power_allele_frac, 1);
    strandPower.init(powerTableSize, powerErrorRate, 0, min_strand_bias_lod, 1.0);
    // The two normal tables differ only in their LOD threshold, the second being the one for dbSNP
    // loci.
    normalPower.init(powerTableSize, powerErrorRate, min_normal_lod);
    dbsnpNormalPower.init(powerTableSize, powerErrorRate, min_dbsnp_normal_lod);
    diploidModel.init(0.5, 0);
    floorModel.init(contaminationFloor, 0);
}

void TNsnv::identifySamples()
{
    // Matches read groups to samples by name and keeps the sample indices; a negative index means
    // not found. Every sample in the reads must end up as the tumor or the normal, otherwise the
    // run is refused.
    refuseOneSampleAsTumorAndNormal(name_, tumorSample, normalSample);
    const ReadFileHeader* h = ctx_->reads->getHeader();
    bool extra = false;
    for (const ReadGroup& g : h->readGroups) {
        // Several read groups may belong to one sample; once its index is known, its further
        // groups are passed over and do not count as duplicates.
        if (g.sampleIndex < 0 || g.sampleIndex == tumorIndex || g.sampleIndex == normalIndex)
            continue;
        const std::string sample = g.sample ? g.sample : "";
        // In PON mode any sample is taken as the tumor, so groups of S1, S1 and S2 fail at S2. A
        // tumor name given by option is kept even if the read group's differs; only an empty one
        // is filled in.
        if (detect_pon || sample == tumorSample) {
            if (tumorIndex >= 0)
                throw InvalidArgument(name_ + ": multiple tumor sample id");
            tumorIndex = g.sampleIndex;
            if (tumorSample.empty())
                tumorSample = sample;
        } else if (!normalSample.empty() && sample == normalSample) {
            if (normalIndex >= 0)
                throw InvalidArgument(name_ + ": multiple normal sample id");
            normalIndex = g.sampleIndex;
        } else {
            // Only noted here and raised after the loop, so that a misspelled tumor or normal name
            // is reported as missing rather than as an unused sample.
            extra = true;
        }
    }
    if (tumorIndex < 0)
        throw InvalidArgument(name_ + ": tumor sample SM tag \"" + tumorSample + "\" is not present in the bam file");
    if (!normalSample.empty() && normalIndex < 0)
        throw InvalidArgument(name_ + ": normal sample SM tag \"" + normalSample +
                              "\" is not present in the bam file");
    if (extra)
        throw InvalidArgument(name_ + ": the input bam file has SM tags that are not being used");
}

void TNsnv::addCommandLineHeader(int argc, char** argv)
{
    // Starts at argv[0] because that is the algorithm name that belongs after "--algo". The text
    // ends up in the output's header, hence the redaction.
    std::string text = ctx_->commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    addCommandLineLine(header_, name_, "\"" + redactSecrets(text) + "\"");
}

// ---- outputs

void TNsnv::init()
{
    // Merge and help runs have no outputs to open here.
    if (ctx_->runMode == RUN_NON_TRAVERSAL || ctx_->runMode == RUN_HELP)
        return;
    Algo::init();
    const GenomeIndex::Param vcf{"vcf"};
    if (!dbsnpPath.empty())
        dbsnp = std::make_unique<VCFCache>(dbsnpPath, vcf);
    for (const std::string& p : cosmicPaths)
        cosmic.push_back(std::make_unique<VCFCache>(p, vcf));
    for (const std::string& p : ponPaths)
        pon.push_back(std::make_unique<VCFCache>(p, vcf));
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        if (outputs[i].empty())
            continue;
        if (i == VCF) {
            // The VCF goes through its own writer, the other slots through plain text files. The
            // index parameters are set before open.
            writer_ = std::make_unique<VCFWriter>(name_);
            // A sharded run keeps empty contigs in its index so that its output merges.
            writer_->param = GenomeIndex::Param{"vcf", ctx_->runMode == RUN_SHARDED_TRAVERSAL, false, false};
            writer_->open(outputs[i]);
        } else if (!files_[i].tryOpen(outputs[i])) {
            perror(redactSecrets(outputs[i]).c_str());
            throw RuntimeError(name_ + ": failed to open output file");
        }
    }
    // These are the two leading lines that mergeTextParts drops from every part after the first;
    // adding a header line here means changing the count there.
    if (files_[CALL_STATS].isOpen())
        files_[CALL_STATS].write(formatText("##mirvane %s\n", name_.c_str()) + callStatsColumns());
    if (writer_)
        writeVcfHeader();
    for (int i = STDCOV; i < OUTPUT_COUNT; ++i)
        if (files_[i].isOpen())
            files_[i].write(kWiggleHeader);
}

void TNsnv::writeVcfHeader()
{
    // The writer's index receives the same contig list as the header, so both describe the contigs
    // in one order.
    if (ctx_->reference) {
        std::vector<Contig> contigs;
        std::map<std::string, uint32_t> positions;
        ctx_->reference->getContigs(contigs, positions);
        header_.addContigs(contigs, ctx_->reference->build().c_str());
        header_.setMeta("reference", ("file://" + redactSecrets(ctx_->reference->path())).c_str());
        writer_->index->setContigs(contigs);
    }
    auto filter = [this](const char* id, const char* text) {
        header_.addLine("FILTER", id, "Description", text, nullptr);
    };
    filter("PASS", "\"Accept as a confident somatic mutation\"");
    filter("REJECT", "\"Rejected as a confident somatic mutation\"");
    if (more_info_in_vcf) {
        // Each failure bit becomes a filter whose id is its name, so the names and the
        // descriptions must stay parallel and hold kFailureCount entries.
        for (int bit = 0; bit < kFailureCount; ++bit)
            filter(kFailureNames[bit], (std::string("\"") + kFailureDescriptions[bit] + "\"").c_str());
        header_.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
        header_.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
        header_.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
    }
    header_.addStandardFormat("AD");
    header_.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
    header_.addFormat("DP", "1", "Integer",
                      "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    header_.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
    header_.addStandardFormat("GQ");
    header_.addStandardFormat("GT");
    header_.addStandardFormat("PL");
    header_.addFormat("SS", "1", "Integer",
                      "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,4=post-"
                      "transcriptional modification,5=unknown\"");
    header_.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    header_.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
    header_.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
    header_.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
    if (more_info_in_vcf) {
        header_.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
        header_.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
    }
    // Tumor first, then normal: this fixes the order of the sample columns, which each record has
    // to follow.
    header_.addSample(tumorSample);
    if (hasNormal())
        header_.addSample(normalSample);
    writer_->writeHeader(header_);
}

Algo::Engine* TNsnv::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void TNsnv::appendPart(int slot, const std::string& part, const std::string& fixedStep)
{
    // Copies one shard's temporary file to the end of the slot's output, after the fixedStep line
    // if there is one.
    const int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw RuntimeError(name_ + ": failed to open temp file of output " + redactSecrets(outputs[slot]) + ": " +
                           std::strerror(errno));
    TextFileWriter& out = files_[slot];
    if (!fixedStep.empty())
        out.write(fixedStep);
    // The descriptor is closed before either check, so a throw does not leak it. A read error
    // comes back as the return value, while a write error is kept by the writer and asked for
    // separately, which lets the message name the right file.
    const int readErrno = out.appendFile(in);
    ::close(in);
    if (readErrno)
        throw RuntimeError(formatError("%s: Failed to read from temp file of output %s: %s\n", name_.c_str(),
                                       redactSecrets(outputs[slot]).c_str(), std::strerror(readErrno)));
    if (out.failed())
        throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                       redactSecrets(outputs[slot]).c_str(), std::strerror(out.failed())));
}

void TNsnv::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    // Takes ownership of the result. If anything below throws, its destructor removes the
    // temporary files that are still listed.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    bool needLine = false;
    // Decides whether the coverage values need a new fixedStep line. With chr1 written up to a
    // next position of 1000, a shard starting at chr1:1000 simply continues, while one starting at
    // 1200 gets "start=1201", since positions are 0-based here and 1-based in the file. One state
    // serves all the tracks, so they must cover the same positions.
    if (!r->wiggle.fresh) {
        if (wiggle_.fresh) {
            wiggle_.firstContig = r->wiggle.firstContig;
            wiggle_.firstPosition = r->wiggle.firstPosition;
            wiggle_.fresh = false;
            needLine = true;
        } else if (r->wiggle.firstContig != wiggle_.currentContig ||
                   r->wiggle.firstPosition != wiggle_.nextPosition) {
            needLine = true;
        }
        // The verbose option forces a line for each shard that has coverage, even where the values
        // continue without a gap.
        needLine = needLine || verbose_wiggle_file;
        wiggle_.currentContig = r->wiggle.currentContig;
        wiggle_.nextPosition = r->wiggle.nextPosition;
    }
    const std::string fixedStep =
        needLine ? formatText("fixedStep chrom=%s start=%d step=1\n", r->wiggle.firstContig.c_str(),
                              (int)r->wiggle.firstPosition + 1)
                 : std::string();
    for (int i = 0; i < OUTPUT_COUNT; ++i) {
        std::string& part = r->parts[i];
        if (part.empty())
            continue;
        // A shard without coverage values leaves the tracks untouched, but its temporary files are
        // still removed below.
        if (i == VCF)
            writer_->mergeTemp(r.get(), part);
        else if (!isWiggle(i) || !r->wiggle.fresh)
            appendPart(i, part, isWiggle(i) ? fixedStep : std::string());
        unlink(part.c_str());
        // Clearing the name keeps the destructor from unlinking the same path again.
        part.clear();
    }
}

void TNsnv::done()
{
    if (ctx_->runMode == RUN_NON_TRAVERSAL || ctx_->runMode == RUN_HELP)
        return;
    if (writer_) {
        writer_->close();
        writer_.reset();
    }
    // Closed first, renamed after: no output is put in place before all are written.
    for (TextFileWriter& f : files_)
        if (f.isOpen())
            f.close(name_);
    // Goes by path and not by isOpen, since the loop above has already closed the files.
    for (TextFileWriter& f : files_)
        if (!f.path().empty())
            f.commit(name_);
    dbsnp.reset();
    cosmic.clear();
    pon.clear();
}

void TNsnv::reportStats(RunSummary& summary)
{
    // The size is read from the file by name, so it is meaningful only once done has closed the
    // writer.
    if (outputs[VCF].empty() || ctx_->runMode == RUN_NON_TRAVERSAL)
        return;
    summary["output file size"].push_back(formatText("%ld", (long)IOHandle::fileSize(outputs[VCF].c_str())));
}

TNsnv::Result::~Result()
{
    // Names are left here only for parts that merge did not get to, for example after a failure.
    for (const std::string& p : parts)
        if (!p.empty())
            unlink(p.c_str());
}

// ---- merge mode

void mergeTextParts(const std::string& stage, const std::vector<std::string>& parts, TextFileWriter& out)
{
    // Concatenates in argument order. Two parts with two header lines and three rows each give
    // eight lines: all five of the first and the last three of the second.
    for (size_t i = 0; i < parts.size(); ++i) {
        // Refuses a directory, a read error or binary bytes, naming the part.
        TextFileReader in(stage, parts[i]);
        std::string line;
        // Later files repeat the "##mirvane" line and the column line.
        for (int n = 0; in.next(line); ++n)
            if (i == 0 || n >= 2) {
                out.write(line);
                out.write("\n", 1);
            }
    }
}

void TNsnv::mergePartialFiles(const std::string& out, const std::vector<std::string>& parts, bool text)
{
    // VCF parts are merged by the VCF writer, which works with whole files; call stats are joined
    // line by line instead.
    if (!text) {
        VCFWriter w(name_);
        w.open(out);
        for (const std::string& p : parts)
            w.merge(p);
        w.close();
        return;
    }
    TextFileWriter f;
    if (!f.tryOpen(out))
        throw RuntimeError(name_ + ": Failed to open file " + redactSecrets(out) + ", " + std::strerror(errno));
    mergeTextParts(name_, parts, f);
    try {
        f.commit(name_);
    } catch (const RuntimeError&) {
        // Rethrown to name the output and the cause; EIO stands in when the writer has recorded no
        // error number.
        throw RuntimeError(name_ + ": Failed to close file " + redactSecrets(out) + ", " +
                           std::strerror(f.failed() ? f.failed() : EIO));
    }
}

static TemplateAlgoBuilder<TNsnv> builder("TNsnv", "TNsnv");
