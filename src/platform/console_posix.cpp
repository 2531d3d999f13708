#include "console.h"

#include <iostream>

console open_console()
{
    return {std::cin, std::cout};
}
