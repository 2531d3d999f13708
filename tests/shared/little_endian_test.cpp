/*
 * Checks read_little_endian and append_little_endian against known byte strings, including the
 * empty input and a byte count of zero.
 */
#include "shared/little_endian.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LittleEndian, ReadsAndWritesTheLeastSignificantByteFirst)
{
    EXPECT_EQ(read_little_endian(std::string("\x78\x56\x34\x12", 4)), 0x12345678u);
    // 0xFF and 0x80 give 0x80FF, so the bytes are read without sign extension.
    EXPECT_EQ(read_little_endian(std::string("\xFF\x80", 2)), 0x80FFu);
    EXPECT_EQ(read_little_endian(""), 0u);
    EXPECT_EQ(read_little_endian(std::string("\x01\x00\x00\x00\xFF", 5)), 1u) << "only the first four count";

    std::string out = "x";
    append_little_endian(out, 0x12345678, 4);
    append_little_endian(out, 0xABCD, 2);
    // A count of zero appends nothing, whatever the value.
    append_little_endian(out, 0xFFFFFFFF, 0);
    EXPECT_EQ(out, std::string("x\x78\x56\x34\x12\xCD\xAB", 7));
    EXPECT_EQ(read_little_endian(out.substr(1, 4)), 0x12345678u);
}

} // namespace
