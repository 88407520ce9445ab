// The key wait: holds the program until one key is pressed on the console,
// without echo, and leaves the console's input mode as it found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// The key of the end row, 0xFFFF, in the table's signed column.
inline constexpr std::int16_t k_end_key = static_cast<std::int16_t>(0xFFFF);
// The table, in lookup order, and last its end row (k_end_key, -1 in every
// column), which ends the lookup.
std::span<const SpecialKey> special_keys() noexcept;

// The codes a key leaves for the following calls of wait_for_key, first
// first: the second code of an extended key, or the further bytes of a
// character.
class PendingCodes {
public:
    static constexpr std::size_t k_capacity = sizeof(KeyRecord{}.trail);

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    // The code the next call gives; -1 when none is pending.
    int next() const noexcept { return size_ == 0 ? -1 : codes_[0]; }
    // Gives next() and removes it.
    int take() noexcept;
    // Adds a code after the others; dropped when there is no room.
    void push(int code) noexcept;
    void clear() noexcept { size_ = 0; }

private:
    int codes_[k_capacity] = {};
    std::size_t size_ = 0;
};

// Whether a key record ends the wait, and with which code. It does not for
// anything but a key press, a key outside the table or a combination without
// a code. A character gives its first byte as a signed byte and leaves its
// further bytes, signed too, in `pending`; an extended key gives 0 and
// leaves its second code there. What was pending before is replaced.
bool code_for_key(const KeyRecord& record, int& code, PendingCodes& pending) noexcept;

// Gives a pending code at once, without touching the console. Otherwise
// waits for a key press that gives a code and returns it: the character's
// first byte as a signed byte (so a byte 0xFF gives -1 too), or 0 for an
// extended key. -1 also when the console cannot be used or a console call
// fails; a switch to raw input that fails puts the remembered mode back
// first. The mode is always put back. When that fails the key is lost: -1,
// and a character's further bytes go with it, while an extended key's
// second code stays pending.
int wait_for_key(Platform& platform, PendingCodes& pending) noexcept;

// The same with the process-wide pending codes, which this gives.
int wait_for_key(Platform& platform) noexcept;
PendingCodes& pending_codes() noexcept;

}  // namespace prova
