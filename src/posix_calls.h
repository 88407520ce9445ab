// The POSIX system as the platform and the terminal session reach it: every
// system call of both goes through one table, the system's own by default,
// so that a test plays any of them: sees the flags and modes a call is made
// with, or makes it fail. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cstddef>
#include <memory>

#include "platform.h"

namespace prova {

// Each as the system call of its name takes it. fcntl is split by the kind
// of its third argument: a number (F_DUPFD_CLOEXEC, F_SETFL) or a record
// lock (F_SETLK). On Linux sigprocmask is the kernel's own call, which also
// holds the signals the C library keeps for itself (glibc's refuses them).
// A test plays the calls it needs and leaves the others out.
struct PosixCalls {
    int (*open)(const char* name, int flags, mode_t mode) = nullptr;
    int (*fcntl)(int fd, int command, int argument) = nullptr;
    int (*fcntl_lock)(int fd, int command, struct flock* lock) = nullptr;
    int (*fstat)(int fd, struct stat* status) = nullptr;
    int (*ftruncate)(int fd, off_t length) = nullptr;
    ssize_t (*read)(int fd, void* data, std::size_t size) = nullptr;
    ssize_t (*write)(int fd, const void* data, std::size_t size) = nullptr;
    int (*close)(int fd) = nullptr;
    int (*isatty)(int fd) = nullptr;
    int (*nanosleep)(const timespec* wanted, timespec* rest) = nullptr;
    int (*clock_gettime)(clockid_t clock, timespec* now) = nullptr;
    int (*tcgetattr)(int fd, termios* mode) = nullptr;
    int (*tcsetattr)(int fd, int when, const termios* mode) = nullptr;
    pid_t (*tcgetpgrp)(int fd) = nullptr;
    pid_t (*getpgrp)() = nullptr;
    int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* previous) = nullptr;
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* previous) = nullptr;
    int (*sigpending)(sigset_t* set) = nullptr;
    int (*raise)(int signal_number) = nullptr;
    int (*kill)(pid_t pid, int signal_number) = nullptr;
    int (*select)(int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout) = nullptr;
    int (*poll)(pollfd* entries, nfds_t count, int timeout_ms) = nullptr;
};

// The system's own calls.
extern const PosixCalls k_system_calls;

// A POSIX platform whose system calls go through `calls`, which must
// outlive it.
std::unique_ptr<Platform> make_posix_platform(const PosixCalls& calls);

}  // namespace prova
