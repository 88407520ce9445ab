// Microsoft's documented values that the Windows tests build their records
// and expectations from, written out, so that a changed constant of the
// program's, or of a header, fails a test rather than moving with it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace prova::documented {

// The console's input modes (SetConsoleMode).
constexpr DWORD enable_processed_input = 0x0001;
constexpr DWORD enable_line_input = 0x0002;
constexpr DWORD enable_echo_input = 0x0004;
constexpr DWORD enable_window_input = 0x0008;
constexpr DWORD enable_mouse_input = 0x0010;
constexpr DWORD enable_insert_mode = 0x0020;
constexpr DWORD enable_quick_edit_mode = 0x0040;
constexpr DWORD enable_extended_flags = 0x0080;
constexpr DWORD enable_auto_position = 0x0100;
constexpr DWORD enable_virtual_terminal_input = 0x0200;
// A user's console: every mode bit but window input and VT input.
constexpr DWORD user_mode = 0x1F7;
static_assert(user_mode ==
              (enable_processed_input | enable_line_input | enable_echo_input | enable_mouse_input |
               enable_insert_mode | enable_quick_edit_mode | enable_extended_flags | enable_auto_position));

// Control events (HandlerRoutine).
constexpr DWORD ctrl_c_event = 0;
constexpr DWORD ctrl_break_event = 1;
constexpr DWORD ctrl_close_event = 2;

// A key event's control key state (KEY_EVENT_RECORD).
constexpr DWORD right_alt_pressed = 0x0001;
constexpr DWORD left_alt_pressed = 0x0002;
constexpr DWORD right_ctrl_pressed = 0x0004;
constexpr DWORD left_ctrl_pressed = 0x0008;
constexpr DWORD shift_pressed = 0x0010;
constexpr DWORD numlock_on = 0x0020;
constexpr DWORD scrolllock_on = 0x0040;
constexpr DWORD capslock_on = 0x0080;
constexpr DWORD enhanced_key = 0x0100;

// Input record event types (INPUT_RECORD).
constexpr WORD key_event = 0x0001;
constexpr WORD mouse_event = 0x0002;
constexpr WORD window_buffer_size_event = 0x0004;
constexpr WORD menu_event = 0x0008;
constexpr WORD focus_event = 0x0010;

// Virtual-key codes; the digits and letters are their characters' codes.
constexpr WORD vk_return = 0x0D;
constexpr WORD vk_shift = 0x10;
constexpr WORD vk_control = 0x11;
constexpr WORD vk_menu = 0x12;  // Alt
constexpr WORD vk_right = 0x27;
constexpr WORD vk_numpad4 = 0x64;
constexpr WORD vk_numpad6 = 0x66;
constexpr WORD vk_f1 = 0x70;
constexpr WORD vk_oem_3 = 0xC0;  // ` ~ on a US keyboard
constexpr WORD vk_packet = 0xE7;

// Alt's scan code, which the Alt form's records of a character carry.
constexpr WORD alt_scan_code = 0x38;

}  // namespace prova::documented
