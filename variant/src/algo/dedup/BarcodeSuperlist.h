// The cell-barcode superlist: every valid cell barcode, one per line, in a
// plain or gzip-compressed text file (told apart by the gzip magic).
#pragma once

#include <cstdint>
#include <string>

class TagStat;

// Adds every barcode line of the file to stat (a barcode listed twice
// counts 2). Lines starting with '#' are skipped; a trailing "\r" is
// dropped and a last line without '\n' is taken whole. Prints
// "%d barcodes in superlist %s\n" to standard error and returns true when
// the whole file was read. Returns false after printing why when the file
// cannot be opened or read ("Failed to open %s: %s\n", "Failed to read %s:
// %s\n") or a line is not barcodeLength long ("barcode %s len %d not equal
// to %d\n"); barcodes loaded before stay in stat.
bool loadBarcodeSuperlist(const std::string& path, TagStat& stat, int32_t barcodeLength);

// A superlist given to a run that will not use it is still read whole
// (lines of any length), so that a path naming no such list fails the run:
// RuntimeError "<owner>: Failed to load barcode superlist file <path>".
void checkUnusedSuperlist(const std::string& owner, const std::string& path);
