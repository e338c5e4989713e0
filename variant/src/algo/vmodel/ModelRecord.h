// Readers of a cached VCF record into a VariantContext for the model stages,
// and the model stages' entry to model files. The records point into the
// event's line: valid while the cache holds the event.
#pragma once

#include <string>

#include "readdata/vcf/VCFCache.h"

class VCFHeader;
class VariantContext;

// The handle of one parsed record that later readers of it receive.
struct VariantGetter {
    VariantContext* vc = nullptr;
};

// Clears record and fills it from event: ID unless ".", symbolic REF and ALT
// encoded, QUAL NaN for ".", FILTER with "PASS", INFO and FORMAT values split
// at ",", FORMAT "." dropped except for GT. header gives the sample names;
// handle then refers to record. Never fails, whatever the text.
void parseVariantContext(VariantGetter& handle, const VCFCache::Event& event, const VCFHeader& header,
                         VariantContext& record);

// Fills record (expected empty) from event keeping every field as text, so
// that it is written out again unchanged apart from what a model adds: ID
// verbatim, ALT not encoded, QUAL "." as 0, no FILTER for "PASS" or ".", one
// verbatim value per INFO entry and per FORMAT field. Never fails.
void readModelRecord(const VCFCache::Event& event, VariantContext& record, const VCFHeader& header);

// loadModelFile and saveModelFile: header holds the leading "#" lines with
// their line ends. False (after one message on standard error) on failure.
[[nodiscard]] bool readModelFile(const std::string& path, std::string& header, std::string& json);
[[nodiscard]] bool writeModelFile(const std::string& path, const std::string& header, const std::string& json);
