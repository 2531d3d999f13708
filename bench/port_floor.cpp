// The floor the DFU engine's memory is measured against: it opens the serial port
// named by its first argument, writes one byte to it and ends, as the least a
// program that talks to the dongle does.

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int port = open(argv[1], O_RDWR | O_NOCTTY);
    if (port < 0)
        return 1;
    const char byte = 0;
    const bool written = write(port, &byte, 1) == 1;
    close(port);
    return written ? 0 : 1;
}
