// The terminal session's rules, with the terminal and the kernel's signals
// played in-process: every handled signal from every start state at every
// moment of the wait, which no end-to-end test could afford.
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace prova {
namespace {

constexpr pid_t k_own_group = 100;
constexpr pid_t k_shell_group = 50;
constexpr int k_terminal_fd = 7;

termios user_mode() {
    termios mode{};
    mode.c_iflag = ICRNL | IXON | BRKINT | PARMRK;
    mode.c_oflag = OPOST | ONLCR;
    mode.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    mode.c_cc[VINTR] = 3;
    return mode;
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool raw_mode(const termios& mode) {
    return (mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (mode.c_iflag & (ICRNL | IXON | PARMRK)) == 0 &&
           mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
}

bool is_stop(int signal_number) {
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU || signal_number == SIGSTOP;
}

// One process, its terminal and what the kernel does with its signals:
// dispositions, the mask, pending signals delivered lowest first, nested
// when a handler's mask lets another through; stops, continues and ends.
struct Kernel {
    termios terminal = user_mode();
    tcflag_t kept_input = 0;  // input flags the terminal will not clear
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
            sigdelset(&pending, SIGCONT);
        }
        if (!sigismember(&blocked, signal_number) && actions[signal_number].sa_handler == SIG_IGN) {
            return;
        }
        sigaddset(&pending, signal_number);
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
            sigdelset(&pending, next);
            const struct sigaction action = actions[next];
            if (action.sa_handler == SIG_IGN) {
                continue;
            }
            if (action.sa_handler == SIG_DFL) {
                take_default(next);
                continue;
            }
            if (action.sa_flags & SA_RESETHAND) {
                actions[next].sa_handler = SIG_DFL;
            }
            const sigset_t before = blocked;
            for (int s = 1; s < signal_limit; ++s) {
                if (sigismember(&action.sa_mask, s)) {
                    sigaddset(&blocked, s);
                }
            }
            if (!(action.sa_flags & SA_NODEFER)) {
                sigaddset(&blocked, next);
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

    void take_default(int signal_number) {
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
                sigdelset(&pending, s);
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
        // A change from the background: SIGTTOU, the change made again
        // when the program runs on, unless SIGTTOU is held or ignored.
        for (int tries = 0; foreground != k_own_group && !held_or_ignored(SIGTTOU) && !orphaned && tries < 10;
             ++tries) {
            send(SIGTTOU);
            deliver();
            if (ended()) {
                return 0;
            }
        }
        if (foreground != k_own_group) {
            if (!held_or_ignored(SIGTTOU)) {
                errno = EIO;
                return -1;
            }
            set_in_background = true;
        }
        terminal = mode;
        terminal.c_iflag |= kept_input & user_mode().c_iflag;
        ++sets;
        return 0;
    }
};

Kernel kernel;

const TerminalCalls k_played = {
    [](int, termios* mode) {
        *mode = kernel.terminal;
        return 0;
    },
    [](int, const termios* mode) { return kernel.set_mode(*mode); },
    [](int) { return kernel.foreground; },
    [] { return k_own_group; },
    [](int signal_number, const struct sigaction* action, struct sigaction* previous) {
        if (!kernel.ended()) {
            if (previous != nullptr) {
                *previous = kernel.actions[signal_number];
            }
            if (action != nullptr) {
                kernel.actions[signal_number] = *action;
                if (action->sa_handler == SIG_IGN) {
                    sigdelset(&kernel.pending, signal_number);
                }
            }
        }
        return 0;
    },
    [](int how, const sigset_t* set, sigset_t* previous) {
        if (kernel.ended()) {
            return 0;
        }
        if (previous != nullptr) {
            *previous = kernel.blocked;
        }
        if (set != nullptr) {
            for (int s = 1; s < kernel.signal_limit; ++s) {
                const bool in = sigismember(set, s) == 1;
                if (how == SIG_SETMASK ? in : how == SIG_BLOCK && in) {
                    sigaddset(&kernel.blocked, s);
                } else if (how == SIG_SETMASK || (how == SIG_UNBLOCK && in)) {
                    sigdelset(&kernel.blocked, s);
                }
            }
        }
        kernel.deliver();
        return 0;
    },
    [](sigset_t* set) {
        *set = kernel.pending;
        return 0;
    },
    [](int signal_number) {
        kernel.send(signal_number);
        kernel.deliver();
        return 0;
    },
    [](pid_t pid, int signal_number) {
        EXPECT_EQ(pid, 0) << "only the program's own process group";
        if (++kernel.kills > 20) {
            ADD_FAILURE() << "stops itself without end";
            kernel.foreground = k_own_group;
        }
        kernel.send(signal_number);
        kernel.deliver();
        return 0;
    },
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
    [](pollfd*, nfds_t, int) { return -1; },
    [](int, void* data, std::size_t) -> ssize_t {
        if (kernel.next_input == kernel.input.size()) {
            return 0;
        }
        *static_cast<unsigned char*>(data) = static_cast<unsigned char>(kernel.input[kernel.next_input++].second);
        return 1;
    },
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
        sigaddset(&kernel.blocked, signal_number);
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
        int stopped_by;  // 0: cannot be stopped
    };
    const Case cases[] = {
        {"as a job", Start::as_default, Start::as_default, false, SIGTTOU},
        {"SIGTTOU ignored", Start::ignored, Start::as_default, false, SIGTTIN},
        {"SIGTTOU blocked", Start::blocked, Start::as_default, false, SIGTTIN},
        {"SIGTTOU and SIGTTIN ignored", Start::ignored, Start::ignored, false, 0},
        {"SIGTTOU and SIGTTIN blocked", Start::blocked, Start::blocked, false, 0},
        {"orphaned", Start::as_default, Start::as_default, true, 0},
        {"orphaned, SIGTTOU ignored", Start::ignored, Start::as_default, true, 0},
    };
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_kernel(session);
        start_as(SIGTTOU, c.ttou);
        start_as(SIGTTIN, c.ttin);
        kernel.orphaned = c.orphaned;
        kernel.foreground = k_shell_group;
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
        } else {
            EXPECT_EQ(kernel.sets, 0) << "the terminal untouched";
        }
        session.leave();
        EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
        EXPECT_FALSE(kernel.set_in_background);
        EXPECT_EQ(kernel.ended_by, 0);
    }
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

// A flag the terminal keeps fails the switch, which the read-back tells.
TEST(TerminalSession, ARawModeThatDoesNotReadBackInFullFailsTheSwitch) {
    TerminalSession session(k_played);
    session.attach(k_terminal_fd);
    for (tcflag_t kept : {tcflag_t{PARMRK}, tcflag_t{IXON}, tcflag_t{ICRNL}}) {
        SCOPED_TRACE(kept);
        start_kernel(session);
        kernel.kept_input = kept;
        ASSERT_TRUE(session.save());
        EXPECT_FALSE(session.enter_raw());
        EXPECT_TRUE(session.leave());
        EXPECT_TRUE(same_mode(kernel.terminal, user_mode()));
        for (const HandledSignal& handled : session.signals()) {
            EXPECT_EQ(kernel.actions[handled.signal_number].sa_handler, SIG_DFL);
        }
    }
}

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

// The bytes of one key come within the gap, as over ssh, a few
// milliseconds apart; after a longer pause the Esc key stands alone.
TEST(TerminalBytes, AKeyWhoseBytesComeApartIsReadWhole) {
    struct Case {
        int apart_ms;
        std::uint16_t virtual_key;
        char character;
    };
    const Case cases[] = {{5, 0x26, 0}, {k_key_gap_ms - 1, 0x26, 0}, {k_key_gap_ms + 10, 0, 0x1B}};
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
}  // namespace prova
