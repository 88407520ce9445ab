#include "line_file.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "text_stream.h"

namespace prova::line_file_tests {
namespace {

using testing::FakePlatform;

struct Flags {
    bool bad, end_of_data, failed;
    bool operator==(const Flags&) const = default;
};

Flags flags_of(const LineFile& f) {
    return {f.bad(), f.end_of_data(), f.failed()};
}

std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{bad " << f.bad << ", end_of_data " << f.end_of_data << ", failed " << f.failed << "}";
}

// Reads every line the way the program does.
std::vector<std::string> read_all(LineFile& file) {
    std::vector<std::string> lines;
    LineBuffer buffer;
    while (file.read_line(buffer)) {
        lines.push_back(buffer);
    }
    return lines;
}

std::vector<std::string> read_file(const std::string& content, std::vector<std::size_t> read_sizes = {}) {
    FakePlatform fake;
    fake.files["f"] = content;
    fake.read_sizes = std::move(read_sizes);
    LineFile file(fake);
    file.open_for_reading("f");
    return read_all(file);
}

TEST(LineFileWrite, WritesLinesWithCrLfAndNothingElse) {
    FakePlatform fake;
    fake.files["prova.txt"] = std::string(1000, 'z');
    LineFile file(fake);
    file.open_for_writing("prova.txt");
    EXPECT_EQ(fake.files["prova.txt"], "") << "old content is cut at the open";
    file.write_text("Ciao mondo !!");
    file.end_line();
    EXPECT_EQ(fake.files["prova.txt"], "Ciao mondo !!\r\n") << "a line never waits after its line end";
    file.write_text("Ciao C++ !!");
    file.end_line();
    file.close();
    EXPECT_EQ(fake.files["prova.txt"], "Ciao mondo !!\r\nCiao C++ !!\r\n");
    EXPECT_TRUE(file.good());
    EXPECT_EQ(fake.open_handles(), 0);
}

TEST(LineFileWrite, TranslatesOnlyLf) {
    FakePlatform fake;
    LineFile file(fake);
    file.open_for_writing("f");
    file.write_text("x\r");
    file.end_line();
    file.write_text(std::string("a\nb\0\xff", 5));
    file.end_line();
    file.write_text("c\r\nd");
    file.end_line();
    file.close();
    EXPECT_EQ(fake.files["f"], std::string("x\r\r\na\r\nb\0\xff\r\nc\r\r\nd\r\n", 19));
}

TEST(LineFileWrite, OffersShortWritesAgainAndFailsOnZero) {
    FakePlatform fake;
    fake.max_write = 3;
    LineFile file(fake);
    file.open_for_writing("f");
    file.write_text("Ciao mondo !!");
    file.end_line();
    EXPECT_EQ(fake.files["f"], "Ciao mondo !!\r\n");
    EXPECT_TRUE(file.good());

    fake.max_write = 0;  // the system takes nothing
    file.write_text("more");
    file.end_line();
    EXPECT_EQ(flags_of(file), (Flags{true, false, false}));
    EXPECT_EQ(fake.files["f"], "Ciao mondo !!\r\n");
}

// A write the system says took more than it was offered is a failure:
// nothing of it counts as written, and the file is not cut for it.
TEST(LineFileWrite, AWriteThatClaimsMoreThanOfferedFails) {
    EXPECT_EQ(write_all("abc", [](const char*, std::size_t size) { return static_cast<std::ptrdiff_t>(size + 1); }),
              0u);
    struct Boasting : FakePlatform {
        std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept override {
            const std::ptrdiff_t taken = FakePlatform::write(file, data, size);
            return taken < 0 ? taken : taken + 1;
        }
    };
    Boasting fake;
    LineFile file(fake);
    file.open_for_writing("f");
    file.write_text("one");
    file.end_line();
    EXPECT_EQ(flags_of(file), (Flags{true, false, false}));
    EXPECT_EQ(fake.count("cut"), 1) << "only the open's";
}

TEST(LineFileWrite, LongTextGoesOutBeforeItsLineEnd) {
    FakePlatform fake;
    LineFile file(fake);
    file.open_for_writing("f");
    file.write_text(std::string(10000, 'a'));
    EXPECT_GE(fake.files["f"].size(), LineFile::k_block_size);
    file.end_line();
    EXPECT_EQ(fake.files["f"], std::string(10000, 'a') + "\r\n");
}

// A write that stops short (a file-size limit, a full disk) at any byte of
// the two lines leaves the file with the lines that were whole, whichever
// way the system takes the bytes: one at a time, a few, all it is offered.
TEST(LineFileWrite, AWriteCutShortLeavesWholeLinesOnly) {
    const std::string first = "Ciao mondo !!\r\n";
    const std::string both = first + "Ciao C++ !!\r\n";
    const auto whole_lines_within = [&](std::size_t size) {
        return size < first.size() ? std::string() : size < both.size() ? first : both;
    };
    const auto write_both = [](LineFile& file) {
        file.open_for_writing("f");
        file.write_text("Ciao mondo !!");
        file.end_line();
        file.write_text("Ciao C++ !!");
        file.end_line();
        file.close();
    };
    for (const std::size_t max_write : {std::size_t{1}, std::size_t{3}, static_cast<std::size_t>(-1)}) {
        for (std::size_t at = 0; at <= both.size(); ++at) {
            SCOPED_TRACE(::testing::Message() << "writes of at most " << max_write << ", stopped at byte " << at);
            {
                SCOPED_TRACE("no room past it");
                FakePlatform fake;
                fake.max_write = max_write;
                fake.file_size_limit = at;
                LineFile file(fake);
                write_both(file);
                EXPECT_EQ(fake.files["f"], whole_lines_within(at));
                EXPECT_EQ(file.bad(), at < both.size());
            }
            if (max_write == 1 && at < both.size()) {
                SCOPED_TRACE("the write of that byte fails");
                FakePlatform fake;
                fake.max_write = 1;
                fake.fail("write", static_cast<int>(at) + 1);
                LineFile file(fake);
                write_both(file);
                EXPECT_EQ(fake.files["f"], whole_lines_within(at));
                EXPECT_TRUE(file.bad());
            }
        }
    }
}

TEST(LineFileWrite, ALongTextCutShortGoesWithItsLine) {
    struct Case {
        const char* what;
        std::size_t limit;
        bool cut_fails;
        std::string kept;
    };
    const std::string text(5000, 'a');
    const Case cases[] = {
        {"the text went out before its line end, the line end finds no room", text.size(), false, "one\r\n"},
        {"the text finds no room", 100, false, "one\r\n"},
        {"and the cut fails: the bytes written stay", 100, true, "one\r\n" + text.substr(0, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.file_size_limit = c.limit + 5;
        if (c.cut_fails) {
            fake.fail("cut", 2);  // the 1st is the open's
        }
        LineFile file(fake);
        file.open_for_writing("f");
        file.write_text("one");
        file.end_line();
        file.write_text(text);
        file.end_line();
        file.close();
        EXPECT_EQ(fake.files["f"], c.kept);
        EXPECT_TRUE(file.bad());
    }
}

// Each failure adds its own flag, and no later operation takes it away.
TEST(LineFileFailures, EachFailureAddsItsFlag) {
    struct Case {
        const char* what;
        const char* failing_call;  // the first call of this operation fails
        Flags after;
        const char* content;  // of "f" afterwards
    };
    const Case cases[] = {
        {"open fails", "open_for_writing", {true, false, true}, "old"},
        {"cut fails", "cut", {true, false, true}, "old"},
        {"write at a line end fails", "write", {true, false, false}, ""},
        {"close fails", "close", {false, false, true}, "one\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.files["f"] = "old";
        fake.fail(c.failing_call, 1);
        LineFile file(fake);
        file.open_for_writing("f");
        file.write_text("one");
        file.end_line();
        file.close();
        EXPECT_EQ(flags_of(file), c.after);
        EXPECT_EQ(fake.files["f"], c.content);
        EXPECT_EQ(fake.open_handles(), 0) << "no handle is left open";

        // Sticky: a successful open for reading does not make it good again.
        file.open_for_reading("f");
        LineBuffer buffer = "untouched";
        EXPECT_FALSE(file.read_line(buffer));
        EXPECT_EQ(buffer, "untouched");
        EXPECT_TRUE(file.failed());
    }
}

TEST(LineFileFailures, StreamThatIsNotGoodWritesNothing) {
    FakePlatform fake;
    fake.directories.insert("prova.txt");
    fake.files["prova.txt"] = "older";
    LineFile file(fake);
    file.open_for_writing("prova.txt");
    EXPECT_EQ(flags_of(file), (Flags{false, false, true}));
    file.write_text("Ciao mondo !!");
    EXPECT_EQ(flags_of(file), (Flags{false, false, true})) << "write_text adds nothing";
    file.end_line();
    EXPECT_EQ(flags_of(file), (Flags{true, false, true})) << "end_line adds bad";
    file.close();
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(fake.count("write"), 0);
}

TEST(LineFileFailures, WriteFailureWhileTakingTextAddsFailed) {
    FakePlatform fake;
    fake.fail("write", 1);  // the write of a text too long to wait for its line end
    LineFile file(fake);
    file.open_for_writing("f");
    file.write_text(std::string(5000, 'a'));
    EXPECT_EQ(flags_of(file), (Flags{false, false, true}));
    file.end_line();
    EXPECT_EQ(flags_of(file), (Flags{true, false, true}));
    EXPECT_EQ(fake.files["f"], "");
}

TEST(LineFileFailures, SecondOpenWithoutCloseFailsWithoutSystemCall) {
    FakePlatform fake;
    LineFile file(fake);
    file.open_for_writing("f");
    file.write_text("kept");
    file.end_line();
    const std::size_t calls = fake.log.size();
    file.open_for_writing("g");
    file.open_for_reading("f");
    EXPECT_EQ(fake.log.size(), calls) << "no system call";
    EXPECT_EQ(flags_of(file), (Flags{false, false, true}));
    EXPECT_EQ(fake.open_handles(), 1) << "the first file stays open";
    EXPECT_EQ(fake.files.count("g"), 0u);
    file.close();
    EXPECT_EQ(fake.open_handles(), 0);
    EXPECT_EQ(fake.files["f"], "kept\r\n");
}

TEST(LineFileFailures, ClosedStreamCannotTakeText) {
    FakePlatform fake;
    LineFile file(fake);
    file.close();
    EXPECT_EQ(flags_of(file), (Flags{false, false, true})) << "close with no open file";

    // Text given to a closed stream waits for a file, as pending output
    // does; its line end finds none and adds bad.
    LineFile never_opened(fake);
    never_opened.write_text("x");
    EXPECT_TRUE(never_opened.good()) << "the text joins the pending output";
    never_opened.end_line();
    EXPECT_EQ(flags_of(never_opened), (Flags{true, false, false}));
    EXPECT_EQ(fake.count("write"), 0);

    // Nor does it go into the file opened next.
    LineFile closed(fake);
    closed.write_text(std::string(5000, 'x'));
    EXPECT_TRUE(closed.good()) << "a long text waits too";
    closed.open_for_writing("g");
    closed.write_text("g");
    closed.end_line();
    closed.close();
    EXPECT_TRUE(closed.good());
    EXPECT_EQ(fake.files["g"], "g\r\n");

    LineFile closed_at_close(fake);
    closed_at_close.write_text("x");
    closed_at_close.close();
    EXPECT_EQ(flags_of(closed_at_close), (Flags{false, false, true}));

    fake.files["f"] = "data\r\n";
    LineFile reading(fake);
    reading.open_for_reading("f");
    reading.write_text("x");
    EXPECT_TRUE(reading.failed()) << "a file open for reading takes no text";
    EXPECT_EQ(fake.files["f"], "data\r\n");
}

TEST(LineFileFailures, MissingFileAndReadErrors) {
    FakePlatform fake;
    LineFile missing(fake);
    missing.open_for_reading("nowhere");
    EXPECT_EQ(flags_of(missing), (Flags{false, false, true}));
    LineBuffer buffer = "kept";
    EXPECT_FALSE(missing.read_line(buffer));
    EXPECT_EQ(buffer, "kept");

    // A read error is the end of the data: what came before still counts.
    FakePlatform failing;
    failing.files["f"] = "one\r\ntwo\r\nthree\r\n";
    failing.read_sizes = {5};
    failing.fail("read", 2);
    LineFile file(failing);
    file.open_for_reading("f");
    EXPECT_EQ(read_all(file), std::vector<std::string>{"one"});
    EXPECT_EQ(flags_of(file), (Flags{false, true, true}));
}

TEST(LineFileRead, TranslatesLikeTheFileSays) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"", {}},
        {"\r\n", {""}},
        {"A\rB\r\n", {"A\rB"}},
        {"x\r\r\n", {"x\r"}},
        {"a\r", {"a\r"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
        {std::string("\0\x80\xff\r\n", 5), {std::string("\0\x80\xff", 3)}},
        {"AB\x1a"
         "CD\r\n",
         {"AB"}},
        {"\x1a"
         "a\r\n",
         {}},
        {"a\r\x1a\n", {"a\r"}},
        {"Ciao mondo !!\r\nCiao C++ !!\r\n", {"Ciao mondo !!", "Ciao C++ !!"}},
        // Bytes that differ from LF only in the high bit, or by one, are not line ends.
        {"a\x8a\x0b\x09\xca\x8a\x8a\x8a\x8a\r\n", {"a\x8a\x0b\x09\xca\x8a\x8a\x8a\x8a"}},
        // The same after a short line, whose successor is looked at eight bytes at a time.
        {"a\r\nb\x8a\x0b\x09\xca\x8b\xc3\xa8\r\n", {"a", "b\x8a\x0b\x09\xca\x8b\xc3\xa8"}},
        // Line ends inside and just past the first eight bytes of what is left.
        {"1234567\n12345678\r\n\r\n123456\r\r\n\nabcdefgh\n\r\n",
         {"1234567", "12345678", "", "123456\r", "", "abcdefgh", ""}},
    };
    // Short reads put block ends everywhere, in particular right after a CR.
    const std::vector<std::vector<std::size_t>> read_patterns = {
        {}, std::vector<std::size_t>(64, 1), std::vector<std::size_t>(64, 2), std::vector<std::size_t>(64, 3)};
    for (const Case& c : cases) {
        for (const auto& pattern : read_patterns) {
            SCOPED_TRACE(::testing::Message() << "content " << ::testing::PrintToString(c.content) << ", reads of "
                                              << (pattern.empty() ? LineFile::k_block_size : pattern[0]));
            EXPECT_EQ(read_file(c.content, pattern), c.lines);
        }
    }
}

TEST(LineFileRead, FlagsAtTheEnd) {
    FakePlatform fake;
    fake.files["f"] = "a\r\nb";
    LineFile file(fake);
    file.open_for_reading("f");
    LineBuffer buffer;
    ASSERT_TRUE(file.read_line(buffer));
    EXPECT_EQ(buffer, "a");
    EXPECT_TRUE(file.good());
    ASSERT_TRUE(file.read_line(buffer));
    EXPECT_EQ(buffer, "b");
    EXPECT_EQ(flags_of(file), (Flags{false, true, false})) << "a line without line end adds only end_of_data";
    EXPECT_FALSE(file.read_line(buffer));
    EXPECT_EQ(buffer, "b");
    EXPECT_EQ(flags_of(file), (Flags{false, true, true}));

    fake.files["empty"] = "";
    LineFile empty(fake);
    empty.open_for_reading("empty");
    EXPECT_FALSE(empty.read_line(buffer));
    EXPECT_EQ(flags_of(empty), (Flags{false, true, true}));
}

TEST(LineFileRead, CtrlZEndsTheDataForGood) {
    FakePlatform fake;
    fake.files["f"] =
        "AB\x1a"
        "CD\r\n";
    LineFile file(fake);
    file.open_for_reading("f");
    LineBuffer buffer;
    ASSERT_TRUE(file.read_line(buffer));
    EXPECT_EQ(buffer, "AB");
    EXPECT_TRUE(file.end_of_data());
    const int reads = fake.count("read");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(file.read_line(buffer));
    }
    EXPECT_EQ(fake.count("read"), reads) << "nothing more is taken from the file";
}

TEST(LineFileRead, CrAtBlockEndIsDecidedByTheNextBlock) {
    const std::string first(LineFile::k_block_size - 1, 'x');
    struct Case {
        const char* what;
        std::string after_cr;
        std::vector<std::string> lines;
        int failing_read = 0;  // this read fails; the 1st is the block the CR ends
    };
    const Case cases[] = {
        {"CR LF across the border", "\nnext\r\n", {first, "next"}},
        {"lone CR across the border", "next\r\n", {first + "\rnext"}},
        {"CR CR LF across the border", "\r\nnext\r\n", {first + "\r", "next"}},
        {"the read after the border fails: the CR is the data's last byte", "\nnext\r\n", {first + "\r"}, 2},
        {"a lone CR, the read after the border fails", "next\r\n", {first + "\r"}, 2},
        {"CR as the file's last byte", "", {first + "\r"}},
        {"Ctrl-Z after the CR",
         "\x1a"
         "gone\r\n",
         {first + "\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.files["f"] = first + "\r" + c.after_cr;
        if (c.failing_read != 0) {
            fake.fail("read", c.failing_read);
        }
        LineFile file(fake);
        file.open_for_reading("f");
        EXPECT_EQ(read_all(file), c.lines);
        EXPECT_EQ(flags_of(file), (Flags{false, true, true}));
    }
}

TEST(LineFileRead, ReadsInBlocksAndLongLinesWhole) {
    FakePlatform fake;
    const std::string line(10000, 'q');
    fake.files["f"] = line + "\r\nz\r\n";
    LineFile file(fake);
    file.open_for_reading("f");
    LineBuffer buffer;
    ASSERT_TRUE(file.read_line(buffer));
    EXPECT_EQ(buffer, line);
    ASSERT_TRUE(file.read_line(buffer));
    EXPECT_EQ(buffer, "z");
    const std::size_t size = fake.files["f"].size();
    EXPECT_EQ(static_cast<std::size_t>(fake.count("read")),
              (size + LineFile::k_block_size - 1) / LineFile::k_block_size)
        << "in whole blocks";
}

// The reads ask for whole blocks of 4096 bytes, on 4096-byte boundaries of
// the file, which the system serves fastest.
TEST(LineFileRead, ReadsAskForBlocksOf4096Bytes) {
    struct Recording : FakePlatform {
        std::vector<std::size_t> asked;
        std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
            asked.push_back(size);
            return FakePlatform::read(file, data, size);
        }
    };
    Recording fake;
    fake.files["f"] = std::string(10000, 'q') + "\r\n";
    LineFile file(fake);
    file.open_for_reading("f");
    EXPECT_EQ(read_all(file).size(), 1u);
    EXPECT_EQ(fake.asked, (std::vector<std::size_t>{4096, 4096, 4096, 4096})) << "three blocks, then the end";
}

// Whatever the first file left behind, the file opened next is read from
// its start: the bytes read ahead, a CR held back at a block end, the end of
// the data met.
TEST(LineFileRead, CloseForgetsWhatTheLastFileLeft) {
    struct Case {
        const char* what;
        std::string first;
        std::vector<std::size_t> read_sizes;
    };
    const Case cases[] = {
        {"read ahead", "one\r\ntwo\r\n", {}},
        {"a CR held at a block end", "one\r\ntwo\r\n", {9}},
        {"read to its end at Ctrl-Z", "one\r\n\x1a", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        fake.files["f"] = c.first;
        fake.read_sizes = c.read_sizes;
        LineFile file(fake);
        file.open_for_reading("f");
        LineBuffer buffer;
        ASSERT_TRUE(file.read_line(buffer));
        EXPECT_EQ(buffer, "one");
        file.close();
        ASSERT_TRUE(file.good());
        fake.files["f"] = "new\r\n";
        file.open_for_reading("f");
        EXPECT_EQ(read_all(file), std::vector<std::string>{"new"});
    }
}

// Streams over one file, as runs in one directory: one that writes keeps
// every other out until its close, readers share, and a stream kept out
// fails its open without touching the file.
TEST(LineFileLocks, AWriterKeepsOthersOutUntilItsClose) {
    FakePlatform fake;
    fake.files["f"] = "old\r\n";
    LineFile writer(fake), kept_out(fake), reader(fake), late_writer(fake);
    writer.open_for_writing("f");
    writer.write_text("one");
    writer.end_line();
    kept_out.open_for_writing("f");
    EXPECT_TRUE(kept_out.failed());
    EXPECT_EQ(fake.files["f"], "one\r\n") << "not cut by the stream kept out";
    reader.open_for_reading("f");
    EXPECT_TRUE(reader.failed()) << "no read during a write";
    writer.close();

    LineFile after(fake), second(fake);
    after.open_for_reading("f");
    second.open_for_reading("f");
    EXPECT_TRUE(after.good() && second.good()) << "reads side by side";
    late_writer.open_for_writing("f");
    EXPECT_TRUE(late_writer.failed()) << "no write during a read";
    after.close();
    second.close();
    LineFile last(fake);
    last.open_for_writing("f");
    EXPECT_TRUE(last.good()) << "the closes let go";
    EXPECT_EQ(fake.files["f"], "");
}

// A lock held elsewhere is asked for again after a pause, for
// k_lock_wait_ms and never for good; then the open fails, the file is closed and,
// for writing, not cut. Where there are no locks the file goes without.
TEST(LineFileLocks, ALockHeldElsewhereIsWaitedForAWhileNeverForGood) {
    FakePlatform held;
    held.fail("lock", 1, true);
    LineFile given_up(held);
    given_up.open_for_writing("f");
    const int budget = held.count("lock");
    EXPECT_GE(held.paused_ms, LineFile::k_lock_wait_ms);
    EXPECT_LT(held.paused_ms, LineFile::k_lock_wait_ms + LineFile::k_lock_pause_ms);
    EXPECT_EQ(held.count("pause"), budget - 1) << "a pause between each two tries";

    struct Case {
        const char* what;
        int held_for;  // this many tries find the lock held elsewhere
        bool locks_supported;
        bool clock_fails;
        bool opens;
        int tries;
        int paused_ms;
    };
    const Case cases[] = {
        {"free", 0, true, false, true, 1, 0},
        {"let go after three tries", 3, true, false, true, 4, 3 * LineFile::k_lock_pause_ms},
        {"let go at the last try", budget - 1, true, false, true, budget, held.paused_ms},
        {"held for good", 1000, true, false, false, budget, held.paused_ms},
        {"no locks on the file system", 0, false, false, true, 1, 0},
        {"held, and no clock to wait by", 1000, true, true, false, 1, 0},
    };
    for (const Case& c : cases) {
        for (const bool writing : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (writing ? ", writing" : ", reading"));
            FakePlatform fake;
            fake.files["f"] = "old\r\n";
            fake.locks_supported = c.locks_supported;
            for (int n = 1; n <= c.held_for; ++n) {
                fake.fail("lock", n);
            }
            if (c.clock_fails) {
                fake.fail("clock", 1, true);
            }
            LineFile file(fake);
            if (writing) {
                file.open_for_writing("f");
                file.write_text("new");
                file.end_line();
            } else {
                file.open_for_reading("f");
                EXPECT_EQ(read_all(file), c.opens ? std::vector<std::string>{"old"} : std::vector<std::string>{});
            }
            file.close();
            EXPECT_EQ(fake.count("lock"), c.tries);
            EXPECT_EQ(fake.count("pause"), c.tries - 1);
            EXPECT_EQ(fake.paused_ms, c.paused_ms);
            EXPECT_EQ(fake.open_handles(), 0);
            if (c.opens) {
                EXPECT_EQ(fake.files["f"], writing ? "new\r\n" : "old\r\n");
                EXPECT_TRUE(!writing || file.good());
            } else {
                EXPECT_EQ(fake.files["f"], "old\r\n") << "left as it was, not cut";
                EXPECT_EQ(fake.count("close"), 1) << "the file given up is closed";
                EXPECT_TRUE(file.failed());
            }
        }
    }
}

// A file busy elsewhere (open without sharing) is waited for as a lock is,
// and both under one wait: once it is over, the open fails silently. On
// the fake clock the other program lets go at a time.
TEST(LineFileLocks, ABusyFileIsWaitedForAsALockIs) {
    struct Case {
        const char* what;
        bool open_elsewhere, locked_elsewhere;
        std::int64_t let_go_after_ms;  // -1: held for good
    };
    const std::int64_t wait = LineFile::k_lock_wait_ms, pause = LineFile::k_lock_pause_ms;
    const Case cases[] = {
        {"open elsewhere, let go at once", true, false, 1},
        {"open elsewhere, let go after a few pauses", true, false, 3 * pause + 1},
        {"open elsewhere, let go just before the wait is over", true, false, wait - 1},
        {"open elsewhere for good", true, false, -1},
        {"locked elsewhere, let go after a few pauses", false, true, 3 * pause + 1},
        {"locked elsewhere for good", false, true, -1},
        {"open and locked elsewhere, let go after a while", true, true, wait / 2},
        {"open and locked elsewhere for good", true, true, -1},
    };
    for (const Case& c : cases) {
        for (const bool writing : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (writing ? ", writing" : ", reading"));
            FakePlatform fake;
            fake.files["f"] = "old\r\n";
            if (c.open_elsewhere) {
                fake.open_elsewhere.insert("f");
            }
            if (c.locked_elsewhere) {
                fake.locked_elsewhere["f"] = FakePlatform::Lock::exclusive;
            }
            if (c.let_go_after_ms >= 0) {
                fake.let_go_at["f"] = fake.now_ms() + c.let_go_after_ms;
            }
            LineFile file(fake);
            if (writing) {
                file.open_for_writing("f");
            } else {
                file.open_for_reading("f");
            }
            const bool opens = c.let_go_after_ms >= 0 && c.let_go_after_ms < wait;
            const std::int64_t waited = opens ? c.let_go_after_ms : wait;
            EXPECT_GE(fake.paused_ms, waited);
            EXPECT_LT(fake.paused_ms, waited + pause);
            EXPECT_EQ(file.good(), opens);
            EXPECT_EQ(fake.open_handles(), opens ? 1 : 0) << "a file given up is closed";
            file.close();
            EXPECT_EQ(fake.files["f"], opens && writing ? "" : "old\r\n");
        }
    }

    // Busy, then locked for good: one wait for both, not one each.
    FakePlatform fake;
    fake.open_elsewhere.insert("f");
    fake.let_go_at["f"] = fake.now_ms() + wait / 2;
    fake.fail("lock", 1, true);
    LineFile file(fake);
    file.open_for_writing("f");
    EXPECT_TRUE(file.failed());
    EXPECT_GE(fake.paused_ms, wait);
    EXPECT_LT(fake.paused_ms, wait + pause);
}

// What the two constants promise: a file held for good is given up after
// the lock's wait (the seconds the documents name, which scripts/update-docs.sh
// checks against it), not before; one let go is taken within five
// milliseconds, as the runs of one directory hold it for a moment only.
TEST(LineFileLocks, GivesUpAfterTheLockWaitAndTakesAFileLetGoWithinFiveMilliseconds) {
    constexpr std::int64_t k_promised_wait_ms = LineFile::k_lock_wait_ms;
    constexpr std::int64_t k_promised_latency_ms = 5;
    FakePlatform held;
    held.files["f"] = "";
    held.locked_elsewhere["f"] = FakePlatform::Lock::exclusive;
    LineFile given_up(held);
    given_up.open_for_reading("f");
    EXPECT_TRUE(given_up.failed());
    EXPECT_GE(held.paused_ms, k_promised_wait_ms);
    EXPECT_LE(held.paused_ms, k_promised_wait_ms + k_promised_latency_ms);

    for (std::int64_t after = 1; after < k_promised_wait_ms; after += 7) {
        SCOPED_TRACE(::testing::Message() << "let go after " << after << " ms");
        FakePlatform fake;
        fake.files["f"] = "";
        fake.locked_elsewhere["f"] = FakePlatform::Lock::exclusive;
        fake.let_go_at["f"] = fake.now_ms() + after;
        LineFile file(fake);
        file.open_for_reading("f");
        ASSERT_TRUE(file.good());
        EXPECT_LE(fake.paused_ms - after, k_promised_latency_ms);
    }
}

// A stream that is not good reads nothing whatever it opens: it tries
// once, without waiting for a file another program holds.
TEST(LineFileLocks, AStreamNotGoodDoesNotWaitToRead) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "open elsewhere" : "locked elsewhere");
        FakePlatform fake;
        fake.directories.insert("d");
        fake.files["f"] = "old\r\n";
        LineFile file(fake);
        file.open_for_writing("d");
        ASSERT_TRUE(file.failed());
        if (busy) {
            fake.open_elsewhere.insert("f");
        } else {
            fake.locked_elsewhere["f"] = FakePlatform::Lock::exclusive;
        }
        file.open_for_reading("f");
        EXPECT_EQ(fake.paused_ms, 0);
        EXPECT_EQ(fake.count("clock"), 0);
        EXPECT_EQ(fake.count("open_for_reading") + fake.count("lock"), busy ? 1 : 2) << "one try";
        EXPECT_EQ(fake.open_handles(), 0);
    }
}

TEST(LineFileLifetime, DestructionWritesWhatIsPendingAndClosesTheFile) {
    FakePlatform fake;
    {
        LineFile file(fake);
        file.open_for_writing("f");
        file.write_text("one");
        file.end_line();
        file.write_text("no line end");
        EXPECT_EQ(fake.open_handles(), 1);
    }
    EXPECT_EQ(fake.open_handles(), 0);
    EXPECT_EQ(fake.files["f"], "one\r\nno line end");
}

// A stream that calls the system for ever fails its test at once, rather
// than filling memory with the record of its calls.
TEST(FakePlatformTest, ALoopOfCallsThatNeverEndsFailsTheTest) {
    FakePlatform fake;
    const FileHandle file = fake.open_for_writing("f");
    std::size_t writes = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            while (writes < 2 * FakePlatform::k_max_calls && fake.write(file, "x", 1) == 1) {
                ++writes;
            }
        },
        "a loop that never ends");
    EXPECT_LT(writes, FakePlatform::k_max_calls);
    EXPECT_LE(fake.log.size(), FakePlatform::k_max_calls);
}

}  // namespace
}  // namespace prova::line_file_tests
