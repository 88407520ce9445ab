// The Win32 layer with some of its calls replaced: tests play the console,
// as no test can make Windows send Ctrl+Break, and Wine cannot send it; and
// they play the file calls, to see the flags a create is made with and the
// lock and the pause a call asks for.
#pragma once

#include <memory>

#include "platform.h"

namespace prova {

// The calls as Windows takes them: GetConsoleMode, SetConsoleMode and
// SetConsoleCtrlHandler (a handler that takes the event and answers whether
// it dealt with it, and whether to add or remove it); CreateFileA with its
// access, sharing, disposition and attributes; LockFileEx over the whole
// file, failing at once when it is held; Sleep; CloseHandle. A test plays
// the calls it needs and leaves the others out.
struct Win32Calls {
    using ControlHandler = int(__stdcall*)(unsigned long event);
    int (*get_mode)(void* console, unsigned long* mode) = nullptr;
    int (*set_mode)(void* console, unsigned long mode) = nullptr;
    int (*set_control_handler)(ControlHandler handler, int add) = nullptr;
    void* (*create_file)(const char* name, unsigned long access, unsigned long share, unsigned long disposition,
                         unsigned long attributes) = nullptr;
    LockOutcome (*lock_file)(void* file, bool exclusive) = nullptr;
    void (*pause)(unsigned long milliseconds) = nullptr;
    int (*close_handle)(void* handle) = nullptr;
};

// The system's own calls.
const Win32Calls& system_calls() noexcept;

// A Win32 platform whose calls of the table go through `calls`.
std::unique_ptr<Platform> make_win32_platform(const Win32Calls& calls);

}  // namespace prova
