// POSIX calls interrupted by a signal before they did anything.
#pragma once

#include <cerrno>

namespace prova {

// Calls `call` again while it fails with EINTR: a handled signal must not
// turn into a failed read, write or wait.
template <typename Call>
auto retry(Call call) noexcept {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

}  // namespace prova
