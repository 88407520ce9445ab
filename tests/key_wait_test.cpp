#include "key_wait.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "virtual_keys.h"

namespace prova::key_wait_tests {
namespace {

using testing::char_key;
using testing::FakePlatform;
using testing::vk_key;

constexpr std::uint32_t alt = k_left_alt;
constexpr std::uint32_t ctrl = k_right_ctrl;
constexpr std::uint32_t shift = k_shift;

// Keys outside the table, by their Windows names.
constexpr VirtualKey vk_shift = 0x10;
constexpr VirtualKey vk_control = 0x11;
constexpr VirtualKey vk_menu = 0x12;  // Alt
constexpr VirtualKey vk_capital = 0x14;
constexpr VirtualKey vk_lwin = 0x5B;
constexpr VirtualKey vk_none = 0xFF;  // no key at all

constexpr int x(int second_code) {
    return 0x100 + second_code;
}
constexpr int none = -1;

const SpecialKey& row_of(VirtualKey key) {
    const SpecialKey* row = special_keys().data();
    while (static_cast<VirtualKey>(row->key) != key && row->key != k_end_key) {
        ++row;
    }
    return *row;
}

// The table as the PC keyboard's codes are (the BIOS keyboard interface's),
// written out row by row: the key by its Windows virtual-key number, then
// alone, Shift, Ctrl, Alt; x(n) is 0 and then n.
struct Row {
    int key, alone, shift, ctrl, alt;
};
// clang-format off
constexpr Row k_expected_rows[] = {
        {0x08, 0x08, 0x08, 0x7F, x(0x0E)},
        {0x09, 0x09, x(0x0F), x(0x94), x(0xA5)},
        {0x0D, 0x0D, 0x0D, 0x0A, x(0xA6)},
        {0x1B, 0x1B, 0x1B, 0x1B, x(0x01)},
        {0x20, 0x20, 0x20, x(0x03), 0x20},
        {0x30, 0x30, 0x29, none, x(0x81)},
        {0x31, 0x31, 0x21, none, x(0x78)},
        {0x32, 0x32, 0x40, x(0x03), x(0x79)},
        {0x33, 0x33, 0x23, none, x(0x7A)},
        {0x34, 0x34, 0x24, none, x(0x7B)},
        {0x35, 0x35, 0x25, none, x(0x7C)},
        {0x36, 0x36, 0x5E, 0x1E, x(0x7D)},
        {0x37, 0x37, 0x26, none, x(0x7E)},
        {0x38, 0x38, 0x2A, none, x(0x7F)},
        {0x39, 0x39, 0x28, none, x(0x80)},
        {0x41, 0x61, 0x41, 0x01, x(0x1E)},
        {0x42, 0x62, 0x42, 0x02, x(0x30)},
        {0x43, 0x63, 0x43, 0x03, x(0x2E)},
        {0x44, 0x64, 0x44, 0x04, x(0x20)},
        {0x45, 0x65, 0x45, 0x05, x(0x12)},
        {0x46, 0x66, 0x46, 0x06, x(0x21)},
        {0x47, 0x67, 0x47, 0x07, x(0x22)},
        {0x48, 0x68, 0x48, 0x08, x(0x23)},
        {0x49, 0x69, 0x49, 0x09, x(0x17)},
        {0x4A, 0x6A, 0x4A, 0x0A, x(0x24)},
        {0x4B, 0x6B, 0x4B, 0x0B, x(0x25)},
        {0x4C, 0x6C, 0x4C, 0x0C, x(0x26)},
        {0x4D, 0x6D, 0x4D, 0x0D, x(0x32)},
        {0x4E, 0x6E, 0x4E, 0x0E, x(0x31)},
        {0x4F, 0x6F, 0x4F, 0x0F, x(0x18)},
        {0x50, 0x70, 0x50, 0x10, x(0x19)},
        {0x51, 0x71, 0x51, 0x11, x(0x10)},
        {0x52, 0x72, 0x52, 0x12, x(0x13)},
        {0x53, 0x73, 0x53, 0x13, x(0x1F)},
        {0x54, 0x74, 0x54, 0x14, x(0x14)},
        {0x55, 0x75, 0x55, 0x15, x(0x16)},
        {0x56, 0x76, 0x56, 0x16, x(0x2F)},
        {0x57, 0x77, 0x57, 0x17, x(0x11)},
        {0x58, 0x78, 0x58, 0x18, x(0x2D)},
        {0x59, 0x79, 0x59, 0x19, x(0x15)},
        {0x5A, 0x7A, 0x5A, 0x1A, x(0x2C)},
        {0x21, x(0x49), x(0x49), x(0x84), x(0x99)},
        {0x22, x(0x51), x(0x51), x(0x76), x(0xA1)},
        {0x23, x(0x4F), x(0x4F), x(0x75), x(0x9F)},
        {0x24, x(0x47), x(0x47), x(0x77), x(0x97)},
        {0x25, x(0x4B), x(0x4B), x(0x73), x(0x9B)},
        {0x26, x(0x48), x(0x48), x(0x8D), x(0x98)},
        {0x27, x(0x4D), x(0x4D), x(0x74), x(0x9D)},
        {0x28, x(0x50), x(0x50), x(0x91), x(0xA0)},
        {0x2D, x(0x52), x(0x52), x(0x92), x(0xA2)},
        {0x2E, x(0x53), x(0x53), x(0x93), x(0xA3)},
        {0x60, 0x30, x(0x52), x(0x92), none},
        {0x61, 0x31, x(0x4F), x(0x75), none},
        {0x62, 0x32, x(0x50), x(0x91), none},
        {0x63, 0x33, x(0x51), x(0x76), none},
        {0x64, 0x34, x(0x4B), x(0x73), none},
        {0x65, 0x35, x(0x4C), x(0x8F), none},
        {0x66, 0x36, x(0x4D), x(0x74), none},
        {0x67, 0x37, x(0x47), x(0x77), none},
        {0x68, 0x38, x(0x48), x(0x8D), none},
        {0x69, 0x39, x(0x49), x(0x84), none},
        {0x6A, 0x2A, 0x2A, x(0x96), x(0x37)},
        {0x6B, 0x2B, 0x2B, x(0x90), x(0x4E)},
        {0x6D, 0x2D, 0x2D, x(0x8E), x(0x4A)},
        {0x6E, 0x2E, x(0x53), x(0x93), x(0xA3)},
        {0x6F, 0x2F, 0x2F, x(0x95), x(0xA4)},
        {0x70, x(0x3B), x(0x54), x(0x5E), x(0x68)},
        {0x71, x(0x3C), x(0x55), x(0x5F), x(0x69)},
        {0x72, x(0x3D), x(0x56), x(0x60), x(0x6A)},
        {0x73, x(0x3E), x(0x57), x(0x61), x(0x6B)},
        {0x74, x(0x3F), x(0x58), x(0x62), x(0x6C)},
        {0x75, x(0x40), x(0x59), x(0x63), x(0x6D)},
        {0x76, x(0x41), x(0x5A), x(0x64), x(0x6E)},
        {0x77, x(0x42), x(0x5B), x(0x65), x(0x6F)},
        {0x78, x(0x43), x(0x5C), x(0x66), x(0x70)},
        {0x79, x(0x44), x(0x5D), x(0x67), x(0x71)},
        {0x7A, x(0x85), x(0x87), x(0x89), x(0x8B)},
        {0x7B, x(0x86), x(0x88), x(0x8A), x(0x8C)},
        {0xDC, 0x5C, 0x7C, 0x1C, x(0x2B)},
        {0xBF, 0x2F, 0x3F, none, x(0x35)},
        {0xBD, 0x2D, 0x5F, 0x1F, x(0x82)},
        {0xBB, 0x3D, 0x2B, none, x(0x83)},
        {0xDB, 0x5B, 0x7B, 0x1B, x(0x1A)},
        {0xDD, 0x5D, 0x7D, 0x1D, x(0x1B)},
        {0xBA, 0x3B, 0x3A, none, x(0x27)},
        {0xDE, 0x27, 0x22, none, x(0x28)},
        {0xBC, 0x2C, 0x3C, none, x(0x33)},
        {0xBE, 0x2E, 0x3E, none, x(0x34)},
        {0xC0, 0x60, 0x7E, none, x(0x29)},
};
// clang-format on

TEST(SpecialKeyTable, HoldsThePCKeyboardsCodesRowByRow) {
    const std::span<const SpecialKey> table = special_keys();
    ASSERT_FALSE(table.empty());
    const std::size_t rows = table.size() - 1;
    ASSERT_EQ(rows, std::size(k_expected_rows))
        << "the special-key table (k_rows in src/key_wait.cpp) and k_expected_rows in tests/key_wait_test.cpp differ: "
           "a key added or taken away needs its row in both, and in the README's account of the keys that end the "
           "wait; where terminals send it, its sequences in src/terminal_keys.cpp, and its name in the key list of "
           "scripts/record-emulator-keys.sh";
    for (std::size_t i = 0; i < rows; ++i) {
        const Row& e = k_expected_rows[i];
        const SpecialKey& row = table[i];
        SCOPED_TRACE(::testing::Message() << "row " << i << ", key 0x" << std::hex << e.key);
        EXPECT_EQ(static_cast<VirtualKey>(row.key), e.key);
        EXPECT_EQ(row.alone, e.alone);
        EXPECT_EQ(row.shift, e.shift);
        EXPECT_EQ(row.ctrl, e.ctrl);
        EXPECT_EQ(row.alt, e.alt);
    }
}

// Each key once, the first row with it being the one used; the end row
// last, and it ends the lookup: a key past it is never found.
TEST(SpecialKeyTable, EachKeyOnceAndTheEndRowEndsTheLookup) {
    const std::span<const SpecialKey> table = special_keys();
    ASSERT_FALSE(table.empty());
    std::set<VirtualKey> keys;
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        const auto key = static_cast<VirtualKey>(table[i].key);
        EXPECT_TRUE(keys.insert(key).second) << "key 0x" << std::hex << key << " twice";
        EXPECT_NE(table[i].key, k_end_key) << "an end row before the end";
    }
    const SpecialKey& end = table.back();
    EXPECT_EQ(static_cast<std::uint16_t>(end.key), 0xFFFF);
    EXPECT_EQ(end.alone, -1);
    EXPECT_EQ(end.shift, -1);
    EXPECT_EQ(end.ctrl, -1);
    EXPECT_EQ(end.alt, -1);
    for (const std::uint32_t modifiers : {0u, shift, ctrl, alt}) {
        int code = 0;
        PendingCodes pending;
        EXPECT_FALSE(code_for_key(vk_key(0xFFFF, modifiers), code, pending)) << "the end row gives no code";
    }
}

// The cells of the table by the rules of the PC keyboard's codes: letters
// by their place on the keyboard, digits and function keys in runs.
TEST(SpecialKeyTable, CellsFollowTheKeyboardsRules) {
    const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int first_scan[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i] != 0; ++i) {
            const char letter = rows[r][i];
            SCOPED_TRACE(letter);
            const SpecialKey& row = row_of(vk_letter(letter));
            EXPECT_EQ(row.alone, letter - 'A' + 'a');
            EXPECT_EQ(row.shift, letter);
            EXPECT_EQ(row.ctrl, letter - 'A' + 1);
            EXPECT_EQ(row.alt, x(first_scan[r] + i));
        }
    }
    for (int n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(row_of(vk_digit(n)).alone, '0' + n);
        EXPECT_EQ(row_of(vk_digit(n)).alt, x(n == 0 ? 0x81 : 0x78 + n - 1));
        EXPECT_EQ(row_of(vk_numpad(n)).alone, '0' + n) << "keypad";
    }
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(::testing::Message() << "F" << n);
        const SpecialKey& row = row_of(vk_function(n));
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

// The punctuation keys give the US layout's characters, and with Ctrl the
// control code of the one among them in the column of the capitals (\ [ ] _),
// where there is one.
TEST(SpecialKeyTable, PunctuationKeysGiveTheirCharactersAndControlCodes) {
    struct Row {
        VirtualKey key;
        char alone, shift;
    };
    const Row rows[] = {
        {vk_oem_5, '\\', '|'},    {vk_oem_2, '/', '?'},      {vk_oem_minus, '-', '_'}, {vk_oem_plus, '=', '+'},
        {vk_oem_4, '[', '{'},     {vk_oem_6, ']', '}'},      {vk_oem_1, ';', ':'},     {vk_oem_7, '\'', '"'},
        {vk_oem_comma, ',', '<'}, {vk_oem_period, '.', '>'}, {vk_oem_3, '`', '~'},
    };
    const auto capital_column = [](char c) { return c >= 0x40 && c <= 0x5F; };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alone);
        const SpecialKey& row = row_of(r.key);
        EXPECT_EQ(row.alone, r.alone);
        EXPECT_EQ(row.shift, r.shift);
        const char control = capital_column(r.alone) ? r.alone : capital_column(r.shift) ? r.shift : 0;
        EXPECT_EQ(row.ctrl, control != 0 ? control & 0x1F : -1);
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
        {vk_key(vk_return, ctrl), 0x0A, -1},   // Ctrl+Enter
        {vk_key(vk_return, alt), 0, 0xA6},
        {vk_key(vk_space, ctrl), 0, 0x03},
        {vk_key(vk_digit(2), ctrl), 0, 0x03},
        {vk_key(vk_digit(6), ctrl), 0x1E, -1},
        {vk_key(vk_digit(1), alt), 0, 0x78},
        {vk_key(vk_up), 0, 0x48},
        {vk_key(vk_up, shift), 0, 0x48},
        {vk_key(vk_up, ctrl), 0, 0x8D},
        {vk_key(vk_up, alt), 0, 0x98},
        {vk_key(vk_up, alt | ctrl | shift), 0, 0x98},  // Alt before Ctrl
        {vk_key(vk_up, ctrl | shift), 0, 0x8D},        // Ctrl before Shift
        {vk_key(vk_up, k_right_alt), 0, 0x98},         // either Alt key
        {vk_key(vk_numpad(5)), 0x35, -1},
        {vk_key(vk_numpad(5), shift), 0, 0x4C},
        {vk_key(vk_function(1)), 0, 0x3B},
        {vk_key(vk_function(12), alt), 0, 0x8C},
        {vk_key(vk_letter('A')), 0, -1},  // a letter alone gives its own character, 0
        {vk_key(vk_letter('Z')), 0, -1},
        {vk_key(vk_tab, shift), 0, 0x0F},
        {vk_key(vk_letter('A'), shift), 'A', -1},
        {vk_key(vk_letter('A'), k_left_ctrl), 0x01, -1},
        {vk_key(vk_letter('A'), alt), 0, 0x1E},
        {vk_key(vk_oem_5, ctrl), 0x1C, -1},  // Ctrl+backslash
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vk 0x" << std::hex << c.record.virtual_key << " char 0x"
                                          << (c.record.character & 0xFF) << " modifiers 0x" << c.record.modifiers);
        FakePlatform fake;
        fake.keys = {c.record, char_key('z')};
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(fake, pending), c.result);
        EXPECT_EQ(pending.next(), c.pending);
        EXPECT_EQ(pending.size(), c.pending == -1 ? 0u : 1u);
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
        vk_key(vk_shift, shift),
        vk_key(vk_control, ctrl),
        vk_key(vk_menu, alt),  // modifiers alone
        vk_key(vk_capital),
        vk_key(vk_lwin),
        vk_key(vk_function(13)),
        vk_key(vk_clear),  // keypad 5 without Num Lock
        vk_key(vk_digit(1), ctrl),
        vk_key(vk_oem_2, ctrl),
        vk_key(vk_numpad(0), alt),
        vk_key(vk_unknown),
        vk_key(vk_none),
    };
    FakePlatform fake;
    for (const KeyRecord& r : skipped) {
        fake.keys.push_back(r);
    }
    fake.keys.push_back(vk_key(vk_letter('A'), shift));
    PendingCodes pending;
    EXPECT_EQ(wait_for_key(fake, pending), 'A');
    EXPECT_EQ(fake.next_key, fake.keys.size());
    EXPECT_TRUE(pending.empty());
}

TEST(KeyWait, PendingCodeIsReturnedWithoutTouchingTheConsole) {
    FakePlatform fake;
    fake.keys = {vk_key(vk_function(1)), char_key('q')};
    PendingCodes pending;
    EXPECT_EQ(wait_for_key(fake, pending), 0);
    const std::size_t calls = fake.log.size();
    EXPECT_EQ(wait_for_key(fake, pending), 0x3B);
    EXPECT_EQ(fake.log.size(), calls) << "no call at all";
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(wait_for_key(fake, pending), 'q') << "then it waits again";
}

// A character of several bytes gives its first byte now and each further
// byte on the following calls, at once, every one a signed byte.
TEST(KeyWait, ACharactersFurtherBytesComeOnTheFollowingCalls) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"e grave in UTF-8", "\xc3\xa8"},
        {"the euro sign in UTF-8", "\xe2\x82\xac"},
        {"an emoji in UTF-8", "\xf0\x9f\x98\x80"},
        {"hiragana a in Shift JIS", "\x82\xa0"},
        {"a double-byte character whose trail byte is ASCII", "\x81\x5c"},
        {"one byte", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyRecord record = char_key(c.bytes[0]);
        record.trail_size = static_cast<std::uint8_t>(c.bytes.size() - 1);
        c.bytes.copy(record.trail, c.bytes.size() - 1, 1);
        FakePlatform fake;
        fake.keys = {record, char_key('z')};
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(fake, pending), static_cast<signed char>(c.bytes[0]));
        const std::size_t calls = fake.log.size();
        for (std::size_t i = 1; i < c.bytes.size(); ++i) {
            EXPECT_EQ(wait_for_key(fake, pending), static_cast<signed char>(c.bytes[i])) << "byte " << i;
        }
        EXPECT_EQ(fake.log.size(), calls) << "the console untouched";
        EXPECT_EQ(wait_for_key(fake, pending), 'z') << "then it waits again";
    }

    // The process-wide codes, as the program's single call leaves them.
    FakePlatform fake;
    KeyRecord euro = char_key('\xe2');
    euro.trail[0] = '\x82';
    euro.trail[1] = '\xac';
    euro.trail_size = 2;
    fake.keys = {euro};
    EXPECT_EQ(wait_for_key(fake), -30);
    EXPECT_EQ(pending_codes().size(), 2u);
    EXPECT_EQ(wait_for_key(fake), -126);
    EXPECT_EQ(wait_for_key(fake), -84);
    EXPECT_TRUE(pending_codes().empty());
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
        fake.keys = {vk_key(vk_function(1))};
        fake.fail(c.failing_call, 1);
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(fake, pending), -1);
        EXPECT_EQ(fake.next_key, c.read ? 1u : 0u);
        EXPECT_EQ(fake.console_mode == 0x1F7, c.mode_restored);
        EXPECT_EQ(fake.count("set_console_raw"), c.failing_call == std::string("save_console_mode") ? 0 : 1)
            << "raw only after the mode was saved";
        EXPECT_EQ(pending.next(), c.read ? 0x3B : -1) << "a pending code set before a failed restore stays";
    }

    // The key lost with a failed restore is lost whole: a character's
    // further bytes go with its first, where the extended key above leaves
    // its second code.
    KeyRecord euro = char_key('\xe2');
    euro.trail[0] = '\x82';
    euro.trail[1] = '\xac';
    euro.trail_size = 2;
    FakePlatform restore_fails;
    restore_fails.keys = {euro};
    restore_fails.fail("restore_console_mode", 1);
    PendingCodes pending;
    EXPECT_EQ(wait_for_key(restore_fails, pending), -1);
    EXPECT_TRUE(pending.empty()) << "no byte of a character whose first byte was lost";

    FakePlatform no_console;
    no_console.has_console = false;
    no_console.keys = {char_key('a')};
    EXPECT_EQ(wait_for_key(no_console), -1);
    EXPECT_FALSE(no_console.waited) << "no wait without a console";
}

}  // namespace
}  // namespace prova::key_wait_tests
