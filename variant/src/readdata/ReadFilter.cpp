/*
 * Defaults for filters that override only part of the interfaces: reads pass unchanged, set-up
 * succeeds and no extra bytes are requested.
 */
#include "readdata/ReadFilter.h"

ReadFilter::~ReadFilter() = default;
Read* ReadFilter::apply(Read* read) { return read; }
bool ReadFilter::init(const ReadFileHeader*, FAHandle*, thread_coop*) { return true; }
int32_t ReadFilter::extraSize(const ReadGroup*, const variant::bam1_t*) { return 0; }

RawReadFilter::~RawReadFilter() = default;
bool RawReadFilter::setOptions(const char*) { return true; }
bool RawReadFilter::init() { return true; }
