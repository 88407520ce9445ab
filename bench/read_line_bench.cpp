// read_line against the usual ways to read lines, over files of about
// 256 MiB (PROVA_BENCH_MIB) in the page cache, and the limit: read(2) in
// 4096-byte blocks with a memchr for LF and nothing else. Beside them, on
// Linux, a whole run of the tree's program (the one the x86-64 tarball
// ships, in the linux-x86_64 tree) against a static C program doing the
// same file I/O, from exec to exit.
//
//   prova_bench [benchmark flags]   runs them all and prints a table of ratios
//   prova_bench --memory SHAPE      reads one shape with read_line and prints
//                                   how much the peak resident memory grew
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(PROVA_PROGRAM) && defined(PROVA_SAME_IO)
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "line_file.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
    const char* name;
    std::size_t line_bytes;  // with its CR LF
    bool lone_crs;           // every 10th byte a CR that is not before LF
    // The target: read_line's time at most this many times the copy limit's.
    double vs_copy_limit;
};

const Shape k_shapes[] = {
    {"80-byte lines", 80, false, 1.10},
    {"8-byte lines", 8, false, 1.10},
    {"64 KiB lines", 64 * 1024, false, 1.10},
    {"lone CRs", 80, true, 1.10},
};

std::size_t file_bytes() {
    const char* mib = std::getenv("PROVA_BENCH_MIB");
    return static_cast<std::size_t>(mib ? std::atoi(mib) : 256) * 1024 * 1024;
}

fs::path file_of(const Shape& shape) {
    const char* dir = std::getenv("PROVA_BENCH_DIR");
    std::string name = shape.name;
    for (char& c : name) {
        c = c == ' ' ? '-' : c;
    }
    return fs::path(dir ? dir : "/tmp/prova-bench") / (name + ".txt");
}

void generate(const Shape& shape) {
    const fs::path path = file_of(shape);
    if (fs::exists(path) && fs::file_size(path) >= file_bytes()) {
        return;
    }
    fs::create_directories(path.parent_path());
    std::string line(shape.line_bytes - 2, 'x');
    for (std::size_t i = 0; i < line.size(); ++i) {
        line[i] = static_cast<char>('a' + i % 26);
        if (shape.lone_crs && i % 10 == 9 && i + 1 < line.size()) {
            line[i] = '\r';
        }
    }
    line += "\r\n";
    std::string chunk;
    while (chunk.size() < (1u << 20)) {
        chunk += line;
    }
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < file_bytes(); written += chunk.size()) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

std::size_t read_with_prova(const fs::path& path) {
    prova::LineFile file(prova::system_platform());
    prova::LineBuffer buffer;
    file.open_for_reading(path.c_str());
    std::size_t bytes = 0;
    while (file.read_line(buffer)) {
        bytes += buffer.size() + 1;
    }
    file.close();
    return bytes;
}

std::size_t read_with_std_getline(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::size_t bytes = 0;
    while (std::getline(in, line)) {
        bytes += line.size() + 1;
    }
    return bytes;
}

std::size_t read_with_posix_getline(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    std::size_t bytes = 0;
    ssize_t n;
    while ((n = ::getline(&line, &capacity, f)) > 0) {
        bytes += static_cast<std::size_t>(n);
    }
    std::free(line);
    std::fclose(f);
    return bytes;
}

std::size_t read_limit(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    char block[prova::LineFile::k_block_size];
    std::size_t lines = 0;
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) {
        const char* p = block;
        const char* end = block + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return lines;
}

// What read_line's contract needs and nothing more: the same blocks and
// memchr, each line without its line end copied into one reused string.
std::size_t read_copy_limit(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    char block[prova::LineFile::k_block_size];
    std::string line;
    std::size_t bytes = 0;
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) {
        const char* p = block;
        const char* const end = block + n;
        while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            const std::size_t size = static_cast<std::size_t>(lf - p);
            if (size != 0) {
                line.append(p, lf[-1] == '\r' ? size - 1 : size);
            } else if (!line.empty() && line.back() == '\r') {
                line.pop_back();  // a CR LF split by the block end
            }
            bytes += line.size() + 1;
            line.clear();
            p = lf + 1;
        }
        line.append(p, static_cast<std::size_t>(end - p));  // goes on in the next block
    }
    ::close(fd);
    return bytes;
}

#if defined(PROVA_PROGRAM) && defined(PROVA_SAME_IO)
// The target of a whole run: the program's time at most this many times
// the C program's.
constexpr double k_whole_run_target = 1.10;

// Runs `program` as a user would with no terminal, again and again: in a
// session of its own (so it does not wait for a key), in a folder of its
// own, standard input and output /dev/null, with an empty environment.
void run_whole(benchmark::State& state, const char* program) {
    const fs::path dir = fs::temp_directory_path() / ("prova-whole-run-" + std::to_string(getpid()));
    fs::create_directories(dir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    char* environment[] = {nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, program, &actions, &attributes, argv, environment) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
#endif

using Reader = std::size_t (*)(const fs::path&);

struct Method {
    const char* name;
    Reader read;
};

const Method k_methods[] = {
    {"read_line", read_with_prova},          {"limit", read_limit},
    {"copy limit", read_copy_limit},         {"getline(3)", read_with_posix_getline},
    {"std::getline", read_with_std_getline},
};

void run(benchmark::State& state, const Shape* shape, Reader read) {
    const fs::path path = file_of(*shape);
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(path));
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// Collects the median time of each benchmark for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                seconds[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
        }
    }
    std::map<std::string, double> seconds;
};

int print_table(const TableReporter& reporter) {
    std::printf("\n%-14s %11s %13s %7s  %-4s %10s %10s %10s\n", "shape", "read_line", "vs copy limit", "target", "met",
                "vs limit", "vs getline", "vs std::");
    int unmet = 0;
    for (const Shape& shape : k_shapes) {
        const auto time_of = [&](const char* method) {
            const auto it = reporter.seconds.find(std::string(shape.name) + "/" + method);
            return it == reporter.seconds.end() ? 0.0 : it->second;
        };
        const double ours = time_of("read_line");
        if (ours == 0.0) {
            continue;
        }
        const double copy = ours / time_of("copy limit");
        const bool met = copy <= shape.vs_copy_limit;
        unmet += met ? 0 : 1;
        const double mib_per_s = static_cast<double>(fs::file_size(file_of(shape))) / ours / (1024.0 * 1024.0);
        std::printf("%-14s %7.0f MiB/s %12.2fx %6.2fx  %-4s %9.2fx %9.2fx %9.2fx\n", shape.name, mib_per_s, copy,
                    shape.vs_copy_limit, met ? "yes" : "NO", ours / time_of("limit"), ours / time_of("getline(3)"),
                    ours / time_of("std::getline"));
    }
    std::printf("(ratios are read_line's time over the other's: below 1 is faster)\n");
#if defined(PROVA_PROGRAM) && defined(PROVA_SAME_IO)
    const auto program = reporter.seconds.find("whole run/prova");
    const auto same_io = reporter.seconds.find("whole run/C");
    if (program != reporter.seconds.end() && same_io != reporter.seconds.end()) {
        const double ratio = program->second / same_io->second;
        const bool met = ratio <= k_whole_run_target;
        unmet += met ? 0 : 1;
        std::printf("\n%-14s %8.0f us %8.0f us %12.2fx %6.2fx  %-4s\n", "whole run", program->second * 1e6,
                    same_io->second * 1e6, ratio, k_whole_run_target, met ? "yes" : "NO");
        std::printf("(the program's run from exec to exit, then the static C program's doing the same file I/O)\n");
    }
#endif
    return unmet;
}

int measure_memory(const char* shape_name) {
    for (const Shape& shape : k_shapes) {
        if (std::strcmp(shape.name, shape_name) != 0) {
            continue;
        }
        generate(shape);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        read_with_prova(file_of(shape));
        getrusage(RUSAGE_SELF, &after);
        const long growth_kib = after.ru_maxrss - before.ru_maxrss;
        const long longest_kib = static_cast<long>(shape.line_bytes / 1024);
        const bool met = growth_kib < 1024 + longest_kib;
        std::printf("%-14s peak resident memory grew by %ld KiB (limit %ld KiB)  %s\n", shape.name, growth_kib,
                    1024 + longest_kib, met ? "yes" : "NO");
        return met ? 0 : 1;
    }
    std::fprintf(stderr, "no shape named %s\n", shape_name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) {
        return measure_memory(argv[2]);
    }
    for (const Shape& shape : k_shapes) {
        generate(shape);
        for (const Method& method : k_methods) {
            benchmark::RegisterBenchmark((std::string(shape.name) + "/" + method.name).c_str(), run, &shape,
                                         method.read)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
        }
    }
#if defined(PROVA_PROGRAM) && defined(PROVA_SAME_IO)
    benchmark::RegisterBenchmark("whole run/prova", run_whole, PROVA_PROGRAM)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark("whole run/C", run_whole, PROVA_SAME_IO)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
#endif
    // Medians of repetitions run in random order, so that a busy moment of
    // the machine falls on every reader alike. Flags given win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int unmet = print_table(reporter);
    benchmark::Shutdown();
    return unmet == 0 ? 0 : 1;
}
