// Does nothing: what it costs from exec to exit is the C library's start-up,
// which the cost check takes off the program's own count.
int main() {
    return 0;
}
