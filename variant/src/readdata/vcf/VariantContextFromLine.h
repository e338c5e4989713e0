// Readers of a cached VCF line into a VariantContext: one that parses the
// values, one that keeps every field as text. The records point into the
// line: valid while the cache holds it.
#pragma once

class VCFHeader;
class VariantContext;
struct VcfEvent;
struct VariantIndex;

// The handle of one parsed record that later readers of it receive.
struct VariantGetter {
    VariantContext* vc = nullptr;
    // Where a reader of the record found the entries it reads, of its own
    // type: set by that reader, dropped by every parse.
    const VariantIndex* index = nullptr;
};

// Clears record and fills it from event, reusing the storage of its INFO
// and FORMAT entries: ID unless ".", symbolic REF and ALT encoded, QUAL NaN
// for ".", FILTER with "PASS", INFO and FORMAT values split at ",", FORMAT
// "." dropped except for GT. header gives the sample names; handle then
// refers to record, without index. Never fails, whatever the text.
void parseVariantContext(VariantGetter& handle, const VcfEvent& event, const VCFHeader& header,
                         VariantContext& record);

// Fills record (expected empty) from event keeping every field as text, so
// that it is written out again unchanged apart from what a model adds: ID
// verbatim, ALT not encoded, QUAL "." as 0, no FILTER for "PASS" or ".", one
// verbatim value per INFO entry and per FORMAT field. Never fails.
void readModelRecord(const VcfEvent& event, VariantContext& record, const VCFHeader& header);
