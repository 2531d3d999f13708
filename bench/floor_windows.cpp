// The floor of the Windows start-up figure: a 32-bit console program that writes
// one line and ends, as little as a program under Wine can be.

#include <cstdio>

int main()
{
    std::puts("Start");
    return 0;
}
