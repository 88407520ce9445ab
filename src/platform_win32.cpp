// The platform on Windows: file handles, the standard output handle, and the
// console input device "CONIN$".
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform.h"

namespace prova {
namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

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

class Win32Platform final : public Platform {
public:
    void begin_program() noexcept override {
        console_input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    }

    void end_program() noexcept override {
        if (console_input != INVALID_HANDLE_VALUE) {
            CloseHandle(console_input);
            console_input = INVALID_HANDLE_VALUE;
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

    bool give_back_byte(FileHandle file) noexcept override {
        // Past 4 GiB this reports failure; the caller then keeps the byte.
        return SetFilePointer(handle_of(file), -1, nullptr, FILE_CURRENT) != INVALID_SET_FILE_POINTER;
    }

    bool close(FileHandle file) noexcept override { return CloseHandle(handle_of(file)) != 0; }

    bool output_is_console() noexcept override {
        return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
    }

    bool save_console_mode() noexcept override { return GetConsoleMode(console_input, &saved_mode) != 0; }

    bool set_console_raw() noexcept override { return SetConsoleMode(console_input, 0) != 0; }

    bool restore_console_mode() noexcept override { return SetConsoleMode(console_input, saved_mode) != 0; }

    bool read_key(KeyRecord& record) noexcept override {
        INPUT_RECORD input;
        DWORD count = 0;
        if (!ReadConsoleInputA(console_input, &input, 1, &count) || count != 1) {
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
};

}  // namespace

Platform& system_platform() noexcept {
    static Win32Platform platform;
    return platform;
}

}  // namespace prova
