#include "package/zip_archive.h"

#include "package/package_texts.h"
#include "shared/failure.h"
#include "shared/little_endian.h"
#include "shared/text.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t directory_entry_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t data_descriptor_signature = 0x08074b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
// The end record's signature as it stands in the archive, 0x06054b50 little-endian.
constexpr std::string_view end_of_directory_start("PK\x05\x06", 4);
constexpr std::size_t end_of_directory_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t directory_entry_size = 46;
constexpr std::size_t local_header_size = 30;
// How far from its end Python's zipfile looks for the end record: its 22 bytes and
// the longest comment, and one byte more.
constexpr std::size_t end_search_span = 0x10000 + end_of_directory_size;
constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflated = 8;
constexpr std::uint16_t encrypted_flag = 0x0001;
constexpr std::uint16_t data_descriptor_flag = 0x0008;
// Sizes and offsets that do not fit 32 bits (or that a tool such as `zip -fz` puts
// in zip64 form anyway) are marked so and kept in a zip64 record or extra field.
constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;
constexpr std::uint16_t zip64_count_marker = 0xFFFF;
constexpr std::uint16_t zip64_extra_id = 0x0001;

std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    return read_little_endian(bytes.substr(at, 4));
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(read_little_endian(bytes.substr(at, 2)));
}

std::uint64_t read_u64(std::string_view bytes, std::size_t at)
{
    return read_u32(bytes, at) | std::uint64_t{read_u32(bytes, at + 4)} << 32;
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
std::string_view take(std::string_view archive, std::uint64_t at, std::uint64_t size)
{
    if (at > archive.size() || size > archive.size() - at)
        throw damage("the archive is cut short");
    return archive.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
}

// What an end record says of the central directory, with the zip64 end record's
// values where there is one.
struct end_record {
    std::uint64_t directory_end = 0; // where the central directory ends
    std::uint64_t entry_count = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0; // counted from the first entry
};

// The end record at `at`. Info-ZIP's `zip -fz` (and any zip tool, for an archive
// beyond 4 GiB) puts a zip64 end record and its locator before it, which give the
// counts, the sizes and the offset in 64 bits; the central directory then ends where
// the zip64 end record begins, right before the locator, where Python's zipfile looks
// for it. Where a value is given twice, both must agree.
end_record read_end_record(std::string_view archive, std::size_t at)
{
    const std::string_view record = take(archive, at, end_of_directory_size);
    const end_record plain{at, read_u16(record, 10), read_u32(record, 12), read_u32(record, 16)};
    const bool zip64 = at >= zip64_locator_size && read_u32(archive, at - zip64_locator_size) == zip64_locator_signature;
    if (!zip64) {
        if (plain.entry_count == zip64_count_marker || plain.directory_size == zip64_marker
            || plain.directory_offset == zip64_marker)
            throw damage("it is a zip64 archive without its zip64 end record");
        return plain;
    }
    const std::size_t locator_at = at - zip64_locator_size;
    if (locator_at < zip64_end_size)
        throw damage("the archive is cut short");
    const std::size_t wide_at = locator_at - zip64_end_size;
    const std::string_view wide_record = archive.substr(wide_at, zip64_end_size);
    if (read_u32(wide_record, 0) != zip64_end_signature || read_u64(wide_record, 4) != zip64_end_size - 12)
        throw damage("its zip64 end record is damaged");
    const end_record wide{wide_at, read_u64(wide_record, 32), read_u64(wide_record, 40), read_u64(wide_record, 48)};
    if (read_u64(archive, locator_at + 8) != wide.directory_offset + wide.directory_size)
        throw damage("its zip64 end record is damaged");
    const auto agrees = [](std::uint64_t narrow, std::uint64_t marker, std::uint64_t value) {
        return narrow == marker || narrow == value;
    };
    if (!agrees(plain.entry_count, zip64_count_marker, wide.entry_count)
        || !agrees(plain.directory_size, zip64_marker, wide.directory_size)
        || !agrees(plain.directory_offset, zip64_marker, wide.directory_offset))
        throw ambiguity("an end record and a zip64 end record that disagree");
    return wide;
}

// Whether the end record at `at` describes a central directory that the archive
// holds: one that ends where the record (or its zip64 end record) begins, and
// starts as a central directory does, or is empty.
bool could_be_end_record(std::string_view archive, std::size_t at)
{
    try {
        const end_record end = read_end_record(archive, at);
        if (end.directory_size > end.directory_end)
            return false;
        if (end.directory_size == 0)
            return end.entry_count == 0;
        return read_u32(take(archive, end.directory_end - end.directory_size, 4), 0) == directory_entry_signature;
    } catch (const failure&) {
        return false;
    }
}

// The archive's end record, where Python's zipfile (with which nrfutil unpacks) and
// Info-ZIP's unzip take it: the last signature within the last 64 KiB, whatever
// follows it. Another record there that could as well be the archive's (a whole
// second archive in the first one's comment, say) is taken by other tools, which
// want a comment that reaches the end of the file, or a central directory that
// checks out: such an archive is refused.
end_record find_end_record(std::string_view archive)
{
    const std::size_t first = archive.size() > end_search_span ? archive.size() - end_search_span : 0;
    const std::string_view tail = archive.substr(first);
    const std::size_t last = tail.rfind(end_of_directory_start);
    if (last == std::string_view::npos) {
        if (archive.size() >= 4 && read_u32(archive, 0) == local_header_signature)
            throw damage("the archive is cut short");
        throw damage("it is not a zip archive");
    }
    const end_record end = read_end_record(archive, first + last);
    std::size_t other = last;
    while (other > 0 && (other = tail.rfind(end_of_directory_start, other - 1)) != std::string_view::npos) {
        if (could_be_end_record(archive, first + other))
            throw ambiguity("more than one end record that could be the archive's");
    }
    return end;
}

// The segments of the path `name` between any of `separators`, without those that
// unpacking drops: empty ones and ".".
std::vector<std::string_view> path_segments(std::string_view name, std::string_view separators)
{
    std::vector<std::string_view> segments;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of(separators, start), name.size());
        const std::string_view segment = name.substr(start, end - start);
        if (!segment.empty() && segment != ".")
            segments.push_back(segment);
        start = end + 1;
    }
    return segments;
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
    const std::vector<std::string_view> segments = path_segments(name, "/\\");
    if (std::find(segments.begin(), segments.end(), "..") != segments.end())
        throw ambiguity("an entry named " + quoted_name(name) + ", which leads out of the folder it is unpacked to");
}

// The file that a tool unpacking the archive writes for the entry `name`, in one
// spelling for every system: Python's zipfile, with which nrfutil unpacks, drops
// empty and "." segments; on Windows it takes "\\" for "/" and ':<>|"?*' for "_",
// and Windows drops the dots and blanks that end a segment and does not tell
// letter case apart.
std::string same_file_key(std::string_view name)
{
    std::string key;
    for (const std::string_view part : path_segments(name, "/\\")) {
        std::string segment(part);
        const auto not_on_windows = [](char c) {
            return std::string_view(":<>|\"?*").find(c) != std::string_view::npos;
        };
        std::replace_if(segment.begin(), segment.end(), not_on_windows, '_');
        segment.erase(segment.find_last_not_of(". ") + 1);
        if (!segment.empty())
            key += (key.empty() ? "" : "/") + lowercase(segment);
    }
    return key;
}

// A second entry that unpacks to the same file: of the same name, or of a name
// that differs in letter case only (the same file on Windows), or in the segments
// and ends that unpacking drops. `seen` holds the names so far by same_file_key.
void check_unique_name(const std::map<std::string, std::string>& seen, const std::string& name)
{
    const auto same = seen.find(same_file_key(name));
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
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
};

// The zip64 extra field among an entry's extra fields, or nothing.
std::optional<std::string_view> find_zip64_extra(std::string_view extra, const std::string& name)
{
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t size = read_u16(extra, at + 2);
        if (size > extra.size() - at - 4)
            throw damage("the entry " + quoted_name(name) + " is damaged (its extra field is cut short)");
        if (read_u16(extra, at) == zip64_extra_id)
            return extra.substr(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}

// Puts the 64-bit values of the zip64 extra field into those of `fields` that hold
// the zip64 marker, in their order (as the format gives them: unpacked size,
// compressed size, local header's offset).
void read_zip64_values(std::string_view extra, std::initializer_list<std::uint64_t*> fields, const std::string& name)
{
    std::size_t marked = 0;
    for (const std::uint64_t* field : fields)
        marked += *field == zip64_marker;
    if (marked == 0)
        return;
    const std::optional<std::string_view> zip64 = find_zip64_extra(extra, name);
    if (!zip64 || zip64->size() < 8 * marked)
        throw damage("the entry " + quoted_name(name) + " is damaged (its zip64 sizes are missing)");
    std::size_t at = 0;
    for (std::uint64_t* field : fields) {
        if (*field == zip64_marker) {
            *field = read_u64(*zip64, at);
            at += 8;
        }
    }
}

// CRC-32 and sizes from the data descriptor at `at`, after an entry's data; its
// signature is optional, and its sizes are of 64 bits where the entry's local
// header has a zip64 extra field.
entry_record read_data_descriptor(std::string_view archive, std::uint64_t at, std::uint16_t method, bool zip64)
{
    if (read_u32(take(archive, at, 4), 0) == data_descriptor_signature)
        at += 4;
    const std::string_view descriptor = take(archive, at, zip64 ? 20 : 12);
    if (zip64)
        return {method, read_u32(descriptor, 0), read_u64(descriptor, 4), read_u64(descriptor, 12)};
    return {method, read_u32(descriptor, 0), read_u32(descriptor, 4), read_u32(descriptor, 8)};
}

// Where the entry's data begins, once its local header has been found to say what
// the central directory says of it. With a data descriptor (flag bit 3) the
// descriptor after the data gives CRC-32 and sizes, whatever the local header holds
// there: zip writing through a pipe leaves 0 for some and the real value for others.
// Sizes marked as zip64 are in the local header's zip64 extra field (`zip -fz`).
std::uint64_t check_local_header(std::string_view archive, std::uint64_t offset, const std::string& name,
                                 const entry_record& central)
{
    const std::string_view local = take(archive, offset, local_header_size);
    if (read_u32(local, 0) != local_header_signature)
        throw damage("the entry " + quoted_name(name) + " is damaged (no local header)");
    const std::uint16_t flags = read_u16(local, 6);
    entry_record said{read_u16(local, 8), read_u32(local, 14), read_u32(local, 18), read_u32(local, 22)};
    const std::uint64_t name_at = offset + local_header_size;
    const std::string_view extra = take(archive, name_at + read_u16(local, 26), read_u16(local, 28));
    const std::uint64_t data_at = name_at + read_u16(local, 26) + read_u16(local, 28);
    const auto disagreement = [&name](const char* on) {
        return ambiguity("an entry " + quoted_name(name) + " whose local header gives another " + on
                         + " than the central directory");
    };
    if (take(archive, name_at, read_u16(local, 26)) != name)
        throw disagreement("name");
    if (said.method != central.method)
        throw disagreement("compression method");
    read_zip64_values(extra, {&said.size, &said.compressed_size}, name);
    const entry_record given =
        (flags & data_descriptor_flag)
            ? read_data_descriptor(archive, data_at + central.compressed_size, said.method,
                                   find_zip64_extra(extra, name).has_value())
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

std::string unpacked_path(std::string_view name)
{
    // Nothing unpacks to a path that is not relative; such a name stays as it is.
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    std::string path;
    for (const std::string_view segment : path_segments(name, "/"))
        path += (path.empty() ? "" : "/") + std::string(segment);
    return path;
}

std::map<std::string, std::string> read_zip_archive(std::string_view archive, std::size_t size_limit)
{
    std::uint64_t unpacked_size = 0;
    const end_record end = find_end_record(archive);
    // Data before the first entry (a self-extracting program's stub, say) moves the
    // entries and the central directory, which ends where the end record begins, by
    // its size; the offsets are counted from the first entry, as unzip and Python's
    // zipfile count them.
    if (end.directory_size > end.directory_end || end.directory_offset > end.directory_end - end.directory_size)
        throw damage("the archive is cut short");
    const std::uint64_t prefix_size = end.directory_end - end.directory_size - end.directory_offset;
    const std::string_view directory = take(archive, end.directory_end - end.directory_size, end.directory_size);

    std::map<std::string, std::string> files;
    std::map<std::string, std::string> unpacked_names;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < end.entry_count; ++i) {
        const std::string_view header = take(directory, at, directory_entry_size);
        if (read_u32(header, 0) != directory_entry_signature)
            throw damage("its central directory is damaged");
        const std::uint16_t flags = read_u16(header, 8);
        entry_record central{read_u16(header, 10), read_u32(header, 16), read_u32(header, 20), read_u32(header, 24)};
        const std::uint16_t name_length = read_u16(header, 28);
        const std::uint16_t extra_length = read_u16(header, 30);
        const std::uint16_t comment_length = read_u16(header, 32);
        std::uint64_t local_offset = read_u32(header, 42);
        const std::string name(take(directory, at + directory_entry_size, name_length));
        const std::string_view extra = take(directory, at + directory_entry_size + name_length, extra_length);
        at += directory_entry_size + name_length + extra_length + comment_length;

        check_entry_name(name);
        check_unique_name(unpacked_names, name);
        unpacked_names.emplace(same_file_key(name), name);
        if (flags & encrypted_flag)
            throw damage("the entry " + quoted_name(name) + " is encrypted");
        read_zip64_values(extra, {&central.size, &central.compressed_size, &local_offset}, name);
        if (central.size > size_limit - unpacked_size)
            throw damage("it unpacks to more than " + std::to_string(size_limit) + " bytes");
        unpacked_size += central.size;

        if (local_offset > archive.size() - prefix_size)
            throw damage("the archive is cut short");
        const std::uint64_t data_at = check_local_header(archive, prefix_size + local_offset, name, central);
        const std::string_view data = take(archive, data_at, central.compressed_size);
        std::string content;
        if (central.method == stored && central.compressed_size != central.size)
            throw damage("the entry " + quoted_name(name) + " is damaged (its sizes differ)");
        if (central.method == stored)
            content = std::string(data);
        else if (central.method == deflated)
            content = inflate_entry(data, static_cast<std::size_t>(central.size), name);
        else
            throw damage("the entry " + quoted_name(name) + " is compressed in a way this program does not read (method "
                         + std::to_string(central.method) + ")");
        if (crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != central.crc)
            throw damage("the entry " + quoted_name(name) + " is damaged (its CRC-32 does not match)");
        files.emplace(unpacked_path(name), std::move(content));
    }
    // Python's zipfile reads entries as long as the directory's size lasts, unzip as
    // many as the end record counts.
    if (at != directory.size())
        throw ambiguity("a central directory of other than the " + std::to_string(end.entry_count)
                        + " entries its end record counts");
    return files;
}
