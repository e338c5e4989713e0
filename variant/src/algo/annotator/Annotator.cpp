/*
 * Keeps two process-wide maps from key name to annotator builders, one for INFO and one for
 * FORMAT, and gives annotators their shared output methods. registerAnnotatorBuilder fills the
 * maps from a builder's key table, and findAnnotatorBuilder picks one by asking the candidates to
 * score a stage. The set methods write only when the annotator's own key sets hold the key, so
 * those sets must be final before annotate runs.
 */
#include "algo/annotator/Annotator.h"

#include <cstdarg>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace {

std::multimap<std::string, AnnotatorBuilder*>& registry(AnnotationHalf half)
{
    // Built on first use, so builders in any translation unit may register.
    static std::multimap<std::string, AnnotatorBuilder*> info, format;
    return half == AnnotationHalf::INFO ? info : format;
}

} // namespace

Annotator::RawData::~RawData() = default;

Annotator::~Annotator() = default;

AnnotatorBuilder::~AnnotatorBuilder() = default;

// The old definition goes even when the key is disabled, so a header copied from an input does not
// go on declaring it. A null table changes nothing.
void Annotator::addHeader(VCFHeader* header)
{
    for (const AnnotationKey* k = keys; k && k->ID; ++k) {
        if (k->kind == ANNOTATION_INFO) {
            header->removeInfo(k->ID);
            if (infoEnabled(k->ID))
                header->addInfo(k->ID, k->Number, k->Type, k->Description);
        } else {
            header->removeFormat(k->ID);
            if (formatEnabled(k->ID))
                header->addFormat(k->ID, k->Number, k->Type, k->Description);
        }
    }
}

void Annotator::setInfo(VariantContext& record, const char* key, const char* format, ...) const
{
    if (!infoEnabled(key))
        return;
    va_list ap;
    va_start(ap, format);
    record.vsetInfo(key, format, ap);
    va_end(ap);
}

void Annotator::setInfo(VariantContext& record, const char* key, const int& value) const
{
    if (infoEnabled(key))
        record.setInfoF(key, "%d", value);
}

void Annotator::setInfo(VariantContext& record, const char* key, const double& value) const
{
    if (infoEnabled(key))
        record.setInfoF(key, "%.2f", value);
}

void Annotator::setFormat(VariantContext& record, const char* sample, const char* key, const char*, int value) const
{
    if (formatEnabled(key))
        record.setFormatF(sample, key, "%d", value);
}

void registerAnnotatorBuilder(AnnotatorBuilder* builder)
{
    static int32_t registered = 0;
    builder->order = registered++;
    // A table that mixes kinds puts the same builder into both halves.
    for (const AnnotationKey* k = builder->keys; k && k->ID; ++k) {
        AnnotationHalf half = k->kind == ANNOTATION_INFO ? AnnotationHalf::INFO : AnnotationHalf::FORMAT;
        // A multimap inserts after the equal keys already present.
        registry(half).emplace(k->ID, builder);
    }
}

const std::multimap<std::string, AnnotatorBuilder*>& annotatorRegistry(AnnotationHalf half) { return registry(half); }

// With a generic builder scoring 1 and a stage-bound one scoring 10 the second wins; where that
// one scores 0, the generic one does. An unknown id gives an empty range and so null.
AnnotatorBuilder* findAnnotatorBuilder(AnnotationHalf half, const std::string& id, const Algo* stage)
{
    AnnotatorBuilder* best = nullptr;
    int bestScore = 0;
    auto [from, to] = registry(half).equal_range(id);
    for (auto it = from; it != to; ++it) {
        int s = it->second->score(stage);
        // Only a strictly higher score replaces: the first wins a tie.
        if (s > bestScore) {
            best = it->second;
            bestScore = s;
        }
    }
    return best;
}
