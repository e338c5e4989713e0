/*
 * Reports crashes on standard error and then lets the process die. Fatal signals go to
 * onFatalSignal, which writes through report() and writeAll() because stdio and the heap may be in
 * a broken state at that point. Uncaught exceptions go to onTerminate, whose abort() raises
 * SIGABRT, so with the handlers installed the signal report and backtrace follow the exception's
 * text.
 */
#include "base/Crash.h"

#include "base/Redact.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

namespace {

void writeAll(const char* text, size_t len)
{
    // write may take part of the text or be interrupted, so the loop goes on with the rest; other
    // errors end it, as there is nowhere left to report them.
    while (len > 0) {
        ssize_t n = write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// A stack buffer and write(2): no stdio stream locks or heap in the handler.
__attribute__((format(printf, 1, 2))) void report(const char* fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had: a 300-byte line is cut to the
    // 255 bytes the buffer holds.
    if (n > 0)
        writeAll(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

void reportRegisters(const ucontext_t* uc)
{
    report("Registers:\n");
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } regs[] = {
        {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
        {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},
        {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP},
        {"rsp", REG_RSP}, {"eflags", REG_EFL},
    };
    for (const auto& r : regs)
        report(" %-6s %016lx\n", r.name, static_cast<unsigned long>(uc->uc_mcontext.gregs[r.index]));
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i)
        report(" x%-5d %016lx\n", i, static_cast<unsigned long>(uc->uc_mcontext.regs[i]));
    report(" %-6s %016lx\n", "sp", static_cast<unsigned long>(uc->uc_mcontext.sp));
    report(" %-6s %016lx\n", "pc", static_cast<unsigned long>(uc->uc_mcontext.pc));
    report(" %-6s %08x\n", "cpsr", static_cast<unsigned>(uc->uc_mcontext.pstate));
#endif
}

} // namespace

void installCrashHandlers()
{
    void* none[1];
    // Loading the library on first use may allocate memory, so it is done here rather than inside
    // a handler.
    backtrace(none, 0);

    struct sigaction sa = {};
    sa.sa_sigaction = onFatalSignal;
    // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
    // the process instead of recursing.
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV})
        sigaction(sig, &sa, nullptr);
    std::set_terminate(onTerminate);
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    if (info) {
        report("Signal %d:\n", info->si_signo);
        report(" code   %d\n", info->si_code);
        report(" addr   %p\n", info->si_addr);
    }
    if (context)
        reportRegisters(static_cast<const ucontext_t*>(context));

    void* frames[256];
    int n = backtrace(frames, 256);
    if (n > 0) {
        report("Backtrace:\n");
        // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result.
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
    }

    signal(sig, SIG_DFL);
    // A fault repeats when the handler returns; a sent signal (kill, raise,
    // abort) does not, so send it again: it stays blocked until we return.
    if (!info || info->si_code <= 0)
        raise(sig);
}

void onTerminate()
{
    // Terminate can also be called with no exception in flight; then nothing is printed here.
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        std::string text;
        // Rethrowing gives access to the object. system_error must be caught before its base
        // std::exception, or the fallback to the code's message would be lost.
        try {
            std::rethrow_exception(current);
        } catch (const std::system_error& e) {
            text = e.what();
            if (text.empty())
                text = e.code().message();
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        const char* raw = type ? type->name() : "";
        // A leading '*' is a marker, not part of the mangled name, and would make demangling fail.
        if (*raw == '*')
            ++raw;
        int status = 0;
        char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        fprintf(stderr, "Uncaught exception \"%s\": %s\n",
                status == 0 && demangled ? demangled : raw, redactSecrets(text).c_str());
        // The demangler returns malloc memory, or null on failure, which free accepts.
        free(demangled);
        fflush(stderr);
    }
    abort();
}
