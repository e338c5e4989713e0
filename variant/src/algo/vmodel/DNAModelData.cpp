#include "algo/vmodel/DNAModelData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/Assert.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/ParseUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {

const char* const kFeatureNames[DNAModelData::kFeatureCount] = {
    "QUAL", "MQRankSum", "FS", "MQ", "MQ0", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy", "ReadPosEndDist", "AC", "DB",
    "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "PL_1_r", "PL_5_r", "PLdiffOverDP", "DPdiffratio",
    "AD_1_r", "AD_2_r", "AD_diff_DP", "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP", "MQ_by_NBQ", "MQRS_by_DP",
    "UDP_r", "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff", "PL_02_diff", "PL_23_diff_DP",
    "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean", "mq_diff_mean", "qual_prev_diff_r",
    "qual_after_diff_r", "UDP_diff", "GC", "NB_20", "NB_100", "NB_200", "NB_1000", "NB_QUAL_MEAN_100",
    "NB_QUAL_MEAN_200", "NB_QUAL_MEAN_1000", "NB_MQ_MEAN_100", "NB_MQ_MEAN_200", "NB_MQ_MEAN_1000",
    "NB_NBQ_MEAN_100", "NB_NBQ_MEAN_200", "NB_NBQ_MEAN_1000", "NB_GQ_MEAN_100", "NB_GQ_MEAN_200",
    "NB_GQ_MEAN_1000", "NB_ReadPosEndDist_MEAN_100", "NB_ReadPosEndDist_MEAN_200", "NB_ReadPosEndDist_MEAN_1000",
    "NB_AD_diff_DP_MEAN_100", "NB_AD_diff_DP_MEAN_200", "NB_AD_diff_DP_MEAN_1000", "REF_ALT_inter",
    "AC_MLEAF_inter", "RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d", "DB_present",
};

std::vector<std::string> defaultNames()
{
    const std::set<std::string> outside = {"MQ0",    "GC",     "REF_ALT_inter", "AC_MLEAF_inter", "RU_A_r",
                                           "RU_C_r", "RU_G_r", "RU_T_r",        "RU",             "RPA_0",
                                           "RPA_1_d", "RPA_2_d", "DB_present"};
    std::vector<std::string> out;
    for (const char* name : kFeatureNames)
        if (!outside.count(name))
            out.push_back(name);
    return out;
}

const std::vector<std::string> kShortSequences = {
    "A",   "AAC", "AAG", "AAT", "AC",  "ACC", "ACG", "ACT", "AG",  "AGC", "AGG", "AGT", "AT",  "ATC",
    "ATG", "ATT", "C",   "CA",  "CAA", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA", "CGG", "CGT",
    "CT",  "CTA", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAT", "GC",  "GCA", "GCC", "GCT", "GGA",
    "GGC", "GGT", "GT",  "GTA", "GTC", "GTT", "T",   "TA",  "TAA", "TAC", "TAG", "TC",  "TCA", "TCC",
    "TCG", "TG",  "TGA", "TGC", "TGG", "TTA", "TTC", "TTG", "multi"};

const std::vector<std::string> kRepeatUnits = {
    "",    "10",  "11",  "12",  "13",  "14",  "4",   "5",   "6",   "7",   "8",   "9",   "A",   "AAC", "AAG",
    "AAT", "AC",  "ACA", "ACC", "ACG", "ACT", "AG",  "AGA", "AGC", "AGG", "AGT", "AT",  "ATA", "ATC", "ATG",
    "ATT", "C",   "CA",  "CAA", "CAC", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA", "CGC", "CGG", "CGT",
    "CT",  "CTA", "CTC", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAG", "GAT", "GC",  "GCA", "GCC", "GCG",
    "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTG", "GTT", "T",   "TA",  "TAA", "TAC", "TAG", "TAT",
    "TC",  "TCA", "TCC", "TCG", "TCT", "TG",  "TGA", "TGC", "TGG", "TGT", "TTA", "TTC", "TTG", "multi"};

const std::vector<std::string> kAcCategories = {"1,1", "1", "2"};

constexpr int32_t kMissing = -999;
constexpr uint64_t kMirrorDefaultVersion = 20220112;

// Truncation toward zero into 32 bits; NaN 0, out of range saturated.
int32_t truncate32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)x;
}

// The conversions of the C++ library keep their error texts ("stod", "stol",
// "stoi"), which is what a failing record reports.
double toDouble(const std::string& s)
{
    return std::stod(s);
}

int32_t toInt(const std::string& s)
{
    // Stored as 32 bits whatever strtol read.
    return (int32_t)(uint32_t)(unsigned long)std::stol(s);
}

const std::vector<std::string>* infoValues(const VariantContext& vc, const char* key)
{
    auto it = vc.INFO.find(key);
    return it == vc.INFO.end() ? nullptr : &it->second;
}

const std::string* infoAt(const VariantContext& vc, const char* key, size_t i)
{
    const std::vector<std::string>* v = infoValues(vc, key);
    return v && i < v->size() ? &(*v)[i] : nullptr;
}

double infoDouble(const VariantContext& vc, const char* key, double missing = kMissing)
{
    const std::string* s = infoAt(vc, key, 0);
    return s ? toDouble(*s) : missing;
}

int32_t infoInt(const VariantContext& vc, const char* key, size_t i = 0, int32_t missing = kMissing)
{
    const std::string* s = infoAt(vc, key, i);
    return s ? toInt(*s) : missing;
}

std::string joined(const std::vector<std::string>* values)
{
    std::string out;
    if (!values)
        return out;
    for (size_t i = 0; i < values->size(); ++i) {
        if (i)
            out += ',';
        out += (*values)[i];
    }
    return out;
}

// The FORMAT values of the header's first sample.
struct SampleFields {
    const std::map<std::string, std::vector<std::string>>* fields = nullptr;

    SampleFields(const VariantContext& vc, const VCFHeader& header)
    {
        if (header.samples.empty())
            return;
        auto it = vc.FORMAT.find(header.samples[0]);
        if (it != vc.FORMAT.end())
            fields = &it->second;
    }
    const std::vector<std::string>* values(const char* key) const
    {
        if (!fields)
            return nullptr;
        auto it = fields->find(key);
        return it == fields->end() ? nullptr : &it->second;
    }
    int32_t intAt(const char* key, int64_t i, int32_t missing) const
    {
        const std::vector<std::string>* v = values(key);
        if (!v || i < 0 || (uint64_t)i >= v->size())
            return missing;
        return toInt((*v)[(size_t)i]);
    }
};

// Counts the GT entries into counts (one per allele); false when an entry
// names an allele the record does not have.
bool walkGenotype(const std::string& gt, std::vector<int32_t>& counts, int32_t& ploidy)
{
    bool inRange = true;
    ploidy = 0;
    size_t p = 0;
    while (p < gt.size()) {
        if (gt[p] == '.') {
            ++ploidy;
            p += 2;
            continue;
        }
        size_t used = 0;
        const int allele = std::stoi(gt.substr(p), &used);
        if (allele >= 0 && (size_t)allele < counts.size())
            ++counts[(size_t)allele];
        else
            inRange = false;
        ++ploidy;
        p += used + 1;
    }
    return inRange;
}

int64_t plIndex(int64_t j, int64_t k)
{
    return k * (k + 1) / 2 + j;
}

double log10Hypergeometric(const int64_t c[4])
{
    auto L = [](int64_t x) { return log10Factorial((int32_t)x); };
    const int64_t n = c[0] + c[1] + c[2] + c[3];
    return L(c[0] + c[1]) + L(c[2] + c[3]) + L(c[0] + c[2]) + L(c[1] + c[3]) - L(c[0]) - L(c[1]) - L(c[2]) -
           L(c[3]) - L(n);
}

// Adds p of every table reached by stepping cells by step while they stay
// non-negative, counting those at most limit.
double tailSum(const int64_t start[4], const int step[4], double limit)
{
    int64_t c[4] = {start[0], start[1], start[2], start[3]};
    double sum = 0;
    for (;;) {
        for (int i = 0; i < 4; ++i)
            c[i] += step[i];
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[3] < 0)
            return sum;
        const double p = std::pow(10.0, log10Hypergeometric(c));
        if (p <= limit)
            sum += p;
    }
}

double fisherStrand(const int32_t sb[4])
{
    int64_t c[4] = {sb[0], sb[1], sb[2], sb[3]};
    const int64_t total = c[0] + c[1] + c[2] + c[3];
    if (total > 400)
        for (int64_t& x : c)
            x = x * 200 / total;
    const double p0 = std::pow(10.0, log10Hypergeometric(c));
    const double limit = p0 + p0 * 1e-10;
    const int down[4] = {-1, 1, 1, -1}, up[4] = {1, -1, -1, 1};
    const double P = p0 + tailSum(c, down, limit) + tailSum(c, up, limit);
    if (P <= 1) {
        const double fs = -10.0 * std::log10(P);
        if (fs > 0)
            return fs;
    }
    return 0;
}

void repairGvcf(const VariantContext& vc, const SampleFields& sample, DNAModelData::Record& r)
{
    if (r.MQ < 0) {
        const int32_t raw = infoInt(vc, "RAW_MQandDP", 0);
        const std::vector<std::string>* v = infoValues(vc, "RAW_MQandDP");
        if (v && v->size() >= 2) {
            const int32_t depth = toInt((*v)[1]);
            if (depth > 0 && raw >= 0)
                r.MQ = std::sqrt((double)raw / depth);
        }
        if (r.MQ < 0 && r.DP > 0) {
            const double rawMQ = infoDouble(vc, "RAW_MQ");
            if (rawMQ >= 0)
                r.MQ = std::sqrt(rawMQ / r.DP);
        }
    }
    if (r.QD < 0 && r.formatDP > 0)
        r.QD = r.QUAL / r.formatDP;
    if (r.SOR < 0 && r.FS < 0) {
        int32_t sb[4];
        for (int i = 0; i < 4; ++i)
            sb[i] = sample.intAt("SB", i, kMissing);
        if (sb[0] < 0 || sb[1] < 0 || sb[2] < 0 || sb[3] < 0)
            return;
        const double a = sb[0] + 1.0, b = sb[1] + 1.0, c = sb[2] + 1.0, d = sb[3] + 1.0;
        const double R = a * d / (b * c);
        r.SOR = std::log((R + 1 / R) * (std::min(a, b) / std::max(a, b)) / (std::min(c, d) / std::max(c, d)));
        if ((int64_t)sb[0] + sb[1] + sb[2] + sb[3] > 2)
            r.FS = fisherStrand(sb);
    }
}

std::string mleafLabel(const VariantContext& vc, int32_t a1, int32_t a2)
{
    auto at = [&](int64_t i) {
        const std::string* s = i >= 0 ? infoAt(vc, "MLEAF", (size_t)i) : nullptr;
        return s ? toDouble(*s) : 0.0;
    };
    const double diff = at((int64_t)a1 - 1) - at((int64_t)a2 - 1);
    if (diff == 0)
        return "[0.5, 0.5]";
    if (diff == 0.5)
        return "[0.5]";
    return "[1.0]";
}

int32_t wrap32(int64_t x)
{
    return (int32_t)(uint32_t)(uint64_t)x;
}

void deriveFields(DNAModelData::Record& r)
{
    r.PL_1_r = (double)r.pl1 / r.pl0;
    r.pl2Ratio = (double)r.pl2 / r.pl0;
    r.pl3Ratio = (double)r.pl3 / r.pl0;
    r.pl4Ratio = (double)r.pl4 / r.pl0;
    r.PL_5_r = (double)r.pl5 / r.pl0;
    r.DPdiffratio = ((double)r.DP - r.formatDP) * 100 / ((double)r.DP + 1);
    r.AD_1_r = ((double)r.ad1 + 1) / ((double)r.ad0 + 1);
    r.AD_2_r = ((double)r.ad2 + 1) / ((double)r.ad0 + 1);
    r.AD_diff_DP = ((double)std::max(r.ad1, r.ad2) - r.ad0) / r.DP;
    r.MQ_by_NBQ = (r.MQ + 1) / (r.NBQ + 1);
    r.MQRS_by_DP = (r.MQRankSum + 1) / ((double)r.DP + 1);
    r.UDP_r = (double)r.DP / r.UDP;
    r.GQ_by_DP = ((double)r.GQ + 1) / ((double)r.DP + 1);
    r.UDP_diff = wrap32((int64_t)r.UDP - r.DP);
    r.RPA_1_d = wrap32((int64_t)r.rpa1 - r.rpa0);
    r.RPA_2_d = wrap32((int64_t)r.rpa2 - r.rpa0);
}

// The fields that follow the PLs and ADs, recomputed after mirroring.
void derivePlFields(DNAModelData::Record& r)
{
    const int64_t sum = (int64_t)r.pl0 + r.pl1 + r.pl2;
    const int64_t hi = std::max({r.pl0, r.pl1, r.pl2}), lo = std::min({r.pl0, r.pl1, r.pl2});
    r.plMedian = (double)(sum - hi - lo);
    r.PLdiffOverDP = r.plMedian / ((double)r.DP + 1);
    r.PL_01_diff = wrap32((int64_t)r.pl1 - r.pl0);
    r.PL_02_diff = wrap32((int64_t)r.pl2 - r.pl0);
    r.AD_12_diff = wrap32((int64_t)r.ad1 - r.ad2);
    r.PL_12_diff_r = r.PL_1_r - r.pl2Ratio;
    r.PL_34_diff_r = r.pl3Ratio - r.pl4Ratio;
    r.PL_35_diff_r = r.pl3Ratio - r.PL_5_r;
    r.PL_12_diff_DP = ((double)r.pl1 - r.pl2) / r.DP;
    r.PL_23_diff_DP = ((double)r.pl2 - r.pl3) / r.DP;
    r.PL_13_diff_DP = ((double)r.pl1 - r.pl3) / r.DP;
}

// The window values whose running sums hold T(value x 10^6).
double windowValue(const DNAModelData::Record& r, int v)
{
    switch (v) {
    case 0:
        return r.QUAL;
    case 1:
        return r.MQ;
    case 2:
        return r.NBQ;
    case 4:
        return r.ReadPosEndDist;
    default:
        return r.AD_diff_DP;
    }
}

// Sums of one window pass; wrap around in 32 bits as the models were trained.
struct WindowSums {
    uint32_t s[6] = {};

    void add(const DNAModelData::Record& r, int sign)
    {
        for (int v = 0; v < 6; ++v) {
            const uint32_t x =
                v == 3 ? (uint32_t)r.GQ : (uint32_t)truncate32(windowValue(r, v) * 1000.0 * 1000.0);
            s[v] = sign > 0 ? s[v] + x : s[v] - x;
        }
    }
};

void windowPass(std::vector<DNAModelData::Record>& batch, int32_t w, int column)
{
    const size_t n = batch.size();
    size_t lo = 0, hi = 0;
    WindowSums sums;
    for (size_t i = 0; i < n; ++i) {
        const int64_t pos = batch[i].pos;
        // Record i always counts itself, whatever the order of the batch.
        while (hi < n && (hi <= i || (batch[hi].pos >= pos && batch[hi].pos <= pos + w))) {
            sums.add(batch[hi], 1);
            ++hi;
        }
        while (lo < i && batch[lo].pos < pos - w) {
            sums.add(batch[lo], -1);
            ++lo;
        }
        const int32_t m = (int32_t)(hi - lo);
        DNAModelData::Record& r = batch[i];
        const int32_t count = m - 1;
        switch (w) {
        case 20:
            r.NB_20 = count;
            break;
        case 100:
            r.NB_100 = count;
            break;
        case 200:
            r.NB_200 = count;
            break;
        default:
            r.NB_1000 = count;
        }
        if (column < 0)
            continue;
        for (int v = 0; v < 6; ++v) {
            const double sum = (double)(int32_t)sums.s[v];
            r.nbMean[v][column] = v == 3 ? sum / m : sum / m / 1000.0 / 1000.0;
        }
    }
}

} // namespace

template <typename T>
DNAModelData::Encoder<T>::Encoder(std::vector<T> list) : categories(std::move(list))
{
    for (size_t i = 0; i < categories.size(); ++i)
        index.emplace(categories[i], (int32_t)i);
}

template <typename T>
int32_t DNAModelData::Encoder<T>::code(const T& value) const
{
    auto it = index.find(value);
    return it == index.end() ? (int32_t)index.size() : it->second;
}

template class DNAModelData::Encoder<std::string>;
template class DNAModelData::Encoder<bool>;

DNAModelData::SnpEncoders::SnpEncoders()
    : AC(kAcCategories), REF({"A", "C", "G", "T"}),
      ALT({"A", "A,C", "A,G", "A,T", "C", "C,A", "C,G", "C,T", "G", "G,A", "G,C", "G,T", "T", "T,A", "T,C", "T,G"}),
      REF_ALT({"A_C",   "A_C,G", "A_C,T", "A_G",   "A_G,C", "A_G,T", "A_T",   "A_T,C", "A_T,G",
               "C_A",   "C_A,G", "C_A,T", "C_G",   "C_G,A", "C_G,T", "C_T",   "C_T,A", "C_T,G",
               "G_A",   "G_A,C", "G_A,T", "G_C",   "G_C,A", "G_C,T", "G_T",   "G_T,A", "G_T,C",
               "T_A",   "T_A,C", "T_A,G", "T_C",   "T_C,A", "T_C,G", "T_G",   "T_G,A", "T_G,C"}),
      AC_MLEAF({"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}), DB({false, true})
{
}

DNAModelData::IndelEncoders::IndelEncoders()
    : AC(kAcCategories), REF(kShortSequences), ALT(kShortSequences), RU(kRepeatUnits), DB({false, true})
{
}

const std::vector<std::string> DNAModelData::defaultFeatureNames = defaultNames();
const std::vector<std::string> DNAModelData::snpExtraFeatureNames = {"REF_ALT_inter", "AC_MLEAF_inter"};
const std::vector<std::string> DNAModelData::indelExtraFeatureNames = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r",
                                                                       "RU"};
const std::set<std::string> DNAModelData::categoricalFeatureNames = {
    "AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"};

DNAModelData::DNAModelData()
{
    for (int i = 0; i < kFeatureCount; ++i) {
        featureNames.push_back(kFeatureNames[i]);
        featureIndex[kFeatureNames[i]] = i;
    }
}

void DNAModelData::setModel(uint64_t modelVersion, const std::map<std::string, std::string>& params,
                            const std::vector<std::string>& snpNames, const std::vector<std::string>& indelNames)
{
    version = modelVersion;
    auto m = params.find("mirror");
    if (m != params.end()) {
        // Its leading digits; none, or a number past 32 bits, is no mirror mode.
        const char* p = m->second.c_str();
        if (!readBoundedInt(p, p + m->second.size(), mirror))
            mirror = 0;
    } else
        mirror = modelVersion < kMirrorDefaultVersion ? 0 : 2;
    auto select = [&](const std::vector<std::string>& names) {
        std::vector<Feature> out;
        for (const std::string& name : names) {
            auto it = featureIndex.find(name);
            if (it == featureIndex.end())
                throw InvalidArgument("DNAModel: model file does not match the software version. You may want to "
                                      "use a newer software version.");
            out.push_back(Feature{&it->first, it->second, categoricalFeatureNames.count(name) ? 1 : 0});
        }
        return out;
    };
    snpFeatures = select(snpNames);
    indelFeatures = select(indelNames);
}

void DNAModelData::makeRecord(const VariantContext& vc, const VCFHeader& header, Record& r) const
{
    r.ref = decodeAllele(vc.REF);
    r.type = r.ref.size() != 1 ? 1 : 0;
    const int32_t alleles = 1 + (int32_t)vc.ALT.size();
    std::vector<int32_t> counts((size_t)alleles, 0);
    const SampleFields sample(vc, header);
    const bool gtInRange = walkGenotype(joined(sample.values("GT")), counts, r.ploidy);
    r.numAlts = 0;
    r.gvcf = false;
    r.alt.clear();
    if (vc.ALT.empty()) {
        r.type = -1;
        return;
    }
    std::vector<std::string> alts;
    for (const Allele& a : vc.ALT)
        alts.push_back(decodeAllele(a));
    size_t candidates = alts.size();
    if (alts.back() == "<NON_REF>") {
        r.gvcf = true;
        --candidates;
        if (candidates == 0 || counts[0] == r.ploidy) {
            r.type = -1;
            return;
        }
    }
    // An allele number beyond the record cannot be counted: not modelled.
    if (!gtInRange) {
        r.type = -1;
        return;
    }
    r.alt1 = r.alt2 = alleles;
    for (size_t k = 1; k <= candidates; ++k) {
        if (r.gvcf && counts[k] <= 0)
            continue;
        if (r.numAlts == 2)
            break;
        (r.numAlts == 0 ? r.alt1 : r.alt2) = (int32_t)k;
        ++r.numAlts;
        const std::string& text = alts[k - 1];
        if (text.size() != 1)
            r.type = 1;
        // By count, not by the text so far: an empty first allele still
        // leaves the separator that mirroring splits at.
        if (r.numAlts == 2)
            r.alt += ',';
        r.alt += text;
    }
    if (!r.gvcf)
        r.ac = joined(infoValues(vc, "AC"));
    else if (r.numAlts == 2)
        r.ac = "1,1";
    else if (r.numAlts == 1)
        r.ac = counts[0] > 0 ? "1" : "2";
    else
        r.ac.clear();
    r.pos = vc.POS;
    r.QUAL = vc.QUAL;
    r.MQRankSum = infoDouble(vc, "MQRankSum");
    r.FS = infoDouble(vc, "FS");
    r.MQ = infoDouble(vc, "MQ");
    r.MQ0 = infoInt(vc, "MQ0");
    r.SOR = infoDouble(vc, "SOR");
    r.DP = infoInt(vc, "DP");
    r.QD = infoDouble(vc, "QD");
    r.NBQ = infoDouble(vc, "NBQ");
    r.GQ = sample.intAt("GQ", 0, kMissing);
    r.GC = infoDouble(vc, "GC");
    r.formatDP = sample.intAt("DP", 0, kMissing);
    r.UDP = infoInt(vc, "UDP");
    r.ReadPosEndDist = infoDouble(vc, "ReadPosEndDist");
    r.Entropy = infoDouble(vc, "Entropy");
    r.db = vc.INFO.count("DB") > 0;
    if (r.gvcf)
        repairGvcf(vc, sample, r);
    r.mleaf = mleafLabel(vc, r.alt1, r.alt2);
    r.ru = joined(infoValues(vc, "RU"));
    r.rpa0 = infoInt(vc, "RPA", 0, 0);
    r.rpa1 = infoInt(vc, "RPA", (size_t)r.alt1, 0);
    r.rpa2 = infoInt(vc, "RPA", (size_t)r.alt2, 0);
    r.ad0 = sample.intAt("AD", 0, 0);
    r.ad1 = sample.intAt("AD", r.alt1, 0);
    r.ad2 = sample.intAt("AD", r.alt2, 0);
    r.pl0 = sample.intAt("PL", plIndex(0, 0), kMissing);
    r.pl1 = sample.intAt("PL", plIndex(0, r.alt1), kMissing);
    r.pl2 = sample.intAt("PL", plIndex(r.alt1, r.alt1), kMissing);
    r.pl3 = sample.intAt("PL", plIndex(0, r.alt2), kMissing);
    r.pl4 = sample.intAt("PL", plIndex(r.alt1, r.alt2), kMissing);
    r.pl5 = sample.intAt("PL", plIndex(r.alt2, r.alt2), kMissing);
    deriveFields(r);
    derivePlFields(r);
}

void DNAModelData::setDbPresent(std::vector<Record>& batch, int32_t flag) const
{
    for (Record& r : batch)
        r.dbPresent = flag;
}

void DNAModelData::setNeighborFeatures(std::vector<Record>& batch) const
{
    const size_t n = batch.size();
    for (size_t i = 0; i < n; ++i) {
        Record& r = batch[i];
        const bool prevNear = i > 0 && (int64_t)r.pos - batch[i - 1].pos <= 1000;
        const bool nextNear = i + 1 < n && (int64_t)batch[i + 1].pos - r.pos <= 1000;
        const double dp = prevNear ? (double)((int64_t)r.pos - batch[i - 1].pos) : kMissing;
        const double dn = nextNear ? (double)((int64_t)batch[i + 1].pos - r.pos) : kMissing;
        r.pos_dist_mean = (dp + dn) * 0.5;
        auto diff = [&](bool near, double own, double other) {
            const int32_t t = truncate32(other);
            return near && t != kMissing ? own - t : (double)kMissing;
        };
        const double mp = diff(prevNear, r.MQ, prevNear ? batch[i - 1].MQ : 0);
        const double mn = diff(nextNear, r.MQ, nextNear ? batch[i + 1].MQ : 0);
        r.mq_prev_diff_r = mp / r.MQ;
        r.mq_after_diff_r = mn / r.MQ;
        r.mq_diff_mean = (mp + mn) * 0.5;
        const double qp = diff(prevNear, r.QUAL, prevNear ? batch[i - 1].QUAL : 0);
        const double qn = diff(nextNear, r.QUAL, nextNear ? batch[i + 1].QUAL : 0);
        r.qual_prev_diff_r = qp / r.QUAL;
        r.qual_after_diff_r = qn / r.QUAL;
    }
    windowPass(batch, 20, -1);
    windowPass(batch, 100, 0);
    windowPass(batch, 200, 1);
    windowPass(batch, 1000, 2);
}

void DNAModelData::encodeRecord(Record& r) const
{
    if (r.type != 0) {
        r.ruLength = (int32_t)r.ru.size();
        auto ratio = [&](char base) {
            return ((double)std::count(r.ru.begin(), r.ru.end(), base) + 0.25) / ((double)r.ruLength + 1);
        };
        r.RU_A_r = ratio('A');
        r.RU_C_r = ratio('C');
        r.RU_G_r = ratio('G');
        r.RU_T_r = ratio('T');
        if (r.ruLength >= 15)
            r.ru = "multi";
        else if (r.ruLength >= 4)
            r.ru = std::to_string(r.ruLength);
        const std::string refCategory = r.ref.size() < 4 ? r.ref : "multi";
        const std::string altCategory = r.alt.size() < 4 ? r.alt : "multi";
        r.acCode = indelEncoders.AC.code(r.ac);
        r.dbCode = indelEncoders.DB.code(r.db);
        r.refCode = indelEncoders.REF.code(refCategory);
        r.altCode = indelEncoders.ALT.code(altCategory);
        r.ruCode = indelEncoders.RU.code(r.ru);
        return;
    }
    r.refAlt = r.ref + "_" + r.alt;
    r.acMleaf = r.ac + "_" + r.mleaf;
    r.acCode = snpEncoders.AC.code(r.ac);
    r.dbCode = snpEncoders.DB.code(r.db);
    r.refCode = snpEncoders.REF.code(r.ref);
    r.altCode = snpEncoders.ALT.code(r.alt);
    r.acMleafCode = snpEncoders.AC_MLEAF.code(r.acMleaf);
    r.refAltCode = snpEncoders.REF_ALT.code(r.refAlt);
}

std::vector<double> DNAModelData::featureValues(const Record& r) const
{
    const auto& m = r.nbMean;
    return {r.QUAL,
            r.MQRankSum,
            r.FS,
            r.MQ,
            (double)r.MQ0,
            r.SOR,
            (double)r.DP,
            r.QD,
            r.NBQ,
            (double)r.GQ,
            r.Entropy,
            r.ReadPosEndDist,
            (double)r.acCode,
            (double)r.dbCode,
            (double)r.refCode,
            (double)r.altCode,
            (double)r.ad0,
            (double)r.ad2,
            (double)r.pl1,
            (double)r.pl2,
            (double)r.pl3,
            r.PL_1_r,
            r.PL_5_r,
            r.PLdiffOverDP,
            r.DPdiffratio,
            r.AD_1_r,
            r.AD_2_r,
            r.AD_diff_DP,
            r.PL_12_diff_r,
            (double)r.AD_12_diff,
            r.PL_12_diff_DP,
            r.MQ_by_NBQ,
            r.MQRS_by_DP,
            r.UDP_r,
            r.GQ_by_DP,
            r.PL_34_diff_r,
            r.PL_35_diff_r,
            (double)r.PL_01_diff,
            (double)r.PL_02_diff,
            r.PL_23_diff_DP,
            r.PL_13_diff_DP,
            r.mq_prev_diff_r,
            r.mq_after_diff_r,
            r.pos_dist_mean,
            r.mq_diff_mean,
            r.qual_prev_diff_r,
            r.qual_after_diff_r,
            (double)r.UDP_diff,
            r.GC,
            (double)r.NB_20,
            (double)r.NB_100,
            (double)r.NB_200,
            (double)r.NB_1000,
            m[0][0], m[0][1], m[0][2],
            m[1][0], m[1][1], m[1][2],
            m[2][0], m[2][1], m[2][2],
            m[3][0], m[3][1], m[3][2],
            m[4][0], m[4][1], m[4][2],
            m[5][0], m[5][1], m[5][2],
            (double)r.refAltCode,
            (double)r.acMleafCode,
            r.RU_A_r,
            r.RU_C_r,
            r.RU_G_r,
            r.RU_T_r,
            (double)r.ruCode,
            (double)r.rpa0,
            (double)r.RPA_1_d,
            (double)r.RPA_2_d,
            (double)r.dbPresent};
}

void DNAModelData::featureRow(std::vector<double>& row, const Record& r) const
{
    const std::vector<double> values = featureValues(r);
    for (const Feature& f : r.type == 0 ? snpFeatures : indelFeatures)
        row.push_back(values[(size_t)f.index]);
}

bool DNAModelData::mirrorRecord(Record& r) const
{
    if (mirror == 0 || r.ploidy > 2 || r.numAlts != 2)
        return false;
    if (mirror == 1 && (r.type != 1 || r.ru.empty()))
        return false;
    std::swap(r.alt1, r.alt2);
    const size_t i = r.alt.find(',');
    ALWAYS_ASSERT(i != std::string::npos);
    r.alt = r.alt.substr(i + 1) + "," + r.alt.substr(0, i);
    std::swap(r.ad1, r.ad2);
    std::swap(r.AD_1_r, r.AD_2_r);
    std::swap(r.rpa1, r.rpa2);
    std::swap(r.RPA_1_d, r.RPA_2_d);
    if (r.ploidy == 1) {
        std::swap(r.pl1, r.pl2);
        std::swap(r.PL_1_r, r.pl2Ratio);
    } else {
        const int32_t p1 = r.pl1, p2 = r.pl2, p3 = r.pl3, p5 = r.pl5;
        r.pl1 = p3;
        r.pl2 = p5;
        r.pl3 = p1;
        r.pl5 = p2;
        const double q1 = r.PL_1_r, q2 = r.pl2Ratio, q3 = r.pl3Ratio, q5 = r.PL_5_r;
        r.PL_1_r = q3;
        r.pl2Ratio = q5;
        r.pl3Ratio = q1;
        r.PL_5_r = q2;
    }
    derivePlFields(r);
    return true;
}

std::string DNAModelData::describeFeatures(const DNAModelData& data, const Record& r)
{
    std::ostringstream out;
    out << r.label;
    const std::vector<double> values = data.featureValues(r);
    for (const Feature& f : r.type == 0 ? data.snpFeatures : data.indelFeatures)
        out << "," << *f.name << "=" << values[(size_t)f.index];
    return out.str();
}

bool vcfLineLess(int32_t sa, const VcfEvent& a, int32_t sb, const VcfEvent& b)
{
    if (a.pos != b.pos)
        return a.pos < b.pos;
    if (a.end != b.end)
        return a.end < b.end;
    if (sa != sb)
        return sa < sb;
    const char* altA = a.count > 2 ? a.column(2) : "";
    const char* altB = b.count > 2 ? b.column(2) : "";
    return std::strcmp(altA, altB) < 0;
}
