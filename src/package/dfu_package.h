#pragma once

#include <filesystem>
#include <string>

// What an application update sends to the dongle: the init packet (the .dat that
// describes and signs the update) and the application image (the .bin).
struct dfu_package {
    std::string init_packet;
    std::string image;
};

// Reads the DFU package at `zip` whole, then closes it: its manifest, and the
// application's init packet and image that the manifest names. Throws a failure
// that names the package and what is wrong: not readable, not a zip archive,
// damaged, no manifest, no application in it, a file it names missing, or parts
// for the SoftDevice or the bootloader, which this program does not update.
dfu_package read_dfu_package(const std::filesystem::path& zip);
