// A line that outgrows memory must fail the read, not end the program. The
// allocator of this test program fails every request above a limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "fake_platform.h"
#include "line_file.h"

namespace {
std::size_t allocation_limit = static_cast<std::size_t>(-1);
}

void* operator new(std::size_t size) {
    if (size > allocation_limit) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace prova {
namespace {

TEST(LineFileMemory, LineLongerThanMemoryFailsTheRead) {
    testing::FakePlatform fake;
    fake.files["f"] = std::string(100000, 'm') + "\r\nnext\r\n";
    LineFile file(fake);
    file.open_for_reading("f");
    LineBuffer buffer;
    allocation_limit = 50000;
    const bool read = file.read_line(buffer);
    allocation_limit = static_cast<std::size_t>(-1);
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
    allocation_limit = 1000;
    file.write_text(text);
    allocation_limit = static_cast<std::size_t>(-1);
    EXPECT_TRUE(file.failed());
    file.end_line();
    EXPECT_EQ(fake.files["f"], "");
}

}  // namespace
}  // namespace prova
