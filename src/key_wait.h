// The key wait: holds the program until one key is pressed on the console,
// without echo, and leaves the console's input mode as it found it.
#pragma once

#include <cstdint>

#include "platform.h"

namespace prova {

// One row of the special-key table: a virtual-key code and the code it gives
// alone, with Shift, with Ctrl and with Alt. -1: no code; 0x100 + n: an
// extended key, 0 now and n as the pending second code.
struct SpecialKey {
    std::int16_t key;
    std::int16_t alone;
    std::int16_t shift;
    std::int16_t ctrl;
    std::int16_t alt;
};

inline constexpr int k_special_key_rows = 89;
// The key of the end row, 0xFFFF, in the table's signed column.
inline constexpr std::int16_t k_end_key = static_cast<std::int16_t>(0xFFFF);
// The table, in lookup order, followed by its end row (k_end_key, -1 in
// every column).
extern const SpecialKey k_special_keys[k_special_key_rows + 1];

// Whether a key record ends the wait, and with which code. It does not for
// anything but a key press, a key outside the table or a combination without
// a code. A character gives itself as a signed byte; an extended key gives 0
// and stores its second code in `pending`.
bool code_for_key(const KeyRecord& record, int& code, int& pending) noexcept;

// Returns a pending second code at once, without touching the console.
// Otherwise waits for a key press that gives a code and returns it: the
// character as a signed byte, or 0 for an extended key. -1 when the console
// cannot be used or a console call fails; a switch to raw input that fails
// puts the remembered mode back first. The mode is always put back.
int wait_for_key(Platform& platform, int& pending) noexcept;

// The same with the process-wide pending second code, which this gives.
int wait_for_key(Platform& platform) noexcept;
int& pending_code() noexcept;

}  // namespace prova
