// The long-read kits the LongReadSV tests share, each made once per build
// tree behind the script's lock: the small one (longread_kit.sh: 0.15 of the
// full kit's contigs and variants, 6x per haplotype, seed 113) and a larger
// one with more inversions.
#pragma once

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <string>

inline const std::string kLongReadKitScripts = VARIANT_TEST_SOURCE_DIR + "/algo/sv/longread";

// longread_kit.sh SCALE DEPTH SEED made once under the build tree's fixtures.
inline std::string madeLongReadKit(const std::string& scale, const std::string& depth, const std::string& seed)
{
    const std::string d = buildDir() + "/test-fixtures/longread-kit-" + scale + "-" + depth + "-" + seed;
    chr20Fasta();
    mustRun({"/bin/sh", kLongReadKitScripts + "/longread_kit.sh", d, scale, depth, seed, "2"});
    return d;
}

inline const std::string& longReadKit()
{
    static const std::string dir = madeLongReadKit("0.15", "6", "113");
    return dir;
}

// A larger kit for calling through inversions (0.6 of the full kit: six
// inversions of 1 to 10 kb among 54 deletions and insertions), 8x per
// haplotype, seed 131.
inline const std::string& inversionKit()
{
    static const std::string dir = madeLongReadKit("0.6", "8", "131");
    return dir;
}

// What stage 99 needs to label the kit's candidates.
struct KitTrainingInputs {
    std::string candidates, bed, vcf;
};

// In dir: the kit's candidates (stages 0 and 1 on 8 threads) and its truth
// resolved to sequences, so that sizes can match. Throws when a step fails.
inline KitTrainingInputs kitTrainingInputs(const ScratchDir& dir)
{
    const std::string& kit = longReadKit();
    const KitTrainingInputs in{dir.file("c.txt"), kit + "/conf.bed", dir.file("truth.vcf.gz")};
    mustRun({DRIVER_PATH, "-r", kit + "/ref.fa", "-i", kit + "/hifi.bam", "-t", "8", "--algo", "LongReadSV", "--stage",
             "0", "--signature", dir.file("s.txt"), dir.file("s.vcf")});
    mustRun({DRIVER_PATH, "-r", kit + "/ref.fa", "-t", "8", "--algo", "LongReadSV", "--stage", "1", "--signature",
             dir.file("s.txt"), "--candidate", in.candidates, dir.file("c.vcf")});
    mustRun({"/usr/bin/python3", kLongReadKitScripts + "/training_tables_check.py", "resolve", kit,
             dir.file("truth.vcf")});
    mustRun({"/bin/sh", "-c",
             "bgzip -c '" + dir.file("truth.vcf") + "' >'" + in.vcf + "' && tabix -p vcf '" + in.vcf + "'"});
    return in;
}

// Stage 99 on them: the tables candidates + "_all.csv", "_train.csv",
// "_valid.csv" and "_test.csv".
inline CommandResult kitStage99(const KitTrainingInputs& in, const char* threads)
{
    return runCommand({DRIVER_PATH, "-r", longReadKit() + "/ref.fa", "-t", threads, "--algo", "LongReadSV", "--stage",
                       "99", "--candidate", in.candidates, "--truth_bed", in.bed, "--truth_vcf", in.vcf,
                       in.candidates + ".out.vcf"});
}
