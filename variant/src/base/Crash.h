// Crash reports on standard error for fatal signals and uncaught exceptions.
#pragma once

#include <csignal>

// Called first thing by main: loads the backtrace library, installs
// onFatalSignal for SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSEGV (one-shot,
// with signal information) and onTerminate as the terminate handler.
void installCrashHandlers();

// Writes the signal, its code and fault address, the registers and a
// backtrace, then lets the signal's default action end the process.
void onFatalSignal(int sig, siginfo_t* info, void* context);

// Writes "Uncaught exception \"<demangled type>\": <text>" for the exception
// in flight (if any) and aborts.
[[noreturn]] void onTerminate();
