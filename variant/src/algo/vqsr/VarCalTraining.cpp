// VarCal's training flow: normalises the sites, fits the positive model to
// the training sites and the negative model to the sites the positive one
// scores worst, scores and ranks the calls, and draws the plot's sample; the
// writers of the outputs sit in VarCalOutput.cpp.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "algo/vqsr/GaussianMixtureModel.h"
#include "algo/vqsr/VarCal.h"
#include "algo/vqsr/vqsr_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/NumberFormat.h"
#include "base/Timer.h"
#include "base/java_random.h"

using vqsr::pointers;
using vqsr::site;

namespace {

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

std::string VarCal::failedScoringText(const std::vector<Datum*>& sites) const
{
    const VariantDatum* farthest = nullptr;
    size_t column = 0;
    double distance = 0;
    for (const Datum* d : sites)
        for (size_t j = 0; j < d->annotations.size(); ++j)
            if (!d->isNull[j] && std::fabs(d->annotations[j]) > distance) {
                distance = std::fabs(d->annotations[j]);
                farthest = &site(d);
                column = j;
            }
    // Below this every component gives the site a density, and the cause lies elsewhere.
    if (!farthest || std::isfinite(distance * distance))
        return "VarCal failed\n";
    const char* name = annotationNames[column].c_str();
    return formatError("VarCal failed: annotation %s of the record at %s has the value %s, too far from its "
                       "training values (mean %s, deviation %s) for the models to score it; remove %s from the "
                       "annotations or that record from the calls\n",
                       name, siteLocation(contigs, *farthest).c_str(),
                       formatText("%g", means[column] + sigmas[column] * farthest->annotations[column]).c_str(),
                       formatText("%g", means[column]).c_str(), formatText("%g", sigmas[column]).c_str(), name);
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
        throw RuntimeError(failedScoringText(all));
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
