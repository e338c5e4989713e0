/*
 * Answers each builder lookup with null and lets the other operations accept nothing but null, so
 * a real builder or annotator arriving here fails an assertion instead of being silently ignored.
 */
#include "algo/vcalgo/AnnotatorHooks.h"

#include "base/Assert.h"

// No builder is registered yet, so the other operations are never reached.

AnnotatorBuilder* findAnnotatorBuilder(AnnotationHalf, const std::string&, const Algo*) { return nullptr; }

Annotator* createAnnotator(AnnotatorBuilder* builder, bool)
{
    ALWAYS_ASSERT(builder == nullptr);
    return nullptr;
}

void enableAnnotationKey(Annotator* annotator, AnnotationHalf, const std::string&)
{
    ALWAYS_ASSERT(annotator == nullptr);
}

void addAnnotatorHeader(Annotator* annotator, VCFHeader&) { ALWAYS_ASSERT(annotator == nullptr); }

void deleteAnnotator(Annotator* annotator) { ALWAYS_ASSERT(annotator == nullptr); }
