// The platform on Windows: file handles, the standard output handle, and the
// console input device "CONIN$", each reached through the table of calls.
#include "platform_win32.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace prova {
namespace {

// The key record passes the console's modifier bits on as they are.
static_assert(k_right_alt == RIGHT_ALT_PRESSED && k_left_alt == LEFT_ALT_PRESSED &&
              k_right_ctrl == RIGHT_CTRL_PRESSED && k_left_ctrl == LEFT_CTRL_PRESSED && k_shift == SHIFT_PRESSED);
constexpr DWORD k_modifiers =
    RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED | RIGHT_CTRL_PRESSED | LEFT_CTRL_PRESSED | SHIFT_PRESSED;

// The bits of an input mode that the raw mode must have cleared.
constexpr DWORD k_cooked_input = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

// The halves of a character beyond U+FFFF in UTF-16.
bool first_half(wchar_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool second_half(wchar_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

HANDLE handle_of(FileHandle file) noexcept {
    return reinterpret_cast<HANDLE>(file);
}

DWORD chunk(std::size_t size) noexcept {
    return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

static_assert(std::is_same_v<Win32Calls::ControlHandler, PHANDLER_ROUTINE>);

const Win32Calls k_system_calls = {
    .get_mode = [](HANDLE console, DWORD* mode) { return GetConsoleMode(console, mode); },
    .set_mode = [](HANDLE console, DWORD mode) { return SetConsoleMode(console, mode); },
    .set_control_handler = [](Win32Calls::ControlHandler handler,
                              BOOL add) { return SetConsoleCtrlHandler(handler, add); },
    .read_console_input = [](HANDLE console, INPUT_RECORD* records, DWORD size,
                             DWORD* count) { return ReadConsoleInputW(console, records, size, count); },
    .peek_console_input = [](HANDLE console, INPUT_RECORD* records, DWORD size,
                             DWORD* count) { return PeekConsoleInputW(console, records, size, count); },
    .wait_for = [](HANDLE handle, DWORD milliseconds) { return WaitForSingleObject(handle, milliseconds); },
    .console_code_page = [] { return GetConsoleCP(); },
    .to_code_page =
        [](UINT code_page, const wchar_t* text, int size, char* bytes, int room) {
            return WideCharToMultiByte(code_page, 0, text, size, bytes, room, nullptr, nullptr);
        },
    .create_file =
        [](const char* name, DWORD access, DWORD share, DWORD disposition, DWORD attributes) {
            return CreateFileA(name, access, share, nullptr, disposition, attributes, nullptr);
        },
    .last_error = [] { return GetLastError(); },
    .read_file = [](HANDLE file, void* data, DWORD size,
                    DWORD* got) { return ReadFile(file, data, size, got, nullptr); },
    .write_file = [](HANDLE file, const void* data, DWORD size,
                     DWORD* taken) { return WriteFile(file, data, size, taken, nullptr); },
    .set_file_pointer = [](HANDLE file, LARGE_INTEGER to, LARGE_INTEGER* now,
                           DWORD from) { return SetFilePointerEx(file, to, now, from); },
    .set_end_of_file = [](HANDLE file) { return SetEndOfFile(file); },
    .file_information =
        [](HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
            return GetFileInformationByHandle(file, information);
        },
    .file_id = [](HANDLE file,
                  FILE_ID_INFO* id) { return GetFileInformationByHandleEx(file, FileIdInfo, id, sizeof *id); },
    .lock_file =
        [](HANDLE file, bool exclusive) {
            // From byte 0, 2^64 - 1 bytes: the whole file, however it grows.
            OVERLAPPED from_start{};
            const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
            if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &from_start)) {
                return LockOutcome::locked;
            }
            // A lock held by another handle fails with ERROR_LOCK_VIOLATION.
            // Any other error goes on unlocked: most are a file system or
            // device without locks (some network redirectors), but an
            // invalid handle or a lack of resources gives the same answer.
            return GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::held_elsewhere : LockOutcome::not_supported;
        },
    .std_handle = [](DWORD which) { return GetStdHandle(which); },
    .file_type = [](HANDLE file) { return GetFileType(file); },
    .pause = [](DWORD milliseconds) { Sleep(milliseconds); },
    .tick_count = [] { return GetTickCount64(); },
    .close_handle = [](HANDLE handle) { return CloseHandle(handle); },
};

// A key's press as the key wait counts it. Alt+numpad entry, pasted text
// and characters not on the layout (an emoji typed in the console window)
// come on the release of Alt, with the character set.
bool is_press(const INPUT_RECORD& input) noexcept {
    const KEY_EVENT_RECORD& key = input.Event.KeyEvent;
    return input.EventType == KEY_EVENT &&
           (key.bKeyDown != 0 || (key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0));
}

bool is_key_release(const INPUT_RECORD& input, wchar_t character) noexcept {
    return input.EventType == KEY_EVENT && !is_press(input) && input.Event.KeyEvent.uChar.UnicodeChar == character;
}

// What may come between the two halves of a pair: any key's release, and
// the press of Alt that starts the Alt form's second half.
bool between_halves(const INPUT_RECORD& input) noexcept {
    const KEY_EVENT_RECORD& key = input.Event.KeyEvent;
    return input.EventType == KEY_EVENT &&
           (!is_press(input) || (key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar == 0));
}

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(const Win32Calls& calls) noexcept : calls_(calls) {}
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;
    // The handler must not find a platform that is gone.
    ~Win32Platform() override {
        Win32Platform* self = this;
        if (raw_one_.compare_exchange_strong(self, nullptr)) {
            calls_.set_control_handler(give_mode_back, FALSE);
        }
    }

    void begin_program() noexcept override {
        console_input_ = calls_.create_file("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            OPEN_EXISTING, 0);
    }

    void end_program() noexcept override {
        if (console_input_ != INVALID_HANDLE_VALUE) {
            calls_.close_handle(console_input_);
            console_input_ = INVALID_HANDLE_VALUE;
        }
    }

    FileHandle open_for_writing(const char* name) noexcept override {
        // OPEN_ALWAYS and a cut, not CREATE_ALWAYS: that one fails on a
        // hidden or system file of the name.
        return opened(calls_.create_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL));
    }

    bool cut(FileHandle file, std::uint64_t length) noexcept override {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(length);
        return calls_.set_file_pointer(handle_of(file), at, nullptr, FILE_BEGIN) != 0 &&
               calls_.set_end_of_file(handle_of(file)) != 0;
    }

    FileHandle open_for_reading(const char* name) noexcept override {
        return opened(calls_.create_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL));
    }

    LockOutcome lock(FileHandle file, bool exclusive) noexcept override {
        return calls_.lock_file(handle_of(file), exclusive);
    }

    void pause(int milliseconds) noexcept override {
        calls_.pause(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
    }

    std::int64_t clock_ms() noexcept override { return static_cast<std::int64_t>(calls_.tick_count()); }

    std::ptrdiff_t read(FileHandle file, char* data, std::size_t size) noexcept override {
        DWORD got = 0;
        if (!calls_.read_file(handle_of(file), data, chunk(size), &got)) {
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }

    std::ptrdiff_t write(FileHandle file, const char* data, std::size_t size) noexcept override {
        return write_handle(handle_of(file), data, size);
    }

    bool close(FileHandle file) noexcept override { return calls_.close_handle(handle_of(file)) != 0; }

    bool output_is_console() noexcept override {
        return calls_.file_type(calls_.std_handle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }

    bool output_is(FileHandle file) noexcept override {
        // A file is the volume's serial number and the file's index on it,
        // by whichever name or handle it was opened.
        const HANDLE output = calls_.std_handle(STD_OUTPUT_HANDLE);
        BY_HANDLE_FILE_INFORMATION output_information{};
        BY_HANDLE_FILE_INFORMATION information{};
        if (calls_.file_information(output, &output_information) != 0 &&
            calls_.file_information(handle_of(file), &information) != 0) {
            return output_information.dwVolumeSerialNumber == information.dwVolumeSerialNumber &&
                   output_information.nFileIndexHigh == information.nFileIndexHigh &&
                   output_information.nFileIndexLow == information.nFileIndexLow;
        }
        // Wine fails that call on a handle it made from a descriptor of its
        // Unix side (a redirection by the shell that started it), and names
        // no volume for it: there the file's index alone tells.
        FILE_ID_INFO output_id{};
        FILE_ID_INFO id{};
        return calls_.file_id(output, &output_id) != 0 && calls_.file_id(handle_of(file), &id) != 0 &&
               (output_id.VolumeSerialNumber == id.VolumeSerialNumber || output_id.VolumeSerialNumber == 0) &&
               std::memcmp(&output_id.FileId, &id.FileId, sizeof id.FileId) == 0;
    }

    std::ptrdiff_t write_output(const char* data, std::size_t size) noexcept override {
        return write_handle(calls_.std_handle(STD_OUTPUT_HANDLE), data, size);
    }

    bool save_console_mode() noexcept override {
        raw_known_ = false;
        return calls_.get_mode(console_input_, &saved_mode_) != 0;
    }

    bool set_console_raw() noexcept override {
        // Ctrl+Break, Ctrl+C sent by another program, or the close of the
        // console's window ends the program by the default handling: the
        // console the parent shares must get its mode back first.
        if (raw_one_ == nullptr) {
            raw_one_ = this;
            if (calls_.set_control_handler(give_mode_back, TRUE) == 0) {
                raw_one_ = nullptr;
            }
        }
        DWORD now = 0;
        if (calls_.set_mode(console_input_, 0) == 0 || calls_.get_mode(console_input_, &now) == 0) {
            return false;
        }
        // The raw mode as the console keeps it, which the restore looks for.
        raw_mode_ = now;
        raw_known_ = true;
        return (now & k_cooked_input) == 0;
    }

    bool restore_console_mode() noexcept override {
        const bool restored = give_back();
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
        if (!calls_.read_console_input(console_input_, &input, 1, &count) || count != 1) {
            return false;
        }
        record = KeyRecord{};
        record.is_key = input.EventType == KEY_EVENT;
        if (!record.is_key) {
            return true;
        }
        const KEY_EVENT_RECORD& key = input.Event.KeyEvent;
        wchar_t text[2] = {key.uChar.UnicodeChar, 0};
        int size = text[0] != 0 ? 1 : 0;
        record.virtual_key = key.wVirtualKeyCode;
        record.key_down = is_press(input);
        record.modifiers = key.dwControlKeyState & k_modifiers;
        if (record.key_down && first_half(text[0])) {
            const int second = take_second_half(text[0]);
            if (second < 0) {
                return false;
            }
            if (second > 0) {
                text[1] = static_cast<wchar_t>(second);
                size = 2;
            }
        }
        in_input_code_page(text, size, record);
        return true;
    }

private:
    // Runs on a thread of its own; FALSE lets the default handling go on.
    static BOOL WINAPI give_mode_back(DWORD) noexcept;

    // The mode is the console's, not the handle's: a second run on the same
    // console remembers this one's raw mode, and one that ends first puts
    // that back. So the remembered mode goes back only while the console
    // is still in the raw mode set here; a mode another program set since
    // stays, and counts as given back. Where the raw mode was never read
    // back, or the mode cannot be read now, it goes back all the same.
    bool give_back() noexcept {
        DWORD now = 0;
        if (raw_known_ && calls_.get_mode(console_input_, &now) != 0 && now != raw_mode_) {
            return true;
        }
        return calls_.set_mode(console_input_, saved_mode_) != 0;
    }

    // A sharing conflict is another program's open that excludes this one
    // for now; ERROR_LOCK_VIOLATION at an open is one over a locked range.
    FileHandle opened(HANDLE handle) noexcept {
        if (handle != INVALID_HANDLE_VALUE) {
            return reinterpret_cast<FileHandle>(handle);
        }
        const DWORD error = calls_.last_error();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? k_file_busy : k_no_file;
    }

    std::ptrdiff_t write_handle(HANDLE handle, const char* data, std::size_t size) noexcept {
        DWORD taken = 0;
        if (!calls_.write_file(handle, data, chunk(size), &taken)) {
            return -1;
        }
        return static_cast<std::ptrdiff_t>(taken);
    }

    // The record at the head of the console's input, left there; waits
    // until there is one. False when a console call fails.
    bool next_record(INPUT_RECORD& input) noexcept {
        for (;;) {
            DWORD count = 0;
            if (!calls_.peek_console_input(console_input_, &input, 1, &count)) {
                return false;
            }
            if (count == 1) {
                return true;
            }
            if (calls_.wait_for(console_input_, INFINITE) != WAIT_OBJECT_0) {
                return false;
            }
        }
    }

    bool drop_record() noexcept {
        INPUT_RECORD input;
        DWORD count = 0;
        return calls_.read_console_input(console_input_, &input, 1, &count) != 0 && count == 1;
    }

    // A character beyond U+FFFF comes in two records, one of each half:
    // two presses, each with its release (VK_PACKET, a key of the layout),
    // or the classic console window's Alt form, four records of VK_MENU
    // with the halves on the releases of Alt. After the first half the
    // records between the halves (releases, the second press of Alt) and
    // the second half are taken from the console, and so are the releases
    // that follow at once, so none of them reaches the next program to read
    // it. The second half may not be there yet: it is waited for as any
    // key is. The second half; 0 when the record after the first half is
    // not one (the first half is then alone, and that record stays in the
    // console); -1 when a console call fails.
    int take_second_half(wchar_t first) noexcept {
        INPUT_RECORD input;
        for (;;) {
            if (!next_record(input)) {
                return -1;
            }
            if (!between_halves(input)) {
                break;
            }
            if (!drop_record()) {
                return -1;
            }
        }
        if (!is_press(input) || !second_half(input.Event.KeyEvent.uChar.UnicodeChar)) {
            return 0;
        }
        const wchar_t second = input.Event.KeyEvent.uChar.UnicodeChar;
        if (!drop_record()) {
            return -1;
        }
        // The releases that follow at once, of either half; a release still
        // to come is left to come.
        for (int release = 0; release < 2; ++release) {
            DWORD count = 0;
            if (!calls_.peek_console_input(console_input_, &input, 1, &count) || count != 1 ||
                !(is_key_release(input, first) || is_key_release(input, second)) || !drop_record()) {
                break;
            }
        }
        return second;
    }

    // The character as the console's input code page writes it, all its
    // bytes. One the code page lacks, or a half of a surrogate pair alone,
    // is written as WideCharToMultiByte writes it: the code page's default
    // character ('?'), a best-fit letter, or in UTF-8 U+FFFD. No character,
    // or a code page the system cannot convert to, gives 0.
    void in_input_code_page(const wchar_t* text, int size, KeyRecord& record) noexcept {
        if (size == 0) {
            return;
        }
        char bytes[16];
        const int length = calls_.to_code_page(calls_.console_code_page(), text, size, bytes, sizeof bytes);
        if (length <= 0) {
            return;
        }
        record.character = bytes[0];
        const int further = length - 1 < 3 ? length - 1 : 3;
        for (int i = 0; i < further; ++i) {
            record.trail[i] = bytes[i + 1];
        }
        record.trail_size = static_cast<std::uint8_t>(further);
    }

    const Win32Calls calls_;
    HANDLE console_input_ = INVALID_HANDLE_VALUE;
    DWORD saved_mode_ = 0;
    // The raw mode read back after the switch; the handler reads it too.
    std::atomic<DWORD> raw_mode_{0};
    std::atomic<bool> raw_known_{false};
    // The platform whose console is raw, which the handler gives back; the
    // handler runs on a thread of its own.
    static inline std::atomic<Win32Platform*> raw_one_{nullptr};
};

BOOL WINAPI Win32Platform::give_mode_back(DWORD) noexcept {
    if (Win32Platform* raw = raw_one_) {
        raw->give_back();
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
