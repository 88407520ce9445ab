#include "terminal_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The raw mode made from the user's `mode`.
termios raw_of(termios mode) noexcept {
    mode.c_lflag &= ~k_raw_local_off;
    mode.c_iflag &= ~k_raw_input_off;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// Two modes as a terminal reads them back.
bool same_mode(const termios& a, const termios& b) noexcept {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

sigset_t just(int signal_number) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    return set;
}

// Linux's set is an array of words with bit n - 1 for signal n, the layout
// of sigset_t's first words in its C libraries.
void change_signal(sigset_t& set, int signal_number, bool in) noexcept {
#if defined(__linux__)
    constexpr int k_word_bits = static_cast<int>(sizeof(unsigned long) * 8);
    unsigned long words[sizeof(sigset_t) / sizeof(unsigned long)];
    if (signal_number < 1 || signal_number > static_cast<int>(sizeof words * 8)) {
        return;
    }
    std::memcpy(words, &set, sizeof words);
    const unsigned long bit = 1UL << ((signal_number - 1) % k_word_bits);
    unsigned long& word = words[(signal_number - 1) / k_word_bits];
    word = in ? word | bit : word & ~bit;
    std::memcpy(&set, words, sizeof words);
#else
    (void)set, (void)signal_number, (void)in;  // no other C library refuses any
#endif
}

}  // namespace

void add_signal(sigset_t& set, int signal_number) noexcept {
    if (sigaddset(&set, signal_number) != 0) {
        change_signal(set, signal_number, true);
    }
}

void remove_signal(sigset_t& set, int signal_number) noexcept {
    if (sigdelset(&set, signal_number) != 0) {
        change_signal(set, signal_number, false);
    }
}

void HandledSignals::add_realtime() noexcept {
    if (realtime_added_) {
        return;
    }
    realtime_added_ = true;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
#if defined(__linux__)
    // The kernel's first: those below SIGRTMIN are the C library's own.
    const int first = 32;
#else
    const int first = SIGRTMIN;
#endif
    for (int signal_number = first; signal_number <= SIGRTMAX && count_ < k_capacity; ++signal_number) {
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
        add_signal(set, handled.signal_number);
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
    return fd_ >= 0 && retry([this] { return calls_.tcgetattr(fd_, &saved_); }) == 0;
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
// one at a time. While the terminal is raw, the signals no handler can be
// installed for stay held.
bool TerminalSession::enter_raw() noexcept {
    set_known_ = false;
    const sigset_t all = signals_.all();
    sigset_t before;
    sigemptyset(&before);
    // Without the mask as it was, none could be put back: no raw mode.
    if (calls_.sigprocmask(SIG_BLOCK, &all, &before) != 0) {
        return false;
    }
    blocked_at_start_ = before;
    mask_taken_ = true;
    current = this;
    install_handlers();
    const bool raw = take_terminal();
    if (raw_now_ == k_not_raw) {
        remove_handlers();
    } else {
        hold_while_raw(before, true);
    }
    set_mask(before);
    return raw;
}

bool TerminalSession::leave() noexcept {
    // A switch that could not read the mask changed nothing else.
    if (!mask_taken_) {
        return raw_now_ == k_not_raw || put_back();
    }
    const sigset_t all = signals_.all();
    calls_.sigprocmask(SIG_BLOCK, &all, nullptr);
    const bool restored = raw_now_ == k_not_raw || put_back();
    raw_now_ = k_not_raw;
    remove_handlers();
    // The mask from before the switch goes back, not the one found now: a
    // change of the mask that failed during the wait must not outlive it,
    // and a signal held while raw takes effect here, the terminal back.
    mask_taken_ = false;
    set_mask(blocked_at_start_);
    return restored;
}

void TerminalSession::on_signal(int signal_number) noexcept {
    const std::size_t i = signals_.index_of(signal_number);
    if (i == signals_.size()) {
        return;
    }
    const int saved_errno = errno;
    switch (signals_[i].action) {
        case SignalAction::end:
            // The user's mode back, then the end the signal would have brought.
            if (raw_to_give_back()) {
                put_back();
            }
            end_by_default(signal_number);
            break;
        case SignalAction::stop: {
            // The user's mode back, then the stop the default action would
            // have made. An orphaned process group (a session leader's) is
            // not stopped: the kernel drops the signal. Either way the
            // program goes on here, and the terminal is made raw again.
            const bool was_raw = raw_to_give_back();
            if (was_raw) {
                put_back();
            }
            stop_by_default(signal_number);
            reinstall(signal_number);
            if (was_raw) {
                take_terminal();
            }
            break;
        }
        case SignalAction::go_on:
            // Continued after a stop this program did not see coming (SIGSTOP).
            if (raw_now_ == k_raw) {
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
        // it runs on; in an orphaned process group it fails. A SIGTTOU that
        // comes as the change returns finds it recorded as being made.
        const sigset_t ttou = just(SIGTTOU);
        sigset_t before;
        sigemptyset(&before);
        if (calls_.sigprocmask(SIG_UNBLOCK, &ttou, &before) != 0) {
            return false;  // the change would not stop in the background
        }
        raw_now_ = k_switching;
        changed = switch_to_raw();
        set_mask(before);
    } else {
        // The system lets the change through: ask first. A terminal that
        // cannot say whose it is is left alone.
        for (Group group = terminal_group(); group != Group::foreground; group = terminal_group()) {
            if (group == Group::unknown || !can_stop_by(SIGTTIN) || !stop_in_background(SIGTTIN)) {
                return false;
            }
        }
        changed = switch_to_raw();
    }
    raw_now_ = changed ? k_raw : k_not_raw;
    return changed && is_raw();
}

// The mode the terminal has as it is taken is the one to put back: read
// again at every switch, so that after a stop it is the one found in the
// foreground (a shell's line editor holds the terminal while the program
// waits in the background). A SIGTTOU that stopped the program from the
// background meanwhile breaks the change off (its handler has no
// SA_RESTART): the mode is read again, now in the foreground.
bool TerminalSession::switch_to_raw() noexcept {
    for (;;) {
        take_found_mode();
        const termios raw = raw_of(saved_);
        set_known_ = false;                               // until read back: a restore meanwhile cannot tell
        if (calls_.tcsetattr(fd_, TCSANOW, &raw) == 0) {  // TCSANOW keeps keys typed earlier
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// The terminal's mode now is the user's, unless it is still the raw one
// this program set (a stop it did not see coming, a restore that failed).
void TerminalSession::take_found_mode() noexcept {
    termios now{};
    if (retry([&] { return calls_.tcgetattr(fd_, &now); }) == 0 && !(set_known_ && same_mode(now, set_))) {
        saved_ = now;
    }
}

TerminalSession::Group TerminalSession::terminal_group() noexcept {
    const pid_t group = calls_.tcgetpgrp(fd_);
    if (group == -1) {
        return Group::unknown;
    }
    return group == calls_.getpgrp() ? Group::foreground : Group::background;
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
    sigemptyset(&before);
    if (calls_.sigprocmask(SIG_UNBLOCK, &it, &before) != 0) {
        return false;
    }
    set_mask(before);  // its handler stopped the program in between
    sigset_t pending;
    sigemptyset(&pending);
    return calls_.sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

bool TerminalSession::set(const termios& mode) noexcept {
    // TCSANOW keeps keys typed earlier: they end the wait at once.
    return retry([&] { return calls_.tcsetattr(fd_, TCSANOW, &mode); }) == 0;
}

// tcsetattr succeeds when any part of the change took: ask what did. What
// it reads is the mode this program set, as the terminal keeps it.
bool TerminalSession::is_raw() noexcept {
    termios now{};
    if (retry([&] { return calls_.tcgetattr(fd_, &now); }) != 0) {
        return false;
    }
    set_ = now;
    set_known_ = true;
    return (now.c_lflag & k_raw_local_off) == 0 && (now.c_iflag & k_raw_input_off) == 0 && now.c_cc[VMIN] == 1 &&
           now.c_cc[VTIME] == 0;
}

// Whether the terminal still has the mode this program set; true where
// that cannot be told, so that a mode is put back rather than left raw.
bool TerminalSession::still_raw_as_set() noexcept {
    termios now{};
    return !set_known_ || retry([&] { return calls_.tcgetattr(fd_, &now); }) != 0 || same_mode(now, set_);
}

// Raw, or being switched in the foreground, where the change takes: a
// change from the background is refused, and the terminal is another job's.
bool TerminalSession::raw_to_give_back() noexcept {
    return raw_now_ == k_raw || (raw_now_ == k_switching && terminal_group() == Group::foreground);
}

// The user's mode back, with every handled signal held, SIGTTOU among them:
// so this works from the background too, where a stopped or killed job must
// still give the terminal back. A restore that fails (EIO, EINVAL: a
// terminal busy for a moment) is tried again. A mode another program set
// meanwhile (a second run on the terminal, which ended first) is its own,
// and stays.
bool TerminalSession::put_back() noexcept {
    if (!still_raw_as_set()) {
        raw_now_ = k_not_raw;
        return true;
    }
    constexpr int k_tries = 3;
    bool back = false;
    for (int tries = 0; tries < k_tries && !back; ++tries) {
        back = set(saved_);
    }
    raw_now_ = back ? k_not_raw : k_raw;
    return back;
}

// Ends the program by `signal_number` with its default action, that signal
// alone let through, so that it ends by that one.
void TerminalSession::end_by_default(int signal_number) noexcept {
    sigset_t through;
    sigemptyset(&through);
    act_by_default(signal_number, through);
}

// Stops the program by `signal_number` with its default action. The ending
// signals come through while it lasts, so that a job stopped and killed
// ends.
void TerminalSession::stop_by_default(int signal_number) noexcept {
    act_by_default(signal_number, endings());
}

// Raises `signal_number`, held until now, with its default action, and lets
// it through with `let_through`. Where the default cannot be put back, the
// signal is not raised, as it would come back here.
void TerminalSession::act_by_default(int signal_number, sigset_t let_through) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    if (calls_.sigaction(signal_number, &default_action, nullptr) != 0) {
        return;
    }
    calls_.raise(signal_number);
    add_signal(let_through, signal_number);
    sigset_t before;
    sigemptyset(&before);
    if (calls_.sigprocmask(SIG_UNBLOCK, &let_through, &before) == 0) {  // ended or stopped here
        set_mask(before);
    }
}

// The ending signals neither ignored nor blocked at the start.
sigset_t TerminalSession::endings() const noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (signals_[i].action == SignalAction::end && (slots_[i].installed || slots_[i].held)) {
            add_signal(set, signals_[i].signal_number);
        }
    }
    return set;
}

// Adds the signals held while the terminal is raw to `mask`, or takes
// them off.
void TerminalSession::hold_while_raw(sigset_t& mask, bool hold) const noexcept {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (slots_[i].held) {
            (hold ? add_signal : remove_signal)(mask, signals_[i].signal_number);
        }
    }
}

// A signal ignored or blocked at the start stays so. One the C library
// keeps for itself (glibc's 32 and 33) refuses a handler, and one whose
// handler cannot be installed has none: each is held while the terminal is
// raw instead, and takes effect once the terminal is back.
void TerminalSession::install_handlers() noexcept {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        Slot& slot = slots_[i];
        slot = Slot{};
        const int signal_number = signals_[i].signal_number;
        if (sigismember(&blocked_at_start_, signal_number) == 1) {
            continue;
        }
        if (calls_.sigaction(signal_number, nullptr, &slot.previous) != 0) {
            slot.held = true;
            continue;
        }
        if (slot.previous.sa_handler != SIG_IGN) {
            slot.installed = install(i);
            slot.held = !slot.installed;
        }
    }
}

bool TerminalSession::install(std::size_t i) noexcept {
    struct sigaction action {};
    action.sa_handler = trampoline;
    // A change of the terminal that SIGTTOU stopped is not made again as it
    // was asked: switch_to_raw() reads the mode again first.
    action.sa_flags = signals_[i].signal_number == SIGTTOU ? 0 : SA_RESTART;
    action.sa_mask = signals_.all();
    return calls_.sigaction(signals_[i].signal_number, &action, nullptr) == 0;
}

void TerminalSession::set_mask(const sigset_t& mask) noexcept {
    calls_.sigprocmask(SIG_SETMASK, &mask, nullptr);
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
            calls_.sigaction(signals_[i].signal_number, &slots_[i].previous, nullptr);
        }
        slots_[i] = Slot{};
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
