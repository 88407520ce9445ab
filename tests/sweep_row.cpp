// One row of scripts/fault-sweep.sh: starts a command (the program under
// strace) in one of the sweep's starts and checks what the README promises
// of the run. Prints one line, "pass ..." or "FAIL <reasons> ...", and
// exits 0 or 1 (2 when the row could not be set up).
//
//   prova_sweep_row START DIR SIGNAL -- COMMAND...
//   prova_sweep_row --ending-signals
//
// START: empty, older, no-output, size-limit, lock-held, append-output
// (`>> prova.txt`), same-output (`> prova.txt`), link-output (`>> link`,
// a hard link to prova.txt) (detached: a session of its
// own, no terminal) or letter, arrow, ttou-ignored (the foreground job of
// a pseudo-terminal this program owns, which types the key once the
// terminal is raw). DIR: an empty folder for the row; the program runs in
// DIR/run. SIGNAL: the signal sent at a call, or 0. A run may take as long
// as a lock held for good makes it wait (LineFile::k_lock_wait_ms) and a
// second more for a loaded machine, or PROVA_SWEEP_MAX_MS milliseconds.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "line_file.h"
#include "program_output.h"

namespace {

const std::string k_written = prova::testing::lines_written();
const std::string k_first_line = prova::testing::lines_written(1);
constexpr long k_slack_ms = 1000;
constexpr long k_hang_ms = 7000;  // past the longest run allowed: the run hangs

// How long a run may take, and what that limit is made of, for the
// verdict of a run that takes longer.
struct Limit {
    long ms;
    std::string why;
};

Limit run_limit() {
    if (const char* given = std::getenv("PROVA_SWEEP_MAX_MS"); given != nullptr && *given != '\0') {
        return {std::atol(given), "PROVA_SWEEP_MAX_MS"};
    }
    constexpr long wait_ms = prova::LineFile::k_lock_wait_ms;
    return {wait_ms + k_slack_ms, "the lock's wait, LineFile::k_lock_wait_ms (src/line_file.h), " +
                                      std::to_string(wait_ms) + " ms, and " + std::to_string(k_slack_ms) +
                                      " ms for a loaded machine"};
}

enum class Start {
    empty,
    older,
    no_output,
    size_limit,
    lock_held,
    append_output,
    same_output,
    link_output,
    letter,
    arrow,
    ttou_ignored
};

struct StartName {
    const char* name;
    Start start;
};
constexpr StartName k_starts[] = {
    {"empty", Start::empty},
    {"older", Start::older},
    {"no-output", Start::no_output},
    {"size-limit", Start::size_limit},
    {"lock-held", Start::lock_held},
    {"append-output", Start::append_output},
    {"same-output", Start::same_output},
    {"link-output", Start::link_output},
    {"letter", Start::letter},
    {"arrow", Start::arrow},
    {"ttou-ignored", Start::ttou_ignored},
};

bool on_terminal(Start start) {
    return start == Start::letter || start == Start::arrow || start == Start::ttou_ignored;
}

// 40 lines of 25 bytes: a file no run writes.
std::string older_file() {
    std::string text;
    char line[40];  // room for any int, which the compiler cannot rule out
    for (int i = 1; i <= 40; ++i) {
        std::snprintf(line, sizeof line, "an older line number %02d\r\n", i);
        text += line;
    }
    return text;
}

long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pause_ms(long ms) {
    timespec rest{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) == -1 && errno == EINTR) {
    }
}

bool read_file(const std::string& name, std::string& text) {
    text.clear();
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

bool write_file(const std::string& name, const std::string& text) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && whole;
}

bool is_prefix(const std::string& text, const std::string& of) {
    return text.size() <= of.size() && of.compare(0, text.size(), text) == 0;
}

// What the signal's default action does, asked of a child in a process
// group of its own, which the system lets stop. The C library keeps some
// signals (32 and 33) for itself and will not unblock or send them: the
// kernel's own calls do.
enum class Default { ends, stops, nothing };

void unblock_all() {
    const std::uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

Default default_of(int signal_number) {
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        signal(signal_number, SIG_DFL);
        unblock_all();
        syscall(SYS_kill, getpid(), signal_number);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return Default::stops;
    }
    return WIFSIGNALED(status) ? Default::ends : Default::nothing;
}

// The dispositions and mask a shell gives a job, whatever this process got.
void default_signals() {
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) {
            signal(s, SIG_DFL);
        }
    }
    unblock_all();
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

void redirect(const std::string& name, int flags, int to) {
    const int fd = open(name.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, to) < 0) {
        _exit(126);
    }
    close(fd);
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe(int status) {
    char text[64];
    if (WIFEXITED(status)) {
        std::snprintf(text, sizeof text, "exit %d", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        std::snprintf(text, sizeof text, "killed by %d", WTERMSIG(status));
    } else {
        std::snprintf(text, sizeof text, "status %#x", static_cast<unsigned>(status));
    }
    return text;
}

struct Run {
    int status = 0;
    bool hung = false;
    int stops = 0;
    bool mode_kept_at_stops = true;
    bool mode_kept = true;
    bool key_typed = false;
    std::string output;
    long took_ms = 0;
};

// Detached: a session of its own, no terminal, standard input empty.
Run run_detached(Start start, const std::string& dir, long deadline_ms, char** command) {
    Run run;
    const long began = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        default_signals();
        if (chdir((dir + "/run").c_str()) != 0) {
            _exit(126);
        }
        redirect("/dev/null", O_RDONLY, 0);
        if (start == Start::no_output) {
            close(1);
        } else if (start == Start::append_output || start == Start::same_output) {
            redirect("prova.txt", O_WRONLY | O_CREAT | (start == Start::append_output ? O_APPEND : O_TRUNC), 1);
        } else if (start == Start::link_output) {
            redirect("link", O_WRONLY | O_APPEND, 1);
        } else {
            redirect(dir + "/out", O_WRONLY | O_CREAT | O_TRUNC, 1);
        }
        redirect(dir + "/err", O_WRONLY | O_CREAT | O_TRUNC, 2);
        if (start == Start::size_limit) {
            // Within the second line: the write of it stops part way.
            const rlimit twenty{20, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &twenty);
        }
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (now_ms() - began > deadline_ms) {
            run.hung = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        pause_ms(1);
    }
    run.took_ms = now_ms() - began;
    run.status = status;
    const bool output_is_data =
        start == Start::append_output || start == Start::same_output || start == Start::link_output;
    if (start != Start::no_output && !output_is_data) {
        read_file(dir + "/out", run.output);
    }
    return run;
}

void drain(int master, std::string& into) {
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(master, buffer, sizeof buffer)) > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

// The foreground job of a terminal: this process leads the session and
// holds the terminal, the program is a process group of its own in the
// foreground, as a shell starts a job. The key is typed once the terminal
// is raw; a stopped job is continued, as `fg` does.
Run run_on_terminal(Start start, const std::string& dir, long deadline_ms, char** command) {
    Run run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::printf("FAIL no pseudo-terminal: %s\n", std::strerror(errno));
        std::exit(2);
    }
    const std::string name = ptsname(master);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    const int terminal = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) {
        std::printf("FAIL cannot take the pseudo-terminal: %s\n", std::strerror(errno));
        std::exit(2);
    }
    // The program's output arrives as it is written, without the
    // terminal's output processing.
    termios before{};
    tcgetattr(terminal, &before);
    before.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal, TCSANOW, &before);
    tcgetattr(terminal, &before);
    fcntl(master, F_SETFL, O_NONBLOCK);

    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        std::exit(2);
    }
    const long began = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        close(go[1]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) {
            _exit(126);
        }
        default_signals();
        if (start == Start::ttou_ignored) {
            signal(SIGTTOU, SIG_IGN);
        }
        if (chdir((dir + "/run").c_str()) != 0) {
            _exit(126);
        }
        dup2(terminal, 0);
        dup2(terminal, 1);
        redirect(dir + "/err", O_WRONLY | O_CREAT | O_TRUNC, 2);
        execvp(command[0], command);
        _exit(127);
    }
    setpgid(child, child);
    tcsetpgrp(terminal, child);
    close(go[0]);
    if (write(go[1], "g", 1) != 1) {
        std::exit(2);
    }
    close(go[1]);

    const std::string key = start == Start::arrow ? "\x1b[A" : "a";
    int status = 0;
    for (;;) {
        drain(master, run.output);
        termios now{};
        if (!run.key_typed && tcgetattr(terminal, &now) == 0 && (now.c_lflag & ICANON) == 0) {
            run.key_typed = write(master, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        }
        const pid_t got = waitpid(child, &status, WNOHANG | WUNTRACED);
        if (got == child && WIFSTOPPED(status)) {
            ++run.stops;
            termios stopped{};
            if (tcgetattr(terminal, &stopped) != 0 || !same_mode(stopped, before)) {
                run.mode_kept_at_stops = false;
            }
            kill(child, SIGCONT);
            continue;
        }
        if (got == child) {
            break;
        }
        if (now_ms() - began > deadline_ms) {
            run.hung = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        pause_ms(1);
    }
    run.took_ms = now_ms() - began;
    run.status = status;
    drain(master, run.output);
    // The terminal echoes a key it takes in after the program has left the
    // raw mode without reading it (a signal ended the program, a read
    // failed): that is the terminal's, not the program's output.
    if (run.key_typed) {
        for (const std::string& echo : {key, std::string(key == "a" ? "a" : "^[[A")}) {
            if (run.output.size() >= echo.size() &&
                run.output.compare(run.output.size() - echo.size(), echo.size(), echo) == 0) {
                run.output.resize(run.output.size() - echo.size());
                break;
            }
        }
    }
    termios after{};
    run.mode_kept = tcgetattr(terminal, &after) == 0 && same_mode(after, before);
    return run;
}

// Another program's lock on the whole file, held for the whole run.
void hold_lock(const std::string& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) {
        std::printf("FAIL cannot lock %s: %s\n", file.c_str(), std::strerror(errno));
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--ending-signals") == 0) {
        // The signals a program must see to put the terminal back: every
        // catchable one whose default action ends or stops it.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP && default_of(s) != Default::nothing) {
                std::printf("%d\n", s);
            }
        }
        return 0;
    }
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: %s START DIR SIGNAL -- COMMAND...\n", argv[0]);
        return 2;
    }
    const char* start_name = argv[1];
    const std::string dir = argv[2];
    const int signal_number = std::atoi(argv[3]);
    const Limit limit = run_limit();
    char** command = argv + 5;
    const StartName* found = nullptr;
    for (const StartName& s : k_starts) {
        if (std::strcmp(s.name, start_name) == 0) {
            found = &s;
        }
    }
    if (found == nullptr) {
        std::fprintf(stderr, "%s: no start %s\n", argv[0], start_name);
        return 2;
    }
    const Start start = found->start;

    // A process group leader cannot lead a session: a child of it can.
    if (on_terminal(start) && getpgrp() == getpid()) {
        const pid_t child = fork();
        if (child != 0) {
            int status = 0;
            waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        }
    }
    if (on_terminal(start) && setsid() < 0) {
        std::printf("FAIL cannot lead a session: %s\n", std::strerror(errno));
        return 2;
    }

    const std::string data = dir + "/run/prova.txt";
    const std::string older = older_file();
    if (mkdir((dir + "/run").c_str(), 0755) != 0 && errno != EEXIST) {
        std::printf("FAIL cannot make %s/run\n", dir.c_str());
        return 2;
    }
    const bool had_older = start == Start::older || start == Start::lock_held;
    if (had_older && !write_file(data, older)) {
        std::printf("FAIL cannot write %s\n", data.c_str());
        return 2;
    }
    if (start == Start::lock_held) {
        hold_lock(data);
    }
    if (start == Start::link_output &&
        (!write_file(data, "") || link(data.c_str(), (dir + "/run/link").c_str()) != 0)) {
        std::printf("FAIL cannot link %s\n", data.c_str());
        return 2;
    }

    Default expected = Default::nothing;
    if (signal_number != 0) {
        expected = default_of(signal_number);
        if (start == Start::ttou_ignored && signal_number == SIGTTOU) {
            expected = Default::nothing;  // ignored at the start stays so
        }
        if (!on_terminal(start) && expected == Default::stops) {
            expected = Default::nothing;  // a session leader is not stopped
        }
    }

    const long deadline_ms = limit.ms + k_hang_ms;
    const Run run = on_terminal(start) ? run_on_terminal(start, dir, deadline_ms, command)
                                       : run_detached(start, dir, deadline_ms, command);

    std::string file;
    const bool file_there = read_file(data, file);
    std::string err;
    read_file(dir + "/err", err);

    std::string failures;
    const auto fail = [&](const std::string& what) { failures += (failures.empty() ? "" : "; ") + what; };
    if (run.hung) {
        fail("still running after " + std::to_string(deadline_ms) + " ms");
    } else if (run.took_ms > limit.ms) {
        fail("took " + std::to_string(run.took_ms) + " ms, past its " + std::to_string(limit.ms) + " ms (" + limit.why +
             ")");
    }
    // The program holds SIGPIPE and SIGXFSZ for the whole run, so that a
    // closed pipe or a file-size limit fails a write instead of ending it.
    const bool may_be_held = signal_number == SIGPIPE || signal_number == SIGXFSZ;
    const bool exited_0 = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    if (expected == Default::ends && !(may_be_held && exited_0)) {
        if (!WIFSIGNALED(run.status) || WTERMSIG(run.status) != signal_number) {
            fail("not ended by its signal");
        }
    } else if (!exited_0) {
        fail("not exit 0");
    }
    if (expected == Default::stops && run.stops == 0) {
        fail("not stopped");
    }
    if (expected != Default::stops && run.stops != 0) {
        fail("stopped");
    }
    if (!run.mode_kept_at_stops) {
        fail("terminal not restored while stopped");
    }
    if (!run.mode_kept) {
        fail("terminal not restored");
    }
    if (!err.empty()) {
        fail("standard error: " + err.substr(0, 80));
    }
    if (!is_prefix(run.output, k_written)) {
        fail("output not a prefix of the lines");
    }
    bool whole_lines = file == k_written || file == k_first_line || file.empty();
    // Standard output is the file itself: the lines read may follow the
    // lines written, once, whole.
    if (start == Start::append_output || start == Start::same_output || start == Start::link_output) {
        whole_lines = whole_lines || file == k_written + k_written || file == k_written + k_first_line;
    }
    // Where the lock is never had, the older file stays as it was.
    const bool documented = start == Start::lock_held ? file == older
                                                      : (file_there && whole_lines) || (had_older && file == older) ||
                                                            (!had_older && !file_there);
    if (!documented) {
        fail("prova.txt is " + std::to_string(file.size()) + " bytes, not a documented result");
    }
    if (!run.output.empty() && file != k_written) {
        fail("printed although prova.txt is not the lines");
    }

    std::string output_bytes = std::to_string(run.output.size());
    std::printf("%s %s, %d stop(s), out %s B, file %s, %ld ms%s\n", failures.empty() ? "pass" : "FAIL",
                describe(run.status).c_str(), run.stops, output_bytes.c_str(),
                !file_there     ? "absent"
                : file == older ? "older"
                                : (std::to_string(file.size()) + " B").c_str(),
                run.took_ms, failures.empty() ? "" : (": " + failures).c_str());
    return failures.empty() ? 0 : 1;
}
