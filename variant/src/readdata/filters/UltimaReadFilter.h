// Prepares reads of a flow-based platform as they load: the per-base "tp"
// tag (sign per base) and optional "t0" qualities become insertion and
// deletion qualities ("BI", "BD", phred + 33) adjusted by homopolymer
// length, base qualities are rewritten from them (or set flat), and the
// incoming qualities can be kept in "OQ". With use_oq the filter instead
// restores base qualities from "OQ" and removes the tags. Reads are changed
// in place and never dropped; a read whose tags disagree with its length
// ends the run (RuntimeError).
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <string>

class UltimaReadFilter : public ReadFilter {
public:
    enum Mode : uint32_t { KEEP_OQ = 1, USE_OQ = 2, REMOVE_BI_BD = 4, REMOVE_OQ = 8 };

    explicit UltimaReadFilter(std::string name) : ReadFilter(std::move(name)) {}
    // flat_base_qual, flat_ins_qual, flat_del_qual (0 to 255); keep_oq,
    // use_oq, remove_bi_bd, remove_oq (true/false; the last two only with
    // use_oq=true).
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    // Room for the tags apply appends to this record.
    int32_t extraSize(const ReadGroup* readGroup, const variant::bam1_t* record) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    int32_t flat_base_qual = -1;   // -1: from BI and BD; 0: unchanged
    int32_t flat_ins_qual = 40;
    int32_t flat_del_qual = 40;
    uint32_t mode = 0;

private:
    Read* restoreQualities(Read* read);
    Read* prepare(Read* read);
};
