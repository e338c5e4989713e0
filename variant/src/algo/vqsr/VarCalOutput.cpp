// VarCal's three outputs: the recal VCF, the tranches file and the plot
// data.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "algo/vqsr/GaussianMixtureModel.h"
#include "algo/vqsr/VarCal.h"
#include "algo/vqsr/tranche.h"
#include "algo/vqsr/vqsr_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

using vqsr::pointers;
using vqsr::site;

namespace {

// The error argument is an errno value. The path passes through redactSecrets before it reaches
// the message.
[[noreturn]] void writeFailed(const std::string& stage, const std::string& path, int error)
{
    throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", stage.c_str(),
                                   redactSecrets(path).c_str(), std::strerror(error)));
}

// A file that was not opened is skipped, because the tranches and the plot data are both optional.
void checkWritten(const std::string& stage, const TextFileWriter& file)
{
    if (file.isOpen() && file.failed())
        writeFailed(stage, file.path(), file.failed());
}

// A write that fails only when the buffer is flushed at the close gets the
// same message as one that fails before it.
void closeChecked(const std::string& stage, TextFileWriter& file)
{
    // Closing can throw a message of its own. When the file holds an error code, that message is
    // replaced by the one from writeFailed; otherwise the first exception goes on unchanged.
    try {
        file.close(stage);
    } catch (const RuntimeError&) {
        if (file.failed())
            writeFailed(stage, file.path(), file.failed());
        throw;
    }
}

} // namespace

// Declares the INFO keys that writeRecalFile puts on its records, so a key added there needs a
// line here too. The two flags have Number 0 because they carry no value.
void VarCal::addRecalHeaderInfo(VCFHeader& header)
{
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                   "\"This variant was used to build the negative training set of bad variants\"");
    header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                   "\"This variant was used to build the positive training set of good variants\"");
    header.addInfo("VQSLOD", "1", "Float",
                   "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture "
                   "model\"");
    header.addInfo("culprit", "1", "String",
                   "\"The annotation which was the worst performing in the Gaussian mixture model, likely the "
                   "reason why the variant was filtered out\"");
}

// Sites must arrive grouped by contig, since each change of contig finishes one and starts the
// next in the writer. An empty list still produces a file with its header. The writer stays open
// until commitOutputs closes it.
void VarCal::writeRecalFile(const std::vector<Datum*>& sites)
{
    recalWriter_ = std::make_unique<VCFWriter>(name_);
    VCFWriter& writer = *recalWriter_;
    writer.open(outputPath);
    VCFHeader header;
    addRecalHeaderInfo(header);
    header.addContigs(contigs, ctx_->reference->build().c_str());
    std::string reference = "file://" + redactSecrets(ctx_->reference->path());
    if (reference.size() > 1023)
        reference.resize(1023);
    header.setMeta("reference", reference.c_str());
    addCommandLineLine(header, name_, commandLine, ProvenanceDate::kBare);
    writer.index->setContigs(contigs);
    writer.writeHeader(header);

    // Starts at -2 because -1 is a real value, the unknown contig; a first site with -1 must still
    // start a contig.
    int previous = -2;
    std::string info;
    for (const Datum* d : sites) {
        const VariantDatum& v = site(d);
        // pos counts from 0 and END is the last base, counted from 1. With pos 99 and a REF of 3
        // bases, the record has POS 100 and END=102.
        info = formatText("END=%d", (int)(v.pos + (uint32_t)v.refLength));
        if (v.bad)
            info += ";NEGATIVE_TRAIN_SITE";
        if (v.training)
            info += ";POSITIVE_TRAIN_SITE";
        appendFormat(info, ";VQSLOD=%.4f", v.lod);
        info += ";culprit=";
        // culprit indexes the names in the order normalizeData left them; -1 means that none was
        // assigned.
        info += v.culprit < 0 ? "NULL" : annotationNames[(size_t)v.culprit];
        const char* contig = v.contig >= 0 ? contigs[(size_t)v.contig].name : ".";
        if (v.contig != previous) {
            writer.finishContig();
            writer.startContig(contig);
            previous = v.contig;
        }
        // REF and ALT are the fixed texts N and <VQSR>, so a record is tied to its call by
        // position and END. EIO stands in when the writer failed without leaving an error code.
        if (writerPrintf(writer, "%s\t%d\t.\tN\t<VQSR>\t.\t.\t%s\n", contig, (int)(v.pos + 1), info.c_str()) < 0)
            writeFailed(name_, outputPath, writer.out->error() ? writer.out->error() : EIO);
        writer.indexCache.add(v.pos, v.pos + (uint32_t)v.refLength);
    }
}

void VarCal::createTranches(const std::vector<Datum*>& sites)
{
    if (tranchesPath.empty())
        return;
    // The defaults are stored in the member, so they remain set after the call.
    if (trancheLevels.empty())
        trancheLevels = {100, 99.9, 99, 90};
    static Timer* timer = getTimer("vqsr::createTranches");
    TimerScope scope(timer);
    const std::vector<std::unique_ptr<Tranche>> tranches = findTranches(sites, trancheLevels, varType);
    tranchesFile_.open(tranchesPath);
    writeTranches(tranches, tranchesFile_);
    checkWritten(name_, tranchesFile_);
}

// Converts the sample's annotations from normalised to original units in place, so no model may
// evaluate those sites afterwards; recalibrate calls it after all scoring.
void VarCal::writePlotData(const std::vector<Datum*>& sample, GaussianMixtureModel& good, GaussianMixtureModel& bad)
{
    static Timer* timer = getTimer("vqsr::writePlotData");
    TimerScope scope(timer);
    const size_t n = annotationNames.size();
    const int s = plot_simu_steps;
    std::vector<std::string> names = annotationNames;
    // Only the copy is renamed. denormalize does not reverse the logit, so the plotted MQ values
    // are still logits and the label says so.
    for (std::string& name : names)
        if (param.max_mq > 0 && strcasecmp(name.c_str(), "MQ") == 0)
            name = "logit_MQ";
    // The ranges are taken before denormalize, because the grid built from them is fed to the
    // models, which work in normalised units.
    std::vector<double> lo(n, DBL_MAX), hi(n, -DBL_MAX);
    for (const Datum* d : sample)
        for (size_t j = 0; j < n; ++j) {
            lo[j] = std::min(lo[j], d->annotations[j]);
            hi[j] = std::max(hi[j], d->annotations[j]);
        }
    denormalize(sample);
    // s steps need s + 1 points per axis: a range of -2 to 2 with 4 steps gives -2, -1, 0, 1 and
    // 2.
    const size_t side = (size_t)s + 1;
    std::vector<VariantDatum> grid(side * side);
    for (VariantDatum& point : grid)
        point.resize(n);
    std::vector<Datum*> points = pointers(grid);
    std::string text;
    // Each unordered pair is plotted once, so 3 annotations give the pairs 0-1, 0-2 and 1-2.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            for (size_t a = 0; a < side; ++a)
                for (size_t b = 0; b < side; ++b) {
                    VariantDatum& point = grid[a * side + b];
                    // The grid is shared by all pairs and was left in original units by the
                    // previous one, so every value and flag is set anew. All annotations outside
                    // the pair are marked missing.
                    point.prior = 0;
                    std::fill(point.annotations.begin(), point.annotations.end(), 0.0);
                    std::fill(point.isNull.begin(), point.isNull.end(), true);
                    point.isNull[i] = false;
                    point.isNull[j] = false;
                    point.annotations[i] = lo[i] + ((hi[i] - lo[i]) / s) * (double)a;
                    point.annotations[j] = lo[j] + ((hi[j] - lo[j]) / s) * (double)b;
                }
            // The positive model goes first and the negative one second, as in recalibrate, so
            // that point.lod is built up in the same way as a call's VQSLOD.
            good.evaluateData(points, false);
            bad.evaluateData(points, true);
            denormalize(points);
            text.clear();
            appendFormat(text, "#%s_vqsr_data_%d_%d\n", varTypeName.c_str(), (int)i, (int)j);
            appendFormat(text, "%s,%s,outcome,training,known\n", names[i].c_str(), names[j].c_str());
            for (const Datum* d : sample) {
                const VariantDatum& v = site(d);
                if (!v.training && !v.bad)
                    continue;
                // A site that is both training and bad gets -1 in the training column, as bad is
                // tested first.
                appendFormat(text, "%.4f,%.4f,%d,%d,%d\n", v.annotations[i], v.annotations[j],
                             v.lod < param.bad_lod_thresh ? -1 : 1, v.bad ? -1 : 1, v.known ? 1 : -1);
            }
            appendFormat(text, "#%s_vqsr_simu_%d_%d\n", varTypeName.c_str(), (int)i, (int)j);
            appendFormat(text, "%s,%s,lod\n", names[i].c_str(), names[j].c_str());
            for (const VariantDatum& point : grid) {
                // A NaN score is written as the upper bound.
                const double score = point.lod < -4 ? -4 : (point.lod < 4 ? point.lod : 4);
                // The score is limited to the range -4 to 4, so 7.2 is written as 4.0000.
                appendFormat(text, "%.4f,%.4f,%.4f\n", point.annotations[i], point.annotations[j], score);
            }
            plotFile_.write(text);
            checkWritten(name_, plotFile_);
        }
}

// Checks and closes all three files before committing the tranches and plot files, so a write
// error leaves both uncommitted. writeRecalFile must have run first, because recalWriter_ is used
// without a null test.
void VarCal::commitOutputs()
{
    checkWritten(name_, tranchesFile_);
    checkWritten(name_, plotFile_);
    closeChecked(name_, tranchesFile_);
    closeChecked(name_, plotFile_);
    recalWriter_->close();
    recalWriter_.reset();
    tranchesFile_.commit(name_);
    plotFile_.commit(name_);
}
