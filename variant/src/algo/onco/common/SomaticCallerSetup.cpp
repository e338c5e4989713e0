/*
 * Prepares the run of a somatic caller, from header lines and annotations to readers, priors,
 * pair-HMM and writer. The functions keep no state of their own: they change the caller, header or
 * vectors passed in, or return objects that the receiver then owns. Whatever is to appear in the
 * output header has to be added before openCallerOutput, since that call writes it.
 */
#include "algo/onco/common/SomaticCallerSetup.h"

#include <algorithm>

#include "algo/vcalgo/AlleleCountPriors.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// FILTER IDs and descriptions in the order written.
const char* const kSomaticFilters[][2] = {
    {"PASS", "\"Accept as a confident somatic mutation\""},
    {"alt_allele_in_normal", "\"Evidence seen in the normal sample\""},
    {"clustered_events", "\"Clustered events observed in the tumor\""},
    {"germline_risk", "\"Evidence indicates this site is germline, not somatic\""},
    {"homologous_mapping_event", "\"More than three events were observed in the tumor\""},
    {"multi_event_alt_allele_in_normal", "\"Multiple events observed in tumor and normal\""},
    {"panel_of_normals", "\"Seen in at least 2 samples in the panel of normals\""},
    {"str_contraction", "\"Site filtered due to contraction of short tandem repeat region\""},
    {"t_lod_fstar", "\"Tumor does not meet likelihood threshold\""},
    {"triallelic_site", "\"Site filtered because more than two alt alleles pass tumor LOD\""},
    {"low_t_alt_frac", "\"Site filtered due to low alt allele fraction\""},
};

// INFO ID, Number, Type and Description.
const char* const kSomaticInfo[][4] = {
    {"DB", "0", "Flag", "\"dbSNP Membership\""},
    {"ECNT", "1", "Integer", "\"Number of events in this haplotype\""},
    {"HCNT", "1", "Integer", "\"Number of haplotypes that support this variant\""},
    {"MAX_ED", "1", "Integer", "\"Maximum distance between events in this active region\""},
    {"MIN_ED", "1", "Integer", "\"Minimum distance between events in this active region\""},
    {"NLOD", "1", "Float", "\"Normal LOD score\""},
    {"PON", "1", "Integer", "\"Count from Panel of Normals\""},
    {"TLOD", "1", "Float", "\"Tumor LOD score\""},
};

} // namespace

void addSomaticHeaderLines(VCFHeader& header)
{
    // The table texts already hold their quotation marks and are passed on as they stand, so a new
    // row needs them too.
    for (const auto& [id, text] : kSomaticFilters)
        header.addLine("FILTER", id, "Description", text, nullptr);
    header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
    // These three are looked up by ID, while AF above is spelled out as the tumor's allele
    // fraction.
    for (const char* id : {"GQ", "GT", "PL"})
        header.addStandardFormat(id);
    for (const auto& [id, number, type, text] : kSomaticInfo)
        header.addInfo(id, number, type, text);
}

// Touches INFO annotations only, so removing AF here leaves the FORMAT AF of addSomaticHeaderLines
// alone.
void dropGermlineInfoAnnotations(VariantCallAlgo& caller)
{
    for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                            "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
        caller.removeInfoAnnotation(key);
}

// The two switches are not alike: phasing false removes PID and PGT even if they were enabled
// before, while rankSumPerSample false leaves the per-sample rank sums as they were.
void addSomaticAnnotations(VariantCallAlgo& caller, bool phasing, bool rankSumPerSample)
{
    for (const char* key : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
        caller.addFormatAnnotation(key);
    for (const char* key : {"RPA", "RU", "STR"})
        caller.addInfoAnnotation(key);
    if (rankSumPerSample)
        for (const char* key :
             {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"})
            caller.addFormatAnnotation(key);
    for (const char* key : {"PID", "PGT"}) {
        if (phasing)
            caller.addFormatAnnotation(key);
        else
            caller.removeFormatAnnotation(key);
    }
}

// Builds the mapping both ways: sampleReadIndex leads from output column to the reads' sample
// index, readSampleColumn from that index back to the column, or -1 where there is none.
// readSampleColumn is not resized, so it must already have one entry per read sample. With three
// entries and the columns (T, 2), (N, 0), sampleReadIndex becomes {2, 0} and readSampleColumn {1,
// -1, 0}.
void setSampleColumns(VariantCallAlgo& caller, const std::vector<std::pair<std::string, int32_t>>& columns)
{
    caller.samples.clear();
    caller.sampleReadIndex.clear();
    std::fill(caller.readSampleColumn.begin(), caller.readSampleColumn.end(), -1);
    for (const auto& [name, index] : columns) {
        // The size of samples is the number of the new column only until the push below, so this
        // comes first. An index outside the table still gets its output column, but no read sample
        // leads to it.
        if (index >= 0 && (size_t)index < caller.readSampleColumn.size())
            caller.readSampleColumn[(size_t)index] = (int32_t)caller.samples.size();
        caller.samples.push_back(name);
        caller.sampleReadIndex.push_back(index);
        caller.header.addSample(name);
    }
}

// Readers keep the order of the paths, and an empty list gives an empty vector.
std::vector<std::unique_ptr<VCFCache>> openVcfCaches(const std::vector<std::string>& paths)
{
    const GenomeIndex::Param vcf{"vcf"};
    std::vector<std::unique_ptr<VCFCache>> caches;
    for (const std::string& path : paths)
        caches.push_back(std::make_unique<VCFCache>(path, vcf));
    return caches;
}

// Each copy comes from VCFCache's copy constructor, which decides what a copy shares with its
// source.
std::vector<std::unique_ptr<VCFCache>> copyVcfCaches(const std::vector<std::unique_ptr<VCFCache>>& caches)
{
    std::vector<std::unique_ptr<VCFCache>> copies;
    for (const auto& c : caches)
        copies.push_back(std::make_unique<VCFCache>(*c));
    return copies;
}

// The const covers the vector and its pointers; the readers themselves do move.
void seekVcfCaches(const std::vector<std::unique_ptr<VCFCache>>& caches, const char* contig)
{
    for (const auto& c : caches)
        c->seekContig(contig);
}

void windowVcfCaches(const std::vector<std::unique_ptr<VCFCache>>& caches, Locus begin, Locus end)
{
    for (const auto& c : caches)
        c->setWindow(begin, end);
}

// Entry k of each table has 3 + 2k values, one for each alternate allele count: 0 to 2 for k = 0
// and 0 to 4 for k = 1. The indel tables use an eighth of the SNP value.
void somaticPriors(std::vector<std::vector<double>>& snp, std::vector<std::vector<double>>& indel)
{
    snp.assign(2, {});
    indel.assign(2, {});
    for (size_t k = 0; k < 2; ++k) {
        // Sized before the calls, which get no separate count.
        snp[k].resize(3 + 2 * k);
        indel[k].resize(3 + 2 * k);
        computeLog10Priors(snp[k], {}, 0.001);
        computeLog10Priors(indel[k], {}, 1.25e-4);
    }
}

// A model file takes precedence: when it is given, pcrIndelModel is not used.
std::unique_ptr<PairHMM> makeSomaticPairHmm(const std::string& stage, int32_t pcrIndelModel,
                                            const std::string& modelFile, int32_t normalIndex, bool noMapqCap,
                                            const std::string& phmmParam)
{
    const NormalSample normal{normalIndex};
    auto hmm = modelFile.empty() ? std::make_unique<PairHMM>(pcrIndelModel, normal)
                                 : std::make_unique<PairHMM>(modelFile.c_str(), normal);
    if (noMapqCap)
        (void)hmm->setParam({{"tumor:mapQualCap", 60}});
    // Applied last, so that the given parameters come on top of the model and the cap.
    applyPhmmParam(*hmm, stage, phmmParam);
    return hmm;
}

void openCallerOutput(VariantCallAlgo& caller, const std::map<std::string, std::vector<std::string>>& groups,
                      bool partial)
{
    // emitMode is read here, so it must be final by this call.
    const VcfWriterOptions options{"vcf", partial, caller.emitMode == VariantCallAlgo::EMIT_GVCF, false};
    caller.writer = caller.createVcfWriter(caller.name(), caller.outputPath, groups, caller.header, options);
    // Only the first list in key order goes to the index; when the header declares no contigs, the
    // index is left as it was created.
    const std::map<std::string, std::vector<Contig>> declared = caller.header.getContigs();
    if (!declared.empty())
        caller.writer->index->setContigs(declared.begin()->second);
    caller.writer->writeHeader(caller.header);
}
