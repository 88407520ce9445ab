#include "terminal_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator_keys.h"
#include "key_wait.h"
#include "virtual_keys.h"

namespace prova::terminal_keys_tests {
namespace {

constexpr int gap = ByteSource::k_timeout;  // a pause longer than a key's bytes take

// Plays back bytes; `gap` stands for a pause, the end of the script for a
// hang-up.
class ScriptedBytes : public ByteSource {
public:
    explicit ScriptedBytes(std::vector<int> script, int erase = 0x7F) : script_(std::move(script)), erase_(erase) {}

    int next_byte(int timeout_ms) noexcept override {
        if (next_ == script_.size()) {
            return k_failed;
        }
        const int value = script_[next_++];
        if (value == gap && timeout_ms < 0) {
            return next_byte(timeout_ms);  // nothing times out while waiting for the first byte
        }
        return value;
    }

    int erase_character() const noexcept override { return erase_; }
    std::size_t consumed() const { return next_; }
    // Whether a byte is still to come, not only pauses.
    bool more() const {
        return std::find_if(script_.begin() + static_cast<std::ptrdiff_t>(next_), script_.end(),
                            [](int v) { return v != gap; }) != script_.end();
    }

private:
    std::vector<int> script_;
    int erase_;
    std::size_t next_ = 0;
};

std::vector<int> bytes(const std::string& s) {
    std::vector<int> out;
    for (unsigned char c : s) {
        out.push_back(c);
    }
    return out;
}

struct Case {
    std::vector<int> script;
    std::uint16_t virtual_key;
    int character;
    std::uint32_t modifiers;
    std::size_t consumed;  // bytes of the key; the rest belong to the next one
};

TEST(TerminalKeys, DecodesOneKeyPressAndNothingMore) {
    const std::uint32_t alt = k_left_alt, ctrl = k_left_ctrl, shift = k_shift;
    const auto seq = [](const std::string& s) { return bytes(s); };
    const auto with_gap = [](std::vector<int> v) {
        v.push_back(gap);
        return v;
    };
    const Case cases[] = {
        {seq("ab"), 0, 'a', 0, 1},
        {seq("\r"), 0, 0x0D, 0, 1},
        {seq("\n"), 0, 0x0A, 0, 1},              // Ctrl+Enter, Ctrl+J
        {seq("\x03"), 0, 3, 0, 1},               // Ctrl+C
        {{0x00}, vk_space, 0, ctrl, 1},          // Ctrl+Space
        {seq("\x7f"), vk_back, 0x08, 0, 1},      // Backspace, the erase character
        {with_gap(seq("\x1b")), 0, 0x1B, 0, 2},  // a lone ESC
        {seq("\x1b"
             "x"),
         0, 'x', alt, 2},
        {with_gap(seq("\x1b\x1b")), 0, 0x1B, alt, 3},
        {seq("\x1b[Ax"), vk_up, 0, 0, 3},
        {seq("\x1bOAx"), vk_up, 0, 0, 3},
        {seq("\x1b[1;5Ax"), vk_up, 0, ctrl, 6},
        {seq("\x1b[1;4B"), vk_down, 0, shift | alt, 6},
        {seq("\x1b[1;9A"), vk_up, 0, alt, 6},  // Meta, taken as Alt
        {seq("\x1b\x1b[D"), vk_left, 0, alt, 4},
        {seq("\x1b[H"), vk_home, 0, 0, 3},
        {seq("\x1b[F"), vk_end, 0, 0, 3},
        {seq("\x1b[E"), vk_clear, 0, 0, 3},  // keypad 5 without Num Lock
        {seq("\x1bOP"), vk_function(1), 0, 0, 3},
        {seq("\x1b[1;2P"), vk_function(1), 0, shift, 6},
        {seq("\x1bO5S"), vk_function(4), 0, ctrl, 4},
        {seq("\x1b[[A"), vk_function(1), 0, 0, 4},  // the Linux console's F1
        {seq("\x1b[[E"), vk_function(5), 0, 0, 4},
        {seq("\x1b[1~"), vk_home, 0, 0, 4},
        {seq("\x1b[4~"), vk_end, 0, 0, 4},
        {seq("\x1b[7~"), vk_home, 0, 0, 4},
        {seq("\x1b[8~"), vk_end, 0, 0, 4},
        {seq("\x1b[2~"), vk_insert, 0, 0, 4},
        {seq("\x1b[3;5~"), vk_delete, 0, ctrl, 6},
        {seq("\x1b[5~"), vk_prior, 0, 0, 4},
        {seq("\x1b[6~"), vk_next, 0, 0, 4},
        {seq("\x1b[11~"), vk_function(1), 0, 0, 5},
        {seq("\x1b[15~"), vk_function(5), 0, 0, 5},
        {seq("\x1b[17~"), vk_function(6), 0, 0, 5},
        {seq("\x1b[21~"), vk_function(10), 0, 0, 5},
        {seq("\x1b[23~"), vk_function(11), 0, 0, 5},  // F11, as xterm means it
        {seq("\x1b[24;3~"), vk_function(12), 0, alt, 7},
        {seq("\x1b[3^"), vk_delete, 0, ctrl, 4},  // rxvt's Ctrl+Delete
        {seq("\x1b[Z"), vk_tab, 0, shift, 3},
        {seq("\x1bOp"), vk_numpad(0), 0, 0, 3},
        {seq("\x1bOj"), vk_multiply, 0, 0, 3},
        {seq("\x1bOM"), vk_return, 0x0D, 0, 3},
        {seq("\x1b[25~x"), vk_function(3), 0, shift, 5},  // Shift+F3 of the Linux console, PuTTY and rxvt
        {seq("\x1b[16~x"), 0, 0, 0, 5},                   // consumed, unknown
        {seq("\x1b[2$x"), vk_insert, 0, shift, 4},        // rxvt's Shift+Insert: '$' ends it
        {seq("\x1b[24$"), vk_function(12), 0, shift, 5},
        {seq("\x1b[7@"), vk_home, 0, ctrl | shift, 4},
        {seq("\x1b[201~"), 0, 0, 0, 6},  // a paste's end marker alone
        {seq("\x1b[?1;2cx"), 0, 0, 0, 7},
        {seq("\x1b[1 q"), 0, 0, 0, 5},       // an intermediate byte
        {seq("\x1b\x1bO;;5A"), 0, 0, 0, 7},  // found by fuzzing: more parameters than any key has
        {seq("\xc3\xa9x"), 0, 0xC3, 0, 2},   // UTF-8: one key, its first byte
        {seq("\xe2\x82\xac"), 0, 0xE2, 0, 3},
        {seq("\xf0\x9f\x98\x80"
             "x"),
         0, 0xF0, 0, 4},
        {seq("\x80x"), 0, 0x80, 0, 1},
        {seq("\x1b\xc3\xa9"), 0, 0xC3, alt, 3},
        // Pauses: a split sequence still counts while each gap is short;
        // after a long one the bytes so far make the key.
        {with_gap(seq("\x1b[")), 0, '[', alt, 3},
        {{0x1b, gap, '[', 'A'}, 0, 0x1B, 0, 2},
        {{0x1b, 'O', gap}, 0, 'O', alt, 3},
        {{0x1b, '[', '1', gap, 'A'}, 0, 0, 0, 4},
        {{0xc3, gap, 0xa9}, 0, 0xC3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.script));
        ScriptedBytes source(c.script);
        KeyRecord record;
        ASSERT_TRUE(TerminalKeyReader(source).read(record));
        EXPECT_TRUE(record.is_key);
        EXPECT_TRUE(record.key_down);
        EXPECT_EQ(record.virtual_key, c.virtual_key);
        EXPECT_EQ(record.character & 0xFF, c.character);
        EXPECT_EQ(record.modifiers, c.modifiers);
        EXPECT_EQ(source.consumed(), c.consumed);
    }
}

TEST(TerminalKeys, WaitsForTheFirstByteAndFailsWhenReadingDoes) {
    ScriptedBytes waits({gap, gap, 'k'});
    KeyRecord record;
    ASSERT_TRUE(TerminalKeyReader(waits).read(record));
    EXPECT_EQ(record.character, 'k');

    for (const std::vector<int>& script : {std::vector<int>{}, std::vector<int>{0x1b}, bytes("\x1b[1;5")}) {
        SCOPED_TRACE(::testing::PrintToString(script));
        ScriptedBytes source(script);
        EXPECT_FALSE(TerminalKeyReader(source).read(record));
    }
}

TEST(TerminalKeys, KeysTypedAfterwardsAreLeftInOrder) {
    ScriptedBytes source(bytes("\x1b[A\x1bOPq"));
    TerminalKeyReader keys(source);
    KeyRecord record;
    ASSERT_TRUE(keys.read(record));
    EXPECT_EQ(record.virtual_key, vk_up);
    ASSERT_TRUE(keys.read(record));
    EXPECT_EQ(record.virtual_key, vk_function(1));
    ASSERT_TRUE(keys.read(record));
    EXPECT_EQ(record.character, 'q');
}

// A byte that cannot stand where it came breaks the sequence off, as a
// pause would, and is the first byte of the next key: nothing of that key
// is lost, in one burst or after a pause.
TEST(TerminalKeys, AByteThatBreaksASequenceStartsTheNextKey) {
    struct Key {
        std::uint16_t virtual_key;
        int character;
        std::uint32_t modifiers;
    };
    struct Broken {
        std::vector<int> script;
        Key first, second;
    };
    const std::uint32_t alt = k_left_alt;
    const Key up{vk_up, 0, 0}, unknown{0, 0, 0};
    const auto paused = [](const std::string& a, const std::string& b) {
        std::vector<int> v = bytes(a);
        v.push_back(gap);
        for (int c : bytes(b)) {
            v.push_back(c);
        }
        return v;
    };
    const Broken cases[] = {
        {bytes("\x1b[1;5\x1b[A"), unknown, up},
        {paused("\x1b[1;5", "\x1b[A"), unknown, up},
        {bytes("\x1b[\x1b[A"), unknown, up},
        {bytes("\x1bO\x1bOP"), unknown, {vk_function(1), 0, 0}},
        {bytes("\x1b[[\x1b[A"), unknown, up},
        {bytes("\x1b[[z"), {vk_function(6), 0, k_left_ctrl | k_shift}, {0, 'z', 0}},  // syscons' F42, then z
        {bytes("\x1b[1 \x03"), unknown, {0, 0x03, 0}},
        {bytes("\x1b[2\x7f"), unknown, {vk_back, 0x08, 0}},
        {bytes("\x1b[2\xc3\xa9"), unknown, {0, 0xC3, 0}},
        {bytes("\xc3"
               "a"),
         {0, 0xC3, 0},
         {0, 'a', 0}},
        {bytes("\xe2\x82\x1b[A"), {0, 0xE2, 0}, up},
        {bytes("\x1b\x1bx"), {0, 0x1B, alt}, {0, 'x', 0}},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.script));
        ScriptedBytes source(c.script);
        TerminalKeyReader keys(source);
        for (const Key& expected : {c.first, c.second}) {
            KeyRecord record;
            ASSERT_TRUE(keys.read(record));
            EXPECT_EQ(record.virtual_key, expected.virtual_key);
            EXPECT_EQ(record.character & 0xFF, expected.character);
            EXPECT_EQ(record.modifiers, expected.modifiers);
        }
        EXPECT_EQ(source.consumed(), c.script.size());
    }
}

// The key after the one that ends the wait, begun by a byte read with it:
// taken whole, with any key it brings the first byte of, and nothing
// after it.
TEST(TerminalKeys, TheKeyAfterTheLastIsTakenWhole) {
    struct Case {
        std::string typed;
        std::size_t taken;  // the bytes read once the next key is taken
    };
    const Case cases[] = {
        {"\x1b\x1b\x1b[Az", 5},  // Alt+Esc, then Up
        {"\xe8\x1b[Az", 4},      // a Latin-1 byte, then Up
        {"\xe8\xe8\x1b[Az", 5},  // and one key more
        {"\x1b[1;5\x1b[Bz", 8},  // a sequence broken off, then Down
        {"xz", 1},               // nothing held: nothing more read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        ScriptedBytes source(bytes(c.typed));
        TerminalKeyReader keys(source);
        KeyRecord record;
        ASSERT_TRUE(keys.read(record));
        keys.take_held_key();
        EXPECT_FALSE(keys.holds_byte());
        EXPECT_EQ(source.consumed(), c.taken);
    }
}

// A lead byte brings as many continuation bytes as it announces; bytes
// outside the leads' ranges bring none.
TEST(TerminalKeys, UTF8LeadBytesTakeTheirContinuationBytes) {
    const std::pair<int, std::size_t> leads[] = {{0xC1, 0}, {0xC2, 1}, {0xDF, 1}, {0xE0, 2}, {0xEF, 2},
                                                 {0xF0, 3}, {0xF4, 3}, {0xF5, 0}, {0x80, 0}, {0xFF, 0}};
    for (const auto& [lead, continuations] : leads) {
        SCOPED_TRACE(lead);
        ScriptedBytes source({lead, 0x80, 0x80, 0x80});
        KeyRecord record;
        ASSERT_TRUE(TerminalKeyReader(source).read(record));
        EXPECT_EQ(record.character & 0xFF, lead);
        EXPECT_EQ(source.consumed(), 1 + continuations);
    }
}

// What the key wait makes of one key: its code and the pending second code,
// or no code at all (the wait goes on).
struct Code {
    bool ends_wait;
    int code;
    int pending;
    bool operator==(const Code&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Code& c) {
    return os << (c.ends_wait ? "code " : "no code ") << c.code << ", pending " << c.pending;
}

constexpr Code no_code{false, 0, -1};
constexpr Code code(int value) {
    return {true, value, -1};
}
constexpr Code extended(int second) {
    return {true, 0, second};
}

// What the key rules make of a record: its code and the first pending one.
Code coded(const KeyRecord& record) {
    Code c{false, 0, -1};
    PendingCodes pending;
    c.ends_wait = code_for_key(record, c.code, pending);
    c.pending = pending.next();
    return c;
}

// The key read from `typed` whole (nothing of it left), and its code.
Code code_of(const std::string& typed, int erase = 0x7F) {
    ScriptedBytes source(bytes(typed), erase);
    TerminalKeyReader keys(source);
    KeyRecord record;
    EXPECT_TRUE(keys.read(record));
    EXPECT_FALSE(keys.holds_byte());
    EXPECT_EQ(source.consumed(), typed.size()) << "the key's bytes, all of them";
    return coded(record);
}

// The terminal's erase character is its Backspace key, whichever byte it
// is; the other of DEL and BS is Ctrl+Backspace: 8 and 127, as the Windows
// console has them. A terminal whose erase character is neither (or none)
// is taken as one whose Backspace sends DEL, as nearly every one does.
TEST(TerminalKeys, BackspaceIsTheTerminalsEraseCharacter) {
    struct Case {
        int erase;
        std::string typed;
        Code expected;
    };
    const Case cases[] = {
        {0x7F, "\x7f", code(8)},       {0x7F, "\b", code(127)}, {0x08, "\b", code(8)},
        {0x08, "\x7f", code(127)},     {-1, "\x7f", code(8)},   {-1, "\b", code(127)},
        {0x15, "\x7f", code(8)},       {0x15, "\b", code(127)}, {0x7F, "\x1b\x7f", code(8)},  // Alt
        {0x08, "\x1b\x7f", code(127)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "erase " << c.erase << " " << ::testing::PrintToString(c.typed));
        EXPECT_EQ(code_of(c.typed, c.erase), c.expected);
    }
}

// st with the keypad in its normal mode sends editing commands for some
// keys: each ends the wait with the code of the key st sends it for.
TEST(TerminalKeys, StsEditingCommandsAreItsKeys) {
    const std::pair<std::string, Code> cases[] = {
        {"\x1b[4h", extended(0x52)},      // Insert
        {"\x1b[4l", extended(0x52)},      // Shift+Insert
        {"\x1b[L", extended(0x92)},       // Ctrl+Insert
        {"\x1b[P", extended(0x53)},       // Delete
        {"\x1b[M", extended(0x93)},       // Ctrl+Delete
        {"\x1b[2K", extended(0x53)},      // Shift+Delete
        {"\x1b[2J", extended(0x47)},      // Shift+Home
        {"\x1b[K", extended(0x4F)},       // Shift+End
        {"\x1b[J", extended(0x75)},       // Ctrl+End
        {"\x1b\x1b[4h", extended(0xA2)},  // Alt+Insert
        {"\x1b[3J", no_code},             // no key of st's
        {"\x1b[4;5h", no_code},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(typed));
        EXPECT_EQ(code_of(typed), expected);
    }
}

// xterm's CSI 27 ; m ; k ~ and the CSI k ; m u form name key k with the
// modifiers m: a character where the key types one, otherwise the code of
// the table's column.
TEST(TerminalKeys, ModifiedKeyFormsGiveTheKeysCode) {
    const std::pair<std::string, Code> cases[] = {
        {"\x1b\x1b[27;5;9~", extended(0xA5)},  // konsole's Ctrl+Alt+Tab: the Alt column
        {"\x1b[27;5;9~", extended(0x94)},      // Ctrl+Tab
        {"\x1b[27;2;9~", extended(0x0F)},      // Shift+Tab
        {"\x1b[9;5u", extended(0x94)},
        {"\x1b\x1b[9;5u", extended(0xA5)},
        {"\x1b[27;3;13~", extended(0xA6)},  // Alt+Enter
        {"\x1b[13;5u", code(0x0A)},         // Ctrl+Enter
        {"\x1b[27u", code(0x1B)},           // Esc
        {"\x1b[27;3u", extended(0x01)},     // Alt+Esc
        {"\x1b[127;5u", code(0x7F)},        // Ctrl+Backspace
        {"\x1b[27;5;8~", code(0x7F)},
        {"\x1b[27;5;49~", no_code},         // Ctrl+1 has no code
        {"\x1b[27;5;50~", extended(0x03)},  // Ctrl+2
        {"\x1b[27;5;54~", code(0x1E)},      // Ctrl+6
        {"\x1b[27;6;64~", extended(0x03)},  // Ctrl+@, the key of 2
        {"\x1b[97;5u", code(0x01)},         // Ctrl+A
        {"\x1b[27;5;65~", code(0x01)},
        {"\x1b[27;5;47~", no_code},     // Ctrl+slash
        {"\x1b[27;5;91~", code(0x1B)},  // Ctrl+[
        {"\x1b[97;3u", code('a')},      // Alt+A types a
        {"\x1b[97;2u", code('A')},
        {"\x1b[27;2;33~", code('!')},
        {"\x1b[32;5u", extended(0x03)},  // Ctrl+Space
        {"\x1b[32;2u", code(' ')},
        {"\x1b[233;5u", Code{true, -61, -87}},  // Ctrl+é types é: 0xC3 now, 0xA9 next
        {"\x1b[57399u", code('0')},             // kitty's keypad 0
        {"\x1b[57399;2u", extended(0x52)},
        {"\x1b[57419;5u", extended(0x8D)},  // kitty's keypad Up with Ctrl
        {"\x1b[97;65u", code('a')},         // Caps Lock plays no part
        {"\x1b[97;69u", code(1)},           // Ctrl with Caps Lock: Ctrl+A
        {"\x1b[57376u", no_code},           // kitty's F13
        {"\x1b[26;5;9~", no_code},          // three parameters, and not 27
        {"\x1b[27;5;9;1~", no_code},
        {"\x1b[55296u", no_code},  // a lone surrogate: high, low, the last low
        {"\x1b[56320u", no_code},
        {"\x1b[57343u", no_code},
        {"\x1b[1114112;5u", no_code},  // past Unicode
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(typed));
        EXPECT_EQ(code_of(typed), expected);
    }
}

// rxvt's and the Linux console's Shift+F6, which xterm, mlterm and kitty
// send for the Menu key: a function key ends the wait, and Menu ending it
// as Shift+F6 breaks no promise.
TEST(TerminalKeys, CSI29TildeIsShiftF6) {
    const std::pair<std::string, Code> cases[] = {
        {"\x1b[29~", extended(0x59)}, {"\x1b[29;5~", extended(0x63)},  // Ctrl+Shift+F6: the Ctrl column
        {"\x1b[29^", extended(0x63)},                                  // rxvt's Ctrl+Shift+F6
        {"\x1b[29$", extended(0x59)}, {"\x1b[28~", extended(0x58)},    // Shift+F5 stays
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(typed));
        EXPECT_EQ(code_of(typed), expected);
    }
}

// A UTF-8 character gives all of its bytes: the first as the character,
// the rest as the trail. One cut short gives what came of it.
TEST(TerminalKeys, AUTF8CharacterGivesAllItsBytes) {
    const std::pair<std::vector<int>, std::string> cases[] = {
        {bytes("\xc3\xa9"), "\xc3\xa9"},
        {bytes("\xe2\x82\xac"), "\xe2\x82\xac"},
        {bytes("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80"},
        {bytes("\x1b\xe2\x82\xac"), "\xe2\x82\xac"},  // Alt with it
        {bytes("\x1b[8364;3u"), "\xe2\x82\xac"},      // the same, by its code
        {{0xe2, 0x82, gap, 0xac}, "\xe2\x82"},
        {bytes("\xe8"), "\xe8"},
        {bytes("a"), "a"},
    };
    for (const auto& [script, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(script));
        ScriptedBytes source(script);
        KeyRecord record;
        ASSERT_TRUE(TerminalKeyReader(source).read(record));
        std::string got(1, record.character);
        for (std::uint8_t i = 0; i < record.trail_size; ++i) {
            got += record.trail[i];
        }
        EXPECT_EQ(got, expected);
    }
}

// Keys read from `typed` one after another until it is used up, and their
// codes; the bytes each key took.
struct Keys {
    std::vector<Code> codes;
    std::vector<std::size_t> taken;
};

Keys codes_of(const std::vector<int>& script) {
    ScriptedBytes source(script);
    TerminalKeyReader keys(source);
    Keys out;
    std::size_t before = 0;
    KeyRecord record;
    while (source.more() || keys.holds_byte()) {
        if (!keys.read(record)) {
            ADD_FAILURE() << "reading failed";
            break;
        }
        out.codes.push_back(coded(record));
        const std::size_t now = source.consumed() - keys.held_bytes();
        out.taken.push_back(now - before);
        before = now;
    }
    return out;
}

std::vector<int> with_gap(std::vector<int> script) {
    script.push_back(gap);
    return script;
}

// Reports a terminal sends while a mode a program left on asks for them
// (focus 1004, the mouse 9, 1000, 1005, 1015 and 1006, bracketed paste 2004)
// are read whole and are no key: the wait goes on, and the key typed after
// them, 'z', ends it.
TEST(TerminalKeys, ReportsOfModesLeftOnAreNoKey) {
    const std::pair<const char*, std::string> cases[] = {
        {"focus in", "\x1b[I"},
        {"focus out", "\x1b[O"},
        {"X10 or normal mouse report, a click at 1,1", "\x1b[M !!"},
        {"normal mouse report, a release far right", "\x1b[M#\xff\xe0"},
        {"normal mouse report, wheel and modifiers", "\x1b[M\x7c!!"},
        {"UTF-8 mouse report (1005), column 200", "\x1b[M \xc3\xa8!"},
        {"UTF-8 mouse report (1005), every value past 95", "\x1b[M\xc2\x80\xc3\xa8\xdf\xbf"},
        {"urxvt mouse report (1015)", "\x1b[32;10;5M"},
        {"SGR mouse press (1006)", "\x1b[<0;10;5M"},
        {"SGR mouse release (1006)", "\x1b[<0;10;5m"},
        {"SGR wheel (1006)", "\x1b[<64;300;2M"},
        {"a paste's end marker alone", "\x1b[201~"},
        {"an empty paste", "\x1b[200~\x1b[201~"},
    };
    for (const auto& [what, report] : cases) {
        SCOPED_TRACE(what);
        const Keys keys = codes_of(with_gap(bytes(report + "z")));
        ASSERT_EQ(keys.codes.size(), 2u);
        EXPECT_EQ(keys.codes[0], no_code);
        EXPECT_EQ(keys.taken[0], report.size()) << "the report whole, and only it";
        EXPECT_EQ(keys.codes[1], code('z'));
    }
}

// A bracketed paste is one key: its first character ends the wait, and its
// text is consumed to the end marker, so none of it is left for the shell.
TEST(TerminalKeys, ABracketedPasteIsItsFirstCharacter) {
    struct Case {
        const char* what;
        std::vector<int> script;
        Code first;
        std::size_t taken;  // the paste's bytes
    };
    const std::vector<int> euro = bytes("\x1b[200~\xe2\x82\xac and more\x1b[201~z");
    const Case cases[] = {
        {"text", bytes("\x1b[200~xyz\x1b[201~z"), code('x'), 15},
        {"a UTF-8 character first", euro, Code{true, -30, -126}, euro.size() - 1},
        {"a line", bytes("\x1b[200~\rls\r\x1b[201~z"), code(13), 16},
        {"a control sequence in it", bytes("\x1b[200~\x1b[Ax\x1b[201~z"), code(0x1B), 16},
        {"most of an end marker in it", bytes("\x1b[200~\x1b[201x\x1b[201~z"), code(0x1B), 18},
        {"the start of an end marker, then the end marker", bytes("\x1b[200~a\x1b[2\x1b[201~z"), code('a'), 16},
        {"its end marker lost", {0x1b, '[', '2', '0', '0', '~', 'a', 'b', gap, 'z'}, code('a'), 9},  // and the pause
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Keys keys = codes_of(with_gap(c.script));
        ASSERT_EQ(keys.codes.size(), 2u);
        EXPECT_EQ(keys.codes[0], c.first);
        EXPECT_EQ(keys.taken[0], c.taken);
        EXPECT_EQ(keys.codes[1], code('z'));
    }
    const Keys pasted = codes_of(with_gap(euro));
    ASSERT_FALSE(pasted.codes.empty());
    ScriptedBytes source(with_gap(euro));
    KeyRecord record;
    ASSERT_TRUE(TerminalKeyReader(source).read(record));
    EXPECT_EQ(std::string(record.trail, record.trail_size), "\x82\xac") << "all of the character";
}

// st's Ctrl+Delete is ESC [ M too: where no three bytes of a report follow
// within the gap, it is that key, and the bytes that did come are the next
// keys', whole.
TEST(TerminalKeys, StsCtrlDeleteIsKeptWhereNoReportFollows) {
    const Code ctrl_delete = extended(0x93);
    struct Case {
        const char* what;
        std::vector<int> script;
        std::vector<Code> codes;
    };
    const Case cases[] = {
        {"alone", bytes("\x1b[M"), {ctrl_delete}},
        {"a key after it", bytes("\x1b[Mz"), {ctrl_delete, code('z')}},
        {"two keys after it", bytes("\x1b[Myz"), {ctrl_delete, code('y'), code('z')}},
        {"Up after it", bytes("\x1b[M\x1b[A"), {ctrl_delete, extended(0x48)}},
        {"Backspace after it", bytes("\x1b[M\x7f"), {ctrl_delete, code(8)}},
        {"a key and Up after it", bytes("\x1b[Mz\x1b[A"), {ctrl_delete, code('z'), extended(0x48)}},
        {"a pause within it", {0x1b, '[', 'M', '!', gap, '!'}, {ctrl_delete, code('!'), code('!')}},
        {"a UTF-8 lead and a pause", {0x1b, '[', 'M', 0xc3, gap, 0xa9}, {ctrl_delete, code(-61), code(-87)}},
        {"a lead, a pause within the next key",
         {0x1b, '[', 'M', 0xf4, gap, 0x82},
         {ctrl_delete, code(-12), code(-126)}},
        {"a report after it", bytes("\x1b[M\x1b[M !!z"), {ctrl_delete, no_code, code('z')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codes_of(with_gap(c.script)).codes, c.codes);
    }
}

// Sequences that name a key as the terminals that send them mean it.
TEST(TerminalKeys, SequencesOfTheLinuxConsoleTerminologyAndTheKeypad) {
    const std::pair<std::string, Code> cases[] = {
        {"\x1b[G", no_code},           // keypad 5 without Num Lock (Linux console, PuTTY, tmux)
        {"\x1b[1;5G", no_code},        // with Ctrl
        {"\x1b[O3P", extended(0x68)},  // terminology's Alt+F1
        {"\x1b[O3S", extended(0x6B)},  // and Alt+F4
        {"\x1b[O5P", extended(0x5E)},  // Ctrl+F1
        {"\x1b[O2Q", extended(0x55)},  // Shift+F2
        {"\x1b[O2R", extended(0x56)},  // Shift+F3
        {"\x1b[O3T", no_code},         // no F5 in that form: consumed
        {"\x1bOl", code('+')},         // the Linux console's keypad + in application mode
        {"\x1bOk", code('+')},         // xterm's
        {"\x1bOM", code(13)},          // keypad Enter
        {"\x1bO5M", code(10)},         // with Ctrl: Ctrl+Enter's code, as CSI 27;5;13~ gives it
        {"\x1bO2M", code(13)},         // with Shift
        {"\x1bO3M", extended(0xA6)},   // with Alt
        {"\x1b[27;5;13~", code(10)},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(typed));
        EXPECT_EQ(code_of(typed), expected);
    }
    // ESC [ O and then a key that is no digit: the focus report, then that key.
    EXPECT_EQ(codes_of(with_gap(bytes("\x1b[Oq"))).codes, (std::vector<Code>{no_code, code('q')}));
}

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

std::uint32_t modifiers_named(std::string_view name) {
    std::uint32_t modifiers = 0;
    modifiers |= name.find("shift") != std::string_view::npos ? k_shift : 0;
    modifiers |= name.find("ctrl") != std::string_view::npos ? k_left_ctrl : 0;
    modifiers |= name.find("alt") != std::string_view::npos ? k_left_alt : 0;
    return modifiers;
}

// The table's code for a key held with modifiers, when it has no character.
Code table_code(std::uint16_t virtual_key, std::uint32_t modifiers) {
    KeyRecord record;
    record.virtual_key = virtual_key;
    record.modifiers = modifiers;
    return coded(record);
}

// A control sequence or SS3, with or without an ESC before it for Alt; not
// a character with an ESC before it.
bool is_sequence(const std::string& bytes) {
    const std::size_t at = bytes.size() >= 3 && bytes[0] == '\x1b' && bytes[1] == '\x1b' ? 1 : 0;
    return bytes.size() >= at + 3 && bytes[at] == '\x1b' && (bytes[at + 1] == '[' || bytes[at + 1] == 'O');
}

// ESC before a control sequence: Alt as some terminals send it.
bool is_escaped(const std::string& bytes) {
    return bytes.size() >= 3 && bytes[0] == '\x1b' && bytes[1] == '\x1b';
}

// The key as the recorded emulator sent it, followed by a pause: read
// whole, and its code.
Code code_sent(const std::string& sent, int erase) {
    std::vector<int> script = bytes(sent);
    script.push_back(gap);
    ScriptedBytes source(script, erase);
    TerminalKeyReader keys(source);
    KeyRecord record;
    EXPECT_TRUE(keys.read(record));
    EXPECT_FALSE(keys.holds_byte());
    EXPECT_GE(source.consumed(), sent.size()) << "all of the key's bytes";
    return coded(record);
}

// The character of the key the emulator sent, all of its bytes.
std::string character_sent(const std::string& sent, int erase) {
    ScriptedBytes source(bytes(sent), erase);
    KeyRecord record;
    EXPECT_TRUE(TerminalKeyReader(source).read(record));
    std::string character(1, record.character);
    for (std::uint8_t i = 0; i < record.trail_size; ++i) {
        character += record.trail[i];
    }
    return character;
}

const testing::EmulatorKey* recorded(std::string_view emulator, std::string_view typed) {
    for (const testing::EmulatorKey& key : testing::k_emulator_keys) {
        if (key.emulator == emulator && key.typed == typed) {
            return &key;
        }
    }
    return nullptr;
}

int erase_in(std::string_view emulator) {
    for (const testing::EmulatorVersion& v : testing::k_emulator_versions) {
        if (v.emulator == emulator) {
            return v.erase;
        }
    }
    return -1;
}

// The keys that did not work before: st's Insert, konsole's Ctrl+Alt+Tab,
// a character of two bytes, terminology's Alt with F1 to F4, the Linux
// console's Shift+F6 and its keypad + in application mode.
TEST(EmulatorKeys, TheKeysThatNeededTheirOwnRules) {
    struct Case {
        const char* emulator;
        const char* typed;
        Code expected;
    };
    const Case cases[] = {
        {"st", "Insert", extended(0x52)},
        {"st", "shift+Home", extended(0x47)},
        {"st", "ctrl+End", extended(0x75)},
        {"st", "Delete", extended(0x53)},
        {"st", "ctrl+Delete", extended(0x93)},
        {"konsole", "ctrl+alt+Tab", extended(0xA5)},
        {"xterm", "Menu", extended(0x59)},              // as Shift+F6
        {"alacritty", "eacute", Code{true, -61, -87}},  // 0xC3, then 0xA9
        {"xterm", "ctrl+BackSpace", code(127)},
        {"gnome-terminal", "BackSpace", code(8)},
        {"terminology", "alt+F1", extended(0x68)},  // ESC [ O 3 P
        {"terminology", "alt+F4", extended(0x6B)},
        {"linux", "shift+F6", extended(0x59)},             // CSI 29 ~
        {"linux-application-modes", "KP_Add", code('+')},  // ESC O l
        {"xterm-formatOtherKeys1", "ctrl+a", code(1)},
        {"tmux-extended-keys", "ctrl+Tab", extended(0x94)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.emulator << " " << c.typed);
        const testing::EmulatorKey* key = recorded(c.emulator, c.typed);
        ASSERT_NE(key, nullptr) << "not recorded";
        EXPECT_EQ(code_sent(from_hex(key->bytes), erase_in(c.emulator)), c.expected);
    }
}

// Bytes that two terminals send for two keys, and the code the decoder
// gives them (the choices terminal_keys.cpp states).
const std::map<std::string, Code> k_chosen = {
    {"1b5b32397e", extended(0x59)},  // xterm's, mlterm's and kitty's Menu is rxvt's and the Linux console's Shift+F6
    // The Linux console's keypad /, * and - in application mode are xterm's
    // F2, F3 and F4.
    {"1b4f51", extended(0x3C)},
    {"1b4f52", extended(0x3D)},
    {"1b4f53", extended(0x3E)},
    // PuTTY's Ctrl with the arrows is xterm's arrows in application mode.
    {"1b4f41", extended(0x48)},
    {"1b4f42", extended(0x50)},
    {"1b4f43", extended(0x4D)},
    {"1b4f44", extended(0x4B)},
    // Back-Tab, which tmux also makes of the Linux console's Alt+Tab (ESC
    // Tab, Back-Tab in the linux terminfo entry tmux reads).
    {"1b5b5a", extended(0x0F)},
    // Eterm's Shift with the keypad's digits and point is xterm's keypad in
    // application mode: the keypad's own key.
    {"1b4f70", code('0')},
    {"1b4f71", code('1')},
    {"1b4f72", code('2')},
    {"1b4f73", code('3')},
    {"1b4f74", code('4')},
    {"1b4f75", code('5')},
    {"1b4f76", code('6')},
    {"1b4f77", code('7')},
    {"1b4f78", code('8')},
    {"1b4f79", code('9')},
    {"1b4f6e", code('.')},
};

// What a terminal in between made of a key: tmux reads the Linux console's
// F13 to F20 (its Shift+F3 to F10) by terminfo and sends them on as xterm
// numbers them, Shift+F1 to F8.
Code passed_on_as(std::string_view emulator, std::string_view typed) {
    if (emulator == "linux-tmux" && typed.substr(0, 7) == "shift+F" && typed.size() > 7) {
        const int n = std::stoi(std::string(typed.substr(7)));
        if (n >= 3 && n <= 10) {
            return extended(0x54 + n - 3);
        }
    }
    return no_code;
}

// The character a key types on a US keyboard, or 0.
char typed_by(std::uint16_t virtual_key, bool shifted) {
    if (virtual_key >= vk_letter('A') && virtual_key <= vk_letter('Z')) {
        const char upper = static_cast<char>('A' + (virtual_key - vk_letter('A')));
        return shifted ? upper : static_cast<char>(upper - 'A' + 'a');
    }
    if (virtual_key >= vk_digit(0) && virtual_key <= vk_digit(9)) {
        const int digit = virtual_key - vk_digit(0);
        return shifted ? ")!@#$%^&*("[digit] : static_cast<char>('0' + digit);
    }
    struct Pair {
        std::uint16_t key;
        char plain, shifted;
    };
    static const Pair pairs[] = {
        {vk_oem_5, '\\', '|'},    {vk_oem_2, '/', '?'},      {vk_oem_minus, '-', '_'}, {vk_oem_plus, '=', '+'},
        {vk_oem_4, '[', '{'},     {vk_oem_6, ']', '}'},      {vk_oem_1, ';', ':'},     {vk_oem_7, '\'', '"'},
        {vk_oem_comma, ',', '<'}, {vk_oem_period, '.', '>'}, {vk_oem_3, '`', '~'},     {vk_space, ' ', ' '},
    };
    for (const Pair& p : pairs) {
        if (p.key == virtual_key) {
            return shifted ? p.shifted : p.plain;
        }
    }
    return 0;
}

// What real emulators send, recorded from them: every key of the table
// that an emulator sends as a sequence gives the table's code, Backspace
// gives 8 and Ctrl+Backspace 127. Where an emulator sends the same bytes for
// two keys (rxvt's F11 and Shift+F1, its Menu and Shift+F6; a modifier it
// drops, as st does with Alt+Insert), the bytes cannot tell them apart, and
// the code of either will do.
TEST(EmulatorKeys, EveryRecordedKeyGivesTheTablesCode) {
    std::map<std::pair<std::string, std::string>, std::vector<Code>> codes_of_bytes;
    for (const testing::EmulatorKey& key : testing::k_emulator_keys) {
        codes_of_bytes[{key.emulator, key.bytes}].push_back(
            table_code(key.virtual_key, modifiers_named(key.modifiers)));
    }
    int rows = 0, kept = 0, checked = 0, shared = 0;
    for (const testing::EmulatorKey& key : testing::k_emulator_keys) {
        ++rows;
        if (std::string_view(key.bytes) == "kept") {
            ++kept;
            continue;
        }
        const std::string sent = from_hex(key.bytes);
        SCOPED_TRACE(::testing::Message() << key.emulator << " " << key.typed << " " << ::testing::PrintToString(sent));
        const int erase = erase_in(key.emulator);
        ASSERT_NE(erase, -1) << "no version line";
        const Code got = code_sent(sent, erase);
        if (std::string_view(key.typed) == "eacute") {
            EXPECT_EQ(character_sent(sent, erase), "\xc3\xa9") << "both of its bytes";
        }
        const std::uint32_t modifiers = modifiers_named(key.modifiers);
        const bool backspace = key.virtual_key == vk_back && (modifiers == 0 || modifiers == k_left_ctrl);
        if (key.virtual_key == vk_unknown || !(is_sequence(sent) || backspace)) {
            continue;
        }
        ++checked;
        const auto chosen = k_chosen.find(key.bytes);
        if (chosen == k_chosen.end() && key.virtual_key == vk_numpad(5) && modifiers == k_shift) {
            // With Num Lock on, Shift makes the keypad's keys the ones they
            // move, and keypad 5 moves nothing: the key is Begin, which
            // has no code.
            EXPECT_EQ(got, no_code);
            continue;
        }
        Code expected = chosen != k_chosen.end() ? chosen->second : table_code(key.virtual_key, modifiers);
        if (const Code remapped = passed_on_as(key.emulator, key.typed); remapped.ends_wait) {
            expected = remapped;
        }
        // Alt with a key that types a character, in xterm's modified-key
        // forms: the character wins, as it does after ESC.
        const char typed = typed_by(key.virtual_key, (modifiers & k_shift) != 0);
        if ((modifiers & k_left_alt) != 0 && (modifiers & k_left_ctrl) == 0 && typed != 0 && !is_escaped(sent)) {
            expected = code(typed);
        }
        if (got == expected) {
            continue;
        }
        const std::vector<Code>& others = codes_of_bytes[{key.emulator, key.bytes}];
        ++shared;
        EXPECT_NE(std::find(others.begin(), others.end(), got), others.end())
            << "expected " << expected << " or the code of another key sent so";
    }
    std::cout << "emulators: " << rows << " keys recorded, " << checked << " sequences and Backspaces checked ("
              << shared << " sent as another key is), " << kept << " kept by the emulator\n";
}

}  // namespace
}  // namespace prova::terminal_keys_tests
