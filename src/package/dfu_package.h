#pragma once

#include "package/image_kinds.h"
#include "package/init_packet.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One image of a package: what goes to the dongle (the init packet, then the
// firmware), what its init packet says, and the names the manifest gives its files.
struct package_image {
    image_kind kind = image_kind::application;
    std::string bin_file;
    std::string dat_file;
    std::string init_packet;
    std::string firmware;
    init_packet_fields init;
};

// Every image of a package, in the order they are sent (see image_kinds).
struct dfu_package {
    std::vector<package_image> images;
};

// Reads the DFU package at `zip` whole, then closes it, and checks it as
// read_dfu_package_bytes does. Throws a failure that begins "the firmware package
// 'NAME' " (NAME: the file's name) and says what is wrong.
dfu_package read_dfu_package(const std::filesystem::path& zip);

// The DFU package held in `bytes`, named `name` in failures, with every image its
// manifest names, each checked: the zip archive is unambiguous (see
// read_zip_archive) and whole, the manifest names only images nrfutil makes, each
// init packet decodes and describes its image (kind, size, SHA-256), and every
// image fits an nRF52840. Signatures are left to the dongle's bootloader, which
// holds the key. Throws a failure that begins "the firmware package 'NAME' " and
// says what is wrong, naming the image and what does not match.
dfu_package read_dfu_package_bytes(std::string_view bytes, const std::string& name);
