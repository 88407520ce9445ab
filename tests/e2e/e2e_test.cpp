// The built program, run as a user runs it: detached from any terminal for
// the file and output cases, and inside a pseudo-terminal owned by the test
// for the key wait. PROVA_PROGRAM names the program; PROVA_RUNNER, when set,
// is the emulator that runs it (Wine for the Windows edition).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../emulator_keys.h"
#include "../program_output.h"
#include "../start_signals.h"
#include "../terminfo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_output = prova::testing::lines_written();
constexpr uid_t k_nobody = 65534;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The program runs under an emulator when PROVA_RUNNER names one: Wine for
// the Windows editions, qemu-user for Linux on other processors.
bool windows_edition() {
    return env("PROVA_RUNNER").find("wine") != std::string::npos;
}

// CI may start the tests with standard input closed; a terminal or pipe of
// the test must not take over descriptors 0 to 2.
[[maybe_unused]] const bool standard_descriptors_open = [] {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            open("/dev/null", O_RDWR);
        }
    }
    return true;
}();

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads what is there on `fd` until nothing more comes for `quiet`.
std::string drain(int fd, std::chrono::milliseconds quiet) {
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(quiet.count())) <= 0 || !(entry.revents & POLLIN)) {
            return out;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A scratch directory that an unprivileged user can enter, with a copy of
// the program in it (the build tree may be closed to other users).
class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/prova-e2e-XXXXXX";
        root_ = mkdtemp(name);
        chmod(root_.c_str(), 0755);
        program_ = root_ / fs::path(env("PROVA_PROGRAM")).filename();
        fs::copy_file(env("PROVA_PROGRAM"), program_);
        chmod(program_.c_str(), 0755);
        // qemu's runner too, a script of the build tree; Wine's needs its
        // prefix there, and no case runs it as another user.
        if (!env("PROVA_RUNNER").empty() && !windows_edition()) {
            runner_ = root_ / fs::path(env("PROVA_RUNNER")).filename();
            fs::copy_file(env("PROVA_RUNNER"), runner_);
            chmod(runner_.c_str(), 0755);
        } else {
            runner_ = env("PROVA_RUNNER");
        }
        work_ = root_ / "work";
        fs::create_directory(work_);
        chmod(work_.c_str(), 0777);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::permissions(work_, fs::perms::all, ignored);
        fs::remove_all(root_, ignored);
    }
    const fs::path& work() const { return work_; }
    const fs::path& root() const { return root_; }

    std::vector<std::string> command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv;
        if (!runner_.empty()) {
            argv.push_back(runner_.string());
        }
        argv.push_back(program_.string());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

private:
    fs::path root_, program_, runner_, work_;
};

[[noreturn]] void exec(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void drop_privileges() {
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(k_nobody) != 0 || setuid(k_nobody) != 0) {
            _exit(126);
        }
    }
}

// The exit status, or 128 + the signal that ended it; nullopt on a timeout
// (the child is then killed).
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The state letter of /proc/PID/stat (R running, S sleeping, T stopped,
// Z ended); '?' where there is no /proc.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close_paren = line.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= line.size() ? '?' : line[close_paren + 2];
}

enum class Output { file, pipe, closed_pipe, full_device };

struct Result {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Runs the program in a new session: no controlling terminal, so no key wait.
Result run_detached(const Scratch& scratch, Output output, bool unprivileged = false,
                    const std::vector<std::string>& args = {}, rlim_t file_size_limit = RLIM_INFINITY) {
    const fs::path out_path = scratch.root() / "stdout";
    const fs::path err_path = scratch.root() / "stderr";
    int pipe_fds[2] = {-1, -1};
    if (output == Output::pipe || output == Output::closed_pipe) {
        EXPECT_EQ(pipe(pipe_fds), 0);
        if (output == Output::closed_pipe) {
            close(pipe_fds[0]);
            pipe_fds[0] = -1;
        }
    }
    const std::vector<std::string> command = scratch.command(args);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
        const int in = open("/dev/null", O_RDONLY);
        int out = -1;
        if (output == Output::file) {
            out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (output == Output::full_device) {
            out = open("/dev/full", O_WRONLY);
        } else {
            out = pipe_fds[1];
        }
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(scratch.work().c_str()) != 0) {
            _exit(125);
        }
        if (unprivileged) {
            drop_privileges();
        }
        if (file_size_limit != RLIM_INFINITY) {
            const rlimit limit{file_size_limit, file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(125);
            }
        }
        exec(command);
    }
    Result result;
    if (output == Output::pipe) {
        close(pipe_fds[1]);
        std::string collected;
        char buffer[256];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            collected.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipe_fds[0]);
        result.out = collected;
    } else if (output == Output::closed_pipe) {
        close(pipe_fds[1]);
    }
    result.status = wait_for(pid, 60s);
    if (output == Output::file) {
        result.out = read_file(out_path);
    }
    result.err = read_file(err_path);
    return result;
}

// Every run ends with status 0 and says nothing on standard error.
void expect_quiet_success(const Result& r, const std::string& out) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

TEST(Detached, NormalRunWritesTheFileAndPrintsItsLines) {
    for (Output output : {Output::file, Output::pipe}) {
        SCOPED_TRACE(output == Output::file ? "standard output to a file" : "standard output to a pipe");
        Scratch scratch;
        const Result r = run_detached(scratch, output);
        expect_quiet_success(r, k_output);
        EXPECT_EQ(read_file(scratch.work() / "prova.txt"), k_output);
    }
}

TEST(Detached, OldContentIsGoneAndArgumentsChangeNothing) {
    Scratch scratch;
    write_file(scratch.work() / "prova.txt", std::string(1000, 'o') + "\r\n");
    const Result r = run_detached(scratch, Output::file, false, {"--help", "", "prova.txt", "-x"});
    expect_quiet_success(r, k_output);
    EXPECT_EQ(read_file(scratch.work() / "prova.txt"), k_output);
}

// A time past January 2038 does not fit a 32-bit time_t: the program must
// use 64-bit times, or fstat fails and the file is refused.
TEST(Detached, AFileWithATimePast2038IsReadAsAnyOther) {
    Scratch scratch;
    const fs::path file = scratch.work() / "prova.txt";
    write_file(file, "old\r\n");
    const timespec times[2] = {{2208988800, 0}, {UTIME_OMIT, UTIME_OMIT}};  // accessed in 2040
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const Result r = run_detached(scratch, Output::file);
    expect_quiet_success(r, k_output);
}

TEST(Detached, DirectoryNamedLikeTheFilePrintsNothing) {
    Scratch scratch;
    fs::create_directory(scratch.work() / "prova.txt");
    const Result r = run_detached(scratch, Output::file);
    expect_quiet_success(r, "");
    EXPECT_TRUE(fs::is_directory(scratch.work() / "prova.txt"));
}

TEST(Detached, NoRightToWritePrintsNothing) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's prefix belongs to the user who made it";
    }
    {
        SCOPED_TRACE("a directory where files cannot be created");
        Scratch scratch;
        chmod(scratch.work().c_str(), 0555);
        const Result r = run_detached(scratch, Output::file, true);
        expect_quiet_success(r, "");
        EXPECT_FALSE(fs::exists(scratch.work() / "prova.txt"));
    }
    {
        SCOPED_TRACE("a read-only prova.txt from an earlier run");
        Scratch scratch;
        write_file(scratch.work() / "prova.txt", "old\r\n");
        chmod((scratch.work() / "prova.txt").c_str(), 0444);
        if (geteuid() != 0) {
            chmod(scratch.work().c_str(), 0555);
        }
        const Result r = run_detached(scratch, Output::file, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "") << "the old file is readable, but the failed write phase prints nothing";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(scratch.work() / "prova.txt"), "old\r\n");
    }
}

TEST(Detached, OutputThatCannotBeWrittenIsLostSilently) {
    for (Output output : {Output::closed_pipe, Output::full_device}) {
        SCOPED_TRACE(output == Output::closed_pipe ? "a closed pipe" : "/dev/full");
        if (output == Output::full_device && access("/dev/full", W_OK) != 0) {
            continue;  // Linux's and FreeBSD's; not every system has it
        }
        Scratch scratch;
        const Result r = run_detached(scratch, output);
        EXPECT_EQ(r.status, 0) << "not ended by SIGPIPE";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(scratch.work() / "prova.txt"), k_output);
    }
}

// A file-size limit below the file's 28 bytes fails the write, as a full
// disk does, instead of ending the run by SIGXFSZ; the file keeps the whole
// lines that fit.
TEST(Detached, AFileSizeLimitFailsTheWriteSilently) {
    if (windows_edition()) {
        GTEST_SKIP() << "no file-size limit on Windows";
    }
    const std::string first_line = k_output.substr(0, k_output.find('\n') + 1);
    for (const auto& [limit, kept] : {std::pair<rlim_t, std::string>{0, ""}, {20, first_line}}) {
        SCOPED_TRACE(limit);
        Scratch scratch;
        const Result r = run_detached(scratch, Output::pipe, false, {}, limit);
        expect_quiet_success(r, "");
        EXPECT_EQ(read_file(scratch.work() / "prova.txt"), kept);
    }
}

TEST(Detached, SpecialFilesOfThatNameAreLeftAloneWithoutWaiting) {
    if (windows_edition()) {
        GTEST_SKIP() << "no FIFOs, sockets or device nodes in a Windows directory";
    }
    struct Case {
        const char* what;
        fs::file_type type;
        int (*make)(const char* path);  // a descriptor the test holds meanwhile, or -1
    };
    const Case cases[] = {
        {"a FIFO nobody reads", fs::file_type::fifo,
         [](const char* path) { return mkfifo(path, 0666) == 0 ? -1 : -2; }},
        {"a FIFO with a reader", fs::file_type::fifo,
         [](const char* path) { return mkfifo(path, 0666) == 0 ? open(path, O_RDONLY | O_NONBLOCK) : -2; }},
        {"a socket", fs::file_type::socket,
         [](const char* path) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
             return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -2;
         }},
        {"a device", fs::file_type::character,
         [](const char* path) { return symlink("/dev/zero", path) == 0 ? -1 : -2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const fs::path path = scratch.work() / "prova.txt";
        const int held = c.make(path.c_str());
        ASSERT_NE(held, -2) << std::strerror(errno);
        const Result r = run_detached(scratch, Output::file);
        expect_quiet_success(r, "");
        EXPECT_EQ(fs::status(path).type(), c.type) << "left as it was";
        if (held >= 0) {
            char byte;
            EXPECT_LE(read(held, &byte, 1), 0) << "nothing written into it";
            close(held);
        }
    }
}

// Runs started at once in one directory: one run's cut must not land
// between another's two writes or under its read. Each prints the whole
// file or nothing, and the file ends whole. A round of runs seldom meets at
// the wrong moment, so there are several rounds where starting runs is
// cheap: runs without locks, or with the write's lock shared, are caught
// within the first four.
TEST(Detached, ParallelRunsInOneDirectoryPrintAllOrNothing) {
    if (windows_edition()) {
        GTEST_SKIP() << "fifty starts at once are too slow under Wine; the Windows suite tests its locks";
    }
    constexpr int k_runs = 50;
    const int rounds = env("PROVA_RUNNER").empty() ? 12 : 2;
    Scratch scratch;
    const std::vector<std::string> command = scratch.command({});
    int whole = 0;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < k_runs; ++i) {
            const fs::path out_path = scratch.root() / ("stdout-" + std::to_string(i));
            const pid_t pid = fork();
            if (pid == 0) {
                setsid();
                close(gate[1]);
                const int in = open("/dev/null", O_RDONLY);
                const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
                    chdir(scratch.work().c_str()) != 0) {
                    _exit(125);
                }
                char byte;
                while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
                }
                close(gate[0]);
                exec(command);
            }
            ASSERT_GT(pid, 0);
            pids.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);  // every run of the round starts now
        for (int i = 0; i < k_runs; ++i) {
            SCOPED_TRACE(::testing::Message() << "run " << i);
            EXPECT_EQ(wait_for(pids[static_cast<std::size_t>(i)], 300s), 0);
            const std::string out = read_file(scratch.root() / ("stdout-" + std::to_string(i)));
            EXPECT_TRUE(out == k_output || out.empty()) << ::testing::PrintToString(out);
            whole += out == k_output ? 1 : 0;
        }
        EXPECT_EQ(read_file(scratch.work() / "prova.txt"), k_output);
    }
    EXPECT_GT(whole, 0);
}

// Starts the program in a new session, as run_detached does, with standard
// output on `out` opened with `out_flags` in the work directory, and
// standard error in the scratch root's "stderr". Returns its process id.
pid_t start_detached(const Scratch& scratch, const fs::path& out, int out_flags,
                     rlim_t file_size_limit = RLIM_INFINITY) {
    const std::vector<std::string> command = scratch.command({});
    const fs::path err_path = scratch.root() / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || chdir(scratch.work().c_str()) != 0) {
            _exit(125);
        }
        const int fd = open(out.c_str(), out_flags, 0644);
        if (fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(err, 2) < 0) {
            _exit(125);
        }
        if (file_size_limit != RLIM_INFINITY) {
            const rlimit limit{file_size_limit, file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(125);
            }
        }
        exec(command);
    }
    return pid;
}

// Whether `pid` sleeps in nanosleep or clock_nanosleep now: a pause of the
// program, or of the emulator for it. False where /proc cannot tell.
bool sleeping_in_a_pause(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
#ifdef SYS_nanosleep
    if (number == SYS_nanosleep) {
        return true;
    }
#endif
    return number == SYS_clock_nanosleep;
}

// A lock on the file that another program lets go of after a while: the run
// is seen waiting for it (asleep in a pause while the lock is held), then
// writes and prints as usual once it is let go. A lock held for good is
// given up after LineFile's wait, timed in the unit tests on a fake clock.
TEST(Detached, FileLockedElsewhereForAWhileIsWaitedOut) {
    if (windows_edition()) {
        GTEST_SKIP() << "the lock held here is a POSIX record lock, which a Windows program need not see; the Windows "
                        "suite tests its locks";
    }
    Scratch scratch;
    const fs::path path = scratch.work() / "prova.txt";
    write_file(path, "held\r\n");
    const int held = open(path.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_SETLK, &lock), 0) << std::strerror(errno);
    const fs::path out_path = scratch.root() / "stdout";
    const pid_t pid = start_detached(scratch, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool seen_waiting = false;
    while (!seen_waiting && std::chrono::steady_clock::now() < deadline && process_state(pid) != 'Z') {
        seen_waiting = sleeping_in_a_pause(pid);
        if (!seen_waiting) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(read_file(path), "held\r\n") << "not cut while the lock is held";
    close(held);
    EXPECT_TRUE(seen_waiting) << "the run waits for the lock";
    EXPECT_EQ(wait_for(pid, 60s), 0);
    EXPECT_EQ(read_file(out_path), k_output);
    EXPECT_EQ(read_file(scratch.root() / "stderr"), "");
    EXPECT_EQ(read_file(path), k_output);
}

// The program in a pseudo-terminal that this test owns.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            GTEST_SKIP() << "no pseudo-terminal here";
        }
        slave_name_ = ptsname(master_);
        slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_for(pid_, 5s);
        }
        if (slave_ >= 0) {
            close(slave_);
            slave_ = -1;
        }
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
        output_.clear();
    }

    // A fresh terminal for the next case of a table.
    void renew() {
        TearDown();
        SetUp();
    }

    // Starts the program with the terminal as its controlling terminal and
    // its standard streams, or standard input from `stdin_file`.
    void start(const std::string& stdin_file = "") { start_command(scratch_.command({}), stdin_file); }

    void start_command(const std::vector<std::string>& command, const std::string& stdin_file = "") {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int tty = open(slave_name_.c_str(), O_RDWR);
#ifdef TIOCSCTTY
            ioctl(tty, TIOCSCTTY, 0);
#endif
            const int in = stdin_file.empty() ? tty : open(stdin_file.c_str(), O_RDONLY);
            if (tty < 0 || in < 0 || dup2(in, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 ||
                chdir(scratch_.work().c_str()) != 0) {
                _exit(125);
            }
            close(master_);
            close(slave_);
            hostile_start();
            exec(command);
        }
    }

    // What a caller may hand the program at its start, set in the child
    // just before the program runs.
    std::vector<int> closed_at_start_, ignored_at_start_, blocked_at_start_;
    // Signals set to their default (false) or ignored (true) whatever the
    // C library allows: the kernel's own call where it refuses.
    std::vector<std::pair<int, bool>> dispositions_at_start_;
    std::string preload_;

    void hostile_start() {
        for (int fd : closed_at_start_) {
            close(fd);
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal_number : blocked_at_start_) {
            sigaddset(&blocked, signal_number);
        }
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        for (int signal_number : ignored_at_start_) {
            signal(signal_number, SIG_IGN);
        }
        for (const auto& [signal_number, ignored] : dispositions_at_start_) {
            if (!prova::testing::set_start_disposition(signal_number, ignored)) {
                _exit(124);
            }
        }
        if (!preload_.empty()) {
            setenv("LD_PRELOAD", preload_.c_str(), 1);
        }
    }

    bool is_raw() {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
    }

    // Waits until `reached` holds, collecting the program's output. False
    // when the program ends first or the time runs out.
    template <typename State>
    bool wait_until(State reached, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            output_ += drain(master_, 1ms);
            if (reached()) {
                return true;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Waits until the program has put the terminal into raw mode.
    bool wait_until_raw(std::chrono::milliseconds limit = 60s) {
        return wait_until([&] { return is_raw(); }, limit);
    }

    // Waits until the program sleeps with the terminal raw and every byte
    // typed taken: it is waiting for a key.
    bool waiting_for_a_key(std::chrono::milliseconds limit = 60s) {
        return wait_until(
            [&] {
                int queued = 0;
                // Without /proc, a taken queue must do.
                const char state = process_state(pid_);
                return is_raw() && ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0 &&
                       (state == 'S' || state == '?');
            },
            limit);
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Waits for the program's end: its status, or nullopt on a timeout.
    std::optional<int> finish(std::chrono::milliseconds limit = 20s) {
        const std::optional<int> status = wait_for(pid_, limit);
        pid_ = -1;
        output_ += drain(master_, 50ms);
        return status;
    }

    // Bytes typed but not read by the program, left for the next one.
    std::string left_in_input() {
        termios peek = before_;
        peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        peek.c_cc[VMIN] = 0;
        peek.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &peek);
        std::string left = drain(slave_, 20ms);
        tcsetattr(slave_, TCSANOW, &before_);
        return left;
    }

    void expect_settings_as_before() {
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
        EXPECT_EQ(after.c_cflag, before_.c_cflag);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
    }

    // The lines as the terminal shows them: its output processing turns
    // each LF into CR LF, so CR LF arrives as CR CR LF.
    void expect_lines_shown() {
        if (windows_edition()) {
            for (const std::string_view line : prova::k_lines) {
                EXPECT_NE(output_.find(line), std::string::npos) << output_;
            }
        } else {
            EXPECT_EQ(output_, prova::testing::lines_on_terminal());
        }
    }

    Scratch scratch_;
    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
    termios before_{};
    pid_t pid_ = -1;
    std::string output_;
};

TEST_F(Terminal, WaitsForOneKeyWithoutEchoAndRestoresTheSettings) {
    start();
    ASSERT_TRUE(waiting_for_a_key());
    type("xy");
    EXPECT_EQ(finish(), 0);
    expect_lines_shown();
    EXPECT_EQ(output_.find('x'), std::string::npos) << "nothing echoed";
    if (!windows_edition()) {
        EXPECT_EQ(left_in_input(), "y") << "one key, and only one, is taken";
    }
    expect_settings_as_before();
    EXPECT_EQ(read_file(scratch_.work() / "prova.txt"), k_output);
}

TEST_F(Terminal, SpecialKeysEndTheWaitAndAreConsumedWhole) {
    struct Case {
        const char* what;
        std::string typed;  // in one write
        std::string left;
    };
    const Case cases[] = {
        {"Up", "\x1b[A", ""},
        {"F1", "\x1bOP", ""},
        {"F1, xterm with Shift", "\x1b[1;2P", ""},
        {"F1 then a key typed after it", "\x1bOPz", "z"},
        // The key after the one that ends the wait is taken whole, not split.
        {"Alt+Esc, then Up", "\x1b\x1b\x1b[A", ""},
        {"a Latin-1 byte, then Up", "\xe8\x1b[A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        start();
        ASSERT_TRUE(wait_until_raw());
        type(c.typed);
        EXPECT_EQ(finish(), 0);
        if (!windows_edition()) {
            EXPECT_EQ(left_in_input(), c.left);
        }
        expect_settings_as_before();
    }
}

// What a mode a program left on makes the terminal send (focus 1004, the
// mouse 1000 with 1005, 1015 or 1006, bracketed paste 2004) is no key and
// is consumed whole: the next key, 'z', ends the wait. A paste ends it with
// its first character, and none of it is left for the shell. Sequences that
// name a key end the wait as that key, whole.
TEST_F(Terminal, ReportsOfModesLeftOnAndKeysOfOtherTerminalsLeaveNothing) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's console reads the terminal's keys itself";
    }
    struct Case {
        const char* what;
        std::string typed;  // in one write
        std::string left;
    };
    const Case cases[] = {
        {"focus in, then a key", "\x1b[Iz", ""},
        {"focus out, then a key", "\x1b[Oz", ""},
        {"a click, normal mouse reports", "\x1b[M !!z", ""},
        {"a click at column 200, UTF-8 mouse reports", "\x1b[M \xc3\xa8!z", ""},
        {"a click, urxvt's mouse reports", "\x1b[32;1;1Mz", ""},
        {"a click, SGR mouse reports", "\x1b[<0;1;1Mz", ""},
        {"a bracketed paste, then a key", "\x1b[200~xyz\x1b[201~q", "q"},
        {"keypad 5 without Num Lock (Linux console), then a key", "\x1b[Gz", ""},
        {"terminology's Alt+F1, then a key", "\x1b[O3Pz", "z"},
        {"the Linux console's Shift+F6, then a key", "\x1b[29~z", "z"},
        {"the Linux console's keypad +, then a key", "\x1bOlz", "z"},
        {"st's Ctrl+Delete, then a key after a pause", "\x1b[M", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        start();
        ASSERT_TRUE(waiting_for_a_key());
        type(c.typed);
        if (c.typed == "\x1b[M") {
            std::this_thread::sleep_for(200ms);
            type("z");
        }
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(left_in_input(), c.typed == "\x1b[M" ? "z" : c.left);
        expect_settings_as_before();
    }
}

TEST_F(Terminal, KeysOutsideTheTableDoNotEndTheWait) {
    // Keypad 5 without Num Lock, then a key: had the first ended the wait,
    // the second would be left over.
    start();
    ASSERT_TRUE(wait_until_raw());
    type("\x1b[Ek");
    EXPECT_EQ(finish(), 0);
    if (!windows_edition()) {
        EXPECT_EQ(left_in_input(), "");
    }
}

TEST_F(Terminal, CtrlCIsAKey) {
    start();
    ASSERT_TRUE(wait_until_raw());
    type("\x03");
    EXPECT_EQ(finish(), 0);
    expect_settings_as_before();
}

TEST_F(Terminal, KeyTypedBeforeTheWaitEndsItAtOnce) {
    type("k");  // typed while the program starts and writes its file
    start();
    EXPECT_EQ(finish(), 0);
    expect_settings_as_before();
}

TEST_F(Terminal, RedirectedStandardInputStillWaitsOnTheTerminal) {
    if (windows_edition()) {
        GTEST_SKIP() << "Wine's console reads the terminal on standard input: redirecting it cuts the console off"
                        " (prova_console_test waits with standard input from a file on a console of its own)";
    }
    const fs::path input = scratch_.root() / "input";
    write_file(input, "redirected\n");
    start(input.string());
    ASSERT_TRUE(waiting_for_a_key());
    type("k");
    EXPECT_EQ(finish(), 0);
    expect_lines_shown();
}

TEST_F(Terminal, TerminationSignalRestoresTheSettings) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
    }
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        renew();
        start();
        ASSERT_TRUE(wait_until_raw());
        kill(pid_, signal_number);
        EXPECT_EQ(finish(), 128 + signal_number) << "ended by that same signal";
        expect_settings_as_before();
    }
}

// Every signal that ends a program by default gives the terminal back
// first, then ends it as the default would: the same signal, a core dump
// where the default makes one (a process that raises it itself shows what
// this system's limits make of it).
TEST_F(Terminal, EveryEndingSignalRestoresTheSettingsAndEndsAsByDefault) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
    }
    for (int signal_number : {SIGUSR1, SIGALRM, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal_number));
        const pid_t reference = fork();
        if (reference == 0) {
            if (chdir(scratch_.work().c_str()) != 0) {
                _exit(125);
            }
            signal(signal_number, SIG_DFL);
            raise(signal_number);
            _exit(0);
        }
        int expected = 0;
        ASSERT_EQ(waitpid(reference, &expected, 0), reference);
        ASSERT_TRUE(WIFSIGNALED(expected));

        renew();
        start();
        ASSERT_TRUE(waiting_for_a_key());
        kill(pid_, signal_number);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still running";
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number) << "ended by that same signal";
        if (env("PROVA_RUNNER").empty()) {
            EXPECT_EQ(WCOREDUMP(status), WCOREDUMP(expected)) << "a core as the default makes one";
        }
        expect_settings_as_before();
    }
}

// A key whose bytes come 30 ms apart, as over ssh, a serial line or a
// loaded machine, is one key: none of it reaches the shell. A try whose
// bytes this machine sent further apart than a key's may be is made again.
TEST_F(Terminal, AKeyWhoseBytesComeApartIsTakenWhole) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's console reads the terminal's keys itself";
    }
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        renew();
        start();
        ASSERT_TRUE(waiting_for_a_key());
        const auto first = std::chrono::steady_clock::now();
        type("\x1b");
        std::this_thread::sleep_for(30ms);
        type("[A");
        judged = std::chrono::steady_clock::now() - first < 45ms;
        EXPECT_EQ(finish(), 0);
        const std::string left = left_in_input();
        if (judged) {
            EXPECT_EQ(left, "");
        }
    }
    EXPECT_TRUE(judged) << "this machine never sent the bytes close enough together";
}

TEST_F(Terminal, RawModeThatDoesNotTakeIsUndoneAndTheWaitEnds) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's console sets its own mode";
    }
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0) {
        if (!env("CI").empty()) {
            FAIL() << "strace is missing";
        }
        GTEST_SKIP() << "strace is missing";
    }
    // A first run finds the switch to raw mode among the program's ioctl
    // calls; the second has strace make it report success and do nothing,
    // as tcsetattr does when a change takes only in part.
    const fs::path log = scratch_.root() / "ioctl.log";
    // LeakSanitizer cannot run under ptrace: a sanitizer build goes without it.
    const std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";
    std::vector<std::string> traced = {strace, "-f",          "-qq", "-E",        no_leak_check,
                                       "-e",   "trace=ioctl", "-o",  log.string()};
    const std::vector<std::string> program = scratch_.command({});
    traced.insert(traced.end(), program.begin(), program.end());
    start_command(traced);
    ASSERT_TRUE(wait_until_raw());
    type("k");
    ASSERT_EQ(finish(), 0);
    std::ifstream calls(log);
    int switch_call = 0;
    int count = 0;
    for (std::string line; std::getline(calls, line);) {
        if (line.find("ioctl(") != std::string::npos && ++count && switch_call == 0 &&
            line.find("TCSETS") != std::string::npos) {
            switch_call = count;
        }
    }
    ASSERT_GT(switch_call, 0) << read_file(log);

    renew();
    std::vector<std::string> tampered = {strace,
                                         "-f",
                                         "-qq",
                                         "-E",
                                         no_leak_check,
                                         "-o",
                                         "/dev/null",
                                         "-e",
                                         "trace=ioctl",
                                         "-e",
                                         "inject=ioctl:retval=0:when=" + std::to_string(switch_call)};
    tampered.insert(tampered.end(), program.begin(), program.end());
    start_command(tampered);
    EXPECT_EQ(finish(60s), 0) << "no key typed: the wait ends by itself";
    expect_lines_shown();
    expect_settings_as_before();
}

TEST_F(Terminal, KeySequencesAsTerminfoListsThemEndTheWait) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's console reads the terminal's keys itself";
    }
    if (!prova::testing::terminfo_available()) {
        if (!env("CI").empty()) {
            FAIL() << "infocmp is missing";
        }
        GTEST_SKIP() << "infocmp is missing";
    }
    const std::pair<const char*, const char*> keys[] = {
        {"xterm-256color", "kcuu1"},
        {"xterm-256color", "kf12"},
        {"xterm-256color", "kDC5"},
        {"rxvt", "kDC"},
        {"rxvt", "kf21"},
        {"rxvt-unicode-256color", "kHOM6"},
        {"linux", "kf1"},
        {"putty-256color", "kf13"},
        {"vt220", "kbs"},
    };
    for (const auto& [terminal, cap] : keys) {
        const std::string bytes = prova::testing::terminfo_strings(terminal)[cap];
        SCOPED_TRACE(::testing::Message() << terminal << " " << cap << " " << ::testing::PrintToString(bytes));
        ASSERT_FALSE(bytes.empty());
        renew();
        start();
        ASSERT_TRUE(wait_until_raw());
        type(bytes + "z");
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(left_in_input(), "z") << "the key is taken whole, and only it";
        expect_settings_as_before();
    }
}

// Standard descriptors closed at the start: what the program opens never
// stands in for one, so the lines are lost, not shown on the terminal.
TEST_F(Terminal, ClosedStandardDescriptorsStayClosed) {
    const std::vector<int> closings[] = {{0}, {1}, {2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        if (windows_edition() && closed[0] == 0) {
            continue;  // Wine's console is the terminal on standard input: without it there is none
        }
        renew();
        closed_at_start_ = closed;
        start();
        ASSERT_TRUE(waiting_for_a_key());
        type("k");
        EXPECT_EQ(finish(), 0);
        const bool output_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
        if (output_closed) {
            EXPECT_EQ(output_, "") << "the lines are lost with the output";
        } else {
            expect_lines_shown();
        }
        EXPECT_EQ(read_file(scratch_.work() / "prova.txt"), k_output);
        expect_settings_as_before();
    }
}

// Control characters that the terminal would take for itself in its usual
// mode are keys in the wait: flow control, literal next, discard.
TEST_F(Terminal, TerminalControlCharactersAreKeys) {
    for (const char* key : {"\x13", "\x11", "\x16", "\x0f", "\x1a", "\x1c"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(key)));
        renew();
        start();
        ASSERT_TRUE(wait_until_raw());
        type(std::string(key) + "z");
        EXPECT_EQ(finish(), 0);
        if (!windows_edition()) {
            EXPECT_EQ(left_in_input(), "z");
        }
        expect_settings_as_before();
    }
}

TEST_F(Terminal, ASequenceBrokenOffLeavesTheNextKeyWhole) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's console reads the terminal's keys itself";
    }
    // Ctrl+Up, and the Linux console's F1, cut off after each of their
    // bytes by the next key's ESC, in one write: the cut one is no key, the
    // next ends the wait whole, and nothing is left for the shell.
    for (const std::string whole : {"\x1b[1;5A", "\x1b[[A", "\x1bO5P"}) {
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            const std::string typed = whole.substr(0, cut) + "\x1b[Bz";
            SCOPED_TRACE(::testing::PrintToString(typed));
            renew();
            start();
            ASSERT_TRUE(wait_until_raw());
            type(typed);
            EXPECT_EQ(finish(), 0);
            EXPECT_EQ(left_in_input(), "z");
        }
    }
}

// macOS's poll() answers POLLNVAL for a terminal: keys of several bytes
// must be read whole all the same.
TEST_F(Terminal, KeysAreReadWholeWhereTerminalsCannotBePolled) {
#if defined(PROVA_DYNAMIC_PROGRAM) && defined(PROVA_POLL_AS_MACOS)
    const std::string program = PROVA_DYNAMIC_PROGRAM, shim = PROVA_POLL_AS_MACOS;
#else
    const std::string program, shim;
    GTEST_SKIP() << "needs a dynamically linked program of this system (not in a sanitizer or cross build)";
#endif
    for (const char* typed : {"\x1b[Az", "\x1bOPz", "\x1bxz", "\xc3\xa8z"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(typed)));
        renew();
        preload_ = shim;
        start_command({program});
        ASSERT_TRUE(wait_until_raw());
        type(typed);
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(left_in_input(), "z");
        expect_settings_as_before();
    }
}

// Signals ignored or blocked at the start stay so: they neither end the
// wait nor change the terminal; a key still ends it.
TEST_F(Terminal, SignalsIgnoredOrBlockedAtTheStartStaySo) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
    }
    struct Case {
        const char* what;
        int signal_number;
        bool blocked;  // else ignored
    };
    const Case cases[] = {
        {"nohup", SIGHUP, false},          {"SIGTERM ignored", SIGTERM, false}, {"SIGTERM blocked", SIGTERM, true},
        {"SIGINT ignored", SIGINT, false}, {"SIGTSTP ignored", SIGTSTP, false}, {"SIGTSTP blocked", SIGTSTP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        (c.blocked ? blocked_at_start_ : ignored_at_start_) = {c.signal_number};
        start();
        ASSERT_TRUE(waiting_for_a_key());
        kill(pid_, c.signal_number);
        ASSERT_TRUE(waiting_for_a_key()) << "still waiting, the terminal raw";
        type("k");
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(output_.find('k'), std::string::npos) << "nothing echoed";
        expect_settings_as_before();
    }
}

// SIGTERM and SIGCONT pending together, as for a job stopped and killed:
// SIGTERM's handling runs first, and SIGCONT must not make the terminal raw
// again in the middle of it.
TEST_F(Terminal, AnEndingSignalIsHandledWholeBeforeTheNextOne) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
    }
    start();
    ASSERT_TRUE(waiting_for_a_key());
    kill(pid_, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, WUNTRACED), pid_);
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    EXPECT_EQ(finish(), 128 + SIGTERM);
    expect_settings_as_before();
}

// Started as a session leader (a terminal's own command, setsid), the
// program's group is orphaned: the kernel drops the stop, and the wait goes
// on raw.
TEST_F(Terminal, AStopThatDoesNotHappenLeavesTheWaitRaw) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
    }
    start();
    ASSERT_TRUE(waiting_for_a_key());
    kill(pid_, SIGTSTP);
    // The stop's handling puts the user's mode back for a moment; give it
    // the time to, then it must be raw again.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(waiting_for_a_key());
    type("k");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(output_.find('k'), std::string::npos) << "nothing echoed";
    expect_settings_as_before();
}

// Under a real shell, started in the background (`prova &`, where the
// shell's line editor holds the terminal meanwhile) and brought to the
// foreground (`fg`): the wait is raw, a key ends it, and the commands that
// follow get the terminal's mode as they got it before.
TEST_F(Terminal, StartedInTheBackgroundUnderAShellItLeavesTheModeOfTheForeground) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX job of a POSIX shell";
    }
    const std::vector<std::vector<std::string>> shells = {{"/bin/bash", "--norc", "--noprofile", "-i"},
                                                          {"/usr/bin/zsh", "-f", "-i"}};
    std::string program;
    for (const std::string& part : scratch_.command({})) {
        program += " '" + part + "'";
    }
    const auto shown = [&](const std::string& text) {
        return wait_until([&] { return output_.find(text) != std::string::npos; }, 60s);
    };
    // The program's raw mode, not a line editor's, which keeps the signals.
    const auto program_raw = [&] {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & (ICANON | ECHO | ISIG));
    };
    for (const std::vector<std::string>& shell : shells) {
        SCOPED_TRACE(shell[0]);
        if (access(shell[0].c_str(), X_OK) != 0) {
            if (!env("CI").empty()) {
                ADD_FAILURE() << shell[0] << " is missing";
            }
            continue;
        }
        renew();
        start_command(shell);
        // Each command says when it is done by a number it works out, which
        // the echo of the typed line does not show.
        type("set -o notify; stty -a > ../before; echo done$((1 + 1))\r");
        ASSERT_TRUE(shown("done2"));
        type("(sleep 0.2; exec" + program + ") &\r");
        ASSERT_TRUE(wait_until(
            [&] {
                return output_.find("Stopped") != std::string::npos || output_.find("suspended") != std::string::npos;
            },
            60s))
            << output_;
        type("fg\r");
        ASSERT_TRUE(wait_until(program_raw, 60s)) << output_;
        type("k");
        ASSERT_TRUE(wait_until([&] { return !program_raw(); }, 60s));
        type("stty -a > ../after; echo done$((2 + 1))\r");
        ASSERT_TRUE(shown("done3")) << output_;
        type("exit\r");
        EXPECT_TRUE(finish().has_value());
        EXPECT_EQ(read_file(scratch_.root() / "after"), read_file(scratch_.root() / "before"));
        EXPECT_NE(read_file(scratch_.root() / "before").find(" icanon"), std::string::npos);
    }
}

// Two runs on one terminal, both in its foreground: the second takes the
// first's raw mode for the user's. Whichever ends first, the terminal ends
// as it was: the first run to end puts the user's mode back, or the raw one
// the other still waits in; the last one finds a mode it did not set, or
// its own, and puts back only its own.
TEST_F(Terminal, TwoRunsOnOneTerminalLeaveItAsItWasWhicheverEndsFirst) {
    if (windows_edition()) {
        GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
    }
    struct Case {
        const char* what;
        int first_ended;  // 0: the one started first, 1: the other, -1: a key ends each
    };
    const Case cases[] = {
        {"the first run killed first", 0}, {"the second run killed first", 1}, {"a key ends each", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        int reports[2];
        int go[2];
        ASSERT_EQ(pipe(reports), 0);
        ASSERT_EQ(pipe(go), 0);
        const std::vector<std::string> command = scratch_.command({});
        pid_ = fork();
        if (pid_ == 0) {
            // A session leader with the terminal; both runs in its group,
            // the terminal's foreground.
            close(reports[0]);
            close(go[1]);
            setsid();
            const int tty = open(slave_name_.c_str(), O_RDWR);
#ifdef TIOCSCTTY
            ioctl(tty, TIOCSCTTY, 0);
#endif
            if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 ||
                chdir(scratch_.work().c_str()) != 0) {
                _exit(125);
            }
            close(master_);
            close(slave_);
            pid_t runs[2];
            for (pid_t& run : runs) {
                char next = 0;
                if (read(go[0], &next, 1) != 1) {
                    _exit(124);
                }
                run = fork();
                if (run == 0) {
                    close(reports[1]);
                    close(go[0]);
                    exec(command);
                }
                (void)!write(reports[1], &run, sizeof run);
            }
            for (const pid_t run : runs) {
                int status = 0;
                waitpid(run, &status, 0);
            }
            _exit(0);
        }
        close(reports[1]);
        close(go[0]);
        pid_t runs[2] = {-1, -1};
        for (pid_t& run : runs) {
            ASSERT_EQ(write(go[1], "g", 1), 1);
            ASSERT_EQ(read(reports[0], &run, sizeof run), static_cast<ssize_t>(sizeof run));
            // Waiting for a key: its lines are out, and it sleeps in the wait.
            const std::size_t shown = &run == &runs[0] ? 1 : 2;
            ASSERT_TRUE(wait_until(
                [&] {
                    std::size_t lines = 0;
                    for (std::size_t at = output_.find("Ciao C++ !!"); at != std::string::npos;
                         at = output_.find("Ciao C++ !!", at + 1)) {
                        ++lines;
                    }
                    return lines == shown && is_raw() && process_state(run) == 'S';
                },
                60s))
                << output_;
        }
        std::this_thread::sleep_for(100ms);  // the second run into its wait, past its switch
        if (c.first_ended >= 0) {
            kill(runs[c.first_ended], SIGTERM);
            while (process_state(runs[c.first_ended]) != 'Z' && process_state(runs[c.first_ended]) != '?') {
                std::this_thread::sleep_for(5ms);
            }
            type("k\r");  // the other, raw or in the user's mode again
        } else {
            type("k");
            std::this_thread::sleep_for(200ms);
            type("k\r");
        }
        EXPECT_EQ(finish(), 0) << "both ended";
        close(reports[0]);
        close(go[1]);
        expect_settings_as_before();
    }
}

// The program as a job of a job-control shell: a leader in the terminal's
// session starts it in a process group of its own, in the foreground or in
// the background, and reports what becomes of it. The leader stays, so the
// job's group is never orphaned (the kernel drops stop signals to those).
class JobControl : public Terminal {
protected:
    void SetUp() override {
        Terminal::SetUp();
        if (windows_edition()) {
            GTEST_SKIP() << "a POSIX signal to the emulator is no Windows event";
        }
    }

    void TearDown() override {
        if (job_ > 0) {
            kill(job_, SIGKILL);
        }
        if (reports_ >= 0) {
            close(reports_);
        }
        if (commands_ >= 0) {
            close(commands_);
        }
        Terminal::TearDown();
    }

    void start_job(bool foreground) {
        int to_leader[2], from_leader[2], go[2];
        ASSERT_EQ(pipe(to_leader), 0);
        ASSERT_EQ(pipe(from_leader), 0);
        ASSERT_EQ(pipe(go), 0);
        const std::vector<std::string> command = scratch_.command({});
        pid_ = fork();
        if (pid_ == 0) {
            close(to_leader[1]);
            close(from_leader[0]);
            lead(command, foreground, to_leader[0], from_leader[1], go);
        }
        close(to_leader[0]);
        close(from_leader[1]);
        close(go[0]);
        close(go[1]);
        commands_ = to_leader[1];
        reports_ = from_leader[0];
        const auto started = report('P');
        ASSERT_TRUE(started.has_value());
        job_ = *started;
    }

    // Waits for the leader's next report of `kind` (P started, T stopped by
    // a signal, C continued, X exited with a status) and gives its number.
    std::optional<int> report(char kind, std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t end = reported_.find('\n');
            if (end != std::string::npos) {
                const std::string line = reported_.substr(0, end);
                reported_.erase(0, end + 1);
                if (line[0] == kind) {
                    return std::stoi(line.substr(1));
                }
                continue;
            }
            output_ += drain(master_, 1ms);
            pollfd entry{reports_, POLLIN, 0};
            if (poll(&entry, 1, 10) == 1) {
                char buffer[64];
                const ssize_t n = read(reports_, buffer, sizeof buffer);
                if (n <= 0) {
                    return std::nullopt;
                }
                reported_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return std::nullopt;
    }

    void tell(char command) { ASSERT_EQ(write(commands_, &command, 1), 1); }

    // The stopped job brought to the foreground (fg): it takes the
    // terminal, a key ends it, and the terminal is as before.
    void resume_in_foreground_and_end() {
        tell('f');
        ASSERT_TRUE(wait_until_raw());
        type("k");
        EXPECT_EQ(report('X'), 0);
        job_ = -1;
        expect_settings_as_before();
    }

    pid_t job_ = -1;

private:
    [[noreturn]] void lead(const std::vector<std::string>& command, bool foreground, int commands, int reports,
                           int go[2]) {
        setsid();
        const int tty = open(slave_name_.c_str(), O_RDWR);
#ifdef TIOCSCTTY
        ioctl(tty, TIOCSCTTY, 0);
#endif
        signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal on and takes it back
        close(master_);
        close(slave_);
        const pid_t job = fork();
        if (job == 0) {
            close(go[1]);
            setpgid(0, 0);
            char ready;
            if (read(go[0], &ready, 1) != 1) {  // until the leader has placed the group
                _exit(124);
            }
            signal(SIGTTOU, SIG_DFL);
            if (dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 || chdir(scratch_.work().c_str()) != 0) {
                _exit(125);
            }
            hostile_start();
            exec(command);
        }
        setpgid(job, job);
        if (foreground) {
            tcsetpgrp(tty, job);
        }
        const auto say = [&](char kind, int number) {
            const std::string line = kind + std::to_string(number) + "\n";
            (void)!write(reports, line.data(), line.size());
        };
        say('P', job);
        (void)!write(go[1], "g", 1);
        for (;;) {
            pollfd entry{commands, POLLIN, 0};
            if (poll(&entry, 1, 5) == 1) {
                char c = 0;
                if (read(commands, &c, 1) == 1 && c == 'f') {
                    tcsetpgrp(tty, job);  // to the foreground ...
                } else if (c == 'b') {
                    tcsetpgrp(tty, getpgrp());  // to the background ...
                } else if (c == 'k' || c == 'h' || c == 'i' || c == 'q') {
                    // kill %1 and its -HUP, -INT, -QUIT: ended, and continued to see it
                    kill(-job, c == 'k' ? SIGTERM : c == 'h' ? SIGHUP : c == 'i' ? SIGINT : SIGQUIT);
                }
                kill(-job, SIGCONT);  // ... and on
            }
            int status = 0;
            const pid_t changed = waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED);
            if (changed != job) {
                continue;
            }
            if (WIFSTOPPED(status)) {
                say('T', WSTOPSIG(status));
            } else if (WIFCONTINUED(status)) {
                say('C', 0);
            } else {
                say('X', WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                _exit(0);
            }
        }
    }

    int commands_ = -1;
    int reports_ = -1;
    std::string reported_;
};

TEST_F(JobControl, StopGivesTheTerminalBackAndContinuingTakesItAgain) {
    start_job(true);
    ASSERT_TRUE(wait_until_raw());
    kill(job_, SIGTSTP);
    ASSERT_EQ(report('T'), SIGTSTP);
    expect_settings_as_before();
    expect_lines_shown();
    type("k");  // typed while it is stopped: kept for the wait
    tell('c');
    EXPECT_EQ(report('X'), 0);
    job_ = -1;
    expect_settings_as_before();
    EXPECT_EQ(left_in_input(), "");
}

TEST_F(JobControl, StartedInTheBackgroundItWaitsForTheForeground) {
    start_job(false);
    ASSERT_EQ(report('T'), SIGTTOU) << "stopped as it asks for the terminal";
    expect_settings_as_before();
    resume_in_foreground_and_end();
}

// Started in the background while a shell's line editor holds the terminal
// (no line input, no echo), and brought to the foreground once the editor
// has put the user's mode back: the mode put back at the end is that one,
// the one found in the foreground, though the leader repairs nothing.
TEST_F(JobControl, StartedInTheBackgroundItPutsBackTheModeFoundInTheForeground) {
    struct Case {
        const char* what;
        std::vector<int> ignored;
        int stopped_by;
    };
    const Case cases[] = {{"stopped by SIGTTOU", {}, SIGTTOU},
                          {"SIGTTOU ignored: stopped by SIGTTIN", {SIGTTOU}, SIGTTIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        ignored_at_start_ = c.ignored;
        termios editor = before_;
        editor.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &editor), 0);
        start_job(false);
        ASSERT_EQ(report('T'), c.stopped_by);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before_), 0);  // fg: the editor gives the user's mode back
        resume_in_foreground_and_end();
    }
}

// Stopped as it asks for the terminal from the background, it still ends
// by kill %1 (and -HUP, -INT, -QUIT), the terminal untouched.
TEST_F(JobControl, AJobStoppedAtTheSwitchEndsWhenKilled) {
    const std::pair<char, int> kills[] = {{'k', SIGTERM}, {'h', SIGHUP}, {'i', SIGINT}, {'q', SIGQUIT}};
    for (const auto& [command, signal_number] : kills) {
        SCOPED_TRACE(strsignal(signal_number));
        renew();
        start_job(false);
        ASSERT_EQ(report('T'), SIGTTOU);
        tell(command);
        EXPECT_EQ(report('X'), 128 + signal_number);
        job_ = -1;
        expect_settings_as_before();
    }
}

// With SIGTTOU ignored (a shell's trap '' TTOU), the background run still
// never changes the terminal: it is stopped as a background reader is, and
// where SIGTTIN is ignored too, it ends without waiting.
TEST_F(JobControl, WithSIGTTOUIgnoredABackgroundRunLeavesTheTerminalAlone) {
    ignored_at_start_ = {SIGTTOU};
    start_job(false);
    ASSERT_EQ(report('T'), SIGTTIN) << "stopped as a background reader";
    expect_settings_as_before();
    resume_in_foreground_and_end();

    renew();
    ignored_at_start_ = {SIGTTOU, SIGTTIN};
    start_job(false);
    EXPECT_EQ(report('X'), 0) << "no wait";
    job_ = -1;
    expect_settings_as_before();
    output_ += drain(master_, 100ms);  // the report may come before the lines are read
    expect_lines_shown();
}

TEST_F(JobControl, EachContinueAfterAStopTakesTheTerminalAgain) {
    struct Case {
        const char* what;
        int stops;
        bool continue_ignored;
    };
    const Case cases[] = {{"two stops in one wait", 2, false}, {"SIGCONT ignored at the start", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        ignored_at_start_.clear();
        if (c.continue_ignored) {
            ignored_at_start_ = {SIGCONT};
        }
        start_job(true);
        for (int stop = 0; stop < c.stops; ++stop) {
            ASSERT_TRUE(waiting_for_a_key());
            kill(job_, SIGTSTP);
            ASSERT_EQ(report('T'), SIGTSTP);
            expect_settings_as_before();
            tell('c');
        }
        ASSERT_TRUE(waiting_for_a_key());
        type("k");
        EXPECT_EQ(report('X'), 0);
        job_ = -1;
        expect_settings_as_before();
    }
}

// kill %1 of a job stopped and sent to the background: SIGTERM, then
// SIGCONT. The job ends, and gives the terminal back from the background.
TEST_F(JobControl, AJobKilledInTheBackgroundEndsAndGivesTheTerminalBack) {
    start_job(true);
    ASSERT_TRUE(waiting_for_a_key());
    kill(job_, SIGTSTP);
    ASSERT_EQ(report('T'), SIGTSTP);
    tell('b');
    ASSERT_EQ(report('T'), SIGTTOU) << "in the background, it stops as it asks for the terminal";
    tell('k');
    EXPECT_EQ(report('X'), 128 + SIGTERM);
    job_ = -1;
    expect_settings_as_before();
}

// Standard output that is prova.txt itself, however the shell made it so:
// each printed line would be read again, without end. The run ends at once,
// prints nothing into the file, and the file keeps exactly its two lines.
TEST(Detached, StandardOutputThatIsTheFileItselfEndsAtOnceWithTheFileWhole) {
    struct Case {
        const char* what;
        const char* output;  // the name standard output is opened by
        int flags;
        bool hard_link, symbolic_link;  // `output` is another name of prova.txt
    };
    const Case cases[] = {
        {">> prova.txt", "prova.txt", O_WRONLY | O_CREAT | O_APPEND, false, false},
        {"> prova.txt", "prova.txt", O_WRONLY | O_CREAT | O_TRUNC, false, false},
        {"1<> prova.txt", "prova.txt", O_RDWR | O_CREAT, false, false},
        {">> a hard link to prova.txt", "other.txt", O_WRONLY | O_APPEND, true, false},
        {">> a symbolic link to prova.txt", "other.txt", O_WRONLY | O_APPEND, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const fs::path file = scratch.work() / "prova.txt";
        write_file(file, "old\r\n");
        if (c.hard_link) {
            fs::create_hard_link(file, scratch.work() / c.output);
        }
        if (c.symbolic_link) {
            fs::create_symlink("prova.txt", scratch.work() / c.output);
        }
        // A run that printed into the file would grow it without end: a
        // file-size limit keeps it small.
        const pid_t pid = start_detached(scratch, scratch.work() / c.output, c.flags, rlim_t{1} << 20);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_for(pid, 60s), 0);
        EXPECT_EQ(read_file(scratch.root() / "stderr"), "");
        EXPECT_EQ(read_file(file), k_output);
    }
}

// The signals the C library keeps for itself (glibc's 32 and 33, which
// refuse a handler): held while the terminal is raw, they end the program
// by that signal as soon as the wait is over and the terminal is back. One
// ignored at the start, as GNU make starts every child, stays ignored: the
// run goes on to its key and ends with status 0. Each start is set with
// the kernel's own call, whatever the test itself inherited.
TEST_F(Terminal, ASignalTheCLibraryKeepsEndsTheRunOnceTheTerminalIsBack) {
#if defined(__linux__) && defined(SIGRTMIN)
    if (windows_edition() || !env("PROVA_RUNNER").empty()) {
        GTEST_SKIP() << "the program's own C library, on Linux, takes these";
    }
    // Whether this system lets a child set each start at all.
    const auto settable = [](int signal_number, bool ignored) {
        const pid_t probe = fork();
        if (probe == 0) {
            _exit(prova::testing::set_start_disposition(signal_number, ignored) ? 0 : 1);
        }
        int status = 0;
        return waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    std::string unsettable;
    for (int signal_number = 32; signal_number < SIGRTMIN; ++signal_number) {
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(::testing::Message() << signal_number << (ignored ? " ignored" : " at its default"));
            if (!settable(signal_number, ignored)) {
                unsettable += ' ';
                unsettable += std::to_string(signal_number);
                unsettable += ignored ? " ignored" : " at its default";
                continue;
            }
            renew();
            dispositions_at_start_ = {{signal_number, ignored}};
            start();
            ASSERT_TRUE(waiting_for_a_key());
            kill(pid_, signal_number);
            ASSERT_TRUE(waiting_for_a_key()) << "held while the terminal is raw";
            type("k");
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (waitpid(pid_, &status, WNOHANG) != pid_) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still running";
                std::this_thread::sleep_for(5ms);
            }
            pid_ = -1;
            if (ignored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ignored at the start, it stays so";
            } else {
                ASSERT_TRUE(WIFSIGNALED(status));
                EXPECT_EQ(WTERMSIG(status), signal_number);
            }
            expect_settings_as_before();
        }
    }
    dispositions_at_start_.clear();
    if (!unsettable.empty()) {
        GTEST_SKIP() << "this system lets no child start with" << unsettable << "; the other starts were checked";
    }
#else
    GTEST_SKIP() << "Linux's C libraries keep signals of their own";
#endif
}

// Keys as real emulators send them, from the recorded corpus: each is taken
// whole, and only it. One that ends the wait leaves the next key, 'z'; one
// that does not is consumed, and 'z' ends the wait.
TEST_F(Terminal, KeysAsRecordedEmulatorsSendThemAreTakenWhole) {
    if (windows_edition()) {
        GTEST_SKIP() << "the emulator's console reads the terminal's keys itself";
    }
    struct Sample {
        const char* emulator;
        const char* typed;
        bool ends_wait;
    };
    const Sample samples[] = {
        {"st", "Insert", true},
        {"st", "shift+Home", true},
        {"konsole", "ctrl+alt+Tab", true},
        {"xterm", "Menu", true},        // as Shift+F6, which rxvt sends so
        {"xterm", "alt+Escape", true},  // a character of two bytes in UTF-8
        {"rxvt-unicode", "shift+F6", true},
        {"gnome-terminal", "ctrl+F5", true},
        {"kitty", "alt+F12", true},
        {"xterm", "ctrl+BackSpace", true},
        {"terminology", "alt+F1", true},
        {"linux", "shift+F6", true},
        {"linux-application-modes", "KP_Add", true},
        {"xterm-modifyOtherKeys2", "ctrl+a", true},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(::testing::Message() << sample.emulator << " " << sample.typed);
        const prova::testing::EmulatorKey* key = nullptr;
        for (const prova::testing::EmulatorKey& recorded : prova::testing::k_emulator_keys) {
            if (std::string(recorded.emulator) == sample.emulator && std::string(recorded.typed) == sample.typed) {
                key = &recorded;
            }
        }
        ASSERT_NE(key, nullptr) << "not recorded";
        std::string bytes;
        for (const char* hex = key->bytes; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
            bytes += static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16));
        }
        ASSERT_NE(std::string(key->bytes), "kept");
        renew();
        start();
        ASSERT_TRUE(wait_until_raw());
        type(bytes + "z");
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(left_in_input(), sample.ends_wait ? "z" : "") << ::testing::PrintToString(bytes);
        expect_settings_as_before();
    }
}

}  // namespace
