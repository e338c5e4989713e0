/*
 * Asks the kernel and the processor for the start-up text and for time and memory figures. The
 * text is put together in a fixed buffer by a function that gets the probed values as arguments,
 * and a static string keeps the result for later calls. The time and memory probes read afresh on
 * each call.
 */
#include "base/SystemInfo.h"

#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr size_t kInfoSize = 1024;

// The processor id of the start-up text: the CPUID signature (leaf 1 EAX) on
// x86-64, the main id register on AArch64 when the kernel lets us read it.
std::optional<uint32_t> processorId(uint64_t hwcap)
{
#if defined(__x86_64__)
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return eax;
    return std::nullopt;
#elif defined(__aarch64__)
    // This test must come before the register read: without the capability the kernel does not
    // emulate the instruction for user code, and the process would get SIGILL.
    if (!aarch64HasCpuId(hwcap))
        return std::nullopt;
    uint64_t midr;
    __asm__ volatile("mrs %0, MIDR_EL1" : "=r"(midr));
    return static_cast<uint32_t>(midr);
#else
    return std::nullopt;
#endif
}

// Appends printf output, cut at the size limit.
struct Text {
    char bytes[kInfoSize] = {};
    size_t used = 0;

    __attribute__((format(printf, 2, 3))) void append(const char* fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(bytes + used, kInfoSize - used, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the uncut text would have had, hence the cap: with used at
        // 1000 and n at 50, used becomes 1023, the place of the final null. At least one byte of
        // room is therefore left for the next call.
        if (n > 0)
            used = std::min(used + static_cast<size_t>(n), kInfoSize - 1);
    }
};

} // namespace

std::string formatSystemInfo(const char* osName, const char* osRelease, uint64_t hwcap,
                             uint64_t hwcap2, std::optional<uint32_t> mainId)
{
    Text text;
    if (osName && osRelease)
        text.append("os version: %s %s\n", osName, osRelease);
    if (hwcap != 0)
        text.append("  features: %08x %08x\n", static_cast<uint32_t>(hwcap),
               static_cast<uint32_t>(hwcap2));
    if (mainId)
        text.append("   main id: %08x\n", *mainId);
    return std::string(text.bytes, text.used);
}

const char* systemInfoText()
{
    // A local static is initialised once even when several threads arrive together, and the
    // returned pointer stays valid until static destruction.
    static const std::string text = [] {
        struct utsname names;
        bool haveNames = uname(&names) == 0;
        uint64_t hwcap = getauxval(AT_HWCAP);
        uint64_t hwcap2 = getauxval(AT_HWCAP2);
        return formatSystemInfo(haveNames ? names.sysname : nullptr,
                                haveNames ? names.release : nullptr, hwcap, hwcap2,
                                processorId(hwcap));
    }();
    return text.c_str();
}

double wallSeconds()
{
    // This is the calendar clock, so a difference between two calls also contains any adjustment
    // made to it in between.
    struct timeval now;
    gettimeofday(&now, nullptr);
    return now.tv_sec + now.tv_usec * 1e-6;
}

uint64_t peakRssBytes()
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // Linux counts ru_maxrss in units of 1024 bytes.
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

uint64_t usableMemoryBytes()
{
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // When sysconf gives no answer, the largest value stands in, so that an address-space limit
    // still wins the minimum below.
    uint64_t bytes = pages > 0 && size > 0 ? (uint64_t)pages * (uint64_t)size : UINT64_MAX;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
    return bytes;
}

int64_t currentRssBytes(const char* statmPath)
{
    FILE* f = fopen(statmPath, "r");
    if (!f)
        return 0;
    long long size = 0, resident = 0;
    int got = fscanf(f, "%lld %lld", &size, &resident);
    fclose(f);
    if (got != 2)
        return 0;
    // The second field of statm counts pages: 2560 resident pages of 4096 bytes give 10485760.
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}
