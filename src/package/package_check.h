#pragma once

#include "package/dfu_package.h"

#include <cstddef>
#include <cstdint>

// The flash of the largest nRF52: no image for the dongle is larger.
constexpr std::size_t nrf52840_flash_size = 1024 * 1024;

// A SoftDevice's information structure, which the bootloader reads to learn which
// SoftDevice it has: 0x2000 bytes into the SoftDevice's image (0x3000 in flash,
// after the MBR's page, which the image leaves out), its magic number 4 bytes in.
constexpr std::size_t softdevice_info_offset = 0x2000;
constexpr std::size_t softdevice_magic_offset = 0x04;
constexpr std::uint32_t softdevice_info_magic = 0x51B1E5DB;

// Checks that the package holds an image and that every image is what its decoded
// init packet describes, as the dongle's bootloader will judge it once the image
// is written, so that a package it would refuse at the end never reaches it: the
// init packet holds an init command; its type is the image's kind (an external
// application, which the dongle does not take, is refused); its size (app_size,
// sd_size, bl_size, or sd_size + bl_size, none of them 0) is the image's; its hash
// is a SHA-256 and the image's, byte-reversed as nrfutil stores it; and the image
// is not empty and fits the flash of an nRF52840 (1 MiB); and an application
// accepts (sd_req) the SoftDevice that the package brings before it, by the FWID
// in that SoftDevice's information structure. The signature is not
// checked: that is for the bootloader, which holds the key. Throws a failure whose
// text goes on "the firmware package 'NAME' ", naming the image and what does not
// match.
void check_dfu_package(const dfu_package& package);
