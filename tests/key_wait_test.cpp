#include "key_wait.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "virtual_keys.h"

namespace prova {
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

int x(int second_code) {
    return 0x100 + second_code;
}

const SpecialKey& row_of(VirtualKey key) {
    const SpecialKey* row = k_special_keys;
    while (static_cast<VirtualKey>(row->key) != key && row->key != k_end_key) {
        ++row;
    }
    return *row;
}

TEST(SpecialKeyTable, HasItsRowsAndGapsWhereTheKeyboardHasNoCode) {
    const std::set<VirtualKey> no_ctrl = {vk_digit(0), vk_digit(1), vk_digit(3),  vk_digit(4),   vk_digit(5),
                                          vk_digit(7), vk_digit(8), vk_digit(9),  vk_oem_2,      vk_oem_plus,
                                          vk_oem_1,    vk_oem_7,    vk_oem_comma, vk_oem_period, vk_oem_3};
    std::set<VirtualKey> keys;
    for (int i = 0; i < k_special_key_rows; ++i) {
        const SpecialKey& row = k_special_keys[i];
        const auto key = static_cast<VirtualKey>(row.key);
        SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << key);
        keys.insert(key);
        EXPECT_NE(row.alone, -1);
        EXPECT_NE(row.shift, -1);
        EXPECT_EQ(row.ctrl == -1, no_ctrl.count(key) == 1);
        EXPECT_EQ(row.alt == -1, key >= vk_numpad(0) && key <= vk_numpad(9)) << "only Alt with keypad digits has none";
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

    FakePlatform no_console;
    no_console.has_console = false;
    no_console.keys = {char_key('a')};
    EXPECT_EQ(wait_for_key(no_console), -1);
    EXPECT_FALSE(no_console.waited) << "no wait without a console";
}

}  // namespace
}  // namespace prova
