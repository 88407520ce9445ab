// Turns the bytes a terminal sends for one key press into one key record, so
// that terminals serve the same key wait as the Windows console.
//
// It works by grammar, not by a terminal's name: ECMA-48 control sequences
// (ESC [ ... final), SS3 (ESC O ...), the Linux console's ESC [ [ letter, ESC
// before any of these or before a character for Alt, and UTF-8 characters.
// Each is read to its end, so none of its bytes is left for the shell. The
// meaning follows xterm, and where terminals give one sequence two meanings,
// the terminal more common today (the tables in the source say which).
//
// A terminal cannot be peeked, so a few rare cases read as one key what
// the user meant as two:
// - Esc pressed and another key within the gap: they are one key, Alt with
//   the other, as every terminal program reads them;
// - a sequence cut short and the next key within the gap, when that key's
//   first byte could go on the sequence (a printable byte): it is read as
//   the rest of the sequence;
// - a byte read with the key that ends the wait, which starts the next
//   key: nothing can push it back to the terminal, so that key is read to
//   its end and dropped with it, never split between the wait and the
//   shell.
#pragma once

#include "platform.h"

namespace prova {

// Where the bytes come from: the terminal itself, or a script in tests.
class ByteSource {
public:
    static constexpr int k_timeout = -2;
    static constexpr int k_failed = -1;

    virtual ~ByteSource() = default;
    // The next byte (0 to 255); k_timeout when none arrives within
    // `timeout_ms` (never, when it is negative); k_failed when reading fails,
    // ends or the terminal hangs up.
    virtual int next_byte(int timeout_ms) noexcept = 0;
    // The terminal's erase character (VERASE) as the wait found it, which
    // names its Backspace key; -1 when it has none.
    virtual int erase_character() const noexcept { return 0x7F; }
};

// The longest pause between two bytes of one key press; after a lone ESC it
// tells the Esc key from the start of a sequence.
inline constexpr int k_key_gap_ms = 50;

// Reads the bytes of exactly one key press at a time, waiting as long as it
// takes for the first. A sequence this program does not know, or one cut
// short, gives a record with virtual-key code 0, which no table holds. A
// byte that cannot stand inside the sequence it came in (a control
// character such as the next key's ESC, DEL, a byte of 0x80 and up) breaks
// it off and starts the next key, as does a byte that does not continue a
// UTF-8 character.
class TerminalKeyReader {
public:
    constexpr explicit TerminalKeyReader(ByteSource& source) noexcept : source_(source) {}
    // False when reading fails before a key is complete.
    bool read(KeyRecord& record) noexcept;
    // True when the last key read brought the next key's first byte along.
    bool holds_byte() const noexcept { return held_ >= 0; }
    // Reads the key that the held byte starts to its end and drops it, and
    // so on while a key brings the next one's first byte; no wait beyond
    // the gaps between their bytes.
    void take_held_key() noexcept;

private:
    ByteSource& source_;
    int held_ = -1;  // the next key's first byte, read with the last key
};

}  // namespace prova
