// The small long-read kit the LongReadSV tests share (longread_kit.sh: 0.15 of
// the full kit's contigs and variants, 6x per haplotype, seed 113), made once
// per build tree behind the script's lock.
#pragma once

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <string>

inline const std::string kLongReadKitScripts = VARIANT_TEST_SOURCE_DIR "/algo/sv/longread";

inline const std::string& longReadKit()
{
    static const std::string dir = [] {
        const std::string d = buildDir() + "/test-fixtures/longread-kit-0.15-6-113";
        mustRun({"/bin/sh", kLongReadKitScripts + "/longread_kit.sh", d, "0.15", "6", "113", "2"});
        return d;
    }();
    return dir;
}
