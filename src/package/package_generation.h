#pragma once

#include "package/init_packet.h"
#include "package/signing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An image file given to pkg generate: the name it was given by, and its bytes.
struct image_file {
    std::string name;
    std::string contents;
};

// What pkg generate makes a package of, its options read as nrfutil 6.1.7 reads
// them (defaults and refusals are the command line's business).
struct package_request {
    std::optional<image_file> application;
    std::optional<image_file> bootloader;
    std::optional<image_file> softdevice;
    std::uint32_t hw_version = 0;
    std::uint32_t application_version = 0;
    std::uint32_t bootloader_version = 0;
    // --sd-req: the SoftDevices a SoftDevice or bootloader update runs on, and an
    // application's unless --sd-id is given.
    std::vector<std::uint32_t> sd_req;
    // --sd-id: the SoftDevices the application runs on after the package's SoftDevice.
    std::optional<std::vector<std::uint32_t>> sd_id;
    bool debug_mode = false;
    boot_validation_type sd_boot_validation = boot_validation_type::generated_crc;
    boot_validation_type app_boot_validation = boot_validation_type::generated_crc;
    std::optional<signing_key> key;
};

// The DFU package of `request`, as nrfutil 6.1.7's pkg generate makes it: each
// image converted as it converts it (firmware_image.h), a SoftDevice and a
// bootloader together in one image "sd_bl.bin", the init packets as it encodes
// them (signed with the key, by RFC 6979, when there is one), its manifest.json,
// and the zip of these in one order with one time (stored_zip.h), so that the
// same request gives the same bytes. The package is read back as an update reads
// it before it is returned, named `zip_name` when it is unfit. Throws a failure
// that names the file and says what is wrong.
std::string generate_package(const package_request& request, const std::string& zip_name);

// The SoftDevice ids of the list `ids` in the order nrfutil writes them: the order
// of a Python set of them (CPython's), without repetitions.
std::vector<std::uint32_t> python_set_order(const std::vector<std::uint32_t>& ids);
