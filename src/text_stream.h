// What both text streams of the program (the line file and standard output)
// do alike on the way out: each keeps its own flags and buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace prova {

// Hands `text` to `put` in pieces, with every LF turned into CR LF; a CR
// already before an LF stays, so CR LF becomes CR CR LF.
template <typename Put>
void put_text(std::string_view text, Put&& put) {
    for (;;) {
        const std::size_t lf = text.find('\n');
        put(text.substr(0, lf));
        if (lf == std::string_view::npos) {
            return;
        }
        put(std::string_view("\r\n", 2));
        text.remove_prefix(lf + 1);
    }
}

// Writes all of `bytes` with `write(data, size)`, which returns the count it
// took or -1: what a short write leaves is offered again. A write that fails,
// takes nothing or claims more than offered ends it. Returns the count
// written, all of `bytes` when none failed.
template <typename Write>
std::size_t write_all(std::string_view bytes, Write&& write) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const std::ptrdiff_t taken = write(bytes.data() + done, left);
        if (taken <= 0 || static_cast<std::size_t>(taken) > left) {
            break;
        }
        done += static_cast<std::size_t>(taken);
    }
    return done;
}

}  // namespace prova
