// LineFile on the real file system of the platform the tests run on.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#endif

#include "line_file.h"
#include "platform.h"

namespace prova::system_files_tests {
namespace {

namespace fs = std::filesystem;

class SystemFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("prova-test-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::string content(const char* name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void put(const char* name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    fs::path dir_;
    Platform& system_ = system_platform();
};

TEST_F(SystemFiles, WritesExactlyTheBytesOverOldContent) {
    put("prova.txt", std::string(1000, 'x'));
    LineFile file(system_);
    file.open_for_writing(path("prova.txt").c_str());
    file.write_text("Ciao mondo !!");
    file.end_line();
    file.write_text("Ciao C++ !!");
    file.end_line();
    file.close();
    EXPECT_TRUE(file.good());
    EXPECT_EQ(content("prova.txt"), "Ciao mondo !!\r\nCiao C++ !!\r\n");
}

TEST_F(SystemFiles, CutHappensAtTheOpen) {
    put("prova.txt", "old content\r\n");
    LineFile file(system_);
    file.open_for_writing(path("prova.txt").c_str());
    EXPECT_EQ(content("prova.txt"), "");
}

TEST_F(SystemFiles, CrAtTheBlockEndIsDecidedByTheNextBlock) {
    const std::string first(LineFile::k_block_size - 1, 'a');
    struct Case {
        std::string rest;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"\nb\r\n", {first, "b"}},
        {"b\r\n", {first + "\rb"}},
        {"", {first + "\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rest));
        put("f", first + "\r" + c.rest);
        LineFile file(system_);
        file.open_for_reading(path("f").c_str());
        LineBuffer buffer;
        std::vector<std::string> lines;
        while (file.read_line(buffer)) {
            lines.push_back(buffer);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(SystemFiles, DirectoryAndMissingFileFailToOpen) {
    fs::create_directory(dir_ / "prova.txt");
    LineFile writing(system_);
    writing.open_for_writing(path("prova.txt").c_str());
    EXPECT_TRUE(writing.failed());

    LineFile reading(system_);
    reading.open_for_reading(path("prova.txt").c_str());
    EXPECT_TRUE(reading.failed()) << "a directory is not a file to read";

    LineFile missing(system_);
    missing.open_for_reading(path("missing").c_str());
    EXPECT_TRUE(missing.failed());
    EXPECT_FALSE(fs::exists(dir_ / "missing")) << "reading creates nothing";
}

#ifndef _WIN32
// The opens never wait for a peer, but what they give blocks as usual:
// no O_NONBLOCK left, nor any status flag the program did not ask for.
TEST_F(SystemFiles, OpenedFilesBlockAsUsual) {
    put("prova.txt", "x");
    const FileHandle files[] = {system_.open_for_writing(path("prova.txt").c_str()),
                                system_.open_for_reading(path("prova.txt").c_str())};
    for (const FileHandle file : files) {
        ASSERT_NE(file, k_no_file);
        const int flags = fcntl(static_cast<int>(file), F_GETFL);
        EXPECT_EQ(flags & (O_NONBLOCK | O_APPEND | O_SYNC), 0) << flags;
        EXPECT_NE(fcntl(static_cast<int>(file), F_GETFD) & FD_CLOEXEC, 0);
        system_.close(file);
    }
}
#endif

// The system grants each open its lock: exclusive on a file open for
// writing, shared on one open for reading, to two readers at once. (POSIX
// refuses a lock the access does not allow, which would leave the file
// unlocked without a word.)
TEST_F(SystemFiles, TheSystemGrantsEachOpenItsLock) {
    put("prova.txt", "x");
    const FileHandle writing = system_.open_for_writing(path("prova.txt").c_str());
    ASSERT_NE(writing, k_no_file);
    EXPECT_EQ(system_.lock(writing, true), LockOutcome::locked);
    EXPECT_TRUE(system_.close(writing));
    const FileHandle reading = system_.open_for_reading(path("prova.txt").c_str());
    const FileHandle second = system_.open_for_reading(path("prova.txt").c_str());
    ASSERT_NE(reading, k_no_file);
    ASSERT_NE(second, k_no_file);
    EXPECT_EQ(system_.lock(reading, false), LockOutcome::locked);
    EXPECT_EQ(system_.lock(second, false), LockOutcome::locked);
    system_.close(second);
    system_.close(reading);
}

#ifndef _WIN32
// The pause between two tries at a lock lasts its whole time, though
// signals keep coming: the deadline of the wait counts on it. Only a lower
// bound is checked, which no load on the machine can break.
TEST_F(SystemFiles, APauseLastsItsWholeTimeThoughSignalsCome) {
    struct sigaction tick {};
    tick.sa_handler = [](int) {};
    sigemptyset(&tick.sa_mask);  // no SA_RESTART: each one ends the sleep early
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &tick, &before), 0);
    const itimerval every_2ms{{0, 2000}, {0, 2000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_2ms, nullptr), 0);
    const std::int64_t started = system_.clock_ms();
    system_.pause(40);
    const std::int64_t ended = system_.clock_ms();
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    ASSERT_GE(started, 0);
    EXPECT_GE(ended - started, 40);
}
#endif

// A line is in the file once it is ended; readers share the file.
TEST_F(SystemFiles, ALineIsInTheFileOnceEndedAndReadersShareIt) {
    LineFile writer(system_);
    writer.open_for_writing(path("prova.txt").c_str());
    writer.write_text("one");
    writer.end_line();
    EXPECT_EQ(fs::file_size(dir_ / "prova.txt"), 5u);
    writer.close();

    LineFile reader(system_);
    reader.open_for_reading(path("prova.txt").c_str());
    LineFile second_reader(system_);
    second_reader.open_for_reading(path("prova.txt").c_str());
    LineBuffer buffer;
    ASSERT_TRUE(second_reader.read_line(buffer));
    EXPECT_EQ(buffer, "one");
    ASSERT_TRUE(reader.read_line(buffer));
    EXPECT_EQ(buffer, "one");
    second_reader.close();
    reader.close();
    EXPECT_TRUE(writer.good());
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(second_reader.good());
}

}  // namespace
}  // namespace prova::system_files_tests
