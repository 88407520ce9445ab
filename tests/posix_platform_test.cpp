// The POSIX platform's system calls, played: the flags and modes each call
// is made with, and what the platform makes of their answers, which no real
// file shows (the umask decides a new file's mode, the system picks the
// descriptor, the clock does not stand still).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "posix_calls.h"
#include "posix_retry.h"

namespace prova::posix_platform_tests {
namespace {

struct Open {
    std::string name;
    int flags;
    mode_t mode;
    bool operator==(const Open&) const = default;
};

struct Fcntl {
    int fd, command, argument;
    bool operator==(const Fcntl&) const = default;
};

// One system for the test at hand: what it was asked, and what it answers.
struct System {
    std::vector<Open> opens;
    int opened_fd = 5;  // what each open gives
    std::vector<Fcntl> fcntls;
    int moved_fd = 9;  // what F_DUPFD_CLOEXEC gives
    std::vector<int> closes;
    int failing_close = -1;  // the descriptor whose close fails, with close_errno
    int close_errno = EIO;
    std::vector<std::pair<int, off_t>> cuts;
    std::vector<int> ttys;
    struct stat output {};  // standard output's
    struct stat file {};    // every other descriptor's
    bool output_stat_fails = false;
    std::vector<int> stats;
    timespec now{};
    std::vector<clockid_t> clocks;
    std::vector<timespec> sleeps;
    int interrupted_sleeps = 0;
    int interrupted_reads = 0;
    int reads = 0;
    std::vector<std::pair<int, int>> masks;  // how, and whether SIGPIPE and SIGXFSZ are both in the set
    bool mask_fails = false;
    std::vector<std::pair<int, void (*)(int)>> actions;
};
System system_;

const PosixCalls k_played = {
    .open =
        [](const char* name, int flags, mode_t mode) {
            system_.opens.push_back({name, flags, mode});
            return system_.opened_fd;
        },
    .fcntl =
        [](int fd, int command, int argument) {
            system_.fcntls.push_back({fd, command, argument});
            return command == F_DUPFD_CLOEXEC || command == F_DUPFD ? system_.moved_fd : 0;
        },
    .fstat =
        [](int fd, struct stat* status) {
            system_.stats.push_back(fd);
            if (fd == STDOUT_FILENO && system_.output_stat_fails) {
                errno = EBADF;
                return -1;
            }
            *status = fd == STDOUT_FILENO ? system_.output : system_.file;
            return 0;
        },
    .ftruncate =
        [](int fd, off_t length) {
            system_.cuts.emplace_back(fd, length);
            return 0;
        },
    .read = [](int, void*, std::size_t size) -> ssize_t {
        ++system_.reads;
        if (system_.interrupted_reads > 0) {
            --system_.interrupted_reads;
            errno = EINTR;
            return -1;
        }
        return static_cast<ssize_t>(size);
    },
    .close =
        [](int fd) {
            system_.closes.push_back(fd);
            if (fd == system_.failing_close) {
                errno = system_.close_errno;
                return -1;
            }
            return 0;
        },
    .isatty =
        [](int fd) {
            system_.ttys.push_back(fd);
            return 1;
        },
    .nanosleep =
        [](const timespec* wanted, timespec* rest) {
            system_.sleeps.push_back(*wanted);
            if (system_.interrupted_sleeps > 0) {
                --system_.interrupted_sleeps;
                *rest = {0, wanted->tv_nsec / 2};
                errno = EINTR;
                return -1;
            }
            return 0;
        },
    .clock_gettime =
        [](clockid_t clock, timespec* now) {
            system_.clocks.push_back(clock);
            *now = system_.now;
            return 0;
        },
    .sigaction =
        [](int signal_number, const struct sigaction* action, struct sigaction*) {
            system_.actions.emplace_back(signal_number, action != nullptr ? action->sa_handler : nullptr);
            return 0;
        },
    .sigprocmask =
        [](int how, const sigset_t* set, sigset_t*) {
            system_.masks.emplace_back(how, sigismember(set, SIGPIPE) == 1 && sigismember(set, SIGXFSZ) == 1);
            if (system_.mask_fails) {
                errno = EINVAL;
                return -1;
            }
            return 0;
        },
};

std::unique_ptr<Platform> played_platform() {
    system_ = System{};
    system_.file.st_mode = S_IFREG | 0644;
    return make_posix_platform(k_played);
}

// Neither waits for a peer (O_NONBLOCK, taken off again at once), nor is
// handed to a program this one starts, nor makes a terminal its
// controlling one; a new file is asked for with 0666, so that the user's
// umask decides its mode. Writing neither cuts nor appends: the cut comes
// after the lock.
TEST(PosixFiles, TheOpensAskForTheirFlagsAndMode) {
    const auto platform = played_platform();
    EXPECT_EQ(platform->open_for_writing("prova.txt"), 5);
    EXPECT_EQ(platform->open_for_reading("prova.txt"), 5);
    const int once = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const std::vector<Open> opens = {{"prova.txt", O_WRONLY | O_CREAT | once, 0666},
                                     {"prova.txt", O_RDONLY | once, 0666}};
    EXPECT_EQ(system_.opens, opens);
    // The status flags as asked, without O_NONBLOCK: a descriptor that blocks.
    const std::vector<Fcntl> fcntls = {{5, F_SETFL, O_WRONLY | O_CREAT}, {5, F_SETFL, O_RDONLY}};
    EXPECT_EQ(system_.fcntls, fcntls);
    EXPECT_EQ(system_.stats, (std::vector<int>{5, 5})) << "each kept only as a regular file";
    EXPECT_TRUE(system_.closes.empty());
}

TEST(PosixFiles, OnlyARegularFileIsKept) {
    for (const mode_t type : {S_IFDIR, S_IFIFO, S_IFSOCK, S_IFCHR}) {
        SCOPED_TRACE(type);
        const auto platform = played_platform();
        system_.file.st_mode = type | 0666;
        EXPECT_EQ(platform->open_for_reading("prova.txt"), k_no_file);
        EXPECT_EQ(platform->open_for_writing("prova.txt"), k_no_file);
        EXPECT_EQ(system_.closes, (std::vector<int>{5, 5}));
    }
}

// A descriptor that lands on a closed standard one is moved above 2, with
// close-on-exec kept, and the low one closed: else what goes to standard
// output would land in the file. When that close fails, neither is used.
TEST(PosixFiles, ADescriptorOnAStandardOneIsMovedAbove) {
    for (const int landed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(landed);
        auto platform = played_platform();
        system_.opened_fd = landed;
        EXPECT_EQ(platform->open_for_writing("prova.txt"), 9);
        ASSERT_FALSE(system_.fcntls.empty());
        EXPECT_EQ(system_.fcntls[0], (Fcntl{landed, F_DUPFD_CLOEXEC, 3}));
        EXPECT_EQ(system_.closes, std::vector<int>{landed});

        platform = played_platform();
        system_.opened_fd = landed;
        system_.failing_close = landed;
        EXPECT_EQ(platform->open_for_reading("prova.txt"), k_no_file);
        EXPECT_EQ(system_.closes, (std::vector<int>{landed, 9})) << "the moved one given up";
        EXPECT_EQ(system_.stats, std::vector<int>{}) << "neither used";
    }
    const auto platform = played_platform();
    system_.opened_fd = 3;
    EXPECT_EQ(platform->open_for_reading("prova.txt"), 3);
    EXPECT_EQ(system_.fcntls, (std::vector<Fcntl>{{3, F_SETFL, O_RDONLY}})) << "not moved";
}

// A close that a signal interrupts has closed the descriptor (Linux) or
// left it in a state no second close mends: it counts as done, and it is
// not made again, which could close a descriptor opened meanwhile.
TEST(PosixFiles, ACloseInterruptedIsDoneAndNotMadeAgain) {
    struct Case {
        int error;
        bool closed;
    };
    for (const Case& c : {Case{EINTR, true}, Case{EIO, false}}) {
        SCOPED_TRACE(c.error);
        const auto platform = played_platform();
        system_.failing_close = 6;
        system_.close_errno = c.error;
        EXPECT_EQ(platform->close(6), c.closed);
        EXPECT_EQ(system_.closes, std::vector<int>{6});
    }
}

TEST(PosixFiles, ACutAsksForItsLength) {
    const auto platform = played_platform();
    EXPECT_TRUE(platform->cut(6, 0));
    EXPECT_TRUE(platform->cut(6, 5'000'000'000));  // past 32 bits
    EXPECT_EQ(system_.cuts, (std::vector<std::pair<int, off_t>>{{6, 0}, {6, 5'000'000'000}}));
}

// The console test is made on standard output, where the lines go.
TEST(PosixOutput, TheConsoleTestIsMadeOnStandardOutput) {
    const auto platform = played_platform();
    EXPECT_TRUE(platform->output_is_console());
    EXPECT_EQ(system_.ttys, std::vector<int>{STDOUT_FILENO});
}

// Standard output is the file when both its device and its inode are.
TEST(PosixOutput, OutputIsTheFileWhenDeviceAndInodeAreBoth) {
    struct Case {
        const char* what;
        dev_t device;
        ino_t inode;
        bool stat_fails;
        bool same;
    };
    const Case cases[] = {
        {"the same file", 3, 40, false, true},
        {"another device", 4, 40, false, false},
        {"another inode", 3, 41, false, false},
        {"standard output closed", 3, 40, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto platform = played_platform();
        system_.file.st_dev = 3;
        system_.file.st_ino = 40;
        system_.output.st_dev = c.device;
        system_.output.st_ino = c.inode;
        system_.output_stat_fails = c.stat_fails;
        EXPECT_EQ(platform->output_is(6), c.same);
        if (!c.stat_fails) {
            EXPECT_EQ(system_.stats, (std::vector<int>{STDOUT_FILENO, 6}));
        }
    }
}

// Milliseconds of the monotonic clock, from its seconds and nanoseconds.
TEST(PosixClock, MillisecondsFromSecondsAndNanoseconds) {
    struct Case {
        timespec now;
        std::int64_t ms;
    };
    const Case cases[] = {{{0, 0}, 0},
                          {{0, 999'999}, 0},
                          {{0, 1'000'000}, 1},
                          {{7, 345'678'901}, 7345},
                          {{5'000'000, 999'999'999}, 5'000'000'999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const auto platform = played_platform();
        system_.now = c.now;
        EXPECT_EQ(platform->clock_ms(), c.ms);
        EXPECT_EQ(system_.clocks, std::vector<clockid_t>{CLOCK_MONOTONIC});
    }
}

// One nanosleep of the time asked; woken early, the rest.
TEST(PosixClock, APauseSleepsItsTimeAndTheRestWhenWoken) {
    const auto platform = played_platform();
    platform->pause(1500);
    platform->pause(30);
    system_.interrupted_sleeps = 2;
    platform->pause(40);
    ASSERT_EQ(system_.sleeps.size(), 5u);
    const long ms = 1000 * 1000;
    const std::pair<long, long> asked[] = {{1, 500 * ms}, {0, 30 * ms}, {0, 40 * ms}, {0, 20 * ms}, {0, 10 * ms}};
    for (std::size_t i = 0; i < system_.sleeps.size(); ++i) {
        EXPECT_EQ(system_.sleeps[i].tv_sec, asked[i].first) << i;
        EXPECT_EQ(system_.sleeps[i].tv_nsec, asked[i].second) << i;
    }
}

// A call interrupted by a handled signal is made again, however often.
TEST(PosixRetry, ACallIsMadeAgainWhileASignalInterruptsIt) {
    int calls = 0;
    const auto interrupted_thrice = [&] {
        ++calls;
        errno = calls <= 3 ? EINTR : 0;
        return calls <= 3 ? -1 : 7;
    };
    EXPECT_EQ(retry(interrupted_thrice), 7);
    EXPECT_EQ(calls, 4);
    calls = 0;
    const auto failing = [&] {
        ++calls;
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(retry(failing), -1);
    EXPECT_EQ(calls, 1) << "another error is an answer";

    const auto platform = played_platform();
    system_.interrupted_reads = 2;
    char data[4];
    EXPECT_EQ(platform->read(6, data, sizeof data), 4);
    EXPECT_EQ(system_.reads, 3);
}

// SIGPIPE and SIGXFSZ are held for the run, or ignored where they cannot
// be held; the terminal is opened read-write, not as a controlling one.
TEST(PosixProgram, TheStartHoldsTheWriteSignalsAndOpensTheTerminal) {
    for (const bool mask_fails : {false, true}) {
        SCOPED_TRACE(mask_fails);
        const auto platform = played_platform();
        system_.mask_fails = mask_fails;
        platform->begin_program();
        EXPECT_EQ(system_.masks, (std::vector<std::pair<int, int>>{{SIG_BLOCK, 1}}));
        using Actions = std::vector<std::pair<int, void (*)(int)>>;
        const Actions ignored = {{SIGPIPE, SIG_IGN}, {SIGXFSZ, SIG_IGN}};
        EXPECT_EQ(system_.actions, mask_fails ? ignored : Actions{});
        EXPECT_EQ(system_.opens, (std::vector<Open>{{"/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0}}));
        platform->end_program();
        EXPECT_EQ(system_.closes, std::vector<int>{5});
    }
    // The terminal too is moved above the standard descriptors.
    const auto platform = played_platform();
    system_.opened_fd = STDIN_FILENO;
    platform->begin_program();
    platform->end_program();
    EXPECT_EQ(system_.fcntls, (std::vector<Fcntl>{{STDIN_FILENO, F_DUPFD_CLOEXEC, 3}}));
    EXPECT_EQ(system_.closes, (std::vector<int>{STDIN_FILENO, 9}));
}

}  // namespace
}  // namespace prova::posix_platform_tests
