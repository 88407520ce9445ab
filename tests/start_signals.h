// A test's child sets how a signal stands when the program starts: at its
// default action or ignored. The C library refuses its sigaction for the
// signals it keeps for itself (glibc's 32 and 33), which GNU make starts
// every child with ignored; the kernel's own call sets them all the same.
#pragma once

#include <signal.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace prova::testing {

// Whether `signal_number` is ignored in this process, as the kernel says
// (Linux's /proc/self/status); elsewhere as sigaction says.
inline bool ignored_now(int signal_number) {
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return signal_number >= 1 && signal_number <= 64 && ((mask >> (signal_number - 1)) & 1) != 0;
        }
    }
#endif
    struct sigaction now {};
    return sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// Sets `signal_number` to its default action, or ignored: through the C
// library, else through the kernel's own call. True when it now stands so.
inline bool set_start_disposition(int signal_number, bool ignored) {
    struct sigaction action {};
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    if (sigaction(signal_number, &action, nullptr) == 0) {
        return true;
    }
#if defined(__linux__) && defined(SYS_rt_sigaction) && !defined(__mips__)
    // The kernel's own struct: the handler first (SIG_DFL 0, SIG_IGN 1),
    // no flags, an empty mask; its mask as wide as the kernel's.
    unsigned long kernel_action[8] = {};
    kernel_action[0] = ignored ? 1 : 0;
    if (syscall(SYS_rt_sigaction, signal_number, kernel_action, nullptr, (NSIG + 62) / 64 * 8) == 0) {
        return ignored_now(signal_number) == ignored;
    }
#endif
    return false;
}

}  // namespace prova::testing
