// Fuzz target of the package reader: the zip archive's directory and headers, the
// manifest, and the init packets, with every check on them. No input may crash,
// hang or trip a sanitizer; a failure thrown for an unfit package is the reader
// doing its job. What the reader accepts must hold together, and show.
//
// Entries' CRC-32s would stop almost every change to a manifest or an init packet
// inside a zip, so the input is taken in one of three ways:
// - "PK...": a whole package (seeds: packages made by nrfutil);
// - "{...": the manifest of a package holding images of every kind, with init
//   packets that describe them (seed: a manifest made by nrfutil);
// - anything else: the init packet of an image of the kind it says, in a package
//   made around it (seeds: init packets made by nrfutil).

#include "package/dfu_package.h"
#include "package/package_display.h"
#include "platform/sha256.h"
#include "support/init_packet.h"
#include "support/test_bytes.h"
#include "support/zip_writer.h"
#include "shared/failure.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// An image and the init packet that describes it, as nrfutil makes them; a
// SoftDevice+bootloader's first `sd_size` bytes are its SoftDevice.
std::vector<zip_entry> image_files(const std::string& name, const std::string& firmware, std::uint32_t type,
                                   std::uint32_t sd_size = 0)
{
    const init_packet packet = nrfutil_init_packet(type, firmware.size(), sha256_digest(firmware), sd_size);
    return {{name + ".bin", firmware}, {name + ".dat", encode_init_packet(packet)}};
}

// The files that a fuzzed manifest may name: images of every kind.
const std::vector<zip_entry>& images_of_every_kind()
{
    static const std::vector<zip_entry> files = [] {
        std::vector<zip_entry> all;
        for (const auto& part :
             {image_files("app", test_bytes(64, 1), application_fw_type),
              image_files("sd", test_bytes(128, 2), softdevice_fw_type),
              image_files("bl", test_bytes(48, 3), bootloader_fw_type),
              image_files("sd_bl", test_bytes(176, 4), softdevice_bootloader_fw_type, 128)})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return files;
}

// A package around `init_packet`, under the manifest key of the kind it says, with
// an image of the size it says (within reason).
std::string package_around(const std::string& init_packet)
{
    init_packet_fields init;
    try {
        init = decode_init_packet(init_packet);
    } catch (const failure&) {
    }
    static const char* const keys[] = {"application", "softdevice", "bootloader", "softdevice_bootloader"};
    const auto type = static_cast<std::size_t>(init.type);
    const char* key = type < std::size(keys) ? keys[type] : "application";
    const std::uint64_t said =
        std::max<std::uint64_t>({init.app_size, init.sd_size, std::uint64_t(init.sd_size) + init.bl_size});
    return one_image_package(key, "x", test_bytes(static_cast<std::size_t>(std::min<std::uint64_t>(said, 65536)), 5),
                             init_packet);
}

// What the reader accepted: images in sending order, each described by its init
// packet, and shown.
void check_accepted(const dfu_package& package)
{
    check(!package.images.empty());
    for (std::size_t i = 0; i < package.images.size(); ++i) {
        const package_image& image = package.images[i];
        check(i == 0 || package.images[i - 1].kind < image.kind);
        check(image.init.has_init_command && image.init.hash.size() == 32);
        check(!image.firmware.empty() && image.init_packet.size() <= 512);
    }
    check(!describe_dfu_package(package, "fuzz.zip").empty());
}

void read_package(const std::string& bytes)
{
    try {
        check_accepted(read_dfu_package_bytes(bytes, "fuzz.zip"));
    } catch (const failure&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.compare(0, 2, "PK") == 0) {
        read_package(input);
    } else if (input.compare(0, 1, "{") == 0) {
        std::vector<zip_entry> files = images_of_every_kind();
        files.push_back({"manifest.json", input});
        read_package(make_zip(files));
    } else {
        read_package(package_around(input));
        // Whatever decodes can be shown, checked or not.
        try {
            package_image image;
            image.init_packet = input;
            image.init = decode_init_packet(input);
            describe_dfu_package(dfu_package{{image}}, "fuzz.zip");
        } catch (const failure&) {
        }
    }
    return 0;
}
