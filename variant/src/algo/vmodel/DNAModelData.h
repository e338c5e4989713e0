// The feature layer of the germline models: one parsed VCF call becomes a
// record of 82 numeric features (neighbour features from the other calls of
// its batch, categorical features coded by fixed tables), of which each model
// uses a selection. Models were trained on values computed exactly this way,
// so the arithmetic, missing values (-999) and tables are part of every model
// file's contract.
//
// One instance per stage, configured once by setModel and then shared
// read-only by every thread; records and rows belong to the callers.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/VcfLine.h"

class VCFHeader;
class VariantContext;

class DNAModelData {
public:
    // Codes values of one categorical feature: a value's index in the
    // category list, or the number of categories for any value outside it.
    template <typename T>
    class Encoder {
    public:
        explicit Encoder(std::vector<T> list);
        virtual ~Encoder() = default;
        int32_t code(const T& value) const;

        std::vector<T> categories;
        std::map<T, int32_t> index; // first occurrence wins
    };

    struct SnpEncoders {
        SnpEncoders();
        Encoder<std::string> AC, REF, ALT, REF_ALT, AC_MLEAF;
        Encoder<bool> DB;
    };
    struct IndelEncoders {
        IndelEncoders();
        Encoder<std::string> AC, REF, ALT, RU;
        Encoder<bool> DB;
    };

    // One selected feature; name points into the name-to-index map.
    struct Feature {
        const std::string* name = nullptr;
        int32_t index = 0;
        int32_t categorical = 0;
    };

    // One call. Field names that are feature names hold those features.
    struct Record {
        int32_t dbPresent = 0;
        int32_t label = 0;
        int32_t type = 0;   // 0 SNP, 1 indel, -1 not usable
        int32_t ploidy = 0; // entries of the GT text
        int32_t pos = 0;    // 0-based
        int32_t numAlts = 0;
        int32_t alt1 = 0, alt2 = 0; // selected allele numbers; none = number of alleles
        double QUAL = 0, MQRankSum = 0, FS = 0, MQ = 0, SOR = 0;
        int32_t DP = 0, MQ0 = 0;
        double QD = 0, NBQ = 0;
        int32_t GQ = 0, formatDP = 0, UDP = 0;
        bool db = false, gvcf = false;
        double ReadPosEndDist = 0, Entropy = 0;
        std::string ac, mleaf, ref, alt, ru, refAlt, acMleaf;
        int32_t ad0 = 0, ad1 = 0, ad2 = 0;
        int32_t pl0 = 0, pl1 = 0, pl2 = 0, pl3 = 0, pl4 = 0, pl5 = 0;
        double PL_1_r = 0, pl2Ratio = 0, pl3Ratio = 0, pl4Ratio = 0, PL_5_r = 0;
        double plMedian = 0, PLdiffOverDP = 0, DPdiffratio = 0;
        double AD_1_r = 0, AD_2_r = 0, AD_diff_DP = 0, PL_12_diff_r = 0;
        double PL_12_diff_DP = 0, PL_23_diff_DP = 0, PL_13_diff_DP = 0;
        int32_t AD_12_diff = 0;
        double MQ_by_NBQ = 0, MQRS_by_DP = 0, UDP_r = 0, GQ_by_DP = 0, PL_34_diff_r = 0, PL_35_diff_r = 0;
        int32_t PL_01_diff = 0, PL_02_diff = 0, UDP_diff = 0;
        double mq_prev_diff_r = 0, mq_after_diff_r = 0, pos_dist_mean = 0, mq_diff_mean = 0;
        double qual_prev_diff_r = 0, qual_after_diff_r = 0;
        int32_t NB_20 = 0, NB_100 = 0, NB_200 = 0, NB_1000 = 0;
        // [value][window]: values QUAL, MQ, NBQ, GQ, ReadPosEndDist,
        // AD_diff_DP; windows 100, 200, 1000.
        double nbMean[6][3] = {};
        int32_t ruLength = 0;
        double RU_A_r = 0, RU_C_r = 0, RU_G_r = 0, RU_T_r = 0;
        int32_t rpa0 = 0, rpa1 = 0, rpa2 = 0, RPA_1_d = 0, RPA_2_d = 0;
        int32_t acCode = 0, dbCode = 0, refCode = 0, altCode = 0, acMleafCode = 0, refAltCode = 0, ruCode = 0;
        double GC = 0;
    };

    static constexpr int kFeatureCount = 82;
    // The 69 default features, the SNP and INDEL extras, the categorical set.
    static const std::vector<std::string> defaultFeatureNames;
    static const std::vector<std::string> snpExtraFeatureNames;
    static const std::vector<std::string> indelExtraFeatureNames;
    static const std::set<std::string> categoricalFeatureNames;

    // Version 0, mirror mode 0, the 82 names, empty selections, both encoder sets.
    DNAModelData();
    // Features point into the own map: no copies.
    DNAModelData(const DNAModelData&) = delete;
    DNAModelData& operator=(const DNAModelData&) = delete;

    // Sets version and mirror mode ("mirror" by its leading decimal digits; without
    // it 0 below 20220112, else 2) and replaces both selections. Throws
    // InvalidArgument for a name outside the 82, keeping a SNP selection
    // completed before.
    void setModel(uint64_t version, const std::map<std::string, std::string>& params,
                  const std::vector<std::string>& snpFeatures, const std::vector<std::string>& indelFeatures);

    // Fills out from a parsed record of header's first sample. A record of
    // type -1 is not usable (only ref, type, ploidy, numAlts and gvcf are
    // set). A numeric value that does not begin with a number throws
    // std::invalid_argument, one beyond range std::out_of_range ("stod",
    // "stol", "stoi"); out is then half filled.
    void makeRecord(const VariantContext& vc, const VCFHeader& header, Record& out) const;
    void setDbPresent(std::vector<Record>& batch, int32_t flag) const;
    // From the other records of the batch (one contig, position order).
    void setNeighborFeatures(std::vector<Record>& batch) const;
    // Codes the categorical features (and an indel's repeat unit, which is
    // replaced by its category: coding twice differs for long units).
    void encodeRecord(Record& record) const;
    // The 82 values in feature order.
    std::vector<double> featureValues(const Record& record) const;
    // Appends the values of the selection of the record's type (0: SNP).
    void featureRow(std::vector<double>& row, const Record& record) const;
    // Exchanges the two selected ALT alleles of an eligible record (mirror
    // mode not 0, ploidy <= 2, two ALTs, in mode 1 an indel with a repeat
    // unit); false and unchanged otherwise. Callers code it again.
    bool mirrorRecord(Record& record) const;
    // The record's label, then ",name=value" per selected feature.
    static std::string describeFeatures(const DNAModelData& data, const Record& record);

    uint64_t version = 0;
    int32_t mirror = 0;
    std::vector<std::string> featureNames;
    std::map<std::string, int32_t> featureIndex;
    std::vector<Feature> snpFeatures;
    std::vector<Feature> indelFeatures;
    SnpEncoders snpEncoders;
    IndelEncoders indelEncoders;
};

// The order in which the training stage merges lines of several sources:
// by start, then end (unsigned), then source; lines of one source with the
// same span by their ALT texts, byte-wise. True when a comes first.
bool vcfLineLess(int32_t sourceA, const VcfEvent& a, int32_t sourceB, const VcfEvent& b);
