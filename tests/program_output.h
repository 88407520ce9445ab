// What a run leaves in prova.txt and writes to standard output: the lines
// of driver.h, each ended by CR LF. The tests take them from here, so that
// new lines are written in src/driver.h alone, and in README.md, which
// scripts/update-docs.sh checks against the program's own output.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

#include "../src/driver.h"

namespace prova::testing {

// The first `count` lines, each with its CR LF.
inline std::string lines_written(std::size_t count = std::size(k_lines)) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.append(k_lines[i]).append("\r\n");
    }
    return bytes;
}

// The lines as a terminal shows them: its output processing turns each LF
// into CR LF, so that CR LF arrives as CR CR LF.
inline std::string lines_on_terminal() {
    std::string bytes;
    for (const std::string_view line : k_lines) {
        bytes.append(line).append("\r\r\n");
    }
    return bytes;
}

}  // namespace prova::testing
