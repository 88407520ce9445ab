// The Win32 layer's console rules, with a console played by the test:
// Windows sends Ctrl+Break to no test on request, and Wine not at all; a
// failing console call, and a record that comes exactly when the layer
// waits for it, come only from a played one. Characters go through the
// system's own conversion to the played code page. Codes, flags and bits
// are Microsoft's documented values (win32_documented.h), not the
// program's names for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "key_wait.h"
#include "platform_win32.h"
#include "virtual_keys.h"
#include "win32_documented.h"
#include "win32_records.h"

namespace prova::win32_console_tests {
namespace {

using namespace records;

constexpr DWORD k_user_mode = documented::user_mode;
constexpr WORD k_packet = documented::vk_packet;

// One console for the test at hand.
struct Console {
    DWORD mode = k_user_mode;
    DWORD mode_keeps = 0;     // bits a set mode leaves as they were
    int gets_that_work = -1;  // -1: every one
    int sets_that_work = -1;
    bool failed_set_takes = false;  // a set that fails has changed the mode all the same
    Win32Calls::ControlHandler handler = nullptr;
    int handlers_added = 0;
    UINT code_page = CP_UTF8;
    std::deque<INPUT_RECORD> input;
    // Records still to come: one joins the input at each wait for it that
    // waits at all (a wait of no time finds the input empty).
    std::deque<INPUT_RECORD> later;
    int waits = 0;
    int reads_that_work = -1;      // -1: every one
    bool reads_give_none = false;  // a read that works gives no record
    bool peek_works = true;
    std::vector<std::string> opened;
    DWORD access = 0, share = 0, disposition = 0, attributes = 0;
    std::vector<HANDLE> closed;
};
Console console;
char device;  // the handle the played CONIN$ open gives

// Counts a call down; false once it has none left (-1: no end).
bool works(int& left) {
    if (left == 0) {
        return false;
    }
    left -= left > 0 ? 1 : 0;
    return true;
}

Win32Calls played() {
    Win32Calls calls;
    calls.get_mode = [](HANDLE, DWORD* mode) -> BOOL {
        if (!works(console.gets_that_work)) {
            return FALSE;
        }
        *mode = console.mode;
        return TRUE;
    };
    calls.set_mode = [](HANDLE, DWORD mode) -> BOOL {
        const bool set = works(console.sets_that_work);
        if (set || console.failed_set_takes) {
            console.mode = (console.mode & console.mode_keeps) | (mode & ~console.mode_keeps);
        }
        return set ? TRUE : FALSE;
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
        if (console.input.empty() || !works(console.reads_that_work)) {
            return FALSE;
        }
        if (console.reads_give_none) {
            *count = 0;
            return TRUE;
        }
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
    // A wait on an empty console brings the next record still to come;
    // once none is, it fails.
    calls.wait_for = [](HANDLE, DWORD milliseconds) -> DWORD {
        ++console.waits;
        if (console.input.empty() && !console.later.empty()) {
            if (milliseconds == 0) {
                return WAIT_TIMEOUT;
            }
            console.input.push_back(console.later.front());
            console.later.pop_front();
        }
        return console.input.empty() ? WAIT_FAILED : WAIT_OBJECT_0;
    };
    calls.console_code_page = []() -> UINT { return console.code_page; };
    calls.to_code_page = system_calls().to_code_page;
    return calls;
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

// An event of another kind whose bytes read as a press of F (or of another
// character), were it taken for a key event.
INPUT_RECORD focus(wchar_t character = L'f') {
    INPUT_RECORD record = key(0x46, character);
    record.EventType = documented::focus_event;
    return record;
}

// Both halves of a pair converted at once: one default character ('?') or
// one for each half, as the system's conversion has it.
std::string as_the_system_converts(UINT code_page, const wchar_t* text) {
    char bytes[16];
    const int length = system_calls().to_code_page(code_page, text, 2, bytes, sizeof bytes);
    return std::string(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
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

// The first press that gives a character, read as the key wait reads.
bool first_character(Platform& platform, KeyRecord& record) {
    while (platform.read_key(record)) {
        if (record.is_key && record.key_down && record.character != 0) {
            return true;
        }
    }
    return false;
}

// The program's names for keys and bits against Microsoft's values.
TEST(Win32Console, TheProgramsCodesAreMicrosoftsValues) {
    struct Code {
        const char* name;
        unsigned documented, program, header;
    };
    const Code codes[] = {
        {"VK_BACK", 0x08, vk_back, VK_BACK},
        {"VK_TAB", 0x09, vk_tab, VK_TAB},
        {"VK_CLEAR", 0x0C, vk_clear, VK_CLEAR},
        {"VK_RETURN", 0x0D, vk_return, VK_RETURN},
        {"VK_ESCAPE", 0x1B, vk_escape, VK_ESCAPE},
        {"VK_SPACE", 0x20, vk_space, VK_SPACE},
        {"VK_PRIOR", 0x21, vk_prior, VK_PRIOR},
        {"VK_NEXT", 0x22, vk_next, VK_NEXT},
        {"VK_END", 0x23, vk_end, VK_END},
        {"VK_HOME", 0x24, vk_home, VK_HOME},
        {"VK_LEFT", 0x25, vk_left, VK_LEFT},
        {"VK_UP", 0x26, vk_up, VK_UP},
        {"VK_RIGHT", 0x27, vk_right, VK_RIGHT},
        {"VK_DOWN", 0x28, vk_down, VK_DOWN},
        {"VK_INSERT", 0x2D, vk_insert, VK_INSERT},
        {"VK_DELETE", 0x2E, vk_delete, VK_DELETE},
        {"0 key", 0x30, vk_digit(0), '0'},
        {"9 key", 0x39, vk_digit(9), '9'},
        {"A key", 0x41, vk_letter('A'), 'A'},
        {"Z key", 0x5A, vk_letter('Z'), 'Z'},
        {"VK_NUMPAD0", 0x60, vk_numpad(0), VK_NUMPAD0},
        {"VK_NUMPAD9", 0x69, vk_numpad(9), VK_NUMPAD9},
        {"VK_MULTIPLY", 0x6A, vk_multiply, VK_MULTIPLY},
        {"VK_ADD", 0x6B, vk_add, VK_ADD},
        {"VK_SUBTRACT", 0x6D, vk_subtract, VK_SUBTRACT},
        {"VK_DECIMAL", 0x6E, vk_decimal, VK_DECIMAL},
        {"VK_DIVIDE", 0x6F, vk_divide, VK_DIVIDE},
        {"VK_F1", 0x70, vk_function(1), VK_F1},
        {"VK_F12", 0x7B, vk_function(12), VK_F12},
        {"VK_F24", 0x87, vk_function(24), VK_F24},
        {"VK_OEM_1", 0xBA, vk_oem_1, VK_OEM_1},
        {"VK_OEM_PLUS", 0xBB, vk_oem_plus, VK_OEM_PLUS},
        {"VK_OEM_COMMA", 0xBC, vk_oem_comma, VK_OEM_COMMA},
        {"VK_OEM_MINUS", 0xBD, vk_oem_minus, VK_OEM_MINUS},
        {"VK_OEM_PERIOD", 0xBE, vk_oem_period, VK_OEM_PERIOD},
        {"VK_OEM_2", 0xBF, vk_oem_2, VK_OEM_2},
        {"VK_OEM_3", 0xC0, vk_oem_3, VK_OEM_3},
        {"VK_OEM_4", 0xDB, vk_oem_4, VK_OEM_4},
        {"VK_OEM_5", 0xDC, vk_oem_5, VK_OEM_5},
        {"VK_OEM_6", 0xDD, vk_oem_6, VK_OEM_6},
        {"VK_OEM_7", 0xDE, vk_oem_7, VK_OEM_7},
        {"VK_MENU", 0x12, documented::vk_menu, VK_MENU},
        {"VK_PACKET", 0xE7, k_packet, VK_PACKET},
        {"RIGHT_ALT_PRESSED", 0x01, k_right_alt, RIGHT_ALT_PRESSED},
        {"LEFT_ALT_PRESSED", 0x02, k_left_alt, LEFT_ALT_PRESSED},
        {"RIGHT_CTRL_PRESSED", 0x04, k_right_ctrl, RIGHT_CTRL_PRESSED},
        {"LEFT_CTRL_PRESSED", 0x08, k_left_ctrl, LEFT_CTRL_PRESSED},
        {"SHIFT_PRESSED", 0x10, k_shift, SHIFT_PRESSED},
        {"NUMLOCK_ON", 0x20, documented::numlock_on, NUMLOCK_ON},
        {"SCROLLLOCK_ON", 0x40, documented::scrolllock_on, SCROLLLOCK_ON},
        {"CAPSLOCK_ON", 0x80, documented::capslock_on, CAPSLOCK_ON},
        {"ENHANCED_KEY", 0x100, documented::enhanced_key, ENHANCED_KEY},
        {"ENABLE_PROCESSED_INPUT", 0x1, documented::enable_processed_input, ENABLE_PROCESSED_INPUT},
        {"ENABLE_LINE_INPUT", 0x2, documented::enable_line_input, ENABLE_LINE_INPUT},
        {"ENABLE_ECHO_INPUT", 0x4, documented::enable_echo_input, ENABLE_ECHO_INPUT},
        {"ENABLE_WINDOW_INPUT", 0x8, documented::enable_window_input, ENABLE_WINDOW_INPUT},
        {"ENABLE_MOUSE_INPUT", 0x10, documented::enable_mouse_input, ENABLE_MOUSE_INPUT},
        {"ENABLE_EXTENDED_FLAGS", 0x80, documented::enable_extended_flags, ENABLE_EXTENDED_FLAGS},
        {"ENABLE_VIRTUAL_TERMINAL_INPUT", 0x200, documented::enable_virtual_terminal_input, 0x200},
        {"CTRL_C_EVENT", 0, documented::ctrl_c_event, CTRL_C_EVENT},
        {"CTRL_BREAK_EVENT", 1, documented::ctrl_break_event, CTRL_BREAK_EVENT},
        {"CTRL_CLOSE_EVENT", 2, documented::ctrl_close_event, CTRL_CLOSE_EVENT},
        {"KEY_EVENT", 0x1, documented::key_event, KEY_EVENT},
        {"FOCUS_EVENT", 0x10, documented::focus_event, FOCUS_EVENT},
    };
    for (const Code& c : codes) {
        EXPECT_EQ(c.program, c.documented) << c.name;
        EXPECT_EQ(c.header, c.documented) << c.name << " in the headers";
    }
}

// Each key of the table pressed without a character, by Microsoft's code
// for it, ends the wait with its PC keyboard code alone: a character's,
// or 0 and the extended code (a letter alone gives its own character, 0).
TEST(Win32Console, EachKeyOfTheTableEndsTheWaitByItsDocumentedCode) {
    struct Key {
        const char* name;
        WORD documented;
        int code, pending;
    };
    std::vector<Key> keys = {
        {"VK_BACK", 0x08, 0x08, -1},      {"VK_TAB", 0x09, 0x09, -1},        {"VK_RETURN", 0x0D, 0x0D, -1},
        {"VK_ESCAPE", 0x1B, 0x1B, -1},    {"VK_SPACE", 0x20, 0x20, -1},      {"VK_PRIOR", 0x21, 0, 0x49},
        {"VK_NEXT", 0x22, 0, 0x51},       {"VK_END", 0x23, 0, 0x4F},         {"VK_HOME", 0x24, 0, 0x47},
        {"VK_LEFT", 0x25, 0, 0x4B},       {"VK_UP", 0x26, 0, 0x48},          {"VK_RIGHT", 0x27, 0, 0x4D},
        {"VK_DOWN", 0x28, 0, 0x50},       {"VK_INSERT", 0x2D, 0, 0x52},      {"VK_DELETE", 0x2E, 0, 0x53},
        {"VK_MULTIPLY", 0x6A, 0x2A, -1},  {"VK_ADD", 0x6B, 0x2B, -1},        {"VK_SUBTRACT", 0x6D, 0x2D, -1},
        {"VK_DECIMAL", 0x6E, 0x2E, -1},   {"VK_DIVIDE", 0x6F, 0x2F, -1},     {"VK_F11", 0x7A, 0, 0x85},
        {"VK_F12", 0x7B, 0, 0x86},        {"VK_OEM_5", 0xDC, 0x5C, -1},      {"VK_OEM_2", 0xBF, 0x2F, -1},
        {"VK_OEM_MINUS", 0xBD, 0x2D, -1}, {"VK_OEM_PLUS", 0xBB, 0x3D, -1},   {"VK_OEM_4", 0xDB, 0x5B, -1},
        {"VK_OEM_6", 0xDD, 0x5D, -1},     {"VK_OEM_1", 0xBA, 0x3B, -1},      {"VK_OEM_7", 0xDE, 0x27, -1},
        {"VK_OEM_COMMA", 0xBC, 0x2C, -1}, {"VK_OEM_PERIOD", 0xBE, 0x2E, -1}, {"VK_OEM_3", 0xC0, 0x60, -1},
    };
    // The runs: the digits 0x30 to 0x39, the letters 0x41 to 0x5A, the
    // keypad's digits 0x60 to 0x69, F1 to F10 0x70 to 0x79.
    for (int n = 0; n < 10; ++n) {
        keys.push_back({"a digit", static_cast<WORD>(0x30 + n), 0x30 + n, -1});
        keys.push_back({"a keypad digit", static_cast<WORD>(0x60 + n), 0x30 + n, -1});
        keys.push_back({"F1 to F10", static_cast<WORD>(0x70 + n), 0, 0x3B + n});
    }
    for (int n = 0; n < 26; ++n) {
        keys.push_back({"a letter", static_cast<WORD>(0x41 + n), 0, -1});
    }
    ASSERT_EQ(keys.size() + 1, special_keys().size()) << "every row of the table but the end row";
    for (const Key& k : keys) {
        SCOPED_TRACE(::testing::Message() << k.name << " 0x" << std::hex << k.documented);
        console = Console{};
        console.input.assign({key(k.documented, 0), key(0x5A, L'z')});
        const auto platform = make_win32_platform(played());
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(*platform, pending), k.code);
        EXPECT_EQ(pending.next(), k.pending);
    }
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
    EXPECT_EQ(console.handler(documented::ctrl_break_event), 0) << "FALSE: the default handling goes on";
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
    for (const DWORD kept : {documented::enable_line_input, documented::enable_echo_input,
                             documented::enable_processed_input, DWORD{0xFFFFFFFF}}) {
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
    console.mode_keeps =
        ~(documented::enable_line_input | documented::enable_echo_input | documented::enable_processed_input);
    const auto platform = make_win32_platform(played());
    ASSERT_TRUE(platform->save_console_mode());
    EXPECT_TRUE(platform->set_console_raw()) << "the other bits play no part";
    EXPECT_TRUE(platform->restore_console_mode());
}

// A character's bytes in the console's input code page, all in one record;
// a character beyond U+FFFF from the records of both its halves, on
// presses or on releases of Alt, which are taken from the console with the
// releases and the press of Alt between and after them. What stays is the
// records after the character.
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
        {"e grave in UTF-8", CP_UTF8, {key(documented::vk_oem_3, L'\u00e8')}, "\xc3\xa8", 1},
        {"the euro sign in UTF-8", CP_UTF8, typed({L'\u20ac'}), "\xe2\x82\xac", 2},
        {"e grave in GB18030", 54936, {key(documented::vk_oem_3, L'\u00e8')}, "\xa8\xa8", 1},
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
        {"an emoji on two releases of Alt", CP_UTF8, alt_form(0xD83D, 0xDE00), "\xf0\x9f\x98\x80", 1},
        {"an emoji on two releases of Alt in code page 1252", 1252, alt_form(0xD83D, 0xDE00),
         as_the_system_converts(1252, L"\U0001F600"), 1},
        {"U+10FFFF on two releases of Alt", CP_UTF8, alt_form(0xDBFF, 0xDFFF), "\xf4\x8f\xbf\xbf", 1},
        {"the first half on a press, the second on a release of Alt",
         CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xD83D, false), alt_form(0xD83D, 0xDE00)[3]},
         "\xf0\x9f\x98\x80",
         1},
        {"another key's release between the halves",
         CP_UTF8,
         {key(k_packet, 0xD83D), key(0x41, L'a', false), key(0x10, 0, false), key(k_packet, 0xDE00)},
         "\xf0\x9f\x98\x80",
         1},
        {"a first half on Alt's release alone, then a letter",
         CP_UTF8,
         {alt_form(0xD83D, 0xDE00)[0], alt_form(0xD83D, 0xDE00)[1]},
         "\xef\xbf\xbd",
         1},
        {"a first half alone, then a letter", CP_UTF8, typed({0xD83D}), "\xef\xbf\xbd", 1},
        {"a first half alone, then another kind of event",
         CP_UTF8,
         {key(k_packet, 0xD83D), focus(), key(k_packet, 0xDE00)},
         "\xef\xbf\xbd",
         3},
        {"a first half alone, then an event whose bytes read as a second half",
         CP_UTF8,
         {key(k_packet, 0xD83D), focus(0xDE00)},
         "\xef\xbf\xbd",
         2},
        {"a first half's release is no press: the second half after it is alone",
         CP_UTF8,
         {key(k_packet, 0xD83D, false), key(k_packet, 0xDE00)},
         "\xef\xbf\xbd",
         1},
        {"a second half on another key's release is none",
         CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xDE00, false)},
         "\xef\xbf\xbd",
         1},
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
        console.input.push_back(key(0x5A, L'z'));
        const auto platform = make_win32_platform(played());
        KeyRecord record;
        ASSERT_TRUE(first_character(*platform, record));
        EXPECT_EQ(bytes_of(record), c.bytes);
        EXPECT_EQ(console.input.size(), c.left);
    }
}

// A code page the system cannot convert to gives no character: the key is
// read by its virtual-key code alone.
TEST(Win32Console, ACodePageTheSystemCannotConvertToGivesNoCharacter) {
    console = Console{};
    console.code_page = 99;  // no code page
    console.input.assign({key(0x4B, L'k')});
    KeyRecord record;
    ASSERT_TRUE(make_win32_platform(played())->read_key(record));
    EXPECT_EQ(record.character, 0);
    EXPECT_EQ(record.trail_size, 0);
    EXPECT_EQ(record.virtual_key, 0x4B);
}

// A second half that is not there yet is waited for as any key is, on
// presses or on releases of Alt, each record coming on a wait of its own.
// A release that is not there yet when the pair is whole is not waited for.
TEST(Win32Console, ASecondHalfThatComesLateIsWaitedFor) {
    struct Case {
        const char* what;
        std::vector<INPUT_RECORD> now, later;
        std::size_t left;
    };
    const std::vector<INPUT_RECORD> alt = alt_form(0xD83D, 0xDE00);
    const Case cases[] = {
        {"on presses", typed({0xD83D}), typed({0xDE00}), 2},
        {"on presses, the first half's release late too",
         {key(k_packet, 0xD83D)},
         {key(k_packet, 0xD83D, false), key(k_packet, 0xDE00), key(k_packet, 0xDE00, false)},
         2},
        {"on releases of Alt", {alt[0], alt[1]}, {alt[2], alt[3]}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console = Console{};
        console.input.assign(c.now.begin(), c.now.end());
        console.later.assign(c.later.begin(), c.later.end());
        console.later.push_back(key(0x5A, L'z'));
        const auto platform = make_win32_platform(played());
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(*platform, pending), -16);
        EXPECT_EQ(pending.size(), 3u);
        EXPECT_GT(console.waits, 0) << "the second half came late";
        EXPECT_EQ(console.input.size() + console.later.size(), c.left) << "the letter after it stays";
        EXPECT_EQ(console.mode, k_user_mode);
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
    using namespace documented;
    constexpr DWORD noise = numlock_on | capslock_on | scrolllock_on | enhanced_key;
    struct Case {
        INPUT_RECORD input;
        bool key_down;
        std::uint32_t modifiers;
    };
    const Case cases[] = {
        {key(0x31, 0, true, right_ctrl_pressed | noise), true, 0x04},
        {key(0x31, 0, true, left_ctrl_pressed | noise), true, 0x08},
        {key(0x31, 0, true, right_alt_pressed | noise), true, 0x01},
        {key(0x31, 0, true, left_alt_pressed | noise), true, 0x02},
        {key(0x31, L'!', true, shift_pressed | noise), true, 0x10},
        {key(vk_menu, L'@', false), true, 0},
        {key(vk_menu, 0, false, left_alt_pressed), false, 0x02},
        {key(0x41, L'a', false), false, 0},
        {key(k_packet, 0xD83D, false), false, 0},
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
    console = Console{};
    console.input.assign({focus()});
    KeyRecord record;
    ASSERT_TRUE(make_win32_platform(played())->read_key(record));
    EXPECT_FALSE(record.is_key);
}

// Ctrl+1 gives no code in either Ctrl key's column: the wait goes on to the
// next key.
TEST(Win32Console, RightCtrlWithADigitDoesNotEndTheWait) {
    for (const DWORD ctrl : {documented::right_ctrl_pressed, documented::left_ctrl_pressed}) {
        console = Console{};
        console.input.assign({key(0x31, 0, true, ctrl), key(0x5A, L'z')});
        const auto platform = make_win32_platform(played());
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(*platform, pending), 'z');
        EXPECT_EQ(console.mode, k_user_mode);
    }
}

// With Num Lock off the keypad's 6 is Right: Alt+numpad entry then ends the
// wait at its first digit as Alt+Right, whether or not the record bears the
// enhanced-key mark (the arrow block's Right does, the keypad's does not).
TEST(Win32Console, AltWithTheKeypadsRightIsAltRight) {
    for (const DWORD enhanced : {DWORD{0}, documented::enhanced_key}) {
        console = Console{};
        console.input.assign({key(documented::vk_menu, 0, true, documented::left_alt_pressed),
                              key(documented::vk_right, 0, true, documented::left_alt_pressed | enhanced),
                              key(0x5A, L'z')});
        const auto platform = make_win32_platform(played());
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(*platform, pending), 0);
        EXPECT_EQ(pending.next(), 0x9D);
        EXPECT_EQ(console.input.size(), 1u);
    }
}

// Each console call of the wait failing: the wait gives -1, and the mode is
// put back wherever it was changed and can be. A mode that cannot be read
// at the restore is put back all the same.
TEST(Win32Console, AFailedConsoleCallFailsTheWait) {
    struct Case {
        const char* what;
        int gets, sets, reads;  // the calls that work, -1 every one
        int code;
        DWORD mode;
    };
    const Case cases[] = {
        {"the mode cannot be read", 0, -1, -1, -1, k_user_mode},
        {"the raw mode cannot be set", -1, 0, -1, -1, k_user_mode},
        {"the raw mode cannot be read back", 1, -1, -1, -1, k_user_mode},
        {"the key cannot be read", -1, -1, 0, -1, k_user_mode},
        {"the mode cannot be put back", -1, 1, -1, -1, 0},
        {"the mode cannot be read at the restore", 2, -1, -1, 'k', k_user_mode},
        {"every call works", -1, -1, -1, 'k', k_user_mode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console = Console{};
        console.gets_that_work = c.gets;
        console.sets_that_work = c.sets;
        console.reads_that_work = c.reads;
        console.input.assign({key(0x4B, L'k')});
        const auto platform = make_win32_platform(played());
        PendingCodes pending;
        EXPECT_EQ(wait_for_key(*platform, pending), c.code);
        EXPECT_EQ(console.mode, c.mode);
        EXPECT_EQ(console.handler, nullptr);
    }
    // A read that works but gives no record is no key.
    console = Console{};
    console.reads_give_none = true;
    console.input.assign({key(0x4B, L'k')});
    PendingCodes pending;
    EXPECT_EQ(wait_for_key(*make_win32_platform(played()), pending), -1);
    EXPECT_EQ(console.mode, k_user_mode);
    // A switch that fails may have taken in part, and the second wait of one
    // platform knows nothing of the first one's raw mode: the mode goes back.
    console = Console{};
    const auto platform = make_win32_platform(played());
    console.input.assign({key(0x4B, L'k')});
    EXPECT_EQ(wait_for_key(*platform, pending), 'k');
    console.mode_keeps = documented::enable_extended_flags;
    console.failed_set_takes = true;
    console.sets_that_work = 0;
    EXPECT_EQ(wait_for_key(*platform, pending), -1);
    EXPECT_EQ(console.mode, k_user_mode);
}

// A platform that goes while the console is raw takes its handler with it,
// so a handler never finds a platform that is gone, and the next platform
// sets one of its own.
TEST(Win32Console, APlatformGoneWhileRawTakesItsHandlerAway) {
    console = Console{};
    auto platform = make_win32_platform(played());
    ASSERT_TRUE(platform->save_console_mode());
    ASSERT_TRUE(platform->set_console_raw());
    ASSERT_NE(console.handler, nullptr);
    platform.reset();
    EXPECT_EQ(console.handler, nullptr);
    const auto next = make_win32_platform(played());
    ASSERT_TRUE(next->save_console_mode());
    ASSERT_TRUE(next->set_console_raw());
    EXPECT_NE(console.handler, nullptr);
    EXPECT_EQ(console.handlers_added, 2);
    EXPECT_TRUE(next->restore_console_mode());
}

// Two runs waiting on one console (start /b prova, then prova): the mode is
// the console's, so the second remembers the first's raw mode. Whichever
// ends first, the console ends with the user's mode; a mode another program
// set during the wait stays, and the restore counts as done.
TEST(Win32Console, TwoRunsOnOneConsoleLeaveTheModeTheyFound) {
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "the first ends first" : "the second ends first");
        console = Console{};
        const auto first = make_win32_platform(played());
        const auto second = make_win32_platform(played());
        ASSERT_TRUE(first->save_console_mode());
        ASSERT_TRUE(first->set_console_raw());
        ASSERT_TRUE(second->save_console_mode());
        ASSERT_TRUE(second->set_console_raw());
        Platform& ends_first = first_ends_first ? *first : *second;
        Platform& ends_last = first_ends_first ? *second : *first;
        EXPECT_TRUE(ends_first.restore_console_mode());
        EXPECT_EQ(console.mode, first_ends_first ? k_user_mode : 0u);
        EXPECT_TRUE(ends_last.restore_console_mode());
        EXPECT_EQ(console.mode, k_user_mode);
    }
    for (const bool by_handler : {false, true}) {
        SCOPED_TRACE(by_handler ? "at a control event" : "at the end of the wait");
        console = Console{};
        console.input.assign({key(0x4B, L'k')});
        const auto platform = make_win32_platform(played());
        ASSERT_TRUE(platform->save_console_mode());
        ASSERT_TRUE(platform->set_console_raw());
        console.mode = documented::enable_processed_input | documented::enable_echo_input;  // another program's
        ASSERT_NE(console.handler, nullptr);
        if (by_handler) {
            EXPECT_EQ(console.handler(documented::ctrl_c_event), 0);
        } else {
            EXPECT_TRUE(platform->restore_console_mode());
        }
        EXPECT_EQ(console.mode, documented::enable_processed_input | documented::enable_echo_input);
        platform->restore_console_mode();
    }
    // A raw mode the console keeps bits of is the raw mode all the same.
    console = Console{};
    console.mode_keeps = documented::enable_extended_flags;
    const auto platform = make_win32_platform(played());
    ASSERT_TRUE(platform->save_console_mode());
    ASSERT_TRUE(platform->set_console_raw());
    EXPECT_TRUE(platform->restore_console_mode());
    EXPECT_EQ(console.mode, k_user_mode);
}

}  // namespace
}  // namespace prova::win32_console_tests
