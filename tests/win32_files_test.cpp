// The Win32 layer's file rules: the flags of the create, played, as Wine
// does not enforce what real Windows does with them; and the whole-file
// locks, played for what only a played system can do (a lock held for good,
// a file system without locks) and real on the disk for the rest.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform_win32.h"

namespace prova {
namespace {

namespace fs = std::filesystem;

struct Create {
    unsigned long access, share, disposition, attributes;
    bool operator==(const Create&) const = default;
};

// One system for the test at hand: the creates it was asked for, the locks
// it answers (`held_for` tries find it held elsewhere, then it locks).
struct Disk {
    std::vector<Create> creates;
    int held_for = 0;
    bool locks_supported = true;
    std::vector<bool> locks;  // exclusive or shared, one per try
    int pauses = 0;
    unsigned long paused_ms = 0;
    int closed = 0;
};
Disk disk;
char file_object;

const Win32Calls k_played = {
    .create_file = [](const char*, unsigned long access, unsigned long share, unsigned long disposition,
                      unsigned long attributes) -> void* {
        disk.creates.push_back({access, share, disposition, attributes});
        return &file_object;
    },
    .lock_file = [](void*, bool exclusive) -> LockOutcome {
        disk.locks.push_back(exclusive);
        if (!disk.locks_supported) {
            return LockOutcome::not_supported;
        }
        if (static_cast<int>(disk.locks.size()) <= disk.held_for) {
            return LockOutcome::held_elsewhere;
        }
        return LockOutcome::locked;
    },
    .pause =
        [](unsigned long milliseconds) {
            ++disk.pauses;
            disk.paused_ms += milliseconds;
        },
    .close_handle = [](void*) -> int {
        ++disk.closed;
        return 1;
    },
};

// OPEN_ALWAYS with a cut after it, not CREATE_ALWAYS: on Windows that one
// fails on a hidden or system prova.txt (Wine lets it pass). A new file is
// made with normal attributes: a read-only one would fail every later run.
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
    EXPECT_EQ(disk.locks, (std::vector<bool>{true, false})) << "exclusive to write, shared to read";
}

TEST(Win32Files, ALockHeldElsewhereIsWaitedForAWhileNeverForGood) {
    struct Case {
        const char* what;
        int held_for;
        bool opens;
        int pauses;
    };
    const Case cases[] = {
        {"free", 0, true, 0},
        {"given up after three tries", 3, true, 3},
        {"held for good", 1000, false, k_lock_tries - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool writing : {true, false}) {
            disk = Disk{};
            disk.held_for = c.held_for;
            const auto platform = make_win32_platform(k_played);
            const FileHandle file =
                writing ? platform->open_for_writing("prova.txt") : platform->open_for_reading("prova.txt");
            EXPECT_EQ(file != k_no_file, c.opens);
            EXPECT_EQ(disk.pauses, c.pauses);
            EXPECT_EQ(disk.closed, c.opens ? 0 : 1) << "a file given up is closed";
        }
    }
    EXPECT_GE(disk.paused_ms, 1500u) << "about two seconds";
    EXPECT_LE(disk.paused_ms, 3000u) << "about two seconds";
}

TEST(Win32Files, AFileSystemWithoutLocksGoesWithout) {
    disk = Disk{};
    disk.locks_supported = false;
    const auto platform = make_win32_platform(k_played);
    EXPECT_NE(platform->open_for_writing("prova.txt"), k_no_file);
    EXPECT_EQ(disk.locks.size(), 1u);
    EXPECT_EQ(disk.pauses, 0);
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

// Each open conflicts with the other's lock as Windows locks do: a writer
// with everyone, readers only with a writer. A close gives the lock up.
TEST_F(RealFiles, TheLocksOfTwoOpensMeet) {
    struct Case {
        const char* what;
        bool first_writes, second_writes, second_opens;
    };
    const Case cases[] = {
        {"two readers", false, false, true},
        {"a reader while one writes", true, false, false},
        {"a writer while one reads", false, true, false},
        {"two writers", true, true, false},
    };
    const auto open = [&](Platform& p, bool writing) {
        return writing ? p.open_for_writing(name_.c_str()) : p.open_for_reading(name_.c_str());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileHandle held = open(*first_, c.first_writes);
        ASSERT_NE(held, k_no_file);
        const FileHandle other = open(*second_, c.second_writes);
        EXPECT_EQ(other != k_no_file, c.second_opens);
        if (other != k_no_file) {
            second_->close(other);
        }
        ASSERT_TRUE(first_->close(held));
        const FileHandle after = open(*second_, c.second_writes);
        EXPECT_NE(after, k_no_file) << "free again after the close";
        second_->close(after);
    }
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
}  // namespace prova
