// Turns the bytes a terminal sends for one key press into one key record, so
// that terminals serve the same key wait as the Windows console.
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
};

// The longest pause between two bytes of one key press; after a lone ESC it
// tells the Esc key from the start of a sequence.
inline constexpr int k_key_gap_ms = 50;

// Reads the bytes of exactly one key press, waiting as long as it takes for
// the first. A sequence is read to its end by its grammar; one this program
// does not know gives a record with virtual-key code 0, which no table holds.
// False when reading fails before a key is complete.
bool read_terminal_key(ByteSource& source, KeyRecord& record) noexcept;

}  // namespace prova
