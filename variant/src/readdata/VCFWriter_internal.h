// What the VCF writers share.
#pragma once

#include <string>

class IOHandle;
class GenomeIndex;

// One line with its '\n' (none at the end of data) into line, whatever its
// length: 1, 0 at the end, -1 on a read error.
int readTextLine(IOHandle* in, std::string& line);
// Whether a loaded index holds any contig index.
bool hasContigData(GenomeIndex& loaded);
