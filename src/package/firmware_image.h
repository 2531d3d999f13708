#pragma once

#include <string>
#include <string_view>

// The bytes nrfutil 6.1.7 sends of an image file it is given (its nRFHex): a file
// whose name ends in ".bin" as it is; any other as Intel HEX, without what lies
// at or above 0x10000000 (the UICR, where a bootloader's hex keeps its start
// address) and below the end of the MBR (0x1000, or 0x3000 for a SoftDevice whose
// information structure lies 0x1000 to 0x4000 bytes further on, as S132's older
// releases), from its lowest address to its highest, gaps filled with 0xFF. Both
// are padded with 0xFF to a whole number of 32-bit words. Throws a failure that
// says what is wrong with the file: a record that is not Intel HEX, one that writes
// an address twice, nothing left to send, more than an nRF52840's flash.
std::string firmware_binary(std::string_view file_name, std::string_view contents);
