// The platform on POSIX systems: file descriptors, standard output on fd 1,
// and the controlling terminal as the console.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform.h"
#include "terminal_keys.h"

namespace prova {
namespace {

// The terminal state lives at namespace scope: the signal handlers need it.
int terminal = -1;
termios saved_mode;
termios raw_mode;

template <typename Call>
auto retry(Call call) noexcept {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

void set_mode(const termios& mode) noexcept {
    retry([&] { return tcsetattr(terminal, TCSANOW, &mode); });
}

// A termination signal while the terminal is raw: put the user's mode back,
// then die of the same signal (the handler was reset to the default).
extern "C" void restore_and_die(int signal_number) {
    const int saved_errno = errno;
    set_mode(saved_mode);
    errno = saved_errno;
    raise(signal_number);
}

// Stopped while the terminal is raw: the user's mode back, then stop as the
// default action would. The signal is blocked while this runs, so it stays
// pending until it is unblocked with the default action in place.
extern "C" void restore_and_stop(int signal_number) {
    const int saved_errno = errno;
    set_mode(saved_mode);
    struct sigaction stop {
    }, ours{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(signal_number, &stop, &ours);
    raise(signal_number);
    sigset_t just_this, before;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, &before);  // stopped here until continued
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(signal_number, &ours, nullptr);
    errno = saved_errno;
}

// Continued: raw mode again. In the background that stops the program by
// SIGTTOU until it is brought to the foreground.
extern "C" void raw_again(int) {
    const int saved_errno = errno;
    set_mode(raw_mode);
    errno = saved_errno;
}

struct Handled {
    void (*handler)(int);
    int signal_number;
    unsigned flags;
};
constexpr Handled k_handled[] = {
    {restore_and_die, SIGTERM, SA_RESETHAND | SA_NODEFER},
    {restore_and_die, SIGHUP, SA_RESETHAND | SA_NODEFER},
    {restore_and_die, SIGINT, SA_RESETHAND | SA_NODEFER},
    {restore_and_die, SIGQUIT, SA_RESETHAND | SA_NODEFER},
    {restore_and_stop, SIGTSTP, SA_RESTART},
    {raw_again, SIGCONT, SA_RESTART},
};
constexpr int k_handled_count = sizeof k_handled / sizeof k_handled[0];
struct sigaction previous_actions[k_handled_count];
bool installed[k_handled_count];

// Holds the handled signals back while the mode and the handlers change
// together, so that none finds one changed and not the other.
class HeldSignals {
public:
    HeldSignals() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const Handled& h : k_handled) {
            sigaddset(&held, h.signal_number);
        }
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

void install_handlers() noexcept {
    for (int i = 0; i < k_handled_count; ++i) {
        installed[i] = false;
        if (sigaction(k_handled[i].signal_number, nullptr, &previous_actions[i]) != 0 ||
            previous_actions[i].sa_handler == SIG_IGN) {
            continue;  // an ignored signal stays ignored
        }
        struct sigaction action {};
        action.sa_handler = k_handled[i].handler;
        action.sa_flags = static_cast<decltype(action.sa_flags)>(k_handled[i].flags);
        sigemptyset(&action.sa_mask);
        installed[i] = sigaction(k_handled[i].signal_number, &action, nullptr) == 0;
    }
}

void remove_handlers() noexcept {
    for (int i = 0; i < k_handled_count; ++i) {
        if (installed[i]) {
            sigaction(k_handled[i].signal_number, &previous_actions[i], nullptr);
            installed[i] = false;
        }
    }
}

constexpr tcflag_t k_raw_local_off = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
constexpr tcflag_t k_raw_input_off = IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT;

// tcsetattr succeeds when any part of the change took: ask what did.
bool terminal_is_raw() noexcept {
    termios now{};
    return retry([&] { return tcgetattr(terminal, &now); }) == 0 && (now.c_lflag & k_raw_local_off) == 0 &&
           (now.c_iflag & k_raw_input_off) == 0 && now.c_cc[VMIN] == 1 && now.c_cc[VTIME] == 0;
}

// Opens `name` without waiting for a peer, as a FIFO would have the open
// wait, and keeps it only when it is a regular file; the descriptor then
// blocks as usual again.
int open_regular_file(const char* name, int flags) noexcept {
    const int fd = retry([&] { return ::open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666); });
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class TerminalBytes final : public ByteSource {
public:
    int next_byte(int timeout_ms) noexcept override {
        if (timeout_ms >= 0) {
            pollfd entry{terminal, POLLIN, 0};
            const int ready = retry([&] { return poll(&entry, 1, timeout_ms); });
            if (ready == 0) {
                return k_timeout;
            }
            if (ready < 0 || (entry.revents & POLLIN) == 0) {
                return k_failed;  // hung up or broken
            }
        }
        unsigned char byte = 0;
        const ssize_t got = retry([&] { return ::read(terminal, &byte, 1); });
        return got == 1 ? byte : k_failed;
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
        terminal = retry([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
    }

    void end_program() noexcept override {
        if (terminal >= 0) {
            ::close(terminal);
            terminal = -1;
        }
    }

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

    bool save_console_mode() noexcept override {
        if (terminal < 0) {
            return false;  // no controlling terminal: nothing to ask
        }
        return retry([] { return tcgetattr(terminal, &saved_mode); }) == 0;
    }

    bool set_console_raw() noexcept override {
        raw_mode = saved_mode;
        raw_mode.c_lflag &= ~k_raw_local_off;
        raw_mode.c_iflag &= ~k_raw_input_off;
        raw_mode.c_cc[VMIN] = 1;
        raw_mode.c_cc[VTIME] = 0;
        HeldSignals held;
        install_handlers();
        // TCSANOW keeps keys typed earlier: they end the wait at once.
        if (retry([] { return tcsetattr(terminal, TCSANOW, &raw_mode); }) != 0 || !terminal_is_raw()) {
            remove_handlers();
            return false;
        }
        return true;
    }

    bool restore_console_mode() noexcept override {
        HeldSignals held;
        const bool restored = retry([] { return tcsetattr(terminal, TCSANOW, &saved_mode); }) == 0;
        remove_handlers();
        return restored;
    }

    bool read_key(KeyRecord& record) noexcept override {
        TerminalBytes bytes;
        return read_terminal_key(bytes, record);
    }
};

}  // namespace

Platform& system_platform() noexcept {
    static PosixPlatform platform;
    return platform;
}

}  // namespace prova
