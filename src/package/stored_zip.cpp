#include "package/stored_zip.h"

#include "shared/little_endian.h"

#include <zlib.h>

#include <algorithm>

namespace {

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t end_record_signature = 0x06054B50;
constexpr int version_20 = 20;
constexpr int made_on_unix = 3;
constexpr int utf8_name_flag = 0x800;
constexpr std::uint32_t dos_date_1980_01_01 = (0 << 9) | (1 << 5) | 1;
constexpr std::uint32_t regular_file_rw_r_r = 0100644u << 16;

std::uint32_t crc_of(const std::string& bytes)
{
    uLong crc = crc32(0, Z_NULL, 0);
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t part = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), static_cast<uInt>(part));
        done += part;
    }
    return static_cast<std::uint32_t>(crc);
}

// What a local header and the central directory's entry share, from the version
// needed on: flags, method, time, date, CRC-32, sizes, the name's length and no extra field.
std::string common_fields(const std::string& name, const std::string& bytes)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    std::string fields;
    append_little_endian(fields, version_20, 2);
    append_little_endian(fields, ascii ? 0 : utf8_name_flag, 2);
    append_little_endian(fields, 0, 2); // stored
    append_little_endian(fields, 0, 2); // 00:00:00
    append_little_endian(fields, dos_date_1980_01_01, 2);
    append_little_endian(fields, crc_of(bytes), 4);
    append_little_endian(fields, static_cast<std::uint32_t>(bytes.size()), 4);
    append_little_endian(fields, static_cast<std::uint32_t>(bytes.size()), 4);
    append_little_endian(fields, static_cast<std::uint32_t>(name.size()), 2);
    append_little_endian(fields, 0, 2);
    return fields;
}

} // namespace

std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string archive;
    std::string directory;
    for (const auto& [name, bytes] : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        const std::string fields = common_fields(name, bytes);
        append_little_endian(archive, local_header_signature, 4);
        archive += fields + name + bytes;

        append_little_endian(directory, central_header_signature, 4);
        append_little_endian(directory, version_20, 1);
        append_little_endian(directory, made_on_unix, 1);
        directory += fields;
        append_little_endian(directory, 0, 2); // comment
        append_little_endian(directory, 0, 2); // disk
        append_little_endian(directory, 0, 2); // internal attributes
        append_little_endian(directory, regular_file_rw_r_r, 4);
        append_little_endian(directory, offset, 4);
        directory += name;
    }
    const std::uint32_t directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    append_little_endian(archive, end_record_signature, 4);
    append_little_endian(archive, 0, 2);
    append_little_endian(archive, 0, 2);
    append_little_endian(archive, static_cast<std::uint32_t>(entries.size()), 2);
    append_little_endian(archive, static_cast<std::uint32_t>(entries.size()), 2);
    append_little_endian(archive, static_cast<std::uint32_t>(directory.size()), 4);
    append_little_endian(archive, directory_offset, 4);
    append_little_endian(archive, 0, 2);
    return archive;
}
