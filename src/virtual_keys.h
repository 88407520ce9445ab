// Windows virtual-key codes: the console's names for keys, which the key
// table, the terminal decoder and the Win32 layer share.
#pragma once

#include <cstdint>

namespace prova {

using VirtualKey = std::uint16_t;

inline constexpr VirtualKey vk_unknown = 0x00;  // no key of the table
inline constexpr VirtualKey vk_back = 0x08;
inline constexpr VirtualKey vk_tab = 0x09;
inline constexpr VirtualKey vk_clear = 0x0C;  // keypad 5 without Num Lock
inline constexpr VirtualKey vk_return = 0x0D;
inline constexpr VirtualKey vk_escape = 0x1B;
inline constexpr VirtualKey vk_space = 0x20;
inline constexpr VirtualKey vk_prior = 0x21;  // Page Up
inline constexpr VirtualKey vk_next = 0x22;   // Page Down
inline constexpr VirtualKey vk_end = 0x23;
inline constexpr VirtualKey vk_home = 0x24;
inline constexpr VirtualKey vk_left = 0x25;
inline constexpr VirtualKey vk_up = 0x26;
inline constexpr VirtualKey vk_right = 0x27;
inline constexpr VirtualKey vk_down = 0x28;
inline constexpr VirtualKey vk_insert = 0x2D;
inline constexpr VirtualKey vk_delete = 0x2E;
inline constexpr VirtualKey vk_0 = 0x30;  // '0' to '9' in order
inline constexpr VirtualKey vk_a = 0x41;  // 'A' to 'Z' in order
inline constexpr VirtualKey vk_z = 0x5A;
inline constexpr VirtualKey vk_numpad0 = 0x60;  // keypad 0 to 9 in order
inline constexpr VirtualKey vk_multiply = 0x6A;
inline constexpr VirtualKey vk_add = 0x6B;
inline constexpr VirtualKey vk_subtract = 0x6D;
inline constexpr VirtualKey vk_decimal = 0x6E;
inline constexpr VirtualKey vk_divide = 0x6F;
inline constexpr VirtualKey vk_f1 = 0x70;          // F1 to F24 in order
inline constexpr VirtualKey vk_oem_1 = 0xBA;       // ; :
inline constexpr VirtualKey vk_oem_plus = 0xBB;    // = +
inline constexpr VirtualKey vk_oem_comma = 0xBC;   // , <
inline constexpr VirtualKey vk_oem_minus = 0xBD;   // - _
inline constexpr VirtualKey vk_oem_period = 0xBE;  // . >
inline constexpr VirtualKey vk_oem_2 = 0xBF;       // / ?
inline constexpr VirtualKey vk_oem_3 = 0xC0;       // ` ~
inline constexpr VirtualKey vk_oem_4 = 0xDB;       // [ {
inline constexpr VirtualKey vk_oem_5 = 0xDC;       // \ |
inline constexpr VirtualKey vk_oem_6 = 0xDD;       // ] }
inline constexpr VirtualKey vk_oem_7 = 0xDE;       // ' "

// Runs of keys whose codes go in order.
constexpr VirtualKey vk_digit(int n) {
    return static_cast<VirtualKey>(vk_0 + n);
}
constexpr VirtualKey vk_letter(char upper) {
    return static_cast<VirtualKey>(vk_a + (upper - 'A'));
}
constexpr VirtualKey vk_numpad(int n) {
    return static_cast<VirtualKey>(vk_numpad0 + n);
}
constexpr VirtualKey vk_function(int n) {  // F1 is 1
    return static_cast<VirtualKey>(vk_f1 + n - 1);
}

}  // namespace prova
