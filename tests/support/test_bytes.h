#pragma once

#include <cstddef>
#include <string>

// `size` bytes for an image in a test, different for each `seed`; repetitive
// enough that deflating them really compresses them.
inline std::string test_bytes(std::size_t size, int seed)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i + static_cast<std::size_t>(seed)) % 251);
    return bytes;
}
