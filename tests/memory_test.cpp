// A line that outgrows memory must fail the read, not end the program. The
// allocator of this test program fails every request above a limit.
#include <gtest/gtest.h>

#include <string>

#include "failing_allocator.h"
#include "fake_platform.h"
#include "line_file.h"

namespace prova {
namespace {

TEST(LineFileMemory, LineLongerThanMemoryFailsTheRead) {
    testing::FakePlatform fake;
    fake.files["f"] = std::string(100000, 'm') + "\r\nnext\r\n";
    LineFile file(fake);
    file.open_for_reading("f");
    LineBuffer buffer;
    testing::allocation_limit = 50000;
    const bool read = file.read_line(buffer);
    testing::allocation_limit = static_cast<std::size_t>(-1);
    EXPECT_FALSE(read);
    EXPECT_TRUE(file.bad());
    EXPECT_TRUE(file.failed());
    EXPECT_FALSE(file.read_line(buffer)) << "and the stream stays failed";
}

TEST(LineFileMemory, TextThatCannotBeTakenFailsTheWrite) {
    testing::FakePlatform fake;
    LineFile file(fake);
    file.open_for_writing("f");
    const std::string text(3000, 't');
    testing::allocation_limit = 1000;
    file.write_text(text);
    testing::allocation_limit = static_cast<std::size_t>(-1);
    EXPECT_TRUE(file.failed());
    file.end_line();
    EXPECT_EQ(fake.files["f"], "");
}

}  // namespace
}  // namespace prova
