// Loaded into the program to make poll() answer as macOS's does for a
// terminal: POLLNVAL, as it does not support devices.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    for (nfds_t i = 0; i < count; ++i) {
        if (isatty(fds[i].fd)) {
            for (nfds_t j = 0; j < count; ++j) {
                fds[j].revents = isatty(fds[j].fd) ? POLLNVAL : 0;
            }
            return 1;
        }
    }
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    return real(fds, count, timeout);
}
