#include "driver.h"

#include <cstring>

#include "key_wait.h"
#include "line_file.h"

namespace prova {

StandardOutput::StandardOutput(Platform& platform) noexcept
    : platform_(platform), console_(platform.output_is_console()) {}

void StandardOutput::print_line(std::string_view text) noexcept {
    put(text);
    put("\n");
    flush();
}

void StandardOutput::put(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view run = bytes.substr(0, lf);
        if (console_) {
            hand_over(run.data(), run.size());
        } else {
            for (std::string_view rest = run; !rest.empty();) {
                const std::size_t room = k_buffer_size - used_;
                const std::size_t n = rest.size() < room ? rest.size() : room;
                std::memcpy(buffer_ + used_, rest.data(), n);
                used_ += n;
                rest.remove_prefix(n);
                if (used_ == k_buffer_size) {
                    flush();
                }
            }
        }
        if (lf == std::string_view::npos) {
            return;
        }
        bytes.remove_prefix(lf + 1);
        if (console_) {
            hand_over("\r\n", 2);
        } else {
            // The pair goes in whole, so a CR never waits alone in a full buffer.
            if (k_buffer_size - used_ < 2) {
                flush();
            }
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
        }
    }
}

void StandardOutput::flush() noexcept {
    hand_over(buffer_, used_);
    used_ = 0;
}

void StandardOutput::hand_over(const char* data, std::size_t size) noexcept {
    while (!failed_ && size > 0) {
        const std::ptrdiff_t taken = platform_.write_output(data, size);
        if (taken <= 0 || static_cast<std::size_t>(taken) > size) {
            failed_ = true;
        } else {
            data += taken;
            size -= static_cast<std::size_t>(taken);
        }
    }
}

int run_program(Platform& platform) noexcept {
    constexpr const char* file_name = "prova.txt";
    LineFile file(platform);
    LineBuffer buffer;
    StandardOutput output(platform);

    file.open_for_writing(file_name);
    file.write_text("Ciao mondo !!");
    file.end_line();
    file.write_text("Ciao C++ !!");
    file.end_line();
    file.close();

    file.open_for_reading(file_name);
    while (file.read_line(buffer)) {
        output.print_line(buffer);
    }
    file.close();

    wait_for_key(platform);
    return 0;
}

}  // namespace prova
