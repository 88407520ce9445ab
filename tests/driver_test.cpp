#include "driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_platform.h"
#include "line_file.h"
#include "program_output.h"

namespace prova::driver_tests {
namespace {

using testing::char_key;
using testing::FakePlatform;

const std::string k_first = testing::lines_written(1);
const std::string k_both = testing::lines_written();

TEST(Driver, NormalRunWritesReadsPrintsAndWaits) {
    FakePlatform fake;
    fake.files["prova.txt"] = std::string(1000, 'o');
    fake.keys = {char_key('k')};
    EXPECT_EQ(run_program(fake), 0);
    EXPECT_EQ(fake.files["prova.txt"], k_both);
    EXPECT_EQ(fake.output, k_both);
    EXPECT_EQ(fake.output_writes, (std::vector<std::size_t>{k_lines[0].size() + 2, k_lines[1].size() + 2}))
        << "flushed at every line end";
    EXPECT_EQ(fake.next_key, 1u);
    EXPECT_EQ(fake.console_mode, 0x1F7);
    EXPECT_EQ(fake.handles_open_at_wait, 0) << "the file is closed before the wait";
    EXPECT_EQ(fake.open_handles(), 0);
    // The key wait comes after everything is printed.
    const auto last_output = std::find(fake.log.rbegin(), fake.log.rend(), "write_output");
    const auto wait = std::find(fake.log.begin(), fake.log.end(), "save_console_mode");
    EXPECT_LT(fake.log.rend() - last_output - 1, wait - fake.log.begin());
}

TEST(Driver, FailedWritePhasePrintsNothingButStillWaits) {
    struct Case {
        const char* what;
        void (*set_up)(FakePlatform&);
        std::string file_after;
    };
    const Case cases[] = {
        {"prova.txt is a directory", [](FakePlatform& f) { f.directories.insert("prova.txt"); }, ""},
        {"prova.txt is read-only", [](FakePlatform& f) { f.read_only.insert("prova.txt"); }, "old\r\n"},
        // Another program reading or writing it holds a lock the open cannot get.
        {"prova.txt is being read elsewhere",
         [](FakePlatform& f) { f.locked_elsewhere["prova.txt"] = FakePlatform::Lock::shared; }, "old\r\n"},
        {"prova.txt is being written elsewhere",
         [](FakePlatform& f) { f.locked_elsewhere["prova.txt"] = FakePlatform::Lock::exclusive; }, "old\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.files["prova.txt"] = "old\r\n";  // readable, but not to be printed
        if (c.file_after.empty()) {
            fake.files.erase("prova.txt");
        }
        c.set_up(fake);
        fake.keys = {char_key('k')};
        EXPECT_EQ(run_program(fake), 0);
        EXPECT_EQ(fake.output, "");
        EXPECT_EQ(fake.files["prova.txt"], c.file_after);
        EXPECT_TRUE(fake.waited);
    }
}

// Standard output that is prova.txt itself (`>> prova.txt`, a link to it)
// would have every line it prints read again, without end: nothing is
// printed, and the file keeps its two lines.
TEST(Driver, StandardOutputThatIsTheFileGetsNoLines) {
    FakePlatform fake;
    fake.output_file = "prova.txt";
    fake.keys = {char_key('k')};
    EXPECT_EQ(run_program(fake), 0);
    EXPECT_EQ(fake.files["prova.txt"], k_both);
    EXPECT_EQ(fake.output, "");
    EXPECT_TRUE(fake.waited);
    EXPECT_EQ(fake.open_handles(), 0);

    FakePlatform elsewhere;
    elsewhere.output_file = "other.txt";
    elsewhere.keys = {char_key('k')};
    run_program(elsewhere);
    EXPECT_EQ(elsewhere.files["other.txt"], k_both) << "another file gets the lines";
}

// A file another program holds for good is waited for once: the read of a
// stream whose write already gave up reads nothing, so it does not wait.
TEST(Driver, AFileHeldForGoodIsWaitedForOnce) {
    struct Case {
        const char* what;
        void (*hold)(FakePlatform&);
    };
    const Case cases[] = {
        {"read elsewhere", [](FakePlatform& f) { f.locked_elsewhere["prova.txt"] = FakePlatform::Lock::shared; }},
        {"written elsewhere", [](FakePlatform& f) { f.locked_elsewhere["prova.txt"] = FakePlatform::Lock::exclusive; }},
        {"open elsewhere without sharing", [](FakePlatform& f) { f.open_elsewhere.insert("prova.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.files["prova.txt"] = "old\r\n";
        c.hold(fake);
        fake.keys = {char_key('k')};
        EXPECT_EQ(run_program(fake), 0);
        EXPECT_EQ(fake.output, "");
        EXPECT_EQ(fake.files["prova.txt"], "old\r\n");
        EXPECT_GE(fake.paused_ms, LineFile::k_lock_wait_ms);
        EXPECT_LT(fake.paused_ms, LineFile::k_lock_wait_ms + LineFile::k_lock_pause_ms);
        EXPECT_TRUE(fake.waited);
    }
}

TEST(Driver, NoConsoleMeansNoWait) {
    FakePlatform fake;
    fake.has_console = false;
    EXPECT_EQ(run_program(fake), 0);
    EXPECT_EQ(fake.output, k_both);
    EXPECT_FALSE(fake.waited);
}

TEST(StandardOutputTest, BuffersForFilesAndPipesButNotForConsoles) {
    const std::string line(1000, 'l');
    FakePlatform pipe;
    StandardOutput to_pipe(pipe);
    to_pipe.print_line(line);
    EXPECT_EQ(pipe.output, line + "\r\n");
    EXPECT_EQ(pipe.output_writes, (std::vector<std::size_t>{512, 490}));

    FakePlatform console;
    console.console_output = true;
    StandardOutput to_console(console);
    to_console.print_line(line);
    to_console.print_line("");
    EXPECT_EQ(console.output, line + "\r\n\r\n");
    EXPECT_EQ(console.output_writes, (std::vector<std::size_t>{1000, 2, 2}));
}

TEST(StandardOutputTest, FailureIsStickyAndSilent) {
    FakePlatform fake;
    fake.max_write = 4;  // short writes are offered again
    StandardOutput output(fake);
    output.print_line("abc\ndef");
    EXPECT_EQ(fake.output, "abc\r\ndef\r\n");
    EXPECT_FALSE(output.failed());

    fake.max_write = 0;  // a write that takes nothing fails
    output.print_line("lost");
    fake.max_write = static_cast<std::size_t>(-1);
    output.print_line("lost too");
    EXPECT_TRUE(output.failed());
    EXPECT_EQ(fake.output, "abc\r\ndef\r\n");
}

// Fails every platform call of a normal run in turn, and checks that the run
// still ends well and leaves exactly what that failure allows.
TEST(DriverFaults, EveryCallFailingInTurn) {
    FakePlatform probe;
    probe.keys = {char_key('k')};
    run_program(probe);
    const std::vector<std::string>& calls = probe.log;

    for (std::size_t k = 1; k <= calls.size(); ++k) {
        const std::string& name = calls[k - 1];
        const auto occurrence = std::count(calls.begin(), calls.begin() + static_cast<long>(k), name);
        SCOPED_TRACE(::testing::Message() << "call " << k << ": " << name << " #" << occurrence);

        std::string file = k_both;
        std::string output = k_both;
        const bool write_phase =
            name == "open_for_writing" || name == "cut" || name == "write" || (name == "close" && occurrence == 1);
        if (write_phase || name == "open_for_reading" || (name == "read" && occurrence == 1)) {
            output = "";
        }
        if (name == "open_for_writing" || name == "cut" || (name == "write" && occurrence == 1)) {
            file = "";
        } else if (name == "write") {
            file = k_first;  // the line already ended is in the file
        }
        if (name == "write_output") {
            output = occurrence == 1 ? "" : k_first;
        }

        for (bool from_then_on : {false, true}) {
            SCOPED_TRACE(from_then_on ? "and every later call of it" : "once");
            FakePlatform fake;
            fake.keys = {char_key('k')};
            fake.fail(name, static_cast<int>(occurrence), from_then_on);
            EXPECT_EQ(run_program(fake), 0);
            EXPECT_EQ(fake.open_handles(), 0);
            EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "save_console_mode"), fake.log.end())
                << "the key wait is reached";
            if (!from_then_on) {
                EXPECT_EQ(fake.files["prova.txt"], file);
                EXPECT_EQ(fake.output, output);
                if (name != "restore_console_mode") {
                    EXPECT_EQ(fake.console_mode, 0x1F7) << "the mode is put back";
                }
            }
        }
    }
}

TEST(DriverFaults, EveryWriteTakingOneByteLess) {
    FakePlatform probe;
    probe.keys = {char_key('k')};
    run_program(probe);
    for (const char* operation : {"write", "write_output"}) {
        for (int k = 1; k <= probe.count(operation); ++k) {
            SCOPED_TRACE(::testing::Message() << operation << " #" << k);
            FakePlatform fake;
            fake.keys = {char_key('k')};
            fake.shorten(operation, k);
            EXPECT_EQ(run_program(fake), 0);
            EXPECT_EQ(fake.files["prova.txt"], k_both);
            EXPECT_EQ(fake.output, k_both);
        }
    }
}

// Standard output that takes part of a line and then fails: what it took
// stays, and nothing after the failure is offered, so the output is never a
// line with a gap in it.
TEST(DriverFaults, OutputCutShortThenFailingPrintsNothingMore) {
    FakePlatform probe;
    probe.keys = {char_key('k')};
    run_program(probe);
    for (int k = 1; k <= probe.count("write_output"); ++k) {
        SCOPED_TRACE(::testing::Message() << "write_output #" << k);
        FakePlatform fake;
        fake.keys = {char_key('k')};
        fake.shorten("write_output", k);
        fake.fail("write_output", k + 1);
        EXPECT_EQ(run_program(fake), 0);
        EXPECT_EQ(fake.files["prova.txt"], k_both);
        EXPECT_TRUE(std::string_view(k_both).starts_with(fake.output)) << fake.output;
        EXPECT_LT(fake.output.size(), std::string_view(k_both).size());
    }
}

}  // namespace
}  // namespace prova::driver_tests
