/*
 * Turns per-site counts into a contamination estimate. filterByCoverage comes first, because it
 * sets the totals that later code divides by. segmentAndFit then groups the sites into segments
 * and fits minor allele fractions and contamination by maximum likelihood in turn.
 * estimateFromHomozygousSites uses that fit to pick sites of one genotype, finds them in the
 * measured sample and counts the reads that do not belong there, replacing the fitted
 * contamination. Records must be grouped by contig and ascending by position throughout.
 */
#include "algo/onco/contamination/ContaminationModel.h"

#include "base/BrentOptimizer.h"
#include "base/MathUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

using PileupRecord = ContaminationModel::PileupRecord;

void ContaminationModel::filterByCoverage(std::vector<PileupRecord>& records, int minDepth)
{
    std::vector<int> deep;
    for (PileupRecord& r : records) {
        r.total = r.ref_count + r.alt_count + r.other_alt_count;
        if (r.total > minDepth)
            deep.push_back(r.total);
    }
    // With no deep record there is no mean or median, and the code below would divide by zero.
    if (deep.empty()) {
        records.clear();
        return;
    }
    double sum = 0;
    for (int t : deep)
        sum += t;
    const double mean = sum / deep.size();
    std::sort(deep.begin(), deep.end());
    const size_t n = deep.size();
    const double median = n % 2 ? deep[n / 2] : (deep[n / 2 - 1] + deep[n / 2]) / 2.0;
    // With minDepth 10 and totals 8, 12, 20, 30 and 200, the deep ones have median 25 and mean
    // 65.5, so low is 12.5 and high 196.5, and the sites with 20 and 30 reads stay.
    const double low = std::max((double)minDepth, lowDepthRatio * median), high = highDepthRatio * mean;
    std::vector<PileupRecord> kept;
    for (PileupRecord& r : records)
        if (r.total > low && r.total < high)
            kept.push_back(std::move(r));
    records.swap(kept);
}

ContaminationModel::Contamination::Contamination(const std::vector<PileupRecord>& input) : records(input)
{
    double other = 0, total = 0;
    for (const PileupRecord& r : records) {
        other += r.other_alt_count;
        total += r.total;
    }
    // If a misread base is equally likely to be each of the three others, two of three errors
    // match neither allele, hence the factor 1.5: 20 other reads of 30000 give 0.001.
    errorRate = records.empty() ? std::numeric_limits<double>::quiet_NaN() : 1.5 * other / total;
}

namespace {

// log10 P(k of n) at success probability q; at q = 0 or 1 the limit, so an
// error rate of 0 leaves no 0 * log 0.
double log10Binomial(int n, int k, double q)
{
    if (q <= 0)
        return k == 0 ? 0 : -std::numeric_limits<double>::infinity();
    if (q >= 1)
        return k == n ? 0 : -std::numeric_limits<double>::infinity();
    return log10BinomialProbability(n, k, std::log10(q));
}

} // namespace

void ContaminationModel::Contamination::genotypeLikelihoods(const PileupRecord& record, double c, double m,
                                                            double out[4]) const
{
    const double a = record.allele_frequency;
    // Reads with other bases are left out of n, so ref and alt are the two outcomes of the
    // binomial.
    const int k = record.alt_count, n = record.ref_count + record.alt_count;
    // Each of the two het genotypes gets a * (1 - a), so together they carry the usual 2a(1 - a).
    const double het = std::log10(a) + std::log10(1 - a);
    const double priors[4] = {2 * std::log10(1 - a), het, het, 2 * std::log10(a)};
    const double fractions[4] = {errorRate / 3, m, 1 - m, 1 - errorRate};
    for (int g = 0; g < 4; ++g) {
        // The expected alternate share mixes the sample's own reads with foreign ones, which show
        // the alternate at rate a: c = 0.05, m = 0.5 and a = 0.1 give 0.475 + 0.005 = 0.48.
        const double q = (1 - c) * fractions[g] + c * a;
        out[g] = std::pow(10.0, priors[g] + log10Binomial(n, k, q));
    }
}

double ContaminationModel::Contamination::segmentLogLikelihood(const std::vector<PileupRecord>& segment, double c,
                                                               double m) const
{
    double sum = 0;
    double v[4];
    for (const PileupRecord& r : segment) {
        genotypeLikelihoods(r, c, m, v);
        // Summing over the genotypes avoids calling one. The values are plain numbers, not logs,
        // so the natural log here does not clash with log10 in the priors.
        sum += std::log(v[0] + v[1] + v[2] + v[3]);
    }
    return sum;
}

double ContaminationModel::Contamination::contaminationLogLikelihood(double c, const std::vector<int>& segments) const
{
    double sum = 0;
    // j indexes segmentRecords and minorAlleleFractions alike, so the two must stay parallel.
    for (int j : segments)
        sum += segmentLogLikelihood(segmentation.segmentRecords[j], c, minorAlleleFractions[j]);
    return sum;
}

double ContaminationModel::Contamination::fitMinorAlleleFraction(const std::vector<PileupRecord>& segment) const
{
    // Searching up to 0.5 is enough: swapping m and 1 - m only exchanges the two het genotypes,
    // whose priors are equal, and leaves the likelihood unchanged.
    const BrentOptimizer optimizer(30, 0.01, 0.01);
    const double c = contamination;
    return optimizer
        .optimize([&](double m) { return segmentLogLikelihood(segment, c, m); }, false, 0.1, 0.5, 0.4)
        .first;
}

double ContaminationModel::Contamination::selectionThreshold(const std::vector<double>& fractions)
{
    double b = 0.4;
    for (int step = 0; step < 11; ++step) {
        const size_t above =
            (size_t)std::count_if(fractions.begin(), fractions.end(), [b](double f) { return f > b; });
        // The comparison is strict and the quarter is not rounded: one of three fractions
        // suffices, but of four it takes two. For 0.45, 0.3, 0.3, 0.3 the threshold falls to about
        // 0.28.
        if (above > fractions.size() / 4.0)
            break;
        b -= 0.04;
    }
    return b;
}

double ContaminationModel::Contamination::fitContamination() const
{
    const size_t count = minorAlleleFractions.size();
    const double b = selectionThreshold(minorAlleleFractions);
    std::vector<int> selected;
    // In segments with a low minor fraction, het sites look much like contaminated homozygous
    // ones, so the fit rests on the more balanced segments.
    for (size_t j = 0; j < count; ++j)
        if (minorAlleleFractions[j] > b)
            selected.push_back((int)j);
    auto objective = [&](double c) { return contaminationLogLikelihood(c, selected); };
    std::pair<double, double> best(startValues[0], objective(startValues[0]));
    const BrentOptimizer optimizer(20, 1e-4, 1e-4);
    // Brent's method can settle on a local peak, so several starts are tried and the highest
    // likelihood wins; on a tie the later start does.
    for (double start : startValues) {
        const std::pair<double, double> found = optimizer.optimize(objective, false, 0, 0.5, start);
        if (!(found.second < best.second))
            best = found;
    }
    return best.first;
}

void ContaminationModel::Contamination::segmentAndFit()
{
    segmentation.segmentRecords.clear();
    for (size_t first = 0; first < records.size();) {
        size_t last = first;
        while (last < records.size() && records[last].contig == records[first].contig)
            ++last;
        std::vector<PileupRecord> candidates;
        for (size_t i = first; i < last; ++i) {
            const double f = (double)records[i].alt_count / records[i].total;
            // The slack of 1e-10 keeps fractions of exactly 0.1 or 0.9 in spite of rounding.
            if (f > segmentation.minHetFraction - 1e-10 && f < segmentation.maxHetFraction + 1e-10)
                candidates.push_back(records[i]);
        }
        if (!candidates.empty()) {
            segmentation.computeSegments(candidates);
            // Sites between two segments belong to neither.
            size_t i = first;
            // Candidates only set the borders; a segment takes in all records between its first
            // and last candidate. With candidates at 100 and 400 in one segment and 900 onwards in
            // the next, a homozygous site at 250 joins the first and one at 600 joins none.
            for (const auto& g : segmentation.segments) {
                const uint32_t from = candidates[g.begin].position, to = candidates[g.end - 1].position;
                std::vector<PileupRecord> segment;
                while (i < last && records[i].position < from)
                    ++i;
                while (i < last && records[i].position <= to)
                    segment.push_back(records[i++]);
                if (!segment.empty())
                    segmentation.segmentRecords.push_back(std::move(segment));
            }
        }
        first = last;
    }
    minorAlleleFractions.assign(segmentation.segmentRecords.size(), 0.5);
    // Each round fits the fractions at the current contamination, 0 at first in a new object, then
    // the contamination at the new fractions.
    for (int round = 0; round < rounds; ++round) {
        for (size_t j = 0; j < minorAlleleFractions.size(); ++j)
            minorAlleleFractions[j] = fitMinorAlleleFraction(segmentation.segmentRecords[j]);
        contamination = fitContamination();
    }
}

std::vector<std::vector<int>> ContaminationModel::Contamination::selectSites(int genotype, double threshold) const
{
    const auto& segments = segmentation.segmentRecords;
    std::vector<std::vector<int>> selection(segments.size());
    double v[4];
    for (size_t j = 0; j < segments.size(); ++j) {
        // A skipped segment keeps an empty entry, so that entry j of the result still means
        // segment j.
        if (!(minorAlleleFractions[j] > threshold))
            continue;
        for (size_t i = 0; i < segments[j].size(); ++i) {
            genotypeLikelihoods(segments[j][i], contamination, minorAlleleFractions[j], v);
            // Above one half at most one genotype can win a site. If all four values are 0 the
            // ratio is NaN and the site is not selected.
            if (v[genotype] / (v[0] + v[1] + v[2] + v[3]) > 0.5)
                selection[j].push_back((int)i);
        }
    }
    return selection;
}

std::vector<int> ContaminationModel::Contamination::matchSites(const std::vector<std::vector<int>>& selection,
                                                               const Contamination& measured) const
{
    const std::vector<PileupRecord>& m = measured.records;
    std::vector<int> found;
    size_t scan = 0;
    for (size_t j = 0; j < selection.size(); ++j) {
        if (selection[j].empty())
            continue;
        const std::vector<PileupRecord>& segment = segmentation.segmentRecords[j];
        const std::string& contig = segment[0].contig;
        while (scan < m.size() && m[scan].contig != contig)
            ++scan;
        if (scan == m.size())
            return found;
        for (int i : selection[j]) {
            const uint32_t position = segment[i].position;
            // scan moves forward only, so positions must ascend on both sides: selected 100, 300,
            // 500 against measured 100, 200, 500 match the first and third records.
            while (scan < m.size() && m[scan].contig == contig && m[scan].position < position)
                ++scan;
            if (scan < m.size() && m[scan].contig == contig && m[scan].position == position)
                found.push_back((int)scan++);
        }
    }
    return found;
}

bool ContaminationModel::Contamination::estimatePass(const Contamination& measured, const std::vector<int>& selected,
                                                     bool homAlt, double& c, double& s) const
{
    if (selected.empty())
        return false;
    int64_t n = 0, r = 0;
    double w = 0;
    for (int i : selected) {
        const PileupRecord& p = measured.records[i];
        // u is the chance that a foreign read shows the allele this genotype lacks: the reference
        // at hom-alt sites, the alternate at hom-ref ones.
        const double u = homAlt ? 1 - p.allele_frequency : p.allele_frequency;
        n += p.total;
        r += homAlt ? p.ref_count : p.alt_count;
        w += p.total * u;
    }
    const int64_t expectedErrors = (int64_t)std::llround(n * measured.errorRate / 3);
    // Two hom-alt sites of 100 reads with a = 0.1 give w = 180; 10 reference reads less 1 expected
    // error give c = 9 / 180 = 0.05. The count is held at 0 when errors explain more than was
    // seen.
    c = (double)std::max<int64_t>(r - expectedErrors, 0) / w;
    double v = 0;
    for (int i : selected) {
        const PileupRecord& p = measured.records[i];
        const double u = homAlt ? 1 - p.allele_frequency : p.allele_frequency;
        v += c * p.total * u * (1 - c + c * p.total * (1 - u));
    }
    s = std::sqrt(v) / w;
    return true;
}

void ContaminationModel::Contamination::estimateFromHomozygousSites(const Contamination& measured)
{
    if (records.empty() || measured.records.empty())
        return;
    error = 1;
    double b = 0.4, c = contamination;
    for (;;) {
        std::vector<int> selected;
        bool homAlt = false, counted = true;
        // Hom-alt sites come first because at rare alleles a foreign read nearly always shows the
        // reference, so each read tells more. Thresholds from 0.4 to 0.28 use them, 0.24 uses
        // hom-ref sites.
        if (b > 0.25) {
            homAlt = true;
            selected = matchSites(selectSites(3, b), measured);
        } else if (b > 0.2) {
            selected = matchSites(selectSites(0, b), measured);
        } else {
            // Low-fraction fallback: the sites where the measured sample shows
            // few alternate reads, up to their 90th percentile.
            std::vector<int> low;
            std::vector<double> fractions;
            for (size_t i = 0; i < measured.records.size(); ++i) {
                const PileupRecord& p = measured.records[i];
                const double f = (double)p.alt_count / p.total;
                if (f < 0.15) {
                    low.push_back((int)i);
                    fractions.push_back(f);
                }
            }
            counted = !low.empty();
            if (counted) {
                std::vector<double> sorted = fractions;
                std::sort(sorted.begin(), sorted.end());
                const size_t k = std::min((size_t)std::floor(0.9 * sorted.size()), sorted.size() - 1);
                // The limit does not fall below 0.1: if the 90th percentile is 0.04, sites up to
                // 0.1 are still used.
                const double limit = std::max(0.1, sorted[k]);
                for (size_t i = 0; i < low.size(); ++i)
                    if (fractions[i] <= limit)
                        selected.push_back(low[i]);
            }
        }
        if (counted) {
            double s = 1;
            if (estimatePass(measured, selected, homAlt, c, s)) {
                error = s;
                // The pass is accepted once its error is small against c: c = 0.05 needs s below
                // 0.011. A c of 0 has s = 0 and ends the loop too.
                if (s < 0.2 * c + 0.001)
                    break;
            } else {
                error = 1;
                c = 0;
            }
        }
        b -= 0.04;
        if (b < 0)
            break;
    }
    // The member is set only after the loop, because selectSites reads it and each pass should
    // select with the fitted value.
    contamination = c;
}
