/*
 * Builds zip archives in memory for tests. Each entry's local header and data go straight into the
 * archive, while its central directory entry is collected alongside. The directory and end records
 * are appended after the last entry. make_zip and make_zip64 share write_zip and differ only in
 * its zip64 flag, and one_image_package builds its three entries through make_zip.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace {

// Appends the low `bytes` bytes of `value` little-endian, as zip fields are: 0x04034b50 with 4
// gives 50 4b 03 04. Higher bytes are dropped.
void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string deflate_raw(const std::string& content)
{
    z_stream stream{};
    // Negative window bits make zlib write raw deflate data with no zlib header or trailer, the
    // form a zip entry holds under method 8.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for the whole output, so the single deflate call with Z_FINISH can
    // end the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

namespace {

// The archive of `entries`; with `zip64`, in the zip64 form of Info-ZIP's `zip -fz`:
// each local header's sizes marked and given in a zip64 extra field, each central
// directory entry's unpacked size likewise, the central directory's offset marked
// in the end record and given in a zip64 end record before it, with its locator.
std::string write_zip(const std::vector<zip_entry>& entries, bool zip64)
{
    std::string archive;
    std::string directory;
    for (const zip_entry& entry : entries) {
        const std::string data = entry.deflated ? deflate_raw(entry.content) : entry.content;
        // The CRC-32 is of the unpacked content, whether the entry is stored or deflated.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        const std::uint16_t method = entry.deflated ? 8 : 0;
        const auto offset = static_cast<std::uint32_t>(archive.size());

        // The local_* overrides reach only the local header and data descriptor; the central
        // directory keeps the real name, CRC and size.
        const std::string local_name = entry.local_name.value_or(entry.name);
        const std::uint32_t local_crc = entry.local_crc.value_or(crc);
        const auto local_size = entry.local_size.value_or(static_cast<std::uint32_t>(entry.content.size()));
        const auto compressed_size = static_cast<std::uint32_t>(data.size());
        put(archive, 0x04034b50, 4);
        put(archive, 20, 2);     // version needed
        put(archive, entry.data_descriptor ? 0x0008 : 0, 2);
        put(archive, method, 2);
        put(archive, 0, 4);      // time and date
        put(archive, entry.data_descriptor ? 0 : local_crc, 4);
        const std::uint32_t local_compressed_size = entry.data_descriptor ? 0 : compressed_size;
        // With a data descriptor the local compressed size is 0, and the unpacked size is 0 too
        // unless size_in_local_header keeps it.
        const std::uint32_t local_unpacked_size = entry.data_descriptor && !entry.size_in_local_header ? 0 : local_size;
        // In zip64 form both size fields are 0xFFFFFFFF, and the 20-byte extra field after the
        // name holds ID 1, length 16, then the unpacked and compressed sizes as 8 bytes each.
        put(archive, zip64 ? 0xFFFFFFFF : local_compressed_size, 4);
        put(archive, zip64 ? 0xFFFFFFFF : local_unpacked_size, 4);
        put(archive, static_cast<std::uint32_t>(local_name.size()), 2);
        put(archive, zip64 ? 20 : 0, 2); // extra field
        archive += local_name;
        if (zip64) {
            put(archive, 0x0001, 2);
            put(archive, 16, 2);
            put(archive, local_unpacked_size, 8);
            put(archive, local_compressed_size, 8);
        }
        archive += data;
        if (entry.data_descriptor) {
            // Of 64-bit sizes after a local header with a zip64 extra field.
            put(archive, 0x08074b50, 4);
            put(archive, local_crc, 4);
            put(archive, compressed_size, zip64 ? 8 : 4);
            put(archive, local_size, zip64 ? 8 : 4);
        }

        put(directory, 0x02014b50, 4);
        put(directory, 20, 2);   // version made by
        put(directory, 20, 2);   // version needed
        put(directory, entry.data_descriptor ? 0x0008 : 0, 2);
        put(directory, method, 2);
        put(directory, 0, 4);    // time and date
        put(directory, crc, 4);
        // The directory keeps the real compressed size even in zip64 form; only the unpacked size
        // is marked and moved into a 12-byte extra field (ID 1, length 8).
        put(directory, static_cast<std::uint32_t>(data.size()), 4);
        put(directory, zip64 ? 0xFFFFFFFF : entry.content.size(), 4);
        put(directory, static_cast<std::uint32_t>(entry.name.size()), 2);
        put(directory, zip64 ? 12 : 0, 2); // extra field
        put(directory, 0, 4);    // comment, disk
        put(directory, 0, 6);    // internal and external attributes
        put(directory, offset, 4);
        directory += entry.name;
        if (zip64) {
            put(directory, 0x0001, 2);
            put(directory, 8, 2);
            put(directory, entry.content.size(), 8);
        }
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    if (zip64) {
        // The zip64 end record's own offset, which the locator after it gives.
        const auto zip64_end_offset = archive.size();
        put(archive, 0x06064b50, 4);
        // 44 counts what follows this field: 4 bytes of versions, 8 of disk numbers, then 8 each
        // for the two entry counts, the directory size and its offset.
        put(archive, 44, 8);     // the rest of the record's size
        put(archive, 0x032d031e, 4); // versions made by and needed
        put(archive, 0, 8);      // disk numbers
        put(archive, entries.size(), 8);
        put(archive, entries.size(), 8);
        put(archive, directory.size(), 8);
        put(archive, directory_offset, 8);
        put(archive, 0x07064b50, 4);
        put(archive, 0, 4);      // disk number
        put(archive, zip64_end_offset, 8);
        put(archive, 1, 4);      // disks
    }
    put(archive, 0x06054b50, 4);
    put(archive, 0, 4); // disk numbers
    put(archive, static_cast<std::uint32_t>(entries.size()), 2);
    put(archive, static_cast<std::uint32_t>(entries.size()), 2);
    put(archive, static_cast<std::uint32_t>(directory.size()), 4);
    // Only the directory's offset is marked for zip64; the entry counts and directory size stay
    // plain 16- and 32-bit values.
    put(archive, zip64 ? 0xFFFFFFFF : directory_offset, 4);
    put(archive, 0, 2); // comment
    return archive;
}

} // namespace

std::string make_zip(const std::vector<zip_entry>& entries)
{
    return write_zip(entries, false);
}

std::string make_zip64(const std::vector<zip_entry>& entries)
{
    return write_zip(entries, true);
}

std::string one_image_package(const std::string& key, const std::string& stem, const std::string& bin,
                              const std::string& dat, bool deflated)
{
    // With key "application" and stem "app" this reads {"manifest": {"application": {"bin_file":
    // "app.bin", "dat_file": "app.dat"}}}.
    const std::string manifest = R"({"manifest": {")" + key + R"(": {"bin_file": ")" + stem + R"(.bin", "dat_file": ")"
                                 + stem + R"(.dat"}}})";
    return make_zip({{"manifest.json", manifest, deflated}, {stem + ".bin", bin, deflated}, {stem + ".dat", dat, deflated}});
}
