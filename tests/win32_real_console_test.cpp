// The key wait on a real console: records written into it with
// WriteConsoleInputW before and during the wait, the mode read back, control
// events sent to a waiting child.
//
// The console is one of its own: the program starts itself again with
// CREATE_NO_WINDOW, which gives the copy a new console without a window.
// Under Wine with no X display that is the console that works: a program
// started from no terminal has no console; AllocConsole, CREATE_NEW_CONSOLE,
// wineconsole and "wine start /wait" make one whose window cannot be
// created, and GetConsoleMode fails on it. A copy's standard handles are the
// starter's, so its report reaches the test runner.

// Guarded: the tests' precompiled header, where the compiler has one, comes
// first, and mingw-w64's C++ library defines NOMINMAX.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver.h"
#include "key_wait.h"
#include "platform_win32.h"
#include "program_output.h"
#include "win32_documented.h"
#include "win32_records.h"

namespace prova {
namespace {

using namespace records;

using namespace std::chrono_literals;

namespace ms = documented;

constexpr const char* k_own_console = "PROVA_OWN_CONSOLE";
constexpr const char* k_waiting_child = "PROVA_WAITING_CHILD";
// The event a waiting child sets once its console is raw.
constexpr const char* k_raw_event = "PROVA_RAW_EVENT";
constexpr DWORD k_user_mode = ms::user_mode;
constexpr DWORD k_virtual_terminal_input = ms::enable_virtual_terminal_input;
constexpr WORD k_packet = ms::vk_packet;
// A waiting child's exit status is its key's code plus this.
constexpr DWORD k_key_status = 256;

bool in_environment(const char* name) {
    return GetEnvironmentVariableA(name, nullptr, 0) != 0;
}

// Starts this program again with `flags`, standard input from `input` (or
// this one's), the environment as it is now.
bool start_copy(DWORD flags, HANDLE input, PROCESS_INFORMATION& started) {
    std::string command = GetCommandLineA();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input != nullptr ? input : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &started) != 0;
}

// An event of another kind whose bytes read as a press of F, were it taken
// for a key event.
INPUT_RECORD not_a_key(WORD type) {
    INPUT_RECORD record = key('F', L'f');
    record.EventType = type;
    return record;
}

// The byte after the first of a character, as the system's conversion to
// `code_page` has it; -1 where it takes one byte.
int second_byte(UINT code_page, const wchar_t* text, int size) {
    char bytes[16];
    const int length = WideCharToMultiByte(code_page, 0, text, size, bytes, sizeof bytes, nullptr, nullptr);
    return length > 1 ? static_cast<signed char>(bytes[1]) : -1;
}

class RealConsole : public ::testing::Test {
protected:
    void SetUp() override {
        console_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(console_, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(GetConsoleMode(console_, &original_mode_));
        code_page_ = GetConsoleCP();
        FlushConsoleInputBuffer(console_);
        ASSERT_TRUE(SetConsoleMode(console_, k_user_mode));
    }

    void TearDown() override {
        if (console_ != INVALID_HANDLE_VALUE) {
            FlushConsoleInputBuffer(console_);
            SetConsoleMode(console_, original_mode_);
            SetConsoleCP(code_page_);
            CloseHandle(console_);
        }
    }

    // Until the console holds `count` records or fewer: someone took them.
    bool until_queued(DWORD count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (queued() <= count) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void put(const std::vector<INPUT_RECORD>& records) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(console_, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
    }

    DWORD mode() {
        DWORD now = 0xFFFFFFFF;
        GetConsoleMode(console_, &now);
        return now;
    }

    DWORD queued() {
        DWORD count = 0;
        GetNumberOfConsoleInputEvents(console_, &count);
        return count;
    }

    // The wait, as the program makes it, on this console.
    int wait(PendingCodes& pending) {
        const auto platform = make_win32_platform(system_calls());
        platform->begin_program();
        const int code = wait_for_key(*platform, pending);
        platform->end_program();
        return code;
    }

    // Until the console's input mode is raw: someone waits on it.
    bool until_raw() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (mode() == 0) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    HANDLE console_ = INVALID_HANDLE_VALUE;
    DWORD original_mode_ = 0;
    UINT code_page_ = 0;
};

TEST_F(RealConsole, TheFirstRecordThatGivesACodeEndsTheWaitAndTheRestStays) {
    constexpr DWORD left_alt = ms::left_alt_pressed, alt_gr = ms::right_alt_pressed | ms::left_ctrl_pressed;
    struct Case {
        const char* what;
        UINT code_page;  // 0: as it is
        std::vector<INPUT_RECORD> records;
        int code;
        int pending;
        DWORD left;
    };
    const Case cases[] = {
        {"one key, the next ones left", 0, {key('K', L'k'), key('X', L'x'), key('Y', L'y')}, 'k', -1, 2},
        {"the release of the Enter that started it", 0, {key(ms::vk_return, L'\r', false), key('Z', L'z')}, 'z', -1, 0},
        {"Alt+numpad 6 4: the release of Alt gives the character",
         0,
         {key(ms::vk_menu, 0, true, left_alt), key(ms::vk_numpad6, 0, true, left_alt | ms::numlock_on),
          key(ms::vk_numpad6, 0, false, left_alt | ms::numlock_on),
          key(ms::vk_numpad4, 0, true, left_alt | ms::numlock_on),
          key(ms::vk_numpad4, 0, false, left_alt | ms::numlock_on), key(ms::vk_menu, L'@', false), key('Z', L'z')},
         '@',
         -1,
         1},
        {"Alt+numpad with Num Lock off: the keypad's 6 is Right, Alt+Right",
         0,
         {key(ms::vk_menu, 0, true, left_alt), key(ms::vk_right, 0, true, left_alt),
          key(ms::vk_right, 0, false, left_alt), key('Z', L'z')},
         0,
         0x9D,
         2},
        {"Alt and the arrow block's Right, with the enhanced-key mark",
         0,
         {key(ms::vk_right, 0, true, left_alt | ms::enhanced_key), key('Z', L'z')},
         0,
         0x9D,
         1},
        {"other releases with a character stay skipped",
         0,
         {key('A', L'a', false), key(k_packet, L'a', false), key('Z', L'z')},
         'z',
         -1,
         0},
        {"AltGr+1 without a character", 0, {key('1', 0, true, alt_gr), key('Z', L'z')}, 0, 0x78, 1},
        {"Right Alt alone is Alt", 0, {key(ms::vk_f1, 0, true, ms::right_alt_pressed), key('Z', L'z')}, 0, 0x68, 1},
        {"focus, menu, mouse and size events are no keys",
         0,
         {not_a_key(ms::focus_event), not_a_key(ms::menu_event), not_a_key(ms::mouse_event),
          not_a_key(ms::window_buffer_size_event), key('Z', L'z')},
         'z',
         -1,
         0},
        {"e grave on a UTF-8 console: its first byte, the second pending",
         CP_UTF8,
         {key(ms::vk_oem_3, L'\u00e8'), key('Z', L'z')},
         -61,
         -88,
         1},
        {"e grave in code page 850", 850, {key(ms::vk_oem_3, L'\u00e8'), key('Z', L'z')}, -118, -1, 1},
        {"e grave in code page 1252", 1252, {key(ms::vk_oem_3, L'\u00e8'), key('Z', L'z')}, -24, -1, 1},
        {"VK_PACKET: the euro sign on a UTF-8 console",
         CP_UTF8,
         {key(k_packet, L'\u20ac'), key('Z', L'z')},
         -30,
         -126,
         1},
        {"VK_PACKET: the euro sign in code page 1252", 1252, {key(k_packet, L'\u20ac'), key('Z', L'z')}, -128, -1, 1},
        {"beyond 16 bits, in two halves, on a UTF-8 console",
         CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xDE00), key('Z', L'z')},
         -16,
         -97,
         1},
        {"an emoji with the releases of both halves: all four taken",
         CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xD83D, false), key(k_packet, 0xDE00), key(k_packet, 0xDE00, false),
          key('Z', L'z')},
         -16,
         -97,
         1},
        {"a first half alone: U+FFFD, the letter after it left",
         CP_UTF8,
         {key(k_packet, 0xD83D), key('Z', L'z')},
         -17,
         -65,
         1},
        {"an emoji on two releases of Alt: all four taken", CP_UTF8,
         alt_form(0xD83D, 0xDE00) + std::vector{key('Z', L'z')}, -16, -97, 1},
        {"an emoji on two releases of Alt in code page 1252", 1252,
         alt_form(0xD83D, 0xDE00) + std::vector{key('Z', L'z')}, '?', second_byte(1252, L"\U0001F600", 2), 1},
        {"another key's release and Alt's press between the halves",
         CP_UTF8,
         {key(k_packet, 0xD83D), key('A', L'a', false), alt_form(0xD83D, 0xDE00)[2], alt_form(0xD83D, 0xDE00)[3],
          key('Z', L'z')},
         -16,
         -97,
         1},
        {"a first half on Alt's release alone: U+FFFD, the letter after it left",
         CP_UTF8,
         {alt_form(0xD83D, 0xDE00)[0], alt_form(0xD83D, 0xDE00)[1], key('Z', L'z')},
         -17,
         -65,
         1},
        {"Right Ctrl+1 gives no code", 0, {key('1', 0, true, ms::right_ctrl_pressed), key('Z', L'z')}, 'z', -1, 0},
        {"Left Ctrl+1 gives no code", 0, {key('1', 0, true, ms::left_ctrl_pressed), key('Z', L'z')}, 'z', -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlushConsoleInputBuffer(console_);
        ASSERT_TRUE(SetConsoleCP(c.code_page != 0 ? c.code_page : code_page_));
        put(c.records);
        PendingCodes pending;
        EXPECT_EQ(wait(pending), c.code);
        EXPECT_EQ(pending.next(), c.pending);
        EXPECT_EQ(queued(), c.left);
        EXPECT_EQ(mode(), k_user_mode);
    }
}

// The console's own records of a character in each code page whose
// characters take several bytes: the key record holds them all.
TEST_F(RealConsole, AKeyRecordHoldsEveryByteOfItsCharacter) {
    struct Case {
        UINT code_page;
        std::vector<INPUT_RECORD> records;
        std::string bytes;
    };
    const Case cases[] = {
        {932, {key(k_packet, L'\u3042')}, "\x82\xa0"},
        {936, {key(k_packet, L'\u4e2d')}, "\xd6\xd0"},
        {949, {key(k_packet, L'\ud55c')}, "\xc7\xd1"},
        {950, {key(k_packet, L'\u4e2d')}, "\xa4\xa4"},
        {CP_UTF8, {key(k_packet, L'\u20ac')}, "\xe2\x82\xac"},
        {CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xD83D, false), key(k_packet, 0xDE00), key(k_packet, 0xDE00, false)},
         "\xf0\x9f\x98\x80"},
        {54936, {key(k_packet, L'\u00e8')}, "\xa8\xa8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        FlushConsoleInputBuffer(console_);
        if (!SetConsoleCP(c.code_page)) {
            std::printf("not run here, the console takes no code page %u\n", c.code_page);
            continue;
        }
        put(c.records);
        put({key('Z', L'z')});
        const auto platform = make_win32_platform(system_calls());
        platform->begin_program();
        KeyRecord record;
        ASSERT_TRUE(platform->read_key(record));
        platform->end_program();
        std::string bytes(1, record.character);
        bytes.append(record.trail, record.trail_size);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(queued(), 1u) << "the letter after it stays";
    }
}

// Through the key wait: the character's first byte ends the wait, and each
// further byte comes from the next call at once, the console untouched;
// the call after them waits for the next key.
TEST_F(RealConsole, EachByteOfACharacterComesFromACallOfItsOwn) {
    struct Case {
        UINT code_page;
        std::vector<INPUT_RECORD> records;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {932, {key(k_packet, L'\u3042')}, {-126, -96}},
        {936, {key(k_packet, L'\u4e2d')}, {-42, -48}},
        {949, {key(k_packet, L'\ud55c')}, {-57, -47}},
        {950, {key(k_packet, L'\u4e2d')}, {-92, -92}},
        {CP_UTF8, {key(ms::vk_oem_3, L'\u00e8')}, {-61, -88}},
        {CP_UTF8,
         {key(k_packet, 0xD83D), key(k_packet, 0xD83D, false), key(k_packet, 0xDE00), key(k_packet, 0xDE00, false)},
         {-16, -97, -104, -128}},
        {CP_UTF8, alt_form(0xD83D, 0xDE00), {-16, -97, -104, -128}},
        {54936, {key(ms::vk_oem_3, L'\u00e8')}, {-88, -88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        FlushConsoleInputBuffer(console_);
        if (!SetConsoleCP(c.code_page)) {
            std::printf("not run here, the console takes no code page %u\n", c.code_page);
            continue;
        }
        put(c.records);
        put({key('Z', L'z')});
        PendingCodes pending;
        for (const int code : c.codes) {
            EXPECT_EQ(wait(pending), code);
            // Else the wait for the letter would wait for good.
            ASSERT_EQ(queued(), 1u) << "the letter after it stays";
        }
        EXPECT_EQ(wait(pending), 'z');
        EXPECT_EQ(mode(), k_user_mode);
    }
}

TEST_F(RealConsole, KeysTypedDuringTheWaitEndItAndModifiersAloneDoNot) {
    PendingCodes pending;
    int code = 0;
    std::thread waiting([&] { code = wait(pending); });
    const bool raw = until_raw();
    put({key(ms::vk_shift, 0, true, ms::shift_pressed), key(ms::vk_control, 0, true, ms::left_ctrl_pressed),
         key(ms::vk_menu, 0, true, ms::left_alt_pressed), key('K', L'k'), key('Y', L'y')});
    waiting.join();
    ASSERT_TRUE(raw);
    EXPECT_EQ(code, 'k');
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(mode(), k_user_mode);
}

// The second half typed or pasted after the wait has taken the first: it is
// waited for, on presses or on releases of Alt, and none of it stays.
TEST_F(RealConsole, ASecondHalfThatComesLateIsWaitedFor) {
    struct Case {
        const char* what;
        std::vector<INPUT_RECORD> first, then;
    };
    const std::vector<INPUT_RECORD> alt = alt_form(0xD83D, 0xDE00);
    const Case cases[] = {
        {"on releases of Alt", {alt[0], alt[1]}, {alt[2], alt[3]}},
        {"on presses",
         {key(k_packet, 0xD83D), key(k_packet, 0xD83D, false)},
         {key(k_packet, 0xDE00), key(k_packet, 0xDE00, false)}},
    };
    ASSERT_TRUE(SetConsoleCP(CP_UTF8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlushConsoleInputBuffer(console_);
        PendingCodes pending;
        int code = 0;
        std::thread waiting([&] { code = wait(pending); });
        const bool raw = until_raw();
        put(c.first);
        const bool taken = until_queued(0);
        put(c.then + std::vector{key('Z', L'z')});
        waiting.join();
        ASSERT_TRUE(raw);
        ASSERT_TRUE(taken);
        EXPECT_EQ(code, -16);
        EXPECT_EQ(pending.size(), 3u);
        EXPECT_EQ(queued(), 1u) << "the letter after it stays";
        EXPECT_EQ(mode(), k_user_mode);
    }
}

// Two programs waiting on this console, step by step: the mode is the
// console's, so the second remembers the first one's raw mode. Whichever
// ends first, the user's mode is what stays; a mode another program set
// during the wait stays too.
TEST_F(RealConsole, TwoRunsOnOneConsoleLeaveTheModeTheyFound) {
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "the first ends first" : "the second ends first");
        const auto first = make_win32_platform(system_calls());
        const auto second = make_win32_platform(system_calls());
        first->begin_program();
        second->begin_program();
        ASSERT_TRUE(first->save_console_mode());
        ASSERT_TRUE(first->set_console_raw());
        ASSERT_TRUE(second->save_console_mode());
        ASSERT_TRUE(second->set_console_raw());
        Platform& ends_first = first_ends_first ? *first : *second;
        Platform& ends_last = first_ends_first ? *second : *first;
        EXPECT_TRUE(ends_first.restore_console_mode());
        EXPECT_EQ(mode(), first_ends_first ? k_user_mode : 0u);
        EXPECT_TRUE(ends_last.restore_console_mode());
        EXPECT_EQ(mode(), k_user_mode);
        first->end_program();
        second->end_program();
    }
    const DWORD other = ms::enable_processed_input | ms::enable_echo_input;
    const auto platform = make_win32_platform(system_calls());
    platform->begin_program();
    ASSERT_TRUE(platform->save_console_mode());
    ASSERT_TRUE(platform->set_console_raw());
    ASSERT_TRUE(SetConsoleMode(console_, other));
    EXPECT_TRUE(platform->restore_console_mode());
    EXPECT_EQ(mode(), other) << "another program's mode stays";
    platform->end_program();
}

TEST_F(RealConsole, TheModeAfterIsTheModeBefore) {
    for (DWORD before : {k_user_mode, k_user_mode | k_virtual_terminal_input, DWORD{0x7}, DWORD{0x18}}) {
        SCOPED_TRACE(before);
        ASSERT_TRUE(SetConsoleMode(console_, before));
        put({key('K', L'k')});
        PendingCodes pending;
        EXPECT_EQ(wait(pending), 'k');
        EXPECT_EQ(mode(), before);
    }
}

// This test's own answer to the control event it sends: it goes on. The
// handler runs on a thread of its own, maybe after the child has ended.
std::atomic<bool> received{false};
BOOL WINAPI keep_going(DWORD) {
    received = true;
    return TRUE;
}

// A child that waits as the program does, on this console: its exit status
// is its key's code plus k_key_status.
class WaitingChild : public RealConsole {
protected:
    void TearDown() override {
        if (child_.hProcess != nullptr) {
            TerminateProcess(child_.hProcess, 1);
            CloseHandle(child_.hProcess);
            CloseHandle(child_.hThread);
        }
        RealConsole::TearDown();
    }

    void start(HANDLE input = nullptr, DWORD flags = 0) { start_child(child_, input, flags); }

    // A child that sets the event `raw` once its console is raw.
    void start_child(PROCESS_INFORMATION& child, HANDLE input = nullptr, DWORD flags = 0, const char* raw = nullptr) {
        SetEnvironmentVariableA(k_waiting_child, "1");
        SetEnvironmentVariableA(k_raw_event, raw);
        const bool started = start_copy(flags, input, child);
        SetEnvironmentVariableA(k_waiting_child, nullptr);
        SetEnvironmentVariableA(k_raw_event, nullptr);
        ASSERT_TRUE(started);
    }

    // The child's exit status, or nothing within the deadline.
    std::optional<DWORD> finish() {
        if (WaitForSingleObject(child_.hProcess, 60000) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD status = 0;
        GetExitCodeProcess(child_.hProcess, &status);
        return status;
    }

    bool control_event_gives_the_mode_back(DWORD event);

    PROCESS_INFORMATION child_{};
};

// Two runs on one console (start /b prova, then prova in the same window),
// each waiting in a process of its own: whichever the console gives the
// first key, the mode after both is the one before.
TEST_F(WaitingChild, TwoRunsOnOneConsoleLeaveTheModeTheyFound) {
    PROCESS_INFORMATION children[2] = {};
    HANDLE raw[2] = {};
    const std::string prefix = "prova-raw-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int i = 0; i < 2; ++i) {
        const std::string name = prefix + std::to_string(i);
        raw[i] = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(raw[i], nullptr);
        start_child(children[i], nullptr, 0, name.c_str());
        EXPECT_EQ(WaitForSingleObject(raw[i], 60000), WAIT_OBJECT_0) << "child " << i << " waits";
    }
    EXPECT_EQ(mode(), 0u);
    put({key('A', L'a')});
    HANDLE processes[2] = {children[0].hProcess, children[1].hProcess};
    const DWORD ended = WaitForMultipleObjects(2, processes, FALSE, 60000) - WAIT_OBJECT_0;
    ASSERT_LT(ended, 2u) << "one ends";
    // The first run's end puts the user's mode back; the second's, its raw one.
    EXPECT_EQ(mode(), ended == 0 ? k_user_mode : 0u) << "child " << ended << " ended first";
    put({key('B', L'b')});
    EXPECT_EQ(WaitForSingleObject(processes[1 - ended], 60000), WAIT_OBJECT_0) << "the other ends";
    for (int i = 0; i < 2; ++i) {
        DWORD status = 0;
        GetExitCodeProcess(processes[i], &status);
        EXPECT_EQ(status, k_key_status + (static_cast<DWORD>(i) == ended ? 'a' : 'b')) << "child " << i;
        TerminateProcess(processes[i], 1);
        CloseHandle(children[i].hProcess);
        CloseHandle(children[i].hThread);
        CloseHandle(raw[i]);
    }
    EXPECT_EQ(mode(), k_user_mode);
}

TEST_F(WaitingChild, StandardInputFromAFileStillWaitsOnTheConsole) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "prova-redirected-input";
    std::ofstream(file, std::ios::binary) << "redirected\r\n";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE input =
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    start(input);
    CloseHandle(input);
    ASSERT_TRUE(until_raw()) << "the child waits";
    put({key('K', L'k')});
    EXPECT_EQ(finish(), k_key_status + 'k');
    EXPECT_EQ(mode(), k_user_mode);
    std::filesystem::remove(file);
}

// Ctrl+C sent by another program, or Ctrl+Break, ends the waiting program by
// the default handling; the console it shared gets its mode back first.
// Ctrl+C goes to every program of the console, Ctrl+Break to the child's
// group alone. False when the system sends no such event.
bool WaitingChild::control_event_gives_the_mode_back(DWORD event) {
    const DWORD before = k_user_mode | k_virtual_terminal_input;
    const bool to_all = event == ms::ctrl_c_event;
    EXPECT_TRUE(SetConsoleMode(console_, before));
    start(nullptr, to_all ? 0 : CREATE_NEW_PROCESS_GROUP);
    EXPECT_TRUE(until_raw()) << "the child waits";
    received = !to_all;
    EXPECT_TRUE(SetConsoleCtrlHandler(keep_going, TRUE));
    if (!GenerateConsoleCtrlEvent(event, to_all ? 0 : child_.dwProcessId)) {
        SetConsoleCtrlHandler(keep_going, FALSE);
        return false;
    }
    const std::optional<DWORD> status = finish();
    // Until this program's handler has had the event too: without it, the
    // default handling would end this program.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!received && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    SetConsoleCtrlHandler(keep_going, FALSE);
    EXPECT_TRUE(status.has_value()) << "the child ends";
    EXPECT_LT(status.value_or(k_key_status), k_key_status) << "by the event, not by a key";
    EXPECT_TRUE(received) << "the event went round";
    EXPECT_EQ(mode(), before);
    return true;
}

TEST_F(WaitingChild, CtrlCSentDuringTheWaitGivesTheModeBack) {
    EXPECT_TRUE(control_event_gives_the_mode_back(ms::ctrl_c_event)) << "Ctrl+C sent";
}

TEST_F(WaitingChild, CtrlBreakDuringTheWaitGivesTheModeBack) {
    if (!control_event_gives_the_mode_back(ms::ctrl_break_event)) {
        GTEST_SKIP() << "this system sends no Ctrl+Break (Wine does not); Win32Console plays it";
    }
}

TEST_F(RealConsole, StandardOutputIsAConsoleOnlyWhenItIsOne) {
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "prova-output";
    const HANDLE disk = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const auto platform = make_win32_platform(system_calls());
    SetStdHandle(STD_OUTPUT_HANDLE, screen);
    const bool on_screen = platform->output_is_console();
    SetStdHandle(STD_OUTPUT_HANDLE, disk);
    const bool on_disk = platform->output_is_console();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(screen);
    CloseHandle(disk);
    std::filesystem::remove(file);
    EXPECT_TRUE(on_screen);
    EXPECT_FALSE(on_disk);
}

// The whole program, in a directory of its own, while another program holds
// prova.txt open sharing nothing: for `held_for` ms, or for good (-1, on a
// fast clock). What it printed, read back from the file its standard output
// went to. The run finds no console, so it does not wait for a key: under
// Wine a child that waited on this console and was ended can still take
// the next record.
class HeldFile : public ::testing::Test {
protected:
    void SetUp() override {
        char here[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, here);
        before_ = here;
        dir_ = std::filesystem::temp_directory_path() / ("prova-held-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(SetCurrentDirectoryA(dir_.string().c_str()));
        std::ofstream("prova.txt", std::ios::binary) << "old\r\n";
    }
    void TearDown() override {
        SetCurrentDirectoryA(before_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static std::string contents(const char* name) {
        std::ifstream file(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The whole run on `calls`, but with no console; what it printed.
    static std::string run(Win32Calls calls) {
        const HANDLE output =
            CreateFileA("printed", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(output, INVALID_HANDLE_VALUE);
        calls.create_file = [](const char* name, DWORD access, DWORD share, DWORD disposition,
                               DWORD attributes) -> HANDLE {
            if (std::string_view(name) == "CONIN$") {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            return system_calls().create_file(name, access, share, disposition, attributes);
        };
        const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        const auto platform = make_win32_platform(calls);
        platform->begin_program();
        EXPECT_EQ(run_program(*platform), 0);
        platform->end_program();
        SetStdHandle(STD_OUTPUT_HANDLE, saved);
        CloseHandle(output);
        return contents("printed");
    }

    std::string run_while_held(int held_for) {
        const HANDLE held = CreateFileA("prova.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(held, INVALID_HANDLE_VALUE);
        std::thread letting_go;
        if (held_for >= 0) {
            letting_go = std::thread([held, held_for] {
                std::this_thread::sleep_for(std::chrono::milliseconds(held_for));
                CloseHandle(held);
            });
        }
        Win32Calls calls = system_calls();
        if (held_for < 0) {
            // The wait is over as soon as its time has passed on the clock:
            // one that goes 50 ms a reading ends it after 40 tries.
            calls.tick_count = []() -> ULONGLONG {
                static ULONGLONG now = 0;
                return now += 50;
            };
        }
        const std::string printed = run(calls);
        if (letting_go.joinable()) {
            letting_go.join();
        } else {
            CloseHandle(held);
        }
        return printed;
    }

    std::string before_;
    std::filesystem::path dir_;
};

// An editor, a search indexer or a scanner reading the file just written
// holds it a moment: the run waits it out.
TEST_F(HeldFile, AFileHeldAMomentIsWaitedOut) {
    EXPECT_EQ(run_while_held(300), testing::lines_written());
    EXPECT_EQ(contents("prova.txt"), testing::lines_written());
}

// Held for good: the write's open gives up after the lock wait, the read
// prints nothing, the file keeps what it held.
TEST_F(HeldFile, AFileHeldForGoodFailsTheRunSilently) {
    EXPECT_EQ(run_while_held(-1), "");
    EXPECT_EQ(contents("prova.txt"), "old\r\n");
}

// A prova.txt longer than the two lines, whose tail a run that wrote over
// it without its cut would leave, and print.
const std::string k_old_lines = std::string(1000, 'x') + "\r\nold\r\n";

// SetEndOfFile refused (a disk's error, a file another program maps): the
// open for writing fails, so nothing is written over the old lines and
// nothing is printed, as for any failed write.
TEST_F(HeldFile, ACutThatFailsPrintsNothing) {
    std::ofstream("prova.txt", std::ios::binary | std::ios::trunc) << k_old_lines;
    Win32Calls calls = system_calls();
    calls.set_end_of_file = [](HANDLE) -> BOOL {
        SetLastError(ERROR_USER_MAPPED_FILE);
        return FALSE;
    };
    EXPECT_EQ(run(calls), "");
    EXPECT_EQ(contents("prova.txt"), k_old_lines);
}

// The same with a real mapping of the file by another handle, where the
// system refuses the cut of a mapped file as Windows does.
TEST_F(HeldFile, AFileMappedElsewhereIsNotWrittenOver) {
    std::ofstream("prova.txt", std::ios::binary | std::ios::trunc) << k_old_lines;
    const HANDLE file =
        CreateFileA("prova.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    const HANDLE probe =
        CreateFileA("prova.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool refused = probe != INVALID_HANDLE_VALUE && SetEndOfFile(probe) == 0;
    CloseHandle(probe);
    const std::string printed = refused ? run(system_calls()) : "";
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    if (!refused) {
        GTEST_SKIP() << "this system cuts a file another handle maps (Wine does); ACutThatFailsPrintsNothing plays it";
    }
    EXPECT_EQ(printed, "");
    EXPECT_EQ(contents("prova.txt"), k_old_lines);
}

// Set once this child's console is raw, when its starter asked for it.
HANDLE raw_event = nullptr;

// The waiting child: the program's start, wait and end; where the starter
// waits for the switch, on the system's calls but for a set of the mode
// that tells it.
int wait_as_the_program_does() {
    char name[MAX_PATH] = {};
    std::unique_ptr<Platform> telling;
    if (GetEnvironmentVariableA(k_raw_event, name, sizeof name) != 0) {
        raw_event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
        Win32Calls calls = system_calls();
        calls.set_mode = [](HANDLE console, DWORD mode) -> BOOL {
            const BOOL set = SetConsoleMode(console, mode);
            if (set && mode == 0) {
                SetEvent(raw_event);
            }
            return set;
        };
        telling = make_win32_platform(calls);
    }
    Platform& platform = telling ? *telling : system_platform();
    platform.begin_program();
    const int code = wait_for_key(platform);
    platform.end_program();
    return static_cast<int>(k_key_status) + code;
}

}  // namespace
}  // namespace prova

int main(int argc, char** argv) {
    if (prova::in_environment(prova::k_waiting_child)) {
        return prova::wait_as_the_program_does();
    }
    if (!prova::in_environment(prova::k_own_console)) {
        SetEnvironmentVariableA(prova::k_own_console, "1");
        PROCESS_INFORMATION copy{};
        if (!prova::start_copy(CREATE_NO_WINDOW, nullptr, copy)) {
            return 2;
        }
        WaitForSingleObject(copy.hProcess, INFINITE);
        DWORD status = 2;
        GetExitCodeProcess(copy.hProcess, &status);
        return static_cast<int>(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
