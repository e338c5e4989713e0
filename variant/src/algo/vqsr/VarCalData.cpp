// The sites of VarCal: collecting them from the records, marking them from
// the resources, and preparing their annotations for training.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/vqsr/VarCal.h"
#include "algo/vqsr/vqsr_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/java_random.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// Column i of a record (0 = ID, 1 = REF, 2 = ALT, 4 = FILTER, 5 = INFO), ""
// when the line lacks it.
const char* column(const VCFCache::Event& event, int i)
{
    // A short line yields "" here, so callers can pass the result to strlen, strcmp or strchr
    // without testing for null.
    return i < (int)event.count ? event.column(i) : "";
}

// Takes a length because extractDatum passes pieces of a FILTER column that end at ';' and not at
// a null byte. An empty piece, "." and "PASS" in either case all count as passing.
bool isPass(const char* text, size_t length)
{
    return length == 0 || (length == 1 && text[0] == '.') || (length == 4 && strncasecmp(text, "PASS", 4) == 0);
}

// A resource record's FILTER must be one accepted value as a whole.
bool passesWhole(const char* filter)
{
    // Unlike the entry-by-entry test in extractDatum, a list such as "PASS;q10" fails here, and no
    // ignored filter is consulted.
    return isPass(filter, std::strlen(filter));
}

// The class a site trains with: INDEL when any allele is an indel, else SNP.
int recordClass(int mask)
{
    // Bit 2 wins over bit 1, so a mixed site with mask 3 belongs to class 2 and is left out of a
    // run whose varType is 1.
    return (mask & 2) ? 2 : 1;
}

} // namespace

// Reads "name,key=value,...", for example "hapmap,training=true,truth=true,prior=15". A key that
// is absent leaves the field as the caller set it. A value that fails to parse throws, and fields
// handled before it may already have changed.
void VarCal::parseResource(Resource& resource, const std::string& path, const std::string& text)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        throw RuntimeError(formatError("%s: Failed to parse training data source %s\n", "ValCal", text.c_str()));
    resource.name = text.substr(0, comma);
    std::map<std::string, std::string> values;
    parseKeyValueMap(text.substr(comma + 1), ",", "=", values);
    auto invalid = [](const std::string& key, const std::string& value) {
        return RuntimeError(
            formatError("%s: Invalid %s value %s\n", "resource_param", key.c_str(), value.c_str()));
    };
    // Each key is tied to the field it sets, so a new flag needs just one more row here; the loop
    // parses straight into the field through the pointer.
    const std::pair<const char*, bool*> flags[] = {{"known", &resource.known},
                                                   {"training", &resource.training},
                                                   {"bad", &resource.bad},
                                                   {"truth", &resource.truth},
                                                   {"consensus", &resource.consensus}};
    for (const auto& [key, flag] : flags) {
        auto it = values.find(key);
        if (it != values.end() && parseBool(it->second.c_str(), *flag) != 0)
            throw invalid(key, it->second);
    }
    auto it = values.find("prior");
    if (it != values.end()) {
        // Above about 163 the log10 odds of the prior become infinite.
        if (parseWholeDouble(it->second.c_str(), resource.prior) != 0 || !std::isfinite(resource.prior) ||
            resource.prior > 100)
            throw invalid("prior", it->second);
    }
    // Built last, so a bad setting is reported before the cache for the path is created.
    resource.cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"});
}

// Needs site.varType and site.numAlts to be set already, since the SNP test reads them;
// collectData does this. On false the site is only partly filled, without annotations, and has to
// be dropped.
bool VarCal::extractDatum(const VCFCache::Event& event, VariantDatum& site, const std::vector<std::string>& names,
                          const std::map<std::string, uint32_t>& contigIndex, const std::set<std::string>& ignoredFilters,
                          int debug)
{
    const char* ref = column(event, 1);
    const char* alt = column(event, 2);
    site.pos = event.pos;
    site.refLength = (int)std::strlen(ref);
    auto contig = contigIndex.find(event.text);
    // An unknown contig is kept as -1 and does not reject the site; writeRecalFile later prints it
    // as ".".
    site.contig = contig == contigIndex.end() ? -1 : (int)contig->second;
    site.snp = site.varType == 1 && site.numAlts == 1;
    if (site.snp) {
        // The distance between the letter codes identifies a transition: A and G are 65 and 71, 6
        // apart, and C and T are 67 and 84, 17 apart. The other pairs of bases differ by 2, 4, 13
        // or 19. The test relies on REF and ALT having the same letter case.
        const int difference = std::abs((int)(unsigned char)alt[0] - (int)(unsigned char)ref[0]);
        site.ti = difference == 6 || difference == 17;
    }

    const char* filter = column(event, 4);
    // Every entry must pass or be ignored. With only q10 ignored, "q10;PASS" is accepted, while
    // "q10;LowQual" is rejected at its second entry.
    for (const char* p = filter;;) {
        const char* e = std::strchr(p, ';');
        const size_t length = e ? (size_t)(e - p) : std::strlen(p);
        if (!isPass(p, length) && !ignoredFilters.count(std::string(p, length)))
            return false;
        if (!e)
            break;
        p = e + 1;
    }

    // The last entry of a key wins; a key without "=" has an empty value.
    std::vector<std::string_view> values(names.size());
    // The views stored in values point at the iterator's text without copying it, so that text
    // must stay alive until the parsing loop below has finished.
    VcfFieldIter it;
    for (int ok = it.init(event, -1); ok >= 0; ok = it.next()) {
        const std::string_view key(it.key, (size_t)it.keyLength);
        // There is no break after a match, so a name requested twice gets its value in both
        // places.
        for (size_t a = 0; a < names.size(); ++a)
            if (key == names[a])
                values[a] = it.value ? std::string_view(it.value, (size_t)it.valueLength) : std::string_view();
    }
    site.annotations.clear();
    for (size_t a = 0; a < names.size(); ++a) {
        // NaN stands for a missing value until markMissing turns it into an isNull flag. A missing
        // key, an empty value, an unparsable text and an infinity all end up this way.
        double v = NAN;
        if (!values[a].empty()) {
            const std::string text(values[a]);
            if (parseWholeDouble(text.c_str(), v) != 0 || std::isinf(v)) {
                if (debug > 9)
                    vqsrPrint("Invalid %s=%s\n", names[a].c_str(), text.c_str());
                v = NAN;
            }
        }
        // One value is pushed for every name, missing or not, so that index a means the same
        // annotation in names and in site.annotations.
        site.annotations.push_back(v);
    }
    return true;
}

// Appends the accepted records that start in the half-open range [begin, end) to the caller's
// list. Sites collected with aggregate set can train the models, but recalibrate leaves them out
// of the scored calls.
void VarCal::Engine::collectData(Locus begin, Locus end, const std::vector<const VCFCache::Event*>& events,
                                 std::vector<VariantDatum>& sites, bool aggregate)
{
    for (const VCFCache::Event* event : events) {
        if (event->pos < begin || event->pos >= end)
            continue;
        VariantDatum site;
        // This is the floor for the prior: markSites takes the maximum, so a resource with a prior
        // below 2.0 does not lower it.
        site.prior = 2.0;
        site.culprit = -1;
        site.aggre = aggregate;
        int altCount = 0;
        const int mask = vqsr::variantTypeOf(column(*event, 1), column(*event, 2), &altCount);
        site.varType = (uint16_t)mask;
        site.numAlts = (uint16_t)altCount;
        if (mask == 0 || (recordClass(mask) & stage_.varType) == 0)
            continue;
        if (extractDatum(*event, site, stage_.annotationNames, stage_.contigIndex, stage_.ignoredFilters,
                         stage_.param.debug))
            sites.push_back(std::move(site));
    }
}

// Copies the flags of the resource records onto the sites in data. A record matches by start
// position, and apart from the bad flag also by class; the alleles themselves are not compared.
void VarCal::Engine::markSites(Locus begin, Locus end)
{
    // indexed_ survives between calls, so only sites added since the last call are indexed. This
    // holds as long as data grows at its end and sites already indexed keep their place. Indices
    // are stored, not pointers, because growth may move the vector's elements.
    for (; indexed_ < data.size(); ++indexed_)
        byPosition_[data[indexed_].pos].push_back((uint32_t)indexed_);
    std::vector<const VCFCache::Event*> records;
    for (auto& resource : resources) {
        records.clear();
        resource->cache->setWindow(begin, end);
        resource->cache->getEvents(begin, end, records);
        for (const VCFCache::Event* record : records) {
            auto found = byPosition_.find(record->pos);
            if (found == byPosition_.end())
                continue;
            const char* alt = column(*record, 2);
            const int mask = vqsr::variantTypeOf(column(*record, 1), alt, nullptr);
            const bool usable = mask != 0 && std::strcmp(alt, ".") != 0 && passesWhole(column(*record, 4));
            for (uint32_t index : found->second) {
                VariantDatum& site = data[index];
                // Set before the usability test on purpose of order: a record of a bad resource
                // marks the site even when the record is filtered or of the other class.
                site.bad |= resource->bad;
                // Both must contain an indel or neither may: a site with mask 1 takes nothing more
                // from a record with mask 3, but a site with mask 2 does.
                if (!usable || ((mask & 2) != 0) != ((site.varType & 2) != 0))
                    continue;
                site.known |= resource->known;
                site.truth |= resource->truth;
                site.training |= resource->training;
                // Flags are only ever added and the highest prior wins, so the order of the
                // resources does not matter: priors 10 and 15 give 15 either way.
                site.prior = std::max(site.prior, resource->prior);
            }
        }
    }
}

// Has to run before markMissing, because an MQ above the cap becomes NaN here and must be flagged
// as missing before normalizeData sums the values. The random draws follow the order of sites and
// columns, so changing either changes the result for a given seed.
void VarCal::transformAnnotations()
{
    std::vector<size_t> jitter;
    for (const char* name : {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"})
        for (size_t a = 0; a < annotationNames.size(); ++a)
            if (strcasecmp(annotationNames[a].c_str(), name) == 0)
                jitter.push_back(a);
    long mq = -1;
    for (size_t a = 0; a < annotationNames.size(); ++a)
        if (strcasecmp(annotationNames[a].c_str(), "MQ") == 0)
            mq = (long)a;
    const double M = param.max_mq;
    // The logit of the cap itself. With M = 60 it is log(60.01 / 0.01), about 8.70; an MQ of 59
    // maps to log(59.01 / 1.01), about 4.07. The added 0.01 keeps the logarithm finite at both 0
    // and M.
    const double L = M > 0 ? std::log((M + 0.01) / ((M + 0.01) - M)) : 0;
    double largest = -INFINITY;
    for (VariantDatum& site : data) {
        for (size_t k : jitter) {
            double& v = site.annotations[k];
            // Many sites sharing a value near 0 could leave the annotation without spread, which
            // normalizeData refuses; the noise, with a deviation of 0.01, separates them.
            if (!std::isnan(v) && std::fabs(v) < 0.01)
                v = v + 0.01 * random->nextGaussian();
        }
        if (mq < 0 || std::isnan(site.annotations[(size_t)mq]))
            continue;
        double& v = site.annotations[(size_t)mq];
        if (M > 0) {
            largest = std::max(largest, v);
            // Beyond the cap the denominator of the logit shrinks to 0 and then turns negative, so
            // such a value is treated as missing. The margin of 1e-6 lets a value equal to the cap
            // through despite rounding.
            if (v >= M + 1e-6) {
                v = NAN;
                continue;
            }
            // MQ is nearly constant on good sites: the logit spreads the
            // values below the cap and the jitter keeps them trainable.
            double t = std::log((v + 0.01) / ((M + 0.01) - v));
            // Catches values within about 0.0001 of the cap, where the logit has nearly reached L.
            if (std::fabs(t - L) < 0.01)
                t = t + 0.05 * random->nextGaussian();
            v = t;
        } else if (std::fabs(v) < 0.01) {
            v = v + 0.05 * random->nextGaussian();
        }
    }
    if (M > 0 && largest >= M + 1e-6)
        vqsrPrint("maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", largest, M);
}

// normalizeData replaces missing values with noise, after which isNull is the only record of what
// was missing. This must therefore run before it, and not again afterwards.
void VarCal::markMissing()
{
    for (VariantDatum& site : data) {
        site.isNull.assign(site.annotations.size(), false);
        for (size_t a = 0; a < site.annotations.size(); ++a)
            site.isNull[a] = std::isnan(site.annotations[a]);
    }
}

// Scales every site by the mean and deviation of the training sites, flags outliers, then reorders
// the annotations. A column index or name order taken before the call no longer fits afterwards.
void VarCal::normalizeData(JavaUtil::Random& generator)
{
    const size_t n = annotationNames.size();
    means.assign(n, 0.0);
    sigmas.assign(n, 0.0);
    // Per annotation, the training site with the value farthest from 0: the
    // one to name when the sums leave the range of doubles.
    std::vector<const VariantDatum*> largest(n, nullptr);
    for (size_t j = 0; j < n; ++j) {
        double sum = 0;
        long count = 0;
        for (const VariantDatum& site : data)
            if (site.training && !site.isNull[j]) {
                sum += site.annotations[j];
                ++count;
                if (!largest[j] || std::fabs(site.annotations[j]) > std::fabs(largest[j]->annotations[j]))
                    largest[j] = &site;
            }
        // With no training value the mean is NaN, which the loop of checks below turns into an
        // error.
        const double mean = count ? sum / (double)count : NAN;
        double squares = 0;
        for (const VariantDatum& site : data)
            if (site.training && !site.isNull[j]) {
                const double d = site.annotations[j] - mean;
                squares += d * d;
            }
        means[j] = mean;
        // Divides by the count, not by count - 1. Training values 2, 4 and 6 give mean 4 and
        // deviation 1.633, so a value of 10 becomes 3.67.
        sigmas[j] = count ? std::sqrt(squares / (double)count) : NAN;
    }
    // Values before normalisation, for the message below.
    std::vector<std::pair<double, std::string>> farthest(n);
    for (size_t j = 0; j < n; ++j)
        if (largest[j]) {
            const VariantDatum& site = *largest[j];
            farthest[j] = {site.annotations[j], siteLocation(contigs, site)};
        }
    for (size_t j = 0; j < n; ++j)
        for (VariantDatum& site : data) {
            double& v = site.annotations[j];
            // A missing value becomes small noise around 0, the training mean. A deviation of 0
            // makes the division meaningless, but the checks below throw before the results are
            // used.
            v = site.isNull[j] ? 0.1 * generator.nextGaussian() : (v - means[j]) / sigmas[j];
        }
    for (size_t j = 0; j < n; ++j) {
        const char* name = annotationNames[j].c_str();
        if (param.debug)
            vqsrPrint("an[%d] %s: mean = %f sigma = %f\n", (int)j, name, means[j], sigmas[j]);
        char text[1024];
        // An infinite deviation scales every value of the annotation to 0
        // and leaves the models nothing to learn from it.
        if (largest[j] && (!std::isfinite(means[j]) || !std::isfinite(sigmas[j])))
            throw RuntimeError(formatError(
                "%s: Annotation %s of var_type %s cannot be normalised: the mean %s and deviation %s of its "
                "training values leave the range of doubles (largest value %s at %s); remove %s from the "
                "annotations or that record from the calls\n",
                name_.c_str(), name, varTypeName.c_str(), formatText("%g", means[j]).c_str(),
                formatText("%g", sigmas[j]).c_str(), formatText("%g", farthest[j].first).c_str(),
                farthest[j].second.c_str(), name));
        // The texts keep their words behind the stage's error prefix: a run
        // that ends without an error line reads as a success.
        if (std::isnan(means[j])) {
            std::snprintf(text, sizeof text,
                          "There is no training data for annotation %s for var_type %s. Please remove %s from "
                          "annotations\n",
                          name, varTypeName.c_str(), name);
            throw RuntimeError(name_ + ": " + text);
        }
        // The bound also catches values that differ only by rounding; dividing by so small a
        // deviation would blow up every other site's value.
        if (sigmas[j] < 1e-5) {
            std::snprintf(text, sizeof text,
                          "Training data is constant for annotation %s for var_tpe %s. Please remove %s from "
                          "annotations\n",
                          name, varTypeName.c_str(), name);
            throw RuntimeError(name_ + ": " + text);
        }
    }
    // One annotation beyond the bound is enough. With mean 4, deviation 1.633 and the default
    // bound of 10, values above about 20.3 are outliers. recalibrate keeps outliers out of both
    // fits but still scores them.
    for (VariantDatum& site : data)
        for (size_t j = 0; j < n; ++j)
            if (std::fabs(site.annotations[j]) > param.std_thresh)
                site.outlier = true;

    // Annotations that part the training sites most from the others come
    // first; a key without a value (NaN) sorts after every finite one.
    std::vector<std::pair<double, int>> keys;
    for (size_t j = 0; j < n; ++j) {
        double sum = 0;
        long count = 0;
        for (const VariantDatum& site : data)
            if (!site.training && !site.isNull[j]) {
                sum += site.annotations[j];
                ++count;
            }
        const double other = count ? sum / (double)count : NAN;
        keys.emplace_back(-std::fabs(means[j] - other), (int)j);
    }
    // Keys are negated, so ascending order puts the largest difference first. NaN needs its own
    // branch because plain comparison with it breaks the strict ordering std::sort requires; equal
    // keys fall back to the column index, which makes the result repeatable.
    std::sort(keys.begin(), keys.end(), [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
        const bool nanA = std::isnan(a.first), nanB = std::isnan(b.first);
        if (nanA != nanB)
            return nanB;
        if (!nanA && a.first != b.first)
            return a.first < b.first;
        return a.second < b.second;
    });
    std::vector<int> order;
    for (const auto& key : keys)
        order.push_back(key.second);
    // Means, deviations, names, values and null flags are parallel by column, so all five must be
    // permuted with the same order. Anything new that is stored per annotation has to join them.
    vqsr::permuteValues(means, order);
    vqsr::permuteValues(sigmas, order);
    vqsr::permuteStrings(annotationNames, order);
    for (VariantDatum& site : data) {
        vqsr::permuteValues(site.annotations, order);
        vqsr::permuteBits(site.isNull, order);
    }
    if (param.debug) {
        std::string line = "reorder annotations by order of ";
        for (size_t j = 0; j < n; ++j)
            appendFormat(line, "%s(%f) ", annotationNames[j].c_str(), sigmas[j]);
        vqsrPrint("%s\n", line.c_str());
    }
}

// Undoes the scaling in place, so a second call on the same sites would scale them again. Missing
// values come back as numbers near the mean, not as NaN, and the logit of MQ is not undone.
void VarCal::denormalize(const std::vector<Datum*>& sites) const
{
    for (Datum* d : sites)
        for (size_t j = 0; j < d->annotations.size(); ++j)
            d->annotations[j] = means[j] + sigmas[j] * d->annotations[j];
}
