#pragma once

#include <cstddef>
#include <string>

// `count` bytes from the system's cryptographic random source, for a new signing
// key: getrandom on Linux (which waits until the kernel's pool is seeded), and
// BCryptGenRandom with the system's preferred generator on Windows. Throws a
// failure when the system gives none.
std::string random_bytes(std::size_t count);
