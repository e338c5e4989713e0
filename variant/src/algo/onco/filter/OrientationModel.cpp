/*
 * Learns, for each 3-base context, how probable twelve site states are, and carries those priors
 * through a text table. initialize() sets starting priors and likelihoods, and learn() then
 * repeats an expectation-maximization step over folded histograms and alt-table rows, with
 * sitePosterior() scoring each kind of evidence. priorTableText() spreads the canonical results
 * over all 64 contexts, and readPriorTable() loads them back for scoring. Reading restores priors
 * but not likelihoods, so buildLikelihoods() must also run before a loaded model can score a site.
 */
#include "algo/onco/filter/OrientationModel.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "algo/onco/common/TextTable.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"

namespace {

// log10(e), which turns a natural logarithm into a base 10 one.
constexpr double kLog10E = 0.4342944819032518;
// A finite log value for states that cannot occur. After scaling and normalizing, its power of ten
// underflows to 0.
constexpr double kImpossible = -1000000.0;

// The middle base decides. Text of another length gets 78, the value the base index uses for a
// byte that is no base.
int refIndex(const std::string& context) { return context.size() == 3 ? orientationBaseIndex[(uint8_t)context[1]] : 78; }

// An artifact state whose alternate base equals the reference cannot occur, so two states get 0
// and the other ten share 0.1 each, summing to 1. For ACG the reference C has index 1, which
// empties states 1 and 5.
OrientationModel::States initialPriors(const std::string& context)
{
    OrientationModel::States p(kOrientationStates, 0.1);
    const int r = refIndex(context);
    if (r < 4)
        p[(size_t)r] = p[(size_t)r + 4] = 0;
    return p;
}

OrientationModel::States logOf(const OrientationModel::States& p)
{
    OrientationModel::States out(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        out[i] = p[i] == 0 ? -std::numeric_limits<double>::infinity() : std::log(p[i]);
    return out;
}

} // namespace

// 13 lies outside the twelve states, so a caller must check the result before indexing with it.
int f1r2State(char base)
{
    const uint8_t i = orientationBaseIndex[(uint8_t)base];
    return i < 4 ? i : 13;
}

int f2r1State(char base)
{
    const uint8_t i = orientationBaseIndex[(uint8_t)base];
    return i < 4 ? i + 4 : 13;
}

// Uses the parameters as they stand, so it must run again after one changes. States 0 to 7 share
// one alternate-fraction shape and differ in orientation: 0 to 3 expect about 100/101 of alternate
// reads in F1R2, 4 to 7 about 1/101, and 8 to 11 an even split.
void OrientationModel::buildLikelihoods()
{
    alt_likelihoods.assign(kOrientationStates, BetaBinomial(artifact_alt_alpha, artifact_alt_beta));
    alt_likelihoods[8].set(hom_ref_alt_alpha, hom_ref_alt_beta);
    alt_likelihoods[9].set(germline_het_alt, germline_het_alt);
    alt_likelihoods[10].set(somatic_het_alt_alpha, somatic_het_alt_beta);
    // Swapping the two hom-ref parameters mirrors the shape: the expected alternate fraction goes
    // from 3/10003 to 10000/10003.
    alt_likelihoods[11].set(hom_ref_alt_beta, hom_ref_alt_alpha);
    f1r2_likelihoods.assign(kOrientationStates, BetaBinomial(balanced_f1r2, balanced_f1r2));
    for (int s = 0; s < 4; ++s) {
        f1r2_likelihoods[(size_t)s].set(artifact_f1r2_alpha, artifact_f1r2_beta);
        f1r2_likelihoods[(size_t)s + 4].set(artifact_f1r2_beta, artifact_f1r2_alpha);
    }
}

void OrientationModel::initialize()
{
    contexts = canonicalContexts();
    for (const std::string& c : contexts) {
        // The pseudo counts stay fixed during learning and sum to 1, so a context without any
        // sites divides by 1, keeps its initial priors and converges in the first iteration.
        pseudo_counts[c] = priors[c] = initialPriors(c);
        States lp(kOrientationStates, std::log(0.1));
        const int r = refIndex(c);
        // Indexes without a range check, which holds because canonical contexts are built from A,
        // C, G and T alone.
        lp[(size_t)r] = lp[(size_t)r + 4] = kImpossible;
        log_priors[c] = lp;
    }
    buildLikelihoods();
    for (const std::string& c : contexts)
        ref_site_counts[c] = alt_site_counts[c] = site_counts[c] = 0;
}

// Applies Bayes' rule in log space: the log prior, plus the log likelihood of altCount alternate
// reads in depth, plus that of altF1r2 F1R2 reads among them. The result is normalized to sum to
// 1.
std::vector<double> sitePosterior(const OrientationModel& model, const std::string& context, char alt,
                                  int32_t altCount, int32_t altF1r2, int32_t depth, bool excludeHomRef)
{
    std::vector<double> L(kOrientationStates, kImpossible);
    auto it = model.log_priors.find(context);
    if (it == model.log_priors.end())
        throw RuntimeError("Un-recognized reference encountered.");
    const std::vector<double>& p = it->second;
    auto term = [&](int s) {
        L[(size_t)s] = p[(size_t)s] + model.alt_likelihoods[(size_t)s].log_probability(altCount, depth) +
                       model.f1r2_likelihoods[(size_t)s].log_probability(altF1r2, altCount);
    };
    const int x = orientationBaseIndex[(uint8_t)alt];
    // Only the two artifact states of the observed alternate base are scored. An alt equal to the
    // reference, or one that is no base, leaves all eight artifact states impossible.
    if (x < 4 && x != refIndex(context)) {
        term(x);
        term(x + 4);
    }
    for (int s = 8; s < kOrientationStates; ++s)
        term(s);
    for (double& v : L)
        v *= kLog10E;
    // Done before normalizing, so the remaining states take over the probability of hom-ref.
    if (excludeHomRef)
        L[kHomRefState] = -std::numeric_limits<double>::infinity();
    // Taking out the largest exponent first avoids underflow, since 10^-400 is 0 in a double. Logs
    // of -400 and -401 become 1 and 0.1, and after division by 1.1 about 0.91 and 0.09.
    double m = L[0];
    for (double v : L)
        m = std::max(m, v);
    double sum = 0;
    for (double v : L)
        sum += std::pow(10.0, v - m);
    const double s = std::log10(sum);
    for (double& v : L)
        v = std::pow(10.0, v - m - s);
    return L;
}

// Expects sets already folded to canonical contexts and a model fresh from initialize(). The
// contexts member is used up: contexts that converge leave it, and those still there at the end
// are the failures reported.
std::vector<std::string> OrientationModel::learn(const HistogramSet& ref, const HistogramSet& alt,
                                                 const std::map<std::string, std::vector<OrientationSite>>& altSites)
{
    for (const auto& [name, h] : ref.histograms)
        ref_site_counts[name] = h.total;
    // Six names per context add up under its first three letters. These counts add to what is
    // there, so they rely on initialize() having zeroed them.
    for (const auto& [name, h] : alt.histograms)
        alt_site_counts[name.substr(0, 3)] += h.total;
    for (const auto& [context, sites] : altSites)
        if (!context.empty())
            alt_site_counts[context] += (int32_t)sites.size();
    for (const std::string& c : contexts)
        site_counts[c] = ref_site_counts[c] + alt_site_counts[c];
    std::vector<std::string> messages;
    if (max_iterations < 1 || contexts.empty())
        return messages;
    // The alternate histograms are read with these boundaries too, so both sets must share one
    // binning.
    const std::vector<int32_t>& boundaries = ref.bins->boundaries;
    int iteration = 0;
    while (!contexts.empty() && iteration < max_iterations) {
        std::vector<std::string> kept;
        std::map<std::string, States> updated;
        for (const std::string& c : contexts) {
            States eRef(kOrientationStates, 0), eAlt(kOrientationStates, 0), eSites(kOrientationStates, 0);
            auto addBins = [&](const DepthHistogram& h, States& e, char base, int32_t a, int32_t f) {
                for (size_t b = 0; b < h.counts.size() && b < boundaries.size(); ++b) {
                    if (h.counts[b] == 0)
                        continue;
                    // Every site in a bin is scored at the bin's lower boundary, so one posterior
                    // times the count stands for them all: 40 sites in the bin starting at 21 add
                    // 40 times the posterior at depth 21.
                    const std::vector<double> post = sitePosterior(*this, c, base, a, f, boundaries[b], false);
                    for (int s = 0; s < kOrientationStates; ++s)
                        e[(size_t)s] += h.counts[b] * post[(size_t)s];
                }
            };
            auto r = ref.histograms.find(c);
            if (r != ref.histograms.end())
                addBins(r->second, eRef, c[1], 0, 0);
            for (const std::string& name : alt.names) {
                if (name.compare(0, 3, c) != 0)
                    continue;
                auto h = alt.histograms.find(name);
                // In ACG_T_F1R2 the alternate base is at offset 4 and the orientation digit at
                // offset 7. Each such site has one alternate read, so its F1R2 count is 1 or 0.
                if (h != alt.histograms.end())
                    addBins(h->second, eAlt, name[4], 1, name[7] == '1' ? 1 : 0);
            }
            auto sites = altSites.find(c);
            if (sites != altSites.end())
                for (const OrientationSite& s : sites->second) {
                    const std::vector<double> post =
                        sitePosterior(*this, c, s.alt, s.alt_count, s.alt_f1r2, s.depth, false);
                    for (int k = 0; k < kOrientationStates; ++k)
                        eSites[(size_t)k] += post[(size_t)k];
                }
            States S(kOrientationStates);
            double total = 0;
            const States& pseudo = pseudo_counts[c];
            for (int k = 0; k < kOrientationStates; ++k) {
                S[(size_t)k] = eRef[(size_t)k] + eAlt[(size_t)k] + eSites[(size_t)k] + pseudo[(size_t)k];
                total += S[(size_t)k];
            }
            for (double& v : S)
                v /= total;
            updated[c] = S;
        }
        for (const std::string& c : contexts) {
            const States& next = updated[c];
            States& old = priors[c];
            double change = 0;
            for (int k = 0; k < kOrientationStates; ++k)
                change += (next[(size_t)k] - old[(size_t)k]) * (next[(size_t)k] - old[(size_t)k]);
            old = next;
            // From here on a zero prior is minus infinity rather than kImpossible; both normalize
            // to probability 0.
            log_priors[c] = logOf(next);
            // The distance is Euclidean over the twelve states. A context within tolerance keeps
            // the priors just stored and is not scored again.
            if (std::sqrt(change) > tolerance)
                kept.push_back(c);
        }
        contexts = kept;
        ++iteration;
    }
    // Contexts listed here still hold the priors of their last iteration, so the table has a row
    // for them as well.
    for (const std::string& c : contexts)
        messages.push_back(formatText("ERROR: Reference context %s failed to converge in %d iterations.",
                                      c.c_str(), max_iterations));
    return messages;
}

std::string priorTableText(const OrientationModel& model, const std::string& sample)
{
    std::string out = "#<METADATA>SAMPLE=" + sample + "\n";
    out += "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
           "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n";
    static const OrientationModel::States kNone(kOrientationStates, 0);
    auto value = [](const std::map<std::string, int32_t>& m, const std::string& k) {
        auto it = m.find(k);
        return it == m.end() ? 0 : it->second;
    };
    for (const std::string& c : allContexts()) {
        const std::string& k = canonicalOf(c);
        auto it = model.priors.find(k);
        const OrientationModel::States& p = it == model.priors.end() ? kNone : it->second;
        out += c + "\t" + reverseComplementContext(c);
        double row[kOrientationStates];
        for (int s = 0; s < kOrientationStates; ++s)
            row[s] = p[(size_t)s];
        if (k != c) {
            // Reverse-complementing a site complements its bases and swaps its orientations.
            for (int b = 0; b < 4; ++b) {
                const int partner = orientationBaseIndex[(uint8_t)contextComplement("ACGT"[b])];
                // For CGT, whose canonical form is ACG, the f1r2_a column takes ACG's f2r1_t and
                // f2r1_a takes its f1r2_t. States 8 to 11 have no strand and stay as they are.
                row[b] = p[(size_t)partner + 4];
                row[b + 4] = p[(size_t)partner];
            }
        }
        for (double v : row)
            appendFormat(out, "\t%g", v);
        // Both contexts of a pair print the counts of their canonical form, so summing this column
        // over the table counts each site twice.
        appendFormat(out, "\t%d\t%d\n", value(model.site_counts, k), value(model.alt_site_counts, k));
    }
    return out;
}

// Keys are the contexts as written in the file, so a full table lets sitePosterior() look up a
// context without folding it first.
void readPriorTable(OrientationModel& model, const std::string& path, const std::string& tumorSample)
{
    model.priors.clear();
    model.log_priors.clear();
    const std::string shown = redactSecrets(path);
    // The table is read when the orientation filter of the TNfilter stage is built.
    std::unique_ptr<TextFileReader> in =
        openTextTable("TNfilter", path, "Cannot open orientation bias prior table file ");
    bool header = false;
    for (std::string text; in->next(text);) {
        if (text[0] == '#') {
            header = true;
            const size_t s = text.find("SAMPLE=");
            if (s != std::string::npos && text.substr(s + 7) != tumorSample)
                throw InvalidArgument("Sample name in orientation bias prior table file " + shown +
                                      " does not match tumor sample name.");
            continue;
        }
        if (text.find("context") != std::string::npos || text.find('\t') == std::string::npos)
            continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = text.find('\t', start);
            // Empty fields are kept, so a missing value cannot shift later columns into its place.
            fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // The context, its reverse complement and twelve states are required; the two count
        // columns may be absent.
        if (fields.size() < 2 + kOrientationStates)
            throw InvalidArgument("Incomplete line in orientation bias prior table file " + shown);
        OrientationModel::States values(kOrientationStates);
        for (int s = 0; s < kOrientationStates; ++s) {
            std::string field = fields[(size_t)s + 2];
            while (!field.empty() && (field.back() == '\r' || field.back() == ' '))
                field.pop_back();
            double v = 0;
            // A prior is a probability.
            if (parseWholeDouble(field.c_str(), v) != 0 || !(v >= 0 && v <= 1))
                throw InvalidArgument("Invalid value in orientation bias prior table file " + shown + " line " +
                                      std::to_string(in->lineNumber()));
            values[(size_t)s] = v;
        }
        // The logs must be taken first, because the next line moves values away.
        model.log_priors[fields[0]] = logOf(values);
        model.priors[fields[0]] = std::move(values);
    }
    if (!header)
        throw RuntimeError("Empty orientation bias prior table file " + shown);
}
