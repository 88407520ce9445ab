#include "key_wait.h"

#include "virtual_keys.h"

namespace prova {
namespace {

constexpr std::int16_t x(int second_code) {
    return static_cast<std::int16_t>(0x100 + second_code);
}
constexpr std::int16_t none = -1;
// The key column holds virtual-key codes as signed 16-bit values.
constexpr std::int16_t k(VirtualKey key) {
    return static_cast<std::int16_t>(key);
}

PendingCodes process_pending_codes;

}  // namespace

// PC keyboard codes as the BIOS keyboard interface reports them.
// clang-format off
const SpecialKey k_special_keys[k_special_key_rows + 1] = {
    {k(vk_back), 0x08, 0x08, 0x7F, x(0x0E)},  // Backspace
    {k(vk_tab), 0x09, x(0x0F), x(0x94), x(0xA5)},  // Tab
    {k(vk_return), 0x0D, 0x0D, 0x0A, x(0xA6)},  // Enter
    {k(vk_escape), 0x1B, 0x1B, 0x1B, x(0x01)},  // Esc
    {k(vk_space), 0x20, 0x20, x(0x03), 0x20},  // Space
    {k(vk_digit(0)), 0x30, 0x29, none, x(0x81)},  // 0
    {k(vk_digit(1)), 0x31, 0x21, none, x(0x78)},  // 1
    {k(vk_digit(2)), 0x32, 0x40, x(0x03), x(0x79)},  // 2
    {k(vk_digit(3)), 0x33, 0x23, none, x(0x7A)},  // 3
    {k(vk_digit(4)), 0x34, 0x24, none, x(0x7B)},  // 4
    {k(vk_digit(5)), 0x35, 0x25, none, x(0x7C)},  // 5
    {k(vk_digit(6)), 0x36, 0x5E, 0x1E, x(0x7D)},  // 6
    {k(vk_digit(7)), 0x37, 0x26, none, x(0x7E)},  // 7
    {k(vk_digit(8)), 0x38, 0x2A, none, x(0x7F)},  // 8
    {k(vk_digit(9)), 0x39, 0x28, none, x(0x80)},  // 9
    {k(vk_letter('A')), 0x61, 0x41, 0x01, x(0x1E)},  // A
    {k(vk_letter('B')), 0x62, 0x42, 0x02, x(0x30)},  // B
    {k(vk_letter('C')), 0x63, 0x43, 0x03, x(0x2E)},  // C
    {k(vk_letter('D')), 0x64, 0x44, 0x04, x(0x20)},  // D
    {k(vk_letter('E')), 0x65, 0x45, 0x05, x(0x12)},  // E
    {k(vk_letter('F')), 0x66, 0x46, 0x06, x(0x21)},  // F
    {k(vk_letter('G')), 0x67, 0x47, 0x07, x(0x22)},  // G
    {k(vk_letter('H')), 0x68, 0x48, 0x08, x(0x23)},  // H
    {k(vk_letter('I')), 0x69, 0x49, 0x09, x(0x17)},  // I
    {k(vk_letter('J')), 0x6A, 0x4A, 0x0A, x(0x24)},  // J
    {k(vk_letter('K')), 0x6B, 0x4B, 0x0B, x(0x25)},  // K
    {k(vk_letter('L')), 0x6C, 0x4C, 0x0C, x(0x26)},  // L
    {k(vk_letter('M')), 0x6D, 0x4D, 0x0D, x(0x32)},  // M
    {k(vk_letter('N')), 0x6E, 0x4E, 0x0E, x(0x31)},  // N
    {k(vk_letter('O')), 0x6F, 0x4F, 0x0F, x(0x18)},  // O
    {k(vk_letter('P')), 0x70, 0x50, 0x10, x(0x19)},  // P
    {k(vk_letter('Q')), 0x71, 0x51, 0x11, x(0x10)},  // Q
    {k(vk_letter('R')), 0x72, 0x52, 0x12, x(0x13)},  // R
    {k(vk_letter('S')), 0x73, 0x53, 0x13, x(0x1F)},  // S
    {k(vk_letter('T')), 0x74, 0x54, 0x14, x(0x14)},  // T
    {k(vk_letter('U')), 0x75, 0x55, 0x15, x(0x16)},  // U
    {k(vk_letter('V')), 0x76, 0x56, 0x16, x(0x2F)},  // V
    {k(vk_letter('W')), 0x77, 0x57, 0x17, x(0x11)},  // W
    {k(vk_letter('X')), 0x78, 0x58, 0x18, x(0x2D)},  // X
    {k(vk_letter('Y')), 0x79, 0x59, 0x19, x(0x15)},  // Y
    {k(vk_letter('Z')), 0x7A, 0x5A, 0x1A, x(0x2C)},  // Z
    {k(vk_prior), x(0x49), x(0x49), x(0x84), x(0x99)},  // Page Up
    {k(vk_next), x(0x51), x(0x51), x(0x76), x(0xA1)},  // Page Down
    {k(vk_end), x(0x4F), x(0x4F), x(0x75), x(0x9F)},  // End
    {k(vk_home), x(0x47), x(0x47), x(0x77), x(0x97)},  // Home
    {k(vk_left), x(0x4B), x(0x4B), x(0x73), x(0x9B)},  // Left
    {k(vk_up), x(0x48), x(0x48), x(0x8D), x(0x98)},  // Up
    {k(vk_right), x(0x4D), x(0x4D), x(0x74), x(0x9D)},  // Right
    {k(vk_down), x(0x50), x(0x50), x(0x91), x(0xA0)},  // Down
    {k(vk_insert), x(0x52), x(0x52), x(0x92), x(0xA2)},  // Insert
    {k(vk_delete), x(0x53), x(0x53), x(0x93), x(0xA3)},  // Delete
    {k(vk_numpad(0)), 0x30, x(0x52), x(0x92), none},  // keypad 0
    {k(vk_numpad(1)), 0x31, x(0x4F), x(0x75), none},  // keypad 1
    {k(vk_numpad(2)), 0x32, x(0x50), x(0x91), none},  // keypad 2
    {k(vk_numpad(3)), 0x33, x(0x51), x(0x76), none},  // keypad 3
    {k(vk_numpad(4)), 0x34, x(0x4B), x(0x73), none},  // keypad 4
    {k(vk_numpad(5)), 0x35, x(0x4C), x(0x8F), none},  // keypad 5
    {k(vk_numpad(6)), 0x36, x(0x4D), x(0x74), none},  // keypad 6
    {k(vk_numpad(7)), 0x37, x(0x47), x(0x77), none},  // keypad 7
    {k(vk_numpad(8)), 0x38, x(0x48), x(0x8D), none},  // keypad 8
    {k(vk_numpad(9)), 0x39, x(0x49), x(0x84), none},  // keypad 9
    {k(vk_multiply), 0x2A, 0x2A, x(0x96), x(0x37)},  // keypad *
    {k(vk_add), 0x2B, 0x2B, x(0x90), x(0x4E)},  // keypad +
    {k(vk_subtract), 0x2D, 0x2D, x(0x8E), x(0x4A)},  // keypad -
    {k(vk_decimal), 0x2E, x(0x53), x(0x93), x(0xA3)},  // keypad .
    {k(vk_divide), 0x2F, 0x2F, x(0x95), x(0xA4)},  // keypad /
    {k(vk_function(1)), x(0x3B), x(0x54), x(0x5E), x(0x68)},  // F1
    {k(vk_function(2)), x(0x3C), x(0x55), x(0x5F), x(0x69)},  // F2
    {k(vk_function(3)), x(0x3D), x(0x56), x(0x60), x(0x6A)},  // F3
    {k(vk_function(4)), x(0x3E), x(0x57), x(0x61), x(0x6B)},  // F4
    {k(vk_function(5)), x(0x3F), x(0x58), x(0x62), x(0x6C)},  // F5
    {k(vk_function(6)), x(0x40), x(0x59), x(0x63), x(0x6D)},  // F6
    {k(vk_function(7)), x(0x41), x(0x5A), x(0x64), x(0x6E)},  // F7
    {k(vk_function(8)), x(0x42), x(0x5B), x(0x65), x(0x6F)},  // F8
    {k(vk_function(9)), x(0x43), x(0x5C), x(0x66), x(0x70)},  // F9
    {k(vk_function(10)), x(0x44), x(0x5D), x(0x67), x(0x71)},  // F10
    {k(vk_function(11)), x(0x85), x(0x87), x(0x89), x(0x8B)},  // F11
    {k(vk_function(12)), x(0x86), x(0x88), x(0x8A), x(0x8C)},  // F12
    {k(vk_oem_5), 0x5C, 0x7C, 0x1C, x(0x2B)},  // backslash
    {k(vk_oem_2), 0x2F, 0x3F, none, x(0x35)},  // slash
    {k(vk_oem_minus), 0x2D, 0x5F, 0x1F, x(0x82)},  // minus
    {k(vk_oem_plus), 0x3D, 0x2B, none, x(0x83)},  // equals
    {k(vk_oem_4), 0x5B, 0x7B, 0x1B, x(0x1A)},  // left bracket
    {k(vk_oem_6), 0x5D, 0x7D, 0x1D, x(0x1B)},  // right bracket
    {k(vk_oem_1), 0x3B, 0x3A, none, x(0x27)},  // semicolon
    {k(vk_oem_7), 0x27, 0x22, none, x(0x28)},  // quote
    {k(vk_oem_comma), 0x2C, 0x3C, none, x(0x33)},  // comma
    {k(vk_oem_period), 0x2E, 0x3E, none, x(0x34)},  // period
    {k(vk_oem_3), 0x60, 0x7E, none, x(0x29)},  // grave accent
    {k_end_key, none, none, none, none},
};
// clang-format on

int PendingCodes::take() noexcept {
    if (size_ == 0) {
        return -1;
    }
    const int code = codes_[0];
    --size_;
    for (std::size_t i = 0; i < size_; ++i) {
        codes_[i] = codes_[i + 1];
    }
    return code;
}

void PendingCodes::push(int code) noexcept {
    if (size_ < k_capacity) {
        codes_[size_++] = code;
    }
}

namespace {

// A signed byte on purpose: 0x80 to 0xFF give -128 to -1.
int signed_byte(char byte) {
    return static_cast<signed char>(byte);  // NOLINT(bugprone-signed-char-misuse)
}

}  // namespace

bool code_for_key(const KeyRecord& record, int& code, PendingCodes& pending) noexcept {
    if (!record.is_key || !record.key_down) {
        return false;
    }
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
    const SpecialKey* row = k_special_keys;
    // The key column holds the virtual-key code as a signed 16-bit value.
    while (row->key != k_end_key && static_cast<std::uint16_t>(row->key) != record.virtual_key) {
        ++row;
    }
    if (row->key == k_end_key) {
        return false;
    }
    int value;
    if (record.modifiers & (k_left_alt | k_right_alt)) {
        value = row->alt;
    } else if (record.modifiers & (k_left_ctrl | k_right_ctrl)) {
        value = row->ctrl;
    } else if (record.modifiers & k_shift) {
        value = row->shift;
    } else if (record.virtual_key >= vk_a && record.virtual_key <= vk_z) {
        code = 0;  // a letter alone gives its own character, which is 0 here
        return true;
    } else {
        value = row->alone;
    }
    if (value == -1) {
        return false;
    }
    if (value & 0x100) {
        pending.clear();
        pending.push(value & 0xFF);
        code = 0;
    } else {
        code = value;
    }
    return true;
}

int wait_for_key(Platform& platform, PendingCodes& pending) noexcept {
    if (!pending.empty()) {
        return pending.take();
    }
    if (!platform.save_console_mode()) {
        return -1;
    }
    if (!platform.set_console_raw()) {
        // The mode may have taken in part: put it back as it was.
        platform.restore_console_mode();
        return -1;
    }
    int result = -1;
    KeyRecord record;
    while (platform.read_key(record)) {
        if (code_for_key(record, result, pending)) {
            break;
        }
    }
    if (!platform.restore_console_mode()) {
        return -1;
    }
    return result;
}

int wait_for_key(Platform& platform) noexcept {
    return wait_for_key(platform, process_pending_codes);
}

PendingCodes& pending_codes() noexcept {
    return process_pending_codes;
}

}  // namespace prova
