/*
 * Runs the program between platform setup and teardown, and exits with its status.
 */
#include "driver.h"
#include "platform.h"

int main() {
    prova::Platform& platform = prova::system_platform();
    platform.begin_program();
    const int status = prova::run_program(platform);
    platform.end_program();
    return status;
}
