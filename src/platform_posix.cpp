// The platform on POSIX systems: file descriptors, standard output on fd 1,
// and the controlling terminal as the console.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform.h"
#include "posix_calls.h"
#include "posix_retry.h"
#include "terminal_keys.h"
#include "terminal_session.h"

namespace prova {

const PosixCalls k_system_calls = {
    .open = [](const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); },
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .fcntl_lock = [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); },
    .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
    .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
    .read = [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); },
    .write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
    .close = [](int fd) { return ::close(fd); },
    .isatty = [](int fd) { return ::isatty(fd); },
    .nanosleep = [](const timespec* wanted, timespec* rest) { return ::nanosleep(wanted, rest); },
    .clock_gettime = [](clockid_t clock, timespec* now) { return ::clock_gettime(clock, now); },
    .tcgetattr = [](int fd, termios* mode) { return ::tcgetattr(fd, mode); },
    .tcsetattr = [](int fd, int when, const termios* mode) { return ::tcsetattr(fd, when, mode); },
    .tcgetpgrp = [](int fd) { return ::tcgetpgrp(fd); },
    .getpgrp = [] { return ::getpgrp(); },
    .sigaction = [](int signal_number, const struct sigaction* action,
                    struct sigaction* previous) { return ::sigaction(signal_number, action, previous); },
#if defined(__linux__)
    // The kernel's own takes every signal it has; the size is its set's,
    // NSIG - 1 bits in whole 64-bit words (8 bytes; 16 on MIPS, whose
    // NSIG is 128).
    .sigprocmask =
        [](int how, const sigset_t* set, sigset_t* previous) {
            return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, previous, (NSIG + 62) / 64 * 8));
        },
#else
    .sigprocmask = [](int how, const sigset_t* set, sigset_t* previous) { return ::sigprocmask(how, set, previous); },
#endif
    .sigpending = [](sigset_t* set) { return ::sigpending(set); },
    .raise = [](int signal_number) { return ::raise(signal_number); },
    .kill = [](pid_t pid, int signal_number) { return ::kill(pid, signal_number); },
    .select = [](int count, fd_set* readable, fd_set* writable, fd_set* failed,
                 timeval* timeout) { return ::select(count, readable, writable, failed, timeout); },
    .poll = [](pollfd* entries, nfds_t count, int timeout_ms) { return ::poll(entries, count, timeout_ms); },
};

namespace {

FileHandle file_of(int fd) noexcept {
    return fd < 0 ? k_no_file : fd;
}

class PosixPlatform final : public Platform {
public:
    constexpr explicit PosixPlatform(const PosixCalls& calls) noexcept : calls_(calls), session_(calls) {}

    void begin_program() noexcept override {
        // A closed pipe on standard output, or a file-size limit, must fail
        // the write (EPIPE, EFBIG), not end the run. Held for the whole run
        // rather than ignored: one call for both, and a signal held is as
        // harmless as an ignored one to a program that starts no other.
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGPIPE);
        sigaddset(&held, SIGXFSZ);
        if (calls_.sigprocmask(SIG_BLOCK, &held, nullptr) != 0) {
            struct sigaction ignored {};
            ignored.sa_handler = SIG_IGN;
            sigemptyset(&ignored.sa_mask);
            calls_.sigaction(SIGPIPE, &ignored, nullptr);
            calls_.sigaction(SIGXFSZ, &ignored, nullptr);
        }
        session_.attach(
            above_standard(retry([&] { return calls_.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0); })));
    }

    void end_program() noexcept override {
        if (session_.fd() >= 0) {
            calls_.close(session_.fd());
            session_.attach(-1);
        }
    }

    FileHandle open_for_writing(const char* name) noexcept override {
        return file_of(open_regular_file(name, O_WRONLY | O_CREAT));
    }

    bool cut(FileHandle file, std::uint64_t length) noexcept override {
        return retry([&] { return calls_.ftruncate(static_cast<int>(file), static_cast<off_t>(length)); }) == 0;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        return file_of(open_regular_file(name, O_RDONLY));
    }

    LockOutcome lock(FileHandle file, bool exclusive) noexcept override {
        // From 0 to the end, wherever the end comes to be (l_len 0). Not
        // F_SETLKW: that waits in the system, for as long as the holder likes.
        struct flock whole {};
        whole.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
        whole.l_whence = SEEK_SET;
        if (retry([&] { return calls_.fcntl_lock(static_cast<int>(file), F_SETLK, &whole); }) == 0) {
            return LockOutcome::locked;
        }
        return errno == EAGAIN || errno == EACCES ? LockOutcome::held_elsewhere : LockOutcome::not_supported;
    }

    void pause(int milliseconds) noexcept override {
        // A signal's handler ends nanosleep early; it sleeps the rest, so
        // that a stream of signals does not make the pauses a busy loop.
        timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000};
        while (calls_.nanosleep(&rest, &rest) == -1 && errno == EINTR) {
        }
    }

    std::int64_t clock_ms() noexcept override {
        timespec now{};
        if (calls_.clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            return -1;
        }
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
        return retry([&] { return calls_.read(static_cast<int>(file), data, size); });
    }

    std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept override {
        return retry([&] { return calls_.write(static_cast<int>(file), data, size); });
    }

    bool close(FileHandle file) noexcept override {
        // Not retried: after EINTR the descriptor is gone on Linux, and
        // closing it again could close another one.
        return calls_.close(static_cast<int>(file)) == 0 || errno == EINTR;
    }

    bool output_is_console() noexcept override { return calls_.isatty(STDOUT_FILENO) == 1; }

    bool output_is(FileHandle file) noexcept override {
        struct stat output {};
        struct stat data {};
        return calls_.fstat(STDOUT_FILENO, &output) == 0 && calls_.fstat(static_cast<int>(file), &data) == 0 &&
               output.st_dev == data.st_dev && output.st_ino == data.st_ino;
    }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        return retry([&] { return calls_.write(STDOUT_FILENO, data, size); });
    }

    bool save_console_mode() noexcept override { return session_.save(); }
    bool set_console_raw() noexcept override { return session_.enter_raw(); }
    bool restore_console_mode() noexcept override {
        // Nothing can give bytes back to the terminal: a key begun by a
        // byte read with the last one is taken whole, not split.
        keys_.take_held_key();
        return session_.leave();
    }
    bool read_key(KeyRecord& record) noexcept override { return keys_.read(record); }

private:
    // A descriptor the program opens must not stand in for a closed
    // standard one: what goes to standard output would land there. When the
    // one below cannot be closed, neither is used.
    int above_standard(int fd) noexcept {
        if (fd < 0 || fd > STDERR_FILENO) {
            return fd;
        }
        const int moved = calls_.fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (calls_.close(fd) != 0 && moved >= 0) {
            calls_.close(moved);
            return -1;
        }
        return moved;
    }

    // Opens `name` without waiting for a peer, as a FIFO would have the open
    // wait, and keeps it only when it is a regular file; the descriptor then
    // blocks as usual again. A new file's mode is 0666, less the umask.
    int open_regular_file(const char* name, int flags) noexcept {
        const int fd =
            above_standard(retry([&] { return calls_.open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666); }));
        if (fd < 0) {
            return -1;
        }
        // F_SETFL ignores the access mode and creation flags in `flags`: the
        // status flags become those asked for, without O_NONBLOCK, in one call.
        struct stat status {};
        if (calls_.fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || calls_.fcntl(fd, F_SETFL, flags) != 0) {
            calls_.close(fd);
            return -1;
        }
        return fd;
    }

    const PosixCalls& calls_;
    TerminalSession session_;
    TerminalBytes bytes_{session_};
    // Kept from one key to the next: a byte that broke a sequence off
    // starts the next key.
    TerminalKeyReader keys_{bytes_};
};

}  // namespace

Platform& system_platform() noexcept {
    static constinit PosixPlatform platform{k_system_calls};  // made at build time: nothing to run or zero
    return platform;
}

std::unique_ptr<Platform> make_posix_platform(const PosixCalls& calls) {
    return std::make_unique<PosixPlatform>(calls);
}

}  // namespace prova
