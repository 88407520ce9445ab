/*
 * Writes the fixed lines to a file, reopens it and prints each line read, then waits for a key.
 * Printed text has its line ends translated piece by piece; a console gets the pieces at once,
 * other output collects them until the buffer fills or the line ends. No step's result stops the
 * sequence.
 */
#include "driver.h"

#include <algorithm>
#include <cstring>

#include "key_wait.h"
#include "line_file.h"
#include "text_stream.h"

namespace prova {

StandardOutput::StandardOutput(Platform& platform) noexcept
    : platform_(platform), console_(platform.output_is_console()) {}

void StandardOutput::print_line(std::string_view text) noexcept {
    put(text);
    put("\n");
    flush();
}

void StandardOutput::put(std::string_view text) noexcept {
    put_text(text, [this](std::string_view piece) { emit(piece); });
}

void StandardOutput::emit(std::string_view bytes) noexcept {
    if (console_) {
        hand_over(bytes);
        return;
    }
    while (!bytes.empty()) {
        // At least 1, as used_ is below the buffer size here. With 500 bytes held and 20 coming,
        // 12 fill the buffer and 8 follow the flush.
        const std::size_t n = std::min(bytes.size(), k_buffer_size - used_);
        std::memcpy(buffer_ + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
        if (used_ == k_buffer_size) {
            flush();
        }
    }
}

void StandardOutput::flush() noexcept {
    hand_over(std::string_view(buffer_, used_));
    // Emptied even after a failed write: a full buffer would make n 0 and emit would loop forever.
    used_ = 0;
}

void StandardOutput::hand_over(std::string_view bytes) noexcept {
    // A short count is a failure too, and failed_ is tested first so that nothing follows it.
    if (!failed_ && write_all(bytes, [this](const char* data, std::size_t size) {
                        return platform_.write_output(data, size);
                    }) != bytes.size()) {
        failed_ = true;
    }
}

int run_program(Platform& platform) noexcept {
    constexpr const char* file_name = "prova.txt";
    LineFile file(platform);
    LineBuffer buffer;
    StandardOutput output(platform);

    file.open_for_writing(file_name);
    for (const std::string_view line : k_lines) {
        file.write_text(line);
        file.end_line();
    }
    file.close();

    file.open_for_reading(file_name);
    // Printed into the very file being read, each line would be read again,
    // without end: the file keeps its lines, and nothing is printed.
    if (!file.is_standard_output()) {
        while (file.read_line(buffer)) {
            output.print_line(buffer);
        }
    }
    file.close();

    wait_for_key(platform);
    return 0;
}

}  // namespace prova
