// The floor the flasher is measured against: it writes one line, starts the DFU
// tool stand-in named by its first argument with the same seven-element vector,
// waits for it, and does nothing else.

#include <cstdio>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::puts("Start Firmware-Flasher for XELT-Dongle");
    std::fflush(stdout);
    char* arguments[] = {const_cast<char*>("nrfutil"), const_cast<char*>("dfu"), const_cast<char*>("usb-serial"),
                         const_cast<char*>("-pkg"), const_cast<char*>("package.zip"), const_cast<char*>("-p"),
                         const_cast<char*>("/dev/ttyACM0"), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, argv[1], nullptr, nullptr, arguments, environ) != 0)
        return 1;
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
