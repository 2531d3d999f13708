#include "package/firmware_image.h"

#include "shared/failure.h"

#include <gtest/gtest.h>

namespace {

TEST(FirmwareImage, BinaryIsPaddedToWholeWords)
{
    EXPECT_EQ(firmware_binary("a.bin", "12345"), std::string("12345\xFF\xFF\xFF"));
    EXPECT_EQ(firmware_binary("a.bin", "1234"), "1234");
    EXPECT_THROW(firmware_binary("a.bin", ""), failure);
}

TEST(FirmwareImage, HexLosesItsMbrAndUicrAndFillsItsGaps)
{
    // 0x0FFE..0x1001 across the MBR's end, a gap, 0x1004; a UICR word at 0x10001014.
    const std::string hex = ":040FFE0001020304E5\n"
                            ":01100400AA41\n"
                            ":020000041000EA\n"
                            ":041014000080000058\n"
                            ":00000001FF\n";
    EXPECT_EQ(firmware_binary("a.hex", hex), std::string("\x03\x04\xFF\xFF\xAA\xFF\xFF\xFF", 8));
    // Any name but .bin is read as Intel HEX, as nrfutil reads it; CR LF and blank lines too.
    EXPECT_EQ(firmware_binary("a.ihex", ":01100000AA45\r\n\r\n:00000001FF\r\n"), std::string("\xAA\xFF\xFF\xFF", 4));
}

TEST(FirmwareImage, RefusesWhatIsNoIntelHexOrHoldsNothingToSend)
{
    for (const std::string& hex : {
             std::string("01100000AA45\n"),                 // no colon
             std::string(":01100000AA46\n"),                // checksum
             std::string(":02100000AA45\n"),                // shorter than its length byte
             std::string(":01100000AG45\n"),                // not hex
             std::string(":01100000AA45\n:01100000AA45\n"), // the same address twice
             std::string(":01100006AA3F\n"),                // unknown record type
             std::string(":01000000AA55\n"),                // the MBR alone
             std::string(""),                               // nothing
             std::string(":0100000410EB\n"),                // an address record of 1 byte
         }) {
        SCOPED_TRACE(hex);
        EXPECT_THROW(firmware_binary("a.hex", hex), failure);
    }
}

} // namespace
