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

// The terminal state lives at namespace scope: the signal handler needs it.
int terminal = -1;
termios saved_mode;

constexpr int k_restoring_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction previous_actions[4];
bool handled[4];

template <typename Call>
auto retry(Call call) noexcept {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

// A termination signal while the terminal is raw: put the user's mode back,
// then die of the same signal (the handler was reset to the default).
extern "C" void restore_and_die(int signal_number) {
    const int saved_errno = errno;
    retry([] { return tcsetattr(terminal, TCSANOW, &saved_mode); });
    errno = saved_errno;
    raise(signal_number);
}

void install_restoring_handlers() noexcept {
    for (int i = 0; i < 4; ++i) {
        handled[i] = false;
        if (sigaction(k_restoring_signals[i], nullptr, &previous_actions[i]) != 0 ||
            previous_actions[i].sa_handler == SIG_IGN) {
            continue;  // an ignored signal stays ignored
        }
        struct sigaction action {};
        action.sa_handler = restore_and_die;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        handled[i] = sigaction(k_restoring_signals[i], &action, nullptr) == 0;
    }
}

void remove_restoring_handlers() noexcept {
    for (int i = 0; i < 4; ++i) {
        if (handled[i]) {
            sigaction(k_restoring_signals[i], &previous_actions[i], nullptr);
            handled[i] = false;
        }
    }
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
        return retry([&] { return ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666); });
    }

    bool cut(FileHandle file) noexcept override {
        return retry([&] { return ::ftruncate(static_cast<int>(file), 0); }) == 0;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        const int fd = retry([&] { return ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
        if (fd < 0) {
            return k_no_file;
        }
        // open(2) lets a directory be opened for reading; a stream cannot read one.
        struct stat status {};
        if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
            ::close(fd);
            return k_no_file;
        }
        return fd;
    }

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
        termios raw = saved_mode;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        install_restoring_handlers();
        // TCSANOW keeps keys typed earlier: they end the wait at once.
        if (retry([&] { return tcsetattr(terminal, TCSANOW, &raw); }) != 0) {
            remove_restoring_handlers();
            return false;
        }
        return true;
    }

    bool restore_console_mode() noexcept override {
        const bool restored = retry([] { return tcsetattr(terminal, TCSANOW, &saved_mode); }) == 0;
        remove_restoring_handlers();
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
