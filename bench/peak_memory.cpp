// Runs a program and records its peak resident memory:
//
//     peak_memory RECORD PROGRAM [ARGUMENTS...]
//
// writes the program's ru_maxrss in KiB to the file RECORD and ends with the
// program's exit status (125 when it cannot run). A process's ru_maxrss also counts
// the pages it held before its execve, which are its parent's: hence this small,
// statically linked parent, so that those are a few pages and not the benchmark's
// megabytes.

#include <cstdio>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 125;
    pid_t child = 0;
    if (posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0)
        return 125;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return 125;
    FILE* record = std::fopen(argv[1], "w");
    if (!record)
        return 125;
    std::fprintf(record, "%ld\n", usage.ru_maxrss);
    std::fclose(record);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
