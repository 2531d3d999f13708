/*
 * Turns an image file of a package into the bytes that go to the dongle. A .bin is taken as it is;
 * anything else is parsed as Intel HEX into a map from address to byte, trimmed of the MBR and the
 * UICR, and laid out as one block from its lowest address to its highest. record_bytes checks a
 * single line, read_intel_hex gathers the records into the map, and mbr_end_of searches that map
 * for the information structure's magic number to choose where the block may begin. Both paths end
 * in padded_to_words.
 */
#include "package/firmware_image.h"

#include "package/package_check.h"
#include "shared/failure.h"
#include "shared/little_endian.h"
#include "shared/text.h"

#include <map>

namespace {

using memory = std::map<std::uint32_t, char>;

constexpr std::uint32_t uicr_start = 0x10000000;
constexpr std::uint32_t mbr_end = 0x1000;
// Where an older S132's information structure moves the MBR's end.
constexpr std::uint32_t s132_mbr_end = 0x3000;
// Where the magic number lies when the MBR ends at 0x1000; mbr_end_of also tries 0x4004, 0x5004,
// 0x6004 and 0x7004, one info_step apart.
constexpr std::uint32_t info_magic_address = 0x3004;
constexpr std::uint32_t info_step = 0x1000;

// One record's bytes, checked: its length byte and its checksum.
std::string record_bytes(std::string_view line, std::size_t number)
{
    const std::string where = "line " + std::to_string(number);
    if (line.empty() || line[0] != ':')
        throw failure(where + " is no Intel HEX record (it does not begin with ':')");
    std::string bytes;
    // The line's length counts its ':', so an even length leaves an odd number of digits that
    // cannot be paired.
    if (line.size() % 2 == 0)
        throw failure(where + " has an odd number of hex digits");
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = hex_digit_value(line[i]);
        const int low = hex_digit_value(line[i + 1]);
        if (high < 0 || low < 0)
            throw failure(where + " holds a character that is no hex digit");
        bytes += static_cast<char>(high * 16 + low);
    }
    // Five bytes besides the data: the length, two of address, the type and the checksum;
    // ':00000001FF' gives exactly 5 with a length byte of 0.
    if (bytes.size() < 5 || bytes.size() != 5u + static_cast<unsigned char>(bytes[0]))
        throw failure(where + " is not as long as its length byte says");
    // All bytes, the checksum included, must add up to a multiple of 256: for ':00000001FF', 0x01
    // + 0xFF = 0x100.
    unsigned sum = 0;
    for (const char byte : bytes)
        sum += static_cast<unsigned char>(byte);
    if ((sum & 0xFF) != 0)
        throw failure(where + " has a wrong checksum");
    return bytes;
}

// The bytes of an Intel HEX file by their address, as Python's intelhex reads
// them: records up to the end-of-file record, addresses extended by segment (type
// 2) or linear (type 4) records.
memory read_intel_hex(std::string_view text)
{
    memory bytes;
    std::uint32_t offset = 0;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without '\n' runs to the text's end; start then moves past the end, which
        // ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Strips the '\r' of a CRLF file; a blank line is skipped but still counted, so the
        // numbers in failures stay those of the file.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::string record = record_bytes(line, number);
        const std::size_t length = static_cast<unsigned char>(record[0]);
        const std::uint32_t address = static_cast<std::uint32_t>(static_cast<unsigned char>(record[1]) << 8
                                                                 | static_cast<unsigned char>(record[2]));
        // The data follows the four header bytes; the checksum after it is left out.
        const std::string_view data = std::string_view(record).substr(4, length);
        const std::string where = "line " + std::to_string(number);
        switch (record[3]) {
        case 0:
            for (std::size_t i = 0; i < length; ++i) {
                // emplace does not replace a key already present, so overlapping data is rejected
                // instead of overwritten.
                if (!bytes.emplace(offset + address + static_cast<std::uint32_t>(i), data[i]).second)
                    throw failure(where + " writes an address that an earlier record wrote");
            }
            break;
        case 1:
            if (length != 0)
                throw failure(where + " is an end-of-file record with data");
            // Lines after the end-of-file record are never read, even malformed ones.
            return bytes;
        case 2:
        case 4:
            if (length != 2 || address != 0)
                throw failure(where + " is an address record of another shape than 2 bytes at 0");
            // A segment record's value is shifted by 4, a linear one's by 16: a type 4 record
            // holding 0x0001 makes later data addresses start at 0x10000.
            offset = static_cast<std::uint32_t>(static_cast<unsigned char>(data[0]) << 8
                                                | static_cast<unsigned char>(data[1]))
                     << (record[3] == 2 ? 4 : 16);
            break;
        // Start address records are checked for their length only and otherwise ignored.
        case 3:
        case 5:
            if (length != 4)
                throw failure(where + " is a start address record of another length than 4 bytes");
            break;
        default:
            throw failure(where + " is a record of unknown type " + std::to_string(record[3]));
        }
    }
    // A file without an end-of-file record is still taken whole.
    return bytes;
}

// Whether the 4 bytes at `address` are all there and the information structure's magic number.
bool has_magic_number(const memory& bytes, std::uint32_t address)
{
    std::string word;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto byte = bytes.find(address + i);
        if (byte == bytes.end())
            return false;
        word += byte->second;
    }
    return read_little_endian(word) == softdevice_info_magic;
}

// The end of the MBR as nrfutil places it: 0x3000 when the information structure
// is 0x1000 to 0x4000 bytes past where S1x0's is.
std::uint32_t mbr_end_of(const memory& bytes)
{
    // Only when the magic number is missing at 0x3004 are the four later places tried.
    if (has_magic_number(bytes, info_magic_address))
        return mbr_end;
    for (std::uint32_t step = 1; step <= 4; ++step) {
        if (has_magic_number(bytes, info_magic_address + step * info_step))
            return s132_mbr_end;
    }
    return mbr_end;
}

std::string padded_to_words(std::string bytes)
{
    // Adds 0 to 3 bytes of 0xFF: 5 bytes become 8, 8 stay 8.
    bytes.append((4 - bytes.size() % 4) % 4, '\xFF');
    return bytes;
}

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

std::string firmware_binary(std::string_view file_name, std::string_view contents)
{
    if (ends_with(file_name, ".bin")) {
        if (contents.empty())
            throw failure("is empty");
        if (contents.size() > nrf52840_flash_size)
            throw failure("is larger than the flash of an nRF52840 (" + std::to_string(nrf52840_flash_size)
                          + " bytes)");
        return padded_to_words(std::string(contents));
    }
    memory bytes = read_intel_hex(contents);
    // The map is ordered by address, so lower_bound cuts off the UICR and all above it, then
    // everything below 0x1000.
    bytes.erase(bytes.lower_bound(uicr_start), bytes.end());
    bytes.erase(bytes.begin(), bytes.lower_bound(mbr_end));
    if (bytes.empty())
        throw failure("holds nothing to send: no data outside the MBR (below 0x1000) and the UICR (0x10000000 on)");
    // The block starts at the later of the MBR's end and the first byte kept; with the 0x3000 end,
    // bytes from 0x1000 up to 0x3000 are left out because the copy below starts at
    // lower_bound(first). Data from 0x1000 to 0x5FFF with the magic number at 0x5004 gives first
    // 0x3000.
    const std::uint32_t first = std::max(mbr_end_of(bytes), bytes.begin()->first);
    const std::uint32_t last = bytes.rbegin()->first;
    // last - first + 1 is the block's size, so it may be at most nrf52840_flash_size.
    if (last < first || last - first >= nrf52840_flash_size)
        throw failure("spans more than the flash of an nRF52840 (" + std::to_string(nrf52840_flash_size)
                      + " bytes) from its first address to its last");
    // Addresses that no record wrote stay 0xFF.
    std::string binary(last - first + 1, '\xFF');
    for (auto byte = bytes.lower_bound(first); byte != bytes.end(); ++byte)
        binary[byte->first - first] = byte->second;
    return padded_to_words(std::move(binary));
}
