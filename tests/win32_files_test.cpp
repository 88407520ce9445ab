// The Win32 layer's file calls: the flags of the create, played, as Wine
// does not enforce what real Windows does with them; the lock and the pause,
// played to see what they ask the system, and the locks real on the disk.

// Guarded: the tests' precompiled header, where the compiler has one, comes
// first, and mingw-w64's C++ library defines NOMINMAX.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform_win32.h"

namespace prova::win32_files_tests {
namespace {

namespace fs = std::filesystem;

struct Create {
    unsigned long access, share, disposition, attributes;
    bool operator==(const Create&) const = default;
};

// One system for the test at hand: the creates and the locks it was asked
// for (exclusive or shared), the answer it gives to a lock, the pauses.
struct Disk {
    std::vector<Create> creates;
    DWORD create_error = 0;  // 0: the create gives a file, else fails so
    std::vector<bool> locks;
    LockOutcome answer = LockOutcome::locked;
    std::vector<unsigned long> pauses;
    std::vector<std::string> cuts;  // "to N" and "end", in order
    bool pointer_moves = true;
    bool end_moves = true;
    ULONGLONG ticks = 0;
};
Disk disk;
char file_object;

const Win32Calls k_played = {
    .create_file = [](const char*, unsigned long access, unsigned long share, unsigned long disposition,
                      unsigned long attributes) -> void* {
        disk.creates.push_back({access, share, disposition, attributes});
        return disk.create_error == 0 ? &file_object : INVALID_HANDLE_VALUE;
    },
    .last_error = []() -> DWORD { return disk.create_error; },
    .set_file_pointer = [](HANDLE, LARGE_INTEGER to, LARGE_INTEGER*, DWORD from) -> BOOL {
        disk.cuts.push_back("to " + std::to_string(to.QuadPart) + (from == FILE_BEGIN ? " from the start" : ""));
        return disk.pointer_moves;
    },
    .set_end_of_file = [](HANDLE) -> BOOL {
        disk.cuts.emplace_back("end");
        return disk.end_moves ? TRUE : FALSE;
    },
    .lock_file = [](void*, bool exclusive) -> LockOutcome {
        disk.locks.push_back(exclusive);
        return disk.answer;
    },
    .pause = [](unsigned long milliseconds) { disk.pauses.push_back(milliseconds); },
    .tick_count = []() -> ULONGLONG { return disk.ticks; },
};

// OPEN_ALWAYS with a cut after it, not CREATE_ALWAYS: on Windows that one
// fails on a hidden or system prova.txt (Wine lets it pass). A new file is
// made with normal attributes: a read-only one would fail every later run.
// The opens take no lock: the caller asks for it.
TEST(Win32Files, TheOpensAskForTheirAccessSharingAndAttributes) {
    disk = Disk{};
    const auto platform = make_win32_platform(k_played);
    EXPECT_NE(platform->open_for_writing("prova.txt"), k_no_file);
    EXPECT_NE(platform->open_for_reading("prova.txt"), k_no_file);
    const std::vector<Create> expected = {
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    };
    EXPECT_EQ(disk.creates, expected);
    EXPECT_TRUE(disk.locks.empty());
}

// A lock is one try of the kind asked for, answered as the system answers;
// a pause is one Sleep of the time asked for.
TEST(Win32Files, ALockIsOneTryAndAPauseOneSleep) {
    for (const LockOutcome answer : {LockOutcome::locked, LockOutcome::held_elsewhere, LockOutcome::not_supported}) {
        for (const bool exclusive : {true, false}) {
            disk = Disk{};
            disk.answer = answer;
            const auto platform = make_win32_platform(k_played);
            EXPECT_EQ(platform->lock(platform->open_for_writing("prova.txt"), exclusive), answer);
            EXPECT_EQ(disk.locks, std::vector<bool>{exclusive});
        }
    }
    const auto platform = make_win32_platform(k_played);
    platform->pause(50);
    EXPECT_EQ(disk.pauses, std::vector<unsigned long>{50});
}

// Another program's open that shares too little, or one over a locked
// range, is k_file_busy, which the caller tries again; any other failure is
// k_no_file.
TEST(Win32Files, ASharingConflictAtAnOpenIsBusy) {
    struct Case {
        DWORD error;
        FileHandle opened;
    };
    const Case cases[] = {
        {ERROR_SHARING_VIOLATION, k_file_busy}, {ERROR_LOCK_VIOLATION, k_file_busy}, {ERROR_ACCESS_DENIED, k_no_file},
        {ERROR_FILE_NOT_FOUND, k_no_file},      {ERROR_PATH_NOT_FOUND, k_no_file},   {ERROR_INVALID_NAME, k_no_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        disk = Disk{};
        disk.create_error = c.error;
        const auto platform = make_win32_platform(k_played);
        EXPECT_EQ(platform->open_for_writing("prova.txt"), c.opened);
        EXPECT_EQ(platform->open_for_reading("prova.txt"), c.opened);
    }
}

// A cut puts the file's end where the file pointer is, moved there first
// from the start; a pointer that does not move cuts nothing, and an end
// the system does not move (a file another program maps) fails the cut.
TEST(Win32Files, ACutMovesThePointerThenEndsTheFileThere) {
    disk = Disk{};
    const auto platform = make_win32_platform(k_played);
    const std::uint64_t beyond_32_bits = 0x100000007;
    EXPECT_TRUE(platform->cut(platform->open_for_writing("prova.txt"), beyond_32_bits));
    EXPECT_EQ(disk.cuts, (std::vector<std::string>{"to 4294967303 from the start", "end"}));
    disk = Disk{};
    disk.pointer_moves = false;
    EXPECT_FALSE(platform->cut(platform->open_for_writing("prova.txt"), 0));
    EXPECT_EQ(disk.cuts, std::vector<std::string>{"to 0 from the start"});
    disk = Disk{};
    disk.end_moves = false;
    EXPECT_FALSE(platform->cut(platform->open_for_writing("prova.txt"), 0));
    EXPECT_EQ(disk.cuts, (std::vector<std::string>{"to 0 from the start", "end"}));
}

// Standard output is the file when both have one volume and one index: as
// GetFileInformationByHandle gives them, or where that fails (Wine, for a
// handle from its Unix side, which names no volume), as FileIdInfo does.
TEST(Win32Files, StandardOutputIsTheFileOfTheSameVolumeAndIndex) {
    struct Identity {
        bool readable;
        DWORD volume, index_high, index_low;
        bool id_readable;
        ULONGLONG id_volume;
        BYTE id;
    };
    struct Case {
        const char* what;
        Identity output, file;
        bool same;
    };
    static Identity output, file;
    static char output_object;
    const Case cases[] = {
        {"one file", {true, 7, 1, 2, true, 7, 9}, {true, 7, 1, 2, true, 7, 9}, true},
        {"another index high", {true, 7, 0, 2, true, 7, 9}, {true, 7, 1, 2, true, 7, 9}, false},
        {"another index low", {true, 7, 1, 3, true, 7, 9}, {true, 7, 1, 2, true, 7, 9}, false},
        {"another volume", {true, 8, 1, 2, true, 8, 9}, {true, 7, 1, 2, true, 7, 9}, false},
        {"no volume named, one id", {false, 0, 0, 0, true, 0, 9}, {true, 7, 1, 2, true, 7, 9}, true},
        {"no volume named, another id", {false, 0, 0, 0, true, 0, 8}, {true, 7, 1, 2, true, 7, 9}, false},
        {"ids of two volumes", {false, 0, 0, 0, true, 8, 9}, {true, 7, 1, 2, true, 7, 9}, false},
        {"nothing known", {false, 0, 0, 0, false, 0, 9}, {true, 7, 1, 2, true, 7, 9}, false},
    };
    Win32Calls calls{};
    calls.std_handle = [](DWORD which) -> HANDLE {
        return which == STD_OUTPUT_HANDLE ? &output_object : INVALID_HANDLE_VALUE;
    };
    calls.file_information = [](HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) -> BOOL {
        const Identity& of = handle == &output_object ? output : file;
        information->dwVolumeSerialNumber = of.volume;
        information->nFileIndexHigh = of.index_high;
        information->nFileIndexLow = of.index_low;
        return of.readable;
    };
    calls.file_id = [](HANDLE handle, FILE_ID_INFO* id) -> BOOL {
        const Identity& of = handle == &output_object ? output : file;
        id->VolumeSerialNumber = of.id_volume;
        std::fill(std::begin(id->FileId.Identifier), std::end(id->FileId.Identifier), BYTE{0});
        id->FileId.Identifier[15] = of.id;
        return of.id_readable;
    };
    const auto platform = make_win32_platform(calls);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        output = c.output;
        file = c.file;
        EXPECT_EQ(platform->output_is(reinterpret_cast<FileHandle>(&file_object)), c.same);
    }
}

// The clock is the tick count as it is, past 2^32 ms (49.7 days up) too.
TEST(Win32Files, TheClockIsTheTickCount) {
    disk = Disk{};
    disk.ticks = 0x1'0000'0123;
    EXPECT_EQ(make_win32_platform(k_played)->clock_ms(), 0x1'0000'0123);
}

class RealFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("prova-test-" + std::to_string(random()));
        fs::create_directories(dir_);
        name_ = (dir_ / "prova.txt").string();
        std::ofstream(name_, std::ios::binary) << "old\r\n";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string name_;
    std::unique_ptr<Platform> first_ = make_win32_platform(system_calls());
    std::unique_ptr<Platform> second_ = make_win32_platform(system_calls());
};

// Each lock conflicts with the other's as Windows locks do, between two
// handles of one process too: a writer's with everyone, readers' only with
// a writer's. The opens themselves share the file. A close gives the lock up.
TEST_F(RealFiles, TheLocksOfTwoOpensMeet) {
    struct Case {
        const char* what;
        bool first_writes, second_writes;
        LockOutcome second_gets;
    };
    const Case cases[] = {
        {"two readers", false, false, LockOutcome::locked},
        {"a reader while one writes", true, false, LockOutcome::held_elsewhere},
        {"a writer while one reads", false, true, LockOutcome::held_elsewhere},
        {"two writers", true, true, LockOutcome::held_elsewhere},
    };
    const auto open = [&](Platform& p, bool writing) {
        return writing ? p.open_for_writing(name_.c_str()) : p.open_for_reading(name_.c_str());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileHandle held = open(*first_, c.first_writes);
        ASSERT_NE(held, k_no_file);
        ASSERT_EQ(first_->lock(held, c.first_writes), LockOutcome::locked);
        const FileHandle other = open(*second_, c.second_writes);
        ASSERT_NE(other, k_no_file) << "the open does not lock";
        EXPECT_EQ(second_->lock(other, c.second_writes), c.second_gets);
        second_->close(other);
        ASSERT_TRUE(first_->close(held));
        const FileHandle after = open(*second_, c.second_writes);
        ASSERT_NE(after, k_no_file);
        EXPECT_EQ(second_->lock(after, c.second_writes), LockOutcome::locked) << "free again after the close";
        second_->close(after);
    }
}

// Another program's handle that does not share writing (an editor, a
// scanner reading the file just written) makes either open busy until it
// is closed.
TEST_F(RealFiles, AnOpenThatSharesNothingMakesBothOpensBusy) {
    const HANDLE held = CreateFileA(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(first_->open_for_writing(name_.c_str()), k_file_busy);
    EXPECT_EQ(first_->open_for_reading(name_.c_str()), k_file_busy);
    CloseHandle(held);
    const FileHandle reading = first_->open_for_reading(name_.c_str());
    EXPECT_GE(reading, 0) << "free once closed";
    first_->close(reading);
    EXPECT_EQ(first_->open_for_reading((dir_ / "missing.txt").string().c_str()), k_no_file);
}

// The lock covers the whole file, from its start to past its end, however
// far it grows: another handle's lock of any byte conflicts with it. Where
// the system makes locks mandatory, as Windows does, another handle's read
// and write of any byte fail too (Wine's locks refuse only other locks).
TEST_F(RealFiles, ALockCoversTheWholeFileAsFarAsItGrows) {
    std::ofstream(name_, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
    const FileHandle held = first_->open_for_writing(name_.c_str());
    ASSERT_NE(held, k_no_file);
    ASSERT_EQ(first_->lock(held, true), LockOutcome::locked);
    const FileHandle reading = second_->open_for_reading(name_.c_str());
    const FileHandle writing = second_->open_for_writing(name_.c_str());
    ASSERT_NE(reading, k_no_file);
    ASSERT_NE(writing, k_no_file);
    const auto handle = [](FileHandle file) { return reinterpret_cast<HANDLE>(file); };
    for (const ULONGLONG offset : {0ULL, 50ULL, 1000000ULL, 1ULL << 62}) {
        SCOPED_TRACE(offset);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        EXPECT_FALSE(LockFileEx(handle(reading), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) << "shared";
        EXPECT_FALSE(LockFileEx(handle(writing), LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
            << "exclusive";
    }
    char data[10] = {};
    if (second_->read(reading, data, sizeof data) >= 0) {
        std::printf("not checked here, the system's locks refuse no read or write (Wine's)\n");
    } else {
        EXPECT_EQ(second_->write(writing, "abc", 3), -1);
    }
    ASSERT_TRUE(first_->close(held));
    EXPECT_EQ(second_->lock(reading, false), LockOutcome::locked) << "free once closed";
    second_->close(reading);
    second_->close(writing);
}

// A read or a write the system refuses is an error, not the end of the
// file or a write that took nothing: here a read of a file open for writing
// only, and a write of one open for reading only.
TEST_F(RealFiles, AReadOrWriteTheSystemRefusesIsAnError) {
    const FileHandle writing = first_->open_for_writing(name_.c_str());
    const FileHandle reading = second_->open_for_reading(name_.c_str());
    ASSERT_NE(writing, k_no_file);
    ASSERT_NE(reading, k_no_file);
    char data[10] = {};
    EXPECT_EQ(first_->read(writing, data, sizeof data), -1);
    EXPECT_EQ(second_->write(reading, "abc", 3), -1);
    EXPECT_EQ(second_->read(reading, data, sizeof data), 5) << "old\\r\\n";
    first_->close(writing);
    second_->close(reading);
}

// A pause waits the whole time asked for, on the system's clock too, which
// goes on meanwhile (its ticks may be up to about 16 ms apart).
TEST_F(RealFiles, APauseWaitsAndTheClockGoesOn) {
    const std::int64_t clock_before = first_->clock_ms();
    const auto before = std::chrono::steady_clock::now();
    first_->pause(100);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_GE(first_->clock_ms() - clock_before, 100 - 20);
}

TEST_F(RealFiles, ACutLeavesTheLengthAskedFor) {
    const FileHandle file = first_->open_for_writing(name_.c_str());
    ASSERT_NE(file, k_no_file);
    EXPECT_TRUE(first_->cut(file, 2));
    first_->close(file);
    EXPECT_EQ(fs::file_size(name_), 2u);
}

// Standard output is the open file by any handle and any name of it (a hard
// link); another file of the same directory, or no file, is not it.
TEST_F(RealFiles, StandardOutputIsTheFileByAnyNameOfIt) {
    const std::string link = (dir_ / "link.txt").string();
    const std::string other = (dir_ / "other.txt").string();
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), name_.c_str(), nullptr));
    std::ofstream(other, std::ios::binary) << "old\r\n";
    const FileHandle file = first_->open_for_reading(name_.c_str());
    ASSERT_GE(file, 0);
    const auto output_on = [&](const std::string& name) {
        const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE output = CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        const bool is = first_->output_is(file);
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        CloseHandle(output);
        return is;
    };
    EXPECT_TRUE(output_on(name_));
    EXPECT_TRUE(output_on(link));
    EXPECT_FALSE(output_on(other));
    EXPECT_FALSE(output_on("NUL"));
    first_->close(file);
}

// A file on disk has both identities the layer reads: the one every Windows
// gives (GetFileInformationByHandle), before Windows 8 the only one, and
// FileIdInfo.
TEST_F(RealFiles, AFileOnDiskHasBothIdentities) {
    const FileHandle file = first_->open_for_reading(name_.c_str());
    ASSERT_NE(file, k_no_file);
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_ID_INFO id{};
    EXPECT_TRUE(system_calls().file_information(handle, &information));
    EXPECT_TRUE(system_calls().file_id(handle, &id));
    first_->close(file);
}

TEST_F(RealFiles, ANewFileCanBeWrittenAgain) {
    fs::remove(name_);
    const FileHandle created = first_->open_for_writing(name_.c_str());
    ASSERT_NE(created, k_no_file);
    first_->close(created);
    EXPECT_EQ(GetFileAttributesA(name_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "not read-only";
    const FileHandle again = first_->open_for_writing(name_.c_str());
    EXPECT_NE(again, k_no_file);
    first_->close(again);
}

}  // namespace
}  // namespace prova::win32_files_tests
