#include "terminal_session.h"

#include <unistd.h>

#include <cerrno>

#include "posix_retry.h"

namespace prova {
namespace {

constexpr tcflag_t k_raw_local_off = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
// PARMRK would double a 0xFF byte and leave one copy for the shell.
constexpr tcflag_t k_raw_input_off = IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK;

// The session made raw last: the one the handlers reach.
TerminalSession* current = nullptr;

void trampoline(int signal_number) {
    TerminalSession* const session = current;
    if (session != nullptr) {
        session->on_signal(signal_number);
    }
}

sigset_t just(int signal_number) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    return set;
}

}  // namespace

const TerminalCalls k_system_terminal = {
    [](int fd, termios* mode) { return ::tcgetattr(fd, mode); },
    // TCSANOW keeps keys typed earlier: they end the wait at once.
    [](int fd, const termios* mode) { return ::tcsetattr(fd, TCSANOW, mode); },
    [](int fd) { return ::tcgetpgrp(fd); },
    [] { return ::getpgrp(); },
    [](int signal_number, const struct sigaction* action, struct sigaction* previous) {
        return ::sigaction(signal_number, action, previous);
    },
    [](int how, const sigset_t* set, sigset_t* previous) { return ::sigprocmask(how, set, previous); },
    [](sigset_t* set) { return ::sigpending(set); },
    [](int signal_number) { return ::raise(signal_number); },
    [](pid_t pid, int signal_number) { return ::kill(pid, signal_number); },
    [](int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout) {
        return ::select(count, readable, writable, failed, timeout);
    },
    [](pollfd* entries, nfds_t count, int timeout_ms) { return ::poll(entries, count, timeout_ms); },
    [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); },
};

void HandledSignals::add_realtime() noexcept {
    if (realtime_added_) {
        return;
    }
    realtime_added_ = true;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && count_ < k_capacity; ++signal_number) {
        signals_[count_++] = {signal_number, SignalAction::end};
    }
#endif
}

std::size_t HandledSignals::index_of(int signal_number) const noexcept {
    std::size_t i = 0;
    while (i < count_ && signals_[i].signal_number != signal_number) {
        ++i;
    }
    return i;
}

sigset_t HandledSignals::all() const noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const HandledSignal& handled : *this) {
        sigaddset(&set, handled.signal_number);
    }
    return set;
}

void TerminalSession::attach(int fd) noexcept {
    signals_.add_realtime();
    fd_ = fd;
}

TerminalSession::~TerminalSession() {
    if (current == this) {
        current = nullptr;
    }
}

bool TerminalSession::save() noexcept {
    // No controlling terminal: nothing to ask.
    return fd_ >= 0 && retry([this] { return calls_.get_mode(fd_, &saved_); }) == 0;
}

int TerminalSession::erase_character() const noexcept {
    const cc_t erase = saved_.c_cc[VERASE];
#ifdef _POSIX_VDISABLE
    if (erase == _POSIX_VDISABLE) {
        return -1;
    }
#endif
    return erase;
}

// Every handled signal is held while the mode changes hands, so that no
// handler sees it half changed; the handlers run with all of them held too,
// one at a time.
bool TerminalSession::enter_raw() noexcept {
    raw_ = saved_;
    raw_.c_lflag &= ~k_raw_local_off;
    raw_.c_iflag &= ~k_raw_input_off;
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    const sigset_t all = signals_.all();
    sigset_t before;
    calls_.mask(SIG_BLOCK, &all, &before);
    blocked_at_start_ = before;
    current = this;
    install_handlers();
    const bool raw = take_terminal();
    if (!raw) {
        remove_handlers();
    }
    calls_.mask(SIG_SETMASK, &before, nullptr);
    return raw;
}

bool TerminalSession::leave() noexcept {
    const sigset_t all = signals_.all();
    sigset_t before;
    calls_.mask(SIG_BLOCK, &all, &before);
    const bool restored = raw_now_ == 0 || set(saved_);
    raw_now_ = 0;
    remove_handlers();
    calls_.mask(SIG_SETMASK, &before, nullptr);
    return restored;
}

void TerminalSession::on_signal(int signal_number) noexcept {
    const std::size_t i = signals_.index_of(signal_number);
    if (i == signals_.size()) {
        return;
    }
    const int saved_errno = errno;
    switch (signals_.begin()[i].action) {
        case SignalAction::end:
            // The user's mode back, then the end the signal would have brought.
            if (raw_now_ != 0) {
                put_back();
            }
            take_default(signal_number, false);
            break;
        case SignalAction::stop: {
            // The user's mode back, then the stop the default action would
            // have made. An orphaned process group (a session leader's) is
            // not stopped: the kernel drops the signal. Either way the
            // program goes on here, and the terminal is made raw again.
            const bool was_raw = raw_now_ != 0;
            if (was_raw) {
                put_back();
            }
            take_default(signal_number, true);
            reinstall(signal_number);
            if (was_raw) {
                take_terminal();
            }
            break;
        }
        case SignalAction::go_on:
            // Continued after a stop this program did not see coming (SIGSTOP).
            if (raw_now_ != 0) {
                take_terminal();
            }
            break;
    }
    errno = saved_errno;
}

// The raw mode, taken in the foreground only, with every handled signal
// held. In the background the program stops, as a background reader does,
// until it is in the foreground, and the ending signals end it meanwhile.
// Where it cannot stop (SIGTTOU and SIGTTIN ignored or blocked at the
// start, an orphaned process group) the terminal is left alone.
bool TerminalSession::take_terminal() noexcept {
    bool changed = false;
    if (can_stop_by(SIGTTOU)) {
        // The system's own check: in the background the change raises
        // SIGTTOU, whose handler stops the program, and is made again when
        // it runs on; in an orphaned process group it fails.
        const sigset_t ttou = just(SIGTTOU);
        sigset_t before;
        calls_.mask(SIG_UNBLOCK, &ttou, &before);
        changed = set(raw_);
        calls_.mask(SIG_SETMASK, &before, nullptr);
    } else {
        // The system lets the change through: ask first.
        while (!in_foreground()) {
            if (!can_stop_by(SIGTTIN) || !stop_in_background(SIGTTIN)) {
                return false;
            }
        }
        changed = set(raw_);
    }
    raw_now_ = changed ? 1 : 0;
    return changed && is_raw();
}

bool TerminalSession::in_foreground() noexcept {
    const pid_t group = calls_.foreground_group(fd_);
    return group == -1 || group == calls_.own_group();
}

// Whether `signal_number` stops the program: neither ignored nor blocked at
// the start, so its handler is in place.
bool TerminalSession::can_stop_by(int signal_number) const noexcept {
    const std::size_t i = signals_.index_of(signal_number);
    return i < signals_.size() && slots_[i].installed;
}

// Stopped by `signal_number` as a background reader is, the whole process
// group with it; false when the system dropped the stop (an orphaned
// process group). A stop is known by the SIGCONT that ended it, held here;
// one left from an earlier stop is gone, as sending a stop signal drops it.
bool TerminalSession::stop_in_background(int signal_number) noexcept {
    calls_.kill(0, signal_number);
    const sigset_t it = just(signal_number);
    sigset_t before;
    calls_.mask(SIG_UNBLOCK, &it, &before);  // its handler stops the program here
    calls_.mask(SIG_SETMASK, &before, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    return calls_.pending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

bool TerminalSession::set(const termios& mode) noexcept {
    return retry([&] { return calls_.set_mode(fd_, &mode); }) == 0;
}

// tcsetattr succeeds when any part of the change took: ask what did.
bool TerminalSession::is_raw() noexcept {
    termios now{};
    return retry([&] { return calls_.get_mode(fd_, &now); }) == 0 && (now.c_lflag & k_raw_local_off) == 0 &&
           (now.c_iflag & k_raw_input_off) == 0 && now.c_cc[VMIN] == 1 && now.c_cc[VTIME] == 0;
}

// The user's mode back, with every handled signal held, SIGTTOU among them:
// so this works from the background too, where a stopped or killed job must
// still give the terminal back.
void TerminalSession::put_back() noexcept {
    set(saved_);
    raw_now_ = 0;
}

// Raises `signal_number`, held until now, with its default action. A stop
// lets the ending signals through while it lasts, so that a job stopped and
// killed ends; an end lets through its own signal only, so that it ends by
// that one.
void TerminalSession::take_default(int signal_number, bool endings_too) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    calls_.action(signal_number, &default_action, nullptr);
    calls_.raise(signal_number);
    sigset_t through = endings_too ? endings() : just(signal_number);
    sigaddset(&through, signal_number);
    sigset_t before;
    calls_.mask(SIG_UNBLOCK, &through, &before);  // ended or stopped here
    calls_.mask(SIG_SETMASK, &before, nullptr);
}

// The ending signals neither ignored nor blocked at the start.
sigset_t TerminalSession::endings() const noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        const HandledSignal& handled = signals_.begin()[i];
        if (handled.action == SignalAction::end && slots_[i].previous.sa_handler != SIG_IGN &&
            !sigismember(&blocked_at_start_, handled.signal_number)) {
            sigaddset(&set, handled.signal_number);
        }
    }
    return set;
}

// A signal ignored or blocked at the start stays so.
void TerminalSession::install_handlers() noexcept {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        Slot& slot = slots_[i];
        slot.previous = {};
        slot.installed = false;
        const int signal_number = signals_.begin()[i].signal_number;
        if (calls_.action(signal_number, nullptr, &slot.previous) != 0 || slot.previous.sa_handler == SIG_IGN ||
            sigismember(&blocked_at_start_, signal_number)) {
            continue;
        }
        slot.installed = install(i);
    }
}

bool TerminalSession::install(std::size_t i) noexcept {
    struct sigaction action {};
    action.sa_handler = trampoline;
    action.sa_flags = SA_RESTART;
    action.sa_mask = signals_.all();
    return calls_.action(signals_.begin()[i].signal_number, &action, nullptr) == 0;
}

void TerminalSession::reinstall(int signal_number) noexcept {
    const std::size_t i = signals_.index_of(signal_number);
    if (i < signals_.size() && slots_[i].installed) {
        install(i);
    }
}

void TerminalSession::remove_handlers() noexcept {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (slots_[i].installed) {
            calls_.action(signals_.begin()[i].signal_number, &slots_[i].previous, nullptr);
            slots_[i].installed = false;
        }
    }
}

int TerminalBytes::next_byte(int timeout_ms) noexcept {
    const int fd = session_.fd();
    if (timeout_ms >= 0) {
        const int ready = fd < FD_SETSIZE ? wait_with_select(fd, timeout_ms) : wait_with_poll(fd, timeout_ms);
        if (ready != 1) {
            return ready == 0 ? k_timeout : k_failed;
        }
    }
    unsigned char byte = 0;
    const ssize_t got = retry([&] { return session_.calls().read(fd, &byte, 1); });
    return got == 1 ? byte : k_failed;
}

int TerminalBytes::wait_with_select(int fd, int timeout_ms) noexcept {
    return retry([&] {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
        return session_.calls().select(fd + 1, &readable, nullptr, nullptr, &timeout);
    });
}

// Only where select() cannot take the descriptor.
int TerminalBytes::wait_with_poll(int fd, int timeout_ms) noexcept {
    pollfd entry{fd, POLLIN, 0};
    const int ready = retry([&] { return session_.calls().poll(&entry, 1, timeout_ms); });
    return ready == 1 && (entry.revents & POLLIN) == 0 ? -1 : ready;  // hung up or broken
}

}  // namespace prova
