// The platform on Windows: file handles, the standard output handle, and the
// console input device "CONIN$".
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform_win32.h"

#include <windows.h>

#include <atomic>
#include <type_traits>

namespace prova {
namespace {

// The key record passes the console's modifier bits on as they are.
static_assert(k_right_alt == RIGHT_ALT_PRESSED && k_left_alt == LEFT_ALT_PRESSED &&
              k_right_ctrl == RIGHT_CTRL_PRESSED && k_left_ctrl == LEFT_CTRL_PRESSED && k_shift == SHIFT_PRESSED);

HANDLE handle_of(FileHandle file) noexcept {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle file_of(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? k_no_file : reinterpret_cast<FileHandle>(handle);
}

DWORD chunk(std::size_t size) noexcept {
    return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

std::ptrdiff_t write_handle(HANDLE handle, const char* data, std::size_t size) noexcept {
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk(size), &written, nullptr)) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(written);
}

static_assert(std::is_same_v<Win32Calls::ControlHandler, PHANDLER_ROUTINE>);

const Win32Calls k_system_calls = {
    [](void* console, unsigned long* mode) -> int { return GetConsoleMode(console, mode); },
    [](void* console, unsigned long mode) -> int { return SetConsoleMode(console, mode); },
    [](Win32Calls::ControlHandler handler, int add) -> int { return SetConsoleCtrlHandler(handler, add); },
    [](const char* name, unsigned long access, unsigned long share, unsigned long disposition, unsigned long attributes)
        -> void* { return CreateFileA(name, access, share, nullptr, disposition, attributes, nullptr); },
    [](void* file, bool exclusive) -> LockOutcome {
        // From byte 0, 2^64 - 1 bytes: the whole file, however it grows.
        OVERLAPPED from_start{};
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &from_start)) {
            return LockOutcome::locked;
        }
        // A lock held by another handle fails with ERROR_LOCK_VIOLATION;
        // any other answer is a file system without locks (some network
        // redirectors and device files).
        return GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::held_elsewhere : LockOutcome::not_supported;
    },
    [](unsigned long milliseconds) { Sleep(milliseconds); },
    [](void* handle) -> int { return CloseHandle(handle); },
};

// The character of a key record in the console's input code page, as the
// console's "A" calls would give it, or 0 when it has none there. Where it
// takes several bytes (UTF-8), the first. The first half of a character
// beyond the 16-bit range comes alone in its record; any second half gives
// the same first byte, so one stands in for the missing one.
char in_input_code_page(wchar_t character) noexcept {
    if (character == 0) {
        return 0;
    }
    const bool first_half = character >= 0xD800 && character <= 0xDBFF;
    const wchar_t text[2] = {character, static_cast<wchar_t>(0xDC00)};
    char bytes[16];
    const int length =
        WideCharToMultiByte(GetConsoleCP(), 0, text, first_half ? 2 : 1, bytes, sizeof bytes, nullptr, nullptr);
    return length > 0 ? bytes[0] : '\0';
}

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(const Win32Calls& calls) noexcept : calls_(calls) {}

    void begin_program() noexcept override {
        console_input_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    }

    void end_program() noexcept override {
        if (console_input_ != INVALID_HANDLE_VALUE) {
            CloseHandle(console_input_);
            console_input_ = INVALID_HANDLE_VALUE;
        }
    }

    FileHandle open_for_writing(const char* name) noexcept override {
        // OPEN_ALWAYS and a cut, not CREATE_ALWAYS: that one fails on a
        // hidden or system file of the name.
        return file_of(calls_.create_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL));
    }

    bool cut(FileHandle file, std::uint64_t length) noexcept override {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(length);
        return SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle_of(file)) != 0;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        return file_of(calls_.create_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL));
    }

    LockOutcome lock(FileHandle file, bool exclusive) noexcept override {
        return calls_.lock_file(handle_of(file), exclusive);
    }

    void pause(int milliseconds) noexcept override {
        calls_.pause(milliseconds < 0 ? 0 : static_cast<unsigned long>(milliseconds));
    }

    std::int64_t clock_ms() noexcept override { return static_cast<std::int64_t>(GetTickCount64()); }

    std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
        DWORD got = 0;
        if (!ReadFile(handle_of(file), data, chunk(size), &got, nullptr)) {
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }

    std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept override {
        return write_handle(handle_of(file), data, size);
    }

    bool close(FileHandle file) noexcept override { return calls_.close_handle(handle_of(file)) != 0; }

    bool output_is_console() noexcept override {
        return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }

    bool output_is(FileHandle file) noexcept override {
        BY_HANDLE_FILE_INFORMATION output{};
        BY_HANDLE_FILE_INFORMATION data{};
        return GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &output) != 0 &&
               GetFileInformationByHandle(handle_of(file), &data) != 0 &&
               output.dwVolumeSerialNumber == data.dwVolumeSerialNumber &&
               output.nFileIndexHigh == data.nFileIndexHigh && output.nFileIndexLow == data.nFileIndexLow;
    }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
    }

    bool save_console_mode() noexcept override { return calls_.get_mode(console_input_, &saved_mode_) != 0; }

    bool set_console_raw() noexcept override {
        // Ctrl+Break, or Ctrl+C sent by another program, ends the program
        // by the default handling: the console the parent shares must get
        // its mode back first.
        if (raw_one_ == nullptr) {
            raw_one_ = this;
            if (calls_.set_control_handler(give_mode_back, TRUE) == 0) {
                raw_one_ = nullptr;
            }
        }
        DWORD now = 0;
        return calls_.set_mode(console_input_, 0) != 0 && calls_.get_mode(console_input_, &now) != 0 &&
               (now & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) == 0;
    }

    bool restore_console_mode() noexcept override {
        const bool restored = calls_.set_mode(console_input_, saved_mode_) != 0;
        if (raw_one_ == this) {
            calls_.set_control_handler(give_mode_back, FALSE);
            raw_one_ = nullptr;
        }
        return restored;
    }

    bool read_key(KeyRecord& record) noexcept override {
        INPUT_RECORD input;
        DWORD count = 0;
        // The "W" call: on a UTF-8 console many Windows builds give the "A"
        // call's records character 0 for every key outside ASCII.
        if (!ReadConsoleInputW(console_input_, &input, 1, &count) || count != 1) {
            return false;
        }
        record = KeyRecord{};
        record.is_key = input.EventType == KEY_EVENT;
        if (record.is_key) {
            const KEY_EVENT_RECORD& key = input.Event.KeyEvent;
            record.virtual_key = key.wVirtualKeyCode;
            record.character = in_input_code_page(key.uChar.UnicodeChar);
            // Alt+numpad entry, pasted text and characters not on the
            // layout come on the release of Alt, with the character set.
            record.key_down = key.bKeyDown != 0 || (key.wVirtualKeyCode == VK_MENU && record.character != 0);
            record.modifiers = key.dwControlKeyState & (RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED | RIGHT_CTRL_PRESSED |
                                                        LEFT_CTRL_PRESSED | SHIFT_PRESSED);
        }
        return true;
    }

private:
    // Runs on a thread of its own; FALSE lets the default handling go on.
    static BOOL WINAPI give_mode_back(DWORD) noexcept;

    const Win32Calls calls_;
    HANDLE console_input_ = INVALID_HANDLE_VALUE;
    DWORD saved_mode_ = 0;
    // The platform whose console is raw, which the handler gives back; the
    // handler runs on a thread of its own.
    static inline std::atomic<Win32Platform*> raw_one_{nullptr};
};

BOOL WINAPI Win32Platform::give_mode_back(DWORD) noexcept {
    if (Win32Platform* raw = raw_one_) {
        raw->calls_.set_mode(raw->console_input_, raw->saved_mode_);
    }
    return FALSE;
}

}  // namespace

Platform& system_platform() noexcept {
    static Win32Platform platform(k_system_calls);
    return platform;
}

const Win32Calls& system_calls() noexcept {
    return k_system_calls;
}

std::unique_ptr<Platform> make_win32_platform(const Win32Calls& calls) {
    return std::make_unique<Win32Platform>(calls);
}

}  // namespace prova
