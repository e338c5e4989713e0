// What the files of the recalibration folder share.
#pragma once

// Formats like printf, with NaN written "nan", onto standard error.
void vqsrPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

#include <string>
#include <utility>
#include <vector>

class Datum;
class FAHandle;
struct Contig;
class VariantDatum;

namespace vqsr {

// Pointers to the sites, in their order.
std::vector<Datum*> pointers(std::vector<VariantDatum>& sites);
// The site a mixture's datum is.
const VariantDatum& site(const Datum* d);

} // namespace vqsr

// "contig:position" of a site, 1-based, for messages ("." for a contig
// the reference lacks).
std::string siteLocation(const std::vector<Contig>& contigs, const VariantDatum& site);

// VCF paths with their strict flag, in command-line order, whose contigs are
// tested against the reference once every file of the run is declared.
using ContigChecks = std::vector<std::pair<std::string, bool>>;
// Throws InvalidArgument "<stage>: Contigs in vcf <path> are not compatible
// with reference" for the first that fails checkVcfContigs.
void checkContigs(FAHandle* reference, const ContigChecks& files, const std::string& stage);
