#include "package/zip_archive.h"

#include "package/package_texts.h"
#include "shared/failure.h"
#include "shared/little_endian.h"
#include "shared/text.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

constexpr std::uint32_t end_of_directory_signature = 0x06054b50;
constexpr std::uint32_t directory_entry_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t data_descriptor_signature = 0x08074b50;
constexpr std::size_t end_of_directory_size = 22;
constexpr std::size_t directory_entry_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflated = 8;
constexpr std::uint16_t encrypted_flag = 0x0001;
constexpr std::uint16_t data_descriptor_flag = 0x0008;
// Sizes and offsets that do not fit 32 bits are marked so and kept in a zip64 record.
constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;

std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    return read_little_endian(bytes.substr(at, 4));
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(read_little_endian(bytes.substr(at, 2)));
}

failure damage(const std::string& what)
{
    return failure("is damaged: " + what);
}

// An archive that tools would read differently: one takes the first of two
// entries, another the last; one unpacks a name where another refuses it.
failure ambiguity(const std::string& what)
{
    return failure("has " + what + ": tools read such an archive differently" + package_remedy);
}

// `size` bytes at `at`, or a failure when the archive ends before them.
std::string_view take(std::string_view archive, std::size_t at, std::size_t size)
{
    if (at > archive.size() || size > archive.size() - at)
        throw damage("the archive is cut short");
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
        throw damage("the archive is cut short");
    throw damage("it is not a zip archive");
}

// A name that a tool unpacking the archive to disk would take for another file,
// or put outside the folder it unpacks to.
void check_entry_name(const std::string& name)
{
    if (name.find('\0') != std::string::npos)
        throw ambiguity("an entry named " + quoted_name(name) + " with a NUL character in its name");
    const bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    if (name.empty() || name.front() == '/' || name.front() == '\\' || drive)
        throw ambiguity("an entry named " + quoted_name(name) + ", which is no relative path");
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            throw ambiguity("an entry named " + quoted_name(name) + ", which leads out of the folder it is unpacked to");
        start = end + 1;
    }
}

// The file that a tool unpacking the archive writes for the entry `name`, in one
// spelling: Python's zipfile, with which nrfutil unpacks, drops empty and "."
// segments; on Windows it takes "\\" for "/" and ':<>|"?*' for "_", and Windows drops
// the dots and blanks that end a segment and does not tell letter case apart.
std::string unpacked_name(std::string_view name)
{
    std::string unpacked;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        std::string segment(name.substr(start, end - start));
        const auto not_on_windows = [](char c) {
            return std::string_view(":<>|\"?*").find(c) != std::string_view::npos;
        };
        std::replace_if(segment.begin(), segment.end(), not_on_windows, '_');
        segment.erase(segment.find_last_not_of(". ") + 1);
        if (!segment.empty())
            unpacked += (unpacked.empty() ? "" : "/") + lowercase(segment);
        start = end + 1;
    }
    return unpacked;
}

// A second entry that unpacks to the same file: of the same name, or of a name
// that differs in letter case only (the same file on Windows), or in the segments
// and ends that unpacking drops. `seen` holds the names so far by unpacked_name.
void check_unique_name(const std::map<std::string, std::string>& seen, const std::string& name)
{
    const auto same = seen.find(unpacked_name(name));
    if (same == seen.end())
        return;
    if (same->second == name)
        throw ambiguity("two entries named " + quoted_name(name));
    if (lowercase(same->second) == lowercase(name))
        throw ambiguity("entries named " + quoted_name(same->second) + " and " + quoted_name(name)
                        + ", one file where letter case does not count");
    throw ambiguity("entries named " + quoted_name(same->second) + " and " + quoted_name(name)
                    + ", which unpack to one file");
}

struct entry_record {
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
};

// CRC-32 and sizes from the data descriptor at `at`, after an entry's data; its
// signature is optional.
entry_record read_data_descriptor(std::string_view archive, std::size_t at, std::uint16_t method)
{
    if (read_u32(take(archive, at, 4), 0) == data_descriptor_signature)
        at += 4;
    const std::string_view descriptor = take(archive, at, 12);
    return {method, read_u32(descriptor, 0), read_u32(descriptor, 4), read_u32(descriptor, 8)};
}

// Where the entry's data begins, once its local header has been found to say what
// the central directory says of it. With a data descriptor (flag bit 3) the
// descriptor after the data gives CRC-32 and sizes, whatever the local header holds
// there: zip writing through a pipe leaves 0 for some and the real value for others.
std::size_t check_local_header(std::string_view archive, std::uint32_t offset, const std::string& name,
                               const entry_record& central)
{
    const std::string_view local = take(archive, offset, local_header_size);
    if (read_u32(local, 0) != local_header_signature)
        throw damage("the entry " + quoted_name(name) + " is damaged (no local header)");
    const std::uint16_t flags = read_u16(local, 6);
    const entry_record said{read_u16(local, 8), read_u32(local, 14), read_u32(local, 18), read_u32(local, 22)};
    const std::size_t name_at = offset + local_header_size;
    const std::size_t data_at = name_at + read_u16(local, 26) + read_u16(local, 28);
    const auto disagreement = [&name](const char* on) {
        return ambiguity("an entry " + quoted_name(name) + " whose local header gives another " + on
                         + " than the central directory");
    };
    if (take(archive, name_at, read_u16(local, 26)) != name)
        throw disagreement("name");
    if (said.method != central.method)
        throw disagreement("compression method");
    const entry_record given = (flags & data_descriptor_flag)
                                   ? read_data_descriptor(archive, data_at + central.compressed_size, said.method)
                                   : said;
    if (given.crc != central.crc)
        throw disagreement("CRC-32");
    if (given.compressed_size != central.compressed_size || given.size != central.size)
        throw disagreement("size");
    return data_at;
}

std::string inflate_entry(std::string_view compressed, std::size_t size, const std::string& name)
{
    std::string out(size, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw failure("cannot be unpacked: out of memory");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!whole)
        throw damage("the entry " + quoted_name(name) + " is damaged (it does not unpack to its size)");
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
        throw damage("it is a zip64 archive, which this program does not read");
    // Data before the first entry (a self-extracting program's stub, say) moves the
    // entries and the central directory, which ends where the end record begins, by
    // its size; the offsets are counted from the first entry, as unzip and Python's
    // zipfile count them.
    if (directory_size > end || directory_offset > end - directory_size)
        throw damage("the archive is cut short");
    const std::size_t prefix_size = end - directory_size - directory_offset;
    const std::string_view directory = take(archive, end - directory_size, directory_size);

    std::map<std::string, std::string> files;
    std::map<std::string, std::string> unpacked_names;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < entry_count; ++i) {
        const std::string_view header = take(directory, at, directory_entry_size);
        if (read_u32(header, 0) != directory_entry_signature)
            throw damage("its central directory is damaged");
        const std::uint16_t flags = read_u16(header, 8);
        const entry_record central{read_u16(header, 10), read_u32(header, 16), read_u32(header, 20),
                                   read_u32(header, 24)};
        const std::uint16_t name_length = read_u16(header, 28);
        const std::uint16_t extra_length = read_u16(header, 30);
        const std::uint16_t comment_length = read_u16(header, 32);
        const std::uint32_t local_offset = read_u32(header, 42);
        const std::string name(take(directory, at + directory_entry_size, name_length));
        at += directory_entry_size + name_length + extra_length + comment_length;

        check_entry_name(name);
        check_unique_name(unpacked_names, name);
        unpacked_names.emplace(unpacked_name(name), name);
        if (flags & encrypted_flag)
            throw damage("the entry " + quoted_name(name) + " is encrypted");
        if (central.compressed_size == zip64_marker || central.size == zip64_marker || local_offset == zip64_marker)
            throw damage("the entry " + quoted_name(name) + " is stored in zip64 form, which this program does not read");
        unpacked_size += central.size;
        if (unpacked_size > size_limit)
            throw damage("it unpacks to more than " + std::to_string(size_limit) + " bytes");

        const std::size_t data_at = check_local_header(archive, prefix_size + local_offset, name, central);
        const std::string_view data = take(archive, data_at, central.compressed_size);
        std::string content;
        if (central.method == stored && central.compressed_size != central.size)
            throw damage("the entry " + quoted_name(name) + " is damaged (its sizes differ)");
        if (central.method == stored)
            content = std::string(data);
        else if (central.method == deflated)
            content = inflate_entry(data, central.size, name);
        else
            throw damage("the entry " + quoted_name(name) + " is compressed in a way this program does not read (method "
                         + std::to_string(central.method) + ")");
        if (crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != central.crc)
            throw damage("the entry " + quoted_name(name) + " is damaged (its CRC-32 does not match)");
        files.emplace(name, std::move(content));
    }
    return files;
}
