#include "terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace prova {
namespace {

constexpr int gap = ByteSource::k_timeout;  // a pause longer than a key's bytes take

// Plays back bytes; `gap` stands for a pause, the end of the script for a
// hang-up.
class ScriptedBytes : public ByteSource {
public:
    explicit ScriptedBytes(std::vector<int> script) : script_(std::move(script)) {}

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

    std::size_t consumed() const { return next_; }

private:
    std::vector<int> script_;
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
        {seq("\n"), 0, 0x0A, 0, 1},  // Ctrl+Enter, Ctrl+J
        {seq("\x03"), 0, 3, 0, 1},   // Ctrl+C
        {{0x00}, 0x20, 0, ctrl, 1},  // Ctrl+Space
        {seq("\x7f"), 0, 0x7F, 0, 1},
        {with_gap(seq("\x1b")), 0, 0x1B, 0, 2},  // a lone ESC
        {seq("\x1b"
             "x"),
         0, 'x', alt, 2},
        {with_gap(seq("\x1b\x1b")), 0, 0x1B, alt, 3},
        {seq("\x1b[Ax"), 0x26, 0, 0, 3},
        {seq("\x1bOAx"), 0x26, 0, 0, 3},
        {seq("\x1b[1;5Ax"), 0x26, 0, ctrl, 6},
        {seq("\x1b[1;4B"), 0x28, 0, shift | alt, 6},
        {seq("\x1b[1;9A"), 0x26, 0, alt, 6},  // Meta, taken as Alt
        {seq("\x1b\x1b[D"), 0x25, 0, alt, 4},
        {seq("\x1b[H"), 0x24, 0, 0, 3},
        {seq("\x1b[F"), 0x23, 0, 0, 3},
        {seq("\x1b[E"), 0x0C, 0, 0, 3},  // keypad 5 without Num Lock
        {seq("\x1bOP"), 0x70, 0, 0, 3},
        {seq("\x1b[1;2P"), 0x70, 0, shift, 6},
        {seq("\x1bO5S"), 0x73, 0, ctrl, 4},
        {seq("\x1b[[A"), 0x70, 0, 0, 4},  // the Linux console's F1
        {seq("\x1b[[E"), 0x74, 0, 0, 4},
        {seq("\x1b[1~"), 0x24, 0, 0, 4},
        {seq("\x1b[4~"), 0x23, 0, 0, 4},
        {seq("\x1b[7~"), 0x24, 0, 0, 4},
        {seq("\x1b[8~"), 0x23, 0, 0, 4},
        {seq("\x1b[2~"), 0x2D, 0, 0, 4},
        {seq("\x1b[3;5~"), 0x2E, 0, ctrl, 6},
        {seq("\x1b[5~"), 0x21, 0, 0, 4},
        {seq("\x1b[6~"), 0x22, 0, 0, 4},
        {seq("\x1b[11~"), 0x70, 0, 0, 5},
        {seq("\x1b[15~"), 0x74, 0, 0, 5},
        {seq("\x1b[17~"), 0x75, 0, 0, 5},
        {seq("\x1b[21~"), 0x79, 0, 0, 5},
        {seq("\x1b[23~"), 0x7A, 0, 0, 5},  // F11, as xterm means it
        {seq("\x1b[24;3~"), 0x7B, 0, alt, 7},
        {seq("\x1b[3^"), 0x2E, 0, ctrl, 4},  // rxvt's Ctrl+Delete
        {seq("\x1b[Z"), 0x09, 0, shift, 3},
        {seq("\x1bOp"), 0x60, 0, 0, 3},
        {seq("\x1bOj"), 0x6A, 0, 0, 3},
        {seq("\x1bOM"), 0x0D, 0x0D, 0, 3},
        {seq("\x1b[25~x"), 0x72, 0, shift, 5},  // Shift+F3 of the Linux console, PuTTY and rxvt
        {seq("\x1b[16~x"), 0, 0, 0, 5},         // consumed, unknown
        {seq("\x1b[2$x"), 0x2D, 0, shift, 4},   // rxvt's Shift+Insert: '$' ends it
        {seq("\x1b[24$"), 0x7B, 0, shift, 5},
        {seq("\x1b[7@"), 0x24, 0, ctrl | shift, 4},
        {seq("\x1b[200~"), 0, 0, 0, 6},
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
    EXPECT_EQ(record.virtual_key, 0x26);
    ASSERT_TRUE(keys.read(record));
    EXPECT_EQ(record.virtual_key, 0x70);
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
    const Key up{0x26, 0, 0}, unknown{0, 0, 0};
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
        {bytes("\x1bO\x1bOP"), unknown, {0x70, 0, 0}},
        {bytes("\x1b[[\x1b[A"), unknown, up},
        {bytes("\x1b[[z"), {0x75, 0, k_left_ctrl | k_shift}, {0, 'z', 0}},  // syscons' F42, then z
        {bytes("\x1b[1 \x03"), unknown, {0, 0x03, 0}},
        {bytes("\x1b[2\x7f"), unknown, {0, 0x7F, 0}},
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

}  // namespace
}  // namespace prova
