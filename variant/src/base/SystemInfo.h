// Probes of the machine and the process for the start-up header and the
// statistics lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// "os version: <name> <release>\n", then "  features: %08x %08x\n" when the
// hardware-capability word is non-zero, then "   main id: %08x\n" for the
// processor id. Made once per process (at most 1024 bytes), then returned
// again unchanged.
const char* systemInfoText();

// The pure formatting of systemInfoText: the os line is left out when osName
// or osRelease is null, the features line when hwcap is 0, the main-id line
// when there is no processor id.
std::string formatSystemInfo(const char* osName, const char* osRelease, uint64_t hwcap,
                             uint64_t hwcap2, std::optional<uint32_t> mainId);

// On AArch64 the main id register is readable only when the kernel reports the
// CPUID capability (bit 11 of the hardware-capability word).
constexpr bool aarch64HasCpuId(uint64_t hwcap)
{
    return (hwcap >> 11) & 1;
}

// Wall-clock time in seconds, microseconds included.
double wallSeconds();

// Peak resident set size of the process in bytes.
uint64_t peakRssBytes();

// Memory the process may use in bytes: the machine's physical memory, or the
// address-space limit (RLIMIT_AS) when that is lower.
uint64_t usableMemoryBytes();

// Current resident set size in bytes: resident pages of statmPath times the
// page size; 0 when the file cannot be opened or read.
int64_t currentRssBytes(const char* statmPath = "/proc/self/statm");
