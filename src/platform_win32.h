// The Win32 layer over a table of the Windows calls it makes: tests play
// the calls, to see the flags and handles each call is made with, to send
// a control event Wine does not (Ctrl+Break), to give a record just as the
// layer waits for it, and to fail any call.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>

#include "platform.h"

namespace prova {

// Every call the layer makes, as Windows takes it, less the arguments the
// layer never sets (security attributes, templates, overlapped I/O); three
// reduced to the layer's one use: LockFileEx over the whole file, failing at
// once when it is held, WideCharToMultiByte with no flags and no default
// character, and GetFileInformationByHandleEx for a file's identity. A test plays the calls it needs (in a copy of
// system_calls(), or alone) and leaves the others out.
struct Win32Calls {
    using ControlHandler = PHANDLER_ROUTINE;
    BOOL (*get_mode)(HANDLE console, DWORD* mode) = nullptr;
    BOOL (*set_mode)(HANDLE console, DWORD mode) = nullptr;
    BOOL (*set_control_handler)(ControlHandler handler, BOOL add) = nullptr;
    BOOL (*read_console_input)(HANDLE console, INPUT_RECORD* records, DWORD size, DWORD* count) = nullptr;
    // PeekConsoleInputW: the records at the head, left where they are.
    BOOL (*peek_console_input)(HANDLE console, INPUT_RECORD* records, DWORD size, DWORD* count) = nullptr;
    // WaitForSingleObject: until the console has input.
    DWORD (*wait_for)(HANDLE handle, DWORD milliseconds) = nullptr;
    UINT (*console_code_page)() = nullptr;
    int (*to_code_page)(UINT code_page, const wchar_t* text, int size, char* bytes, int room) = nullptr;
    HANDLE (*create_file)(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD attributes) = nullptr;
    DWORD (*last_error)() = nullptr;
    BOOL (*read_file)(HANDLE file, void* data, DWORD size, DWORD* got) = nullptr;
    BOOL (*write_file)(HANDLE file, const void* data, DWORD size, DWORD* taken) = nullptr;
    BOOL (*set_file_pointer)(HANDLE file, LARGE_INTEGER to, LARGE_INTEGER* now, DWORD from) = nullptr;
    BOOL (*set_end_of_file)(HANDLE file) = nullptr;
    BOOL (*file_information)(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) = nullptr;
    // GetFileInformationByHandleEx for FileIdInfo.
    BOOL (*file_id)(HANDLE file, FILE_ID_INFO* id) = nullptr;
    LockOutcome (*lock_file)(HANDLE file, bool exclusive) = nullptr;
    HANDLE (*std_handle)(DWORD which) = nullptr;
    DWORD (*file_type)(HANDLE file) = nullptr;
    void (*pause)(DWORD milliseconds) = nullptr;
    ULONGLONG (*tick_count)() = nullptr;
    BOOL (*close_handle)(HANDLE handle) = nullptr;
};

// The system's own calls.
const Win32Calls& system_calls() noexcept;

// A Win32 platform whose calls go through `calls`.
std::unique_ptr<Platform> make_win32_platform(const Win32Calls& calls);

}  // namespace prova
