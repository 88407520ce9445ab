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
//   shell;
// - st's Ctrl+Delete (ESC [ M) and three more bytes within the gap: they
//   are a mouse report.
#pragma once

#include <cstddef>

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
// The longest pause inside a bracketed paste, which the terminal writes in
// one go: one this long means its end marker was lost.
inline constexpr int k_paste_gap_ms = 1000;

// Reads the bytes of exactly one key press at a time, waiting as long as it
// takes for the first. A sequence this program does not know, or one cut
// short, gives a record with virtual-key code 0, which no table holds; so do
// the reports a terminal sends of its own (focus, the mouse, a paste's
// markers) while a mode a program left on asks for them. A bracketed paste
// is one key, its first character, read to its end marker. A byte that
// cannot stand inside the sequence it came in (a control character such as
// the next key's ESC, DEL, a byte of 0x80 and up) breaks it off and starts
// the next key, as does a byte that does not continue a UTF-8 character.
class TerminalKeyReader {
public:
    constexpr explicit TerminalKeyReader(ByteSource& source) noexcept : source_(source) {}
    // False when reading fails before a key is complete.
    bool read(KeyRecord& record) noexcept;
    // True when the last key read brought bytes of the next key along.
    bool holds_byte() const noexcept { return held_.size() > 0; }
    // How many.
    std::size_t held_bytes() const noexcept { return held_.size(); }
    // Reads the key that the held bytes start to its end and drops it, and
    // so on while a key brings the next one's bytes; no wait beyond the
    // gaps between their bytes.
    void take_held_key() noexcept;

    // Bytes read that belong to the keys after the last one, first first.
    class Held {
    public:
        static constexpr std::size_t k_capacity = 8;  // a mouse report broken off, and the byte that broke it
        std::size_t size() const noexcept { return size_; }
        // Gives the first byte back, before the others; dropped when full.
        void unread(int byte) noexcept;
        // The first, or -1 when there is none.
        int take() noexcept;
        void clear() noexcept {
            size_ = 0;
            pause_after_ = false;
        }
        // A pause came after the bytes given back, which the key that gave
        // them back waited out: the next key meets it after them too.
        void pause_after() noexcept { pause_after_ = true; }
        bool take_pause() noexcept {
            const bool pause = pause_after_ && size_ == 0;
            pause_after_ = pause_after_ && !pause;
            return pause;
        }

    private:
        int bytes_[k_capacity] = {};
        std::size_t size_ = 0;
        bool pause_after_ = false;
    };

private:
    ByteSource& source_;
    Held held_;
};

}  // namespace prova
