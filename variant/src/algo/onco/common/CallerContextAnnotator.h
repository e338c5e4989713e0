// The base of the annotator sets that the tumor/normal callers register for
// themselves alone (TNhaplotyper, TNhaplotyper2, Kaltrin): each set reads
// its caller's own context type.
#pragma once

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/annotator/RawData.h"
#include "readdata/vcf/VariantContext.h"

// An annotator that reads a context of type Context (const-qualified for a
// set that only reads it): another kind is a bad cast. A site without a read
// list is skipped unless needsReads() says otherwise. skipBeforeCast: that
// site is skipped before the cast, so that a context of another kind
// without reads passes unseen.
template <class Context, bool skipBeforeCast = false>
class CallerContextAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static Annotator::RawData* newRawData(const char* key) { return newMedianRawData(key); }

    void annotate(VariantContext& record, AnnotationContext& context) const override
    {
        if (skipBeforeCast && !context.reads && needsReads())
            return;
        Context& c = dynamic_cast<Context&>(context);
        if (c.reads || !needsReads())
            annotateSite(record, c);
    }

protected:
    virtual bool needsReads() const { return true; }
    virtual void annotateSite(VariantContext& record, Context& c) const = 0;
    // A FORMAT value of sample, written only when key is enabled.
    template <class... Args>
    void setSampleFormat(VariantContext& record, const std::string& sample, const char* key, const char* format,
                         Args... args) const
    {
        if (formatEnabled(key))
            record.setFormatF(sample, key, format, args...);
    }
};
