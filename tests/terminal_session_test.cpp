// The terminal session's rules, with the terminal and the kernel's signals
// played in-process: every handled signal from every start state at every
// moment of the wait, which no end-to-end test could afford.
#include "terminal_session.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "start_signals.h"

namespace prova::terminal_session_tests {
namespace {

constexpr pid_t k_own_group = 100;
constexpr pid_t k_shell_group = 50;
constexpr int k_terminal_fd = 7;

termios user_mode() {
    termios mode{};
    mode.c_iflag = ICRNL | IXON | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR;
    mode.c_oflag = OPOST | ONLCR;
    mode.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 5;
    mode.c_cc[VINTR] = 3;
    return mode;
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// No line input, no echo, Ctrl+C and Ctrl+Z as keys, every byte as typed
// (ISTRIP would make 0xE8 a 0x68), one byte a read without a timer.
bool raw_mode(const termios& mode) {
    return (mode.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0 &&
           (mode.c_iflag & (ICRNL | INLCR | IGNCR | IXON | PARMRK | ISTRIP | BRKINT)) == 0 && mode.c_cc[VMIN] == 1 &&
           mode.c_cc[VTIME] == 0;
}

bool is_stop(int signal_number) {
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU || signal_number == SIGSTOP;
}

// One process, its terminal and what the kernel does with its signals:
// dispositions, the mask, pending signals delivered lowest first, nested
// when a handler's mask lets another through; stops, continues and ends.
struct Kernel {
    termios terminal = user_mode();
    // What of the user's mode the terminal keeps whatever it is asked.
    tcflag_t kept_input = 0;
    tcflag_t kept_local = 0;
    bool kept_vmin = false;
    bool kept_vtime = false;
    int failing_restores = 0;  // sets of the user's mode that fail, with restore_errno
    int restore_errno = EIO;
    int failing_masks = 0;            // sigprocmask calls that fail (EINVAL)
    std::function<void()> after_set;  // once, as the next set returns
    pid_t foreground = k_own_group;
    bool orphaned = false;  // stop signals of the default action are dropped
    std::map<int, struct sigaction> actions;
    sigset_t blocked{};
    sigset_t pending{};
    int signal_limit = 0;

    int ended_by = 0;
    termios mode_at_end{};
    struct Stop {
        int signal_number;
        termios mode;
    };
    std::vector<Stop> stops;
    std::function<void(std::size_t stop)> while_stopped;  // what happens meanwhile
    bool set_in_background = false;
    int sets = 0;
    int kills = 0;
    std::vector<int> group_signals;  // sent to the process group

    // The terminal's bytes, each with the milliseconds it comes after the last one read.
    std::vector<std::pair<int, int>> input;
    std::size_t next_input = 0;

    bool ended() const { return ended_by != 0; }

    bool held_or_ignored(int signal_number) {
        return sigismember(&blocked, signal_number) || actions[signal_number].sa_handler == SIG_IGN;
    }

    void send(int signal_number) {
        if (ended()) {
            return;
        }
        if (is_stop(signal_number)) {
            remove_signal(pending, SIGCONT);
        }
        if (!sigismember(&blocked, signal_number) && actions[signal_number].sa_handler == SIG_IGN) {
            return;
        }
        add_signal(pending, signal_number);
    }

    void deliver() {
        for (;;) {
            if (ended()) {
                return;
            }
            int next = 0;
            for (int s = 1; s < signal_limit && next == 0; ++s) {
                if (sigismember(&pending, s) && !sigismember(&blocked, s)) {
                    next = s;
                }
            }
            if (next == 0) {
                return;
            }
            remove_signal(pending, next);
            const struct sigaction action = actions[next];
            if (action.sa_handler == SIG_IGN) {
                continue;
            }
            if (action.sa_handler == SIG_DFL) {
                act_by_default(next);
                continue;
            }
            if (action.sa_flags & SA_RESETHAND) {
                actions[next].sa_handler = SIG_DFL;
            }
            const sigset_t before = blocked;
            for (int s = 1; s < signal_limit; ++s) {
                if (sigismember(&action.sa_mask, s)) {
                    add_signal(blocked, s);
                }
            }
            if (!(action.sa_flags & SA_NODEFER)) {
                add_signal(blocked, next);
            }
            deliver();  // the frames of what the handler's mask lets through run first
            if (ended()) {
                return;
            }
            action.sa_handler(next);
            if (ended()) {
                return;
            }
            blocked = before;
        }
    }

    void act_by_default(int signal_number) {
        if (is_stop(signal_number)) {
            if (orphaned && signal_number != SIGSTOP) {
                return;
            }
            stops.push_back({signal_number, terminal});
            if (while_stopped) {
                while_stopped(stops.size() - 1);
            }
            // Continued: the pending stops are gone, SIGCONT is there.
            for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
                remove_signal(pending, s);
            }
            send(SIGCONT);
            return;
        }
        if (signal_number == SIGCONT || signal_number == SIGCHLD || signal_number == SIGURG ||
            signal_number == SIGWINCH) {
            return;
        }
        ended_by = signal_number;
        mode_at_end = terminal;
    }

    int set_mode(const termios& mode) {
        if (ended()) {
            return 0;
        }
        // A change from the background: SIGTTOU, unless it is held or
        // ignored. When the program runs on, the change is made again, or,
        // where a handler without SA_RESTART ran, it fails with EINTR.
        for (int tries = 0; foreground != k_own_group && !held_or_ignored(SIGTTOU) && !orphaned && tries < 10;
             ++tries) {
            const struct sigaction action = actions[SIGTTOU];
            const bool handled = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
            send(SIGTTOU);
            deliver();
            if (ended()) {
                return 0;
            }
            if (handled && (action.sa_flags & SA_RESTART) == 0) {
                errno = EINTR;
                return -1;
            }
        }
        if (foreground != k_own_group) {
            if (!held_or_ignored(SIGTTOU)) {
                errno = EIO;
                return -1;
            }
            set_in_background = true;
        }
        if (failing_restores > 0 && same_mode(mode, user_mode())) {
            --failing_restores;
            errno = restore_errno;
            return -1;
        }
        terminal = mode;
        terminal.c_iflag |= kept_input & user_mode().c_iflag;
        terminal.c_lflag |= kept_local & user_mode().c_lflag;
        if (kept_vmin) {
            terminal.c_cc[VMIN] = user_mode().c_cc[VMIN];
        }
        if (kept_vtime) {
            terminal.c_cc[VTIME] = user_mode().c_cc[VTIME];
        }
        ++sets;
        if (after_set) {
            const std::function<void()> then = std::move(after_set);
            after_set = nullptr;
            then();
            deliver();
        }
        return 0;
    }
};

Kernel kernel;

// The C library's own signals, which it refuses a handler (glibc's 32 and 33).
bool kept_by_the_library(int signal_number) {
#if defined(__linux__) && defined(SIGRTMIN)
    return signal_number >= 32 && signal_number < SIGRTMIN;
#else
    (void)signal_number;
    return false;
#endif
}

const PosixCalls k_played = {
    .read = [](int, void* data, std::size_t) -> ssize_t {
        if (kernel.next_input == kernel.input.size()) {
            return 0;
        }
        *static_cast<unsigned char*>(data) = static_cast<unsigned char>(kernel.input[kernel.next_input++].second);
        return 1;
    },
    .tcgetattr =
        [](int, termios* mode) {
            *mode = kernel.terminal;
            return 0;
        },
    .tcsetattr =
        [](int, int when, const termios* mode) {
            EXPECT_EQ(when, TCSANOW) << "keys typed before are kept";
            return kernel.set_mode(*mode);
        },
    .tcgetpgrp = [](int) { return kernel.foreground; },
    .getpgrp = [] { return k_own_group; },
    .sigaction =
        [](int signal_number, const struct sigaction* action, struct sigaction* previous) {
            if (kept_by_the_library(signal_number)) {
                errno = EINVAL;
                return -1;
            }
            if (!kernel.ended()) {
                if (previous != nullptr) {
                    *previous = kernel.actions[signal_number];
                }
                if (action != nullptr) {
                    kernel.actions[signal_number] = *action;
                    if (action->sa_handler == SIG_IGN) {
                        remove_signal(kernel.pending, signal_number);
                    }
                }
            }
            return 0;
        },
    .sigprocmask =
        [](int how, const sigset_t* set, sigset_t* previous) {
            if (kernel.ended()) {
                return 0;
            }
            if (kernel.failing_masks > 0) {
                --kernel.failing_masks;
                errno = EINVAL;
                return -1;
            }
            if (previous != nullptr) {
                *previous = kernel.blocked;
            }
            if (set != nullptr) {
                for (int s = 1; s < kernel.signal_limit; ++s) {
                    const bool in = sigismember(set, s) == 1;
                    if (how == SIG_SETMASK ? in : how == SIG_BLOCK && in) {
                        add_signal(kernel.blocked, s);
                    } else if (how == SIG_SETMASK || (how == SIG_UNBLOCK && in)) {
                        remove_signal(kernel.blocked, s);
                    }
                }
            }
            kernel.deliver();
            return 0;
        },
    .sigpending =
        [](sigset_t* set) {
            *set = kernel.pending;
            return 0;
        },
    .raise =
        [](int signal_number) {
            kernel.send(signal_number);
            kernel.deliver();
            return 0;
        },
    .kill =
        [](pid_t pid, int signal_number) {
            EXPECT_EQ(pid, 0) << "only the program's own process group";
            kernel.group_signals.push_back(signal_number);
            if (++kernel.kills > 20) {
                ADD_FAILURE() << "stops itself without end";
                kernel.foreground = k_own_group;
            }
            kernel.send(signal_number);
            kernel.deliver();
            return 0;
        },
    .select =
        [](int, fd_set*, fd_set*, fd_set*, timeval* timeout) {
            const double limit_ms = timeout->tv_sec * 1000.0 + timeout->tv_usec / 1000.0;
            if (kernel.next_input == kernel.input.size()) {
                return 0;
            }
            int& after = kernel.input[kernel.next_input].first;
            if (after > limit_ms) {
                after -= static_cast<int>(limit_ms);
                return 0;
            }
            return 1;
        },
    .poll = [](pollfd*, nfds_t, int) { return -1; },
};

// A fresh kernel whose dispositions and mask are those at the program's start.
void start_kernel(const TerminalSession& session) {
    kernel = Kernel{};
    sigemptyset(&kernel.blocked);
    sigemptyset(&kernel.pending);
    HandledSignals signals = session.signals();
    signals.add_realtime();
    for (const HandledSignal& handled : signals) {
        kernel.signal_limit = std::max(kernel.signal_limit, handled.signal_number + 1);
    }
    kernel.signal_limit = std::max(kernel.signal_limit, SIGSTOP + 1);
}

enum class Start { as_default, ignored, blocked };
enum class Moment { at_the_switch, raw, stopped, continued };

const char* name_of(Start start) {
    return start == Start::as_default ? "default" : start == Start::ignored ? "ignored" : "blocked";
}
const char* name_of(Moment moment) {
    switch (moment) {
        case Moment::at_the_switch: return "while stopped at the switch, started in the background";
        case Moment::raw: return "during the wait";
        case Moment::stopped: return "while stopped";
        case Moment::continued: return "after a stop and a continue";
    }
    return "";
}

void start_as(int signal_number, Start start) {
    if (start == Start::ignored) {
        kernel.actions[signal_number].sa_handler = SIG_IGN;
    } else if (start == Start::blocked) {
        add_signal(kernel.blocked, signal_number);
    }
}

// Each handled signal, from each start, at each moment: what the terminal
// ends with, what the program ends by, and the mask and dispositions it
// leaves when it runs to its end.
TEST(TerminalSession, EverySignalFromEveryStartAtEveryMoment) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // The realtime signals among them, which only the running system names.
    ASSERT_LT(session.signals().index_of(SIGRTMIN), session.signals().size());
    ASSERT_LT(session.signals().index_of(SIGRTMAX), session.signals().size());
#endif
    for (const HandledSignal& handled : session.signals()) {
        const int sig = handled.signal_number;
        for (Start start : {Start::as_default, Start::ignored, Start::blocked}) {
            for (Moment moment : {Moment::at_the_switch, Moment::raw, Moment::stopped, Moment::continued}) {
                SCOPED_TRACE(::testing::Message() << strsignal(sig) << " (" << sig << "), " << name_of(start)
                                                  << " at the start, " << name_of(moment));
                start_kernel(session);
                start_as(sig, start);
                const sigset_t mask_at_start = kernel.blocked;
                // The program's own stop where the moment needs one: not by this signal.
                const int stopper = sig == SIGTSTP ? SIGTTIN : SIGTSTP;
                ASSERT_TRUE(session.save());
                if (moment == Moment::at_the_switch) {
                    kernel.foreground = k_shell_group;
                    // Sent, and continued in the background (kill %1 does
                    // both); stopped again, brought to the foreground.
                    kernel.while_stopped = [&](std::size_t stop) {
                        EXPECT_EQ(kernel.sets, 0) << "nothing changed from the background";
                        if (stop == 0) {
                            kernel.send(sig);
                        } else {
                            kernel.foreground = k_own_group;
                        }
                    };
                } else if (moment == Moment::stopped) {
                    kernel.while_stopped = [&](std::size_t stop) {
                        if (stop == 0) {
                            kernel.send(sig);
                        }
                    };
                }
                const bool raw = session.enter_raw();
                if (moment == Moment::stopped || moment == Moment::continued) {
                    kernel.send(stopper);
                    kernel.deliver();
                }
                if (moment != Moment::at_the_switch && moment != Moment::stopped) {
                    kernel.send(sig);
                    kernel.deliver();
                }
                const bool raw_at_the_key = raw_mode(kernel.terminal);
                if (!kernel.ended()) {
                    session.leave();
                }

                const bool acts = start == Start::as_default;
                if (acts && handled.action == SignalAction::end) {
                    EXPECT_EQ(kernel.ended_by, sig) << "ended by the same signal, with its default action";
                    EXPECT_TRUE(same_mode(kernel.mode_at_end, user_mode())) << "the terminal given back first";
                } else {
                    EXPECT_TRUE(raw) << "raw taken";
                    EXPECT_EQ(kernel.ended_by, 0);
                    EXPECT_TRUE(raw_at_the_key) << "the wait goes on raw";
                    EXPECT_TRUE(same_mode(kernel.terminal, user_mode())) << "the terminal given back at the end";
                    EXPECT_EQ(std::memcmp(&kernel.blocked, &mask_at_start, sizeof mask_at_start), 0)
                        << "the mask as at the start";
                    for (const HandledSignal& other : session.signals()) {
                        const bool ignored = start == Start::ignored && other.signal_number == sig;
                        EXPECT_EQ(kernel.actions[other.signal_number].sa_handler, ignored ? SIG_IGN : SIG_DFL)
                            << strsignal(other.signal_number) << " as at the start";
                    }
                    if (start == Start::blocked && handled.action == SignalAction::end) {
                        EXPECT_TRUE(sigismember(&kernel.pending, sig)) << "still pending, never let through";
                    }
                }
                const bool stopped_by_it = acts && handled.action == SignalAction::stop &&
                                           (moment == Moment::raw || moment == Moment::continued);
                bool seen = false;
                for (const Kernel::Stop& stop : kernel.stops) {
                    EXPECT_TRUE(same_mode(stop.mode, user_mode()))
                        << "stopped by " << strsignal(stop.signal_number) << " with the terminal given back";
                    seen = seen || stop.signal_number == sig;
                }
                EXPECT_EQ(seen, stopped_by_it || (moment == Moment::at_the_switch && acts && sig == SIGTTOU))
                    << "stopped by it";
                EXPECT_FALSE(kernel.set_in_background) << "the terminal changed from the background";
                if (moment == Moment::at_the_switch) {
                    const bool ends = acts && handled.action == SignalAction::end;
                    EXPECT_EQ(kernel.stops.size(), ends ? 1u : 2u) << "waits stopped for the foreground";
                    if (ends) {
                        EXPECT_EQ(kernel.sets, 0) << "ended while stopped, never raw";
                    }
                }
            }
        }
    }
}

// Started in the background: stopped, as a background reader is, until it
// is in the foreground, without touching the terminal; where no stop can
// happen, the wait ends with the terminal untouched.
TEST(TerminalSession, InTheBackgroundTheTerminalIsLeftAlone) {
    struct Case {
        const char* what;
        Start ttou, ttin;
        bool orphaned;
        pid_t foreground;
        int stopped_by;  // 0: cannot be stopped
    };
    const Case cases[] = {
        {"as a job", Start::as_default, Start::as_default, false, k_shell_group, SIGTTOU},
        {"SIGTTOU ignored", Start::ignored, Start::as_default, false, k_shell_group, SIGTTIN},
        {"SIGTTOU blocked", Start::blocked, Start::as_default, false, k_shell_group, SIGTTIN},
        {"SIGTTOU and SIGTTIN ignored", Start::ignored, Start::ignored, false, k_shell_group, 0},
        {"SIGTTOU and SIGTTIN blocked", Start::blocked, Start::blocked, false, k_shell_group, 0},
        {"orphaned", Start::as_default, Start::as_default, true, k_shell_group, 0},
        {"orphaned, SIGTTOU ignored", Start::ignored, Start::as_default, true, k_shell_group, 0},
        // tcgetpgrp fails: not known to be in the foreground.
        {"no foreground group to be had, SIGTTOU ignored", Start::ignored, Start::as_default, false, -1, 0},
    };
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_kernel(session);
        start_as(SIGTTOU, c.ttou);
        start_as(SIGTTIN, c.ttin);
        kernel.orphaned = c.orphaned;
        kernel.foreground = c.foreground;
        kernel.while_stopped = [&](std::size_t) {
            EXPECT_EQ(kernel.sets, 0);
            kernel.foreground = k_own_group;
        };
        ASSERT_TRUE(session.save());
        const bool raw = session.enter_raw();
        EXPECT_EQ(raw, c.stopped_by != 0);
        ASSERT_EQ(kernel.stops.size(), c.stopped_by != 0 ? 1u : 0u);
        if (c.stopped_by != 0) {
            EXPECT_EQ(kernel.stops[0].signal_number, c.stopped_by);
            EXPECT_TRUE(raw_mode(kernel.terminal));
            if (c.stopped_by == SIGTTIN) {
                // A background reader's stop: the whole job, not this process alone.
                EXPECT_EQ(kernel.group_signals, std::vector<int>{SIGTTIN}) << "sent to the process group";
            }
        } else {
            EXPECT_EQ(kernel.sets, 0) << "the terminal untouched";
        }
        session.leave();
        EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
        EXPECT_FALSE(kernel.set_in_background);
        EXPECT_EQ(kernel.ended_by, 0);
    }
}

// The mode of a shell's line editor, which holds the terminal while the
// program waits in the background; and another mode the user set.
termios editor_mode() {
    termios mode = user_mode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

termios changed_mode() {
    termios mode = user_mode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    mode.c_cc[VINTR] = 0x18;
    return mode;
}

// The mode put back is the one found when the terminal was taken in the
// foreground, read again after every stop: not the one of the start, which
// a job started in the background finds its shell's editor holding, nor the
// raw one where the program was stopped without seeing it.
TEST(TerminalSession, TheModePutBackIsTheOneFoundInTheForeground) {
    struct Case {
        const char* what;
        bool background;  // started in the background, the editor's mode on the terminal
        Start ttou;
        int stop;                // sent during the wait: 0, SIGTSTP or SIGSTOP
        bool changed_meanwhile;  // the shell leaves changed_mode() while it is stopped
        termios expected;
    };
    const Case cases[] = {
        {"started in the background, stopped by SIGTTOU", true, Start::as_default, 0, false, user_mode()},
        {"started in the background, SIGTTOU ignored: stopped by SIGTTIN", true, Start::ignored, 0, false, user_mode()},
        {"stopped by SIGTSTP, the mode changed meanwhile", false, Start::as_default, SIGTSTP, true, changed_mode()},
        {"stopped by SIGSTOP, the mode changed meanwhile", false, Start::as_default, SIGSTOP, true, changed_mode()},
        {"stopped by SIGSTOP, the terminal left raw", false, Start::as_default, SIGSTOP, false, user_mode()},
    };
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_kernel(session);
        start_as(SIGTTOU, c.ttou);
        if (c.background) {
            kernel.terminal = editor_mode();
            kernel.foreground = k_shell_group;
        }
        kernel.while_stopped = [&](std::size_t) {
            // fg: the shell's editor puts the user's mode back, and hands the terminal on.
            kernel.terminal = c.changed_meanwhile ? changed_mode() : c.background ? user_mode() : kernel.terminal;
            kernel.foreground = k_own_group;
        };
        ASSERT_TRUE(session.save());
        ASSERT_TRUE(session.enter_raw());
        if (c.stop != 0) {
            kernel.send(c.stop);
            kernel.deliver();
            ASSERT_EQ(kernel.stops.size(), 1u);
        }
        EXPECT_TRUE(raw_mode(kernel.terminal));
        EXPECT_TRUE(session.leave());
        EXPECT_TRUE(same_mode(kernel.terminal, c.expected));
        EXPECT_FALSE(kernel.set_in_background);
    }
}

// Two runs on one terminal: the second found the first's raw mode and took
// it as the user's. When the first ends and puts the user's mode back, that
// mode is another program's to the second, and stays, however the second
// ends: the end of its wait, an ending signal, a stop (and after it, the
// mode found then is the one put back).
TEST(TerminalSession, AModeAnotherProgramSetMeanwhileStays) {
    struct Case {
        const char* what;
        int signal_number;  // 0: the wait ends
    };
    const Case cases[] = {{"the end of the wait", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGTSTP", SIGTSTP}};
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_kernel(session);
        kernel.terminal = editor_mode();  // the first run's raw mode, or near it
        ASSERT_TRUE(session.save());
        ASSERT_TRUE(session.enter_raw());
        kernel.terminal = user_mode();  // the first run ends
        if (c.signal_number == 0) {
            EXPECT_TRUE(session.leave());
            EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
        } else {
            kernel.send(c.signal_number);
            kernel.deliver();
            if (c.signal_number == SIGTSTP) {
                ASSERT_EQ(kernel.stops.size(), 1u);
                EXPECT_TRUE(same_mode(kernel.stops[0].mode, user_mode()));
                EXPECT_TRUE(raw_mode(kernel.terminal)) << "raw again once it runs on";
                EXPECT_TRUE(session.leave());
                EXPECT_TRUE(same_mode(kernel.terminal, user_mode())) << "the mode found after the stop";
            } else {
                EXPECT_EQ(kernel.ended_by, c.signal_number);
                EXPECT_TRUE(same_mode(kernel.mode_at_end, user_mode()));
            }
        }
    }

    // The other way round, the second run ends first: the terminal is still
    // raw as it set it, and gets the mode it found back, the first run's.
    start_kernel(session);
    kernel.terminal = editor_mode();
    ASSERT_TRUE(session.save());
    ASSERT_TRUE(session.enter_raw());
    EXPECT_TRUE(session.leave());
    EXPECT_TRUE(same_mode(kernel.terminal, editor_mode()));
}

// Stopped in the foreground, continued in the background of a group that
// is orphaned meanwhile, SIGTTOU ignored: no stop can happen any more, and
// the terminal, given back at the stop, is left alone.
TEST(TerminalSession, NoStopInAnOrphanedGroupAfterAStopLeavesTheTerminalAlone) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    start_as(SIGTTOU, Start::ignored);
    kernel.while_stopped = [](std::size_t) {
        kernel.foreground = k_shell_group;
        kernel.orphaned = true;
    };
    ASSERT_TRUE(session.save());
    ASSERT_TRUE(session.enter_raw());
    kernel.send(SIGTSTP);
    kernel.deliver();
    EXPECT_EQ(kernel.stops.size(), 1u);
    EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
    EXPECT_LE(kernel.kills, 1);
    EXPECT_TRUE(session.leave());
    EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
    EXPECT_FALSE(kernel.set_in_background);
}

// Two ending signals pending together: the first delivered is handled
// whole, and the program ends by it.
TEST(TerminalSession, TwoEndingSignalsPendingTogetherEndItByTheFirst) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    ASSERT_TRUE(session.save());
    ASSERT_TRUE(session.enter_raw());
    kernel.send(SIGTERM);
    kernel.send(SIGINT);
    kernel.deliver();
    EXPECT_EQ(kernel.ended_by, SIGINT);
    EXPECT_TRUE(same_mode(kernel.mode_at_end, user_mode()));
}

// Stops the program did not see coming (SIGSTOP), the shell putting its own
// mode back meanwhile: each continue takes the terminal again.
TEST(TerminalSession, EachContinueAfterAnUnseenStopTakesTheTerminalAgain) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    kernel.while_stopped = [](std::size_t) { kernel.terminal = user_mode(); };
    ASSERT_TRUE(session.save());
    ASSERT_TRUE(session.enter_raw());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        kernel.send(SIGSTOP);
        kernel.deliver();
        EXPECT_TRUE(raw_mode(kernel.terminal));
    }
    EXPECT_TRUE(session.leave());
    EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
}

// A flag or a count the terminal keeps fails the switch, which the
// read-back tells.
TEST(TerminalSession, ARawModeThatDoesNotReadBackInFullFailsTheSwitch) {
    struct Case {
        const char* what;
        tcflag_t input, local;
        bool vmin, vtime;
    };
    const Case cases[] = {
        {"PARMRK", PARMRK, 0, false, false}, {"IXON", IXON, 0, false, false}, {"ICRNL", ICRNL, 0, false, false},
        {"ISTRIP", ISTRIP, 0, false, false}, {"ECHO", 0, ECHO, false, false}, {"ICANON", 0, ICANON, false, false},
        {"ISIG", 0, ISIG, false, false},     {"VMIN", 0, 0, true, false},     {"VTIME", 0, 0, false, true},
    };
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_kernel(session);
        kernel.kept_input = c.input;
        kernel.kept_local = c.local;
        kernel.kept_vmin = c.vmin;
        kernel.kept_vtime = c.vtime;
        ASSERT_TRUE(session.save());
        EXPECT_FALSE(session.enter_raw());
        EXPECT_TRUE(session.leave());
        EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
        for (const HandledSignal& handled : session.signals()) {
            EXPECT_EQ(kernel.actions[handled.signal_number].sa_handler, SIG_DFL);
        }
    }
}

// SIGTTOU sent as the switch to raw returns, before the signals are let
// through again: the stop finds the terminal to give back, and the wait
// goes on raw once the program runs on.
TEST(TerminalSession, ASIGTTOUAsTheSwitchReturnsStopsWithTheTerminalGivenBack) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    kernel.after_set = [] { kernel.send(SIGTTOU); };
    ASSERT_TRUE(session.save());
    EXPECT_TRUE(session.enter_raw());
    ASSERT_EQ(kernel.stops.size(), 1u);
    EXPECT_EQ(kernel.stops[0].signal_number, SIGTTOU);
    EXPECT_TRUE(same_mode(kernel.stops[0].mode, user_mode())) << "stopped with the terminal given back";
    EXPECT_TRUE(raw_mode(kernel.terminal)) << "raw again once it runs on";
    EXPECT_TRUE(session.leave());
    EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
}

// A restore that fails once or twice (EIO, EINVAL) is made again, at the
// end of the wait and before an end or a stop.
TEST(TerminalSession, ARestoreThatFailsIsTriedAgain) {
    struct Case {
        const char* what;
        int signal_number;  // 0: the wait ends
        int failures;
        int error;
    };
    const Case cases[] = {
        {"the end of the wait, EIO", 0, 1, EIO}, {"the end of the wait, EINVAL twice", 0, 2, EINVAL},
        {"SIGTERM, EIO", SIGTERM, 1, EIO},       {"SIGHUP, EINVAL", SIGHUP, 1, EINVAL},
        {"SIGTSTP, EIO", SIGTSTP, 1, EIO},
    };
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_kernel(session);
        ASSERT_TRUE(session.save());
        ASSERT_TRUE(session.enter_raw());
        kernel.failing_restores = c.failures;
        kernel.restore_errno = c.error;
        if (c.signal_number == 0) {
            EXPECT_TRUE(session.leave());
            EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
        } else {
            kernel.send(c.signal_number);
            kernel.deliver();
            if (c.signal_number == SIGTSTP) {
                ASSERT_EQ(kernel.stops.size(), 1u);
                EXPECT_TRUE(same_mode(kernel.stops[0].mode, user_mode()));
                session.leave();
            } else {
                EXPECT_EQ(kernel.ended_by, c.signal_number);
                EXPECT_TRUE(same_mode(kernel.mode_at_end, user_mode()));
            }
        }
        EXPECT_EQ(kernel.failing_restores, 0);
    }
}

// A mask that cannot be read is not made up: the switch fails untouched,
// and the end of the wait puts back the mask it had.
TEST(TerminalSession, AFailedMaskCallLeavesNoMaskMadeUp) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    add_signal(kernel.blocked, SIGUSR2);
    const sigset_t at_start = kernel.blocked;
    ASSERT_TRUE(session.save());
    kernel.failing_masks = 1;
    EXPECT_FALSE(session.enter_raw());
    EXPECT_EQ(kernel.sets, 0) << "the terminal untouched";
    EXPECT_EQ(kernel.actions[SIGINT].sa_handler, SIG_DFL) << "no handler left";
    EXPECT_TRUE(session.leave());

    ASSERT_TRUE(session.enter_raw());
    kernel.failing_masks = 1;
    EXPECT_TRUE(session.leave());
    EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
    EXPECT_EQ(std::memcmp(&kernel.blocked, &at_start, sizeof at_start), 0) << "the mask as at the start";
}

// The wait's own mask that did not take (every handled signal still held):
// the end of the wait puts back the mask from before the switch, not the
// one it finds, so a signal sent during the wait takes effect then.
TEST(TerminalSession, AWaitWhoseMaskDidNotTakeEndsWithTheMaskFromBefore) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    ASSERT_TRUE(session.save());
    ASSERT_TRUE(session.enter_raw());
    sigfillset(&kernel.blocked);
    kernel.send(SIGINT);
    kernel.deliver();
    EXPECT_EQ(kernel.ended_by, 0) << "held through the wait";
    session.leave();
    EXPECT_EQ(kernel.ended_by, SIGINT);
    EXPECT_TRUE(same_mode(kernel.mode_at_end, user_mode()));
}

#if defined(__linux__) && defined(SIGRTMIN)
// The C library's own signals take no handler: they are held while the
// terminal is raw, and end the program once it is back.
TEST(TerminalSession, ASignalTheLibraryKeepsEndsTheProgramOnceTheTerminalIsBack) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (int sig = 32; sig < SIGRTMIN; ++sig) {
        SCOPED_TRACE(sig);
        start_kernel(session);
        ASSERT_TRUE(session.save());
        ASSERT_TRUE(session.enter_raw());
        kernel.send(sig);
        kernel.deliver();
        EXPECT_EQ(kernel.ended_by, 0) << "held while raw";
        EXPECT_TRUE(raw_mode(kernel.terminal));
        session.leave();
        EXPECT_EQ(kernel.ended_by, sig);
        EXPECT_TRUE(same_mode(kernel.mode_at_end, user_mode()));
    }
}
#endif

TEST(TerminalSession, NoTerminalNoMode) {
    TerminalSession session(k_played);
    start_kernel(session);
    EXPECT_FALSE(session.save());
}

// Each signal once, and the ones no handler may have left out.
TEST(HandledSignals, EachOnceWithItsDefaultAction) {
    HandledSignals signals;
    signals.add_realtime();
    signals.add_realtime();
    std::map<int, SignalAction> actions;
    for (const HandledSignal& handled : signals) {
        EXPECT_TRUE(actions.emplace(handled.signal_number, handled.action).second)
            << strsignal(handled.signal_number) << " twice";
    }
    for (int ending : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGSEGV, SIGABRT, SIGBUS, SIGSYS}) {
        EXPECT_EQ(actions.count(ending), 1u) << strsignal(ending);
        EXPECT_EQ(actions[ending], SignalAction::end) << strsignal(ending);
    }
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        EXPECT_EQ(actions[stop], SignalAction::stop) << strsignal(stop);
    }
    EXPECT_EQ(actions[SIGCONT], SignalAction::go_on);
    for (int not_handled : {SIGKILL, SIGSTOP, SIGPIPE, SIGXFSZ, SIGCHLD, SIGWINCH, SIGURG}) {
        EXPECT_EQ(actions.count(not_handled), 0u) << strsignal(not_handled);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    EXPECT_EQ(actions[SIGRTMIN], SignalAction::end);
    EXPECT_EQ(actions[SIGRTMAX], SignalAction::end);
#endif
}

enum class Default { ends, stops, continues, does_nothing, unknown };

// What the default action of `signal_number` does to a process, as a child
// shows: held, sent to itself and let through, it ends or stops it; one
// that does neither, sent to it while stopped, continues it or does
// nothing. The kernel's own mask call, as the C library's keeps some back;
// an ignore the test inherited (GNU make's of 32 and 33) is reset, by the
// kernel's own call where the C library refuses, and where even that is
// refused the default is unknown.
constexpr int k_cannot_reset = 99;

Default default_of(int signal_number) {
    sigset_t every;
    sigemptyset(&every);
    for (int s = 1; s < NSIG; ++s) {
        add_signal(every, s);
    }
    sigset_t none;
    sigemptyset(&none);
    // Each child leads a process group of its own, which its parent keeps
    // from being orphaned: the system drops the stop signals' default
    // action in an orphaned group, as the test's own may be (setsid, CI).
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (!testing::set_start_disposition(signal_number, false) && testing::ignored_now(signal_number)) {
            _exit(k_cannot_reset);
        }
        k_system_calls.sigprocmask(SIG_SETMASK, &every, nullptr);
        kill(getpid(), signal_number);
        k_system_calls.sigprocmask(SIG_SETMASK, &none, nullptr);
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == k_cannot_reset) {
        return Default::unknown;
    }
    if (WIFSIGNALED(status)) {
        return Default::ends;
    }
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return Default::stops;
    }
    const pid_t stopped = fork();
    if (stopped == 0) {
        setpgid(0, 0);
        testing::set_start_disposition(signal_number, false);
        raise(SIGSTOP);
        for (;;) {
            pause();  // an end of its own would hide the continue
        }
    }
    EXPECT_EQ(waitpid(stopped, &status, WUNTRACED), stopped);
    kill(stopped, signal_number);
    // A continue is recorded as the signal is sent.
    const bool continued = waitpid(stopped, &status, WCONTINUED | WNOHANG) == stopped && WIFCONTINUED(status);
    kill(stopped, SIGKILL);
    waitpid(stopped, &status, 0);
    return continued ? Default::continues : Default::does_nothing;
}

// Against the system itself rather than the table: every signal it has
// whose default ends or stops a process is handled, with that action, and
// none other, but the two no handler sees and the two held for the whole
// run (a failed write instead of an end).
TEST(HandledSignals, ExactlyTheSignalsWhoseDefaultEndsOrStopsAProcess) {
    if (std::getenv("PROVA_EMULATOR") != nullptr) {
        GTEST_SKIP() << "under qemu-user the defaults are the emulator's, not a kernel's: its 32-bit ARM "
                        "children crash and its 64-bit ones hang with every signal held";
    }
    HandledSignals signals;
    signals.add_realtime();
#if defined(SIGRTMAX)
    const int last = SIGRTMAX;
#else
    const int last = NSIG - 1;
#endif
    std::string unknown;
    for (int sig = 1; sig <= last; ++sig) {
        SCOPED_TRACE(::testing::Message() << strsignal(sig) << " (" << sig << ")");
        const Default by_default = default_of(sig);
        if (by_default == Default::unknown) {
            unknown += ' ';
            unknown += std::to_string(sig);
            continue;
        }
        const std::size_t i = signals.index_of(sig);
        const bool out = sig == SIGKILL || sig == SIGSTOP || sig == SIGPIPE || sig == SIGXFSZ;
        if (out || by_default == Default::does_nothing) {
            EXPECT_EQ(i, signals.size()) << "handled";
            continue;
        }
        ASSERT_LT(i, signals.size()) << "not handled";
        const SignalAction expected = by_default == Default::ends    ? SignalAction::end
                                      : by_default == Default::stops ? SignalAction::stop
                                                                     : SignalAction::go_on;
        EXPECT_EQ(signals[i].action, expected);
    }
    if (!unknown.empty()) {
        GTEST_SKIP() << "signals" << unknown << " are ignored from the start and this system lets nobody reset "
                     << "them, so their defaults cannot be seen; the other signals were checked";
    }
}

// The bytes of one key come within the gap, as over ssh, a serial line or
// a loaded machine, up to 40 ms apart; after a longer pause the Esc key
// stands alone.
TEST(TerminalBytes, AKeyWhoseBytesComeApartIsReadWhole) {
    struct Case {
        int apart_ms;
        std::uint16_t virtual_key;
        char character;
    };
    const Case cases[] = {
        {5, 0x26, 0}, {20, 0x26, 0}, {40, 0x26, 0}, {k_key_gap_ms - 1, 0x26, 0}, {k_key_gap_ms + 10, 0, 0x1B}};
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apart_ms);
        start_kernel(session);
        kernel.input = {{0, 0x1B}, {c.apart_ms, '['}, {c.apart_ms, 'A'}};
        TerminalBytes bytes(session);
        TerminalKeyReader keys(bytes);
        KeyRecord record;
        ASSERT_TRUE(keys.read(record));
        EXPECT_EQ(record.virtual_key, c.virtual_key);
        EXPECT_EQ(record.character, c.character);
    }
}

// A terminal writes a paste in one go, but a slow line may pause inside
// it: a pause of 200 ms is not its end, and the key after it is the next.
TEST(TerminalBytes, APasteThatPausesIsReadToItsEnd) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    start_kernel(session);
    const std::string paste = "\x1b[200~ab";
    for (const char c : paste) {
        kernel.input.emplace_back(0, static_cast<unsigned char>(c));
    }
    kernel.input.emplace_back(200, 'c');
    for (const char c : std::string("\x1b[201~z")) {
        kernel.input.emplace_back(0, static_cast<unsigned char>(c));
    }
    TerminalBytes bytes(session);
    TerminalKeyReader keys(bytes);
    KeyRecord record;
    ASSERT_TRUE(keys.read(record));
    EXPECT_EQ(record.character, 'a');
    ASSERT_TRUE(keys.read(record));
    EXPECT_EQ(record.character, 'z') << "nothing of the paste after its pause";
}

// The erase character of the mode the wait found names the Backspace key:
// BS is Backspace (8) where it is BS, Ctrl+Backspace (127) elsewhere.
TEST(TerminalBytes, BackspaceIsTheEraseCharacterTheWaitFound) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const cc_t erase : {cc_t{0x08}, cc_t{0x7F}, cc_t{_POSIX_VDISABLE}}) {
        SCOPED_TRACE(static_cast<int>(erase));
        start_kernel(session);
        kernel.terminal.c_cc[VERASE] = erase;
        ASSERT_TRUE(session.save());
        kernel.input = {{0, 0x08}};
        TerminalBytes bytes(session);
        TerminalKeyReader keys(bytes);
        KeyRecord record;
        ASSERT_TRUE(keys.read(record));
        EXPECT_EQ(record.character, erase == 0x08 ? '\b' : '\x7f');
    }
}

}  // namespace
}  // namespace prova::terminal_session_tests
