// The program's fixed sequence: write "prova.txt", read it back and print it,
// wait for a key. Nothing is reported; every path ends with status 0.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"

namespace prova {

// Standard output as a text stream: LF goes out as CR LF. Unbuffered on a
// console; otherwise bytes collect in a 512-byte buffer. Its failure is
// sticky and silent: after the first failed write nothing more goes out.
class StandardOutput {
public:
    static constexpr std::size_t k_buffer_size = 512;

    explicit StandardOutput(Platform& platform) noexcept;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Writes `text` and a line end, then flushes.
    void print_line(std::string_view text) noexcept;
    bool failed() const noexcept { return failed_; }

private:
    // Text: each LF goes out as CR LF.
    void put(std::string_view text) noexcept;
    // Raw bytes: straight to the system on a console, else through the buffer.
    void emit(std::string_view bytes) noexcept;
    void flush() noexcept;
    // Straight to the system; the first failure is the last write.
    void hand_over(std::string_view bytes) noexcept;

    Platform& platform_;
    bool console_;
    bool failed_ = false;
    std::size_t used_ = 0;
    char buffer_[k_buffer_size];
};

// The lines the sequence writes, reads back and prints, in this order, each
// ended by CR LF in the file and on standard output. The README shows them
// (scripts/update-docs.sh checks it against the program's output), and the
// tests take them from here.
inline constexpr std::string_view k_lines[] = {
    "Ciao mondo !!",
    "Ciao C++ !!",
};

// Runs the whole sequence on `platform` and returns the exit status.
int run_program(Platform& platform) noexcept;

}  // namespace prova
