#include "package/zip_archive.h"

#include "shared/failure.h"

#include <zlib.h>

#include <cstdint>

namespace {

constexpr std::uint32_t end_of_directory_signature = 0x06054b50;
constexpr std::uint32_t directory_entry_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::size_t end_of_directory_size = 22;
constexpr std::size_t directory_entry_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflated = 8;
constexpr std::uint16_t encrypted_flag = 0x0001;
// Sizes and offsets that do not fit 32 bits are marked so and kept in a zip64 record.
constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;

std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at])
                                      | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// `size` bytes at `at`, or a failure when the archive ends before them.
std::string_view take(std::string_view archive, std::size_t at, std::size_t size)
{
    if (at > archive.size() || size > archive.size() - at)
        throw failure("the archive is cut short");
    return archive.substr(at, size);
}

std::size_t find_end_of_directory(std::string_view archive)
{
    if (archive.size() >= end_of_directory_size) {
        const std::size_t last = archive.size() - end_of_directory_size;
        const std::size_t first = last > longest_comment ? last - longest_comment : 0;
        for (std::size_t at = last + 1; at-- > first;) {
            if (read_u32(archive, at) == end_of_directory_signature
                && at + end_of_directory_size + read_u16(archive, at + 20) == archive.size())
                return at;
        }
    }
    if (archive.size() >= 4 && read_u32(archive, 0) == local_header_signature)
        throw failure("the archive is cut short");
    throw failure("it is not a zip archive");
}

std::string inflate_entry(std::string_view compressed, std::size_t size, const std::string& name)
{
    std::string out(size, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw failure("cannot unpack '" + name + "': out of memory");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!whole)
        throw failure("the entry '" + name + "' is damaged (it does not unpack to its size)");
    return out;
}

} // namespace

std::map<std::string, std::string> read_zip_archive(std::string_view archive, std::size_t size_limit)
{
    std::uint64_t unpacked_size = 0;
    const std::size_t end = find_end_of_directory(archive);
    const std::uint16_t entry_count = read_u16(archive, end + 10);
    const std::uint32_t directory_size = read_u32(archive, end + 12);
    const std::uint32_t directory_offset = read_u32(archive, end + 16);
    if (entry_count == 0xFFFF || directory_offset == zip64_marker)
        throw failure("it is a zip64 archive, which this program does not read");
    const std::string_view directory = take(archive, directory_offset, directory_size);

    std::map<std::string, std::string> files;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < entry_count; ++i) {
        const std::string_view header = take(directory, at, directory_entry_size);
        if (read_u32(header, 0) != directory_entry_signature)
            throw failure("its central directory is damaged");
        const std::uint16_t flags = read_u16(header, 8);
        const std::uint16_t method = read_u16(header, 10);
        const std::uint32_t crc = read_u32(header, 16);
        const std::uint32_t compressed_size = read_u32(header, 20);
        const std::uint32_t size = read_u32(header, 24);
        const std::uint16_t name_length = read_u16(header, 28);
        const std::uint16_t extra_length = read_u16(header, 30);
        const std::uint16_t comment_length = read_u16(header, 32);
        const std::uint32_t local_offset = read_u32(header, 42);
        const std::string name(take(directory, at + directory_entry_size, name_length));
        at += directory_entry_size + name_length + extra_length + comment_length;

        if (flags & encrypted_flag)
            throw failure("the entry '" + name + "' is encrypted");
        if (compressed_size == zip64_marker || size == zip64_marker || local_offset == zip64_marker)
            throw failure("the entry '" + name + "' is stored in zip64 form, which this program does not read");
        unpacked_size += size;
        if (unpacked_size > size_limit)
            throw failure("it unpacks to more than " + std::to_string(size_limit) + " bytes");

        const std::string_view local = take(archive, local_offset, local_header_size);
        if (read_u32(local, 0) != local_header_signature)
            throw failure("the entry '" + name + "' is damaged (no local header)");
        const std::size_t data_at = local_offset + local_header_size + read_u16(local, 26) + read_u16(local, 28);
        const std::string_view data = take(archive, data_at, compressed_size);

        std::string content;
        if (method == stored && compressed_size != size)
            throw failure("the entry '" + name + "' is damaged (its sizes differ)");
        if (method == stored)
            content = std::string(data);
        else if (method == deflated)
            content = inflate_entry(data, size, name);
        else
            throw failure("the entry '" + name + "' is compressed in a way this program does not read (method "
                          + std::to_string(method) + ")");
        if (crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != crc)
            throw failure("the entry '" + name + "' is damaged (its CRC-32 does not match)");
        files[name] = std::move(content);
    }
    return files;
}
