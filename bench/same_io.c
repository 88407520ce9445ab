/* The file I/O of a run of prova and nothing else, in C, linked
 * statically: what a whole run of the shipped program is measured against.
 * Writes prova.txt's two lines, reads the file back and prints it. */
#include <fcntl.h>
#include <unistd.h>

int main(void) {
    static const char first[] = "Ciao mondo !!\r\n";
    static const char second[] = "Ciao C++ !!\r\n";
    char buffer[4096];
    ssize_t n;
    int fd = open("prova.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, first, sizeof first - 1) < 0 || write(fd, second, sizeof second - 1) < 0) {
        close(fd);
        return 0;
    }
    close(fd);
    fd = open("prova.txt", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        if (write(1, buffer, (size_t)n) < 0) {
            break;
        }
    }
    close(fd);
    return 0;
}
