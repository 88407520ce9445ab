// The Win32 layer's console rules, with a console played by the test:
// Windows sends Ctrl+Break to no test on request, and Wine not at all; and
// records no console makes (a lone half of a surrogate pair), or a failing
// console call, come only from a played one. Characters go through the
// system's own conversion to the played code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "key_wait.h"
#include "platform_win32.h"
#include "virtual_keys.h"

namespace prova {
namespace {

constexpr DWORD k_user_mode = 0x1F7;
constexpr DWORD k_ctrl_break_event = 1;
constexpr WORD k_packet = 0xE7;  // VK_PACKET

// One console for the test at hand.
struct Console {
    DWORD mode = k_user_mode;
    DWORD mode_keeps = 0;  // bits a set mode leaves as they were
    Win32Calls::ControlHandler handler = nullptr;
    int handlers_added = 0;
    UINT code_page = CP_UTF8;
    std::deque<INPUT_RECORD> input;
    int reads_that_work = -1;  // -1: every one
    bool peek_works = true;
    std::vector<std::string> opened;
    DWORD access = 0, share = 0, disposition = 0, attributes = 0;
    std::vector<HANDLE> closed;
};
Console console;
char device;  // the handle the played CONIN$ open gives

Win32Calls played() {
    Win32Calls calls;
    calls.get_mode = [](HANDLE, DWORD* mode) -> BOOL {
        *mode = console.mode;
        return TRUE;
    };
    calls.set_mode = [](HANDLE, DWORD mode) -> BOOL {
        console.mode = (console.mode & console.mode_keeps) | (mode & ~console.mode_keeps);
        return TRUE;
    };
    calls.set_control_handler = [](Win32Calls::ControlHandler handler, BOOL add) -> BOOL {
        console.handler = add ? handler : nullptr;
        console.handlers_added += add ? 1 : 0;
        return TRUE;
    };
    calls.create_file = [](const char* name, DWORD access, DWORD share, DWORD disposition, DWORD attributes) -> HANDLE {
        console.opened.emplace_back(name);
        console.access = access;
        console.share = share;
        console.disposition = disposition;
        console.attributes = attributes;
        return &device;
    };
    calls.close_handle = [](HANDLE handle) -> BOOL {
        console.closed.push_back(handle);
        return TRUE;
    };
    calls.read_console_input = [](HANDLE, INPUT_RECORD* records, DWORD, DWORD* count) -> BOOL {
        if (console.input.empty() || console.reads_that_work == 0) {
            return FALSE;
        }
        console.reads_that_work -= console.reads_that_work > 0 ? 1 : 0;
        records[0] = console.input.front();
        console.input.pop_front();
        *count = 1;
        return TRUE;
    };
    calls.peek_console_input = [](HANDLE, INPUT_RECORD* records, DWORD, DWORD* count) -> BOOL {
        if (!console.peek_works) {
            return FALSE;
        }
        *count = console.input.empty() ? 0 : 1;
        if (!console.input.empty()) {
            records[0] = console.input.front();
        }
        return TRUE;
    };
    // Nothing more comes to a played console: a wait on an empty one fails.
    calls.wait_for = [](HANDLE, DWORD) -> DWORD { return console.input.empty() ? WAIT_FAILED : WAIT_OBJECT_0; };
    calls.console_code_page = []() -> UINT { return console.code_page; };
    calls.to_code_page = system_calls().to_code_page;
    return calls;
}

INPUT_RECORD key(WORD virtual_key, wchar_t character, bool down = true, DWORD control = 0) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = control;
    return record;
}

// A press and its release, as the console gives a pasted or sent character.
std::vector<INPUT_RECORD> typed(std::initializer_list<wchar_t> units) {
    std::vector<INPUT_RECORD> records;
    for (const wchar_t unit : units) {
        records.push_back(key(k_packet, unit));
        records.push_back(key(k_packet, unit, false));
    }
    return records;
}

std::vector<INPUT_RECORD> operator+(std::vector<INPUT_RECORD> first, const std::vector<INPUT_RECORD>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Wine converts to no GB18030 (54936); Windows does.
bool converts_to(UINT code_page) {
    char byte = 0;
    return system_calls().to_code_page(code_page, L"a", 1, &byte, 1) == 1;
}

// All the bytes a record gives, its character first.
std::string bytes_of(const KeyRecord& record) {
    std::string bytes;
    if (record.character != 0) {
        bytes += record.character;
    }
    bytes.append(record.trail, record.trail_size);
    return bytes;
}

// The device is opened as the console itself: read and write access, shared
// both ways (a console shared with the parent may refuse an open that does
// not share writing), an existing device; and closed at the end.
TEST(Win32Console, TheConsoleInputDeviceIsOpenedReadWriteSharedBothWays) {
    console = Console{};
    const auto platform = make_win32_platform(played());
    platform->begin_program();
    EXPECT_EQ(console.opened, std::vector<std::string>{"CONIN$"});
    EXPECT_EQ(console.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(console.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(console.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(console.attributes, 0u);
    platform->end_program();
    EXPECT_EQ(console.closed, std::vector<HANDLE>{&device});
}

// Ctrl+Break during the wait ends the program by the default handling, and
// the parent's console, which shares the input mode, must get it back.
TEST(Win32Console, AControlEventWhileRawGivesTheModeBackAndLetsTheDefaultEndIt) {
    console = Console{};
    const auto platform = make_win32_platform(played());
    EXPECT_EQ(console.handler, nullptr) << "no handler while the console is the user's";
    ASSERT_TRUE(platform->save_console_mode());
    ASSERT_TRUE(platform->set_console_raw());
    EXPECT_EQ(console.mode, 0u);
    ASSERT_NE(console.handler, nullptr);
    EXPECT_EQ(console.handler(k_ctrl_break_event), 0) << "FALSE: the default handling goes on";
    EXPECT_EQ(console.mode, k_user_mode);

    console.mode = 0;
    ASSERT_TRUE(platform->restore_console_mode());
    EXPECT_EQ(console.mode, k_user_mode);
    EXPECT_EQ(console.handler, nullptr) << "removed with the raw mode";
    EXPECT_EQ(console.handlers_added, 1);
}

// Any one of line input, echo and processed input left on fails the switch:
// with processed input Ctrl+C would end the program instead of the wait.
TEST(Win32Console, ARawModeThatDoesNotReadBackFailsTheSwitch) {
    for (const DWORD kept :
         {DWORD{ENABLE_LINE_INPUT}, DWORD{ENABLE_ECHO_INPUT}, DWORD{ENABLE_PROCESSED_INPUT}, DWORD{0xFFFFFFFF}}) {
        SCOPED_TRACE(kept);
        console = Console{};
        console.mode_keeps = kept;
        const auto platform = make_win32_platform(played());
        ASSERT_TRUE(platform->save_console_mode());
        EXPECT_FALSE(platform->set_console_raw());
        platform->restore_console_mode();
        EXPECT_EQ(console.handler, nullptr);
        EXPECT_EQ(console.mode, k_user_mode);
    }
    console = Console{};
    console.mode_keeps = ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT};
    const auto platform = make_win32_platform(played());
    ASSERT_TRUE(platform->save_console_mode());
    EXPECT_TRUE(platform->set_console_raw()) << "the other bits play no part";
}

// A character's bytes in the console's input code page, all in one record;
// a character beyond U+FFFF from the records of both its halves, which are
// taken from the console with their releases. What stays is the records
// after the character.
TEST(Win32Console, EveryByteOfACharacterComesInOneRecord) {
    struct Case {
        const char* what;
        UINT code_page;
        std::vector<INPUT_RECORD> records;
        std::string bytes;
        std::size_t left;
    };
    const Case cases[] = {
        {"a letter", 1252, {key('K', L'k')}, "k", 1},
        {"hiragana a in Shift JIS", 932, typed({L'\u3042'}), "\x82\xa0", 2},
        {"zhong in GBK", 936, typed({L'\u4e2d'}), "\xd6\xd0", 2},
        {"han in Unified Hangul", 949, typed({L'\ud55c'}), "\xc7\xd1", 2},
        {"zhong in Big5", 950, typed({L'\u4e2d'}), "\xa4\xa4", 2},
        {"e grave in UTF-8", CP_UTF8, {key(VK_OEM_3, L'\u00e8')}, "\xc3\xa8", 1},
        {"the euro sign in UTF-8", CP_UTF8, typed({L'\u20ac'}), "\xe2\x82\xac", 2},
        {"e grave in GB18030", 54936, {key(VK_OEM_3, L'\u00e8')}, "\xa8\xa8", 1},
        {"U+D7FF, just below the halves", CP_UTF8, typed({0xD7FF}), "\xed\x9f\xbf", 2},
        {"an emoji in UTF-8", CP_UTF8, typed({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80", 1},
        {"an emoji in GB18030", 54936, typed({0xD83D, 0xDE00}), "\x94\x39\xfc\x36", 1},
        {"U+10000, the first pair", CP_UTF8, typed({0xD800, 0xDC00}), "\xf0\x90\x80\x80", 1},
        {"U+10FFFF, the last pair", CP_UTF8, typed({0xDBFF, 0xDFFF}), "\xf4\x8f\xbf\xbf", 1},
        {"both presses before both releases",
         CP_UTF8,
         {
             key(k_packet, 0xD83D),
             key(k_packet, 0xDE00),
             key(k_packet, 0xD83D, false),
             key(k_packet, 0xDE00, false),
         },
         "\xf0\x9f\x98\x80",
         1},
        {"the second release still to come",
         CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xD83D, false), key(k_packet, 0xDE00)},
         "\xf0\x9f\x98\x80",
         1},
        {"a first half alone, then a letter", CP_UTF8, typed({0xD83D}), "\xef\xbf\xbd", 1},
        {"a first half alone in code page 1252", 1252, typed({0xD83D}), "?", 1},
        {"a second half alone", CP_UTF8, typed({0xDC00}), "\xef\xbf\xbd", 2},
        {"the next emoji stays whole", CP_UTF8, typed({0xD83D, 0xDE00}) + typed({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80",
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!converts_to(c.code_page)) {
            std::printf("not run here, the system converts to no code page %u: %s\n", c.code_page, c.what);
            continue;
        }
        console = Console{};
        console.code_page = c.code_page;
        console.input.assign(c.records.begin(), c.records.end());
        console.input.push_back(key('Z', L'z'));
        const auto platform = make_win32_platform(played());
        KeyRecord record;
        ASSERT_TRUE(platform->read_key(record));
        EXPECT_TRUE(record.is_key);
        EXPECT_TRUE(record.key_down);
        EXPECT_EQ(bytes_of(record), c.bytes);
        EXPECT_EQ(console.input.size(), c.left);
    }
}

// A failed console call while the second half is looked for fails the read,
// as any failed read does.
TEST(Win32Console, AFailedCallAfterAFirstHalfFailsTheRead) {
    for (const bool peek_fails : {true, false}) {
        console = Console{};
        console.input.assign({key(k_packet, 0xD83D), key(k_packet, 0xD83D, false), key(k_packet, 0xDE00)});
        console.peek_works = !peek_fails;
        console.reads_that_work = peek_fails ? -1 : 1;
        const auto platform = make_win32_platform(played());
        KeyRecord record;
        EXPECT_FALSE(platform->read_key(record)) << (peek_fails ? "the peek" : "the read") << " fails";
    }
}

// The record's modifiers are the five keys' bits, whichever side; the locks
// and the enhanced-key mark play no part. A release is one, except Alt's
// with a character (Alt+numpad entry).
TEST(Win32Console, ModifiersAndReleasesAsTheKeyWaitReadsThem) {
    constexpr DWORD noise = NUMLOCK_ON | CAPSLOCK_ON | SCROLLLOCK_ON | ENHANCED_KEY;
    struct Case {
        INPUT_RECORD input;
        bool key_down;
        std::uint32_t modifiers;
    };
    const Case cases[] = {
        {key('1', 0, true, RIGHT_CTRL_PRESSED | noise), true, k_right_ctrl},
        {key('1', 0, true, LEFT_CTRL_PRESSED | noise), true, k_left_ctrl},
        {key('1', 0, true, RIGHT_ALT_PRESSED | noise), true, k_right_alt},
        {key('1', 0, true, LEFT_ALT_PRESSED | noise), true, k_left_alt},
        {key('1', L'!', true, SHIFT_PRESSED | noise), true, k_shift},
        {key(VK_MENU, L'@', false), true, 0},
        {key(VK_MENU, 0, false, LEFT_ALT_PRESSED), false, k_left_alt},
        {key('A', L'a', false), false, 0},
    };
    for (const Case& c : cases) {
        console = Console{};
        console.input.assign({c.input});
        const auto platform = make_win32_platform(played());
        KeyRecord record;
        ASSERT_TRUE(platform->read_key(record));
        EXPECT_EQ(record.key_down, c.key_down);
        EXPECT_EQ(record.modifiers, c.modifiers);
        EXPECT_EQ(record.virtual_key, c.input.Event.KeyEvent.wVirtualKeyCode);
    }
    INPUT_RECORD focus = key('F', L'f');
    focus.EventType = FOCUS_EVENT;
    console = Console{};
    console.input.assign({focus});
    KeyRecord record;
    ASSERT_TRUE(make_win32_platform(played())->read_key(record));
    EXPECT_FALSE(record.is_key);
}

// Ctrl+1 gives no code in either Ctrl key's column: the wait goes on to the
// next key.
TEST(Win32Console, RightCtrlWithADigitDoesNotEndTheWait) {
    for (const DWORD ctrl : {DWORD{RIGHT_CTRL_PRESSED}, DWORD{LEFT_CTRL_PRESSED}}) {
        console = Console{};
        console.input.assign({key(vk_digit(1), 0, true, ctrl), key('Z', L'z')});
        const auto platform = make_win32_platform(played());
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(*platform, pending), 'z');
        EXPECT_EQ(console.mode, k_user_mode);
    }
}

}  // namespace
}  // namespace prova
