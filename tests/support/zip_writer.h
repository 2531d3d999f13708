#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file for a zip archive made in a test.
struct zip_entry {
    std::string name;
    std::string content;
    bool deflated = false; // else stored, as nrfutil writes its packages
    // What the entry's local header (or its data descriptor) says where it differs
    // from the central directory: an archive that tools read differently.
    std::optional<std::string> local_name = std::nullopt;
    std::optional<std::uint32_t> local_crc = std::nullopt;
    std::optional<std::uint32_t> local_size = std::nullopt; // the unpacked size
    // Flag bit 3, as zip tools that stream set it: the local header's CRC-32 and
    // sizes are 0 and a data descriptor with its signature follows the data.
    bool data_descriptor = false;
    // With data_descriptor: the local header keeps the unpacked size, as Info-ZIP's
    // zip writes it through a pipe.
    bool size_in_local_header = false;
};

// `content` deflated as a zip entry holds it (raw deflate, best compression).
std::string deflate_raw(const std::string& content);

// The bytes of a zip archive holding `entries`, in this order.
std::string make_zip(const std::vector<zip_entry>& entries);

// The same archive in zip64 form, as Info-ZIP's `zip -fz` writes it: sizes and the
// central directory's offset marked as zip64 and given in zip64 extra fields and a
// zip64 end record.
std::string make_zip64(const std::vector<zip_entry>& entries);

// A package of one image as nrfutil makes it: a manifest naming the image under
// `key` ("application", "softdevice", ...) with the files `stem`.bin, holding
// `bin`, and `stem`.dat, holding its init packet `dat`; every entry stored, or
// every entry deflated.
std::string one_image_package(const std::string& key, const std::string& stem, const std::string& bin,
                              const std::string& dat, bool deflated = false);
