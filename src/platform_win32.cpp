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

static_assert(std::is_same_v<ConsoleCalls::ControlHandler, PHANDLER_ROUTINE>);

const ConsoleCalls k_system_console = {
    [](void* console, unsigned long* mode) -> int { return GetConsoleMode(console, mode); },
    [](void* console, unsigned long mode) -> int { return SetConsoleMode(console, mode); },
    [](ConsoleCalls::ControlHandler handler, int add) -> int { return SetConsoleCtrlHandler(handler, add); },
};

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(const ConsoleCalls& calls) noexcept : console_(calls) {}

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
        return file_of(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    bool cut(FileHandle file) noexcept override {
        // Just opened, so the file pointer is at 0.
        return SetEndOfFile(handle_of(file)) != 0;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        return file_of(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    }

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

    bool close(FileHandle file) noexcept override { return CloseHandle(handle_of(file)) != 0; }

    bool output_is_console() noexcept override {
        return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
    }

    bool save_console_mode() noexcept override { return console_.get_mode(console_input_, &saved_mode_) != 0; }

    bool set_console_raw() noexcept override {
        // Ctrl+Break, or Ctrl+C sent by another program, ends the program
        // by the default handling: the console the parent shares must get
        // its mode back first.
        if (raw_one_ == nullptr) {
            raw_one_ = this;
            if (console_.set_control_handler(give_mode_back, TRUE) == 0) {
                raw_one_ = nullptr;
            }
        }
        DWORD now = 0;
        return console_.set_mode(console_input_, 0) != 0 && console_.get_mode(console_input_, &now) != 0 &&
               (now & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) == 0;
    }

    bool restore_console_mode() noexcept override {
        const bool restored = console_.set_mode(console_input_, saved_mode_) != 0;
        if (raw_one_ == this) {
            console_.set_control_handler(give_mode_back, FALSE);
            raw_one_ = nullptr;
        }
        return restored;
    }

    bool read_key(KeyRecord& record) noexcept override {
        INPUT_RECORD input;
        DWORD count = 0;
        if (!ReadConsoleInputA(console_input_, &input, 1, &count) || count != 1) {
            return false;
        }
        record = KeyRecord{};
        record.is_key = input.EventType == KEY_EVENT;
        if (record.is_key) {
            const KEY_EVENT_RECORD& key = input.Event.KeyEvent;
            record.key_down = key.bKeyDown != 0;
            record.virtual_key = key.wVirtualKeyCode;
            record.character = key.uChar.AsciiChar;
            record.modifiers = key.dwControlKeyState & (RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED | RIGHT_CTRL_PRESSED |
                                                        LEFT_CTRL_PRESSED | SHIFT_PRESSED);
        }
        return true;
    }

private:
    // Runs on a thread of its own; FALSE lets the default handling go on.
    static BOOL WINAPI give_mode_back(DWORD) noexcept;

    const ConsoleCalls console_;
    HANDLE console_input_ = INVALID_HANDLE_VALUE;
    DWORD saved_mode_ = 0;
    // The platform whose console is raw, which the handler gives back; the
    // handler runs on a thread of its own.
    static inline std::atomic<Win32Platform*> raw_one_{nullptr};
};

BOOL WINAPI Win32Platform::give_mode_back(DWORD) noexcept {
    if (Win32Platform* raw = raw_one_) {
        raw->console_.set_mode(raw->console_input_, raw->saved_mode_);
    }
    return FALSE;
}

}  // namespace

Platform& system_platform() noexcept {
    static Win32Platform platform(k_system_console);
    return platform;
}

std::unique_ptr<Platform> make_win32_platform(const ConsoleCalls& calls) {
    return std::make_unique<Win32Platform>(calls);
}

}  // namespace prova
