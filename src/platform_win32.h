// The Win32 layer with its console calls replaced: tests play the console,
// as no test can make Windows send Ctrl+Break, and Wine cannot send it.
#pragma once

#include <memory>

#include "platform.h"

namespace prova {

// As GetConsoleMode, SetConsoleMode and SetConsoleCtrlHandler take them: a
// console handle, a mode; a handler that takes the event and answers
// whether it dealt with it, and whether to add or remove it.
struct ConsoleCalls {
    using ControlHandler = int(__stdcall*)(unsigned long event);
    int (*get_mode)(void* console, unsigned long* mode);
    int (*set_mode)(void* console, unsigned long mode);
    int (*set_control_handler)(ControlHandler handler, int add);
};

// A Win32 platform whose console modes and control handler go through `calls`.
std::unique_ptr<Platform> make_win32_platform(const ConsoleCalls& calls);

}  // namespace prova
