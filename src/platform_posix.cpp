// The platform on POSIX systems: file descriptors, standard output on fd 1,
// and the controlling terminal as the console.
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform.h"
#include "terminal_keys.h"

namespace prova {
namespace {

template <typename Call>
auto retry(Call call) noexcept {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

// A descriptor the program opens must not stand in for a closed standard
// one: what goes to standard output would land there.
int above_standard(int fd) noexcept {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

constexpr tcflag_t k_raw_local_off = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
constexpr tcflag_t k_raw_input_off = IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT;

// The controlling terminal and what the program does to it: the user's mode
// and the raw one, and the signals that must give the terminal back while it
// is raw. One per process, since the signal handlers must reach it.
class TerminalSession {
public:
    void open() noexcept {
        fd_ = above_standard(retry([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }));
    }

    void close() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int fd() const noexcept { return fd_; }

    bool save() noexcept {
        // No controlling terminal: nothing to ask.
        return fd_ >= 0 && retry([this] { return tcgetattr(fd_, &saved_); }) == 0;
    }

    bool enter_raw() noexcept {
        raw_ = saved_;
        raw_.c_lflag &= ~k_raw_local_off;
        raw_.c_iflag &= ~k_raw_input_off;
        raw_.c_cc[VMIN] = 1;
        raw_.c_cc[VTIME] = 0;
        const sigset_t handled = handled_signals();
        sigset_t before;
        hold(handled, &before);
        blocked_at_start_ = before;
        install_handlers();
        // TCSANOW keeps keys typed earlier: they end the wait at once.
        const bool raw = set(raw_) && is_raw();
        if (!raw) {
            remove_handlers();
        }
        release(&before);
        return raw;
    }

    bool leave() noexcept {
        const sigset_t handled = handled_signals();
        sigset_t before;
        hold(handled, &before);
        const bool restored = put_back();
        remove_handlers();
        release(&before);
        return restored;
    }

private:
    using Handler = void (*)(int);
    struct Handled {
        int signal_number;
        Handler handler;
    };
    static constexpr int k_handled_count = 6;
    static const Handled k_handled[k_handled_count];

    // Signal handlers: each runs with every handled signal held, so that no
    // other one changes the mode in between.
    static void on_end(int signal_number);
    static void on_stop(int signal_number);
    static void on_continue(int signal_number);

    static sigset_t handled_signals() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const Handled& h : k_handled) {
            sigaddset(&set, h.signal_number);
        }
        return set;
    }
    static sigset_t just(int signal_number) noexcept {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        return set;
    }
    static void hold(const sigset_t& set, sigset_t* before) noexcept { sigprocmask(SIG_BLOCK, &set, before); }
    static void release(const sigset_t* before) noexcept { sigprocmask(SIG_SETMASK, before, nullptr); }

    bool set(const termios& mode) noexcept {
        return retry([&] { return tcsetattr(fd_, TCSANOW, &mode); }) == 0;
    }

    // tcsetattr succeeds when any part of the change took: ask what did.
    bool is_raw() noexcept {
        termios now{};
        return retry([&] { return tcgetattr(fd_, &now); }) == 0 && (now.c_lflag & k_raw_local_off) == 0 &&
               (now.c_iflag & k_raw_input_off) == 0 && now.c_cc[VMIN] == 1 && now.c_cc[VTIME] == 0;
    }

    // The user's mode back. With SIGTTOU held this works from the background
    // too, where a stopped or killed job must still give the terminal back.
    bool put_back() noexcept {
        const sigset_t ttou = just(SIGTTOU);
        sigset_t before;
        hold(ttou, &before);
        const bool restored = set(saved_);
        release(&before);
        return restored;
    }

    // Running again after a stop, or after a stop that did not happen: raw
    // again. From the background this stops the program by SIGTTOU until it
    // is in the foreground; the ending signals are let through meanwhile, so
    // that a job killed there ends.
    void resume() noexcept {
        sigset_t endings;
        sigemptyset(&endings);
        for (const Handled& h : k_handled) {
            if (h.handler == on_end && !sigismember(&blocked_at_start_, h.signal_number)) {
                sigaddset(&endings, h.signal_number);
            }
        }
        sigset_t before;
        sigprocmask(SIG_UNBLOCK, &endings, &before);
        set(raw_);
        release(&before);
    }

    // Raises `signal_number`, held until now, with its default action.
    void take_default(int signal_number) noexcept {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal_number, &default_action, nullptr);
        raise(signal_number);
        const sigset_t it = just(signal_number);
        sigset_t before;
        sigprocmask(SIG_UNBLOCK, &it, &before);  // ended or stopped here
        release(&before);
    }

    void install_handlers() noexcept {
        for (int i = 0; i < k_handled_count; ++i) {
            installed_[i] = false;
            if (sigaction(k_handled[i].signal_number, nullptr, &previous_[i]) != 0 ||
                previous_[i].sa_handler == SIG_IGN) {
                continue;  // an ignored signal stays ignored
            }
            installed_[i] = install(i);
        }
    }

    bool install(int i) noexcept {
        struct sigaction action {};
        action.sa_handler = k_handled[i].handler;
        action.sa_flags = SA_RESTART;
        action.sa_mask = handled_signals();
        return sigaction(k_handled[i].signal_number, &action, nullptr) == 0;
    }

    void remove_handlers() noexcept {
        for (int i = 0; i < k_handled_count; ++i) {
            if (installed_[i]) {
                sigaction(k_handled[i].signal_number, &previous_[i], nullptr);
                installed_[i] = false;
            }
        }
    }

    void reinstall(int signal_number) noexcept {
        for (int i = 0; i < k_handled_count; ++i) {
            if (installed_[i] && k_handled[i].signal_number == signal_number) {
                install(i);
            }
        }
    }

    int fd_ = -1;
    termios saved_{};
    termios raw_{};
    sigset_t blocked_at_start_{};
    struct sigaction previous_[k_handled_count] {};
    bool installed_[k_handled_count] = {};
};

TerminalSession session;

const TerminalSession::Handled TerminalSession::k_handled[k_handled_count] = {
    {SIGTERM, on_end}, {SIGHUP, on_end},   {SIGINT, on_end},
    {SIGQUIT, on_end}, {SIGTSTP, on_stop}, {SIGCONT, on_continue},
};

// An ending signal while the terminal is raw: the user's mode back, then the
// end the signal would have brought.
void TerminalSession::on_end(int signal_number) {
    const int saved_errno = errno;
    session.put_back();
    session.take_default(signal_number);
    errno = saved_errno;
}

// Stopped while the terminal is raw: the user's mode back, then the stop the
// default action would have made. An orphaned process group (a session
// leader's) is not stopped: the kernel drops the signal. Either way the
// program goes on here, and the terminal is made raw again.
void TerminalSession::on_stop(int signal_number) {
    const int saved_errno = errno;
    session.put_back();
    session.take_default(signal_number);
    session.reinstall(signal_number);
    session.resume();
    errno = saved_errno;
}

// Continued, after a stop this program did not see coming (SIGSTOP).
void TerminalSession::on_continue(int) {
    const int saved_errno = errno;
    session.resume();
    errno = saved_errno;
}

// Opens `name` without waiting for a peer, as a FIFO would have the open
// wait, and keeps it only when it is a regular file; the descriptor then
// blocks as usual again.
int open_regular_file(const char* name, int flags) noexcept {
    const int fd = above_standard(retry([&] { return ::open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666); }));
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status_flags == -1 ||
        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The terminal's bytes. The timed wait uses select(): macOS's poll() does
// not support devices and answers POLLNVAL for a terminal.
class TerminalBytes final : public ByteSource {
public:
    int next_byte(int timeout_ms) noexcept override {
        const int fd = session.fd();
        if (timeout_ms >= 0) {
            const int ready = fd < FD_SETSIZE ? wait_with_select(fd, timeout_ms) : wait_with_poll(fd, timeout_ms);
            if (ready != 1) {
                return ready == 0 ? k_timeout : k_failed;
            }
        }
        unsigned char byte = 0;
        const ssize_t got = retry([&] { return ::read(fd, &byte, 1); });
        return got == 1 ? byte : k_failed;
    }

private:
    static int wait_with_select(int fd, int timeout_ms) noexcept {
        return retry([&] {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval timeout{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
            return select(fd + 1, &readable, nullptr, nullptr, &timeout);
        });
    }
    // Only where select() cannot take the descriptor.
    static int wait_with_poll(int fd, int timeout_ms) noexcept {
        pollfd entry{fd, POLLIN, 0};
        const int ready = retry([&] { return poll(&entry, 1, timeout_ms); });
        return ready == 1 && (entry.revents & POLLIN) == 0 ? -1 : ready;  // hung up or broken
    }
};

class PosixPlatform final : public Platform {
public:
    void begin_program() noexcept override {
        // A closed pipe on standard output must fail the write, not end the run.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        session.open();
    }

    void end_program() noexcept override { session.close(); }

    FileHandle open_for_writing(const char* name) noexcept override {
        return open_regular_file(name, O_WRONLY | O_CREAT);
    }

    bool cut(FileHandle file) noexcept override {
        return retry([&] { return ::ftruncate(static_cast<int>(file), 0); }) == 0;
    }

    FileHandle open_for_reading(const char* name) noexcept override { return open_regular_file(name, O_RDONLY); }

    std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
        return retry([&] { return ::read(static_cast<int>(file), data, size); });
    }

    std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept override {
        return retry([&] { return ::write(static_cast<int>(file), data, size); });
    }

    bool give_back_byte(FileHandle file) noexcept override {
        return ::lseek(static_cast<int>(file), -1, SEEK_CUR) != -1;
    }

    bool close(FileHandle file) noexcept override {
        // Not retried: after EINTR the descriptor is gone on Linux, and
        // closing it again could close another one.
        return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
    }

    bool output_is_console() noexcept override { return ::isatty(STDOUT_FILENO) == 1; }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        return retry([&] { return ::write(STDOUT_FILENO, data, size); });
    }

    bool save_console_mode() noexcept override { return session.save(); }
    bool set_console_raw() noexcept override { return session.enter_raw(); }
    bool restore_console_mode() noexcept override { return session.leave(); }
    bool read_key(KeyRecord& record) noexcept override { return keys_.read(record); }

private:
    TerminalBytes bytes_;
    // Kept from one key to the next: a byte that broke a sequence off
    // starts the next key.
    TerminalKeyReader keys_{bytes_};
};

}  // namespace

Platform& system_platform() noexcept {
    static PosixPlatform platform;
    return platform;
}

}  // namespace prova
