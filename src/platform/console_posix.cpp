#include "console.h"

#include <iostream>

#include <unistd.h>

console open_console()
{
    return {std::cin, std::cout, isatty(STDOUT_FILENO) == 1};
}
