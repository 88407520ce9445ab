// Console input records as the Windows tests write them, from Microsoft's
// documented values.
#pragma once

#include <vector>

#include "win32_documented.h"

namespace prova::records {

// A key event; `control` holds the modifier bits.
inline INPUT_RECORD key(WORD virtual_key, wchar_t character, bool down = true, DWORD control = 0) {
    INPUT_RECORD record{};
    record.EventType = documented::key_event;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = control;
    return record;
}

// A character beyond U+FFFF as the classic console window gives it, typed
// by Alt+numpad or pasted: four records of Alt, the halves on its releases.
inline std::vector<INPUT_RECORD> alt_form(wchar_t first, wchar_t second) {
    std::vector<INPUT_RECORD> records = {
        key(documented::vk_menu, 0, true, documented::left_alt_pressed),
        key(documented::vk_menu, first, false),
        key(documented::vk_menu, 0, true, documented::left_alt_pressed),
        key(documented::vk_menu, second, false),
    };
    for (INPUT_RECORD& record : records) {
        record.Event.KeyEvent.wVirtualScanCode = documented::alt_scan_code;
    }
    return records;
}

inline std::vector<INPUT_RECORD> operator+(std::vector<INPUT_RECORD> first, const std::vector<INPUT_RECORD>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

}  // namespace prova::records
