// VarCal's training flow and its three outputs: the recal VCF, the tranches
// file and the plot data.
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
#include "base/Logger.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/java_random.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

[[noreturn]] void writeFailed(const std::string& stage, const std::string& path, int error)
{
    throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", stage.c_str(),
                                   redactSecrets(path).c_str(), std::strerror(error)));
}

void checkWritten(const std::string& stage, const MetricsFile& file)
{
    if (file.isOpen() && file.failed())
        writeFailed(stage, file.path(), file.failed());
}

// A write that fails only when the buffer is flushed at the close gets the
// same message as one that fails before it.
void closeChecked(const std::string& stage, MetricsFile& file)
{
    try {
        file.close(stage);
    } catch (const RuntimeError&) {
        if (file.failed())
            writeFailed(stage, file.path(), file.failed());
        throw;
    }
}

std::vector<Datum*> pointers(std::vector<VariantDatum>& sites)
{
    std::vector<Datum*> out;
    out.reserve(sites.size());
    for (VariantDatum& d : sites)
        out.push_back(&d);
    return out;
}

const VariantDatum& site(const Datum* d)
{
    return static_cast<const VariantDatum&>(*d);
}

// Below this many sites the negative model's means and covariances rest on
// too little data to rank the calls.
constexpr size_t kFewNegativeSites = 100;

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + name;
    return out;
}

Logger& varCalLogger()
{
    static Logger logger("VarCal");
    return logger;
}

} // namespace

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

void VarCal::recalibrate()
{
    static Timer* timer = getTimer("vqsr::recalibrate");
    TimerScope scope(timer);
    // Opened now as a check that it can be written; committed with the others.
    if (!plotPath.empty())
        plotFile_.open(plotPath);
    if (data.empty()) {
        writeRecalFile({});
        createTranches({});
        vqsrPrint("could not find training data. Skip the recalibration.\n");
        commitOutputs();
        return;
    }
    markMissing();
    // Named in the user's order: normalisation reorders them.
    const std::string annotationList = joined(annotationNames);
    {
        static Timer* normalizeTimer = getTimer("vqsr::normalizeData");
        TimerScope normalizing(normalizeTimer);
        normalizeData(*random);
    }
    const int n = (int)annotationNames.size();
    std::vector<Datum*> all = pointers(data);
    std::vector<Datum*> positive;
    for (Datum* d : all)
        if (site(d).training && !site(d).outlier)
            positive.push_back(d);
    vqsrPrint("positive training data size %lu%s\n", (unsigned long)positive.size(),
              (long)positive.size() < param.min_training_variants ? " (Warning: too few training variant sites!)" : "");

    GaussianMixtureModel good(param.max_gaussians, n, param, random.get());
    good.pool = ctx_->pool;
    {
        static Timer* goodTimer = getTimer("vqsr::trainGoodModel");
        TimerScope training(goodTimer);
        good.fit(positive);
        good.evaluateData(all, false);
    }
    std::vector<Datum*> negative, scored;
    for (Datum* d : all) {
        VariantDatum& v = static_cast<VariantDatum&>(*d);
        if (!v.aggre)
            scored.push_back(d);
        if (!v.outlier && std::isfinite(v.lod) && v.lod < param.bad_lod_thresh) {
            v.bad = true;
            negative.push_back(d);
        }
    }
    vqsrPrint("negative training data size %lu\n", (unsigned long)negative.size());
    // Fitted on nothing, the negative model is its random start, and the
    // VQSLOD it gives has no relation to the calls.
    if (negative.empty())
        throw RuntimeError(formatError(
            "%s: No site for the negative model of var_type %s: none of the %lu sites scores below "
            "bad_lod_thresh %g under the positive model of annotations %s; give fewer annotations or a higher "
            "--bad_lod_thresh\n",
            name_.c_str(), varTypeName.c_str(), (unsigned long)all.size(), param.bad_lod_thresh,
            annotationList.c_str()));
    if (negative.size() < kFewNegativeSites)
        varCalLogger().log(Logger::kWarn,
                           "only %lu sites for the negative model of var_type %s with annotations %s (fewer than "
                           "%lu): its VQSLOD may rank the calls poorly",
                           (unsigned long)negative.size(), varTypeName.c_str(), annotationList.c_str(),
                           (unsigned long)kFewNegativeSites);
    GaussianMixtureModel bad(std::min(param.max_gaussians, param.max_neg_gaussians), n, param, random.get());
    bad.pool = ctx_->pool;
    {
        static Timer* badTimer = getTimer("vqsr::trainBadModel");
        TimerScope training(badTimer);
        bad.fit(negative);
        bad.evaluateData(scored, true);
    }
    // A NaN score: nothing trustworthy to write, and the run fails.
    if (!good.isValid || !bad.isValid)
        throw RuntimeError("VarCal failed\n");
    // An infinite VQSLOD (a site the negative model gives no density at all)
    // is no score ApplyVarCal can rank or a reader can parse as a number.
    size_t infinite = 0;
    const VariantDatum* first = nullptr;
    for (const Datum* d : scored)
        if (!std::isfinite(d->lod) && infinite++ == 0)
            first = &site(d);
    if (infinite)
        throw RuntimeError(formatError(
            "%s: %lu sites of var_type %s get an infinite VQSLOD under the models of annotations %s, the first at "
            "%s; their annotation values lie far outside the training values\n",
            name_.c_str(), (unsigned long)infinite, varTypeName.c_str(), annotationList.c_str(),
            siteLocation(contigs, *first).c_str()));
    findCulprit(scored, &good, &bad);
    writeRecalFile(scored);
    if (param.debug) {
        double lo = DBL_MAX, hi = -DBL_MAX;
        for (const Datum* d : scored) {
            lo = std::min(lo, d->lod);
            hi = std::max(hi, d->lod);
        }
        vqsrPrint("srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n", (long)seed, (long)positive.size(),
                  (long)negative.size(), lo, hi);
    }
    createTranches(scored);

    std::vector<Datum*> others;
    for (Datum* d : all)
        if (!site(d).training && !site(d).bad && !site(d).outlier)
            others.push_back(d);
    vqsr::shuffleData(others.data(), others.data() + others.size(), *random);
    vqsr::shuffleData(positive.data(), positive.data() + positive.size(), *random);
    vqsr::shuffleData(negative.data(), negative.data() + negative.size(), *random);
    std::vector<Datum*> sample;
    for (const std::vector<Datum*>* list : {&others, &positive, &negative})
        sample.insert(sample.end(), list->begin(),
                      list->begin() + (long)std::min(list->size(), (size_t)plot_sample_size));
    // Pointers into data: their order is the sites' order.
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    vqsr::shuffleData(sample.data(), sample.data() + sample.size(), *random);
    if (!plotPath.empty())
        writePlotData(sample, good, bad);
    commitOutputs();
}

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

    int previous = -2;
    std::string info;
    for (const Datum* d : sites) {
        const VariantDatum& v = site(d);
        info = formatText("END=%d", (int)(v.pos + (uint32_t)v.refLength));
        if (v.bad)
            info += ";NEGATIVE_TRAIN_SITE";
        if (v.training)
            info += ";POSITIVE_TRAIN_SITE";
        appendFormat(info, ";VQSLOD=%.4f", v.lod);
        info += ";culprit=";
        info += v.culprit < 0 ? "NULL" : annotationNames[(size_t)v.culprit];
        const char* contig = v.contig >= 0 ? contigs[(size_t)v.contig].name : ".";
        if (v.contig != previous) {
            writer.finishContig();
            writer.startContig(contig);
            previous = v.contig;
        }
        if (writerPrintf(writer, "%s\t%d\t.\tN\t<VQSR>\t.\t.\t%s\n", contig, (int)(v.pos + 1), info.c_str()) < 0)
            writeFailed(name_, outputPath, writer.out->error() ? writer.out->error() : EIO);
        writer.indexCache.add(v.pos, v.pos + (uint32_t)v.refLength);
    }
}

void VarCal::createTranches(const std::vector<Datum*>& sites)
{
    if (tranchesPath.empty())
        return;
    if (trancheLevels.empty())
        trancheLevels = {100, 99.9, 99, 90};
    static Timer* timer = getTimer("vqsr::createTranches");
    TimerScope scope(timer);
    const std::vector<std::unique_ptr<Tranche>> tranches = findTranches(sites, trancheLevels, varType);
    tranchesFile_.open(tranchesPath);
    writeTranches(tranches, tranchesFile_);
    checkWritten(name_, tranchesFile_);
}

void VarCal::writePlotData(const std::vector<Datum*>& sample, GaussianMixtureModel& good, GaussianMixtureModel& bad)
{
    static Timer* timer = getTimer("vqsr::writePlotData");
    TimerScope scope(timer);
    const size_t n = annotationNames.size();
    const int s = plot_simu_steps;
    std::vector<std::string> names = annotationNames;
    for (std::string& name : names)
        if (param.max_mq > 0 && strcasecmp(name.c_str(), "MQ") == 0)
            name = "logit_MQ";
    std::vector<double> lo(n, DBL_MAX), hi(n, -DBL_MAX);
    for (const Datum* d : sample)
        for (size_t j = 0; j < n; ++j) {
            lo[j] = std::min(lo[j], d->annotations[j]);
            hi[j] = std::max(hi[j], d->annotations[j]);
        }
    denormalize(sample);
    const size_t side = (size_t)s + 1;
    std::vector<VariantDatum> grid(side * side);
    for (VariantDatum& point : grid)
        point.resize(n);
    std::vector<Datum*> points = pointers(grid);
    std::string text;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            for (size_t a = 0; a < side; ++a)
                for (size_t b = 0; b < side; ++b) {
                    VariantDatum& point = grid[a * side + b];
                    point.prior = 0;
                    std::fill(point.annotations.begin(), point.annotations.end(), 0.0);
                    std::fill(point.isNull.begin(), point.isNull.end(), true);
                    point.isNull[i] = false;
                    point.isNull[j] = false;
                    point.annotations[i] = lo[i] + ((hi[i] - lo[i]) / s) * (double)a;
                    point.annotations[j] = lo[j] + ((hi[j] - lo[j]) / s) * (double)b;
                }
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
                appendFormat(text, "%.4f,%.4f,%d,%d,%d\n", v.annotations[i], v.annotations[j],
                             v.lod < param.bad_lod_thresh ? -1 : 1, v.bad ? -1 : 1, v.known ? 1 : -1);
            }
            appendFormat(text, "#%s_vqsr_simu_%d_%d\n", varTypeName.c_str(), (int)i, (int)j);
            appendFormat(text, "%s,%s,lod\n", names[i].c_str(), names[j].c_str());
            for (const VariantDatum& point : grid) {
                // A NaN score is written as the upper bound.
                const double score = point.lod < -4 ? -4 : (point.lod < 4 ? point.lod : 4);
                appendFormat(text, "%.4f,%.4f,%.4f\n", point.annotations[i], point.annotations[j], score);
            }
            plotFile_.write(text);
            checkWritten(name_, plotFile_);
        }
}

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
