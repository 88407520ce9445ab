#include "key_wait.h"

#include <gtest/gtest.h>

#include <set>

#include "fake_platform.h"

namespace prova {
namespace {

using testing::char_key;
using testing::FakePlatform;
using testing::vk_key;

constexpr std::uint32_t alt = k_left_alt;
constexpr std::uint32_t ctrl = k_right_ctrl;
constexpr std::uint32_t shift = k_shift;

TEST(SpecialKeyTable, HasItsRowsAndGapsWhereTheKeyboardHasNoCode) {
    const std::set<int> no_ctrl = {0x30, 0x31, 0x33, 0x34, 0x35, 0x37, 0x38, 0x39,
                                   0xBF, 0xBB, 0xBA, 0xDE, 0xBC, 0xBE, 0xC0};
    std::set<int> keys;
    for (int i = 0; i < k_special_key_rows; ++i) {
        const SpecialKey& row = k_special_keys[i];
        SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << row.key);
        keys.insert(row.key);
        EXPECT_NE(row.alone, -1);
        EXPECT_NE(row.shift, -1);
        EXPECT_EQ(row.ctrl == -1, no_ctrl.count(row.key) == 1);
        EXPECT_EQ(row.alt == -1, row.key >= 0x60 && row.key <= 0x69) << "only Alt with keypad digits has none";
    }
    EXPECT_EQ(keys.size(), 89u) << "every key once";
    const SpecialKey& end = k_special_keys[k_special_key_rows];
    EXPECT_EQ(static_cast<std::uint16_t>(end.key), 0xFFFF);
    EXPECT_EQ(end.alone, -1);
    EXPECT_EQ(end.alt, -1);
}

// The cells of the table by the rules of the PC keyboard's codes: letters
// by their place on the keyboard, digits and function keys in runs.
TEST(SpecialKeyTable, CellsFollowTheKeyboardsRules) {
    const auto row_of = [](int key) {
        const SpecialKey* row = k_special_keys;
        while (row->key != key && row->key != k_end_key) {
            ++row;
        }
        return *row;
    };
    const auto x = [](int code) { return 0x100 + code; };
    const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int first_scan[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i] != 0; ++i) {
            const char letter = rows[r][i];
            SCOPED_TRACE(letter);
            const SpecialKey row = row_of(letter);
            EXPECT_EQ(row.alone, letter - 'A' + 'a');
            EXPECT_EQ(row.shift, letter);
            EXPECT_EQ(row.ctrl, letter - 'A' + 1);
            EXPECT_EQ(row.alt, x(first_scan[r] + i));
        }
    }
    for (int n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(row_of('0' + n).alone, '0' + n);
        EXPECT_EQ(row_of('0' + n).alt, x(n == 0 ? 0x81 : 0x78 + n - 1));
        EXPECT_EQ(row_of(0x60 + n).alone, '0' + n) << "keypad";
    }
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(::testing::Message() << "F" << n);
        const SpecialKey row = row_of(0x70 + n - 1);
        const int i = n - 1;
        if (n <= 10) {
            EXPECT_EQ(row.alone, x(0x3B + i));
            EXPECT_EQ(row.shift, x(0x54 + i));
            EXPECT_EQ(row.ctrl, x(0x5E + i));
            EXPECT_EQ(row.alt, x(0x68 + i));
        } else {
            EXPECT_EQ(row.alone, x(0x85 + n - 11));
            EXPECT_EQ(row.shift, x(0x87 + n - 11));
            EXPECT_EQ(row.ctrl, x(0x89 + n - 11));
            EXPECT_EQ(row.alt, x(0x8B + n - 11));
        }
    }
}

struct Expected {
    KeyRecord record;
    int result;
    int pending;
};

// One record per case; each must end the wait with that result.
TEST(KeyWait, EndsWithTheCodeOfTheKey) {
    const Expected cases[] = {
        {char_key('a'), 'a', -1},
        {char_key('\x03'), 3, -1},             // Ctrl+C is a key like any other
        {char_key('\xe0'), -32, -1},           // a signed byte
        {char_key('\xff'), -1, -1},            // ends the wait although it reads as -1
        {char_key('x', alt | ctrl), 'x', -1},  // a character wins over the table
        {vk_key(0x0D, ctrl), 0x0A, -1},        // Ctrl+Enter
        {vk_key(0x0D, alt), 0, 0xA6},
        {vk_key(0x20, ctrl), 0, 0x03},   // Ctrl+Space
        {vk_key(0x32, ctrl), 0, 0x03},   // Ctrl+2
        {vk_key(0x36, ctrl), 0x1E, -1},  // Ctrl+6
        {vk_key(0x31, alt), 0, 0x78},
        {vk_key(0x26), 0, 0x48},  // Up
        {vk_key(0x26, shift), 0, 0x48},
        {vk_key(0x26, ctrl), 0, 0x8D},
        {vk_key(0x26, alt), 0, 0x98},
        {vk_key(0x26, alt | ctrl | shift), 0, 0x98},  // Alt before Ctrl
        {vk_key(0x26, ctrl | shift), 0, 0x8D},        // Ctrl before Shift
        {vk_key(0x26, k_right_alt), 0, 0x98},         // either Alt key
        {vk_key(0x65), 0x35, -1},                     // keypad 5
        {vk_key(0x65, shift), 0, 0x4C},
        {vk_key(0x70), 0, 0x3B},         // F1
        {vk_key(0x7B, alt), 0, 0x8C},    // Alt+F12
        {vk_key(0x41), 0, -1},           // a letter alone gives its own character, 0
        {vk_key(0x5A), 0, -1},           // Z too
        {vk_key(0x09, shift), 0, 0x0F},  // Shift+Tab
        {vk_key(0x41, shift), 0x41, -1},
        {vk_key(0x41, k_left_ctrl), 0x01, -1},
        {vk_key(0x41, alt), 0, 0x1E},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vk 0x" << std::hex << c.record.virtual_key << " char 0x"
                                          << (c.record.character & 0xFF) << " modifiers 0x" << c.record.modifiers);
        FakePlatform fake;
        fake.keys = {c.record, char_key('z')};
        int pending = -1;
        EXPECT_EQ(wait_for_key(fake, pending), c.result);
        EXPECT_EQ(pending, c.pending);
        EXPECT_EQ(fake.next_key, 1u) << "one record, one result";
        EXPECT_EQ(fake.console_mode, 0x1F7) << "mode restored";
    }
}

TEST(KeyWait, SkipsWhatGivesNoCode) {
    KeyRecord release = char_key('a');
    release.key_down = false;
    KeyRecord mouse;
    mouse.is_key = false;
    const KeyRecord skipped[] = {
        release,
        mouse,
        vk_key(0x10, shift),
        vk_key(0x11, ctrl),
        vk_key(0x12, alt),  // modifiers alone
        vk_key(0x14),
        vk_key(0x5B),
        vk_key(0x7C),
        vk_key(0x0C),  // Caps Lock, Windows, F13, keypad 5 without Num Lock
        vk_key(0x31, ctrl),
        vk_key(0xBF, ctrl),
        vk_key(0x60, alt),  // Ctrl+1, Ctrl+/, Alt+keypad 0
        vk_key(0x00),
        vk_key(0xFF),
    };
    FakePlatform fake;
    for (const KeyRecord& r : skipped) {
        fake.keys.push_back(r);
    }
    fake.keys.push_back(vk_key(0x41, shift));
    int pending = -1;
    EXPECT_EQ(wait_for_key(fake, pending), 'A');
    EXPECT_EQ(fake.next_key, fake.keys.size());
    EXPECT_EQ(pending, -1);
}

TEST(KeyWait, PendingCodeIsReturnedWithoutTouchingTheConsole) {
    FakePlatform fake;
    fake.keys = {vk_key(0x70), char_key('q')};
    int pending = -1;
    EXPECT_EQ(wait_for_key(fake, pending), 0);
    const std::size_t calls = fake.log.size();
    EXPECT_EQ(wait_for_key(fake, pending), 0x3B);
    EXPECT_EQ(fake.log.size(), calls) << "no call at all";
    EXPECT_EQ(pending, -1);
    EXPECT_EQ(wait_for_key(fake, pending), 'q') << "then it waits again";
}

TEST(KeyWait, FailuresReturnMinusOneAndLeaveTheModeAsItWas) {
    struct Case {
        const char* failing_call;  // its first call fails
        bool read;                 // a key was read
        bool mode_restored;
    };
    const Case cases[] = {
        {"save_console_mode", false, true},     // reading the mode: no wait, the mode untouched
        {"set_console_raw", false, true},       // a switch that took in part is undone
        {"read_key", false, true},              // reading a record
        {"restore_console_mode", true, false},  // the key is lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing_call);
        FakePlatform fake;
        fake.keys = {vk_key(0x70)};
        fake.fail(c.failing_call, 1);
        int pending = -1;
        EXPECT_EQ(wait_for_key(fake, pending), -1);
        EXPECT_EQ(fake.next_key, c.read ? 1u : 0u);
        EXPECT_EQ(fake.console_mode == 0x1F7, c.mode_restored);
        EXPECT_EQ(fake.count("set_console_raw"), c.failing_call == std::string("save_console_mode") ? 0 : 1)
            << "raw only after the mode was saved";
        EXPECT_EQ(pending, c.read ? 0x3B : -1) << "a pending code set before a failed restore stays";
    }

    FakePlatform no_console;
    no_console.has_console = false;
    no_console.keys = {char_key('a')};
    EXPECT_EQ(wait_for_key(no_console), -1);
    EXPECT_FALSE(no_console.waited) << "no wait without a console";
}

}  // namespace
}  // namespace prova
