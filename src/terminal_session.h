// The controlling terminal during the key wait on POSIX systems: the user's
// mode and the raw one, the signals that must give the terminal back, and
// the terminal's bytes. Its system calls go through the platform's table,
// so that tests play the terminal and the kernel's signals in-process. POSIX only: built
// and included only where there is a <termios.h>.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

#include "posix_calls.h"
#include "terminal_keys.h"

namespace prova {

// sigaddset and sigdelset that take the signals the C library keeps for
// itself too (glibc's refuse 32 and 33), which the kernel's own sigprocmask
// holds all the same.
void add_signal(sigset_t& set, int signal_number) noexcept;
void remove_signal(sigset_t& set, int signal_number) noexcept;

// What a handled signal does by default, and so what the session does
// with it while the terminal is raw.
enum class SignalAction {
    end,    // ends the process, with or without a core
    stop,   // stops it
    go_on,  // continues it
};

struct HandledSignal {
    int signal_number;
    SignalAction action;
};

// The signals whose default action would leave the terminal raw, with that
// action: every catchable one that ends the process, with or without a
// core, and the stops. Each is named once; the system's own list decides
// where it differs. Not here: SIGKILL and SIGSTOP, which no handler sees;
// SIGPIPE and SIGXFSZ, blocked for the whole run; the ones whose default is
// to do nothing (SIGCHLD, SIGURG, SIGWINCH, SIGINFO, and SIGIO where it is
// not SIGPOLL).
inline constexpr HandledSignal k_handled_table[] = {
    {SIGHUP, SignalAction::end},    {SIGINT, SignalAction::end},   {SIGQUIT, SignalAction::end},
    {SIGILL, SignalAction::end},    {SIGTRAP, SignalAction::end},  {SIGABRT, SignalAction::end},
    {SIGBUS, SignalAction::end},    {SIGFPE, SignalAction::end},   {SIGUSR1, SignalAction::end},
    {SIGSEGV, SignalAction::end},   {SIGUSR2, SignalAction::end},  {SIGALRM, SignalAction::end},
    {SIGTERM, SignalAction::end},   {SIGXCPU, SignalAction::end},  {SIGVTALRM, SignalAction::end},
    {SIGPROF, SignalAction::end},   {SIGSYS, SignalAction::end},
#ifdef SIGEMT
    {SIGEMT, SignalAction::end},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, SignalAction::end},
#endif
// Where SIGINFO is another name of SIGPWR, it asks for a status line.
#if defined(SIGPWR) && !defined(SIGINFO)
    {SIGPWR, SignalAction::end},
#endif
// macOS names SIGEMT so too.
#if defined(SIGPOLL) && (!defined(SIGEMT) || SIGPOLL != SIGEMT)
    {SIGPOLL, SignalAction::end},
#endif
    {SIGTSTP, SignalAction::stop},  {SIGTTIN, SignalAction::stop}, {SIGTTOU, SignalAction::stop},
    {SIGCONT, SignalAction::go_on},
};

// The table, and the system's realtime signals, which end a process by
// default: on Linux from the kernel's first, 32, so that the ones the C
// library keeps for itself (32 and 33 in glibc, which refuses them a
// handler) are held while the terminal is raw and take effect once it is
// back.
class HandledSignals {
public:
    static constexpr std::size_t k_realtime_room = 96;  // Linux has 33 from 32 (96 on MIPS), FreeBSD 62
    static constexpr std::size_t k_capacity = sizeof k_handled_table / sizeof k_handled_table[0] + k_realtime_room;

    // The table alone, so that a session can be made before the program
    // runs; add_realtime() adds what only the running system can say.
    constexpr HandledSignals() noexcept {
        for (const HandledSignal& handled : k_handled_table) {
            signals_[count_++] = handled;
        }
    }
    // The realtime signals; a second call adds nothing.
    void add_realtime() noexcept;
    const HandledSignal* begin() const noexcept { return signals_; }
    const HandledSignal* end() const noexcept { return signals_ + count_; }
    std::size_t size() const noexcept { return count_; }
    const HandledSignal& operator[](std::size_t i) const noexcept { return signals_[i]; }
    // Where `signal_number` is, or size().
    std::size_t index_of(int signal_number) const noexcept;
    // Every one of them, as a mask.
    sigset_t all() const noexcept;

private:
    HandledSignal signals_[k_capacity]{};
    std::size_t count_ = 0;
    bool realtime_added_ = false;
};

// One per process while the terminal is raw, since the signal handlers
// must reach it: they are trampolines into the session made raw last.
class TerminalSession {
public:
    // Nothing is done until attach(), so that the system's session is made
    // when the program is built (no run-time zeroing of its tables).
    constexpr explicit TerminalSession(const PosixCalls& calls) noexcept : calls_(calls) {}
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // The terminal's descriptor, or -1 when there is none.
    void attach(int fd) noexcept;
    int fd() const noexcept { return fd_; }
    const PosixCalls& calls() const noexcept { return calls_; }
    const HandledSignals& signals() const noexcept { return signals_; }
    // The erase character (VERASE) of the mode save() found; -1 when it is
    // disabled.
    int erase_character() const noexcept;

    // Remembers the user's mode; false without a terminal.
    bool save() noexcept;
    // The raw mode, taken in the foreground only, read back in full. The
    // user's mode is read again as the terminal is taken, at every switch:
    // the one put back is the one found in the foreground.
    bool enter_raw() noexcept;
    // The user's mode back, the handlers gone; a mode another program set
    // meanwhile stays.
    bool leave() noexcept;

    // What the handlers do.
    void on_signal(int signal_number) noexcept;

private:
    struct Slot {
        struct sigaction previous {};
        bool installed = false;
        // The C library refuses it a handler: held while the terminal is raw.
        bool held = false;
    };

    bool take_terminal() noexcept;
    enum class Group { foreground, background, unknown };
    Group terminal_group() noexcept;
    bool can_stop_by(int signal_number) const noexcept;
    bool stop_in_background(int signal_number) noexcept;
    bool set(const termios& mode) noexcept;
    bool switch_to_raw() noexcept;
    void take_found_mode() noexcept;
    bool is_raw() noexcept;
    bool still_raw_as_set() noexcept;
    bool raw_to_give_back() noexcept;
    bool put_back() noexcept;
    void end_by_default(int signal_number) noexcept;
    void stop_by_default(int signal_number) noexcept;
    void act_by_default(int signal_number, sigset_t let_through) noexcept;
    sigset_t endings() const noexcept;
    void hold_while_raw(sigset_t& mask, bool hold) const noexcept;
    void install_handlers() noexcept;
    bool install(std::size_t i) noexcept;
    void set_mask(const sigset_t& mask) noexcept;
    void reinstall(int signal_number) noexcept;
    void remove_handlers() noexcept;

    const PosixCalls& calls_;
    HandledSignals signals_;
    int fd_ = -1;
    termios saved_{};
    // The raw mode as the terminal read it back after the switch, known
    // once read: what the terminal holds while this program has it.
    termios set_{};
    bool set_known_ = false;
    // Whether the terminal is raw: set and cleared with every handled signal
    // held, read by the handlers. While it is being switched, SIGTTOU alone
    // comes through.
    static constexpr sig_atomic_t k_not_raw = 0;
    static constexpr sig_atomic_t k_raw = 1;
    static constexpr sig_atomic_t k_switching = 2;
    volatile sig_atomic_t raw_now_ = k_not_raw;
    sigset_t blocked_at_start_{};
    bool mask_taken_ = false;  // blocked_at_start_ holds the mask of the last switch
    Slot slots_[HandledSignals::k_capacity]{};
};

// The terminal's bytes. The timed wait uses select(): macOS's poll() does
// not support devices and answers POLLNVAL for a terminal.
class TerminalBytes final : public ByteSource {
public:
    constexpr explicit TerminalBytes(const TerminalSession& session) noexcept : session_(session) {}
    int next_byte(int timeout_ms) noexcept override;
    int erase_character() const noexcept override { return session_.erase_character(); }

private:
    int wait_with_select(int fd, int timeout_ms) noexcept;
    int wait_with_poll(int fd, int timeout_ms) noexcept;

    const TerminalSession& session_;
};

}  // namespace prova
