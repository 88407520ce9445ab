/*
 * Turns key records into the integer codes that a wait for a key returns. A record with a
 * character gives its bytes; one without is looked up in a table by virtual key and modifiers.
 * When a key gives more than one code, the first is returned and the others are queued in a
 * PendingCodes, which the next wait empties before it touches the console. A wait saves the
 * console mode, sets it raw, reads records until one gives a code, and restores the mode. Callers
 * that pass no queue share one for the whole process.
 */
#include "key_wait.h"

#include <array>

#include "virtual_keys.h"

namespace prova {
namespace {

// Bit 0x100 lies above any byte, so it marks a two-code key within a single table cell:
// extended(0x3B) is 0x13B, which code_for_key splits into 0 and 0x3B.
constexpr std::int16_t extended(int second_code) {
    return static_cast<std::int16_t>(0x100 + second_code);
}
// No code for this key with these modifiers. Being -1 it has bit 0x100 set as well, so it must be
// tested before the extended mark.
constexpr std::int16_t none = -1;
// The key column holds virtual-key codes as signed 16-bit values.
constexpr std::int16_t key_code(VirtualKey key) {
    // A code above 0x7FFF would turn negative here, which is why the lookup casts back to unsigned
    // before it compares.
    return static_cast<std::int16_t>(key);
}

// Outlives each call: a second code left by one wait is what the next wait without a queue of its
// own returns.
PendingCodes process_pending_codes;

// PC keyboard codes as the BIOS keyboard interface reports them.
// clang-format off
constexpr SpecialKey k_rows[] = {
    {key_code(vk_back), 0x08, 0x08, 0x7F, extended(0x0E)},  // Backspace
    {key_code(vk_tab), 0x09, extended(0x0F), extended(0x94), extended(0xA5)},  // Tab
    {key_code(vk_return), 0x0D, 0x0D, 0x0A, extended(0xA6)},  // Enter
    {key_code(vk_escape), 0x1B, 0x1B, 0x1B, extended(0x01)},  // Esc
    {key_code(vk_space), 0x20, 0x20, extended(0x03), 0x20},  // Space
    {key_code(vk_digit(0)), 0x30, 0x29, none, extended(0x81)},  // 0
    {key_code(vk_digit(1)), 0x31, 0x21, none, extended(0x78)},  // 1
    {key_code(vk_digit(2)), 0x32, 0x40, extended(0x03), extended(0x79)},  // 2
    {key_code(vk_digit(3)), 0x33, 0x23, none, extended(0x7A)},  // 3
    {key_code(vk_digit(4)), 0x34, 0x24, none, extended(0x7B)},  // 4
    {key_code(vk_digit(5)), 0x35, 0x25, none, extended(0x7C)},  // 5
    {key_code(vk_digit(6)), 0x36, 0x5E, 0x1E, extended(0x7D)},  // 6
    {key_code(vk_digit(7)), 0x37, 0x26, none, extended(0x7E)},  // 7
    {key_code(vk_digit(8)), 0x38, 0x2A, none, extended(0x7F)},  // 8
    {key_code(vk_digit(9)), 0x39, 0x28, none, extended(0x80)},  // 9
    {key_code(vk_letter('A')), 0x61, 0x41, 0x01, extended(0x1E)},  // A
    {key_code(vk_letter('B')), 0x62, 0x42, 0x02, extended(0x30)},  // B
    {key_code(vk_letter('C')), 0x63, 0x43, 0x03, extended(0x2E)},  // C
    {key_code(vk_letter('D')), 0x64, 0x44, 0x04, extended(0x20)},  // D
    {key_code(vk_letter('E')), 0x65, 0x45, 0x05, extended(0x12)},  // E
    {key_code(vk_letter('F')), 0x66, 0x46, 0x06, extended(0x21)},  // F
    {key_code(vk_letter('G')), 0x67, 0x47, 0x07, extended(0x22)},  // G
    {key_code(vk_letter('H')), 0x68, 0x48, 0x08, extended(0x23)},  // H
    {key_code(vk_letter('I')), 0x69, 0x49, 0x09, extended(0x17)},  // I
    {key_code(vk_letter('J')), 0x6A, 0x4A, 0x0A, extended(0x24)},  // J
    {key_code(vk_letter('K')), 0x6B, 0x4B, 0x0B, extended(0x25)},  // K
    {key_code(vk_letter('L')), 0x6C, 0x4C, 0x0C, extended(0x26)},  // L
    {key_code(vk_letter('M')), 0x6D, 0x4D, 0x0D, extended(0x32)},  // M
    {key_code(vk_letter('N')), 0x6E, 0x4E, 0x0E, extended(0x31)},  // N
    {key_code(vk_letter('O')), 0x6F, 0x4F, 0x0F, extended(0x18)},  // O
    {key_code(vk_letter('P')), 0x70, 0x50, 0x10, extended(0x19)},  // P
    {key_code(vk_letter('Q')), 0x71, 0x51, 0x11, extended(0x10)},  // Q
    {key_code(vk_letter('R')), 0x72, 0x52, 0x12, extended(0x13)},  // R
    {key_code(vk_letter('S')), 0x73, 0x53, 0x13, extended(0x1F)},  // S
    {key_code(vk_letter('T')), 0x74, 0x54, 0x14, extended(0x14)},  // T
    {key_code(vk_letter('U')), 0x75, 0x55, 0x15, extended(0x16)},  // U
    {key_code(vk_letter('V')), 0x76, 0x56, 0x16, extended(0x2F)},  // V
    {key_code(vk_letter('W')), 0x77, 0x57, 0x17, extended(0x11)},  // W
    {key_code(vk_letter('X')), 0x78, 0x58, 0x18, extended(0x2D)},  // X
    {key_code(vk_letter('Y')), 0x79, 0x59, 0x19, extended(0x15)},  // Y
    {key_code(vk_letter('Z')), 0x7A, 0x5A, 0x1A, extended(0x2C)},  // Z
    {key_code(vk_prior), extended(0x49), extended(0x49), extended(0x84), extended(0x99)},  // Page Up
    {key_code(vk_next), extended(0x51), extended(0x51), extended(0x76), extended(0xA1)},  // Page Down
    {key_code(vk_end), extended(0x4F), extended(0x4F), extended(0x75), extended(0x9F)},  // End
    {key_code(vk_home), extended(0x47), extended(0x47), extended(0x77), extended(0x97)},  // Home
    {key_code(vk_left), extended(0x4B), extended(0x4B), extended(0x73), extended(0x9B)},  // Left
    {key_code(vk_up), extended(0x48), extended(0x48), extended(0x8D), extended(0x98)},  // Up
    {key_code(vk_right), extended(0x4D), extended(0x4D), extended(0x74), extended(0x9D)},  // Right
    {key_code(vk_down), extended(0x50), extended(0x50), extended(0x91), extended(0xA0)},  // Down
    {key_code(vk_insert), extended(0x52), extended(0x52), extended(0x92), extended(0xA2)},  // Insert
    {key_code(vk_delete), extended(0x53), extended(0x53), extended(0x93), extended(0xA3)},  // Delete
    {key_code(vk_numpad(0)), 0x30, extended(0x52), extended(0x92), none},  // keypad 0
    {key_code(vk_numpad(1)), 0x31, extended(0x4F), extended(0x75), none},  // keypad 1
    {key_code(vk_numpad(2)), 0x32, extended(0x50), extended(0x91), none},  // keypad 2
    {key_code(vk_numpad(3)), 0x33, extended(0x51), extended(0x76), none},  // keypad 3
    {key_code(vk_numpad(4)), 0x34, extended(0x4B), extended(0x73), none},  // keypad 4
    {key_code(vk_numpad(5)), 0x35, extended(0x4C), extended(0x8F), none},  // keypad 5
    {key_code(vk_numpad(6)), 0x36, extended(0x4D), extended(0x74), none},  // keypad 6
    {key_code(vk_numpad(7)), 0x37, extended(0x47), extended(0x77), none},  // keypad 7
    {key_code(vk_numpad(8)), 0x38, extended(0x48), extended(0x8D), none},  // keypad 8
    {key_code(vk_numpad(9)), 0x39, extended(0x49), extended(0x84), none},  // keypad 9
    {key_code(vk_multiply), 0x2A, 0x2A, extended(0x96), extended(0x37)},  // keypad *
    {key_code(vk_add), 0x2B, 0x2B, extended(0x90), extended(0x4E)},  // keypad +
    {key_code(vk_subtract), 0x2D, 0x2D, extended(0x8E), extended(0x4A)},  // keypad -
    {key_code(vk_decimal), 0x2E, extended(0x53), extended(0x93), extended(0xA3)},  // keypad .
    {key_code(vk_divide), 0x2F, 0x2F, extended(0x95), extended(0xA4)},  // keypad /
    {key_code(vk_function(1)), extended(0x3B), extended(0x54), extended(0x5E), extended(0x68)},  // F1
    {key_code(vk_function(2)), extended(0x3C), extended(0x55), extended(0x5F), extended(0x69)},  // F2
    {key_code(vk_function(3)), extended(0x3D), extended(0x56), extended(0x60), extended(0x6A)},  // F3
    {key_code(vk_function(4)), extended(0x3E), extended(0x57), extended(0x61), extended(0x6B)},  // F4
    {key_code(vk_function(5)), extended(0x3F), extended(0x58), extended(0x62), extended(0x6C)},  // F5
    {key_code(vk_function(6)), extended(0x40), extended(0x59), extended(0x63), extended(0x6D)},  // F6
    {key_code(vk_function(7)), extended(0x41), extended(0x5A), extended(0x64), extended(0x6E)},  // F7
    {key_code(vk_function(8)), extended(0x42), extended(0x5B), extended(0x65), extended(0x6F)},  // F8
    {key_code(vk_function(9)), extended(0x43), extended(0x5C), extended(0x66), extended(0x70)},  // F9
    {key_code(vk_function(10)), extended(0x44), extended(0x5D), extended(0x67), extended(0x71)},  // F10
    {key_code(vk_function(11)), extended(0x85), extended(0x87), extended(0x89), extended(0x8B)},  // F11
    {key_code(vk_function(12)), extended(0x86), extended(0x88), extended(0x8A), extended(0x8C)},  // F12
    {key_code(vk_oem_5), 0x5C, 0x7C, 0x1C, extended(0x2B)},  // backslash
    {key_code(vk_oem_2), 0x2F, 0x3F, none, extended(0x35)},  // slash
    {key_code(vk_oem_minus), 0x2D, 0x5F, 0x1F, extended(0x82)},  // minus
    {key_code(vk_oem_plus), 0x3D, 0x2B, none, extended(0x83)},  // equals
    {key_code(vk_oem_4), 0x5B, 0x7B, 0x1B, extended(0x1A)},  // left bracket
    {key_code(vk_oem_6), 0x5D, 0x7D, 0x1D, extended(0x1B)},  // right bracket
    {key_code(vk_oem_1), 0x3B, 0x3A, none, extended(0x27)},  // semicolon
    {key_code(vk_oem_7), 0x27, 0x22, none, extended(0x28)},  // quote
    {key_code(vk_oem_comma), 0x2C, 0x3C, none, extended(0x33)},  // comma
    {key_code(vk_oem_period), 0x2E, 0x3E, none, extended(0x34)},  // period
    {key_code(vk_oem_3), 0x60, 0x7E, none, extended(0x29)},  // grave accent
};
// clang-format on

// The rows and the end row after them, as many as the rows are.
template <std::size_t N>
constexpr std::array<SpecialKey, N + 1> with_end_row(const SpecialKey (&rows)[N]) {
    std::array<SpecialKey, N + 1> table{};
    for (std::size_t i = 0; i < N; ++i) {
        table[i] = rows[i];
    }
    // The end row lets a search run without a count. It has to come last, since rows behind it
    // would never be reached.
    table[N] = SpecialKey{k_end_key, none, none, none, none};
    return table;
}

// Built at compile time and of static lifetime, so the span that special_keys returns stays valid.
constexpr auto k_table = with_end_row(k_rows);

}  // namespace

// The span includes the end row, so it is one longer than the number of keys; a reader has to stop
// at k_end_key.
std::span<const SpecialKey> special_keys() noexcept {
    return k_table;
}

// First in, first out. The -1 for an empty queue is also what a queued byte 0xFF gives, so only
// empty() tells the two apart.
int PendingCodes::take() noexcept {
    if (size_ == 0) {
        return -1;
    }
    const int code = codes_[0];
    // Shrinking first keeps codes_[i + 1] within the old contents: with 3 codes the loop runs for
    // i = 0 and 1 and reads no further than codes_[2].
    --size_;
    for (std::size_t i = 0; i < size_; ++i) {
        codes_[i] = codes_[i + 1];
    }
    return code;
}

// A code that finds the queue full is dropped without a sign, and the codes already queued keep
// their order.
void PendingCodes::push(int code) noexcept {
    if (size_ < k_capacity) {
        codes_[size_++] = code;
    }
}

namespace {

// A signed byte on purpose: 0x80 to 0xFF give -128 to -1.
int signed_byte(char byte) {
    // The cast is explicit because plain char is unsigned on some platforms. 0xC3 gives 195 - 256
    // = -61 on all of them.
    return static_cast<signed char>(byte);  // NOLINT(bugprone-signed-char-misuse)
}

}  // namespace

// True when the record gives a code. On false, code and pending are both left as they were, and
// wait_for_key relies on this to keep its -1 until a key counts. Key releases and records that are
// not keys give nothing.
bool code_for_key(const KeyRecord& record, int& code, PendingCodes& pending) noexcept {
    if (!record.is_key || !record.key_down) {
        return false;
    }
    // A character wins over the table, whatever the modifiers say. Character 0xC3 with the one
    // trail byte 0xA9 gives code -61 and queues -87 for the next wait.
    if (record.character != 0) {
        code = signed_byte(record.character);
        pending.clear();
        const std::size_t trail_size =
            record.trail_size < PendingCodes::k_capacity ? record.trail_size : PendingCodes::k_capacity;
        for (std::size_t i = 0; i < trail_size; ++i) {
            pending.push(signed_byte(record.trail[i]));
        }
        return true;
    }
    const SpecialKey* row = k_table.data();
    // The end row is tested first, so its marker is never compared with a real key. The first row
    // that matches is taken.
    while (row->key != k_end_key && static_cast<std::uint16_t>(row->key) != record.virtual_key) {
        ++row;
    }
    if (row->key == k_end_key) {
        return false;
    }
    int value;
    // One column is chosen, in the order Alt, Ctrl, Shift, and either side's Alt or Ctrl counts.
    // F1 with Ctrl and Shift takes the ctrl cell, extended(0x5E); with Alt added it takes
    // extended(0x68).
    if (record.modifiers & (k_left_alt | k_right_alt)) {
        value = row->alt;
    } else if (record.modifiers & (k_left_ctrl | k_right_ctrl)) {
        value = row->ctrl;
    } else if (record.modifiers & k_shift) {
        value = row->shift;
    } else if (record.virtual_key >= vk_a && record.virtual_key <= vk_z) {
        // Unlike the 0 of an extended key, this one queues no second code. The alone cell of a
        // letter's row is not used here.
        code = 0;  // a letter alone gives its own character, which is 0 here
        return true;
    } else {
        value = row->alone;
    }
    // Has to precede the test of bit 0x100, which -1 would pass: it would come out as 0 followed
    // by 0xFF.
    if (value == -1) {
        return false;
    }
    if (value & 0x100) {
        // Older codes go first, so that the next take() gives this key's second code. F1 alone is
        // 0x13B: code 0 now, 0x3B queued.
        pending.clear();
        pending.push(value & 0xFF);
        code = 0;
    } else {
        code = value;
    }
    return true;
}

// Returns one code, or -1 when the console mode cannot be saved, set or restored, or when reading
// ends before a key gives a code.
int wait_for_key(Platform& platform, PendingCodes& pending) noexcept {
    // The rest of an earlier key comes first, with no console call at all. Past this point the
    // queue is empty, so whatever it holds later came from the key read below.
    if (!pending.empty()) {
        return pending.take();
    }
    // Saved before anything changes, so a failure here leaves nothing to restore.
    if (!platform.save_console_mode()) {
        return -1;
    }
    if (!platform.set_console_raw()) {
        // The mode may have taken in part: put it back as it was.
        platform.restore_console_mode();
        return -1;
    }
    int result = -1;
    // Declared outside the loop because the restore step below still looks at the last record
    // read.
    KeyRecord record;
    while (platform.read_key(record)) {
        // Releases and keys without a code, such as Ctrl with the digit 1 and no character, are
        // passed over and the wait goes on.
        if (code_for_key(record, result, pending)) {
            break;
        }
    }
    if (!platform.restore_console_mode()) {
        // The key is lost: a character's further bytes with its first, while
        // an extended key's second code stays, as the table leaves it.
        if (record.character != 0) {
            // Only this key's trail bytes can be queued here, so no earlier key loses anything.
            // After F1 the queue is kept instead, and the next wait returns 0x3B.
            pending.clear();
        }
        return -1;
    }
    return result;
}

int wait_for_key(Platform& platform) noexcept {
    return wait_for_key(platform, process_pending_codes);
}

// Gives the queue itself and not a copy: a change made through the reference is seen by the next
// wait_for_key(platform).
PendingCodes& pending_codes() noexcept {
    return process_pending_codes;
}

}  // namespace prova
