// The Win32 layer's console rules, with a console played by the test:
// Windows sends Ctrl+Break to no test on request, and Wine not at all.
#include <gtest/gtest.h>

#include "platform_win32.h"

namespace prova {
namespace {

constexpr unsigned long k_user_mode = 0x1F7;
constexpr unsigned long k_ctrl_break_event = 1;

// One console for the test at hand.
struct Console {
    unsigned long mode = k_user_mode;
    bool mode_takes = true;  // false: a set mode reads back unchanged
    Win32Calls::ControlHandler handler = nullptr;
    int handlers_added = 0;
};
Console console;

// Only the console calls are played; the file calls are not made here.
const Win32Calls k_played = {
    .get_mode = [](void*, unsigned long* mode) -> int {
        *mode = console.mode;
        return 1;
    },
    .set_mode = [](void*, unsigned long mode) -> int {
        if (console.mode_takes) {
            console.mode = mode;
        }
        return 1;
    },
    .set_control_handler = [](Win32Calls::ControlHandler handler, int add) -> int {
        console.handler = add ? handler : nullptr;
        console.handlers_added += add ? 1 : 0;
        return 1;
    },
};

// Ctrl+Break during the wait ends the program by the default handling, and
// the parent's console, which shares the input mode, must get it back.
TEST(Win32Console, AControlEventWhileRawGivesTheModeBackAndLetsTheDefaultEndIt) {
    console = Console{};
    const auto platform = make_win32_platform(k_played);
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

TEST(Win32Console, ARawModeThatDoesNotReadBackFailsTheSwitch) {
    console = Console{};
    console.mode_takes = false;
    const auto platform = make_win32_platform(k_played);
    ASSERT_TRUE(platform->save_console_mode());
    EXPECT_FALSE(platform->set_console_raw());
    platform->restore_console_mode();
    EXPECT_EQ(console.handler, nullptr);
}

}  // namespace
}  // namespace prova
