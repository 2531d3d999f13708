/*
 * Copies each argv entry unchanged, taking its bytes as already UTF-8.
 */
#include "program_arguments.h"

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}
